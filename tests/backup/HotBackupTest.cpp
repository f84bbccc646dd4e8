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

TEST(StreamPacking, SettingsTextsAreReadOrRefusedByName) {
    using Mode = StreamCompressionSetting::Mode;
    struct Case {
        QString mode, level;
        Mode wanted;
        int wantedLevel;
        bool refused;
    } cases[] = {
        {"", "", Mode::Auto, 1, false},        {"auto", "", Mode::Auto, 1, false},
        {" None ", "", Mode::None, 1, false},  {"gzip", "6", Mode::Gzip, 6, false},
        {"PIGZ", "9", Mode::Pigz, 9, false},   {"zstd", "", Mode::Auto, 1, true},
        {"gzip", "0", Mode::Gzip, 1, true},    {"gzip", "fast", Mode::Gzip, 1, true},
        {"auto", "10", Mode::Auto, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.mode + "/" + c.level).toStdString());
        const StreamCompressionSetting s = StreamCompressionSetting::parse(c.mode, c.level);
        EXPECT_EQ(s.mode, c.wanted);
        EXPECT_EQ(s.level, c.wantedLevel);
        EXPECT_EQ(!s.error.isEmpty(), c.refused) << s.error.toStdString();
        if (c.refused) { // the message names the setting the user has to mend
            EXPECT_TRUE(s.error.contains("Backup/StreamCompression")) << s.error.toStdString();
        }
    }
}

TEST(StreamPacking, ChoiceFollowsTheSettingThePigzAndTheProbe) {
    using Mode = StreamCompressionSetting::Mode;
    const auto wanted = [](Mode m, int level = 1) {
        StreamCompressionSetting s;
        s.mode = m;
        s.level = level;
        return s;
    };
    struct Case {
        const char *name;
        StreamCompressionSetting setting;
        bool pigz;
        std::optional<StreamProbe> probe;
        QByteArray command; // with pigz at /xtrabackup/pigz, 4 cores
    } cases[] = {
        // A fast link: packing cannot keep up, so the stream goes as it is.
        {"fast link", wanted(Mode::Auto), true, StreamProbe{300, 150}, "/xtrabackup/pigz -0 -p 4"},
        // A slow link: packing carries twice the data per second.
        {"slow link", wanted(Mode::Auto), true, StreamProbe{11.5, 23}, "/xtrabackup/pigz -1 -p 4"},
        // Within the margin the server's processors are spared.
        {"close call", wanted(Mode::Auto), true, StreamProbe{100, 105}, "/xtrabackup/pigz -0 -p 4"},
        {"no figures", wanted(Mode::Auto), true, std::nullopt, "/xtrabackup/pigz -1 -p 4"},
        {"no pigz", wanted(Mode::Auto), false, std::nullopt, "gzip -1"},
        {"gzip as set", wanted(Mode::Gzip, 6), true, std::nullopt, "gzip -6"},
        {"pigz as set", wanted(Mode::Pigz, 3), true, std::nullopt, "/xtrabackup/pigz -3 -p 4"},
        {"pigz set, none there", wanted(Mode::Pigz, 3), false, std::nullopt, "gzip -3"},
        {"none as set", wanted(Mode::None), true, std::nullopt, "/xtrabackup/pigz -0 -p 4"},
        // Stored blocks need pigz (gzip has no level 0): the cheapest gzip instead.
        {"none set, no pigz", wanted(Mode::None), false, std::nullopt, "gzip -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StreamCompressionChoice choice = ChooseStreamCompression(c.setting, c.pigz, 4, c.probe);
        EXPECT_EQ(choice.command("/xtrabackup/pigz"), c.command);
        EXPECT_TRUE(choice.reportLine().startsWith("Stream compression : ")) << choice.reportLine().toStdString();
        EXPECT_FALSE(choice.why.isEmpty());
    }
    EXPECT_TRUE(StreamCompressionNeedsProbe(wanted(Mode::Auto), true));
    EXPECT_FALSE(StreamCompressionNeedsProbe(wanted(Mode::Auto), false));
    EXPECT_FALSE(StreamCompressionNeedsProbe(wanted(Mode::Gzip), true));
    // The probe's figures are in the report line.
    EXPECT_EQ(ChooseStreamCompression(wanted(Mode::Auto), true, 2, StreamProbe{11.5, 23}).reportLine(),
              "Stream compression : pigz -1 on 2 cores (probe: 23.0 MB/s packed, 11.5 MB/s not packed)");
}

TEST(StreamPacking, AnUnpackedArchiveIsChosenOnlyWhereItFitsBesideTheCopy) {
    StreamCompressionChoice stored;
    stored.codec = StreamCodec::Stored;
    stored.threads = 4;
    stored.why = "probe: 10.0 MB/s packed, 100.0 MB/s not packed";
    struct Case {
        qint64 freeKb, folderKb;
        QByteArray command;
    } cases[] = {
        {2000, 1000, "pigz -0 -p 4"}, // room for both
        {1999, 1000, "pigz -1 -p 4"}, // the copy fits, an archive as large does not: packed
        {-1, 1000, "pigz -0 -p 4"},   // free space unknown: as chosen (the run checked the copy's)
        {100, 0, "pigz -0 -p 4"},     // size unknown
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.freeKb);
        EXPECT_EQ(FitToFreeSpace(stored, c.freeKb, c.folderKb).command("pigz"), c.command);
    }
    EXPECT_TRUE(FitToFreeSpace(stored, 1999, 1000).reportLine().contains("no room on this computer"));
    StreamCompressionChoice gzip; // a packed choice is never changed
    EXPECT_EQ(FitToFreeSpace(gzip, 1, 1000).command("pigz"), "gzip -1");
}
