// The tool-file tasks against a lab host: its uname picks the repository's releases, and the backup
// tools the stand-in serves do their work there.
#include "VendorStandIn.h"

#include "online/OnlineDatasetClient.h"
#include "online/ToolFiles.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

class ToolFilesLab : public WithVendorStandIn {
protected:
    void SetUp() override {
        REQUIRE_LAB();
        WithVendorStandIn::SetUp();
        ConfigureOnlineDatasetClient(vendor().settings());
        store = std::make_unique<KnownHosts>(dir.filePath("known_hosts"));
        session.Host = Lab::host("main").address;
        session.UserName = "root";
        session.Password = Lab::rootPassword().toUtf8();
        session.EventLog = &events;
        session.HostKeys = store.get();
        session.Connect();
        ASSERT_TRUE(session.Connected);
        QElapsedTimer t;
        t.start();
        // Waits at most 15 seconds for the shell prompt. The session's messages are handled by
        // hand in the loop, as no event loop turns while the test waits.
        while (!session.PromptSeen && t.elapsed() < 15000) {
            QThread::msleep(5);
            session.ProcessPendingMessages();
        }
        ASSERT_TRUE(session.PromptSeen);
    }
    // Googletest calls this even when SetUp stopped at a failed assertion, so the session may not
    // be connected here.
    void TearDown() override { session.Disconnect(); }

    // The order matters: members are destroyed from the last to the first, so the session goes
    // before the recorder and the key store it points to, and the folder holding known_hosts goes
    // last.
    QTemporaryDir dir;
    std::unique_ptr<KnownHosts> store;
    EventLogRecorder events;
    TKAVSSHClient session;
};

} // namespace

TEST_F(ToolFilesLab, LoadSupportMySQLListsTheLabsReleases) {
    const QByteArray uname = session.RunCommandOutput("uname -a");
    // The expected list below holds for an EL6 kernel only, so another host stops the test here.
    ASSERT_TRUE(uname.contains(".el6.")) << uname.toStdString();
    EXPECT_EQ(LoadSupportedMySQL(uname),
              (QByteArrayList{"Percona-Server-5.5.31 EL6 x86_64", "Percona-Server-5.6.22 EL6 x86_64"}));
}

TEST_F(ToolFilesLab, TheSessionsToolFilesBackUpTheLabHost) {
    const QString folder = dir.path() + "/prog";
    // Set by hand here; this CheckBaseFiles takes the release, Linux version and width from the
    // session instead of from arguments.
    session.MySQLReleaseName = "Percona-Server-5.5.31";
    session.LinuxRelease = "6";
    session.LinuxArch = "x86_64";
    ASSERT_TRUE(CheckBaseFiles(session, folder, vendor().settings()));
    EXPECT_TRUE(events.containsPart(":Check base file done.")) << events.texts().join('\n').toStdString();
    EXPECT_FALSE(RepoServerPackage.isEmpty());

    // The uploaded wrappers back up and prepare the host's data as the backup run will ask them to.
    ASSERT_TRUE(session.RunCommand("rm -rf /tmp/qvx-tools /xtrabackup && mkdir -p /tmp/qvx-tools /xtrabackup/backup"));
    session.ConnectSFTP();
    for (const char *tool : {"innobackupex", "xtrabackup", "xtrabackup_51", "xtrabackup_55", "tar4ibd"})
        ASSERT_TRUE(session.UploadFile(folder + "/xtrabackup/64bit/" + tool, "/tmp/qvx-tools")) << tool;
    // The wrappers are started by path below, so they need the execute bit.
    ASSERT_TRUE(session.RunCommand("chmod +x /tmp/qvx-tools/*"));
    ASSERT_TRUE(session.RunCommand("/tmp/qvx-tools/innobackupex  --no-lock  --use-memory=150M /xtrabackup/backup/ "));
    // innobackupex puts each backup into a subfolder named by date and time, so "2*" matches the
    // year. The answer is spliced into the commands that follow.
    const QByteArray backup = session.RunCommandOutput("ls -d /xtrabackup/backup/2*");
    ASSERT_TRUE(backup.startsWith("/xtrabackup/backup/2")) << backup.toStdString();
    // Takes the value after the equals sign from the backup's own configuration, where a missing
    // key gives an empty answer.
    for (const char *key : {"innodb_data_file_path", "innodb_log_files_in_group", "innodb_log_file_size"})
        EXPECT_FALSE(session.RunCommandOutput("cat " + backup + "/backup-my.cnf | grep " + key + " | cut -d'=' -f2")
                         .trimmed()
                         .isEmpty())
            << key;
    // innobackupex reports on the error stream, so that is joined in before the last line is
    // taken. Only that line tells that the prepare step went through.
    EXPECT_EQ(session.RunCommandOutput("/tmp/qvx-tools/innobackupex --apply-log --use-memory=150M " + backup +
                                       "/ 2>&1 | tail -1"),
              "innobackupex: completed OK!");
    session.RunCommand("rm -rf /tmp/qvx-tools /xtrabackup");
}
