#pragma once
#include <QStringList>

namespace quorvex {

class TQuorvexMainForm;

// "Start Backup" on the window: disables the button for the run, shows "Backup done." only after a
// complete run, and names the failed step otherwise.
bool RunStartBackup(TQuorvexMainForm &form, bool showMessageBox);
// Connects the "Start Backup" button (cxButton1).
void WireStartBackupButton(TQuorvexMainForm &form);

// `quorvex backup [--settings FILE]`: the same run without showing the window, its report lines on
// standard output. Exit code 0 only when the copy opened and the replay finished.
int RunHeadlessBackup(const QStringList &args);

// `quorvex check-data FOLDER [--settings FILE]`: "Check Data" of the Backup detail tab on the copy
// <program folder>/Backup/FOLDER without showing the window, then every table of the copy's database
// with its number of records. Exit code 0 when the copy opened and every count was read.
int RunHeadlessCheckData(const QStringList &args);

} // namespace quorvex
