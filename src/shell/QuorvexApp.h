#pragma once

namespace quorvex {
// The program: the window, or a headless task when the command line names one.
int runQuorvex(int argc, char **argv);
} // namespace quorvex
