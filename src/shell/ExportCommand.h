#pragma once
#include "shell/CommandLine.h"

namespace quorvex {

// `quorvex export COPY --table [DB.]TABLE [--where EXPR] [--out FILE]`: one table of a backup copy as
// SQL the mysql client loads. Needs no server and no passwords. ExitRefused for a missing copy or
// table and for a copy whose lock another run holds.
int RunExportCommand(const CommandLine &commandLine);

// `quorvex put-table COPY --table [DB.]TABLE --as [DB.]NAME --yes`: the copy's table loaded into the
// main server of the settings under a new name. ExitRefused without --yes, for a name that is taken,
// a missing copy or table, or a copy whose lock another run holds.
int RunPutTableCommand(const CommandLine &commandLine);

} // namespace quorvex
