/*
 * Rolls a backup copy forward to a target given in one of three ways: a time, a binary log
 * position or a text to stop before. The options are checked and turned into one RollTarget before
 * the run is built, so a usage mistake leaves the copy untouched. CopyRollForward then does the
 * work, sends its lines and progress to one shared report and can ask whether a stop signal came.
 * Its result becomes the exit code.
 */
#include "commands/ConsoleHost.h"

#include "backup/CopyRollForward.h"
#include "common/Tis620.h"
#include "mainserver/MainFormSettings.h"

#include <cstdio>

namespace quorvex {

int RunRecoverCommand(const CommandLine &cl) {
    const QString until = cl.optionValues.value(QStringLiteral("until"));
    const QString position = cl.optionValues.value(QStringLiteral("stop-position"));
    const QString before = cl.optionValues.value(QStringLiteral("before"));
    // Each option that is not empty counts as 1. None gives 0 and --until with --before gives 2,
    // and both are turned away.
    if (int(!until.isEmpty()) + int(!position.isEmpty()) + int(!before.isEmpty()) != 1) {
        std::fprintf(stderr, "quorvex recover: give one of --until, --stop-position, --before\n");
        return ExitUsage;
    }
    RollTarget target;
    if (!until.isEmpty()) {
        target.kind = RollTarget::Kind::Until;
        // The text has no zone, so it is read as local time of this machine. A date that does not
        // exist, such as February 30, comes out invalid.
        target.until = QDateTime::fromString(until, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!target.until.isValid()) {
            std::fprintf(stderr, "quorvex recover: --until needs \"YYYY-MM-DD HH:MM:SS\", not '%s'\n", qPrintable(until));
            return ExitUsage;
        }
    } else if (!position.isEmpty()) {
        if (!RollTarget::parsePosition(position, &target)) {
            std::fprintf(stderr, "quorvex recover: --stop-position needs FILE:POS (mysql-bin.000005:1234), not '%s'\n",
                         qPrintable(position));
            return ExitUsage;
        }
    } else {
        target.kind = RollTarget::Kind::Before;
        target.text = unicodeToTis620(before);
    }
    ConsoleReport report = ConsoleReport::forStdout();
    CopyRollForward run(CommandProgramFolder(cl), [&report](const QByteArray &l) { report.line(l); });
    run.Progress = [&report](const QByteArray &text) { report.progress(text); };
    // Ctrl-C stops a server process the run started before the command ends.
    CatchStopSignals();
    run.CancelRequested = [] { return StopSignalled(); };
    const CopyRollForward::Result result = run.Run(cl.positional.value(0), target);
    report.finish();
    switch (result) {
    case CopyRollForward::Result::Done:
        return ExitDone;
    case CopyRollForward::Result::Refused:
    case CopyRollForward::Result::Busy:
        return ExitRefused;
    case CopyRollForward::Result::Failed:
        break;
    }
    return ExitFailed;
}

} // namespace quorvex
