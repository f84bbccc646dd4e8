#pragma once
#include "backup/Restore.h"
#include "shell/CommandLine.h"

namespace quorvex {

class TQuorvexMainForm;

// "Restore" of the Backup detail tab on the copy named by BackupDirCombobox.
RestoreRun::Result RunRestore(TQuorvexMainForm &form, const QString &copyName);
// Connects the "Restore" button.
void WireRestoreButton(TQuorvexMainForm &form);

// `quorvex restore COPY --yes`: the same run without showing the window. ExitDone after "Restore data
// done."; ExitRefused for a missing --yes, a copy that is not complete or a server check (host name,
// 64 bit, root, memory); ExitFailed when a step failed.
int RunHeadlessRestore(const CommandLine &commandLine);

} // namespace quorvex
