#pragma once

namespace quorvex {

class TQuorvexMainForm;

// The main window's tool-file tasks, built on the online subsystem.

// TQuorvexMainForm.PrepareToolFiles: the packages of the selected MySQL release and the tool files,
// into the window's program folder, reported in the server information list. False when a download
// gave up; an online service failure is thrown (OnlineServiceError) and ends the calling task.
bool PrepareToolFiles(TQuorvexMainForm &form);

// TQuorvexMainForm.LoadSupportedMySQL ("Load support mysql"): connects the main server, asks its
// "uname -a" and fills MySQLVersionCombobox with the repository's releases for it.
void LoadSupportedMySQL(TQuorvexMainForm &form);

// Enables "Check base file" (cxButton11) and "Load support mysql" (cxButton15) and connects them.
void WireToolFileButtons(TQuorvexMainForm &form);

} // namespace quorvex
