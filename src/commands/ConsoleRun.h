#pragma once
#include "mainserver/MainFormSettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <cstdio>
#include <memory>

namespace quorvex {

// Passwords of a console run that are not in a credential store: from $QUORVEX_SSH_PASSWORD,
// $QUORVEX_MYSQL_PASSWORD and $QUORVEX_MYSQL_ROOT_PASSWORD, then (overriding those) from a file of
// "ssh=", "mysql=" and "mysql-root=" lines. Never from the command line, which other users can read.
// The variables are removed from the environment once read, so no program the run starts inherits
// them.
struct ConsolePasswords {
    QHash<MainFormPassword, QString> values;
    // False with `error` set when the file cannot be read, is readable by other users, or holds a
    // line it does not know.
    bool load(const QString &passwordFile, QString *error);
};

// A credential store that answers the given passwords itself and asks `fallback` (may be null) for
// the others. The given ones are for the run only: writes of them go nowhere.
class ConsoleCredentialStore : public CredentialStore {
public:
    ConsoleCredentialStore(ConsolePasswords given, std::unique_ptr<CredentialStore> fallback);
    Status read(const QString &key, QString &value) override;
    bool write(const QString &key, const QString &value) override;
    QString lastError() const override;

private:
    const QString *given(const QString &key) const;
    QHash<QString, QString> given_;
    std::unique_ptr<CredentialStore> fallback_;
};

// Standard output of a console run: report lines as they come, and the progress of a long transfer
// as one line rewritten in place on a terminal, or as a line every few seconds otherwise.
class ConsoleReport {
public:
    ConsoleReport(std::FILE *out, bool terminal);
    static ConsoleReport forStdout();
    void line(const QByteArray &text);
    void progress(const QByteArray &text);
    // Ends an open progress line (before the program exits).
    void finish();

    static constexpr qint64 kProgressEveryMs = 5000;

private:
    std::FILE *out_;
    bool terminal_;
    bool progressOpen_ = false;
    QElapsedTimer sinceProgress_;
};

// The console's short form of the window's information list: runs of routine lines become one line
// ("Tool files: 34 checked, 2 downloaded", "Uploaded: innobackupex, nc"), probe headings whose result
// follows on the next line are left out. Every other line, errors and failures among them, passes
// as it is. --verbose bypasses it.
class ReportCondenser {
public:
    explicit ReportCondenser(ConsoleReport &report) : report_(report) {}
    void add(const QByteArray &line);
    // Prints the summary of an open run of lines.
    void flush();

private:
    enum class Run { None, ToolFiles, Uploads };
    ConsoleReport &report_;
    Run run_ = Run::None;
    int checked_ = 0;
    int downloaded_ = 0;
    QList<QByteArray> uploaded_;
};

// Ctrl-C and systemctl stop (SIGINT, SIGTERM) asked of a long console command: from
// CatchStopSignals() on they no longer end the process at once; the command asks StopSignalled()
// between its steps, stops its own processes and ends.
void CatchStopSignals();
bool StopSignalled();

} // namespace quorvex
