#include "provisioning/MyCnf.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace quorvex;
using quorvex::test::Lab;

namespace {

// These tests rewrite /etc/my.cnf and the data directory of this host; it is reset afterwards. They run
// in the order written: each later one reads the InnoDB values of the server the one before left.
const QString kHost = QStringLiteral("third");

QByteArray golden(const char *name) {
    QFile f(QStringLiteral(QUORVEX_SOURCE_DIR "/tests/provisioning/mycnf/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The last non-empty line a command printed inside the host.
std::string labLast(const QString &command) {
    QString out;
    Lab::exec(kHost, command, &out);
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? std::string() : lines.last().trimmed().toStdString();
}

const QString kInnoDBUsable =
    QStringLiteral("SELECT SUPPORT IN ('YES','DEFAULT') FROM information_schema.ENGINES WHERE ENGINE='InnoDB'");

// One value from the host's MySQL, asked through its own client (not through the tool).
std::string mysqlValue(const QString &query) { return labLast("mysql -u root -N -B -e \"" + query + "\" 2>&1"); }

class MyCnfLab : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (!qEnvironmentVariableIsEmpty("QUORVEX_LAB"))
            Lab::run({"reset", kHost});
    }

    void SetUp() override {
        REQUIRE_LAB();
        keys = std::make_unique<KnownHosts>(dir.filePath("known_hosts"));
        session.Host = Lab::host(kHost).address;
        session.UserName = "root";
        session.Password = Lab::rootPassword().toUtf8();
        session.HostKeys = keys.get();
        session.EventLog = &events;
        session.Connect();
        ASSERT_TRUE(session.Connected) << events.texts().join('\n').constData();
        QElapsedTimer t;
        t.start();
        while (!session.PromptSeen && t.elapsed() < 30000) {
            QCoreApplication::processEvents();
            QThread::msleep(50);
        }
        ASSERT_TRUE(session.PromptSeen) << events.texts().join('\n').constData();
    }

    void TearDown() override { session.Disconnect(); }

    // /etc/my.cnf of the host, byte for byte.
    QByteArray labFile() { return QByteArray::fromBase64(QByteArray::fromStdString(labLast("base64 -w0 /etc/my.cnf"))); }

    QTemporaryDir dir;
    std::unique_ptr<KnownHosts> keys;
    test::EventLogRecorder events;
    TKAVSSHClient session;
};

} // namespace

// Every profile, written through the session with the memory read from the host, gives the expected
// file, and the host's MySQL starts with it ("service mysql restart", then a query). A lab host cannot
// carry the buffers of a 16 GB server (the host is killed), so those files are compared byte for byte
// and then written again for the host's own 2 GB before the start.
TEST_F(MyCnfLab, EachProfileStartsMySQL) {
    constexpr qint64 kLabMemoryMB = 2048;
    const struct {
        const char *name;
        MyCnfProfile profile;
        qint64 memoryMB;
        bool valuesFromServer; // else the golden file's own values
        bool replication;
        int serverId;
        const char *golden;    // null: the file is compared with the generated text
        bool freshDataDir;     // a new installation creates its InnoDB files from the new file
        const char *wantServerId;
    } cases[] = {
        {"session-slave 1025", MyCnfProfile::SessionSlave, 1025, false, false, 0, "session-slave-1025.cnf", false, "99"},
        {"reinstall", MyCnfProfile::Reinstall, 16384, true, false, 0, nullptr, false, "1"},
        {"window-slave replication", MyCnfProfile::WindowSlave, 2048, true, true, 7, nullptr, false, "7"},
        {"window-slave", MyCnfProfile::WindowSlave, 16384, true, false, 7, nullptr, false, "1"},
        {"package-install 16384", MyCnfProfile::PackageInstall, 16384, false, false, 0, "package-install-16384.cnf", true, "1"},
        {"install-button 16384", MyCnfProfile::InstallButton, 16384, false, false, 0, "install-button-16384.cnf", true, "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MyCnfInputs in;
        auto write = [&](qint64 memoryMB) {
            ASSERT_EQ(Lab::run({"meminfo", kHost, QString::number(memoryMB)}), 0);
            ASSERT_TRUE(ReadMemoryMB(session, in.memoryMB));
            ASSERT_EQ(in.memoryMB, memoryMB);
            ASSERT_TRUE(WriteMyCnf(session, c.profile, in));
        };
        if (c.valuesFromServer) {
            ASSERT_TRUE(ReadInnoDBFileValues(session, QByteArray(), in));
            EXPECT_EQ(in.innodbDataFilePath, QByteArray("ibdata1:12M:autoextend"));
            EXPECT_EQ(in.innodbLogFileSize, QByteArray("100663296"));
        } else {
            in.innodbDataFilePath = "ibdata1:12M:autoextend";
            in.innodbLogFilesInGroup = "2";
            in.innodbLogFileSize = "100663296";
        }
        in.replication = c.replication;
        in.serverId = c.serverId;

        write(c.memoryMB);
        EXPECT_EQ(labFile(), c.golden ? golden(c.golden) : myCnfText(c.profile, in));
        if (c.memoryMB > kLabMemoryMB)
            write(kLabMemoryMB);

        if (c.freshDataDir) {
            ASSERT_TRUE(session.RunCommand("service mysql stop"));
            ASSERT_TRUE(session.RunCommand("rm -rf /var/lib/mysql/*"));
            // What the server package's set-up does on an empty data directory, with the file's InnoDB files.
            Lab::exec(kHost, "mariadb-install-db --no-defaults --user=mysql --datadir=/var/lib/mysql "
                             "--innodb-data-file-path=$(sed -n 's/^innodb_data_file_path = //p' /etc/my.cnf) "
                             "--auth-root-authentication-method=normal --skip-test-db >/dev/null 2>&1; "
                             "chown -R mysql:mysql /var/lib/mysql");
        }
        ASSERT_TRUE(session.RunCommand("service mysql restart"));
        const MyCnfSizes size = myCnfSizes(c.profile, in.memoryMB);
        EXPECT_EQ(mysqlValue("SELECT @@key_buffer_size"), std::to_string(size.keyBuffer * 1048576));
        EXPECT_EQ(mysqlValue("SELECT @@innodb_buffer_pool_size"), std::to_string(size.innodbBufferPoolSize * 1048576));
        EXPECT_EQ(mysqlValue("SELECT @@max_heap_table_size"), std::to_string(size.maxHeapTableSize * 1048576));
        EXPECT_EQ(mysqlValue("SELECT @@character_set_server"), "tis620");
        EXPECT_EQ(mysqlValue("SELECT @@server_id"), c.wantServerId);
        EXPECT_EQ(mysqlValue(kInnoDBUsable), "1");
    }
}

TEST_F(MyCnfLab, XtrabackupSectionAndDataHomeAreAddedOnce) {
    MyCnfInputs in;
    in.memoryMB = 2048;
    ASSERT_TRUE(ReadInnoDBFileValues(session, QByteArray(), in));
    ASSERT_TRUE(WriteMyCnf(session, MyCnfProfile::SessionSlave, in));
    ASSERT_TRUE(session.RunCommand("sed -i '/innodb_data_home_dir/d' /etc/my.cnf"));
    const QByteArray before = labFile();
    ASSERT_FALSE(before.contains("innodb_data_home_dir"));

    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(EnsureXtrabackupSection(session, "/var/lib/mysql"));
        ASSERT_TRUE(EnsureDataHomeDir(session));
    }
    QByteArray want = before;
    want.replace("innodb_buffer_pool_size", "innodb_data_home_dir=/var/lib/mysql\ninnodb_buffer_pool_size");
    want += "[xtrabackup]\ndatadir=/var/lib/mysql\n";
    EXPECT_EQ(labFile(), want);

    ASSERT_TRUE(session.RunCommand("service mysql restart"));
    EXPECT_EQ(mysqlValue("SELECT @@innodb_data_home_dir"), "/var/lib/mysql");
    EXPECT_EQ(mysqlValue(kInnoDBUsable), "1");
}

TEST_F(MyCnfLab, EnableBinaryLogTurnsLogBinOnAfterARestart) {
    MyCnfInputs in;
    in.memoryMB = 2048;
    ASSERT_TRUE(ReadInnoDBFileValues(session, QByteArray(), in));
    ASSERT_TRUE(WriteMyCnf(session, MyCnfProfile::WindowSlave, in));
    ASSERT_TRUE(session.RunCommand("service mysql restart"));
    ASSERT_EQ(mysqlValue("SHOW VARIABLES LIKE 'log_bin'"), "log_bin\tOFF");

    ASSERT_TRUE(EnableBinaryLog(session, "2"));
    ASSERT_TRUE(session.RunCommand("service mysql restart"));
    EXPECT_EQ(mysqlValue("SHOW VARIABLES LIKE 'log_bin'"), "log_bin\tON");
    EXPECT_EQ(mysqlValue("SELECT @@sync_binlog"), "2");
    EXPECT_EQ(mysqlValue("SELECT @@server_id"), "1");
    EXPECT_EQ(mysqlValue("SELECT @@expire_logs_days = 30"), "1");
    EXPECT_EQ(mysqlValue("SELECT @@log_bin_trust_function_creators"), "1");

    // The slave's file keeps the slave threads stopped until ReleaseSlaveStart comments that out.
    ASSERT_TRUE(WriteMyCnf(session, MyCnfProfile::SessionSlave, in));
    ASSERT_TRUE(ReleaseSlaveStart(session));
    const QByteArray released = labFile();
    EXPECT_TRUE(released.contains("\n#skip-slave-start\n"));
    EXPECT_FALSE(released.contains("\nskip-slave-start"));
}

// A slave session whose memory was never read writes 0M sizes and empty InnoDB values: MySQL still
// starts, without InnoDB, which is what the callers' have_innodb check reports.
TEST_F(MyCnfLab, ZeroMemoryStartsWithoutInnoDB) {
    ASSERT_TRUE(WriteMyCnf(session, MyCnfProfile::SessionSlave, MyCnfInputs{}));
    EXPECT_EQ(labFile(), golden("session-slave-0.cnf"));
    ASSERT_TRUE(session.RunCommand("service mysql restart"));
    EXPECT_EQ(mysqlValue("SELECT 1+1"), "2");
    EXPECT_NE(mysqlValue(kInnoDBUsable), "1");
    EXPECT_EQ(mysqlValue("SELECT @@server_id"), "99");
}
