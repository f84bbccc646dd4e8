#pragma once
#include "backup/Restore.h"

namespace quorvex {

class TQuorvexMainForm;

// "Restore" of the Backup detail tab on the copy named by BackupDirCombobox.
RestoreRun::Result RunRestore(TQuorvexMainForm &form, const QString &copyName);
// Connects the "Restore" button.
void WireRestoreButton(TQuorvexMainForm &form);

} // namespace quorvex
