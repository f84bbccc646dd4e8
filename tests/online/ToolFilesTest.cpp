#include "VendorStandIn.h"

#include "common/KAVApplicationUtil.h"
#include "data/Dataset.h"
#include "data/DatasetText.h"
#include "online/OnlineDatasetClient.h"
#include "online/ToolFiles.h"
#include "support/Recorders.h"

#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QTemporaryDir>

using namespace quorvex;
using namespace quorvex::test;

namespace {

// The download objects made here report into this fixture's lists and progress recorder through a
// captured "this", so they must not outlive the test.
class ToolFiles : public WithVendorStandIn {
protected:
    void SetUp() override {
        WithVendorStandIn::SetUp();
        ConfigureOnlineDatasetClient(vendor().settings());
        folder = dir.path() + "/prog";
        QDir().mkpath(folder);
    }
    // The settings are taken by value, so a test can go on changing its own copy without touching
    // a window made before.
    WindowDownloads window(OnlineSettings settings) {
        WindowDownloadTarget t;
        t.addServerInfo = [this](const QByteArray &text) { info << text; };
        t.pg = &bar;
        return WindowDownloads(t, std::move(settings));
    }
    WindowDownloads window() { return window(vendor().settings()); }
    SessionDownloads session() {
        SessionDownloadTarget t;
        t.log = [this](const QByteArray &text) { log << text; };
        t.progressBar = &bar;
        return SessionDownloads(t, vendor().settings());
    }
    // Relative paths of all files below the program folder. Hidden files are included, so a
    // leftover partial download under a dotted name would show up in the counts.
    QStringList files() {
        QStringList out;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(folder).relativeFilePath(it.next());
        // A directory walk has no fixed order; sorting lets two listings be compared directly.
        out.sort();
        return out;
    }
    // Only the lines that begin with "Check ". They tell which tools a run reported, while other
    // messages, such as the one about a missing pigz, are left out.
    QByteArrayList checkLines() const {
        QByteArrayList out;
        for (const QByteArray &l : info)
            if (l.startsWith("Check "))
                out << l;
        return out;
    }

    QTemporaryDir dir;
    QString folder;
    QByteArrayList info, log;
    ProgressRecorder bar;
};

// The form is release name, Linux release and width, parted by blanks, just as LoadSupportedMySQL
// lists them.
const char *const kRelease = "Percona-Server-5.5.31 EL6 x86_64";

} // namespace

TEST_F(ToolFiles, PrepareFetchesEverythingOnceAndASecondRunNothing) {
    WindowDownloads w = window();
    ASSERT_TRUE(PrepareToolFiles(w, folder, kRelease));
    // The terms add up to 53 files. A tool added to or taken from the lists changes this sum.
    const QStringList got = files();
    // Packages, the tool list, pigz of both widths (its digest is known here), MySQL's share files.
    EXPECT_EQ(got.size(), 3 + 19 + 2 + 3 + 26) << got.join('\n').toStdString();
    // The server sorts packages by EL release and width, but locally they lie together in
    // mysql_rpm. Comparing digests shows that each name got its own content.
    for (const char *rpm : {"shared", "client", "server"}) {
        const QString name = QString("Percona-Server-%1-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm").arg(rpm);
        EXPECT_EQ(FileMD5Hex(folder + "/mysql_rpm/" + name).value_or(""),
                  vendor().digest("/kav/mysql_rpm/EL6/x86_64/" + name));
    }
    EXPECT_EQ(FileMD5Hex(folder + "/xtrabackup/64bit/nc").value_or(""), vendor().digest("/xtrabackup/64bit/nc"));
    for (const char *bits : {"64bit", "32bit"})
        EXPECT_EQ(FileMD5Hex(folder + "/xtrabackup/" + bits + "/pigz").value_or(""),
                  vendor().digest(QString("/xtrabackup/%1/pigz").arg(bits)));
    EXPECT_TRUE(QFileInfo(folder + "/share/charsets/languages.html").size() > 0);
    EXPECT_EQ(checkLines().first(), "Check xtrabackup 64bit");
    // Share files are reported by their full local path, unlike the tools, which go by a short
    // name and width.
    EXPECT_TRUE(info.contains("Check " + PathText(folder + "/share/charsets/swe7.xml")));
    EXPECT_EQ(LegacyPackages32.server, "Percona-Server-server-55-5.5.11-rel20.2.115.rhel5.i686.rpm");

    // Clears the counts only; the files stay, and the second run is about them.
    vendor().reset();
    info.clear();
    ASSERT_TRUE(PrepareToolFiles(w, folder, kRelease));
    // Requests to /CDS are not counted as downloads, so the repository may still be asked for its
    // rows while nothing is fetched.
    EXPECT_EQ(vendor().downloadCount(), 0);
    EXPECT_TRUE(checkLines().isEmpty()) << info.join('\n').toStdString();
    EXPECT_EQ(files(), got);
}

// pigz runs as root on the servers: without a digest it is not fetched, and the task goes on without it.
TEST_F(ToolFiles, PigzIsFetchedOnlyWithAKnownDigestAndIsNeverNeeded) {
    OnlineSettings settings = vendor().settings();
    // Both widths are removed, since each has its own digest entry and would otherwise be fetched.
    settings.digestOverrides.remove("/xtrabackup/64bit/pigz");
    settings.digestOverrides.remove("/xtrabackup/32bit/pigz");
    WindowDownloads w = window(settings);
    ASSERT_TRUE(PrepareToolFiles(w, folder, kRelease));
    EXPECT_FALSE(QFileInfo::exists(folder + "/xtrabackup/64bit/pigz"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/xtrabackup/32bit/pigz"));
    EXPECT_FALSE(checkLines().contains("Check pigz 64bit"));
    // A digest that the served file does not have: refused, reported, and still no failure.
    settings.digestOverrides.insert("/xtrabackup/64bit/pigz", QByteArray(32, '0'));
    // A second window is needed because the first keeps the settings it was made with.
    WindowDownloads wrong = window(settings);
    // The refused file is tried again before it is given up; without a pause the test does not
    // wait for that.
    wrong.retryPauseMs = 0;
    info.clear();
    ASSERT_TRUE(PrepareToolFiles(wrong, folder, kRelease));
    EXPECT_FALSE(QFileInfo::exists(folder + "/xtrabackup/64bit/pigz"));
    // The user is told what the stream uses instead, and the task still returns true.
    EXPECT_TRUE(info.contains("pigz 64bit is not available here: the backup stream uses the server's own pigz or gzip"))
        << info.join('\n').toStdString();
}

TEST_F(ToolFiles, OnlyPackagesAreVerifiedTheToolsAreKeptAsTheyAre) {
    WindowDownloads w = window();
    ASSERT_TRUE(PrepareToolFiles(w, folder, kRelease));
    const QString nc = folder + "/Backup/nc.exe";
    const QString rpm = folder + "/mysql_rpm/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm";
    // Opening for writing cuts the file to nothing, so its whole content becomes these 15 bytes.
    // The QFile closes at the end of each round, which puts them on disk before the next run reads
    // the file.
    for (const QString &f : {nc, rpm}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("locally changed");
    }
    QFile::remove(folder + "/share/charsets/latin1.xml");
    vendor().reset();
    info.clear();
    ASSERT_TRUE(PrepareToolFiles(w, folder, kRelease));
    // The package is fetched again without a "Check " line, so only the missing share file is
    // named.
    EXPECT_EQ(checkLines(), QByteArrayList{"Check " + PathText(folder + "/share/charsets/latin1.xml")});
    // One download for the changed package and one for latin1.xml. The changed nc.exe exists and
    // is left alone, so it adds none.
    EXPECT_EQ(vendor().downloadCount(), 2);
    EXPECT_EQ(FileMD5Hex(rpm).value_or(""), vendor().digest("/kav/mysql_rpm/EL6/x86_64/" + QFileInfo(rpm).fileName()));
    // The local change survived: a tool that is present is not compared with its digest by this
    // task.
    EXPECT_EQ(FileMD5Hex(nc).value_or(""), BodyMD5Hex("locally changed"));

    // Only a missing tool is fetched again, and then it alone is reported.
    QFile::remove(nc);
    info.clear();
    ASSERT_TRUE(PrepareToolFiles(w, folder, kRelease));
    EXPECT_EQ(checkLines(), QByteArrayList{"Check nc.exe"});
}

TEST_F(ToolFiles, AnEmptySelectionFetchesNoPackagesButStillTheTools) {
    WindowDownloads w = window();
    // An empty release means that no version is selected. That is no failure, and the tools do not
    // depend on it.
    ASSERT_TRUE(PrepareToolFiles(w, folder, ""));
    EXPECT_TRUE(QDir(folder + "/mysql_rpm").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder + "/xtrabackup/64bit/xtrabackup"));
}

TEST_F(ToolFiles, CheckBaseFilesNamesTheReleasesPackagesAndVerifiesTheTools) {
    SessionDownloads s = session();
    // The full "6.10" is passed and appears in the log, yet the packages found are those for
    // rhel6, as the query uses the major release.
    ASSERT_TRUE(CheckBaseFiles(s, folder, "5.5", "Percona-Server-5.5.31", "6.10", "x86_64"));
    EXPECT_EQ(RepoClientPackage, "Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm");
    EXPECT_EQ(RepoSharedPackage, "Percona-Server-shared-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm");
    EXPECT_EQ(RepoServerPackage, "Percona-Server-server-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm");
    EXPECT_EQ(log.first(), "Check base file start for Percona-Server-5.5.31 6.10 x86_64");
    EXPECT_EQ(log.last(), "Check base file done.");
    EXPECT_TRUE(log.contains("Receive file list : " + RepoServerPackage));
    EXPECT_TRUE(log.contains("Check pv 32bit"));
    // Sessions keep their packages in "mysql", whereas PrepareToolFiles uses "mysql_rpm".
    EXPECT_EQ(FileMD5Hex(folder + "/mysql/" + RepoServerPackage).value_or(""),
              vendor().digest("/kav/mysql_rpm/EL6/x86_64/" + RepoServerPackage));
    EXPECT_EQ(FileMD5Hex(folder + "/Backup/TarTool.exe").value_or(""), vendor().digest("/xtrabackup/TarTool.exe"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/xtrabackup/64bit/nc")) << "not one of the sessions' tool files";

    vendor().reset();
    log.clear();
    ASSERT_TRUE(CheckBaseFiles(s, folder, "5.5", "Percona-Server-5.5.31", "6.10", "x86_64"));
    EXPECT_EQ(vendor().downloadCount(), 0);
    // Five lines: the start, three in between to match the three packages, and the end. No "Check"
    // line for a tool is added when nothing has to be fetched.
    EXPECT_EQ(log.size(), 1 + 3 + 1) << log.join('\n').toStdString();
}

TEST_F(ToolFiles, AReleaseTheRepositoryDoesNotKnowEndsTheCheckEarly) {
    // The package names are globals, so an old value could be taken for the result of this check.
    // The test plants one to see that it is cleared even when no row is found.
    RepoClientPackage = "left over";
    SessionDownloads s = session();
    ASSERT_TRUE(CheckBaseFiles(s, folder, "5.5", "", "7", "x86_64"));
    // The release name is empty, hence the two blanks after "for". The result is still true, so a
    // caller has to look at the package names to learn that nothing was found.
    EXPECT_EQ(log, (QByteArrayList{"Check base file start for  7 x86_64", "No file in repository found !!!"}));
    EXPECT_TRUE(RepoClientPackage.isEmpty());
    // The check ends before the tools too, so the folder stays empty.
    EXPECT_TRUE(files().isEmpty());
}

// The digests built in are the vendor's; a site's own tool files need their digests in the settings.
TEST_F(ToolFiles, TheBuiltInDigestsHoldUnlessASettingReplacesThem) {
    OnlineSettings s;
    EXPECT_EQ(s.digestFor("/xtrabackup/64bit/xtrabackup", "F298A2F7908E97D7181B87BE69C8C056"),
              "F298A2F7908E97D7181B87BE69C8C056");
    s.digestOverrides.insert("/xtrabackup/64bit/xtrabackup", "abc");
    // A replaced digest comes back in upper case, the form of the built-in ones, so a site may
    // write it either way.
    EXPECT_EQ(s.digestFor("/xtrabackup/64bit/xtrabackup", "F298A2F7908E97D7181B87BE69C8C056"), "ABC");

    QTemporaryDir d;
    QSettings ini(d.path() + "/s.ini", QSettings::IniFormat);
    OnlineSettings written = vendor().settings();
    written.save(ini);
    const OnlineSettings read = OnlineSettings::load(ini);
    // The keys are server paths, and QSettings takes a slash as a group separator. Comparing the
    // whole map shows that the paths survive being saved and loaded.
    EXPECT_EQ(read.digestOverrides, written.digestOverrides);
    EXPECT_EQ(read.datasetPort, written.datasetPort);
    EXPECT_EQ(read.downloadServer, written.downloadServer);
}

TEST_F(ToolFiles, TheVersionListOfAnEL6Server) {
    EXPECT_EQ(LoadSupportedMySQL("Linux pvx-main 2.6.32-754.el6.x86_64 #1 SMP Tue Jun 19 21:26:04 UTC 2018 x86_64"),
              (QByteArrayList{"Percona-Server-5.5.31 EL6 x86_64", "Percona-Server-5.6.22 EL6 x86_64"}));
    // The width narrows the list as well: for i686 the repository has one release, not two.
    EXPECT_EQ(LoadSupportedMySQL("Linux db 2.6.32-754.el6.i686 #1 SMP i686"),
              QByteArrayList{"Percona-Server-5.5.31 EL6 i686"});
}

// Rows put into the repository through UpdateCDS; the later "client" row names the client package.
TEST_F(ToolFiles, ALaterRowOfTheSameModuleReplacesTheEarlierName) {
    // No other test here asks for type "9.9", so the rows added below cannot change what they
    // find.
    const QByteArray select = "select * from mysql_repo_list where mysql_type=\"9.9\"";
    const std::optional<QByteArray> packet = KAV_PAVIX_GetDataSet(select);
    ASSERT_TRUE(packet);
    Dataset rows;
    ASSERT_TRUE(Dataset::fromPacket(*packet, rows));
    // Changes that came with the packet are merged before rows are added, which leaves the two new
    // rows as the change to send.
    rows.mergeChangeLog();
    const QString base = vendor().baseUrl() + "/kav/mysql_rpm/EL6/x86_64/";
    for (const char *name : {"Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm",
                             "Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm"}) {
        const int r = rows.appendRow();
        rows.setValue(r, "mysql_type", QByteArray("9.9"));
        rows.setValue(r, "mysql_subtype", QByteArray("percona"));
        rows.setValue(r, "linux_release", QByteArray("9"));
        rows.setValue(r, "linux_arch", QByteArray("x86_64"));
        rows.setValue(r, "mysql_module", QByteArray("client"));
        rows.setValue(r, "file_name", QByteArray(name));
        // Written in lower case on purpose: the check has to accept a digest from the repository
        // whatever its case.
        rows.setValue(r, "file_md5", vendor().digest("/kav/mysql_rpm/EL6/x86_64/" + QString(name)).toLower());
        rows.setValue(r, "download_url", (base + name).toUtf8());
    }
    // The select goes along with the rows, as it names the table that UpdateCDS writes to.
    const RpcAnswer a = onlineDatasetClient().rpc.call({"UpdateCDS", {{"sql", select}, {"mydata", DatasetToText(rows)}}});
    ASSERT_EQ(a.kind, RpcAnswer::Kind::Integer) << a.text.toStdString();
    // The answer counts the rows applied. With fewer than two, the check below would prove nothing
    // about which row wins.
    ASSERT_EQ(a.integer, 2);

    SessionDownloads s = session();
    ASSERT_TRUE(CheckBaseFiles(s, folder, "9.9", "Percona-Server-9.9", "9", "x86_64"));
    EXPECT_EQ(RepoClientPackage, "Percona-Server-client-56-5.6.22-rel71.0.el6.x86_64.rpm");
    // There is no server row for this type, so that name stays empty instead of keeping one from
    // an earlier test.
    EXPECT_TRUE(RepoServerPackage.isEmpty());
    // Only the name is replaced. The package of the earlier row is still downloaded.
    EXPECT_TRUE(QFileInfo::exists(folder + "/mysql/Percona-Server-client-55-5.5.31-rel30.3.520.rhel6.x86_64.rpm"));
}

// Programs that will run as root on a server are not taken unverified: without the site's digests
// the lab's own xtrabackup does not pass for the vendor's.
TEST_F(ToolFiles, AFreshToolThatDoesNotMatchItsDigestIsNotKept) {
    OnlineSettings s = vendor().settings();
    s.digestOverrides.clear();
    WindowDownloadTarget t;
    t.addServerInfo = [this](const QByteArray &text) { info << text; };
    WindowDownloads w(t, s);
    w.retryPauseMs = 10;
    // No release is selected, so the failure can only come from the tools.
    EXPECT_FALSE(PrepareToolFiles(w, folder, ""));
    EXPECT_FALSE(QFileInfo::exists(folder + "/xtrabackup/64bit/xtrabackup"));
    // The file is requested once per attempt and then given up. The refused copy is not left on
    // disk, where a later run would take it for a finished tool.
    EXPECT_EQ(vendor().hits().value("/xtrabackup/64bit/xtrabackup"), w.maxDigestAttempts);
    EXPECT_TRUE(info.last().startsWith("MD5 check failed 3 times : ")) << info.last().toStdString();
}
