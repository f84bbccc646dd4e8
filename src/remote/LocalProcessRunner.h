#pragma once
#include "common/ReportSinks.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QProcess;

namespace quorvex {

// Cuts a console program's output into the pieces the console view shows: each piece tells whether it
// starts on a new line. Line ends (LF, CR LF, or a lone CR) end a line; a form feed is a piece of its own
// (the view clears) and what follows it starts on a new line. Pieces are given out as soon as the bytes
// arrive, so a line that is still being written shows up part by part.
class ConsoleOutputSplitter {
public:
    struct Piece {
        QByteArray text;
        bool startsOnNewLine = false;
        bool operator==(const Piece &o) const = default;
    };
    QList<Piece> feed(const QByteArray &bytes);

private:
    bool m_atLineStart = true;
    bool m_afterCR = false;
};

// Runs a console program on the workstation and waits for its end while the window stays alive,
// showing its output in the console view as it comes. One process at a time.
//
// Reports: "Execute :  <command line>" to the server information list (selected) and the console view;
// "Exit code : <n>" to the server information list when the program ends. Standard output and standard
// error are read together, in the order the program wrote them.
class LocalProcessRunner : public QObject {
public:
    explicit LocalProcessRunner(QObject *parent = nullptr);
    ~LocalProcessRunner() override;

    // Sinks, not owned, each optional.
    LineListSink *ServerInfo = nullptr; // the server information list
    LineListSink *Console = nullptr;    // the console view
    // Called with true before the program starts (the window shows the console view in place of the
    // server information list) and with false when the run is over.
    std::function<void(bool consoleShown)> OnConsoleShown;
    // A bound on one run in milliseconds; 0 waits as long as the program runs. A program cut off by it
    // (or by Cancel) is killed and reported.
    int TimeoutMs = 0;

    struct Result {
        bool started = false;
        bool exitedNormally = false; // ended by itself (not killed, not crashed)
        int exitCode = -1;
        bool cutOff = false;         // killed by the time bound or Cancel()
        QString error;               // why it could not be started
    };

    // The command line is split like a shell splits plain words and double-quoted strings, but no shell
    // runs it: the first word is the program, the rest its arguments. Empty current folder: ours.
    Result Run(const QString &commandLine, const QString &currentFolder);

    // True from the start of Run until the program has ended (the finished flag, inverted).
    bool IsRunning() const { return m_running; }
    // Kills the running program; Run then returns with cutOff set.
    void Cancel();

    // Applies one output piece to the console view (form feed clears, new line adds, else joins).
    void ShowOutput(const QByteArray &text, bool startsOnNewLine);

private:
    bool m_running = false;
    QProcess *m_process = nullptr;
    bool m_cutOff = false;
    QByteArray m_consoleLastLine; // what the console's last line holds, for joining pieces to it
};

} // namespace quorvex
