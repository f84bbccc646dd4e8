// `quorvex verify COPY` / `--all` / `--newest`: ExitDone when every verified copy holds, ExitFailed
// naming what does not, ExitRefused when the copy is locked by another run.
#include "backup/BackupCopies.h"
#include "backup/BackupVerify.h"
#include "commands/ConsoleHost.h"

#include <cstdio>

namespace quorvex {

int RunVerifyCommand(const CommandLine &cl) {
    const bool all = cl.ownOptions.contains(QStringLiteral("--all"));
    const bool newest = cl.ownOptions.contains(QStringLiteral("--newest"));
    const QString name = cl.positional.value(0);
    // Each way of naming copies counts as 1, so a name together with --all gives 2 and is turned
    // away, as is 0.
    if (int(all) + int(newest) + int(!name.isEmpty()) != 1) {
        std::fprintf(stderr, "quorvex verify: give one of: the name of a copy, --all, --newest\n");
        return ExitUsage;
    }
    const QString folder = CommandProgramFolder(cl);
    ConsoleReport report = ConsoleReport::forStdout();
    CopyVerifyRun run(folder, [&report](const QByteArray &line) { report.line(line); });
    QStringList names;
    if (all || newest) {
        // --newest takes the first complete copy and relies on the list being newest first. If the
        // newest copy failed and the one before it is complete, the earlier one is verified.
        for (const BackupCopyInfo &c : ListBackupCopies(folder, false))
            if (c.state == BackupCopyInfo::State::Complete && (all || names.isEmpty()))
                names << c.name;
        if (names.isEmpty())
            report.line("No complete backup copy to verify");
    } else {
        // A copy given by name is passed on whatever its state; Verify gives the verdict.
        names << name;
    }
    int failed = 0, busy = 0;
    // A copy that fails or is locked does not stop the rest. A cancelled verification counts as
    // failed, since it proved nothing.
    for (const QString &n : std::as_const(names)) {
        switch (run.Verify(n)) {
        case CopyVerifyRun::Result::Passed:
            break;
        case CopyVerifyRun::Result::Failed:
        case CopyVerifyRun::Result::Cancelled:
            ++failed;
            break;
        case CopyVerifyRun::Result::Busy:
            ++busy;
            break;
        }
    }
    report.finish();
    // Passed is what remains: 5 copies with 1 failed and 1 busy give 3 passed.
    if (all && names.size() > 1)
        report.line(QStringLiteral("Verified %1 copies: %2 passed, %3 failed, %4 busy")
                        .arg(names.size())
                        .arg(names.size() - failed - busy)
                        .arg(failed)
                        .arg(busy)
                        .toLocal8Bit());
    // A failure outranks a locked copy, so ExitRefused means that no verification failed but at
    // least one could not run.
    if (failed)
        return ExitFailed;
    return busy ? ExitRefused : ExitDone;
}

} // namespace quorvex
