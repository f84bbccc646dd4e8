/*
 * Turns the logged row changes of a dataset into SQL text and runs that text as a single
 * transaction. ApplyChangeSet drives it: it checks the field names against the table's real
 * columns, has ChangeStatements build the list, then executes it and ends with COMMIT or ROLLBACK.
 * ChangeStatements takes new values from a row's current side and the search condition from its
 * original side. Statements and rows share an index, which the apply loop uses to look up a row's
 * kind.
 */
#include "remote/ChangeApply.h"

#include "common/Quoting.h"
#include "common/Tis620.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace quorvex {
namespace {

// Not asked about key fields when matching by key, so a Double column in the key is still
// compared.
bool comparable(const FieldDef &f) {
    return !(isBinaryType(f.type) || f.type == FieldType::Memo || f.type == FieldType::Float ||
             f.type == FieldType::Double);
}

// Compares with the values as first read, so a row whose key was edited from 5 to 7 is still
// looked up under 5.
QByteArray rowCondition(const QVector<FieldDef> &fields, const QVector<QVariant> &original, RowMatch match) {
    bool anyKey = false;
    for (const FieldDef &f : fields)
        anyKey = anyKey || f.inKey;
    const bool byKey = match == RowMatch::KeyFields && anyKey;
    QByteArrayList parts;
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &f = fields[i];
        if (byKey ? !f.inKey : !comparable(f))
            continue;
        // The NULL-safe operator is needed because "= NULL" is never true in SQL, and a row whose
        // original value was NULL would not be found.
        parts << sqlQuoteIdentifier(f.name.toLatin1()) + " <=> " + SqlLiteral(f, original.value(i));
    }
    // With no usable field the condition must match nothing; an empty WHERE would let LIMIT 1 hit
    // an arbitrary row.
    return parts.isEmpty() ? QByteArray("1 = 0") : parts.join(" AND ");
}

} // namespace

QByteArray SqlLiteral(const FieldDef &f, const QVariant &v) {
    if (!v.isValid())
        return "NULL";
    switch (f.type) {
    case FieldType::Int8: case FieldType::Int16: case FieldType::Int32: case FieldType::Int64:
    case FieldType::UInt8: case FieldType::UInt16: case FieldType::UInt32: case FieldType::UInt64:
    case FieldType::AutoInc: {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (ok)
            return QByteArray::number(n);
        const qulonglong u = v.toULongLong(&ok);
        return ok ? QByteArray::number(u) : QByteArray("NULL");
    }
    case FieldType::Boolean:
        return v.toBool() ? "1" : "0";
    case FieldType::Float: case FieldType::Double: case FieldType::Currency:
        // 17 significant digits bring a double back unchanged: 0.1 is written as
        // 0.10000000000000001 and parses to the same value.
        return QByteArray::number(v.toDouble(), 'g', 17);
    case FieldType::Decimal:
        // Sent as text, so the digits don't pass through a double and get rounded.
        return sqlQuoteString(v.toString().toLatin1());
    case FieldType::WideString:
        return sqlQuoteString(unicodeToTis620(v.toString()));
    case FieldType::Date:
        return sqlQuoteString(v.toDate().toString(Qt::ISODate).toLatin1());
    case FieldType::Time:
        return sqlQuoteString(v.toTime().toString("HH:mm:ss.zzz").toLatin1());
    case FieldType::DateTime: case FieldType::Timestamp:
        return sqlQuoteString(v.toDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toLatin1());
    case FieldType::Blob: case FieldType::Graphic: case FieldType::Bytes: case FieldType::VarBytes:
        return v.toByteArray().isEmpty() ? QByteArray("''") : "X'" + v.toByteArray().toHex() + "'";
    default:
        return sqlQuoteString(v.toByteArray());
    }
}

QByteArray QualifiedTableName(const QByteArray &name) {
    QByteArray out;
    for (const QByteArray &part : name.split('.')) {
        if (!out.isEmpty())
            out += '.';
        out += sqlQuoteIdentifier(part);
    }
    return out;
}

QByteArrayList ChangeStatements(const ChangeSet &changes, const QByteArray &table, RowMatch match) {
    QByteArrayList statements;
    const QByteArray target = QualifiedTableName(table);
    const QVector<FieldDef> &fields = changes.fields;
    for (const RowChange &row : changes.rows) {
        if (row.kind == RowChange::Kind::Inserted) {
            QByteArrayList names, values;
            for (int i = 0; i < fields.size(); ++i) {
                // Null fields are left out of the column list, so the server fills in their
                // defaults or the next auto-increment number.
                if (!row.current.value(i).isValid())
                    continue;
                names << sqlQuoteIdentifier(fields[i].name.toLatin1());
                values << SqlLiteral(fields[i], row.current.value(i));
            }
            statements << "INSERT INTO " + target + " (" + names.join(", ") + ") VALUES (" + values.join(", ") + ")";
        } else if (row.kind == RowChange::Kind::Modified) {
            QByteArrayList sets;
            for (int i = 0; i < fields.size(); ++i) {
                const QVariant a = row.original.value(i), b = row.current.value(i);
                // Skips a field that is null on both sides or valid and equal on both. 5 to null
                // differs in validity, so it is written as "= NULL".
                if (a.isValid() == b.isValid() && (!a.isValid() || a == b))
                    continue;
                sets << sqlQuoteIdentifier(fields[i].name.toLatin1()) + " = " + SqlLiteral(fields[i], b);
            }
            // LIMIT 1 keeps one logged change to one row even when duplicates satisfy the
            // condition.
            statements << (sets.isEmpty() ? QByteArray()
                                          : "UPDATE " + target + " SET " + sets.join(", ") + " WHERE " +
                                                rowCondition(fields, row.original, match) + " LIMIT 1");
        } else {
            statements << "DELETE FROM " + target + " WHERE " + rowCondition(fields, row.original, match) + " LIMIT 1";
        }
    }
    return statements;
}

ChangeApplyResult ApplyChangeSet(MySQLConnection &conn, const ChangeSet &changes, const QByteArray &table,
                                 RowMatch match, bool unmatchedRowFails) {
    ChangeApplyResult result;
    if (changes.isEmpty())
        return result;
    // Only columns of that very table may be written.
    Dataset columns;
    if (SqlStatus s = conn.query("SELECT * FROM " + QualifiedTableName(table) + " LIMIT 0", columns); !s) {
        result.error = s;
        return result;
    }
    // Done before the transaction opens, so returning here leaves nothing to roll back.
    for (const FieldDef &f : changes.fields)
        if (columns.fieldIndex(f.name) < 0) {
            result.error = SqlStatus::failure(0, "Field " + f.name.toUtf8() + " is not a column of " + table);
            return result;
        }
    const QByteArrayList statements = ChangeStatements(changes, table, match);
    // MySQL implicitly commits a transaction already open on this connection, so callers shouldn't
    // hold one.
    if (SqlStatus s = conn.execute("START TRANSACTION"); !s) {
        result.error = s;
        return result;
    }
    for (int i = 0; i < statements.size(); ++i) {
        if (statements[i].isEmpty())
            continue;
        quint64 affected = 0;
        if (SqlStatus s = conn.execute(statements[i], &affected); !s) {
            ++result.failedRows;
            if (result.error.ok())
                result.error = s;
            // Going on would run the remaining statements outside the lost transaction, where
            // autocommit could make them permanent one by one.
            if (s.code() == kErLockDeadlock)
                break; // the server rolled the transaction back
            continue;
        }
        // An INSERT has no row to find, so it is exempt.
        if (affected == 0 && unmatchedRowFails && changes.rows[i].kind != RowChange::Kind::Inserted) {
            ++result.failedRows;
            if (result.error.ok())
                result.error = SqlStatus::failure(0, "Row not found or changed by another user");
            continue;
        }
        result.affectedRows += qint64(affected);
    }
    // One failure among five rows gives failedRows 1 and affectedRows 0, though four statements
    // worked.
    if (!result.ok()) {
        conn.execute("ROLLBACK");
        result.affectedRows = 0;
        return result;
    }
    if (SqlStatus s = conn.execute("COMMIT"); !s) {
        result.error = s;
        // Without a confirmed commit no row counts as written, so all of them are reported as
        // failed.
        result.failedRows = int(changes.rows.size());
        result.affectedRows = 0;
    }
    return result;
}

} // namespace quorvex
