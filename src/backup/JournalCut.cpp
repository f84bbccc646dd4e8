/*
 * Judges each journalled write by whether it lies before or after a cut's marker, and by whether
 * it was still waiting there. scan() must see all rows in journal order before replay() gets them,
 * since replay() reads the markers and pending sets that scan() fills and itself changes only the
 * two counters. Slot 0 of each per-cut list is the InnoDB copy's cut, and batch b sits in slot b +
 * 1.
 */
#include "backup/JournalCut.h"

#include <utility>

namespace quorvex {

JournalReplay::JournalReplay(JournalCutPlan plan) : m_plan(std::move(plan)) {
    const int n = m_plan.count();
    m_marker = QList<qint64>(n, -1);
    m_snapshotSeen = QList<bool>(n, false);
    m_candidate.resize(n);
    m_wroteBetween.resize(n);
    m_pending.resize(n);
}

void JournalReplay::scan(const JournalRow &row) {
    switch (row.kind) {
    case JournalRow::Write:
    case JournalRow::WriteUnknownTable:
        m_lastWrite[row.thread] = row.seq;
        for (int c = 0; c < m_plan.count(); ++c)
            if (m_marker[c] >= 0 && !m_snapshotSeen[c])
                m_wroteBetween[c].insert(row.thread);
        break;
    case JournalRow::End:
        m_lastWrite.remove(row.thread);
        break;
    case JournalRow::Marker: {
        const int c = index(row.cut);
        if (c < 0 || c >= m_plan.count() || m_marker[c] >= 0)
            break;
        m_marker[c] = row.seq;
        // A copy by value, so later writes and ended connections no longer change what this cut
        // holds as each thread's last write.
        m_candidate[c] = m_lastWrite;
        break;
    }
    case JournalRow::Snapshot: {
        const int c = index(row.cut);
        if (c < 0 || c >= m_plan.count() || m_marker[c] < 0 || m_snapshotSeen[c])
            break;
        m_snapshotSeen[c] = true;
        // A busy thread that wrote again after the marker had finished its earlier write, so only
        // a thread silent in between has one pending. With writes at 10, marker at 12 and snapshot
        // at 15, write 10 is pending; another write by that thread at 13 would clear it.
        for (quint64 thread : m_plan.cut(row.cut).busyOlder)
            if (!m_wroteBetween[c].contains(thread) && m_candidate[c].contains(thread))
                m_pending[c].insert(m_candidate[c].value(thread));
        break;
    }
    default:
        break;
    }
}

QByteArray JournalReplay::scanProblem() const {
    for (int c = 0; c < m_plan.count(); ++c) {
        const QByteArray name = c == 0 ? QByteArray("the InnoDB copy's cut") : "the cut of MyISAM batch " + QByteArray::number(c);
        if (m_marker[c] < 0)
            return "the journal holds no marker of " + name;
        if (!m_snapshotSeen[c])
            return "the journal holds no snapshot of " + name;
    }
    return {};
}

bool JournalReplay::noCutBefore(qint64 seq) const {
    for (qint64 m : m_marker)
        if (m <= seq)
            return false;
    return true;
}

bool JournalReplay::pendingAnywhere(qint64 seq) const {
    for (const QSet<qint64> &p : m_pending)
        if (p.contains(seq))
            return true;
    return false;
}

std::optional<JournalReplay::Step> JournalReplay::replay(const JournalRow &row) {
    if (row.kind != JournalRow::Write && row.kind != JournalRow::WriteUnknownTable)
        return std::nullopt;
    // The InnoDB copy's cut is the journal's close: nothing after it, nor what was still waiting then,
    // is part of the server's state at the close.
    if (row.seq > m_marker[0] || m_pending[0].contains(row.seq)) {
        ++afterClose;
        return std::nullopt;
    }
    bool needed = false;
    if (row.kind == JournalRow::Write && row.table) {
        // The InnoDB tables (and every table outside the batches) stand at the close in the copy; a
        // batch's tables at their own cut.
        if (const int cut = m_plan.cutOf(*row.table); cut >= 0) {
            // With the batch marker at 12 and the close at 40, write 20 is replayed, while write
            // 10 is only if it was pending at 12.
            const int c = index(cut);
            needed = row.seq > m_marker[c] || m_pending[c].contains(row.seq);
        }
    } else if (!noCutBefore(row.seq) || pendingAnywhere(row.seq)) {
        return Step{row.seq, row.payload, true, "its tables cannot be told, and it lies between the cuts of the copy's tables"};
    }
    if (!needed) {
        ++inCopy;
        return std::nullopt;
    }
    return Step{row.seq, row.payload, false, {}};
}

} // namespace quorvex
