// Pieces of the hot backup run that need no server.
#include "backup/HotBackup.h"

#include <gtest/gtest.h>

using namespace quorvex;

TEST(HotBackupVersionCheck, NumberFromVersionText) {
    struct Case {
        QByteArray text;
        int number;
        bool passes;
    } cases[] = {
        {"5.0.95", 50, false},       {"5.1.56-rel12.7", 51, true}, {"5.5.31-rel30.3", 55, true},
        {"5.5.62-rel38.14-log", 55, true}, {"10.11.19-MariaDB-0+deb12u1", 111, true},
        {"", 0, false},              {"garbage", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(MySQLVersionNumber(c.text), c.number);
        EXPECT_EQ(MySQLVersionNumber(c.text) >= 51, c.passes);
    }
}
