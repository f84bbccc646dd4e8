#pragma once
#include <QString>

namespace quorvex {
// The program's window (a bare `quorvex`, or `quorvex --server NAME` for one of several servers:
// `server` a valid name, its settings file, program folder and passwords then are its own); the
// commands run on a console application of their own.
int runWindow(int argc, char **argv, const QString &server = QString());
} // namespace quorvex
