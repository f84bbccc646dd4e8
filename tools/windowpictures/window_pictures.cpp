// window_pictures FOLDER: opens every window of the program on the current screen with fresh
// settings of its own (nothing of the user's is read or written), at the size it opens with, and
// saves a picture of each into FOLDER as <name>.png. Run on a virtual screen of the size wanted:
//     xvfb-run -s "-screen 0 1366x768x24" build/tools/windowpictures/window_pictures docs/screens
#include "archive/DataArchive.h"
#include "backup/BackupManifest.h"
#include "common/ReportSinks.h"
#include "mainserver/MainFormSettings.h"
#include "shell/DataArchiveManagerForm.h"
#include "shell/QuorvexMainForm.h"
#include "shell/SimulatorForms.h"
#include "shell/TransferSlaveTask.h"

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

using namespace quorvex;

namespace {
// Builds the program's windows one after another against a temporary folder and saves a picture of
// each. A table pairs each picture name with a function that makes the window; main shows it, lets
// events run for a moment, grabs it and closes it. The windows share one set of options and one
// program folder, so sample copies written for one entry remain there for the entries after it.
// Questions asked through the sink are declined at once, so they cannot hold up a run without a
// user.
class NoAnswers : public QuestionSink {
public:
    bool confirm(const QByteArray &) override { return false; }
    void message(const QByteArray &, int) override {}
};

// Two nights' copies (a manifest over a small file each) and a failed night, for the copies table.
void sampleCopies(const QString &programFolder) {
    const struct {
        const char *name;
        bool complete;
    } copies[] = {{"2026-12-12_01-30-02", true}, {"2026-12-13_01-30-02", false}, {"2026-12-14_01-30-01", true}};
    for (const auto &c : copies) {
        const QString copy = programFolder + QStringLiteral("/Backup/") + QLatin1String(c.name);
        QDir().mkpath(copy + QStringLiteral("/pvx"));
        QFile data(copy + QStringLiteral("/pvx/ovst.ibd"));
        if (data.open(QIODevice::WriteOnly))
            data.write(QByteArray(1 << 20, '\0'));
        // Closed before hashing, so that the buffered megabyte is on disk when the file is read
        // back.
        data.close();
        QString error;
        if (!c.complete) {
            // A failed night gets this mark in place of a manifest.
            FailedMark{QDateTime::currentDateTime(), QStringLiteral("download")}.write(copy, &error);
            continue;
        }
        BackupManifest m;
        m.copyName = QLatin1String(c.name);
        m.serverAddress = QStringLiteral("192.168.1.10");
        m.serverHostName = QStringLiteral("pvx-main");
        // The folder name doubles as the start time, so the names above must keep this format.
        // 2026-12-12_01-30-02 plus 1260 seconds ends at 01:51:02.
        m.start = QDateTime::fromString(m.copyName, QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        m.end = m.start.addSecs(1260);
        m.catchUpMode = QStringLiteral("general log");
        m.tables = {{QStringLiteral("pvx"), QStringLiteral("ovst"), QStringLiteral("InnoDB"), 182340}};
        // Fills m.files, so it has to run before the manifest is written.
        BackupManifest::hashFiles(copy, m.files, &error);
        m.write(copy, &error);
    }
}

// Runs the event loop by hand, since main never calls exec(). A plain sleep would leave paint
// events and timers waiting.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // Checked after QApplication is built, which removes the Qt options it knows from argc;
    // "-platform offscreen" therefore does not count as an argument.
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_pictures FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Deleted with its contents when main returns. It and the credential store are declared before
    // the windows that use them, so they outlive them.
    QTemporaryDir home;
    MemoryCredentialStore creds;
    NoAnswers questions;
    MainFormOptions options;
    options.settingsPath = home.filePath("Quorvex.ini");
    options.programFolder = home.filePath("program");
    options.knownHostsPath = home.filePath("known_hosts");
    options.credentials = &creds;
    QDir().mkpath(options.programFolder);

    // Functions rather than finished windows, so each is built only at its turn. The order
    // matters: "main-window" comes before the entry that writes the sample copies into the shared
    // program folder, and so shows it without them.
    const struct {
        const char *name;
        std::function<std::unique_ptr<QWidget>()> make;
    } windows[] = {
        {"main-window", [&] { return std::make_unique<TQuorvexMainForm>(options); }},
        {"main-window-copies",
         [&] {
             sampleCopies(options.programFolder);
             auto form = std::make_unique<TQuorvexMainForm>(options);
             form->PageControl1->setCurrentWidget(form->findChild<QWidget *>(QStringLiteral("BackupDetailTab")));
             return form;
         }},
        {"archive-window",
         [&] { return std::make_unique<TDataArchiveManagerForm>(questions, QByteArray(), kDefaultArchiveAccountPassword); }},
        {"simulator-window", [&] { return std::make_unique<TSimulatorMonitorForm>(home.path()); }},
        {"simulator-setup", [] { return std::make_unique<TSimulatorSetupForm>(); }},
        {"slave-login", [] { return std::make_unique<TSlaveConnectionForm>(); }},
    };
    // A picture that cannot be saved is counted and the rest still run; the exit code is then 1,
    // while wrong usage gives 2.
    int failed = 0;
    for (const auto &w : windows) {
        std::unique_ptr<QWidget> window = w.make();
        window->show();
        settle(500);
        const QString file = QDir(out).filePath(QString::fromLatin1(w.name) + QStringLiteral(".png"));
        // For PNG the 9 affects only compression, where a low value means a smaller file; the
        // pixels stay exact.
        const bool ok = window->grab().save(file, "PNG", 9);
        std::printf("%s %dx%d %s\n", qPrintable(file), window->width(), window->height(), ok ? "saved" : "NOT SAVED");
        failed += ok ? 0 : 1;
        window->close();
    }
    return failed ? 1 : 0;
}
