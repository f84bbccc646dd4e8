#include "remote/KnownHosts.h"
#include "support/FileModesApply.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using V = KnownHosts::Verdict;

TEST(KnownHosts, TrustOnFirstUseRefuseChangeUntilAccepted) {
    QTemporaryDir dir;
    KnownHosts store(dir.filePath("sub/known_hosts"));
    const QByteArray keyA = QByteArray("\x00\x00\x00\x0bssh-ed25519 A", 16), keyB = "other key blob";

    EXPECT_EQ(store.check("10.77.0.11", 22, "ssh-ed25519", keyA), V::New);
    ASSERT_TRUE(store.accept("10.77.0.11", 22, "ssh-ed25519", keyA));
    EXPECT_EQ(store.check("10.77.0.11", 22, "ssh-ed25519", keyA), V::Known);
    EXPECT_EQ(store.check("10.77.0.11", 22, "ssh-ed25519", keyB), V::Changed);
    // Each host:port is its own entry; a name differing only in case is the same host.
    EXPECT_EQ(store.check("10.77.0.11", 2222, "ssh-ed25519", keyB), V::New);
    EXPECT_EQ(store.check("PVX-main", 22, "ssh-rsa", keyB), V::New);
    ASSERT_TRUE(store.accept("pvx-main", 22, "ssh-rsa", keyB));
    EXPECT_EQ(store.check("PVX-MAIN", 22, "ssh-rsa", keyB), V::Known);

    // The store is the file: a second object (another session) sees the same answers.
    KnownHosts again(store.filePath());
    EXPECT_EQ(again.check("10.77.0.11", 22, "ssh-ed25519", keyA), V::Known);

    // The user's explicit accept replaces the key; forget makes the next key a first use.
    ASSERT_TRUE(again.accept("10.77.0.11", 22, "ssh-ed25519", keyB));
    EXPECT_EQ(store.check("10.77.0.11", 22, "ssh-ed25519", keyA), V::Changed);
    ASSERT_TRUE(store.forget("10.77.0.11", 22));
    EXPECT_EQ(store.check("10.77.0.11", 22, "ssh-ed25519", keyA), V::New);
    EXPECT_EQ(store.check("pvx-main", 22, "ssh-rsa", keyB), V::Known) << "forget touches one entry only";
    EXPECT_TRUE(store.forget("never-seen", 22));
}

TEST(KnownHosts, MissingOrDamagedFileMeansNothingKnown) {
    QTemporaryDir dir;
    const QString path = dir.filePath("known_hosts");
    KnownHosts store(path);
    EXPECT_EQ(store.check("h", 22, "ssh-rsa", "k"), V::New);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# comment\n\ngarbage line\nh:22\n");
    f.close();
    EXPECT_EQ(store.check("h", 22, "ssh-rsa", "k"), V::New);
    ASSERT_TRUE(store.accept("h", 22, "ssh-rsa", "k"));
    EXPECT_EQ(store.check("h", 22, "ssh-rsa", "k"), V::Known);
    EXPECT_FALSE(store.accept("h", 22, "ssh-rsa", QByteArray())) << "an empty key is never trusted";
}

// A store that exists but cannot be read is not an empty store: no host counts as new, nothing is
// recorded or forgotten, and the file keeps what it held.
TEST(KnownHosts, UnreadableFileIsAnErrorNeverAnEmptyStore) {
    QTemporaryDir dir;
    const QString path = dir.filePath("known_hosts");
    KnownHosts store(path);
    ASSERT_TRUE(store.accept("h", 22, "ssh-rsa", "k"));
    QFile f(path);
    const QByteArray before = [&] {
        f.open(QIODevice::ReadOnly);
        const QByteArray all = f.readAll();
        f.close();
        return all;
    }();
    ASSERT_TRUE(f.setPermissions(QFileDevice::WriteOwner));
    {
        test::FileModesApply modes;
        QByteArray error;
        EXPECT_EQ(store.check("h", 22, "ssh-rsa", "k", &error), V::Unreadable);
        EXPECT_EQ(store.check("other", 22, "ssh-rsa", "k"), V::Unreadable);
        EXPECT_TRUE(error.startsWith("Cannot read the known hosts file " + QFile::encodeName(path) + ": "))
            << error.toStdString();
        EXPECT_FALSE(store.accept("other", 22, "ssh-rsa", "k2"));
        EXPECT_FALSE(store.forget("h", 22));
    }
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(store.check("h", 22, "ssh-rsa", "k"), V::Known);
}
