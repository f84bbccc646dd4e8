// The window starts the self-update thread once, at its first show, only when asked to and when the
// settings do not keep it off; closing the window ends the thread at once.
#include "online/VendorStandIn.h"
#include "shell/MainFormSettings.h"
#include "shell/QuorvexMainForm.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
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
    MainFormOptions options(bool selfUpdate, bool settingOn) {
        QSettings ini(dir.filePath("Quorvex.ini"), QSettings::IniFormat);
        OnlineSettings online = vendor().settings();
        online.selfUpdate = settingOn;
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

} // namespace
