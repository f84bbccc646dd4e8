/*
 * Verifies a backup copy in two stages: its files against the manifest's list, then its tables by
 * CHECK TABLE and row counts in an embedded server. The server works on a duplicate of the copy,
 * so that opening the tables does not change the files just checked. Verify() holds the copy's
 * lock, collects findings through problem() and, unless cancelled, records the outcome beside the
 * manifest. The duplicate has to be made before a server is pointed at it, and the server closed
 * before it is removed. CopyWorkingDuplicate offers the same duplicate and server to other
 * callers.
 */
#include "backup/BackupVerify.h"

#include "backup/BackupCopyViewer.h"
#include "backup/EmbeddedServer.h"
#include "backup/RunLock.h"
#include "common/KAVApplicationUtil.h"
#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/Tis620.h"
#include "data/Dataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace quorvex {

// `error` must not be null. On a failure or a cancel, `tables` keeps the ones counted so far, so
// the list counts only when the result is true.
bool CountCopyTables(EmbeddedServer &server, QList<BackupManifest::Table> &tables, QByteArray *error,
                     const std::function<bool()> &keepGoing) {
    tables.clear();
    Dataset list;
    // BASE TABLE leaves views out, and the server's own schemas are not part of the comparison.
    const SqlStatus st = server.query("select table_schema, table_name, engine from information_schema.tables "
                                      "where table_type = 'BASE TABLE' and table_schema not in "
                                      "('mysql', 'information_schema', 'performance_schema', 'sys') "
                                      "order by table_schema, table_name",
                                      list);
    if (!st) {
        *error = st.message();
        return false;
    }
    for (int r = 0; r < list.rowCount(); ++r) {
        // The names stay in the server's bytes for the SQL below; the list gets them as Unicode.
        const QByteArray db = list.value(r, 0).toByteArray();
        const QByteArray name = list.value(r, 1).toByteArray();
        QVariant count;
        // An exact count read from the table, as information_schema gives just an estimate for
        // InnoDB.
        const SqlStatus c =
            server.queryValue("select count(*) from " + sqlQuoteIdentifier(db) + "." + sqlQuoteIdentifier(name), count);
        if (!c) {
            *error = db + "." + name + ": " + c.message();
            return false;
        }
        tables.append({tis620ToUnicode(db), tis620ToUnicode(name), tis620ToUnicode(list.value(r, 2).toByteArray()),
                       count.toLongLong()});
        // Asked after each table, the last one included, so a cancel at that point still makes the
        // count fail.
        if (keepGoing && !keepGoing()) {
            *error = "cancelled";
            return false;
        }
    }
    return true;
}

// The list decides the verdict: one entry is enough for Verify() to fail the copy.
void CopyVerifyRun::problem(const QString &text) {
    m_problems << text;
    m_report(text.toLocal8Bit());
}

// Accepts a single folder name, so that joining it to "Backup/" cannot lead elsewhere. Refusing a
// leading dot also keeps working duplicates such as ".verify-pvx-4711" from being taken for
// copies.
bool IsBackupCopyName(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.startsWith('.') &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

namespace {

// Duplicates the copy's data files (not the manifest's own) into `target`; clones where the file
// system can.
bool duplicateCopy(const QString &source, const QString &target, QString *error, const std::function<void()> &events) {
    const QDir root(source);
    // Lists files alone, so an empty folder of the source does not appear in the target. Hidden
    // files are included.
    QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString rel = root.relativeFilePath(info.filePath());
        // A link is left out because QFile::copy would copy the contents of the file it points to.
        if (BackupManifest::isOwnFile(rel) || info.isSymLink())
            continue;
        const QString to = QDir(target).filePath(rel);
        // The result is not needed: if the folder could not be made, the copy below fails and
        // names the file.
        QDir().mkpath(QFileInfo(to).absolutePath());
        // QFile::copy does not overwrite, so a file already in the target is an error; make()
        // clears the folder beforehand.
        if (!QFile::copy(info.filePath(), to)) {
            *error = QStringLiteral("cannot copy %1 to %2").arg(info.filePath(), to);
            return false;
        }
        // QFile::copy carries the source's permissions over; a read-only source would otherwise
        // give a file the server cannot write.
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (events)
            events();
    }
    return true;
}
} // namespace

bool DuplicateCopyFiles(const QString &source, const QString &target, QString *error, const std::function<void()> &events) {
    return duplicateCopy(source, target, error, events);
}

// The name is built from the member m_copyName, since the parameter has been moved from by then.
// For that, m_copyName must be declared before m_name.
WorkingDuplicate::WorkingDuplicate(QString programFolder, QString copyName, QString kind)
    : m_programFolder(std::move(programFolder)), m_copyName(std::move(copyName)), m_name(nameFor(kind, m_copyName)) {}

// Kind "verify", copy "pvx" and process 4711 give ".verify-pvx-4711". removeOrphanedDuplicates()
// reads the process number back from this form, so both must change together.
QString WorkingDuplicate::nameFor(const QString &kind, const QString &copyName) {
    return QStringLiteral(".%1-%2-%3").arg(kind, copyName).arg(qint64(::getpid()));
}

QString WorkingDuplicate::path() const { return QDir(m_programFolder).filePath(QStringLiteral("Backup/") + m_name); }

void WorkingDuplicate::remove() {
    // Without an attempt by make() nothing is deleted, and a second call does nothing.
    if (m_made)
        QDir(path()).removeRecursively();
    m_made = false;
}

namespace {
// Working duplicates a process left behind when it was killed (each is as large as its copy): removed
// when their process is gone.
void removeOrphanedDuplicates(const QString &backupFolder) {
    // The copy's name may hold dashes and digits itself: in ".verify-pvx-2-4711" the last number,
    // 4711, is the process. A kind other than these two is not cleaned up.
    static const QRegularExpression own(QStringLiteral("^\\.(verify|inspect)-.+-(\\d+)$"));
    const QDir backup(backupFolder);
    // The names start with a dot, so Hidden is needed to see them.
    for (const QString &name : backup.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QRegularExpressionMatch m = own.match(name);
        if (!m.hasMatch())
            continue;
        // A number too large to convert gives 0, which the test below leaves out; kill() would
        // take 0 as the caller's own process group.
        const qint64 pid = m.captured(2).toLongLong();
        // Signal 0 is not delivered, it just asks whether the process exists. ESRCH alone means
        // that it is gone; EPERM means that it runs under another user, and its folder stays. This
        // process's own duplicates may be in use.
        if (pid > 0 && pid != qint64(::getpid()) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QDir(backup.filePath(name)).removeRecursively();
    }
}
} // namespace

bool WorkingDuplicate::make(qint64 neededBytes, QString *error, const std::function<void()> &events) {
    const QString copy = QDir(m_programFolder).filePath(QStringLiteral("Backup/") + m_copyName);
    const QString work = path();
    // Done before the free space is read, so that what the leftovers held counts as free.
    removeOrphanedDuplicates(QDir(m_programFolder).filePath(QStringLiteral("Backup")));
    m_made = true; // from here on a part made is removed again
    // A folder of this very name can be left from an earlier process with the same number, which
    // the clean-up above skips.
    QDir(work).removeRecursively();
    // A negative size asks for measuring: the sizes of all files in the copy are added up, the
    // manifest's own included.
    if (neededBytes < 0) {
        neededBytes = 0;
        QDirIterator it(copy, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            neededBytes += it.nextFileInfo().size();
    }
    // Asked for the Backup folder, because the working folder inside it does not exist yet.
    const QStorageInfo disk(QDir(m_programFolder).filePath(QStringLiteral("Backup")));
    // When the file system cannot be queried the test is skipped, and a full disk then shows as a
    // failed copy. The message rounds the need up and the free space down: 10000000 bytes needed
    // read as 10 MB, 9900000 free as 9 MB.
    if (disk.isValid() && disk.bytesAvailable() < neededBytes) {
        *error = QStringLiteral("Not enough free space for the working copy: %1 MB needed, %2 MB free")
                     .arg(formatCount(neededBytes / 1048576 + 1), formatCount(disk.bytesAvailable() / 1048576));
        remove();
        return false;
    }
    // Stays empty when the folder itself could not be made; the message then names the folder
    // instead.
    QString why;
    // Patient data: the working copy is the owner's only, as the copy is.
    if (!MakePrivateFolder(work) || !duplicateCopy(copy, work, &why, events)) {
        *error = QStringLiteral("The working copy could not be made: ") + (why.isEmpty() ? work : why);
        remove();
        return false;
    }
    return true;
}

void WorkingDuplicate::pointServerAt(EmbeddedServer &server) const {
    // The settings come from the copy's own backup-my.cnf, while the folder handed to the server
    // is the duplicate's.
    const QString copy = QDir(m_programFolder).filePath(QStringLiteral("Backup/") + m_copyName);
    BackupCopyViewer::PointServerAt(server, m_programFolder, m_name,
                                    BackupMyCnf::read(QDir(copy).filePath(QStringLiteral("backup-my.cnf"))));
}

CopyWorkingDuplicate::CopyWorkingDuplicate(QString programFolder, QString copyName, QString purpose)
    : m_duplicate(std::move(programFolder), std::move(copyName), std::move(purpose)) {}

// The server is closed and destroyed here in the body, before the member m_duplicate goes, so that
// it does not have files open in a folder being taken away.
CopyWorkingDuplicate::~CopyWorkingDuplicate() {
    if (m_server)
        m_server->close();
    m_server.reset();
}

// Made on first use, so a caller can set the server up before Open(), which then works with the
// same object. The reference holds as long as this object lives.
EmbeddedServer &CopyWorkingDuplicate::Server() {
    if (!m_server)
        m_server = std::make_unique<EmbeddedServer>();
    return *m_server;
}

// On false m_error holds the reason, whether the duplicate or the server failed.
bool CopyWorkingDuplicate::Open(qint64 neededBytes) {
    QElapsedTimer clock;
    clock.start();
    if (!m_duplicate.make(neededBytes, &m_error, ProcessEvents))
        return false;
    m_madeLine = "Working copy made in " + QByteArray::number(clock.elapsed() / 1000.0, 'f', 1) + " s";
    EmbeddedServer &server = Server();
    // An empty path leaves the server's own setting as it is.
    if (!HelperPath.isEmpty())
        server.HelperPath = HelperPath;
    m_duplicate.pointServerAt(server);
    server.Database.clear();
    if (SqlStatus st = server.open(); !st) {
        m_error = QStringLiteral("The copy could not be opened with the embedded server: ") + QString::fromLocal8Bit(st.message());
        return false;
    }
    return true;
}

// Each finding goes through problem(), and a false result has at least one behind it. Verify()
// relies on that list and not on the return value.
bool CopyVerifyRun::checkTables(const QString &copyName, const BackupManifest &manifest) {
    // The manifest already knows the sizes, which spares make() a walk through the folder.
    qint64 needed = 0;
    for (const BackupManifest::File &f : manifest.files)
        needed += f.size;
    QElapsedTimer clock;
    clock.start();
    WorkingDuplicate work(m_programFolder, copyName, QStringLiteral("verify"));
    QString error;
    if (!work.make(needed, &error, ProcessEvents)) {
        problem(error);
        return false;
    }
    m_report("Working copy made in " + QByteArray::number(clock.elapsed() / 1000.0, 'f', 1) + " s");

    // Declared after `work`, so on every return the server is destroyed before the duplicate.
    EmbeddedServer server;
    if (!HelperPath.isEmpty())
        server.HelperPath = HelperPath;
    // Lets the server see a cancel during a long statement as well, not just between tables.
    server.CancelRequested = CancelRequested;
    work.pointServerAt(server);
    server.Database.clear();
    if (SqlStatus st = server.open(); !st) {
        problem(QStringLiteral("The copy could not be opened with the embedded server: ") + QString::fromLocal8Bit(st.message()));
        return false;
    }
    bool ok = true;
    int checked = 0;
    // Holds pointers into manifest.tables, which must not change while the map is in use.
    QHash<QString, const BackupManifest::Table *> listed;
    for (const BackupManifest::Table &t : manifest.tables)
        listed.insert(t.database + QLatin1Char('.') + t.name, &t);
    QList<BackupManifest::Table> present;
    QByteArray why;
    if (!CountCopyTables(server, present, &why, [this] {
            if (ProcessEvents)
                ProcessEvents();
            return !cancelled();
        })) {
        problem(QStringLiteral("The copy's tables could not be counted: ") + QString::fromLocal8Bit(why));
        server.close();
        return false;
    }
    QSet<QString> seen;
    for (const BackupManifest::Table &t : std::as_const(present)) {
        if (cancelled())
            break;
        const QString key = t.database + QLatin1Char('.') + t.name;
        seen.insert(key);
        Dataset result;
        // The list holds Unicode names, so they are turned back into the server's TIS-620 bytes
        // for the statement.
        const QByteArray name = sqlQuoteIdentifier(unicodeToTis620(t.database)) + "." + sqlQuoteIdentifier(unicodeToTis620(t.name));
        const SqlStatus st = server.query("check table " + name, result);
        // The last row carries the verdict: Msg_type "status" with "OK" (or "Table is already up to date").
        const int last = result.rowCount() - 1;
        // The columns are Table, Op, Msg_type and Msg_text, hence 2 and 3. An empty result leaves
        // both texts empty and so fails the test below.
        const QByteArray type = last >= 0 ? result.value(last, 2).toByteArray() : QByteArray();
        const QByteArray text = last >= 0 ? result.value(last, 3).toByteArray() : QByteArray();
        if (!st || type != "status" || (text != "OK" && text != "Table is already up to date")) {
            ok = false;
            problem(QStringLiteral("CHECK TABLE %1: %2").arg(key, QString::fromLocal8Bit(st ? type + " " + text : st.message())));
        } else {
            ++checked;
        }
        // Null when the manifest does not list the table. This comparison runs even if CHECK TABLE
        // failed, so one table can give two problems.
        const BackupManifest::Table *want = listed.value(key);
        if (!want) {
            ok = false;
            problem(QStringLiteral("Table %1 is in the copy but not in the manifest").arg(key));
        } else if (want->rows != t.rows) {
            ok = false;
            problem(QStringLiteral("Table %1 has %2 rows, the manifest says %3")
                        .arg(key, QString::number(t.rows), QString::number(want->rows)));
        }
        if (ProcessEvents)
            ProcessEvents();
    }
    // The other direction: tables the manifest lists but the server did not show.
    for (const BackupManifest::Table &t : manifest.tables)
        if (!seen.contains(t.database + QLatin1Char('.') + t.name)) {
            ok = false;
            problem(QStringLiteral("Table %1.%2 of the manifest is missing from the copy").arg(t.database, t.name));
        }
    server.close();
    // `checked` counts CHECK TABLE alone, while `ok` covers the row counts and missing tables too.
    // "12 of 12 tables; row counts checked" therefore means that a difference was reported above.
    m_report("CHECK TABLE passed on " + QByteArray::number(checked) + " of " + QByteArray::number(present.size()) +
             " tables; row counts " + (ok ? QByteArray("as the manifest lists them") : QByteArray("checked")));
    return ok;
}

CopyVerifyRun::Result CopyVerifyRun::Verify(const QString &copyName) {
    // Cleared so that one object can verify several copies in turn.
    m_problems.clear();
    m_refusal.clear();
    const QString copy = QDir(m_programFolder).filePath(QStringLiteral("Backup/") + copyName);
    if (!IsBackupCopyName(copyName) || !QFileInfo(copy).isDir()) {
        problem(QStringLiteral("No backup copy %1").arg(copy));
        return Result::Failed;
    }
    // Lives until the function returns, so the lock also covers the writing of the record.
    RunLock lock(CopyLockPath(copy));
    if (!lock.tryLock()) {
        // No holder but an error text means that the lock itself could not be used, which is a
        // failure and not a busy copy.
        if (lock.holderPid() == 0 && !lock.error().isEmpty()) {
            problem(lock.error());
            return Result::Failed;
        }
        // A busy copy is no finding about the copy: m_problems stays empty and the last record is
        // left as it is.
        m_refusal = lock.refusal();
        m_report(m_refusal);
        return Result::Busy;
    }
    VerifyRecord record;
    record.start = QDateTime::currentDateTime();
    QElapsedTimer clock;
    clock.start();
    m_report("Verify " + copy.toLocal8Bit());
    QString error;
    const auto manifest = BackupManifest::read(copy, &error);
    if (!manifest) {
        // The mark of a failed run tells at which step the backup stopped, which says more than a
        // missing manifest.
        if (const auto failed = FailedMark::read(copy))
            problem(QStringLiteral("The backup of this copy failed (%1): it has no manifest").arg(failed->step));
        else
            problem(QStringLiteral("The copy is incomplete: ") + error);
    } else {
        // Gives Progress the full amount to set the bytes done against.
        qint64 total = 0;
        for (const BackupManifest::File &f : manifest->files)
            total += f.size;
        // Returning false stops the hashing, and checkFiles() then gives no result. The problem
        // noted for that does not count, as the cancel is tested before the verdict.
        const auto files = manifest->checkFiles(copy, &error, [this, total](qint64 done) {
            if (ProcessEvents)
                ProcessEvents();
            if (Progress)
                Progress(done, total);
            return !cancelled();
        });
        if (!files) {
            problem(QStringLiteral("The files could not be read: ") + error);
        } else {
            // One problem for each path, so the number in the closing line counts files and not
            // kinds of difference.
            for (const QString &p : files->changed)
                problem(QStringLiteral("File changed: ") + p);
            for (const QString &p : files->missing)
                problem(QStringLiteral("File missing: ") + p);
            for (const QString &p : files->extra)
                problem(QStringLiteral("File extra: ") + p);
            if (files->ok())
                m_report("Files: " + QByteArray::number(manifest->files.size()) + " as the manifest lists them");
        }
        // Runs even when files differ, so that one verification shows both file and table
        // problems.
        if (!cancelled())
            checkTables(copyName, *manifest);
    }
    // Tested before the record is written, so that a run stopped halfway does not replace the
    // result of a complete one.
    if (cancelled()) {
        m_report("Verify cancelled: " + copyName.toLocal8Bit() + " (its last verification stays as it was)");
        return Result::Cancelled;
    }
    record.end = QDateTime::currentDateTime();
    record.passed = m_problems.isEmpty();
    record.problems = m_problems;
    // Without a manifest no record is written. A failed write is itself a problem, added after the
    // record was filled.
    if (manifest && !record.write(copy, &error))
        problem(QStringLiteral("The verification could not be recorded: ") + error);
    const QByteArray seconds = QByteArray::number(clock.elapsed() / 1000.0, 'f', 1);
    // Looks at the list again instead of record.passed, because a record that could not be written
    // must turn a pass into a failure.
    if (m_problems.isEmpty()) {
        m_report("Verify passed: " + copyName.toLocal8Bit() + " (" + seconds + " s)");
        return Result::Passed;
    }
    m_report("Verify failed: " + copyName.toLocal8Bit() + " (problems: " + QByteArray::number(m_problems.size()) +
             ", " + seconds + " s)");
    return Result::Failed;
}

} // namespace quorvex
