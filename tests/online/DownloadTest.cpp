#include "VendorStandIn.h"

#include "common/KAVApplicationUtil.h"
#include "online/Downloads.h"
#include "support/Recorders.h"

#include <QDir>
#include <QTemporaryDir>

using namespace quorvex;
using namespace quorvex::test;

namespace {

const QString kTool = "/xtrabackup/64bit/innobackupex";

class Downloads : public WithVendorStandIn {
protected:
    // The folder is created here because QFile::open makes no parent directories, and one test
    // writes its damaged file straight into it.
    void SetUp() override {
        WithVendorStandIn::SetUp();
        folder = dir.path() + "/prog";
        QDir().mkpath(folder);
        eventRow = events.addRow("12:00:00", "Check base file start", IconInfo);
    }

    // The target points at members of the fixture, so the returned object must not outlive the
    // test. The 20 ms pause keeps tests that use up every attempt short.
    SessionDownloads session() {
        SessionDownloadTarget t;
        t.log = [this](const QByteArray &text) { log << text; };
        t.progressBar = &bar;
        t.eventLog = &events;
        t.lastEventItem = &eventRow;
        SessionDownloads d(t, vendor().settings());
        d.retryPauseMs = 20;
        return d;
    }
    // Reports text to info instead of log and has no event row, but shares bar with session(), so
    // positions from both end up in one list.
    WindowDownloads window() {
        WindowDownloadTarget t;
        t.addServerInfo = [this](const QByteArray &text) { info << text; };
        t.pg = &bar;
        WindowDownloads d(t, vendor().settings());
        d.retryPauseMs = 20;
        return d;
    }
    // An absent digest becomes an empty array, so a comparison with a real digest fails instead of
    // reading an empty optional.
    QByteArray md5(const QString &path) { return FileMD5Hex(path).value_or(QByteArray()); }
    // Every name in the folder, temporary files included.
    QStringList leftovers() { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir dir;
    QString folder;
    QByteArrayList log, info;
    EventLogRecorder events;
    ProgressRecorder bar;
    int eventRow = -1;
};

} // namespace

TEST_F(Downloads, AVerifiedFileThatMatchesIsNeitherFetchedNorMentioned) {
    const QString local = folder + "/innobackupex";
    // Puts a good copy in place; the reset and clear that follow keep this download out of the
    // counts below.
    ASSERT_TRUE(session().DownloadFileChecked(local, kTool, vendor().digest(kTool)));
    vendor().reset();
    log.clear();
    ASSERT_TRUE(session().DownloadFileChecked(local, kTool, vendor().digest(kTool)));
    // The window takes the address first and the local path second, the reverse of the session.
    // The lower-case digest must match as well.
    ASSERT_TRUE(window().DownloadFileChecked(kTool, local, vendor().digest(kTool).toLower()));
    EXPECT_EQ(vendor().downloadCount(), 0);
    EXPECT_TRUE(log.isEmpty()) << log.join('|').toStdString();
    EXPECT_TRUE(info.isEmpty());
}

// Two bad bodies are involved: the damaged file on disk and the first answer. Only the second
// produces the MD5 message, since a mismatch of the file already there goes straight to the
// download.
TEST_F(Downloads, AWrongBodyIsFetchedAgainAfterTheMD5Message) {
    const QString local = folder + "/innobackupex";
    QFile damaged(local);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("damaged copy");
    damaged.close();
    vendor().faults("wrongbody=1");
    ASSERT_TRUE(session().DownloadFileChecked(local, kTool, vendor().digest(kTool)));
    EXPECT_EQ(md5(local), vendor().digest(kTool));
    const QByteArray start = "Start download " + kTool.toUtf8() + " : " + vendor().digest(kTool);
    EXPECT_EQ(log, (QByteArrayList{start, "Downloading... " + PathText(local), "MD5 check failed : retry download",
                                   start, "Downloading... " + PathText(local)}));
    // One request got the wrong body and one the right one.
    EXPECT_EQ(vendor().hits().value(kTool), 2);
}

TEST_F(Downloads, TheWindowRetriesAMismatchSilently) {
    const QString local = folder + "/innobackupex";
    vendor().faults("wrongbody=1");
    ASSERT_TRUE(window().DownloadFileChecked(kTool, local, vendor().digest(kTool)));
    EXPECT_EQ(md5(local), vendor().digest(kTool));
    for (const QByteArray &line : info)
        EXPECT_FALSE(line.contains("MD5")) << line.toStdString();
    // Two such lines prove that the retry took place, although nothing mentions the mismatch.
    EXPECT_EQ(info.count("Downloading... " + PathText(local)), 2);
}

TEST_F(Downloads, ProgressFollowsContentLengthAndStaysStillWhenChunked) {
    const QString local = folder + "/pv";
    ASSERT_TRUE(session().DownloadFile("/xtrabackup/pv/64bit/pv", local));
    EXPECT_EQ(bar.positions.last(), 100);
    EXPECT_EQ(events.rows[eventRow].text, "Download status : 100%");
    EXPECT_FALSE(bar.visible);

    bar.positions.clear();
    // The first download left the row at 100%, so it is put back to show that a chunked transfer
    // doesn't touch it.
    events.setRowText(eventRow, "Check base file start");
    // One chunked answer for each of the two downloads below; without a Content-Length there is no
    // total to work out a percentage from.
    vendor().faults("chunked=2");
    ASSERT_TRUE(session().DownloadFile("/xtrabackup/pv/64bit/pv", local));
    ASSERT_TRUE(window().DownloadFile("/xtrabackup/pv/64bit/pv", local));
    EXPECT_EQ(bar.positions, (QList<qint64>{0, 0})) << "only the reset at the start of each download";
    EXPECT_EQ(events.rows[eventRow].text, "Check base file start");
    EXPECT_EQ(md5(local), vendor().digest("/xtrabackup/pv/64bit/pv"));
}

TEST_F(Downloads, AnInterruptedTransferLeavesNoFileBehind) {
    const QString local = folder + "/pv";
    // Far more cuts than both downloaders can use up, so every attempt of either one breaks off.
    vendor().faults("cut=100");
    SessionDownloads s = session();
    EXPECT_FALSE(s.DownloadFile("/xtrabackup/pv/64bit/pv", local));
    EXPECT_EQ(vendor().hits().value("/xtrabackup/pv/64bit/pv"), s.maxAttempts);
    EXPECT_TRUE(log.last().startsWith("Download failed after 5 attempts : ")) << log.last().toStdString();
    WindowDownloads w = window();
    EXPECT_FALSE(w.DownloadFileChecked("/xtrabackup/pv/64bit/pv", local, vendor().digest("/xtrabackup/pv/64bit/pv")));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();

    // One cut, then the whole file.
    vendor().reset();
    vendor().faults("cut=1");
    // The same object has already failed five times, so this success shows that attempts are
    // counted per call.
    EXPECT_TRUE(s.DownloadFile("/xtrabackup/pv/64bit/pv", local));
    EXPECT_EQ(md5(local), vendor().digest("/xtrabackup/pv/64bit/pv"));
    EXPECT_EQ(leftovers(), QStringList{"pv"});
}

TEST_F(Downloads, AFileThatNeverMatchesEndsWithAMessageAndNoFile) {
    const QString local = folder + "/innobackupex";
    SessionDownloads s = session();
    // The transfers themselves succeed here, so the bound reached is maxDigestAttempts (3), not
    // maxAttempts (5), which limits failed transfers.
    EXPECT_FALSE(s.DownloadFileChecked(local, kTool, "00000000000000000000000000000000"));
    // Counts list entries equal to the whole text, so the closing "failed 3 times" line is not
    // included.
    EXPECT_EQ(log.count("MD5 check failed : retry download"), s.maxDigestAttempts);
    EXPECT_TRUE(log.last().startsWith("MD5 check failed 3 times : ")) << log.last().toStdString();
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(Downloads, AMissingAddressGivesUpAfterTheBound) {
    WindowDownloads w = window();
    EXPECT_FALSE(w.DownloadIfMissing(folder + "/nothing", "/xtrabackup/nothing"));
    EXPECT_EQ(info.first(), "Check " + PathText(folder + "/nothing"));
    EXPECT_TRUE(info.last().startsWith("Download failed after 5 attempts : ")) << info.last().toStdString();
    EXPECT_EQ(vendor().hits().value("/xtrabackup/nothing 404"), w.maxAttempts);
}
