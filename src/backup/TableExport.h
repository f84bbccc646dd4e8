#pragma once
#include "backup/BackupVerify.h"
#include "backup/RunLock.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace quorvex {

class MySQLConnection;

// A table named on the command line as [DB.]TABLE: the database is the part before the first dot, the
// given default (the "PAVIX DB" setting) without one. Names are TIS-620 bytes, as the connections send
// them, and only ever reach SQL through sqlQuoteIdentifier.
struct CopyTableName {
    QByteArray database;
    QByteArray table;

    // Empty optional with `error` set for an empty part, a name longer than 64 characters or one
    // with a NUL or a character TIS-620 cannot write.
    static std::optional<CopyTableName> parse(const QString &text, const QString &defaultDatabase, QString *error);
    // `db`.`table`
    QByteArray quoted() const;
    // db.table as the user wrote it (for report lines).
    QByteArray shown() const;
};

// One table of a backup copy taken out as SQL: the copy is never opened itself (a private working
// duplicate of it is, see CopyWorkingDuplicate) and its lock is held from Open() to the object's end,
// so retention, a restore or a verification leave it alone meanwhile.
//
// The rows are written byte for byte: every string, binary, enumeration and spatial value as a hex
// literal of the bytes the copy stores (TIS-620 Thai, UTF-8, any binary), numbers and times as the
// server's text of them in a UTC session, so the text is plain ASCII whatever the client's
// character set, and the table loaded from it has the same CHECKSUM TABLE as the copy's.
class TableExport {
public:
    enum class Result {
        Done,
        Failed,  // a step failed; the report says which
        Refused, // no such copy or table, or the name to load under exists already
        Busy,    // another run holds the copy's lock (Refusal() names it)
    };

    TableExport(QString programFolder, std::function<void(const QByteArray &)> report);
    ~TableExport();

    // The embedded server's helper program (empty: its default).
    QString HelperPath;
    // The rows taken: the user's own SQL condition on the copy's table (empty: every row). It runs on
    // the working duplicate only.
    QByteArray Where;
    // The longest INSERT statement written, in bytes (a row longer than that has one of its own).
    // Below the 1 MB max_allowed_packet of the older servers.
    int StatementBytes = 512 * 1024;
    // Asked by the embedded server's waits on the copy: true ends the step that waits as failed.
    std::function<bool()> CancelRequested;

    // Takes the copy's lock, makes the working duplicate, opens it and finds the table there.
    Result Open(const QString &copyName, const CopyTableName &table);
    QByteArray Refusal() const { return m_refusal; }

    // The whole table as a file of SQL the mysql client loads into the database it is given: the
    // session settings, CREATE TABLE under the table's own name (no database named, and no DROP: it
    // stops where such a table exists) and the rows. Written under FILE.part (owner only) and renamed
    // into place once complete; an empty path writes to `out` instead (standard output).
    bool WriteSqlFile(const QString &path, std::FILE *out = nullptr);

    // The table loaded into a live server under `database`.`name` through `live`, never over an
    // existing table: Refused when the name is taken (the statement that creates it fails for a name
    // taken meanwhile, too). Foreign keys are left out of the new table (their names are the live
    // table's). A load that fails drops the table it created. Its rows are counted against the copy's.
    Result PutInto(MySQLConnection &live, const QByteArray &database, const QByteArray &name);

    // The rows written or loaded by the last call.
    qint64 Rows() const { return m_rows; }

    // The statements of a session that loads what this class writes: zero is kept in auto-increment
    // columns, times are read as UTC, no foreign key is checked.
    static QList<QByteArray> LoadSessionStatements();
    // The copy's CREATE TABLE text with its name replaced by `name` (already quoted, may be
    // qualified); without foreign keys when `foreignKeys` is false. Empty with `error` set when the text
    // does not begin as SHOW CREATE TABLE writes it.
    static QByteArray RenameCreateStatement(const QByteArray &create, const QByteArray &table, const QByteArray &name,
                                            bool foreignKeys, QByteArray *error);

private:
    struct Column {
        QByteArray name;
        enum class Kind { Bytes, Number, Bit, Text } kind = Kind::Bytes;
    };
    bool readColumns();
    // Every row, as INSERT statements into `into` handed to `statement` (false from it stops).
    bool forEachInsert(const QByteArray &into, const std::function<bool(const QByteArray &)> &statement);
    void problem(const QByteArray &text);

    QString m_programFolder;
    std::function<void(const QByteArray &)> m_report;
    std::unique_ptr<RunLock> m_lock;
    std::unique_ptr<CopyWorkingDuplicate> m_work;
    CopyTableName m_table;
    QByteArray m_create;
    QList<Column> m_columns;
    QList<QByteArray> m_order; // primary key columns, quoted
    QByteArray m_refusal;
    qint64 m_rows = 0;
};

} // namespace quorvex
