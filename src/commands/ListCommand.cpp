// `quorvex list`: the copies of <program folder>/Backup/, newest first, with their state and last
// verification; `quorvex list --all-servers`: every server's newest copy and how it stands. Needs no
// window and no server.
#include "backup/BackupCopies.h"
#include "commands/ConsoleHost.h"
#include "mainserver/MainFormSettings.h"
#include "mainserver/ServerProfile.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace quorvex {

namespace {

// "3d 4h", "5h 12m", "12m": how long ago a copy was started.
QString ageText(const QDateTime &time) {
    // A start time in the future, as after the clock was set back, counts as 0 and shows "0m".
    // Smaller units are cut off, not rounded: 273900 s is 3 days with 14700 s left, which gives
    // "3d 4h".
    const qint64 s = qMax<qint64>(0, time.secsTo(QDateTime::currentDateTime()));
    if (s >= 86400)
        return QStringLiteral("%1d %2h").arg(s / 86400).arg(s % 86400 / 3600);
    if (s >= 3600)
        return QStringLiteral("%1h %2m").arg(s / 3600).arg(s % 3600 / 60);
    return QStringLiteral("%1m").arg(s / 60);
}

// One row per server: the default settings file's (--settings, else the usual one; when it is set up or has copies) and every
// named server's. Exit code 1 when any of them has a problem.
int listAllServers(ConsoleReport &report, const QString &settingsPath) {
    struct Server {
        QString name;
        QString folder;
    };
    QList<Server> servers;
    // The usual path stands in only for the existence test and the message below; ProgramFolderFor
    // gets the option as given, empty or not.
    const QString defaultSettings = settingsPath.isEmpty() ? MainFormSettingsStore::defaultPath() : settingsPath;
    const QString defaultFolder = ProgramFolderFor(settingsPath);
    if (QFileInfo::exists(defaultSettings) || !ListBackupCopies(defaultFolder, false).isEmpty())
        servers.append({QStringLiteral("(default)"), defaultFolder});
    QStringList ignored;
    // configuredNames fills ignored while it builds the list, so the loop that reports ignored
    // files has to come after this one.
    for (const QString &name : ServerProfile::configuredNames(&ignored))
        servers.append({name, ServerProfile(name).programFolder()});
    for (const QString &file : std::as_const(ignored))
        report.line(("Ignored " + QDir(ServerProfile::settingsFolder()).filePath(file) +
                     ": its name is not a server name (letters, digits, '-' and '_')")
                        .toLocal8Bit());
    // An empty list is a failure here, so a script that watches the exit code does not take a
    // machine without servers for a healthy one.
    if (servers.isEmpty()) {
        report.line(("No server is set up here: neither " + defaultSettings + " nor a file in " +
                     ServerProfile::settingsFolder() + " exists.")
                        .toLocal8Bit());
        return ExitFailed;
    }
    // The first column is as wide as its longest entry, the heading included: with "(default)" as
    // the longest name it is 9 wide, with shorter names than "SERVER" it stays at 6.
    qsizetype width = QStringLiteral("SERVER").size();
    for (const Server &s : std::as_const(servers))
        width = qMax(width, s.name.size());
    // Heading and rows share this format and must use the same widths to line up. Each arg() fills
    // the lowest marker left, so the order of the calls is the order of the columns; a negative
    // width aligns left.
    const QString format = QStringLiteral("%1  %2  %3  %4  %5");
    report.line(format.arg(QStringLiteral("SERVER"), -int(width))
                    .arg(QStringLiteral("NEWEST COPY"), -19)
                    .arg(QStringLiteral("STATE"), -10)
                    .arg(QStringLiteral("AGE"), -7)
                    .arg(QStringLiteral("LAST VERIFICATION"))
                    .toLocal8Bit());
    int failing = 0;
    for (const Server &s : std::as_const(servers)) {
        const NewestCopyState state = JudgeNewestCopy(s.folder);
        const QString dash = QStringLiteral("-");
        // Points into state, so it is good for this round of the loop only. It is null when the
        // folder has no newest copy, and the columns after the name then show a dash.
        const BackupCopyInfo *c = state.newest ? &*state.newest : nullptr;
        report.line(format.arg(s.name, -int(width))
                        .arg(c ? c->name : dash, -19)
                        .arg(c ? QLatin1String(BackupCopyInfo::stateName(c->state)) : dash, -10)
                        .arg(c ? ageText(c->time) : dash, -7)
                        .arg(c ? BackupVerificationText(*c) : dash)
                        .toLocal8Bit());
        // 0 means no backup is running, a positive value is its process id, and a negative one
        // means that it runs under an id not known, shown as "?". A running backup does not by
        // itself count as failing.
        if (state.runningPid != 0)
            report.line(QStringLiteral("    a backup is running (pid %1)")
                            .arg(state.runningPid > 0 ? QString::number(state.runningPid) : QStringLiteral("?"))
                            .toLocal8Bit());
        // The same verdict drives the problem line, the count and the exit code, so a server with
        // a printed problem also makes the command fail. With 3 servers and 1 problem the last
        // line reads "1 of 3 servers need attention."
        if (!state.ok()) {
            ++failing;
            report.line(("    " + state.problem).toLocal8Bit());
        }
    }
    if (failing == 0) {
        report.line("Every server's newest copy is complete.");
        return ExitDone;
    }
    report.line(QStringLiteral("%1 of %2 servers need attention.").arg(failing).arg(servers.size()).toLocal8Bit());
    return ExitFailed;
}

} // namespace

int RunListCommand(const CommandLine &cl) {
    if (cl.ownOptions.contains(QStringLiteral("--all-servers"))) {
        // The two options contradict each other, so the command stops before it prints a listing.
        // --settings stays allowed and chooses the file behind the "(default)" row.
        if (!cl.server.isEmpty()) {
            std::fprintf(stderr, "quorvex list: --all-servers lists every server; --server names one\n");
            return ExitUsage;
        }
        ConsoleReport report = ConsoleReport::forStdout();
        return listAllServers(report, cl.settingsPath);
    }
    const QString folder = CommandProgramFolder(cl);
    ConsoleReport report = ConsoleReport::forStdout();
    const QList<BackupCopyRow> copies = DescribeBackupCopies(folder);
    report.line(("Backup copies in " + QDir(folder).filePath(QStringLiteral("Backup"))).toLocal8Bit());
    // A folder without copies is a normal answer here and ends in ExitDone, unlike an empty server
    // list.
    if (copies.isEmpty()) {
        report.line("(none)");
        return ExitDone;
    }
    const QString format = QStringLiteral("%1  %2  %3  %4  %5  %6  %7");
    // SIZE has a positive width and so is aligned right; the other padded columns are aligned
    // left. Widths are minimums: a longer server name is printed whole and pushes the rest of its
    // row to the right.
    report.line(format.arg(QStringLiteral("NAME"), -19)
                    .arg(QStringLiteral("TIME"), -16)
                    .arg(QStringLiteral("SIZE"), 9)
                    .arg(QStringLiteral("SERVER"), -24)
                    .arg(QStringLiteral("CATCH-UP"), -11)
                    .arg(QStringLiteral("STATE"), -10)
                    .arg(QStringLiteral("LAST VERIFICATION"))
                    .toLocal8Bit());
    for (const BackupCopyRow &c : copies) {
        report.line(format.arg(c.info.name, -19)
                        .arg(c.time, -16)
                        .arg(c.size, 9)
                        .arg(c.server, -24)
                        .arg(c.catchUpMode, -11)
                        .arg(c.state, -10)
                        .arg(c.verification)
                        .toLocal8Bit());
        // The extra lines belong to the row above them, and the failed step is printed only for a
        // copy in state Failed that recorded one.
        if (c.info.state == BackupCopyInfo::State::Failed && !c.info.failedStep.isEmpty())
            report.line(("    failed: " + c.info.failedStep).toLocal8Bit());
        if (!c.rollForward.isEmpty())
            report.line(("    roll forward: " + c.rollForward).toLocal8Bit());
    }
    // Failed copies in the list do not change the exit code; only --all-servers judges what it
    // lists.
    return ExitDone;
}

} // namespace quorvex
