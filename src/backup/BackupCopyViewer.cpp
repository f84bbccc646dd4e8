#include "backup/BackupCopyViewer.h"

#include "backup/BackupVerify.h"
#include "backup/RunLock.h"
#include "common/ReportSinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorvex {

BackupMyCnf BackupMyCnf::read(const QString &path) {
    // INI rules as the backup tools write the file: [section] lines, key=value, names compared
    // without regard to case, blanks around names and values dropped, # and ; start comments.
    BackupMyCnf cnf;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cnf;
    bool inMysqld = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            inMysqld = end > 0 && line.mid(1, end - 1).trimmed().compare(QLatin1String("mysqld"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inMysqld || eq < 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("innodb_data_file_path"))
            cnf.innodbDataFilePath = value;
        else if (key == QLatin1String("innodb_log_files_in_group"))
            cnf.innodbLogFilesInGroup = value;
        else if (key == QLatin1String("innodb_log_file_size"))
            cnf.innodbLogFileSize = value;
    }
    return cnf;
}

void BackupCopyViewer::PointServerAt(EmbeddedServer &server, const QString &programFolder, const QString &folderName,
                                     const BackupMyCnf &cnf) {
    server.WorkingDirectory = programFolder;
    server.setDataDirectory(QStringLiteral("Backup/") + folderName);
    server.UserName = "root";
    server.SetEmbeddedParam(QStringLiteral("innodb_data_file_path"), cnf.innodbDataFilePath);
    server.SetEmbeddedParam(QStringLiteral("innodb_log_files_in_group"), cnf.innodbLogFilesInGroup);
    server.SetEmbeddedParam(QStringLiteral("innodb_log_file_size"), cnf.innodbLogFileSize);
    server.SetEmbeddedParam(QStringLiteral("innodb_data_home_dir"), QStringLiteral("./Backup/") + folderName);
}

void BackupCopyViewer::addServerInfo(const QByteArray &line) {
    if (ServerInfo)
        ServerInfo->appendLine(line, true);
}

BackupCopyViewer::BackupCopyViewer(EmbeddedServer &server) : m_server(server) {}

BackupCopyViewer::~BackupCopyViewer() { CloseCopy(); }

bool BackupCopyViewer::HoldsCopy() const { return m_lock && m_lock->isLocked(); }

void BackupCopyViewer::CloseCopy() {
    // The server first: it has the duplicate's files open.
    m_server.close();
    m_duplicate.reset();
    m_lock.reset();
}

bool BackupCopyViewer::holdForInspection(const QString &folderName) {
    const QString copyDir = QDir(ProgramFolder).filePath(QStringLiteral("Backup/") + folderName);
    auto lock = std::make_unique<RunLock>(CopyLockPath(copyDir));
    if (!QFileInfo(copyDir).isDir()) {
        m_problem = "No backup copy " + copyDir.toLocal8Bit();
        addServerInfo("MySQL-Error:" + m_problem);
        return false;
    }
    if (!lock->tryLock()) {
        m_busy = lock->holderPid() != 0;
        m_problem = m_busy ? "The copy " + folderName.toLocal8Bit() + " is in use by another run (pid " +
                                 QByteArray::number(lock->holderPid()) + "): a verification, a restore or another window's Check Data"
                           : lock->error().toLocal8Bit();
        addServerInfo("MySQL-Error:" + m_problem);
        return false;
    }
    auto duplicate = std::make_unique<WorkingDuplicate>(ProgramFolder, folderName, QStringLiteral("inspect"));
    QString error;
    if (!duplicate->make(-1, &error, ProcessEvents)) {
        m_problem = error.toLocal8Bit();
        addServerInfo("MySQL-Error:" + m_problem);
        return false;
    }
    m_lock = std::move(lock);
    m_duplicate = std::move(duplicate);
    return true;
}

bool BackupCopyViewer::OpenBackupCopy(const QString &folderName, Opening how) {
    m_problem.clear();
    m_busy = false;
    // The name becomes part of the server's data paths: one folder directly under Backup/, nothing
    // that climbs out of it (nor one of the hidden working duplicates).
    if (folderName.isEmpty() || folderName == QLatin1String(".") || folderName == QLatin1String("..") ||
        folderName.startsWith(QLatin1Char('.')) || folderName.contains(QLatin1Char('/')) ||
        folderName.contains(QLatin1Char('\\'))) {
        addServerInfo("MySQL-Error:Not a backup folder name: " + folderName.toLocal8Bit());
        return false;
    }
    const QString copyDir = QDir(ProgramFolder).filePath(QStringLiteral("Backup/") + folderName);
    const BackupMyCnf cnf = BackupMyCnf::read(QDir(copyDir).filePath(QStringLiteral("backup-my.cnf")));

    // Whatever was open before is let go: its server, its duplicate, its lock.
    CloseCopy();
    m_copyName = folderName;
    CurrentBackupFolderLabel = QStringLiteral("DB Folder : ") + ProgramFolder + QStringLiteral("/Backup/") + folderName;

    if (how == Opening::Inspect) {
        // Refused: the server is not pointed at the copy, and the Query tab tries the inspection again
        // before its next statement.
        if (!holdForInspection(folderName))
            return false;
        m_duplicate->pointServerAt(m_server);
    } else {
        PointServerAt(m_server, ProgramFolder, folderName, cnf);
    }
    m_server.Database = PavixDB;
    if (OnCopySetUp)
        OnCopySetUp();

    if (!m_server.open())
        return false;

    bool ok = bool(m_server.query("show variables", BackupTableVariableCDS));
    if (ok)
        ok = bool(m_server.query("show table status", BackupTableStatusCDS));

    static const char *const kTables[] = {"patient", "ovst", "ovstdiag", "opitemrece", "ipt"};
    for (const char *table : kTables) {
        if (!ok)
            break;
        QVariant count;
        ok = bool(BackupQueryValue(QByteArray("select count(*) as cc from ") + table, count));
        if (ok)
            addServerInfo(QByteArray("Backup ") + table + " recordcount = " + count.toByteArray());
    }
    // Closed in any case: the parameters stay on this copy (or its duplicate), so the next statement
    // (the Query tab, the general-log replay) starts the server on it again.
    m_server.close();
    return ok;
}

bool BackupCopyViewer::InspectCurrentCopy() {
    m_problem.clear();
    m_busy = false;
    if (m_duplicate || m_copyName.isEmpty())
        return true;
    // The backup run left the server on the copy itself, or the copy was let go: a statement now
    // would write into the copy's files.
    m_server.close();
    if (!holdForInspection(m_copyName))
        return false;
    m_duplicate->pointServerAt(m_server);
    if (OnCopySetUp)
        OnCopySetUp();
    return true;
}

SqlStatus BackupCopyViewer::BackupQueryData(const QByteArray &sql, QByteArray &packet) {
    return m_server.queryData(sql, packet);
}

SqlStatus BackupCopyViewer::BackupQueryValue(const QByteArray &sql, QVariant &value) {
    value = QVariant();
    return m_server.queryValue(sql, value);
}

BackupCopyViewer::SaveResult BackupCopyViewer::SaveQueryResult(const Dataset &result, const QString &fileName,
                                                             QString *error) {
    const QString upper = fileName.toUpper();
    Dataset::Format format;
    if (upper.contains(QLatin1String(".XML")))
        format = Dataset::Format::Xml;
    else if (upper.contains(QLatin1String(".CDS")))
        format = Dataset::Format::Binary;
    else
        return SaveResult::NotSaved;
    if (!result.saveToFile(fileName, format, error))
        return SaveResult::Failed;
    return format == Dataset::Format::Xml ? SaveResult::Xml : SaveResult::Binary;
}

} // namespace quorvex
