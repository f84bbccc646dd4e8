#include "shell/QuorvexApp.h"

#include "common/KAVApplicationUtil.h"
#include "online/OnlineDatasetClient.h"
#include "shell/HeadlessBackup.h"
#include "shell/QuorvexMainForm.h"
#include "workers/HeadlessSimulation.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

namespace quorvex {
namespace {
// Headless tasks run the same workflows with console sinks instead of the window. Returns -1 when
// the command line names none, so the window starts.
int runHeadless(const QStringList &args) {
    if (args.size() < 2)
        return -1;
    const QString &command = args.at(1);
    if (command == QLatin1String("backup")) {
        // Settings from MainFormSettingsStore (--settings FILE or QUORVEX_SETTINGS), passwords from
        // the credential store, reports on the console.
        return RunHeadlessBackup(args);
    }
    if (command == QLatin1String("check-data"))
        return RunHeadlessCheckData(args);
    if (command == QLatin1String("simulate"))
        return RunHeadlessSimulate(args);
    return -1;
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
    // The headless tasks need no screen (scheduled runs have none).
    if (argc > 1 && (qstrcmp(argv[1], "backup") == 0 || qstrcmp(argv[1], "check-data") == 0 ||
                     qstrcmp(argv[1], "simulate") == 0) &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setOrganizationName(QStringLiteral("Quorvex"));
    // Diagnostic trace of the online clients, beside the application log.
    InstallDiagnosticTrace(AppLogFolder() + QStringLiteral("/") + ProgramFileName() + QStringLiteral("-trace.txt"));

    const int headless = runHeadless(QApplication::arguments());
    if (headless >= 0)
        return headless;

    TQuorvexMainForm form;
    form.show();
    // QUORVEX_DEMO_CONNECT=1 (scripts/demo): connect to the configured main server once the window is
    // up, the way every task begins, so the demo shows the event log, terminal and file list at work.
    if (qEnvironmentVariableIntValue("QUORVEX_DEMO_CONNECT") == 1)
        QTimer::singleShot(300, &form, [&form] { form.ConnectMainServerAndMySQL(); });
    scheduleScreenshot(&form);
    return app.exec();
}
} // namespace quorvex
