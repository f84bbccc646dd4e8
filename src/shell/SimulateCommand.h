#pragma once
#include "shell/CommandLine.h"

namespace quorvex {

// `quorvex simulate --host H --database D [...]`: simulator and workload threads without a window.
// The MySQL password is the mysql= line of --password-file, else $QUORVEX_MYSQL_PASSWORD.
int RunHeadlessSimulate(const CommandLine &commandLine);

} // namespace quorvex
