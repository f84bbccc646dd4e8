// Odd but legal passwords typed into a real root shell through the tasks' own command lines: the
// kavkav grant (Initialize pvx DB), the kavadmin grant (archive), the replication account and CHANGE
// MASTER (slave build), and the MySQL root option of every "mysql -u root" line. Each account logs in
// afterwards with exactly that password, and no form of it is left in a sink or on the server.
#include "archive/DataArchive.h"
#include "backup/TransferSlave.h"
#include "common/Quoting.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "provisioning/PavixDatabase.h"
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "remote/MySQLConnection.h"
#include "remote/ServerProbes.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

namespace {

bool logsIn(const QByteArray &user, const QByteArray &password) {
    MySQLConnection c;
    c.Host = Lab::host("main").address;
    c.UserName = user;
    c.Password = password;
    c.ConnectTimeoutSeconds = 5;
    return bool(c.open());
}

// Everything under /tmp of the host and root's history file, as bytes.
QByteArray serverLeftovers() {
    QString out;
    Lab::exec("main", "{ cat /root/.bash_history; find /tmp -xdev -type f -size -4M -exec cat {} +; } 2>/dev/null "
                      "| base64 -w0",
              &out);
    return QByteArray::fromBase64(out.trimmed().toLatin1());
}

TEST(PasswordLinesLab, AccountsLogInWithExactlyThePasswordAndNoFormIsLeftAnywhere) {
    REQUIRE_LAB();
    const QByteArray passwords[] = {"Hosp!tal1",   "it's'mine",  "say\"hi\"x", "back\\slash\\",
                                    "Pa$$w0rd\"x", "with a blank", unicodeToTis620(QString::fromUtf8("รหัสผ่านไทย9")),
                                    "a!'\"\\$ `b"};
    QTemporaryDir dir;
    KnownHosts keys(dir.filePath("known_hosts"));
    EventLogRecorder log;
    LineListRecorder terminal, live;
    TKAVSSHClient s;
    s.Host = Lab::host("main").address;
    s.UserName = "root";
    s.Password = Lab::rootPassword().toUtf8();
    s.HostKeys = &keys;
    s.EventLog = &log;
    s.TerminalLog = &terminal;
    s.LiveTerminal = &live;
    s.LogShellLines = true;
    s.Connect();
    ASSERT_TRUE(s.Connected);
    ASSERT_TRUE(s.RunCommandChecked("rm -f /root/.bash_history"));

    for (const QByteArray &pw : passwords) {
        SCOPED_TRACE(pw.toStdString());
        // The tasks register what they are given; the builders do it themselves too.
        registerSecret(pw);
        EXPECT_TRUE(s.RunCommandChecked(AdminGrantCommand("", pw)));
        EXPECT_TRUE(logsIn("kavkav", pw));
        EXPECT_TRUE(s.RunCommandChecked(TDataArchiveRun::GrantCommand("", pw)));
        EXPECT_TRUE(logsIn("kavadmin", pw));
        const QByteArrayList replication = ReplicationAccountCommands("", "qvxrepl", pw);
        s.RunCommand(replication[0]);
        EXPECT_TRUE(s.RunCommandChecked(replication[1]) && s.RunCommandChecked(replication[2]));
        EXPECT_TRUE(logsIn("qvxrepl", pw));
        EXPECT_TRUE(s.RunCommandChecked(ChangeMasterCommand("", Lab::host("second").address.toUtf8(), "qvxrepl", pw,
                                                            "mysql-bin.000001", "4")));
        EXPECT_TRUE(s.RunCommandChecked("mysql -u root -e 'RESET SLAVE ALL'"));
        // The MySQL root password: every "mysql -u root" line then carries it as its root option.
        const QByteArray root = MySQLRootOptionFor(pw);
        ASSERT_TRUE(s.RunCommandChecked("mysql -u root -e " +
                                        shellQuote("ALTER USER root@localhost IDENTIFIED BY " + sqlQuoteString(pw))));
        EXPECT_FALSE(s.RunCommandChecked("mysql -u root -e 'select 1'"));
        EXPECT_TRUE(s.RunCommandChecked("mysql -u root" + root + " -e 'select 1'"));
        ASSERT_TRUE(s.RunCommandChecked("mysql -u root" + root + " -e " +
                                        shellQuote("ALTER USER root@localhost IDENTIFIED BY ''")));
    }
    // The shell ends (and would write its history file now).
    s.Disconnect();
    QThread::msleep(500);

    const QByteArray leftovers = serverLeftovers();
    for (const QByteArray &pw : passwords) {
        for (const QByteArray &form : SecretForms(pw)) {
            EXPECT_FALSE(leftovers.contains(form)) << "on the server: " << form.constData();
            for (const auto &r : log.rows)
                EXPECT_FALSE(r.text.contains(form)) << r.text.constData();
            for (const QByteArray &l : terminal.lines + live.lines)
                EXPECT_FALSE(l.contains(form)) << l.constData();
        }
        forgetSecret(pw);
    }
    EXPECT_TRUE(log.containsPart(kSecretMask));
    // The accounts and the master settings go with the host's pristine state.
    EXPECT_EQ(Lab::run({"reset", "main"}), 0);
}

} // namespace
