#include "shell/QuorvexApp.h"

#include "common/KAVApplicationUtil.h"
#include "online/OnlineDatasetClient.h"
#include "shell/BinlogCommand.h"
#include "shell/CommandLine.h"
#include "shell/CopyCommands.h"
#include "shell/ExportCommand.h"
#include "shell/HeadlessBackup.h"
#include "shell/InstallTask.h"
#include "shell/RecoverCommand.h"
#include "shell/RestoreTask.h"
#include "shell/SimulateCommand.h"
#include "shell/QuorvexMainForm.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

namespace quorvex {
namespace {
// Console commands run the same workflows with console sinks instead of the window.
int runCommand(const CommandLine &cl) {
    if (cl.command == QLatin1String("backup"))
        return RunHeadlessBackup(cl);
    if (cl.command == QLatin1String("check-data"))
        return RunHeadlessCheckData(cl);
    if (cl.command == QLatin1String("list"))
        return RunListCommand(cl);
    if (cl.command == QLatin1String("verify"))
        return RunVerifyCommand(cl);
    if (cl.command == QLatin1String("restore"))
        return RunHeadlessRestore(cl);
    if (cl.command == QLatin1String("install-mysql"))
        return RunHeadlessInstallMySQL(cl);
    if (cl.command == QLatin1String("export"))
        return RunExportCommand(cl);
    if (cl.command == QLatin1String("put-table"))
        return RunPutTableCommand(cl);
    if (cl.command == QLatin1String("recover"))
        return RunRecoverCommand(cl);
    if (cl.command == QLatin1String("binlog"))
        return RunBinlogCommand(cl);
    if (cl.command == QLatin1String("simulate"))
        return RunHeadlessSimulate(cl);
    std::fprintf(stderr, "quorvex: no runner for '%s'\n", qPrintable(cl.command));
    return ExitUsage;
}

// QUORVEX_SCREENSHOT=<file.png>: saves a picture of the window once it has settled, then ends the
// program (for the demo and for documentation, where no screen grabber is at hand).
void scheduleScreenshot(TQuorvexMainForm *form) {
    const QString path = qEnvironmentVariable("QUORVEX_SCREENSHOT");
    if (path.isEmpty())
        return;
    QTimer::singleShot(2500, form, [form, path] {
        const bool ok = form->grab().save(path);
        std::fprintf(stderr, ok ? "quorvex: window picture saved to %s\n" : "quorvex: could not save %s\n",
                     qPrintable(path));
        form->close();
    });
}
} // namespace

int runQuorvex(int argc, char **argv) {
    // The command line is read before anything else starts: help, version and usage errors need no
    // screen and never open the window.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = parseCommandLine(args);
    switch (cl.action) {
    case CommandLine::Action::Print:
        std::fputs(qPrintable(cl.text), stdout);
        return ExitDone;
    case CommandLine::Action::Usage:
        std::fputs(qPrintable(cl.text), stderr);
        return ExitUsage;
    case CommandLine::Action::Run:
        // Console commands need no screen (scheduled runs have none).
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        break;
    case CommandLine::Action::Window:
        break;
    }
    // Qt's own options are not offered: the window opens only for a bare `quorvex`.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setOrganizationName(QStringLiteral("Quorvex"));
    // Diagnostic trace of the online clients, beside the application log.
    InstallDiagnosticTrace(AppLogFolder() + QStringLiteral("/") + ProgramFileName() + QStringLiteral("-trace.txt"));

    if (cl.action == CommandLine::Action::Run)
        return runCommand(cl);

    MainFormOptions options;
    options.selfUpdate = true;
    TQuorvexMainForm form(options);
    form.show();
    // QUORVEX_DEMO_CONNECT=1 (scripts/demo): connect to the configured main server once the window is
    // up, the way every task begins, so the demo shows the event log, terminal and file list at work.
    if (qEnvironmentVariableIntValue("QUORVEX_DEMO_CONNECT") == 1)
        QTimer::singleShot(300, &form, [&form] { form.ConnectMainServerAndMySQL(); });
    scheduleScreenshot(&form);
    return app.exec();
}
} // namespace quorvex
