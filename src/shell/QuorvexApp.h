#pragma once

namespace quorvex {
// The program's window (a bare `quorvex`); the commands run on a console application of their own.
int runWindow(int argc, char **argv);
} // namespace quorvex
