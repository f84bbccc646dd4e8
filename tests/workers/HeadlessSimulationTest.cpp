/*
 * Checks how a simulate command line becomes options. One full line must fill the fields compared
 * here, with the password taken from the environment, and each bad line must give no options but
 * an error that starts with "simulate: ".
 */
#include "workers/HeadlessSimulation.h"

#include <gtest/gtest.h>

using namespace quorvex;

TEST(HeadlessSimulation, CommandLines) {
    QString error;
    // Set before parsing, because the parser reads the password from here and removes the variable
    // again.
    qputenv("QUORVEX_MYSQL_PASSWORD", "pw");
    const auto o = ParseSimulateArguments({"--host", "10.77.0.13", "--database", "pvx", "--simulators", "8", "--workloads", "4",
                                           "--seconds", "300", "--pcu", "--folder", "/tmp/f"},
                                          &error);
    ASSERT_TRUE(o) << error.toStdString();
    EXPECT_EQ(o->db.HostName, QStringLiteral("10.77.0.13"));
    EXPECT_EQ(o->db.Database, QByteArray("pvx"));
    EXPECT_EQ(o->db.User, QByteArray("root"));
    EXPECT_EQ(o->db.Password, QByteArray("pw"));
    EXPECT_EQ(o->db.Protocol, QStringLiteral("mysql-4.1"));
    EXPECT_EQ(o->simulators, 8);
    EXPECT_EQ(o->workloads, 4);
    EXPECT_EQ(o->seconds, 300);
    EXPECT_TRUE(o->pcu);
    EXPECT_EQ(o->programFolder, QStringLiteral("/tmp/f"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("QUORVEX_MYSQL_PASSWORD")) << "read once, no child inherits it";

    // In order: no host, an option without its value, a count that is no number, zero seconds,
    // zero simulators, and a password given as an argument.
    const QStringList bad[] = {{"--database", "pvx"},
                               {"--host", "h", "--database", "pvx", "--simulators"},
                               {"--host", "h", "--database", "pvx", "--simulators", "x"},
                               {"--host", "h", "--database", "pvx", "--seconds", "0"},
                               {"--host", "h", "--database", "pvx", "--simulators", "0"},
                               {"--host", "h", "--database", "pvx", "--password", "secret"}};
    for (const QStringList &args : bad) {
        // Emptied so that the message of the previous case cannot satisfy the prefix check.
        error.clear();
        EXPECT_FALSE(ParseSimulateArguments(args, &error)) << args.join(' ').toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("simulate: "))) << error.toStdString();
    }
}
