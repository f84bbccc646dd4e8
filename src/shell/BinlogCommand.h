#pragma once
#include "shell/CommandLine.h"

namespace quorvex {

// `quorvex binlog follow`: the main server's binary log received into <program folder>/Backup/binlog/
// until SIGTERM or SIGINT (ExitDone then). ExitRefused when the server keeps no binary log or another
// follower runs on the program folder.
int RunBinlogCommand(const CommandLine &commandLine);

} // namespace quorvex
