#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace quorvex {

class EmbeddedServer;

// The exact catch-up of a backup copy from the server's binary log.
//
// Every table of the copy was copied at a known binary-log position, its cut: the InnoDB tables (and
// every table the backup tool copied with them) at the position the tool recorded, each MyISAM batch
// at the position read while its lock was held. The journal closes at one more position. A logged
// change lies after a table's cut and before the close exactly when the copy lacks it, so it is applied
// to the copy once; one before the cut is already in the copy and is passed over.
//
// The log is read with the server's own reader (mariadb-binlog), whose text is split here into events
// at its "# at N" markers and into transactions (event groups). A group's tables come from its
// statements' targets (single-table INSERT/REPLACE/UPDATE/DELETE) and from its Table_map events.
// A group whose tables cannot be told, one whose tables were cut at different points around it, and a
// row event inside the window are refused and listed, never guessed.

// A position in the run's list of binary-log files: the file's index and the byte offset in it.
struct BinlogPosition {
    int file = 0;
    qint64 pos = 0;
    friend bool operator<(const BinlogPosition &a, const BinlogPosition &b) {
        return a.file != b.file ? a.file < b.file : a.pos < b.pos;
    }
    friend bool operator>=(const BinlogPosition &a, const BinlogPosition &b) { return !(a < b); }
    friend bool operator==(const BinlogPosition &a, const BinlogPosition &b) {
        return a.file == b.file && a.pos == b.pos;
    }
};

// A table by its SQL names (database and table, bytes as the server lists them: TIS-620).
struct TableName {
    QByteArray database, table;
    friend bool operator<(const TableName &a, const TableName &b) {
        return a.database != b.database ? a.database < b.database : a.table < b.table;
    }
    friend bool operator==(const TableName &a, const TableName &b) {
        return a.database == b.database && a.table == b.table;
    }
};

// Where each table of the copy was cut and where the journal closed. File names are those of the
// server's binary log ("mysql-bin.000003"), in the server's order.
class BinlogCutList {
public:
    QByteArrayList files;
    BinlogPosition defaultCut; // the backup tool's position: every table no MyISAM batch copied
    QMap<TableName, BinlogPosition> cuts;
    BinlogPosition close;

    BinlogPosition cutOf(const TableName &t) const { return cuts.value(t, defaultCut); }
    BinlogPosition earliestCut() const;
    // The index of a file in `files`, added at the end when it is new; -1 for an empty name.
    int fileIndex(const QByteArray &name);

    // The list as a text file that travels with the copy: one line per entry, names in hex.
    QByteArray toText() const;
    static std::optional<BinlogCutList> fromText(const QByteArray &text);
};

// "file\tposition[\tgtid]" as the backup tool writes its xtrabackup_binlog_info.
std::optional<std::pair<QByteArray, qint64>> ParseBinlogInfo(const QByteArray &text);

// What a statement of a logged Query event is to the catch-up.
struct StatementTarget {
    enum Kind { Change, Control, Unknown } kind = Unknown;
    std::optional<TableName> table; // Change: the one table it writes (database empty: the current one)
    QByteArray why;                 // Unknown: why its table cannot be told
};
// A name of a statement sent in `charset` as the copy knows it (TIS-620): the client's bytes for
// tis620, binary and plain ASCII, converted from utf8; nothing when it cannot be written exactly.
std::optional<QByteArray> NameInTis620(const QByteArray &name, const QByteArray &charset);

// Reads the target of one statement: single-table INSERT/REPLACE/UPDATE/DELETE name their table;
// BEGIN/COMMIT and the like are control; anything else (DDL, multi-table changes, statements that read
// other tables, executable comments) is unknown.
StatementTarget StatementTargetOf(const QByteArray &sql);

// One event of the reader's text: its position, its kind (the word after the header's end_log_pos and
// checksum: "Query", "GTID", "Xid", "Table_map:", "Write_rows:", ...), its header and its statements
// without their delimiters.
struct BinlogEvent {
    qint64 pos = 0;
    QByteArray kind;
    QByteArray header;
    QByteArrayList statements;
};

// A transaction of the log (or a statement logged on its own).
struct BinlogGroup {
    BinlogPosition start;
    QList<BinlogEvent> events;
};

// Splits mariadb-binlog's text (fed in pieces of any size) into events and event groups. A statement
// ends at the delimiter "/*!*/;" outside quotes, so one that holds the delimiter or "# at" in a string
// stays whole. The files follow one another; each begins with its format description event.
class BinlogTextSplitter {
public:
    explicit BinlogTextSplitter(std::function<void(const BinlogGroup &)> onGroup) : m_onGroup(std::move(onGroup)) {}
    void feed(const QByteArray &text);
    void finish();

private:
    void line(const QByteArray &text);
    void statementDone();
    void eventDone();
    void closeGroup();

    std::function<void(const BinlogGroup &)> m_onGroup;
    QByteArray m_pending;   // text not yet split
    QByteArray m_statement; // the statement being read
    char m_quote = 0;
    bool m_escape = false;
    bool m_delimiterSet = false;
    std::optional<BinlogEvent> m_event;
    std::optional<BinlogGroup> m_group;
    int m_file = -1;
};

// The decision for one group against the cut list.
struct GroupDecision {
    enum Action { Apply, InCopy, Refuse, AfterClose, Nothing } action = Nothing;
    QList<TableName> tables;
    QByteArray why; // Refuse: the reason
};
// The log's session as the decisions follow it: the database in use (TIS-620, as the cut list names
// it) and the client's character set, both printed by the reader only where they change.
struct BinlogSession {
    QByteArray database;
    bool databaseKnown = true;
    QByteArray charset; // empty: not yet known
    void note(const QByteArray &setting);
};
// `session` is the log's session when the group begins; the group's settings carry it on.
GroupDecision DecideGroup(const BinlogGroup &group, const BinlogCutList &cuts, BinlogSession &session);

// Applies the logged changes of a copy's binary-log files on the embedded server opened on it.
class BinlogCatchUp {
public:
    EmbeddedServer &server;
    QString readerProgram = QStringLiteral("mariadb-binlog");
    std::function<void(const QByteArray &)> report;        // a refused or failed group
    // Called at each group with its position; false cancels the run.
    std::function<bool(const BinlogPosition &)> progress;

    explicit BinlogCatchUp(EmbeddedServer &s) : server(s) {}

    // Runs the reader over the files (paths in the order of cuts.files) and applies what belongs to
    // the copy. False when the reader could not run or failed, or the run was cancelled.
    bool run(const BinlogCutList &cuts, const QStringList &filePaths);
    QByteArray error() const { return m_error; }

    qint64 Applied = 0, InCopy = 0, Refused = 0, Failed = 0;

private:
    void onGroup(const BinlogGroup &group);
    void applyGroup(const BinlogGroup &group);
    void noteSession(const QByteArray &statement);
    bool syncSession();

    const BinlogCutList *m_cuts = nullptr;
    bool m_stopped = false;
    QByteArray m_error;
    BinlogSession m_log;                         // the decisions' view of the log's session
    QByteArray m_database;                       // the log's "use" statement in effect
    QMap<QByteArray, QByteArray> m_session;      // the log's session settings, by variable
    QMap<QByteArray, QByteArray> m_sessionSent;  // those the embedded connection has
    QByteArray m_databaseSent;
};

} // namespace quorvex
