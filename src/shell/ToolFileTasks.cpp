/*
 * Connects the window's two tool-file buttons to the online subsystem: one prepares the files for
 * the selected MySQL release, the other fills the release list from the main server's system. Both
 * tasks can throw, and only the button handlers catch, so other callers must deal with the
 * exception themselves.
 */
#include "shell/ToolFileTasks.h"

#include "common/Tis620.h"
#include "online/OnlineDatasetClient.h"
#include "online/ToolFiles.h"
#include "mainserver/MainFormSettings.h"
#include "mainserver/MainServerTasks.h"
#include "shell/QuorvexMainForm.h"
#include "workers/PavixBaseThread.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

namespace quorvex {

namespace {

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
    return PrepareToolFiles(form.Work(), unicodeToTis620(form.MySQLVersionCombobox->currentText()));
}

void LoadSupportedMySQL(TQuorvexMainForm &form) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor puts the cursor back on the early return as well as on an exception.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    UseOnlineSettings(form.SettingsPath());
    if (!form.ConnectMainServer())
        return;
    const QByteArray uname = form.RunMainCommandOutput("uname -a");
    // Cleared only after the connection worked, so a failed attempt keeps the earlier list and
    // selection.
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
