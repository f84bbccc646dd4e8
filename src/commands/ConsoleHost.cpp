#include "commands/ConsoleHost.h"

#include "backup/RunLock.h"
#include "common/KAVApplicationUtil.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"
#include "mainserver/ServerProfile.h"
#include "online/OnlineDatasetClient.h"

#include <QCoreApplication>
#include <cstdio>

namespace quorvex {
namespace {
// Shell and server text is TIS-620; the console writes the local encoding. A carriage return that
// ended a shell line is not printed.
QByteArray consoleText(const QByteArray &tis620) {
    QByteArray shown = tis620;
    while (shown.endsWith('\r'))
        shown.chop(1);
    return tis620ToUnicode(shown).toLocal8Bit();
}
} // namespace

int TakeConsoleLock(RunLock &lock, const CommandLine &cl) {
    if (lock.tryLock())
        return ExitDone;
    if (lock.holderPid() == 0 && !lock.error().isEmpty()) {
        std::fprintf(stderr, "quorvex %s: %s\n", qPrintable(cl.command), qPrintable(lock.error()));
        return ExitFailed;
    }
    std::printf("%s\n", lock.refusal().constData());
    std::fflush(stdout);
    return ExitRefused;
}

bool confirmedOnCommandLine(const CommandLine &cl) {
    if (cl.yes)
        return true;
    std::fprintf(stderr,
                 "quorvex %s: refused: this removes the MySQL server and data of the main server; run it again "
                 "with --yes to confirm\n",
                 qPrintable(cl.command));
    return false;
}

bool ConsoleQuestions::confirm(const QByteArray &text) {
    QByteArray question = text;
    question.replace('\r', ' ').replace('\n', ' ');
    if (yes_) {
        line_("Confirmed by --yes: " + question);
        return true;
    }
    declined = true;
    line_("Not confirmed (run with --yes to confirm): " + question);
    return false;
}

void ConsoleQuestions::message(const QByteArray &text, int) { line_(text); }

int RunConsole(int argc, char **argv, const CommandLine &cl) {
    switch (cl.action) {
    case CommandLine::Action::Print:
        std::fputs(qPrintable(cl.text), stdout);
        return ExitDone;
    case CommandLine::Action::Usage:
    case CommandLine::Action::Window:
        std::fputs(qPrintable(cl.text), stderr);
        return ExitUsage;
    case CommandLine::Action::Run:
        break;
    }
    // No screen is needed, nor asked for: the commands run from timers and on hosts without one.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvex"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvex"));
    // A named server's run logs into that server's folder, so the servers' logs stay apart.
    if (!cl.server.isEmpty())
        SetAppLogFolder(ServerProfile(cl.server).logFolder());
    // Diagnostic trace of the online clients, beside the application log.
    InstallDiagnosticTrace(AppLogFolder() + QStringLiteral("/") + ProgramFileName() + QStringLiteral("-trace.txt"));
    if (!cl.run) {
        std::fprintf(stderr, "quorvex: no runner for '%s'\n", qPrintable(cl.command));
        return ExitUsage;
    }
    return cl.run(cl);
}

// A list of the window (the server information list, the Log tab) as console lines.
class ConsoleHost::Lines : public LineListSink {
public:
    explicit Lines(std::function<void(const QByteArray &)> print) : print_(std::move(print)) {}
    int count() const override { return count_; }

protected:
    void doAppendLine(const QByteArray &line, bool) override {
        ++count_;
        print_(consoleText(line));
    }
    // The unfinished last line of a list is the window's; the console prints whole lines only.
    void doReplaceLast(const QByteArray &) override {}

private:
    std::function<void(const QByteArray &)> print_;
    int count_ = 0;
};

// The event log: its error rows (a refused login or MySQL connection is reported only there); its
// other rows repeat the shell lines the Log tab already has.
class ConsoleHost::Events : public EventLogSink {
public:
    explicit Events(ConsoleHost &host) : host_(host) {}

protected:
    int doAddRow(const QString &, const QByteArray &text, int icon) override {
        if (icon == IconError)
            host_.line("error: " + consoleText(text));
        return rows_++;
    }
    void doSetRowText(int, const QByteArray &) override {}

private:
    ConsoleHost &host_;
    int rows_ = 0;
};

class ConsoleHost::NoProgress : public ProgressSink {
public:
    void setMaximum(qint64 max) override { max_ = max; }
    qint64 maximum() const override { return max_; }
    void setPosition(qint64) override {}
    void setVisible(bool) override {}

private:
    qint64 max_ = 100;
};

ConsoleHost::ConsoleHost(const CommandLine &cl)
    : cl_(cl), programFolder_(CommandProgramFolder(cl)), report_(ConsoleReport::forStdout()),
      condenser_(report_),
      questions_(cl.yes, [this](const QByteArray &l) { line(tis620ToUnicode(l).toLocal8Bit()); }) {}

ConsoleHost::~ConsoleHost() {
    // The sessions and the embedded server go before the sinks they report to.
    work_.reset();
    embedded_.LogSink = nullptr;
    embedded_.ErrorSink = nullptr;
    embedded_.close();
}

bool ConsoleHost::prepare() {
    ConsolePasswords given;
    QString error;
    if (!given.load(cl_.passwordFile, &error)) {
        std::fprintf(stderr, "quorvex %s: %s\n", qPrintable(cl_.command), qPrintable(error));
        return false;
    }
    for (const QString &p : std::as_const(given.values))
        registerSecret(p);
    // A named server's passwords are its own in the store; the ones given for the run are the run's.
    std::unique_ptr<CredentialStore> stored = makeSystemCredentialStore();
    if (!cl_.server.isEmpty())
        stored = ServerProfile(cl_.server).credentials(std::move(stored));
    credentials_ = std::make_unique<ConsoleCredentialStore>(std::move(given), std::move(stored));

    if (cl_.verbose) {
        serverInfo_ = std::make_unique<Lines>([this](const QByteArray &l) { report_.line(l); });
        log_ = std::make_unique<Lines>([this](const QByteArray &l) { report_.line("log: " + l); });
    } else {
        serverInfo_ = std::make_unique<Lines>([this](const QByteArray &l) { condenser_.add(l); });
    }
    events_ = std::make_unique<Events>(*this);
    noProgress_ = std::make_unique<NoProgress>();

    MainFormSettingsStore store(cl_.settingsPath, credentials_.get());
    work_ = std::make_unique<MainServerWork>(store.filePath(), programFolder_, QString());
    work_->Headless = true;
    work_->Questions = &questions_;
    work_->Sinks.events = events_.get();
    work_->Sinks.serverInfo = serverInfo_.get();
    work_->Sinks.log = log_.get();
    work_->Sinks.pg = noProgress_.get();
    work_->Sinks.pg2 = noProgress_.get();
    work_->Fields = [this] { return settings_; };

    // The window's values, as it would load them; nothing is written back.
    QString note;
    settings_ = store.load(&note);
    for (const QString *p : {&settings_.MainServerPasswordEdit, &settings_.MainServerMySQLPasswordEdit,
                             &settings_.LocalRootMySQLPassword})
        registerSecret(*p);
    if (!note.isEmpty())
        work_->AddLog(unicodeToTis620(note));
    work_->MainSession->MySQLThroughSSH = settings_.MySQLThroughSSH;
    work_->SecondSession->MySQLThroughSSH = settings_.MySQLThroughSSH;

    embedded_.WorkingDirectory = programFolder_;
    embedded_.ErrorSink = serverInfo_.get();
    viewer_.ProgramFolder = programFolder_;
    viewer_.ServerInfo = serverInfo_.get();
    return true;
}

bool ConsoleHost::openBackupCopy(const QString &name, BackupCopyViewer::Opening how) {
    viewer_.PavixDB = unicodeToTis620(settings_.PavixDBEdit);
    embedded_.clearLastError();
    return viewer_.OpenBackupCopy(name, how);
}

ProgressSink &ConsoleHost::noProgress() { return *noProgress_; }

void ConsoleHost::line(const QByteArray &text) {
    condenser_.flush();
    report_.line(text);
}

void ConsoleHost::progress(const QByteArray &text) {
    condenser_.flush();
    report_.progress(text);
}

void ConsoleHost::finish() {
    condenser_.flush();
    report_.finish();
}

} // namespace quorvex
