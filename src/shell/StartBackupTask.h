#pragma once

namespace quorvex {

class TQuorvexMainForm;

// "Start Backup" on the window: disables the button for the run, shows "Backup done." only after a
// complete run, and names the failed step otherwise.
bool RunStartBackup(TQuorvexMainForm &form, bool showMessageBox);
// Connects the "Start Backup" button (cxButton1).
void WireStartBackupButton(TQuorvexMainForm &form);

} // namespace quorvex
