#pragma once
#include "data/Dataset.h"
#include "remote/MySQLConnection.h"

#include <QByteArray>
#include <QByteArrayList>

namespace quorvex {

// Writing a dataset's change log back to the table it was read from: one INSERT, UPDATE or DELETE per
// logged row, values as literals for a tis620 connection, identifiers quoted.

// How UPDATE and DELETE find their row: by the key fields (all comparable fields when the dataset
// knows no key), or by every comparable field (blobs, memos and floating-point fields cannot be
// compared exactly and are left out).
enum class RowMatch { KeyFields, AllFields };

// A value as a MySQL literal: NULL, a number, a quoted TIS-620 string or X'..' for binary data.
QByteArray SqlLiteral(const FieldDef &field, const QVariant &value);
// "db.table" or "table" with each part quoted as an identifier.
QByteArray QualifiedTableName(const QByteArray &name);

// The statement of each logged row, in change-log order; an update that changes nothing gives an
// empty statement (so positions still match the rows).
QByteArrayList ChangeStatements(const ChangeSet &changes, const QByteArray &table, RowMatch match);

struct ChangeApplyResult {
    int failedRows = 0;     // rows whose statement failed or found no row to change
    SqlStatus error;        // the first failure (a statement's error, or the transaction's)
    qint64 affectedRows = 0;
    bool ok() const { return failedRows == 0 && error.ok(); }
};

// Applies the change set to `table` in one transaction: all rows or none. Every field of the change set
// must be a column of the table. With `unmatchedRowFails` an UPDATE or DELETE that finds no row counts
// as a failed row (connections should then count matched rows, MySQLConnection::CountMatchedRows).
// Every row is tried, so the result counts all failed rows; any failure rolls the transaction back.
// A deadlock (error.code() == kErLockDeadlock) ends the run at once: the server has rolled back.
ChangeApplyResult ApplyChangeSet(MySQLConnection &conn, const ChangeSet &changes, const QByteArray &table,
                                 RowMatch match, bool unmatchedRowFails);

} // namespace quorvex
