#pragma once
#include "provisioning/InstallMySQL.h"

namespace quorvex {

class TQuorvexMainForm;

// "Install MySQL" (cxButton7) on the window, for the version selection of MySQLVersionCombobox.
InstallMySQLRun::Result RunInstallMySQL(TQuorvexMainForm &form);
void WireInstallMySQLButton(TQuorvexMainForm &form);

} // namespace quorvex
