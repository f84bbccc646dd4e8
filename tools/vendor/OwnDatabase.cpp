/*
 * Runs a MariaDB server as a child process and fills its database. start() goes strictly in order:
 * prepare the data directory, pick a port, launch the server, wait until it answers, load the SQL
 * files, then create the service account. SQL is passed to the command line client over the
 * server's socket file. The port and password are set during start(), so they are of use to a
 * caller only after it returned true. When a step after the launch fails, the server keeps running
 * until stop() or the destructor ends it.
 */
#include "OwnDatabase.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Port 0 asks the system for an unused port. The probe closes when it leaves this scope, which
// releases the number for the server to bind. A return of 0 means that listening failed.
quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// MariaDB refuses to run as root unless the user is named outright, so root gets an explicit
// --user option and other accounts get none.
QString runAs() { return geteuid() == 0 ? QStringLiteral("root") : QString(); }

} // namespace

OwnDatabase::~OwnDatabase() { stop(); }

// Feeds the SQL to the client's standard input and takes its exit code as the result. In this mode
// the client stops at the first failing statement and exits with a non-zero code, so statements
// before it have already taken effect.
bool OwnDatabase::runClient(const QByteArray &sql, QString *error) {
    QProcess client;
    client.start("mariadb", {"--no-defaults", "--socket=" + m_folder + "/mysqld.sock", "-uroot",
                             "--default-character-set=utf8mb4"});
    if (!client.waitForStarted(10000)) {
        *error = "mariadb client: " + client.errorString();
        return false;
    }
    client.write(sql);
    // End of input is what makes the client finish; without it the wait below would run into its
    // two minutes.
    client.closeWriteChannel();
    if (!client.waitForFinished(120000) || client.exitCode() != 0) {
        *error = "mariadb client: " + QString::fromLocal8Bit(client.readAllStandardError());
        return false;
    }
    return true;
}

bool OwnDatabase::start(const QString &folder, const QStringList &sqlFiles, const QByteArray &vendorUrl,
                        const QString &digests, QString *error) {
    QMap<QByteArray, QByteArray> digestOf;
    QFile digestFile(digests);
    // Each line is split at its first "=", and lines without a name before it are skipped. Digests
    // are kept in upper case, so only the lower-case mark needs a conversion later.
    if (digestFile.open(QIODevice::ReadOnly))
        for (const QByteArray &line : digestFile.readAll().split('\n'))
            if (const qsizetype eq = line.indexOf('='); eq > 0)
                digestOf.insert(line.left(eq), line.mid(eq + 1).trimmed().toUpper());
    m_folder = QDir(folder).absolutePath();
    QDir().mkpath(m_folder);
    const QString data = m_folder + "/data";
    // Small log and buffer sizes: this server holds a few hundred rows.
    const QStringList sizing = {"--innodb-log-file-size=8M", "--innodb-buffer-pool-size=16M",
                                "--innodb-data-file-path=ibdata1:12M:autoextend"};
    // The system tables in "mysql" show that an earlier start has already set up this directory,
    // so the installation runs only once per folder. The sizing options go to both the installer
    // and the server, because both open the same InnoDB files.
    if (!QFile::exists(data + "/mysql")) {
        QProcess install;
        QStringList args = {"--no-defaults", "--datadir=" + data, "--skip-test-db",
                            "--auth-root-authentication-method=socket"};
        if (!runAs().isEmpty())
            args << "--user=" + runAs();
        install.start("mariadb-install-db", args + sizing);
        if (!install.waitForFinished(180000) || install.exitCode() != 0) {
            *error = "mariadb-install-db: " + QString::fromLocal8Bit(install.readAllStandardError()) +
                     QString::fromLocal8Bit(install.readAllStandardOutput());
            return false;
        }
    }
    m_port = freeLoopbackPort();
    QStringList args = {"--no-defaults", "--datadir=" + data, "--socket=" + m_folder + "/mysqld.sock",
                        "--port=" + QString::number(m_port), "--bind-address=127.0.0.1",
                        "--pid-file=" + m_folder + "/mysqld.pid", "--log-error=" + m_folder + "/error.log",
                        "--character-set-server=utf8mb4",
                        // A stand-in's repository is reloaded at every start: no need to wait for disks.
                        "--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0", "--sync-frm=0"};
    if (!runAs().isEmpty())
        args << "--user=" + runAs();
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server goes down with the stand-in, however the stand-in ends.
    m_server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_server.start("mariadbd", args + sizing);
    if (!m_server.waitForStarted(10000)) {
        *error = "mariadbd: " + m_server.errorString();
        return false;
    }
    bool up = false;
    // Up to 600 attempts with 100 ms between them, so about a minute plus the time the pings take.
    // A server that has already exited ends the wait early, with the last 2000 bytes of its log as
    // the error.
    for (int i = 0; i < 600 && !up; ++i) {
        QProcess ping;
        ping.start("mariadb-admin", {"--no-defaults", "--socket=" + m_folder + "/mysqld.sock", "-uroot", "ping"});
        up = ping.waitForFinished(5000) && ping.exitCode() == 0;
        if (!up) {
            if (m_server.state() == QProcess::NotRunning) {
                QFile log(m_folder + "/error.log");
                log.open(QIODevice::ReadOnly);
                *error = "mariadbd stopped: " + QString::fromLocal8Bit(log.readAll().right(2000));
                return false;
            }
            QThread::msleep(100);
        }
    }
    if (!up) {
        *error = "mariadbd did not answer";
        return false;
    }
    for (const QString &f : sqlFiles) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = "cannot read " + f;
            return false;
        }
        QByteArray sql = file.readAll();
        sql.replace("@@VENDOR@@", vendorUrl);
        static const QRegularExpression digestMark(QStringLiteral("@@(MD5|md5):([^@]+)@@"));
        QString missing;
        QByteArray out;
        qsizetype at = 0;
        // Latin-1 turns each byte into exactly one character, so match positions in the string are
        // also byte positions in sql. The loop copies the text between marks unchanged and puts
        // the digest in place of each mark: "@@md5:kav/a.zip@@" becomes that file's digest in
        // lower case.
        for (auto it = digestMark.globalMatch(QString::fromLatin1(sql)); it.hasNext();) {
            const auto m = it.next();
            const QByteArray d = digestOf.value(m.captured(2).toLatin1());
            if (d.isEmpty())
                missing = m.captured(2);
            out += sql.mid(at, m.capturedStart() - at) + (m.captured(1) == QLatin1String("md5") ? d.toLower() : d);
            at = m.capturedEnd();
        }
        // Adds the text after the last mark; with no marks at all, this is the whole file.
        sql = out + sql.mid(at);
        if (!missing.isEmpty()) {
            *error = "no digest of " + missing + " in " + digests;
            return false;
        }
        if (!runClient(sql, error))
            return false;
    }
    // The service's own account: row access to the repository and nothing else, a new password per
    // start that is never written anywhere.
    m_password = QByteArray::number(QRandomGenerator::system()->generate64(), 36) +
                 QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    // The data directory outlives a start, so the account may already exist with an earlier
    // password; ALTER USER sets the new one in either case. The password consists of base-36
    // digits, which need no escaping inside the quotes.
    const QByteArray account =
        "CREATE USER IF NOT EXISTS 'kav_service'@'127.0.0.1';\n"
        "ALTER USER 'kav_service'@'127.0.0.1' IDENTIFIED BY '" + m_password + "';\n"
        "GRANT SELECT, INSERT, UPDATE, DELETE, EXECUTE ON kav_office.* TO 'kav_service'@'127.0.0.1';\n";
    return runClient(account, error);
}

// Does nothing when no server runs, so the destructor may follow an explicit call. The server gets
// 30 seconds to shut down before it is killed.
void OwnDatabase::stop() {
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate(); // SIGTERM: a clean shutdown
    if (!m_server.waitForFinished(30000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}
