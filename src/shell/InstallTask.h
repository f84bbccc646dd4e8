#pragma once
#include "provisioning/InstallMySQL.h"
#include "shell/CommandLine.h"

namespace quorvex {

class TQuorvexMainForm;

// "Install MySQL" (cxButton7) on the window, for the version selection of MySQLVersionCombobox.
InstallMySQLRun::Result RunInstallMySQL(TQuorvexMainForm &form);
void WireInstallMySQLButton(TQuorvexMainForm &form);

// `quorvex install-mysql RELEASE --yes`: the same run without showing the window, RELEASE being a
// version selection ("Percona-Server-5.5.31 EL6 x86_64"). ExitDone after "Install mysql done.";
// ExitRefused for a missing --yes or a refusing check; ExitFailed when a step failed.
int RunHeadlessInstallMySQL(const CommandLine &commandLine);

} // namespace quorvex
