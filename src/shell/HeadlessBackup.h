#pragma once
#include "shell/CommandLine.h"

namespace quorvex {

class TQuorvexMainForm;

// "Start Backup" on the window: disables the button for the run, shows "Backup done." only after a
// complete run, and names the failed step otherwise.
bool RunStartBackup(TQuorvexMainForm &form, bool showMessageBox);
// Connects the "Start Backup" button (cxButton1).
void WireStartBackupButton(TQuorvexMainForm &form);

// `quorvex backup`: the same run without showing the window, its report lines on standard output
// (the Log tab and terminal too with --verbose). ExitDone only when the copy opened and the replay
// finished; ExitRefused when a prerequisite check ended it.
int RunHeadlessBackup(const CommandLine &commandLine);

// `quorvex check-data FOLDER`: "Check Data" of the Backup detail tab on the copy
// <program folder>/Backup/FOLDER without showing the window, then every table of the copy's database
// with its number of records. ExitDone when the copy opened and every count was read.
int RunHeadlessCheckData(const CommandLine &commandLine);

} // namespace quorvex
