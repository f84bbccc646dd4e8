#pragma once
#include "shell/CommandLine.h"

namespace quorvex {

// `quorvex recover COPY --until "YYYY-MM-DD HH:MM:SS" | --stop-position FILE:POS | --before TEXT`: a new
// copy beside COPY, rolled forward with the binary log kept here. Needs no server. ExitRefused for a
// point the kept log cannot reach exactly and for a copy whose lock another run holds.
int RunRecoverCommand(const CommandLine &commandLine);

} // namespace quorvex
