#include "shell/ToolFileTasks.h"

#include "common/Tis620.h"
#include "online/OnlineDatasetClient.h"
#include "online/ToolFiles.h"
#include "shell/MainFormSettings.h"
#include "shell/QuorvexMainForm.h"
#include "workers/PavixBaseThread.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

namespace quorvex {

namespace {

// The vendor's addresses and the tool digests live beside the window's own settings, in the file the
// window was given (`quorvex backup --settings FILE` included).
OnlineSettings currentOnlineSettings(const TQuorvexMainForm &form) {
    OnlineSettings::useSettingsFile(form.SettingsPath());
    const OnlineSettings settings = OnlineSettings::current();
    ConfigureOnlineDatasetClient(settings);
    ConfigureWorkerOnlineChannel(settings);
    return settings;
}

// A task's uncaught error ends it and is shown to the user, as the application's error dialog does.
template <typename F> void runTask(TQuorvexMainForm &form, F &&task) {
    try {
        task();
    } catch (const std::exception &e) {
        form.Questions().message(QByteArray(e.what()), IconError);
    }
}

} // namespace

bool PrepareToolFiles(TQuorvexMainForm &form) {
    const OnlineSettings settings = currentOnlineSettings(form);
    WindowDownloads downloads(form.DownloadTarget(), settings);
    return PrepareToolFiles(downloads, form.ProgramFolder(),
                            unicodeToTis620(form.MySQLVersionCombobox->currentText()));
}

void LoadSupportedMySQL(TQuorvexMainForm &form) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    currentOnlineSettings(form);
    if (!form.ConnectMainServer())
        return;
    const QByteArray uname = form.RunMainCommandOutput("uname -a");
    form.MySQLVersionCombobox->clear();
    for (const QByteArray &item : quorvex::LoadSupportedMySQL(uname))
        form.MySQLVersionCombobox->addItem(tis620ToUnicode(item));
}

void WireToolFileButtons(TQuorvexMainForm &form) {
    form.cxButton11->setEnabled(true);
    form.ConnectTask(form.cxButton11, [&form] { runTask(form, [&form] { PrepareToolFiles(form); }); });
    form.cxButton15->setEnabled(true);
    form.ConnectTask(form.cxButton15, [&form] { runTask(form, [&form] { LoadSupportedMySQL(form); }); });
}

} // namespace quorvex
