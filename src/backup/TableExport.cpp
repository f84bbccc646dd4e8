/*
 * Takes one table out of a backup copy and either writes it as an SQL file or creates it on a live
 * server. Open has to succeed first: it locks the copy, opens a working duplicate with its own
 * server and records the table's definition, columns and primary key. Both outputs then reuse that
 * state and get their rows from forEachInsert, which reads page by page and hands finished INSERT
 * statements to a callback. Messages go out through the report function, while the return value
 * tells whether the work succeeded.
 */
#include "backup/TableExport.h"

#include "backup/EmbeddedServer.h"
#include "common/NumberText.h"
#include "common/Quoting.h"
#include "common/Tis620.h"
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace quorvex {

// The split is at the first dot, so "a.b.c" means table "b.c" in database "a"; without a dot the
// default database is used. Both parts pass the same checks, and `error` must point to a string
// because each refusal writes to it.
std::optional<CopyTableName> CopyTableName::parse(const QString &text, const QString &defaultDatabase, QString *error) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QString db = dot < 0 ? defaultDatabase : text.left(dot);
    const QString table = dot < 0 ? text : text.mid(dot + 1);
    for (int i = 0; i < 2; ++i) {
        const QString &part = i == 0 ? db : table;
        const QString what = i == 0 ? QStringLiteral("database") : QStringLiteral("table");
        if (part.isEmpty()) {
            *error = QStringLiteral("'%1' names no %2").arg(text, what);
            return std::nullopt;
        }
        // 64 is MySQL's limit for an identifier. The round trip through TIS-620 refuses a name
        // with a character that set lacks, since the converted bytes would no longer name what the
        // user typed.
        if (part.size() > 64 || part.contains(QChar(0)) || tis620ToUnicode(unicodeToTis620(part)) != part) {
            *error = QStringLiteral("'%1' is not a %2 name").arg(part, what);
            return std::nullopt;
        }
    }
    // From here on the names are TIS-620 bytes, and the queries use them in that form; shown()
    // converts them back for messages.
    return CopyTableName{unicodeToTis620(db), unicodeToTis620(table)};
}

// Each half is quoted by itself, so a dot inside a name stays part of that name.
QByteArray CopyTableName::quoted() const { return sqlQuoteIdentifier(database) + '.' + sqlQuoteIdentifier(table); }

QByteArray CopyTableName::shown() const { return tis620ToUnicode(database + '.' + table).toLocal8Bit(); }

TableExport::TableExport(QString programFolder, std::function<void(const QByteArray &)> report)
    : m_programFolder(std::move(programFolder)), m_report(std::move(report)) {}

TableExport::~TableExport() = default;

void TableExport::problem(const QByteArray &text) { m_report(text); }

// WriteSqlFile writes these into the file and PutInto runs them on the live session, in both cases
// before the table is created.
QList<QByteArray> TableExport::LoadSessionStatements() {
    // The rows carry their own auto-increment values, zero included; TIMESTAMP values are written
    // in UTC; the table is loaded alone, so what it refers to need not be there.
    return {"SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'", "SET SESSION time_zone = '+00:00'",
            "SET SESSION foreign_key_checks = 0"};
}

// Puts `name` in place of the table's own name at the head of the definition. `name` goes in as it
// is, so the caller quotes it and may put a database before it. A definition with any other head
// returns empty with `error` set, and callers test for the empty result.
QByteArray TableExport::RenameCreateStatement(const QByteArray &create, const QByteArray &table, const QByteArray &name,
                                              bool foreignKeys, QByteArray *error) {
    const QByteArray head = "CREATE TABLE " + sqlQuoteIdentifier(table) + " (";
    if (!create.startsWith(head)) {
        *error = "the copy's definition of the table does not begin with " + head;
        return {};
    }
    // One character less than the head, so the body keeps its opening parenthesis.
    QByteArray body = create.mid(head.size() - 1);
    if (!foreignKeys) {
        QList<QByteArray> lines = body.split('\n');
        // SHOW CREATE TABLE puts each constraint on its own line, so whole lines can be dropped.
        // Latin-1 maps each byte to one character, which lets the pattern run over names in any
        // single-byte set.
        static const QRegularExpression foreignKey(QStringLiteral("^\\s*CONSTRAINT\\s.*\\sFOREIGN KEY\\s"));
        bool dropped = false;
        // Walking backwards keeps the indexes of the lines still to be visited valid after a
        // removal.
        for (qsizetype i = lines.size() - 1; i >= 0; --i)
            if (foreignKey.match(QString::fromLatin1(lines.at(i))).hasMatch()) {
                lines.removeAt(i);
                dropped = true;
            }
        // The definition list's last line before ") ENGINE=..." loses the comma a dropped line left.
        for (qsizetype i = 1; dropped && i < lines.size(); ++i)
            if (lines.at(i).startsWith(')') && lines.at(i - 1).endsWith(',')) {
                lines[i - 1].chop(1);
                break;
            }
        body = lines.join('\n');
    }
    return "CREATE TABLE " + name + " " + body;
}

// Refused means the request does not fit the copy, Busy that another process holds the copy's
// lock, Failed that a step went wrong. The steps run from the cheapest to the dearest, so a wrong
// copy name is turned down before anything is locked or duplicated.
TableExport::Result TableExport::Open(const QString &copyName, const CopyTableName &table) {
    m_table = table;
    const QString copy = QDir(m_programFolder).filePath(QStringLiteral("Backup/") + copyName);
    // The name is checked before the disk is asked, so a text that is no copy name never reaches
    // the file system as a path.
    if (!IsBackupCopyName(copyName) || !QFileInfo(copy).isDir()) {
        problem("No backup copy " + copy.toLocal8Bit());
        return Result::Refused;
    }
    // The lock is taken before the duplicate is made and is kept in a member, so it outlasts this
    // call and covers the later export; the retention leaves the copy alone for that time.
    m_lock = std::make_unique<RunLock>(CopyLockPath(copy));
    if (!m_lock->tryLock()) {
        // No holder together with an error text means the lock file could not be opened. No holder
        // and no error still means the lock is held, only by a process that could not be named.
        if (m_lock->holderPid() == 0 && !m_lock->error().isEmpty()) {
            problem(m_lock->error().toLocal8Bit());
            return Result::Failed;
        }
        m_refusal = m_lock->refusal();
        problem(m_refusal);
        return Result::Busy;
    }
    // A missing manifest is only reported; the table may still be readable, so the export goes on.
    if (!QFileInfo::exists(QDir(copy).filePath(QStringLiteral("quorvex-manifest.json"))))
        m_report("Note: the copy has no manifest: its backup did not end complete");
    // The helper path and the cancel callback are handed over before Open, so they are in place
    // when the duplicate is made and its server is used.
    m_work = std::make_unique<CopyWorkingDuplicate>(m_programFolder, copyName, QStringLiteral("export"));
    m_work->HelperPath = HelperPath;
    m_work->Server().CancelRequested = CancelRequested;
    if (!m_work->Open()) {
        problem(m_work->Error().toLocal8Bit());
        return Result::Failed;
    }
    m_report(m_work->MadeLine());
    EmbeddedServer &server = m_work->Server();
    Dataset type;
    // Asking the table list first separates three cases: a query that failed, no row for a table
    // the copy lacks, and a row whose type says what the name stands for.
    if (SqlStatus st = server.query("select table_type from information_schema.tables where table_schema = " +
                                        sqlQuoteString(table.database) + " and table_name = " + sqlQuoteString(table.table),
                                    type);
        !st) {
        problem("The copy's tables could not be read: " + st.message());
        return Result::Failed;
    }
    if (type.rowCount() == 0) {
        problem("The copy has no table " + table.shown());
        return Result::Refused;
    }
    // Anything but a base table is turned away here, because the later steps rely on a CREATE
    // TABLE statement.
    if (type.value(0, 0).toByteArray() != "BASE TABLE") {
        problem(table.shown() + " is a view in the copy, not a table");
        return Result::Refused;
    }
    Dataset create;
    if (SqlStatus st = server.query("show create table " + table.quoted(), create); !st || create.rowCount() == 0) {
        problem("The copy's definition of " + table.shown() + " could not be read: " + st.message());
        return Result::Failed;
    }
    // Column 0 of this result is the table's name, column 1 the statement.
    m_create = create.value(0, 1).toByteArray();
    return readColumns() ? Result::Done : Result::Failed;
}

// Fills m_columns, which decides how each value is read and written, and m_order, the quoted
// primary key columns. Both are emptied before they are filled, so nothing of an earlier table
// remains.
bool TableExport::readColumns() {
    EmbeddedServer &server = m_work->Server();
    const QByteArray where =
        " where table_schema = " + sqlQuoteString(m_table.database) + " and table_name = " + sqlQuoteString(m_table.table);
    Dataset columns;
    if (SqlStatus st = server.query("select column_name, data_type, extra from information_schema.columns" + where +
                                        " order by ordinal_position",
                                    columns);
        !st) {
        problem("The copy's columns of " + m_table.shown() + " could not be read: " + st.message());
        return false;
    }
    // These lists name the types whose values travel as plain text. A type in neither list, other
    // than bit, keeps the kind a new Column starts with.
    static const QList<QByteArray> numbers = {"tinyint", "smallint", "mediumint", "int", "bigint", "decimal",
                                              "float", "double", "year"};
    static const QList<QByteArray> times = {"date", "datetime", "timestamp", "time"};
    m_columns.clear();
    for (int r = 0; r < columns.rowCount(); ++r) {
        // A generated column is computed by the server that loads the rows.
        if (columns.value(r, 2).toByteArray().toUpper().contains("GENERATED"))
            continue;
        Column c;
        c.name = columns.value(r, 0).toByteArray();
        const QByteArray type = columns.value(r, 1).toByteArray().toLower();
        if (numbers.contains(type))
            c.kind = Column::Kind::Number;
        else if (type == "bit")
            c.kind = Column::Kind::Bit;
        else if (times.contains(type))
            c.kind = Column::Kind::Text;
        m_columns << c;
    }
    // A table whose columns were all skipped would give a SELECT and an INSERT with empty column
    // lists.
    if (m_columns.isEmpty()) {
        problem("The copy's table " + m_table.shown() + " has no column to take");
        return false;
    }
    Dataset key;
    // seq_in_index gives the columns in key order, which matters for a key over several columns. A
    // table without a primary key returns no row, and m_order stays empty.
    if (SqlStatus st = server.query("select column_name from information_schema.statistics" + where +
                                        " and index_name = 'PRIMARY' order by seq_in_index",
                                    key);
        !st) {
        problem("The copy's primary key of " + m_table.shown() + " could not be read: " + st.message());
        return false;
    }
    m_order.clear();
    for (int r = 0; r < key.rowCount(); ++r)
        m_order << sqlQuoteIdentifier(key.value(r, 0).toByteArray());
    return true;
}

namespace {
// An empty value passes too and later becomes X'', which MySQL reads as an empty string.
bool isHex(const QByteArray &v) {
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// "-12.50" and "1e-7" pass; an empty text, ".5" and "nan" do not, and the caller then writes them
// as quoted strings.
bool isNumber(const QByteArray &v) {
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"));
    return number.match(QString::fromLatin1(v)).hasMatch();
}
} // namespace

// Reads the rows in pages and passes INSERT statements to `statement`; a false from it ends the
// walk with false. `into` must already be quoted. Afterwards m_rows holds the number of rows put
// into statements, which both callers report.
bool TableExport::forEachInsert(const QByteArray &into, const std::function<bool(const QByteArray &)> &statement) {
    EmbeddedServer &server = m_work->Server();
    QByteArray select = "select ", names;
    for (const Column &c : std::as_const(m_columns)) {
        const QByteArray q = sqlQuoteIdentifier(c.name);
        // Comparing addresses works because c refers to the element in the list itself, not to a
        // copy of it.
        if (&c != &m_columns.first()) {
            select += ", ";
            names += ", ";
        }
        names += q;
        switch (c.kind) {
        case Column::Kind::Bytes:
            // Hex digits are plain ASCII, so the bytes pass the connection's character set without
            // being converted.
            select += "hex(" + q + ")";
            break;
        case Column::Kind::Bit:
            // Adding 0 turns the bit string into its number: b'101' is read as 5.
            select += "cast(" + q + " + 0 as char)";
            break;
        case Column::Kind::Number:
        case Column::Kind::Text:
            // The server writes the value as text itself, so a decimal such as 12.50 keeps its
            // digits.
            select += "cast(" + q + " as char)";
            break;
        }
    }
    select += " from " + m_table.quoted();
    // The user's condition stands alone in its parentheses; the line breaks end a trailing comment.
    if (!Where.trimmed().isEmpty())
        select += " where (\n" + Where + "\n)";
    if (!m_order.isEmpty())
        select += " order by " + m_order.join(", ");
    // Times as UTC, as the loading session reads them (LoadSessionStatements).
    if (SqlStatus st = server.execute("set session time_zone = '+00:00'"); !st) {
        problem("The copy's session could not be set to UTC: " + st.message());
        return false;
    }
    // Each statement starts with this head. Naming the columns is what lets the generated ones be
    // left out of the rows.
    const QByteArray head = "INSERT INTO " + into + " (" + names + ") VALUES\n";
    // A page at a time, so a large table never sits in memory whole. The copy does not change under
    // us, and with its primary key the order is the same for every page.
    constexpr int kPage = 5000;
    m_rows = 0;
    QByteArray pending;
    // 12000 rows are read at offsets 0, 5000 and 10000, and the third page, with 2000 rows, ends
    // the loop. With exactly 5000 rows it takes a second, empty page to end it.
    for (qint64 offset = 0;; offset += kPage) {
        Dataset page;
        if (SqlStatus st = server.query(select + " limit " + QByteArray::number(kPage) + " offset " +
                                            QByteArray::number(offset),
                                        page);
            !st) {
            problem("Reading the rows of " + m_table.shown() + " failed: " + st.message());
            return false;
        }
        for (int r = 0; r < page.rowCount(); ++r) {
            QByteArray row = "(";
            for (int i = 0; i < m_columns.size(); ++i) {
                if (i)
                    row += ',';
                // NULL is settled before the value is read as bytes, where it could not be told
                // from an empty string.
                if (page.isNull(r, i)) {
                    row += "NULL";
                    continue;
                }
                const QByteArray v = page.value(r, i).toByteArray();
                switch (m_columns.at(i).kind) {
                case Column::Kind::Bytes:
                    // The value goes between the quotes without escaping, so anything but hex
                    // digits ends the export.
                    if (!isHex(v)) {
                        problem("The copy gave no hex digits for a value of column " + m_columns.at(i).name);
                        return false;
                    }
                    row += "X'" + v + "'";
                    break;
                case Column::Kind::Number:
                case Column::Kind::Bit:
                    // Only a text that is a complete number goes in bare; any other is quoted and
                    // left for the loading server to convert.
                    row += isNumber(v) ? v : sqlQuoteString(v);
                    break;
                case Column::Kind::Text:
                    row += sqlQuoteString(v);
                    break;
                }
            }
            row += ')';
            // The 2 is the comma and line break between rows. With a limit of 1000, 900 bytes
            // pending and a row of 99 make 1001, so the pending rows go out first. The head is not
            // counted, and a row above the limit is sent in a statement of its own.
            if (!pending.isEmpty() && pending.size() + row.size() + 2 > StatementBytes) {
                if (!statement(head + pending))
                    return false;
                pending.clear();
            }
            if (!pending.isEmpty())
                pending += ",\n";
            pending += row;
            ++m_rows;
        }
        if (page.rowCount() < kPage)
            break;
    }
    // Sends what the last page left over. A table without rows yields no INSERT at all and still
    // counts as success.
    return pending.isEmpty() || statement(head + pending);
}

// Writes to a ".part" file beside the target and renames it at the end, so the final name never
// shows a half-written export. An empty path writes to `out`, or to standard output when that is
// null.
bool TableExport::WriteSqlFile(const QString &path, std::FILE *out) {
    QByteArray error;
    // Built before any file is opened, so an unusable definition leaves nothing on disk. The name
    // carries no database, which lets the file load into whichever one is chosen, and the foreign
    // keys stay in.
    const QByteArray create = RenameCreateStatement(m_create, m_table.table, sqlQuoteIdentifier(m_table.table), true, &error);
    if (create.isEmpty()) {
        problem("Export failed: " + error);
        return false;
    }
    QFile file;
    const QString part = path + QStringLiteral(".part");
    if (path.isEmpty()) {
        // QFile does not close a handle it was given, so the stream stays open for the caller.
        if (!file.open(out ? out : stdout, QIODevice::WriteOnly)) {
            problem("Export failed: standard output cannot be written");
            return false;
        }
    } else {
        // NewOnly fails on an existing file, so a part file left by an earlier run has to go
        // first.
        QFile::remove(part);
        file.setFileName(part);
        // Patient data: the file is the owner's only from its first byte.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            problem("Export failed: " + part.toLocal8Bit() + " cannot be written: " + file.errorString().toLocal8Bit());
            return false;
        }
    }
    bool written = true;
    // The first failed write makes `written` false for good: later calls write nothing, and the
    // false returned stops forEachInsert. The 2 stands for the semicolon and the line break.
    const auto put = [&file, &written](const QByteArray &sql) {
        written = written && file.write(sql + ";\n") == sql.size() + 2;
        return written;
    };
    // simplified() folds line breaks into spaces, so a condition of several lines stays inside the
    // one comment line.
    file.write("-- " + m_table.shown() + " of a Quorvex backup copy" +
               (Where.trimmed().isEmpty() ? QByteArray() : QByteArray(", rows where ") + Where.simplified()) +
               "\n-- Load it into a database that has no table of this name: mysql DATABASE < FILE\n");
    // The definition's own text (comments, defaults) is in the copy's connection character set.
    put("SET NAMES tis620");
    for (const QByteArray &s : LoadSessionStatements())
        put(s);
    put(create);
    const bool rows = forEachInsert(sqlQuoteIdentifier(m_table.table), put);
    // Buffered bytes may reach the disk only now, so a full disk can first show here.
    written = written && file.flush();
    // A failed read has already been reported by forEachInsert, so only a failed write gets a
    // message here. Either way the part file is removed.
    if (!rows || !written) {
        if (!written)
            problem("Export failed: writing " + (path.isEmpty() ? QByteArray("standard output") : part.toLocal8Bit()) +
                    ": " + file.errorString().toLocal8Bit());
        if (!path.isEmpty()) {
            file.close();
            QFile::remove(part);
        }
        return false;
    }
    if (!path.isEmpty()) {
        file.close();
        // Both names are in the same folder, so this is a plain rename, which on POSIX systems
        // replaces an existing export in one step.
        if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
            problem("Export failed: " + part.toLocal8Bit() + " cannot be renamed to " + path.toLocal8Bit());
            QFile::remove(part);
            return false;
        }
    }
    m_report("Exported " + formatCount(m_rows).toLocal8Bit() + " rows of " + m_table.shown() +
             (path.isEmpty() ? QByteArray() : " to " + path.toLocal8Bit()));
    return true;
}

// Creates the table under a free name on the live server, loads it and counts the rows before it
// reports success. `live` must be an open connection and is used for nothing else meanwhile, since
// the saved settings belong to its session.
TableExport::Result TableExport::PutInto(MySQLConnection &live, const QByteArray &database, const QByteArray &name) {
    const QByteArray target = sqlQuoteIdentifier(database) + '.' + sqlQuoteIdentifier(name);
    const QByteArray shown = tis620ToUnicode(database + '.' + name).toLocal8Bit();
    Dataset taken;
    // This look-up turns a taken name away before the session or the server is changed.
    if (SqlStatus st = live.query("select table_type from information_schema.tables where table_schema = " +
                                      sqlQuoteString(database) + " and table_name = " + sqlQuoteString(name),
                                  taken);
        !st) {
        problem("Put table failed: the server's tables could not be read: " + st.message());
        return Result::Failed;
    }
    if (taken.rowCount() > 0) {
        problem("The main server has a table " + shown + " already: it is never replaced; choose another name");
        return Result::Refused;
    }
    QByteArray error;
    // The target names its database, so the connection's current one does not matter. The foreign
    // keys are dropped: InnoDB wants their names unique within a database, and the original table
    // may still hold them.
    const QByteArray create = RenameCreateStatement(m_create, m_table.table, target, false, &error);
    if (create.isEmpty()) {
        problem("Put table failed: " + error);
        return Result::Failed;
    }
    // The session's own settings come back afterwards: the connection may serve other statements.
    if (SqlStatus st = live.execute("SET @quorvex_mode = @@session.sql_mode, @quorvex_zone = @@session.time_zone, "
                                    "@quorvex_fk = @@session.foreign_key_checks");
        !st) {
        problem("Put table failed: " + st.message());
        return Result::Failed;
    }
    // The saved values are user variables, which exist only in this session, so the same
    // connection must put them back. Each return below runs this first.
    const auto restoreSession = [&live] {
        live.execute("SET SESSION sql_mode = @quorvex_mode, time_zone = @quorvex_zone, foreign_key_checks = @quorvex_fk");
    };
    for (const QByteArray &s : LoadSessionStatements())
        if (SqlStatus st = live.execute(s); !st) {
            problem("Put table failed: " + st.message());
            restoreSession();
            return Result::Failed;
        }
    // Without IF NOT EXISTS a taken name makes the statement fail, so success proves that the
    // table is this run's own. 1050 is MySQL's error for a table that exists.
    if (SqlStatus st = live.execute(create); !st) {
        restoreSession();
        // Made meanwhile by someone else: still never replaced.
        if (st.code() == 1050) {
            problem("The main server has a table " + shown + " already: it is never replaced; choose another name");
            return Result::Refused;
        }
        problem("Put table failed: creating " + shown + ": " + st.message());
        return Result::Failed;
    }
    m_report("Created " + shown + " on the main server");
    QByteArray why;
    // `why` takes the live server's message. When reading the copy fails it stays empty, as
    // forEachInsert has then reported the cause itself.
    const bool loaded = forEachInsert(target, [&live, &why](const QByteArray &sql) {
        const SqlStatus st = live.execute(sql);
        if (!st)
            why = st.message();
        return bool(st);
    });
    QVariant count;
    // Counting on the server checks the rows that arrived against those sent: 1199 found for 1200
    // sent fills `why` and fails the run.
    if (loaded) {
        if (SqlStatus st = live.queryValue("select count(*) from " + target, count); !st)
            why = st.message();
        else if (count.toLongLong() != m_rows)
            why = "the table holds " + QByteArray::number(count.toLongLong()) + " rows, " + QByteArray::number(m_rows) +
                  " were loaded";
    }
    // `why` is tested as well because a failed or differing count leaves `loaded` true. The drop
    // comes only after a successful create, so it cannot hit a table that was there before.
    if (!loaded || !why.isEmpty()) {
        // Only the table this run created goes.
        live.execute("DROP TABLE " + target);
        restoreSession();
        problem("Put table failed: loading the rows into " + shown + ": " + why + " (the new table was removed)");
        return Result::Failed;
    }
    restoreSession();
    m_report("Put " + formatCount(m_rows).toLocal8Bit() + " rows of the copy's " + m_table.shown() + " into " + shown +
             " on the main server");
    return Result::Done;
}

} // namespace quorvex
