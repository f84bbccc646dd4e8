// The host-key store as a connection meets it: a store that cannot be read stops the connection with
// the reason, before any password is sent, and is left as it was.
#include "remote/KAVSSHClient.h"
#include "remote/KnownHosts.h"
#include "support/FileModesApply.h"
#include "support/LabHosts.h"
#include "support/Recorders.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

// Writes a small store, takes away its read permission and lets one client try a shell connection
// and then an SFTP one against it. Both have to fail with the store's own reason in the event log,
// and lines that belong after the key check must not appear. Only then is the permission given
// back, to compare the file's bytes with those first written.
TEST(KnownHostsLab, UnreadableStoreStopsTheConnectionWithTheReason) {
    REQUIRE_LAB();
    QTemporaryDir dir;
    const QString path = dir.filePath("known_hosts");
    KnownHosts store(path);
    const QByteArray kept = "# the user's store\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kept);
    }
    // The owner keeps write permission, so the mode alone does not protect the file, and a rewrite
    // would show in the comparison at the end.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));

    EventLogRecorder log;
    TKAVSSHClient s;
    s.Host = Lab::host("main").address;
    s.Port = "22";
    s.UserName = "root";
    s.Password = Lab::rootPassword().toUtf8();
    s.EventLog = &log;
    s.HostKeys = &store;
    const QByteArray reason = "Cannot read the known hosts file " + QFile::encodeName(path) + ": ";
    {
        FileModesApply modes; // root would read it anyway
        s.Connect();
        EXPECT_FALSE(s.Connected);
        // Tried even though the shell connection failed, because the SFTP side has to report the
        // reason in a message of its own.
        s.ConnectSFTP();
        EXPECT_FALSE(s.SFTPClient.isConnected());
    }
    const QByteArray where = Lab::host("main").address.toUtf8() + ":22 refused";
    EXPECT_TRUE(log.containsPart("SSH connection failed with message [" + reason)) << log.texts().join('\n').toStdString();
    EXPECT_TRUE(log.containsPart("Sftp connection failed with message [" + reason)) << log.texts().join('\n').toStdString();
    EXPECT_TRUE(log.containsPart(where)) << log.texts().join('\n').toStdString();
    EXPECT_FALSE(log.containsPart("Connection opened.")) << "nothing goes on after the key check";
    EXPECT_FALSE(log.containsPart("recorded as trusted"));

    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kept) << "the store is not rewritten";
}
