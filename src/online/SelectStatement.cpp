/*
 * Judges SQL texts by splitting them into a flat token list instead of parsing a grammar. Both
 * public functions go through singleSelectTokens, which tokenizes, drops one trailing semicolon
 * and applies the refusals. IsSingleSelectStatement keeps only the verdict, while SelectTableName
 * walks the same tokens from FROM onwards. Nothing is kept between calls.
 */
#include "online/SelectStatement.h"

#include <QList>

namespace quorvex {

namespace {

struct Token {
    // Quoted text and backticked names have kinds of their own, so a string 'union' or a column
    // `from` is not taken for a keyword: isWord matches Word tokens only.
    enum Kind { Word, Quoted, Identifier, Symbol } kind;
    QByteArray text; // words lower-cased; identifiers without backticks
};

bool isWordChar(char c) {
    // The dot is no word character, so kav_office.t gives a word, a symbol and a word. Bytes from
    // 0x80 up keep multi-byte letters inside one word; the cast is needed because a signed char
    // would compare as negative.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           uchar(c) >= 0x80;
}

// Splits the text into words, quoted pieces and symbols. False when a quote is left open or a
// comment appears.
bool tokenize(const QByteArray &sql, QList<Token> &out) {
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        // Reached only outside quotes, since a quoted piece is consumed whole below. Two dashes
        // are refused even without a space after them, so 5--3 fails as well.
        if (c == '#' || (c == '/' && i + 1 < n && sql[i + 1] == '*') ||
            (c == '-' && i + 1 < n && sql[i + 1] == '-'))
            return false;
        if (c == '\'' || c == '"' || c == '`') {
            QByteArray text;
            qsizetype j = i + 1;
            bool closed = false;
            while (j < n) {
                // The byte after a backslash is taken as it stands, so 'it\'s' does not close
                // early. Inside backticks a backslash is an ordinary character.
                if (sql[j] == '\\' && c != '`' && j + 1 < n) {
                    text += sql[j + 1];
                    j += 2;
                    continue;
                }
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) { // doubled quote
                        text += c;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                text += sql[j++];
            }
            if (!closed)
                return false;
            out.append({c == '`' ? Token::Identifier : Token::Quoted, text});
            i = j + 1;
            continue;
        }
        if (isWordChar(c)) {
            qsizetype j = i;
            while (j < n && isWordChar(sql[j]))
                ++j;
            // Lower-casing lets keywords compare directly. It also means an unquoted table name
            // comes out in lower case, while a backticked one keeps its case.
            out.append({Token::Word, sql.mid(i, j - i).toLower()});
            i = j;
            continue;
        }
        out.append({Token::Symbol, QByteArray(1, c)});
        ++i;
    }
    return true;
}

bool isWord(const Token &t, const char *w) { return t.kind == Token::Word && t.text == w; }

bool singleSelectTokens(const QByteArray &sql, QList<Token> &tokens) {
    if (!tokenize(sql, tokens))
        return false;
    // Runs at most once: "select 1;;" keeps one semicolon and is refused in the loop below.
    while (!tokens.isEmpty() && tokens.last().kind == Token::Symbol && tokens.last().text == ";") {
        tokens.removeLast();
        break; // one trailing semicolon only
    }
    if (tokens.isEmpty() || !isWord(tokens.first(), "select"))
        return false;
    for (const Token &t : tokens) {
        if (t.kind == Token::Symbol && t.text == ";")
            return false;
        if (isWord(t, "outfile") || isWord(t, "dumpfile"))
            return false;
    }
    return true;
}

} // namespace

bool IsSingleSelectStatement(const QByteArray &sql) {
    QList<Token> tokens;
    return singleSelectTokens(sql, tokens);
}

QByteArray SelectTableName(const QByteArray &sql) {
    QList<Token> tokens;
    if (!singleSelectTokens(sql, tokens))
        return {};
    // The FROM at parenthesis depth 0.
    int depth = 0;
    // With the depth count, "select (select max(x) from a) from b" finds the second FROM and
    // yields b.
    qsizetype from = -1;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (t.kind == Token::Symbol && t.text == "(")
            ++depth;
        else if (t.kind == Token::Symbol && t.text == ")")
            --depth;
        else if (depth == 0 && isWord(t, "from")) {
            from = i;
            break;
        }
    }
    if (from < 0 || from + 1 >= tokens.size())
        return {};
    qsizetype i = from + 1;
    auto namePart = [&](qsizetype k) {
        return k < tokens.size() && (tokens[k].kind == Token::Identifier || tokens[k].kind == Token::Word);
    };
    // A sub-select after FROM starts with "(", which is no name part, so it ends here.
    if (!namePart(i))
        return {};
    QByteArray name = tokens[i].text;
    ++i;
    // A dotted name arrives as one word ("kav_office.t") or as pieces around a '.' symbol.
    if (i + 1 < tokens.size() && tokens[i].kind == Token::Symbol && tokens[i].text == "." && namePart(i + 1)) {
        name += '.' + tokens[i + 1].text;
        i += 2;
    }
    // Whatever follows up to WHERE / GROUP / ORDER / LIMIT / HAVING must not bring another table.
    for (; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (isWord(t, "where") || isWord(t, "group") || isWord(t, "order") || isWord(t, "limit") ||
            isWord(t, "having"))
            break;
        // Plain words pass, so an alias as in "from t a" is accepted.
        if ((t.kind == Token::Symbol && (t.text == "," || t.text == "(")) || isWord(t, "join") ||
            isWord(t, "union") || isWord(t, "straight_join"))
            return {};
    }
    for (; i < tokens.size(); ++i)
        if (isWord(tokens[i], "union"))
            return {};
    return name;
}

} // namespace quorvex
