#include "provisioning/PavixDatabase.h"

#include "common/Quoting.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "data/Dataset.h"
#include "remote/CommandShell.h"
#include "remote/KAVSSHClient.h"
#include "remote/MySQLConnection.h"
#include "remote/SessionSQL.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>

namespace quorvex {
namespace {


// The Part's root option: "-p" + password with no blank before it, or nothing.
QByteArray rootOptionOf(const QByteArray &password) {
    if (password.isEmpty())
        return {};
    registerSecret(password);
    return "-p" + shellQuote(password);
}

// Code points the server writes with its short two-character codes (not encoded here).
bool hasShortCode(char32_t c) {
    return (c >= 0x00C0 && c <= 0x05FF) || (c >= 0x1E00 && c <= 0x1FFF) || (c >= 0x2160 && c <= 0x217F) ||
           (c >= 0x24B6 && c <= 0x24E9) || (c >= 0xFF21 && c <= 0xFF5A);
}

bool plainChar(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Schemas of the server itself: never touched.
bool systemSchema(const QByteArray &db) {
    return db == "mysql" || db == "information_schema" || db == "performance_schema" || db == "sys";
}

// A name that may be put into a removal command at all.
bool usableName(const QByteArray &name) {
    return !name.isEmpty() && !name.contains('/') && !name.startsWith('-') && !name.contains('\0') &&
           name != "." && name != "..";
}

} // namespace

std::optional<QByteArray> EncodeTableFileName(const QString &name) {
    QByteArray out;
    for (char32_t c : name.toUcs4()) {
        if (plainChar(c)) {
            out += char(c);
        } else if (hasShortCode(c) || c > 0xFFFF) {
            return std::nullopt;
        } else {
            out += '@' + QByteArray::number(uint(c), 16).rightJustified(4, '0');
        }
    }
    return out;
}

std::optional<QString> DecodeTableFileName(const QByteArray &fileName) {
    QList<char32_t> points;
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        const char c = fileName.at(i);
        if (c != '@') {
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
            points << char32_t(c);
            continue;
        }
        const QByteArray hex = fileName.mid(i + 1, 4);
        bool ok = hex.size() == 4;
        for (char h : hex)
            ok = ok && ((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'));
        const uint cp = ok ? hex.toUInt(&ok, 16) : 0;
        if (!ok || hasShortCode(cp))
            return std::nullopt;
        points << char32_t(cp);
        i += 4;
    }
    return QString::fromUcs4(points.constData(), points.size());
}

QByteArray AdminGrantCommand(const QByteArray &rootOption, const QByteArray &password) {
    registerSecret(password);
    const QByteArray sql = "grant all on *.* to kavkav@'%' identified by " + sqlQuoteString(password) +
                           " with grant option";
    // The server's own root login; with a root password it must be given, or the grant never runs.
    const QByteArray client = rootOption.isEmpty() ? QByteArray("mysql") : "mysql -u root " + rootOption;
    return client + " -e " + shellQuote(sql);
}

// ---------------------------------------------------------------------------------------------------

const char *const InitializePavixDB::kGetSerialNumberText =
    "create function get_serialnumber(param1 varchar(150)) returns int  begin   declare serial_exist int;   "
    "declare xserial_no  int;   if param1='' then      select 'test' into param1;   end if;    select "
    "count(serial_no) into serial_exist from serial where name = param1 and serial_no is not null;   if "
    "serial_exist = 0 then   delete from serial where name = param1 and serial_no is null;   insert into serial "
    "(name,serial_no) values (param1,0);   end if;   update serial set serial_no = serial_no + 1 where name = "
    "param1;   select serial_no into xserial_no from serial where name = param1;   return xserial_no;  end; ";

bool InitializePavixDB::fail(const QByteArray &step) {
    m_failed = step;
    h.AddServerInfo(step);
    return false;
}

bool InitializePavixDB::lastCommandSucceeded() { return h.MainSession().LastExitStatus() == 0; }

QByteArray StartOnRestoreHost(PavixDatabaseHost &h, const QString &wrongHostMessage, const QString &question) {
    auto stop = [&h](const QByteArray &step) {
        h.AddServerInfo(step);
        return step;
    };
    if (!h.PrepareToolFiles())
        return stop("Tool files are missing");
    if (!h.ConnectMainServer())
        return stop("Cannot connect the main server");
    if (!IsRestoreHostName(h.RunMainCommandOutput("hostname"))) {
        const QByteArray step = stop("Server hostname check failed (KAV-Restore)");
        h.ShowMessage(wrongHostMessage);
        return step;
    }
    if (!h.AskYesNo(question))
        return "Not confirmed";
    return {};
}

bool InitializePavixDB::Run() {
    m_failed = StartOnRestoreHost(h, QStringLiteral("Please set server hostname to KAV-Restore to enable install mysql function"),
                                  QStringLiteral("Please confirm install PAVIX DB on server ?\rAll existing PAVIX Database "
                                                 "will be removed permanent !!!"));
    if (!m_failed.isEmpty())
        return false;
    h.SetPanel1Visible(false);
    struct ShowPanel {
        PavixDatabaseHost &h;
        ~ShowPanel() { h.SetPanel1Visible(true); }
    } showPanel{h};

    const QString local = h.ProgramFolder() + "/pvx.sql.gz";
    if (!h.DownloadIfMissing(local, QStringLiteral("/kav/pvx.sql.gz")))
        return fail("Download of pvx.sql.gz failed");
    // The dump waits in a folder of this run that only root can reach, removed when the run ends.
    FunctionShell shell([this](const QByteArray &c) { return h.RunMainCommand(c); },
                        [this](const QByteArray &c) { return h.RunMainCommandOutput(c); },
                        [this](ExitStatusOf which) { return h.MainSession().LastExitStatus(which); });
    PrivateRemoteFolder dumpFolder(shell);
    if (!dumpFolder.Make())
        return fail("No private folder for pvx.sql.gz on the server");
    // Every line names the folder itself (absolute paths): a fresh login in the middle of the task
    // starts its shell in /root, and nothing here relies on an earlier cd.
    if (!h.ChangeRemoteFolder(dumpFolder.Path()))
        return fail("Cannot change to " + dumpFolder.Path() + " on the server");
    const QByteArray dumpGz = shellQuote(dumpFolder.Path() + "/pvx.sql.gz");
    const QByteArray dump = shellQuote(dumpFolder.Path() + "/pvx.sql");
    h.AddServerInfo("Upload pavix dump file");
    if (!h.UploadIfExists(local))
        return fail("Upload of pvx.sql.gz failed");
    // gunzip and the import print nothing while they work: the ticker shows their progress, so only a
    // stalled server is silent for the stall limit.
    const int tick = ProgressTickSeconds(h.MainSession().StallLimitSeconds);
    if (!h.RunMainCommand(WithProgressTicker("gunzip -v -f " + dumpGz, "gunzip", tick)) || !lastCommandSucceeded())
        return fail("gunzip of pvx.sql.gz failed");
    const QByteArray rootOption = rootOptionOf(h.LocalRootMySQLPassword());
    if (!h.RunMainCommand("mysql -u root " + rootOption + " -e \"create database if not exists pvx\"") ||
        !lastCommandSucceeded())
        return fail("Create database pvx failed");
    if (!h.RunMainCommand(WithProgressTicker("mysql -u root " + rootOption + " pvx < " + dump, "mysql import", tick)) ||
        !lastCommandSucceeded())
        return fail("Import of pvx.sql failed");

    const QByteArray adminPassword = h.AdminAccountPassword();
    if (!h.MainSession().RunCommand(AdminGrantCommand(rootOption, adminPassword)) || !lastCommandSucceeded())
        return fail("Grant of the kavkav account failed");
    if (!ConnectMySQL(h.MainSession(), "pvx", "kavkav", adminPassword))
        return fail("MySQL Connect Failed!!!");

    MySQLConnection &sql = h.MainMySQL();
    sql.execute("drop function get_serialnumber "); // missing on a first run: normal
    if (SqlStatus s = sql.execute(kGetSerialNumberText); !s)
        return fail("Create function get_serialnumber failed : " + s.message());
    h.ShowMessage(QStringLiteral("Initilize pavix database done."));
    return true;
}

// ---------------------------------------------------------------------------------------------------

CheckInvalidTables::Plan CheckInvalidTables::PlanDatabase(const QByteArray &database, const QByteArrayList &fileNames,
                                                         const QSet<QString> &catalogue) {
    enum Class { Frm = 1, Ibd = 2, Myi = 4, Myd = 8 };
    // Table names (as on disk) in listing order, with the classes of their files.
    QByteArrayList order;
    QMap<QByteArray, int> classes;
    Plan plan;
    for (const QByteArray &file : fileNames) {
        const QByteArray upper = file.toUpper();
        int cls = 0;
        if (upper.contains(".FRM"))
            cls = Frm;
        else if (upper.contains(".IBD"))
            cls = Ibd;
        else if (upper.contains(".MYI"))
            cls = Myi;
        else if (upper.contains(".MYD"))
            cls = Myd;
        if (!cls)
            continue;
        QByteArray name = file.left(file.size() - 4);
        // "#sql..." files belong to a running ALTER or a crashed one: the server's own business.
        if (name.startsWith('#')) {
            plan.skipped << file;
            continue;
        }
        // Partitions ("t#P#p0") and their sub-partitions belong to the table before the "#".
        if (const qsizetype hash = name.indexOf('#'); hash > 0)
            name = name.left(hash);
        if (!usableName(name) || !DecodeTableFileName(name)) {
            plan.skipped << file;
            continue;
        }
        if (!classes.contains(name))
            order << name;
        classes[name] |= cls;
    }
    const QByteArray prefix = database + ".";
    for (const QByteArray &name : order) {
        const int cls = classes.value(name);
        if (catalogue.contains(*DecodeTableFileName(name)))
            continue; // a table, view, sequence... the server knows: its files stay
        Finding f{name, {}};
        if (cls & Frm) {
            if (!(cls & (Ibd | Myi | Myd)))
                f.lines << "Table Error : " + prefix + name;
            else
                f.lines << "frm Table Error File frm exist but no table in db : " + prefix + name;
        } else if (cls & Ibd) {
            f.lines << "ibd Table Error : " + prefix + name;
            f.lines << "Table Error File ibd exist but no table in db : " + prefix + name;
        } else {
            continue; // MyISAM files without a definition: not this check's to judge
        }
        f.lines << "Remove invalid file : " + prefix + name;
        plan.remove << f;
    }
    return plan;
}

bool CheckInvalidTables::fail(const QByteArray &step) {
    m_failed = step;
    h.MainSession().Log(step);
    return false;
}

bool CheckInvalidTables::Run() {
    if (!h.ConnectMainServerAndMySQL())
        return fail("Cannot connect the main server");
    TKAVSSHClient &session = h.MainSession();
    const QByteArray adminPassword = h.AdminAccountPassword();
    session.RunCommand(AdminGrantCommand(rootOptionOf(h.LocalRootMySQLPassword()), adminPassword));
    if (!ConnectMySQL(session, "mysql", "kavkav", adminPassword))
        return fail("MySQL Connect Failed!!!");
    // The server's own data directory, and beside it the dated folder that takes what the check
    // finds: an orphan table file is exactly what a lost table may still be recovered from.
    QVariant dataDirValue;
    SessionMySQL(session).queryValue("select @@datadir", dataDirValue);
    QByteArray dataDir = dataDirValue.toByteArray().trimmed();
    while (dataDir.size() > 1 && dataDir.endsWith('/'))
        dataDir.chop(1);
    if (!dataDir.startsWith('/') || dataDir.size() < 2 || dataDir.contains('\n'))
        return fail("MySQL data directory unknown (" + dataDir + ")");
    const QByteArray quarantine =
        dataDir + "-quarantine/" + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")).toLatin1();
    QuarantineFolder = quarantine;
    Dataset databases;
    if (SqlStatus s = OpenQueryDataset(session, "show databases", databases); !s)
        return fail("show databases failed : " + s.message());
    for (int row = 0; row < databases.rowCount(); ++row) {
        const QByteArray database = databases.value(row, 0).toByteArray();
        if (systemSchema(database))
            continue;
        const auto folder = EncodeTableFileName(tis620ToUnicode(database));
        if (!folder || !usableName(*folder)) {
            session.Log("Skip database (name not matched to its folder) : " + database);
            Skipped << database;
            continue;
        }
        const QByteArray dir = dataDir + "/" + *folder;
        session.Log("Get file list : " + dir);
        QByteArrayList names;
        session.ListRemoteFiles(dir, names);
        session.Log("Receive file : " + QByteArray::number(names.size()));
        if (names.isEmpty())
            continue;
        session.Log("Check table schema : " + database);
        // The whole catalogue of the schema, views and every engine included, names in Unicode. Asking
        // for table_rows makes the server open each table; a table it cannot open because its files are
        // gone ("Can't find file", 1017) is incomplete and does not count. Any other failure to open (a
        // crashed table, too many open files) keeps the table: it can be repaired.
        Dataset tables, warnings;
        MySQLConnection &conn = SessionMySQL(session);
        const QByteArray catalogueSql = "select hex(convert(table_name using utf8mb4)), table_type, engine, table_rows "
                                        "from information_schema.tables where table_schema = " +
                                        sqlQuoteString(database);
        if (SqlStatus s = conn.query(catalogueSql, tables); !s || !conn.query("show warnings", warnings)) {
            session.Log("Check table schema failed : " + conn.lastStatus().message());
            continue; // without the catalogue nothing can be judged: nothing is removed
        }
        QSet<QByteArray> missingFiles; // encoded table names whose files the server could not find
        for (int w = 0; w < warnings.rowCount(); ++w) {
            if (warnings.value(w, 1).toInt() != 1017)
                continue;
            const QByteArray message = warnings.value(w, 2).toByteArray();
            const QByteArray marker = "/" + *folder + "/";
            const qsizetype at = message.indexOf(marker);
            if (at < 0)
                continue;
            const QByteArray file = message.mid(at + marker.size()).split('\'').value(0);
            missingFiles.insert(file.left(file.lastIndexOf('.')));
        }
        QSet<QString> catalogue;
        for (int t = 0; t < tables.rowCount(); ++t) {
            const QString name = QString::fromUtf8(QByteArray::fromHex(tables.value(t, 0).toByteArray()));
            const bool opened = tables.value(t, 1).toByteArray() == "VIEW" || tables.value(t, 2).isValid();
            const auto encoded = EncodeTableFileName(name);
            if (!opened && encoded && missingFiles.contains(*encoded))
                continue;
            catalogue.insert(name);
        }
        const Plan plan = PlanDatabase(database, names, catalogue);
        for (const QByteArray &file : plan.skipped)
            Skipped << database + "." + file;
        const QByteArray target = quarantine + "/" + *folder;
        for (const Finding &f : plan.remove) {
            for (const QByteArray &line : f.lines)
                session.Log(line);
            // Every file of the table (partitions continue with "#") moves, none is overwritten; the
            // move is checked, and what did not move stays where it was.
            const QByteArray path = dir + "/" + f.name;
            SessionShell shell(session);
            const QByteArray files = "f=(" + shellQuote(path) + ".* " + shellQuote(path) + "#*); ";
            if (!RunChecked(shell, "mkdir -p " + shellQuote(target) + " && (shopt -s nullglob; " + files +
                                       "[ ${#f[@]} -eq 0 ] || mv -n -- \"${f[@]}\" " + shellQuote(target) + "/ || exit 1; " +
                                       files + "[ ${#f[@]} -eq 0 ])")) {
                session.Log("Move to quarantine failed : " + database + "." + f.name);
                Skipped << database + "." + f.name;
                continue;
            }
            session.Log("Moved to quarantine : " + target + "/" + f.name);
            Removed << database + "." + f.name;
        }
        h.ProcessEvents();
    }
    session.Log("Check Done.");
    return true;
}

} // namespace quorvex
