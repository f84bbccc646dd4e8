// The window starts the self-update thread once, at its first show, only when asked to and when the
// settings do not keep it off; closing the window ends the thread at once.
#include "online/Downloads.h"
#include "online/VendorStandIn.h"
#include "mainserver/MainFormSettings.h"
#include "shell/QuorvexMainForm.h"
#include "shell/ToolFileTasks.h"
#include "common/KAVApplicationUtil.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::test;

static ::testing::Environment *const standInEnvironment =
    ::testing::AddGlobalTestEnvironment(new VendorStandInEnvironment);

namespace {

class SelfUpdateWindow : public WithVendorStandIn {
protected:
    // withOnline false: a settings file without the Online group, as a fresh installation has.
    MainFormOptions options(bool selfUpdate, bool settingOn, bool withOnline = true) {
        QSettings ini(dir.filePath("Quorvex.ini"), QSettings::IniFormat);
        ini.clear();
        OnlineSettings online = vendor().settings();
        online.selfUpdate = settingOn;
        if (withOnline)
            online.save(ini);
        ini.sync();
        MainFormOptions o;
        o.settingsPath = dir.filePath("Quorvex.ini");
        o.programFolder = dir.filePath("program");
        o.knownHostsPath = dir.filePath("known_hosts");
        o.credentials = &creds;
        o.selfUpdate = selfUpdate;
        o.exitProcess = [](int code) { ADD_FAILURE() << "unexpected exit " << code; };
        QDir().mkpath(o.programFolder);
        return o;
    }
    QTemporaryDir dir;
    MemoryCredentialStore creds;
};

TEST_F(SelfUpdateWindow, StartsAtFirstShowOnlyWhenAskedAndEndsWithTheWindow) {
    const struct {
        bool selfUpdate, settingOn, running;
    } cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.selfUpdate << ", setting " << c.settingOn);
        auto form = std::make_unique<TQuorvexMainForm>(options(c.selfUpdate, c.settingOn));
        EXPECT_FALSE(form->SelfUpdateRunning());
        form->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(form->SelfUpdateRunning(), c.running);
        // The runtime libraries go to the window's program folder, nowhere else.
        QElapsedTimer waited;
        waited.start();
        while (c.running && !QFile::exists(dir.filePath("program/libmysql41.dll")) && waited.elapsed() < 10000)
            QThread::msleep(20);
        EXPECT_EQ(QFile::exists(dir.filePath("program/midas.dll")), c.running);
        form->close();
        QElapsedTimer timer;
        timer.start();
        form.reset();
        EXPECT_LT(timer.elapsed(), 2000);
    }
}

// A fresh installation has no address of the vendor's services: the window sends nothing anywhere (the
// stand-in, where every earlier build looked, sees no request), the self-update says once in the
// application log what to fill in, and a task that needs a download says it in the window.
TEST_F(SelfUpdateWindow, WithoutOnlineSettingsNothingIsSentAndTheSettingIsNamed) {
    auto form = std::make_unique<TQuorvexMainForm>(options(true, true, false));
    const QString settingsFile = dir.filePath("Quorvex.ini");
    form->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->SelfUpdateRunning());
    // "Check base file" asks the online dataset service for the packages first.
    QString refused;
    try {
        PrepareToolFiles(*form);
    } catch (const std::exception &e) {
        refused = QString::fromUtf8(e.what());
    }
    EXPECT_EQ(refused, "The vendor's online services are not configured: set DatasetServer in group [Online] of " +
                           settingsFile);
    // The window's downloads name their own setting.
    WindowDownloads downloads(form->DownloadTarget(), OnlineSettings::current());
    EXPECT_FALSE(downloads.DownloadFile("/kav/midas.dll", dir.filePath("program/midas.dll")));
    QStringList info;
    for (int i = 0; i < form->ServerInfoMemo->count(); ++i)
        info << form->ServerInfoMemo->item(i)->text();
    EXPECT_EQ(info.value(info.size() - 1),
              "The vendor's online services are not configured: set DownloadServer in group [Online] of " + settingsFile)
        << info.join('\n').toStdString();
    form->close();
    form.reset();

    QFile log(AppLogFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << AppLogFilePath().toStdString();
    const QByteArray text = log.readAll();
    EXPECT_EQ(text.count("The vendor's online services are not configured: set DatasetServer in group [Online] of " +
                         QFile::encodeName(settingsFile) + ": no self-update"),
              1)
        << text.toStdString();
    EXPECT_TRUE(vendor().hits().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("program/midas.dll")));
}

} // namespace
