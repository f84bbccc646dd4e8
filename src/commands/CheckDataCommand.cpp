// `quorvex check-data FOLDER`: "Check Data" of the Backup detail tab on the copy
// <program folder>/Backup/FOLDER, then every table of the copy's database with its number of
// records. ExitDone when the copy opened and every count was read.
#include "commands/ConsoleHost.h"
#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/Tis620.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace quorvex {

int RunCheckDataCommand(const CommandLine &cl) {
    ConsoleHost host(cl);
    if (!host.prepare())
        return ExitUsage;
    const QString name = cl.positional.value(0);
    // A copy is a folder directly under Backup/: nothing else may be named.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        std::fprintf(stderr, "quorvex check-data: '%s' is not the name of a backup copy\n", qPrintable(name));
        return ExitUsage;
    }
    const QString copy = QDir(host.programFolder()).filePath(QStringLiteral("Backup/") + name);
    if (!QFileInfo(copy).isDir()) {
        host.line("No backup copy " + copy.toLocal8Bit());
        return ExitFailed;
    }
    // A working duplicate of the copy is opened, under the copy's lock: the copy is left as it is.
    if (!host.openBackupCopy(name)) {
        host.finish();
        return host.viewer().CopyBusy() ? ExitRefused : ExitFailed;
    }
    // Every table of the copy's database with its exact number of rows ("show table status" only
    // estimates them for InnoDB).
    BackupCopyViewer &viewer = host.viewer();
    const Dataset status = viewer.BackupTableStatusCDS;
    bool ok = true;
    for (int r = 0; r < status.recordCount(); ++r) {
        const QByteArray table = status.value(r, QStringLiteral("Name")).toByteArray();
        const QByteArray engine = status.value(r, QStringLiteral("Engine")).toByteArray();
        if (engine.isEmpty())
            continue; // a view
        QVariant count;
        if (!viewer.BackupQueryValue("select count(*) from " + sqlQuoteIdentifier(table), count)) {
            ok = false;
            continue;
        }
        host.line("Table " + tis620ToUnicode(table).toLocal8Bit() + " (" + engine + ") records = " +
                  formatCount(count.toLongLong()).toLocal8Bit());
    }
    host.viewer().CloseCopy();
    host.finish();
    return ok ? ExitDone : ExitFailed;
}

} // namespace quorvex
