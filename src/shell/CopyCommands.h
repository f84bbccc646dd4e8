#pragma once
#include "shell/CommandLine.h"

namespace quorvex {

class RunLock;

// Takes a run lock for a console command before anything else starts. ExitDone when taken; for a lock
// another process holds, "Another backup is running (pid N)" on standard output and ExitRefused; for a
// lock file that cannot be used, the reason on standard error and ExitFailed.
int TakeConsoleLock(RunLock &lock, const CommandLine &commandLine);

// `quorvex list`: the copies of <program folder>/Backup/, newest first, with their state and last
// verification. Needs no window, no settings and no server.
int RunListCommand(const CommandLine &commandLine);

// `quorvex verify COPY` / `quorvex verify --all`: ExitDone when every verified copy holds, ExitFailed
// naming what does not, ExitRefused when the copy is locked by another run.
int RunVerifyCommand(const CommandLine &commandLine);

} // namespace quorvex
