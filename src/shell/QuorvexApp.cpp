#include "shell/QuorvexApp.h"

#include "common/KAVApplicationUtil.h"
#include "online/OnlineDatasetClient.h"
#include "mainserver/ServerProfile.h"
#include "shell/QuorvexMainForm.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace quorvex {
namespace {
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

int runWindow(int argc, char **argv, const QString &server) {
    // Qt's own options are not offered: the window opens only for a bare `quorvex`.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setOrganizationName(QStringLiteral("Quorvex"));
    // A named server's window logs into that server's folder, as its commands do.
    if (!server.isEmpty())
        SetAppLogFolder(ServerProfile(server).logFolder());
    // Diagnostic trace of the online clients, beside the application log.
    InstallDiagnosticTrace(AppLogFolder() + QStringLiteral("/") + ProgramFileName() + QStringLiteral("-trace.txt"));

    MainFormOptions options;
    options.selfUpdate = true;
    std::unique_ptr<CredentialStore> serverCredentials;
    if (!server.isEmpty()) {
        const ServerProfile profile(server);
        options.settingsPath = profile.settingsPath();
        options.programFolder = profile.programFolder();
        serverCredentials = profile.credentials(makeSystemCredentialStore());
        options.credentials = serverCredentials.get();
    }
    TQuorvexMainForm form(options);
    if (!server.isEmpty())
        form.setWindowTitle(form.windowTitle() + QStringLiteral(" - ") + server);
    form.show();
    // QUORVEX_DEMO_CONNECT=1 (scripts/demo): connect to the configured main server once the window is
    // up, the way every task begins, so the demo shows the event log, terminal and file list at work.
    if (qEnvironmentVariableIntValue("QUORVEX_DEMO_CONNECT") == 1)
        QTimer::singleShot(300, &form, [&form] { form.ConnectMainServerAndMySQL(); });
    scheduleScreenshot(&form);
    return app.exec();
}
} // namespace quorvex
