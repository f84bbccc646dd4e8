// The installation's pure parts: the 5.7 root password and the kernel settings list.
#include "common/SecretMask.h"
#include "provisioning/InstallMySQL.h"

#include <gtest/gtest.h>

using namespace quorvex;

TEST(InstallMySQL, RootOptionOfA57ReleaseComesFromItsSecretFile) {
    const struct {
        QByteArray package, secret;
        bool ok;
        QByteArray password, option;
    } cases[] = {
        {"Percona-Server-server-56-5.6.22-rel71.0.el6.x86_64.rpm", "anything", true, "", ""},
        {"Percona-Server-server-57-5.7.10-3.1.el6.x86_64.rpm",
         "# The random password set for the root user at Mon Dec 14 00:00:00 2026 (local time): Ab'c$d", true,
         "Ab'c$d", "--connect-expired-password -p'Ab'\\''c$d'"},
        // Only the fourth field counts, up to a fourth colon.
        {"Percona-Server-server-57-5.7.10-3.1.el6.x86_64.rpm", "a:b:c: pw :rest", true, "pw",
         "--connect-expired-password -p'pw'"},
        // Nothing to read: no option that would leave mysql waiting at its prompt.
        {"Percona-Server-server-57-5.7.10-3.1.el6.x86_64.rpm", "cat: /root/.mysql_secret: No such file or directory",
         false, "", ""},
        {"Percona-Server-server-57-5.7.10-3.1.el6.x86_64.rpm", "", false, "", ""},
    };
    for (const auto &c : cases) {
        QByteArray option, password;
        EXPECT_EQ(InstalledRootOption(c.package, c.secret, option, password), c.ok) << c.secret.toStdString();
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(option, c.option);
        if (!c.password.isEmpty())
            EXPECT_FALSE(maskSecrets("pw is " + c.password).contains(c.password));
    }
}

TEST(InstallMySQL, KernelSettingsInOrderWithTheOddWmemMax) {
    const QList<KernelSetting> settings = InstallKernelSettings();
    ASSERT_EQ(settings.size(), 15);
    EXPECT_STREQ(settings.first().key, "fs.suid_dumpable");
    EXPECT_STREQ(settings.last().key, "net.ipv4.tcp_keepalive_intvl");
    for (const KernelSetting &k : settings)
        if (QByteArray(k.key) == "net.core.wmem_max")
            EXPECT_STREQ(k.value, "1048586");
}
