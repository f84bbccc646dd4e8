#pragma once
#include "remote/MySQLConnection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class QProcess;

namespace quorvex {

class Dataset;
class LineListSink;

// The embedded-server connection: a MySQL server started on a local data directory (a backup copy)
// with a list of command-line parameters. The server runs in a helper process of ours
// (quorvex_embedded), one per open, so a copy that crashes the server ends the helper only.
//
// Events: the server's log and error-log text goes line by line to `LogSink`; every error adds
// "MySQL-Error:" + message to `ErrorSink` (selected) and comes back as a failed SqlStatus.
// Statements on a closed connection open it first, with the parameters as they stand.
// Waits process the window's events, so the window stays alive while the server starts.
class EmbeddedServer {
public:
    EmbeddedServer();
    ~EmbeddedServer();
    EmbeddedServer(const EmbeddedServer &) = delete;
    EmbeddedServer &operator=(const EmbeddedServer &) = delete;

    // The parameter list the server starts from, before any copy is opened.
    static QStringList defaultParams();

    // The server's parameter lines, in order. Relative paths resolve against WorkingDirectory.
    QStringList Params;
    QByteArray Database;
    QByteArray UserName = "root";
    // The character set is always tis620 (the connection class sets it).

    // The folder the server runs in: the program folder. Empty: the current folder.
    QString WorkingDirectory;
    // The helper program. Empty: $QUORVEX_EMBEDDED_HELPER, else quorvex_embedded beside the program
    // (installed: in <prefix>/lib/quorvex/).
    QString HelperPath;

    LineListSink *LogSink = nullptr;   // MySQLLog
    LineListSink *ErrorSink = nullptr; // ServerInfoMemo

    // Every wait for the helper ends: at the task's Cancel (when set; it is asked a few times a
    // second), or when the helper gave no answer for this long: the start of the server, and one
    // statement (0: no limit but Cancel). The helper is stopped then and the call fails saying so.
    std::function<bool()> CancelRequested;
    int StartLimitSeconds = 600;
    int StatementLimitSeconds = 4 * 3600;

    // Replaces every line that begins with "--" + name + "=" (exactly that many characters, case
    // sensitive) by "--" + name + "=" + value. A name with no such line changes nothing.
    void SetEmbeddedParam(const QString &name, const QString &value);
    // The data directory: writes the "--datadir=" line.
    void setDataDirectory(const QString &dir) { SetEmbeddedParam(QStringLiteral("datadir"), dir); }

    // Starts the server with the parameters and connects. An open connection is closed first.
    SqlStatus open();
    // Shuts the server down cleanly (its changes are written back into the data directory). Does
    // nothing while a statement is waiting for its answer.
    void close();
    bool isOpen() const;
    QByteArray serverVersion() const { return m_version; }
    // The last error reported (ok when none since clearLastError()).
    const SqlStatus &lastError() const { return m_lastError; }
    void clearLastError() { m_lastError = SqlStatus(); }

    // The complete result of one statement (closed dataset when it gives no result set).
    SqlStatus query(const QByteArray &sql, Dataset &out);
    // The same as a data packet (empty when the statement gives no result set).
    SqlStatus queryData(const QByteArray &sql, QByteArray &packet);
    // The first field of the first row; `value` is left untouched when there is no row.
    SqlStatus queryValue(const QByteArray &sql, QVariant &value);
    // A statement without a result set.
    SqlStatus execute(const QByteArray &sql, quint64 *affectedRows = nullptr);

    // Statements without result sets, run one after another in one exchange with the server: a long
    // run of short statements (the journal replays) spends its time in the server, not waiting on
    // the pipe. A control statement (a change of database or character set) that fails ends the
    // batch there, so nothing after it runs in the wrong database or character set.
    struct BatchStatement {
        QByteArray sql;
        bool control = false;
    };
    // Called in order for every statement that ran, as its answer comes, with its index in the batch;
    // a failure has gone to ErrorSink just before, as with execute().
    using BatchAnswer = std::function<void(qsizetype index, const SqlStatus &status, quint64 affectedRows)>;
    // Waits for the whole batch; the statement time limit counts from each answer to the next.
    // `ran`: how many statements ran (those after a failed control statement did not). Fails only
    // when the exchange did (the helper ended, was cancelled or overdue, or answered out of turn);
    // `ran` then counts the statements answered before.
    SqlStatus executeBatch(const QList<BatchStatement> &statements, const BatchAnswer &answer, qsizetype *ran = nullptr);

    // The helper program that will be started, and the process id of the running one (0: none).
    QString helperProgram() const;
    qint64 helperProcessId() const;

private:
    struct Reply {
        char type = 0;
        QByteArray payload;
    };
    SqlStatus request(char type, const QByteArray &sql, Reply &reply);
    // Opens the connection when needed and checks that no exchange is under way.
    SqlStatus readyForRequest();
    // Waits for the next answer frame, forwarding log text meanwhile. False when the helper ended.
    bool waitForReply(Reply &reply, int limitSeconds);
    void pumpLog(bool final);
    void forwardLog(const QByteArray &text, bool final);
    SqlStatus fail(const SqlStatus &status);
    SqlStatus helperGone(const char *context);
    void shutdown();
    void stopHelper();

    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    QByteArray m_version;
    SqlStatus m_lastError;
    bool m_started = false;
    bool m_busy = false;
    bool m_closing = false;
    // Error log tailing.
    QString m_logPath;
    qint64 m_logOffset = 0;
    QByteArray m_logPartial;    // an unfinished line of the file
    QByteArray m_stderrPartial; // an unfinished line of the helper's standard error
    QByteArray m_startLog;      // log text since this start, to name the reason of a failed start
    QByteArray m_waitFailure;   // why the last wait gave up on a running helper (cancel, time limit)
};

// The first error the server logged (the cause; what follows is usually its consequence), without
// the log's time stamp and decoration. Empty when the text holds none.
QByteArray firstServerError(const QByteArray &logText);

} // namespace quorvex
