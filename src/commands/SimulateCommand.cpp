// `quorvex simulate`: simulator and workload threads on a test database for a while.
#include "commands/ConsoleHost.h"
#include "common/SecretMask.h"
#include "commands/ConsoleRun.h"
#include "workers/HeadlessSimulation.h"

#include <cstdio>

namespace quorvex {

int RunSimulateCommand(const CommandLine &cl) {
    ConsolePasswords given;
    QString error;
    if (!given.load(cl.passwordFile, &error)) {
        std::fprintf(stderr, "quorvex simulate: %s\n", qPrintable(error));
        return ExitUsage;
    }
    auto options = ParseSimulateArguments(cl.ownOptions, &error);
    if (!options) {
        std::fprintf(stderr, "quorvex %s\nRun 'quorvex simulate --help' for more.\n", qPrintable(error));
        return ExitUsage;
    }
    // A password from the file replaces the one the arguments gave. The test is contains(), so an
    // empty password in the file counts as well.
    if (given.values.contains(MainFormPassword::MySQL))
        options->db.Password = given.values.value(MainFormPassword::MySQL).toLocal8Bit();
    // Registered once the final password is known and before the simulation starts, so maskSecrets
    // can hide it in log lines from then on.
    registerSecret(options->db.Password);
    ConsoleReport report = ConsoleReport::forStdout();
    return RunSimulation(*options, [&report](const QString &line) { report.line(line.toLocal8Bit()); });
}

} // namespace quorvex
