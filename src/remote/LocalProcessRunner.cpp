/*
 * Runs a local command line to its end and shows its output as it arrives, while the caller's
 * event loop keeps turning. Raw bytes pass through the splitter, which cuts them into pieces
 * marked as a new line or the continuation of the last one, and the runner turns these into
 * console appends, replacements or clears. Cancelling and the time limit share one path: the
 * process is killed, and the wait ends through its normal finish signal.
 */
#include "remote/LocalProcessRunner.h"

#include "common/Tis620.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace quorvex {

// State carries over between calls, since a read may end anywhere. "ab\r\ncd" gives "ab" and "cd",
// both starting a line; a following "ef\n" gives "ef" as a continuation, so the console shows
// "cdef".
QList<ConsoleOutputSplitter::Piece> ConsoleOutputSplitter::feed(const QByteArray &bytes) {
    QList<Piece> out;
    QByteArray text;
    auto flushText = [&] {
        if (!text.isEmpty()) {
            out.append({text, m_atLineStart});
            m_atLineStart = false;
            text.clear();
        }
    };
    auto endLine = [&] {
        flushText();
        // Still true after the flush only when no text came since the last line end.
        if (m_atLineStart)
            out.append({QByteArray(), true}); // an empty line is still a line
        m_atLineStart = true;
    };
    for (char c : bytes) {
        // Kept in a member so that a CR ending one read and an LF opening the next count as one
        // line end.
        const bool lfAfterCR = m_afterCR && c == '\n';
        m_afterCR = false;
        if (lfAfterCR)
            continue; // the CR already ended this line
        if (c == '\r') {
            endLine();
            m_afterCR = true;
        } else if (c == '\n') {
            endLine();
        } else if (c == '\f') {
            // Text before the form feed must go out first, or it would appear after the clear.
            flushText();
            out.append({QByteArray("\f"), m_atLineStart});
            m_atLineStart = true;
        } else {
            text.append(c);
        }
    }
    flushText();
    return out;
}

LocalProcessRunner::LocalProcessRunner(QObject *parent) : QObject(parent) {}

LocalProcessRunner::~LocalProcessRunner() {
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

void LocalProcessRunner::ShowOutput(const QByteArray &text, bool startsOnNewLine) {
    if (text == "\f") {
        m_consoleLastLine.clear();
        if (Console)
            Console->clear();
        return;
    }
    if (startsOnNewLine) {
        m_consoleLastLine = text;
        if (Console)
            Console->appendLine(text, true);
    } else {
        // The console can only replace a whole line, so the full text is kept here: "Load" then
        // "ing" redraws the line as "Loading".
        m_consoleLastLine += text;
        if (Console)
            Console->replaceLast(m_consoleLastLine);
    }
}

void LocalProcessRunner::Cancel() {
    if (m_process && m_running) {
        m_cutOff = true;
        m_process->kill();
    }
}

LocalProcessRunner::Result LocalProcessRunner::Run(const QString &commandLine, const QString &currentFolder) {
    Result result;
    // The wait below serves events, so a click can call in here again while the first program
    // runs.
    if (m_running) {
        result.error = QStringLiteral("Another local program is still running");
        return result;
    }
    const QByteArray executeLine = "Execute :  " + unicodeToTis620(commandLine);
    if (ServerInfo)
        ServerInfo->appendLine(executeLine, true);
    m_consoleLastLine = executeLine;
    if (Console)
        Console->appendLine(executeLine, true);
    if (OnConsoleShown)
        OnConsoleShown(true);

    // No shell is involved: pipes and redirections reach the program as plain arguments.
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty()) {
        result.error = QStringLiteral("Empty command line");
        if (OnConsoleShown)
            OnConsoleShown(false);
        return result;
    }

    QProcess process;
    ConsoleOutputSplitter splitter;
    QEventLoop loop;
    process.setProgram(words.takeFirst());
    process.setArguments(words);
    if (!currentFolder.isEmpty())
        process.setWorkingDirectory(currentFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice()); // a console program waiting for input would never end

    auto readOutput = [&] {
        for (const auto &piece : splitter.feed(process.readAllStandardOutput()))
            ShowOutput(piece.text, piece.startsOnNewLine);
    };
    connect(&process, &QProcess::readyReadStandardOutput, &loop, readOutput);
    connect(&process, &QProcess::finished, &loop, [&] {
        // Picks up output still buffered at exit, before the loop ends.
        readOutput();
        loop.quit();
    });
    // A failed start never emits finished; a crash does, so only this error has to end the loop.
    connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer limit;
    bool timedOut = false;
    if (TimeoutMs > 0) {
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            Cancel();
        });
    }

    m_running = true;
    m_cutOff = false;
    m_process = &process;
    process.start();
    if (TimeoutMs > 0)
        limit.start(TimeoutMs);
    // The window's events go on being served while we wait; the loop ends with the program.
    if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart)
        loop.exec();
    m_process = nullptr;
    m_running = false;

    if (process.error() == QProcess::FailedToStart) {
        result.error = process.errorString();
    } else {
        result.started = true;
        result.cutOff = m_cutOff;
        // A program cut off by Cancel never counts as a normal end, even if it exited by itself
        // just before the kill.
        result.exitedNormally = process.exitStatus() == QProcess::NormalExit && !m_cutOff;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        if (ServerInfo) {
            if (m_cutOff)
                ServerInfo->appendLine(timedOut ? "Program stopped: no end after " +
                                                      QByteArray::number(TimeoutMs) + " ms"
                                                : QByteArray("Program stopped"),
                                       false);
            ServerInfo->appendLine("Exit code : " + QByteArray::number(result.exitCode), false);
        }
    }
    if (OnConsoleShown)
        OnConsoleShown(false);
    return result;
}

} // namespace quorvex
