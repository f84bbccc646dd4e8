/*
 * Brings tables that were copied at different positions of the binary log to one common closing
 * position, by running the logged statements they lack on the embedded server.
 * BinlogCatchUp::run() starts the log reader program and feeds its text to BinlogTextSplitter,
 * which rebuilds events and hands them on in groups. DecideGroup() sets each group against the cut
 * list, and onGroup() then runs it, counts it as already copied, or refuses it with a report.
 * Groups must come in log order, because the database and session settings one of them names stay
 * in force for those after it, even when it is passed over itself.
 */
#include "backup/BinlogCatchUp.h"

#include "backup/EmbeddedServer.h"
#include "common/Quoting.h"
#include "common/Tis620.h"

#include <QFileInfo>
#include <QProcess>

namespace quorvex {

namespace {

// Ends a statement in the reader's text; a plain ';' within a statement ends nothing.
const QByteArray kDelimiter = "/*!*/;";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The word must end there: "begin" and "BEGIN;" match BEGIN, "BEGIN_X" does not.
bool startsWithWord(const QByteArray &text, const char *word) {
    const int n = int(qstrlen(word));
    return text.size() >= n && qstrnicmp(text.constData(), word, n) == 0 &&
           (text.size() == n || !(QChar::isLetterOrNumber(uchar(text[n])) || text[n] == '_'));
}

// A token reader for the head of a statement: words, quoted names, strings and single characters.
struct Lexer {
    // A reference, so the text has to outlive the lexer.
    const QByteArray &s;
    int i = 0;
    bool unsure = false; // an executable comment or a name in double quotes
    explicit Lexer(const QByteArray &text) : s(text) {}

    // Loops because blanks and comments can alternate. A comment that is never closed takes the
    // rest of the text, and "--" opens one only before a blank or the end, so "5--3" stays an
    // expression.
    void skipBlank() {
        for (;;) {
            while (i < s.size() && isSpace(s[i]))
                ++i;
            // The server may run what stands in such a comment, so skipping it could hide a table.
            // The lexer gives up instead: from here on next() returns 0.
            if (s.mid(i, 3) == "/*!" || s.mid(i, 3) == "/*M") {
                unsure = true;
                return;
            }
            if (s.mid(i, 2) == "/*") {
                const int end = s.indexOf("*/", i + 2);
                i = end < 0 ? int(s.size()) : end + 2;
            } else if (i < s.size() && (s[i] == '#' || (s.mid(i, 2) == "--" && (i + 2 >= s.size() || isSpace(s[i + 2]))))) {
                const int end = s.indexOf('\n', i);
                i = end < 0 ? int(s.size()) : end + 1;
            } else {
                return;
            }
        }
    }
    // The next token: kind 'w' word, 'n' quoted name, 's' string, 'c' other character, 0 at the end.
    char next(QByteArray &text) {
        // A 0 therefore means either the end or that the reader gave up, and callers have to look
        // at `unsure` to tell them apart. Strings come back without their text. Those in double
        // quotes get their own kind 'd', which the callers do not take for a table name.
        skipBlank();
        text.clear();
        if (unsure || i >= s.size())
            return 0;
        const char c = s[i];
        if (c == '`') {
            for (++i; i < s.size(); ++i) {
                // A doubled backtick stands for one in the name: `a``b` reads as a`b.
                if (s[i] == '`') {
                    if (i + 1 < s.size() && s[i + 1] == '`') {
                        text += '`';
                        ++i;
                        continue;
                    }
                    ++i;
                    return 'n';
                }
                text += s[i];
            }
            unsure = true;
            return 0;
        }
        if (c == '\'' || c == '"') {
            for (++i; i < s.size(); ++i) {
                // The character after a backslash is skipped unseen, so an escaped quote does not
                // end the string.
                if (s[i] == '\\') {
                    ++i;
                    continue;
                }
                if (s[i] == c) {
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        ++i;
                        continue;
                    }
                    ++i;
                    return c == '"' ? 'd' : 's';
                }
            }
            unsure = true;
            return 0;
        }
        // Bytes from 0x80 up count as letters, which keeps an unquoted Thai name in one piece.
        // Numbers come out as words too.
        if (QChar::isLetterOrNumber(uchar(c)) || c == '_' || c == '$' || uchar(c) >= 0x80) {
            while (i < s.size() && (QChar::isLetterOrNumber(uchar(s[i])) || s[i] == '_' || s[i] == '$' || uchar(s[i]) >= 0x80))
                text += s[i++];
            return 'w';
        }
        text = QByteArray(1, c);
        ++i;
        return 'c';
    }
};

bool isWord(char kind, const QByteArray &text, const char *word) {
    return kind == 'w' && text.compare(word, Qt::CaseInsensitive) == 0;
}

} // namespace

// Names as the cut list holds them (TIS-620) from names the log holds in `charset`: the client's for a
// statement's text, utf8 for the names the server writes itself (use, Table_map). Empty when the name
// cannot be turned into TIS-620 exactly.
std::optional<QByteArray> NameInTis620(const QByteArray &name, const QByteArray &charset) {
    // Plain ASCII is passed through whatever the character set is, so only names with higher bytes
    // need one that is known here.
    bool ascii = true;
    for (char c : name)
        if (uchar(c) >= 0x80)
            ascii = false;
    if (ascii || charset.startsWith("tis620") || charset == "binary")
        return name;
    if (charset.startsWith("utf8")) {
        const QString text = QString::fromUtf8(name);
        // Turned into TIS-620 and back: a character lost on the way makes the two texts differ,
        // and the name is refused rather than matched to a wrong table.
        const QByteArray bytes = unicodeToTis620(text);
        if (tis620ToUnicode(bytes) == text)
            return bytes;
    }
    return std::nullopt;
}

// Whatever the log holds before this position is in the copy for every table, so run() starts
// reading here and DecideGroup() needs no table name for earlier groups.
BinlogPosition BinlogCutList::earliestCut() const {
    BinlogPosition earliest = defaultCut;
    for (const BinlogPosition &p : cuts)
        if (p < earliest)
            earliest = p;
    return earliest;
}

// Adds a name not seen before, so the index is the order of first mention. run() takes that order
// as the order of the log.
int BinlogCutList::fileIndex(const QByteArray &name) {
    if (name.isEmpty())
        return -1;
    const int i = int(files.indexOf(name));
    if (i >= 0)
        return i;
    files << name;
    return int(files.size()) - 1;
}

// One line per entry, fields parted by tabs. Database and table names go out in hex because they
// may hold a tab or a line break themselves: "shop" becomes 73686f70.
QByteArray BinlogCutList::toText() const {
    auto pos = [this](const BinlogPosition &p) { return files.value(p.file) + "\t" + QByteArray::number(p.pos); };
    QByteArray out = "files\t" + files.join('\t') + "\n";
    out += "close\t" + pos(close) + "\n";
    out += "default\t" + pos(defaultCut) + "\n";
    for (auto it = cuts.cbegin(); it != cuts.cend(); ++it)
        out += "table\t" + it.key().database.toHex() + "\t" + it.key().table.toHex() + "\t" + pos(it.value()) + "\n";
    return out;
}

// One line that cannot be read refuses the whole list. A table silently left out would fall back
// to the default cut, and statements could then be run twice or not at all.
std::optional<BinlogCutList> BinlogCutList::fromText(const QByteArray &text) {
    BinlogCutList list;
    bool haveClose = false, haveDefault = false;
    auto position = [&list](const QByteArray &file, const QByteArray &number) -> std::optional<BinlogPosition> {
        bool ok = false;
        const qint64 pos = number.toLongLong(&ok);
        // Looks the name up among the files read so far, so the "files" line has to come before
        // every line with a position.
        const int index = int(list.files.indexOf(file));
        if (!ok || index < 0)
            return std::nullopt;
        return BinlogPosition{index, pos};
    };
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QByteArrayList f = line.split('\t');
        if (f[0] == "files") {
            list.files = f.mid(1);
        } else if (f[0] == "close" && f.size() == 3) {
            auto p = position(f[1], f[2]);
            if (!p)
                return std::nullopt;
            list.close = *p, haveClose = true;
        } else if (f[0] == "default" && f.size() == 3) {
            auto p = position(f[1], f[2]);
            if (!p)
                return std::nullopt;
            list.defaultCut = *p, haveDefault = true;
        } else if (f[0] == "table" && f.size() == 5) {
            auto p = position(f[3], f[4]);
            if (!p)
                return std::nullopt;
            list.cuts.insert({QByteArray::fromHex(f[1]), QByteArray::fromHex(f[2])}, *p);
        } else {
            return std::nullopt;
        }
    }
    // Table lines may be absent, these two may not: without them there is no end to read to and no
    // cut for a table not listed.
    if (!haveClose || !haveDefault)
        return std::nullopt;
    return list;
}

// Takes the first two tab-separated fields and ignores the rest: "mysql-bin.000003", a tab and
// "1234" give that name and 1234. A position that is no number, or is 0 or less, gives nothing.
std::optional<std::pair<QByteArray, qint64>> ParseBinlogInfo(const QByteArray &text) {
    const QByteArrayList f = text.trimmed().split('\t');
    if (f.size() < 2 || f[0].trimmed().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 pos = f[1].trimmed().toLongLong(&ok);
    if (!ok || pos <= 0)
        return std::nullopt;
    return std::make_pair(f[0].trimmed(), pos);
}

// Accepts a few known shapes and calls everything else Unknown with a reason, so that a statement
// is never credited to the wrong table. Names are returned in the statement's own bytes, and an
// empty database stands for the session's current one.
StatementTarget StatementTargetOf(const QByteArray &sql) {
    StatementTarget out;
    Lexer lex(sql);
    QByteArray t;
    char k = lex.next(t);
    auto unknown = [&](const QByteArray &why) {
        out.kind = StatementTarget::Unknown;
        out.table.reset();
        out.why = why;
        return out;
    };
    if (isWord(k, t, "BEGIN") || isWord(k, t, "COMMIT") || isWord(k, t, "ROLLBACK") || isWord(k, t, "SAVEPOINT") ||
        isWord(k, t, "RELEASE") || isWord(k, t, "FLUSH")) {
        out.kind = StatementTarget::Control;
        return out;
    }
    if (isWord(k, t, "START")) {
        k = lex.next(t);
        if (isWord(k, t, "TRANSACTION")) {
            out.kind = StatementTarget::Control;
            return out;
        }
        return unknown("not a single-table insert, update or delete");
    }
    enum { Insert, Replace, Update, Delete } verb;
    if (isWord(k, t, "INSERT"))
        verb = Insert;
    else if (isWord(k, t, "REPLACE"))
        verb = Replace;
    else if (isWord(k, t, "UPDATE"))
        verb = Update;
    else if (isWord(k, t, "DELETE"))
        verb = Delete;
    else
        return unknown(lex.unsure ? "an executable comment" : "not a single-table insert, update or delete");
    // Modifiers, then INTO / FROM where they belong.
    k = lex.next(t);
    while (isWord(k, t, "LOW_PRIORITY") || isWord(k, t, "DELAYED") || isWord(k, t, "HIGH_PRIORITY") ||
           isWord(k, t, "IGNORE") || isWord(k, t, "QUICK"))
        k = lex.next(t);
    if ((verb == Insert || verb == Replace) && isWord(k, t, "INTO"))
        k = lex.next(t);
    // DELETE has FROM directly after its modifiers when it names one table; "DELETE a FROM a JOIN
    // b" does not and ends here.
    if (verb == Delete) {
        if (!isWord(k, t, "FROM"))
            return unknown("a multi-table delete");
        k = lex.next(t);
    }
    if (k != 'w' && k != 'n')
        return unknown(lex.unsure ? "an executable comment" : "no table name where one belongs");
    // Taken as the table first. If a dot follows, it was the database: in shop.orders, "shop"
    // moves over and "orders" takes its place.
    TableName table{{}, t};
    k = lex.next(t);
    if (k == 'c' && t == ".") {
        k = lex.next(t);
        if (k != 'w' && k != 'n')
            return unknown("no table name after the database");
        table.database = table.table;
        table.table = t;
        k = lex.next(t);
    }
    // What follows the name must be the statement's own clause, not a second table or a join.
    if (verb == Update && !isWord(k, t, "SET"))
        return unknown("a multi-table update");
    // DELETE may end right after the name, but a 0 also comes when the lexer gave up, so both are
    // asked. A comma or an alias lands in the refusal.
    if (verb == Delete && !(k == 0 && !lex.unsure) && !isWord(k, t, "WHERE") && !isWord(k, t, "ORDER") &&
        !isWord(k, t, "LIMIT") && !isWord(k, t, "RETURNING"))
        return unknown("a multi-table delete");
    // An opening bracket is let through although "INSERT INTO t (a) SELECT ..." begins the same
    // way; the scan for SELECT below catches that one.
    if ((verb == Insert || verb == Replace) && !(k == 'c' && t == "(") && !isWord(k, t, "VALUES") &&
        !isWord(k, t, "VALUE") && !isWord(k, t, "SET"))
        return unknown("no values after the table");
    // A statement that reads a table (INSERT ... SELECT, a subquery) depends on that table's state too.
    for (; k; k = lex.next(t))
        if (isWord(k, t, "SELECT"))
            return unknown("it reads other tables");
    // The scan may have stopped early instead of at the end, and a SELECT could stand in the part
    // it did not see.
    if (lex.unsure)
        return unknown("an executable comment");
    out.kind = StatementTarget::Change;
    out.table = table;
    return out;
}

// Blocks may end anywhere. Only whole lines are passed on, and the tail waits for the next call:
// "ab\ncd" hands over "ab\n" and keeps "cd".
void BinlogTextSplitter::feed(const QByteArray &text) {
    m_pending += text;
    int start = 0;
    for (;;) {
        const int end = int(m_pending.indexOf('\n', start));
        if (end < 0)
            break;
        line(m_pending.mid(start, end + 1 - start));
        start = end + 1;
    }
    m_pending.remove(0, start);
}

// An event ends only when the next one begins, so without this call the last event and its group
// would never be reported.
void BinlogTextSplitter::finish() {
    if (!m_pending.isEmpty())
        line(m_pending + "\n");
    m_pending.clear();
    eventDone();
    closeGroup();
}

void BinlogTextSplitter::line(const QByteArray &text) {
    int i = 0;
    // Lines starting with '#' mean something only between statements. Within a statement or a
    // quoted text that runs over several lines, the same characters are data.
    if (m_statement.isEmpty() && !m_quote) {
        if (text.startsWith("# at ")) {
            eventDone();
            m_event = BinlogEvent{};
            m_event->pos = text.mid(5).trimmed().toLongLong();
            return;
        }
        if (text.startsWith("#Q> ") && m_event && m_event->kind == "Annotate_rows:") {
            // The statement a row event came from, a line of it per "#Q> " line: the one text of the
            // log a search for a statement can find.
            QByteArray part = text.mid(4);
            while (part.endsWith('\n') || part.endsWith('\r'))
                part.chop(1);
            if (m_event->statements.isEmpty())
                m_event->statements << part;
            else
                m_event->statements.last() += "\n" + part;
            return;
        }
        if (text.startsWith('#')) {
            // The event's header: "#261214  2:52:27 server id 1  end_log_pos 256 CRC32 0x29aef02a \tQuery\t..."
            const int at = int(text.indexOf(" end_log_pos "));
            // The kind is the first word after the position and the checksum, if there is one; 13
            // is the length of " end_log_pos ". A colon stays part of it, which is why later
            // comparisons read "Table_map:" but "Query".
            if (m_event && m_event->header.isEmpty() && at > 0) {
                m_event->header = text.trimmed();
                int j = at + 13;
                while (j < text.size() && !isSpace(text[j]))
                    ++j;
                while (j < text.size() && isSpace(text[j]))
                    ++j;
                if (text.mid(j, 6) == "CRC32 ") {
                    j += 6;
                    while (j < text.size() && !isSpace(text[j]))
                        ++j;
                }
                while (j < text.size() && isSpace(text[j]))
                    ++j;
                int e = j;
                while (e < text.size() && !isSpace(text[e]))
                    ++e;
                m_event->kind = text.mid(j, e - j);
            }
            return;
        }
        // Text outside the stretch with the expected delimiter is ignored, and the line that sets
        // another delimiter at the end closes that stretch again.
        if (text.startsWith("DELIMITER ")) {
            m_delimiterSet = text.trimmed() == "DELIMITER " + kDelimiter;
            return;
        }
        if (!m_delimiterSet)
            return;
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i == text.size())
            return;
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        m_statement += c;
        // Quotes are followed across lines so that a delimiter inside a string ends nothing. A
        // doubled quote closes the string and opens it again at once, which comes to the same; in
        // backticks a backslash is an ordinary character.
        if (m_quote) {
            if (m_escape)
                m_escape = false;
            else if (c == '\\' && m_quote != '`')
                m_escape = true;
            else if (c == m_quote)
                m_quote = 0;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            m_quote = c;
            continue;
        }
        if (c == ';' && m_statement.endsWith(kDelimiter)) {
            statementDone();
            // The line break after the delimiter must not begin a new statement, or the "# at"
            // line that follows would be taken as its text.
            while (i + 1 < text.size() && isSpace(text[i + 1]))
                ++i;
        }
    }
}

void BinlogTextSplitter::statementDone() {
    QByteArray s = m_statement.chopped(kDelimiter.size());
    m_statement.clear();
    while (!s.isEmpty() && isSpace(s.back()))
        s.chop(1);
    // A statement printed before the first event belongs to none and is dropped.
    if (m_event && !s.isEmpty())
        m_event->statements << s;
}

void BinlogTextSplitter::closeGroup() {
    if (m_group && !m_group->events.isEmpty())
        m_onGroup(*m_group);
    m_group.reset();
}

// Files the finished event under a group and decides whether the group ends with it. It runs when
// the next "# at" line comes or at finish(), when all of the event's statements are in.
void BinlogTextSplitter::eventDone() {
    if (!m_event)
        return;
    BinlogEvent ev = std::move(*m_event);
    m_event.reset();
    if (!m_statement.isEmpty()) {
        // A statement cut off by the end of the reader's text stays out.
        m_statement.clear();
        m_quote = 0;
        m_escape = false;
    }
    const QByteArray &kind = ev.kind;
    // This event heads each log file, so counting it tells which file the positions after it
    // belong to.
    if (kind == "Start:") {
        closeGroup();
        ++m_file;
        return;
    }
    // These stand between transactions, so a group still open has ended.
    if (kind == "Gtid" || kind == "Binlog" || kind == "Rotate" || kind == "Stop" || kind == "Previous-GTIDs" ||
        kind.isEmpty()) {
        closeGroup();
        return;
    }
    const BinlogPosition at{std::max(m_file, 0), ev.pos};
    // With GTIDs each group starts here, and a statement without BEGIN and COMMIT stays open until
    // the next GTID closes it.
    if (kind == "GTID") {
        closeGroup();
        m_group = BinlogGroup{at, {}};
        m_group->events << ev;
        return;
    }
    // The event's own statement comes last, after the settings printed ahead of it. An event with
    // no statements gives an empty text.
    const QByteArray main = ev.statements.value(ev.statements.size() - 1);
    const bool begin = kind == "Query" && (startsWithWord(main, "BEGIN") || startsWithWord(main, "START"));
    const bool opened = !m_group;
    if (opened)
        m_group = BinlogGroup{at, {}};
    m_group->events << ev;
    const bool end = kind == "Xid" ||
                     (kind == "Query" && (startsWithWord(main, "COMMIT") || startsWithWord(main, "ROLLBACK")));
    // Without GTID events (older servers) a statement outside BEGIN ... COMMIT is a group of its own.
    const bool alone = opened && kind == "Query" && !begin;
    if (end || alone)
        closeGroup();
}

namespace {

// The database a "use `db`" statement names, bytes as in the log.
QByteArray usedDatabase(const QByteArray &statement) {
    // Drops "use " and the quotes: use `a``b` names a`b.
    QByteArray rest = statement.mid(4).trimmed();
    if (rest.startsWith('`') && rest.endsWith('`') && rest.size() >= 2)
        return rest.mid(1, rest.size() - 2).replace("``", "`");
    return rest;
}

// The client's character set a statement names: "SET @@session.character_set_client=utf8mb3,...".
std::optional<QByteArray> clientCharset(const QByteArray &statement) {
    static const QByteArray key = "SET @@session.character_set_client=";
    if (!statement.startsWith(key))
        return std::nullopt;
    QByteArray value = statement.mid(key.size());
    const int comma = int(value.indexOf(','));
    if (comma >= 0)
        value.truncate(comma);
    return value.trimmed().toLower();
}

// A Query event's statements: the settings that come before its own statement, and that statement.
struct QueryParts {
    QByteArrayList settings;
    QByteArray statement;
};
// Goes by the order of printing: the last statement is the event's own, those before it prepare
// the session.
QueryParts queryParts(const BinlogEvent &ev) {
    QueryParts p;
    p.settings = ev.statements;
    if (!p.settings.isEmpty())
        p.statement = p.settings.takeLast();
    return p;
}

// The error the server itself got from the statement: "error_code=1062" gives 1062, and a header
// without one gives 0.
qint64 expectedError(const QByteArray &header) {
    const int at = int(header.indexOf("error_code="));
    if (at < 0)
        return 0;
    int e = at + 11;
    while (e < header.size() && header[e] >= '0' && header[e] <= '9')
        ++e;
    return header.mid(at + 11, e - at - 11).toLongLong();
}

// A Table_map event's table: "Table_map: `db`.`t` mapped to number 33".
std::optional<TableName> tableMapTable(const QByteArray &header) {
    const int at = int(header.indexOf("Table_map: `"));
    // Searched from the end, unlike the start mark, so that the closing text is the one after the
    // names.
    const int mapped = int(header.lastIndexOf("` mapped to number"));
    if (at < 0 || mapped < 0)
        return std::nullopt;
    const QByteArray both = header.mid(at + 12, mapped - at - 12);
    const int dot = int(both.indexOf("`.`"));
    if (dot < 0)
        return std::nullopt;
    const auto db = NameInTis620(both.left(dot), "utf8");
    const auto table = NameInTis620(both.mid(dot + 3), "utf8");
    if (!db || !table)
        return std::nullopt;
    return TableName{*db, *table};
}

} // namespace

// Keeps only the two settings needed to tell a table's name. A database that has no exact TIS-620
// form is marked unknown, which matters only to statements that do not name their own.
void BinlogSession::note(const QByteArray &setting) {
    if (setting.startsWith("use ")) {
        const auto name = NameInTis620(usedDatabase(setting), "utf8");
        databaseKnown = bool(name);
        database = name.value_or(QByteArray());
    } else if (auto cs = clientCharset(setting)) {
        charset = *cs;
    }
}

namespace {
// "Annotate_rows:" has this ending too, so DecideGroup() has to pass over that kind before it asks
// here.
bool isRowEvent(const QByteArray &kind) { return kind.endsWith("_rows:") || kind.endsWith("_rows_v1:"); }
} // namespace

// Judges a group as a whole, since it cannot be run in part. `state` moves on even when the group
// is then refused or already copied, so each group before the close has to go through here once,
// in order.
GroupDecision DecideGroup(const BinlogGroup &group, const BinlogCutList &cuts, BinlogSession &state) {
    GroupDecision d;
    if (group.start >= cuts.close) {
        d.action = GroupDecision::AfterClose;
        return d;
    }
    QByteArray why;
    bool rows = false;
    auto addTable = [&d](const TableName &t) {
        if (!d.tables.contains(t))
            d.tables << t;
    };
    for (const BinlogEvent &ev : group.events) {
        if (ev.kind == "GTID" || ev.kind == "Xid" || ev.kind == "Intvar" || ev.kind == "Rand" ||
            ev.kind == "User_var" || ev.kind == "Annotate_rows:")
            continue;
        if (ev.kind == "Table_map:") {
            rows = true;
            if (auto t = tableMapTable(ev.header))
                addTable(*t);
            else if (why.isEmpty())
                why = "a row event whose table name cannot be read";
            continue;
        }
        if (isRowEvent(ev.kind)) {
            rows = true;
            continue;
        }
        if (ev.kind != "Query") {
            if (why.isEmpty())
                why = "a " + ev.kind + " event";
            continue;
        }
        const QueryParts parts = queryParts(ev);
        for (const QByteArray &s : parts.settings)
            state.note(s);
        const StatementTarget target = StatementTargetOf(parts.statement);
        if (target.kind == StatementTarget::Control)
            continue;
        // The first reason is kept, and the loop goes on because the settings of later events
        // still have to be noted.
        if (target.kind == StatementTarget::Unknown) {
            if (why.isEmpty())
                why = target.why;
            continue;
        }
        TableName t = *target.table;
        const auto table = NameInTis620(t.table, state.charset);
        // The session's database is in TIS-620 already; one written in the statement is in the
        // client's character set and has to be converted.
        const auto db = t.database.isEmpty() ? std::optional<QByteArray>(state.database)
                                             : NameInTis620(t.database, state.charset);
        if (!table || !db || db->isEmpty() || (t.database.isEmpty() && !state.databaseKnown)) {
            if (why.isEmpty())
                why = "its table name cannot be told in TIS-620";
            continue;
        }
        addTable({*db, *table});
    }
    if (!why.isEmpty()) {
        // Before every cut it is in the copy whatever it touched.
        if (group.start < cuts.earliestCut()) {
            d.action = GroupDecision::InCopy;
            return d;
        }
        d.action = GroupDecision::Refuse;
        d.why = why;
        return d;
    }
    if (d.tables.isEmpty())
        return d; // Nothing
    // Counts the tables copied before this group, which therefore lack it. With cuts at 500 and
    // 900 in one file, a group at 400 is in the copy, one at 950 is missing from both tables, and
    // one at 700 is in the second table only.
    int after = 0;
    for (const TableName &t : d.tables)
        if (group.start >= cuts.cutOf(t))
            ++after;
    if (after == 0) {
        d.action = GroupDecision::InCopy;
    } else if (after < d.tables.size()) {
        // Running it would change one table twice, and skipping it would leave the other without
        // it.
        d.action = GroupDecision::Refuse;
        d.why = "its tables were copied on either side of it";
    } else if (rows) {
        d.action = GroupDecision::Refuse;
        d.why = "row events, which the embedded server cannot run";
    } else {
        d.action = GroupDecision::Apply;
    }
    return d;
}

// Only remembers; syncSession() sends. Settings are kept under the text before '=', so "SET
// @@session.sql_mode=0" replaces an earlier value of the same variable, and only the latest
// reaches the server.
void BinlogCatchUp::noteSession(const QByteArray &setting) {
    if (setting.startsWith("use ")) {
        m_database = setting;
        return;
    }
    if (!setting.startsWith("SET "))
        return; // "/*!\C utf8mb3 */" is the client's command, the variables follow as SET
    const int eq = int(setting.indexOf('='));
    m_session.insert(eq < 0 ? setting : setting.left(eq), setting);
}

// Sends only what differs from what the server was last told, just before a statement needs it. A
// setting is marked as sent after it succeeded, so a failed one is tried again with the next
// statement.
bool BinlogCatchUp::syncSession() {
    auto run = [this](const QByteArray &sql) {
        const SqlStatus st = server.execute(sql);
        if (!st && report)
            report("Binary log setting not applied: " + sql.left(200) + ": " + st.message());
        return bool(st);
    };
    if (m_database != m_databaseSent) {
        // The log names the database in utf8; the connection is told in TIS-620 with its own
        // character set, which the log's settings then set again.
        const auto name = NameInTis620(usedDatabase(m_database), "utf8");
        if (!name || !run("SET NAMES tis620") || !run("use " + sqlQuoteIdentifier(*name)))
            return false;
        // SET NAMES has just overwritten character set variables, so nothing sent before can be
        // relied on and all settings go out again.
        m_sessionSent.clear();
        m_databaseSent = m_database;
    }
    for (auto it = m_session.cbegin(); it != m_session.cend(); ++it) {
        if (m_sessionSent.value(it.key()) == it.value())
            continue;
        if (!run(it.value()))
            return false;
        m_sessionSent.insert(it.key(), it.value());
    }
    return true;
}

// Runs only the group's single-table changes. BEGIN, COMMIT and other control statements are not
// sent, but the settings printed with them are noted.
void BinlogCatchUp::applyGroup(const BinlogGroup &group) {
    QByteArrayList local; // INSERT_ID, RAND seeds and user variables of the next statement
    for (const BinlogEvent &ev : group.events) {
        if (ev.kind == "Intvar" || ev.kind == "Rand" || ev.kind == "User_var") {
            local += ev.statements;
            continue;
        }
        if (ev.kind != "Query")
            continue;
        const QueryParts parts = queryParts(ev);
        for (const QByteArray &s : parts.settings)
            noteSession(s);
        if (StatementTargetOf(parts.statement).kind != StatementTarget::Change)
            continue;
        bool ok = syncSession();
        // These belong to the very next statement, so they go directly before it and are then
        // forgotten; a later statement would otherwise get the wrong insert id or seed. The first
        // failure stops the rest and the statement itself.
        for (const QByteArray &s : std::as_const(local))
            ok = ok && server.execute(s);
        local.clear();
        SqlStatus st = ok ? server.execute(parts.statement) : SqlStatus::failure(0, "its settings failed");
        const qint64 expected = expectedError(ev.header);
        // The outcome has to be the one the main server had. With 1062 logged, failing with 1062
        // counts as applied, while success or another error counts as failed.
        if (st ? expected == 0 : (expected != 0 && st.code() == unsigned(expected))) {
            ++Applied;
        } else {
            ++Failed;
            if (report)
                report("Binary log statement at " + m_cuts->files.value(group.start.file) + ":" +
                       QByteArray::number(ev.pos) + " failed: " + (st ? "the server logged error " +
                       QByteArray::number(expected) : st.message()) + ": " + parts.statement.left(200));
        }
    }
}

void BinlogCatchUp::onGroup(const BinlogGroup &group) {
    // The splitter goes on with the rest of its block after a stop, so groups still arrive and
    // have to be ignored.
    if (m_stopped)
        return;
    if (progress) {
        if (!progress(group.start)) {
            m_stopped = true;
            m_error = "cancelled";
            return;
        }
    }
    // Follows the log's settings in m_log, apart from m_session, which holds what the embedded
    // server is to be told.
    const GroupDecision d = DecideGroup(group, *m_cuts, m_log);
    switch (d.action) {
    case GroupDecision::AfterClose:
        m_stopped = true;
        return;
    case GroupDecision::Apply:
        applyGroup(group);
        // Leaves at once because applyGroup() has noted the settings itself; the loop at the end
        // is for groups that were not run.
        return;
    case GroupDecision::InCopy:
        ++InCopy;
        break;
    case GroupDecision::Refuse: {
        ++Refused;
        QByteArray text;
        // The last statement that is not a control one stands for the group in the report, so that
        // it does not just read COMMIT.
        for (const BinlogEvent &ev : group.events)
            if (ev.kind == "Query" && !ev.statements.isEmpty() && StatementTargetOf(ev.statements.last()).kind != StatementTarget::Control)
                text = ev.statements.last();
        if (report)
            report("Binary log event at " + m_cuts->files.value(group.start.file) + ":" +
                   QByteArray::number(group.start.pos) + " not applied, " + d.why + ": " + text.left(200));
        break;
    }
    case GroupDecision::Nothing:
        break;
    }
    // Passed over: its settings still hold for the events that follow.
    for (const BinlogEvent &ev : group.events)
        if (ev.kind == "Query")
            for (const QByteArray &s : queryParts(ev).settings)
                noteSession(s);
}

// Starts from a clean state, so one object can run several times. `cuts` is kept by pointer and
// has to live until the call returns. `filePaths` must run parallel to cuts.files, since positions
// index both.
bool BinlogCatchUp::run(const BinlogCutList &cuts, const QStringList &filePaths) {
    m_cuts = &cuts;
    m_stopped = false;
    m_error.clear();
    m_log = BinlogSession();
    m_database.clear();
    m_databaseSent.clear();
    m_session.clear();
    m_sessionSent.clear();
    Applied = InCopy = Refused = Failed = 0;
    if (filePaths.isEmpty() || filePaths.size() != cuts.files.size()) {
        m_error = "the binary log files of the copy are not complete";
        return false;
    }
    for (const QString &f : filePaths)
        if (!QFileInfo::exists(f)) {
            m_error = "missing binary log file " + f.toUtf8();
            return false;
        }
    // From the earliest cut to the close; the reader prints the files one after the other.
    const BinlogPosition first = cuts.earliestCut();
    // The reader takes --no-defaults only as its first argument. It applies the start position to
    // the first file named and the stop position to the last.
    QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--start-position=") + QString::number(first.pos),
                     QStringLiteral("--stop-position=") + QString::number(cuts.close.pos)};
    // With the first cut in file 1 and the close in file 3, mid(1, 3) passes files 1, 2 and 3.
    args += filePaths.mid(first.file, cuts.close.file - first.file + 1);
    QProcess reader;
    reader.start(readerProgram, args);
    if (!reader.waitForStarted(30000)) {
        m_error = readerProgram.toUtf8() + " could not be started: " + reader.errorString().toUtf8();
        return false;
    }
    // The splitter counts files from the one the reader starts with.
    BinlogTextSplitter splitter([this, first](const BinlogGroup &g) {
        BinlogGroup shifted = g;
        // When reading begins at file 1, the splitter's file 0 becomes 1 again; without the shift,
        // groups would be compared with cuts in the wrong file.
        shifted.start.file += first.file;
        onGroup(shifted);
    });
    QByteArray errors;
    while (!m_stopped) {
        // A reader that has ended may still have output waiting, so both are asked before the loop
        // ends.
        if (reader.state() == QProcess::NotRunning && reader.bytesAvailable() == 0)
            break;
        if (!reader.bytesAvailable())
            reader.waitForReadyRead(100);
        splitter.feed(reader.read(1 << 20));
        errors += reader.readAllStandardError();
    }
    // After a stop, the unfinished rest lies past the close or is not wanted any more.
    if (!m_stopped)
        splitter.finish();
    const bool cancelled = m_error == "cancelled";
    // Still running here means the loop was stopped early, so the reader is ended and its exit
    // code is not looked at.
    if (reader.state() != QProcess::NotRunning) {
        reader.kill();
        // The exit code counts only when the log was wanted to its end.
        reader.waitForFinished(10000);
    } else if (!cancelled && (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) && !m_stopped) {
        errors += reader.readAllStandardError();
        m_error = readerProgram.toUtf8() + " failed: " + errors.trimmed().left(400);
        return false;
    }
    // True tells that the log was gone through as far as the close. Refused and failed groups do
    // not change it; the caller has to look at the counters for those.
    return !cancelled;
}

} // namespace quorvex
