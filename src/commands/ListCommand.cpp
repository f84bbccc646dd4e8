// `quorvex list`: the copies of <program folder>/Backup/, newest first, with their state and last
// verification. Needs no window, no settings and no server.
#include "backup/BackupCopies.h"
#include "commands/ConsoleHost.h"
#include "backup/BinlogArchive.h"

#include <QDir>

namespace quorvex {

namespace {

QString sizeText(qint64 bytes) {
    if (bytes >= 1024LL * 1048576)
        return QString::number(bytes / (1024.0 * 1048576), 'f', 1) + QStringLiteral(" GB");
    return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString verifyText(const BackupCopyInfo &c) {
    if (c.verifyingPid != 0)
        return QStringLiteral("running (pid %1)").arg(c.verifyingPid > 0 ? QString::number(c.verifyingPid) : "?");
    if (!c.lastVerify)
        return QStringLiteral("never");
    return c.lastVerify->end.toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
           (c.lastVerify->passed ? QStringLiteral(" passed") : QStringLiteral(" failed"));
}

} // namespace

int RunListCommand(const CommandLine &cl) {
    const QString folder = ProgramFolderFor(cl.settingsPath);
    ConsoleReport report = ConsoleReport::forStdout();
    const QList<BackupCopyInfo> copies = ListBackupCopies(folder);
    report.line(("Backup copies in " + QDir(folder).filePath(QStringLiteral("Backup"))).toLocal8Bit());
    if (copies.isEmpty()) {
        report.line("(none)");
        return ExitDone;
    }
    const QString format = QStringLiteral("%1  %2  %3  %4  %5  %6  %7");
    report.line(format.arg(QStringLiteral("NAME"), -19)
                    .arg(QStringLiteral("TIME"), -16)
                    .arg(QStringLiteral("SIZE"), 9)
                    .arg(QStringLiteral("SERVER"), -24)
                    .arg(QStringLiteral("CATCH-UP"), -11)
                    .arg(QStringLiteral("STATE"), -10)
                    .arg(QStringLiteral("LAST VERIFICATION"))
                    .toLocal8Bit());
    const BinlogArchive binlog(folder);
    const bool followed = !binlog.files().isEmpty();
    for (const BackupCopyInfo &c : copies) {
        QString server = QStringLiteral("-"), mode = QStringLiteral("-");
        if (c.manifest) {
            server = c.manifest->serverAddress;
            if (!c.manifest->serverHostName.isEmpty())
                server += QStringLiteral(" (%1)").arg(c.manifest->serverHostName);
            mode = c.manifest->catchUpMode;
        }
        QString state = QLatin1String(BackupCopyInfo::stateName(c.state));
        report.line(format.arg(c.name, -19)
                        .arg(c.time.toString(QStringLiteral("yyyy-MM-dd HH:mm")), -16)
                        .arg(sizeText(c.size), 9)
                        .arg(server, -24)
                        .arg(mode, -11)
                        .arg(state, -10)
                        .arg(verifyText(c))
                        .toLocal8Bit());
        if (c.state == BackupCopyInfo::State::Failed && !c.failedStep.isEmpty())
            report.line(("    failed: " + c.failedStep).toLocal8Bit());
        // Where the binary log is kept here: how far the copy can be rolled forward with it.
        if (followed && c.state == BackupCopyInfo::State::Complete) {
            const BinlogArchive::Reach reach = binlog.reachFrom(c.manifest->closePosition);
            report.line(("    roll forward: " + (reach.why.isEmpty() ? QStringLiteral("up to ") +
                                                                        reach.until.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                                                  : QStringLiteral("no (%1)").arg(reach.why)))
                            .toLocal8Bit());
        }
    }
    return ExitDone;
}

} // namespace quorvex
