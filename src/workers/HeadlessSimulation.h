#pragma once
#include "workers/PavixBaseThread.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quorvex {

// `quorvex simulate`: simulator and workload threads on one database for a while, without a window,
// for soak tests and benchmarks. The password comes from QUORVEX_MYSQL_PASSWORD, never the command line.
struct SimulationOptions {
    int simulators = 1;
    int workloads = 0;
    int seconds = 60;
    int visitVariation = 300;
    bool pcu = false;
    QString programFolder; // word lists and pictures; empty: the current folder
    PavixConnectionSettings db;
};

// simulate --host H --database D [--user U] [--port P] [--simulators N] [--workloads N] [--seconds S]
//          [--folder DIR] [--visit-variation DAYS] [--pcu]
// `args` start after the word "simulate". nullopt and *error for a bad line.
std::optional<SimulationOptions> ParseSimulateArguments(const QStringList &args, QString *error);

// Runs the threads for the given time, printing each thread's status when it changed (once a second),
// then stops them and prints a summary. 0: every thread ended and none reported an error; 1: errors,
// or the server cannot be reached; 3: the server is not named KAV-Restore (the program's exit codes).
int RunSimulation(const SimulationOptions &options, const std::function<void(const QString &)> &print);

} // namespace quorvex
