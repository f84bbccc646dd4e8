#pragma once
#include <QByteArray>

namespace quorvex {

// What the vendor's dataset service accepts as a statement: exactly one SELECT. The service runs
// texts it receives from any client, so this is checked before anything reaches its database.

// One statement beginning with SELECT: no second statement after a semicolon (one trailing semicolon
// is allowed), no comments (they can hide executable text), no INTO OUTFILE / DUMPFILE. Quoted
// strings and identifiers are skipped while looking.
bool IsSingleSelectStatement(const QByteArray &sql);

// The one table a single SELECT reads ("db.table" or "table", backticks removed); empty when the
// statement is not a single SELECT or reads more than one table (a join, a comma list, a sub-select
// in FROM).
QByteArray SelectTableName(const QByteArray &sql);

} // namespace quorvex
