#pragma once
#include "data/Dataset.h"

namespace quorvex {

// Raw access to a dataset's rows and change log for the readers and writers of its three forms.
// Values handed to the append functions must already be canonical (Dataset::coerce).
class DatasetCodec {
public:
    enum State : quint8 { Unchanged = 0, Inserted = 1, Modified = 2 };

    static State rowState(const Dataset &d, int row) { return State(d.m_rows[row].state); }
    static const QVector<QVariant> &rowValues(const Dataset &d, int row) { return d.m_rows[row].values; }
    static const QVector<QVariant> &rowOriginal(const Dataset &d, int row) { return d.m_rows[row].original; }
    static const QVector<QVector<QVariant>> &deletedRows(const Dataset &d) { return d.m_deleted; }

    static void reserveRows(Dataset &d, qsizetype n) { d.m_rows.reserve(n); }
    static void appendRow(Dataset &d, QVector<QVariant> values, QVector<QVariant> original, State state) {
        d.m_rows.append(Dataset::Row{std::move(values), std::move(original), Dataset::RowState(state)});
    }
    static void appendDeleted(Dataset &d, QVector<QVariant> original) { d.m_deleted.append(std::move(original)); }
};

// CRC-32 (IEEE 802.3, as zlib computes it) of the packet body.
quint32 packetCrc32(const char *data, qsizetype size);

} // namespace quorvex
