/*
 * Checks the simulator's helpers without running a thread: Buddhist-era date formatting, citizen
 * numbers, random draws, word lists, value prefixes and picture blurring. Static helpers are
 * called directly, while the random and list helpers need an object, which is built with a null
 * argument and never started here. Random helpers are judged by drawing often enough that each
 * expected outcome turns up, not by a fixed seed. Text that may hold Thai travels as TIS-620 bytes
 * and is decoded before it is compared with UTF-8 literals.
 */
#include "common/Tis620.h"
#include "workers/PavixClientSimulatorThread.h"
#include "workers/PavixClientWorkLoadThread.h"
#include "workers/SimulatorMaintenance.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using Sim = TPavixClientSimulatorThread;

namespace {

// Month, minute and second have one digit and the hour is past noon, so missing zero padding or a
// 12-hour clock would show. The Buddhist year is 2013 + 543 = 2556.
const QDateTime kVisit(QDate(2013, 8, 29), QTime(13, 5, 9));

// One row of a format table. Rows with plain ASCII results are compared as bytes; the Thai rows
// must first be decoded from TIS-620.
struct DateCase {
    const char *format;
    QDateTime date;
    const char *expected; // UTF-8
};

// Returns void because ASSERT_TRUE needs it; a failed open leaves only this helper, and the
// calling test goes on. The file is closed when f goes out of scope, so its bytes can be read as
// soon as the call returns.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(FormatThaiDate, EveryFormatOfTheHisWithBuddhistEraYears) {
    const QDateTime newYear(QDate(2013, 1, 1), QTime(0, 0));
    // Neither 2012 + 543 = 2555 nor 2000 + 543 = 2543 is a leap year. Moving the date itself
    // forward by 543 years before formatting would therefore lose 29 February; only the printed
    // year may change.
    const QDateTime leap2012(QDate(2012, 2, 29), QTime(23, 59, 58));
    const QDateTime leap2000(QDate(2000, 2, 29), QTime(7, 8, 9));
    const QDateTime eve1999(QDate(1999, 12, 31), QTime(0, 0));
    const DateCase cases[] = {
        {"ddmmyy", kVisit, "290856"},
        {"yymmdd", kVisit, "560829"},
        {"dd/mm/yy", kVisit, "29/08/56"},
        {"dd/mm/ee", kVisit, "29/08/56"},
        {"dd/mm/yyyy", newYear, "01/01/2556"},
        {"dd-mm-yyyy", kVisit, "29-08-2556"},
        {"d/m/yyyy", newYear, "1/1/2556"},
        {"dd mmmm yyyy", newYear, "01 January 2556"},
        {"d m yyyy", kVisit, "29 8 2556"},
        {"d mmmm yyyy", kVisit, "29 August 2556"},
        {"d mmm yyyy", kVisit, "29 Aug 2556"},
        {"d mmmm yy", kVisit, "29 August 56"},
        {"mmmm yyyy", kVisit, "August 2556"},
        {"yyyy", kVisit, "2556"},
        {"eeee", kVisit, "2556"},
        {"yy/mm/dd", kVisit, "56/08/29"},
        {"mm/yy", kVisit, "08/56"},
        {"mm/ee", kVisit, "08/56"},
        {"yy/mm", kVisit, "56/08"},
        {"mmyy", kVisit, "0856"},
        {"yymm", kVisit, "5608"},
        {"yymmddhhnnss", kVisit, "560829130509"},
        {"eemmddhhnnss", kVisit, "560829130509"},
        {"yy", newYear, "56"},
        {"ee", kVisit, "56"},
        {"mm", kVisit, "08"},
        {"eemmdd", kVisit, "560829"}, // the visit number's date
        // Other formats: the era year goes in as digits, the rest is an ordinary date format.
        {"ee-mm-dd", kVisit, "56-08-29"},
        {"eeee/mm/dd ee", kVisit, "2556/08/29 ee"}, // with "eeee" present only "eeee" is replaced
        {"yyyy-mm-dd hh:nn:ss", kVisit, "2556-08-29 13:05:09"},
        {"dd.mm.yy", kVisit, "29.08.56"},
        {"dd/mm", kVisit, "29/08"},
        {"hh:mm", kVisit, "13:05"}, // m after h is minutes
        {"dddd d \"dmy\" yyyy", kVisit, "Thursday 29 dmy 2556"}, // quoted text stays
        // Leap days and turns of the century.
        {"dd/mm/yyyy", leap2012, "29/02/2555"},
        {"d mmmm yyyy hh:nn", leap2000, "29 February 2543 07:08"},
        {"eemmdd", leap2000, "430229"},
        {"dd/mm/yy", eve1999, "31/12/42"},
        {"eemmdd", QDateTime(QDate(2043, 3, 1), QTime()), "860301"},
        {"eemmdd", QDateTime(QDate(2057, 1, 1), QTime()), "000101"}, // 2600: the two digits roll over
    };
    // Passed explicitly so that month and day names come out in English on a machine with another
    // locale.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const DateCase &c : cases)
        EXPECT_EQ(Sim::FormatThaiDate(QString::fromLatin1(c.format), c.date, english), QByteArray(c.expected))
            << c.format << " " << c.date.toString(Qt::ISODate).toStdString();
}

// The locale may change the month names but not the digits: a Thai locale must still give 2556 in
// Arabic numerals.
TEST(FormatThaiDate, UnderAThaiLocaleNamesAreThaiAndDigitsStayArabic) {
    const QLocale thai(QLocale::Thai, QLocale::Thailand);
    const DateCase cases[] = {
        {"d mmmm yyyy", kVisit, "29 สิงหาคม 2556"},
        {"d mmm yy", kVisit, "29 ส.ค. 56"},
        {"dd/mm/yyyy", kVisit, "29/08/2556"},
        {"eemmdd", kVisit, "560829"},
        {"mmmm yyyy", QDateTime(QDate(2012, 2, 29), QTime()), "กุมภาพันธ์ 2555"},
    };
    for (const DateCase &c : cases)
        EXPECT_EQ(tis620ToUnicode(Sim::FormatThaiDate(QString::fromLatin1(c.format), c.date, thai)), QString::fromUtf8(c.expected))
            << c.format;
    // The process's own locale is what the simulator uses.
    const QLocale before;
    // The default locale belongs to the whole process. The checks up to the restore use EXPECT,
    // which carries on after a failure, so the old locale is put back even when one of them fails.
    QLocale::setDefault(thai);
    EXPECT_EQ(Sim::FormatThaiDate(QStringLiteral("dd/mm/yyyy"), kVisit), QByteArray("29/08/2556"));
    EXPECT_EQ(tis620ToUnicode(Sim::FormatThaiDate(QStringLiteral("d mmmm yyyy"), kVisit)), QString::fromUtf8("29 สิงหาคม 2556"));
    // Without this, later tests in the same process would format with Thai names.
    QLocale::setDefault(before);
}

TEST(SimulatorHelpers, CidNumbersAndTheirCardForm) {
    EXPECT_EQ(Sim::FormatCID("1234567890121"), QByteArray("1-2345-67890-12-1"));
    // Dashes already present do not count as digits, so formatting a formatted number changes
    // nothing. Anything without 13 digits, such as the next two inputs, gives an empty result.
    EXPECT_EQ(Sim::FormatCID("1-2345-67890-12-1"), QByteArray("1-2345-67890-12-1"));
    EXPECT_EQ(Sim::FormatCID("123456789012"), QByteArray());
    EXPECT_EQ(Sim::FormatCID(""), QByteArray());
    Sim t(nullptr);
    QSet<QByteArray> seen;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray cid = t.RandomCID();
        ASSERT_EQ(cid.size(), 13);
        ASSERT_TRUE(TPavixBaseThread::IsValidCID(cid)) << cid.constData();
        seen.insert(cid);
    }
    // Leaves room for up to nine repeats in 2000 draws, so a rare collision passes but a generator
    // stuck on a few numbers does not.
    EXPECT_GT(seen.size(), 1990);
    // Checks of 10 and 11 are written as their last digit.
    EXPECT_TRUE(TPavixBaseThread::IsValidCID("0000000000060")); // sum 12 -> 11 - 1 = 10
    EXPECT_TRUE(TPavixBaseThread::IsValidCID("0000000000001")); // sum 0 -> 11
}

TEST(SimulatorHelpers, ThreadsMadeTogetherDrawDifferentNumbers) {
    // Each thread's generator comes from the system's entropy, not the clock.
    Sim a(nullptr), b(nullptr);
    EXPECT_NE(a.RandomDigits(30), b.RandomDigits(30));
    int low = 0, high = 0;
    // Both bounds are included, which makes 300 possible values. With 5000 draws each is expected
    // about 17 times, so missing either end by chance is very unlikely.
    for (int i = 0; i < 5000; ++i) {
        const int v = a.Random(10, 309);
        ASSERT_GE(v, 10);
        ASSERT_LE(v, 309);
        low += v == 10;
        high += v == 309;
    }
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
}

TEST(SimulatorWordLists, PickLineNeverTakesTheHeaderAndEndsOnEmptyLists) {
    Sim t(nullptr);
    // The first entry is the header and the third is blank, so just two of the four lines may ever
    // be drawn.
    SimulatorWordList names{QStringLiteral("fname.txt"), {"fname", "a", "", "b"}};
    QSet<QByteArray> drawn;
    for (int i = 0; i < 300; ++i)
        drawn.insert(t.PickLine(names));
    EXPECT_EQ(drawn, (QSet<QByteArray>{"a", "b"}));

    // A header alone, an empty file and a list of blank lines end with an error naming the file.
    const SimulatorWordList bad[] = {{QStringLiteral("lname.txt"), {"lname"}},
                                     {QStringLiteral("lname.txt"), {}},
                                     {QStringLiteral("lname.txt"), {"lname", "", "  "}}};
    for (const SimulatorWordList &list : bad) {
        // A draw that simply retried until it met a non-blank line would never return for these
        // lists. The exception is caught by hand because its message has to be inspected too.
        try {
            t.PickLine(list);
            ADD_FAILURE() << "no error for " << list.lines.size() << " lines";
        } catch (const SimulatorError &e) {
            EXPECT_NE(std::string(e.what()).find("lname.txt"), std::string::npos) << e.what();
        }
    }
}

TEST(SimulatorWordLists, LoadedFromTheProgramFolderAsTis620) {
    QTemporaryDir dir;
    const QByteArray thai = unicodeToTis620(QString::fromUtf8("สมชาย"));
    for (const char *name : {"fname.txt", "lname.txt", "pname1.txt", "pname2.txt", "icd10.txt", "pe_code.txt"})
        writeFile(dir.filePath(QString::fromLatin1(name)), "header\r\n" + thai + "\r\nsecond\r\n");
    Sim t(nullptr);
    // Must be set before LoadWordLists, which looks for the six files there.
    t.ProgramFolder = dir.path();
    t.LoadWordLists();
    // The CRLF endings and the final line break leave no trace: no stray carriage return and no
    // empty fourth line. The header stays at index 0, where PickLine expects it, and the Thai
    // bytes are kept as they were read.
    EXPECT_EQ(t.FirstNameList.lines, (QList<QByteArray>{"header", thai, "second"}));
    EXPECT_EQ(t.PECodeList.fileName, QStringLiteral("pe_code.txt"));

    // An empty list and a missing file stop the start with the file's name.
    writeFile(dir.filePath(QStringLiteral("icd10.txt")), "icd10\n\n");
    EXPECT_THROW(t.LoadWordLists(), SimulatorError);
    // icd10.txt still holds only its header here, so the error has to name the missing fname.txt
    // although a second list is bad as well.
    QFile::remove(dir.filePath(QStringLiteral("fname.txt")));
    try {
        t.LoadWordLists();
        ADD_FAILURE() << "no error";
    } catch (const SimulatorError &e) {
        EXPECT_NE(std::string(e.what()).find("fname.txt"), std::string::npos) << e.what();
    }
}

TEST(SimulatorWordLists, TheProjectsListsHaveHeadersThaiTextAndEnoughNames) {
    // These lists are stored as UTF-8, unlike the TIS-620 files that LoadWordLists reads, so they
    // are checked as text rather than through the loader.
    const QDir lists(QStringLiteral(QUORVEX_SOURCE_DIR "/lab/vendor/simulator"));
    for (const char *name : {"fname.txt", "lname.txt", "pname1.txt", "pname2.txt", "icd10.txt", "pe_code.txt"}) {
        QFile f(lists.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QString text = QString::fromUtf8(f.readAll());
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 6) << name;
        // A character with no TIS-620 code is converted to a question mark, so finding one means
        // text would be lost. A genuine question mark in a list would fail here too.
        EXPECT_FALSE(unicodeToTis620(text).contains('?')) << name << " has characters outside TIS-620";
        EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), lines.size()) << name << " repeats a line";
    }
    // Enough first and last names for the 50000 patients a database is filled with.
    auto count = [&](const char *name) {
        QFile f(lists.filePath(QString::fromLatin1(name)));
        f.open(QIODevice::ReadOnly);
        // Counts line breaks and takes one off for the header.
        return f.readAll().count('\n') - 1;
    };
    // Asks for more than 500000 name pairs, ten per patient: 800 first names with 700 last names
    // give 560000 and pass. The cast makes the product 64 bits wide.
    EXPECT_GT(qint64(count("fname.txt")) * count("lname.txt"), 10 * 50000);
}

TEST(WorkloadHelpers, RandomPrefixesRunFromOneCharacterToTheWholeValue) {
    TPavixClientWorkLoadThread t(nullptr);
    QSet<QByteArray> seen;
    for (int i = 0; i < 500; ++i)
        seen.insert(t.RandomPrefix("abc"));
    // Comparing whole sets proves two things at once: each length occurs, and a non-empty value
    // never yields an empty prefix.
    EXPECT_EQ(seen, (QSet<QByteArray>{"a", "ab", "abc"}));
    EXPECT_EQ(t.RandomPrefix(""), QByteArray()); // the pattern is then "%": every row
}

TEST(SimulatorPictures, BlockBlurAveragesEverySixBySixBlock) {
    // Neither side is a multiple of six: 14 splits into 6 + 6 + 2 and 7 into 6 + 1, which leaves
    // narrow blocks at the right and bottom edges.
    QImage image(14, 7, QImage::Format_RGB32);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 14; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * 5) % 256, y * 30));
    const QImage out = SimulatorMaintenance::BlockBlur(image);
    ASSERT_EQ(out.size(), image.size());
    // Blocks: x 0-5, 6-11, 12-13 by y 0-5, 6: every pixel of a block holds the block's rounded mean.
    for (const QRect block : {QRect(0, 0, 6, 6), QRect(6, 0, 6, 6), QRect(12, 0, 2, 6), QRect(0, 6, 6, 1), QRect(12, 6, 2, 1)}) {
        qint64 r = 0, g = 0, b = 0;
        // QRect's right and bottom are the last pixels inside it (0 + 6 - 1 = 5), hence <= in
        // these loops.
        for (int y = block.top(); y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x) {
                r += qRed(image.pixel(x, y));
                g += qGreen(image.pixel(x, y));
                b += qBlue(image.pixel(x, y));
            }
        const qint64 n = qint64(block.width()) * block.height();
        // Adding half of n rounds to the nearest value. In the block at x 12-13, y 0-5 green is 60
        // or 65, so the sum is 750 over 12 pixels: (750 + 6) / 12 = 63, where plain division would
        // give 62.
        const QRgb mean = qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n));
        // ASSERT stops at the first wrong pixel instead of reporting every pixel of a bad block.
        for (int y = block.top(); y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x)
                ASSERT_EQ(out.pixel(x, y), mean) << x << "," << y;
    }
}
