#pragma once
#include "shell/CommandLine.h"
#include "shell/ConsoleRun.h"
#include "shell/QuorvexMainForm.h"
#include "common/SecretMask.h"
#include "common/Tis620.h"

#include <QByteArray>
#include <cstdio>
#include <functional>
#include <memory>

class QListWidget;
class QTreeWidget;

namespace quorvex {

// Hands every line a list gets to `print`, as it gets it.
void echoList(QListWidget *list, std::function<void(const QByteArray &)> print);
// Prints the error rows of the event log (a refused login or MySQL connection is reported only
// there); its other rows repeat the shell lines the Log list already shows.
void echoEventErrors(QTreeWidget *tree, std::function<void(const QByteArray &)> print);

// The console's answers: a question is confirmed only when the command line says --yes; messages
// are report lines.
class ConsoleQuestions : public QuestionSink {
public:
    ConsoleQuestions(bool yes, std::function<void(const QByteArray &)> line) : yes_(yes), line_(std::move(line)) {}
    bool confirm(const QByteArray &text) override {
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
    void message(const QByteArray &text, int) override { line_(text); }
    bool declined = false;

private:
    bool yes_;
    std::function<void(const QByteArray &)> line_;
};

// A command that removes a server's MySQL runs only with --yes; without it, it prints why on standard
// error and the caller ends with ExitRefused before anything is fetched or connected.
inline bool confirmedOnCommandLine(const CommandLine &cl) {
    if (cl.yes)
        return true;
    std::fprintf(stderr,
                 "quorvex %s: refused: this removes the MySQL server and data of the main server; run it again "
                 "with --yes to confirm\n",
                 qPrintable(cl.command));
    return false;
}

// What a console run needs before its window is made: the passwords it was given and the report.
struct ConsoleTask {
    explicit ConsoleTask(const CommandLine &cl)
        : report(ConsoleReport::forStdout()), condenser(report), verbose(cl.verbose), yes(cl.yes) {
        options.settingsPath = cl.settingsPath;
        options.headless = true;
        options.questions = &questions;
    }
    // False (the reason on standard error) when the given passwords cannot be read.
    bool preparePasswords(const CommandLine &cl) {
        ConsolePasswords given;
        QString error;
        if (!given.load(cl.passwordFile, &error)) {
            std::fprintf(stderr, "quorvex %s: %s\n", qPrintable(cl.command), qPrintable(error));
            return false;
        }
        for (const QString &p : std::as_const(given.values))
            registerSecret(p);
        credentials = std::make_unique<ConsoleCredentialStore>(std::move(given), makeSystemCredentialStore());
        options.credentials = credentials.get();
        return true;
    }
    // The window, not shown: its information list and event-log errors on the console, the Log tab
    // and the terminal with --verbose.
    void prepareForm(TQuorvexMainForm &form) {
        if (verbose) {
            echoList(form.ServerInfoMemo, [this](const QByteArray &l) { report.line(l); });
            echoList(form.LogMemo, [this](const QByteArray &l) { report.line("log: " + l); });
        } else {
            echoList(form.ServerInfoMemo, [this](const QByteArray &l) { condenser.add(l); });
        }
        echoEventErrors(form.lvLog, [this](const QByteArray &l) { line(l); });
        form.LoadSettings();
    }

    // A line that is printed as it is, after the summary of what came before it.
    void line(const QByteArray &text) {
        condenser.flush();
        report.line(text);
    }

    MainFormOptions options;
    std::unique_ptr<ConsoleCredentialStore> credentials;
    ConsoleReport report;
    ReportCondenser condenser;
    bool verbose;
    bool yes;
    // After `yes`, which it is made from.
    ConsoleQuestions questions{yes, [this](const QByteArray &l) { line(tis620ToUnicode(l).toLocal8Bit()); }};
};

} // namespace quorvex
