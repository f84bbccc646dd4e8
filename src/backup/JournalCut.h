#pragma once
#include "backup/BinlogCatchUp.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <optional>

namespace quorvex {

// A moment at which a set of tables was held still on the server while the general log was open:
// the run wrote a marker statement into the journal under the hold, waited a little, then read what
// every other connection was busy with (that read is logged too, as the snapshot). A change logged
// before the marker is in the copy of those tables unless it was still waiting for the hold: a write
// the snapshot found running since before the marker.
struct JournalCut {
    QByteArray marker;              // the marker's text, unique to the run and the cut
    QByteArray snapshot;            // a text the logged snapshot statement contains
    QSet<quint64> busyOlder;        // threads busy with a write older than the marker
    qint64 heldMs = 0;              // how long the tables were held
};

// The cuts of one backup: one per MyISAM batch, copied while the InnoDB copy waits at its end, then
// the InnoDB copy's (every table that is not in a batch), which is also where the journal closes: the
// copy stands at that moment, the InnoDB tables as copied, each MyISAM batch caught up to it.
struct JournalCutPlan {
    JournalCut tables;
    QList<JournalCut> batches;
    QMap<TableName, int> batchOf;
    // The cut a table's changes are judged by: its batch's, else (-1) the InnoDB copy's.
    int cutOf(const TableName &t) const { return batchOf.value(t, -1); }
    const JournalCut &cut(int index) const { return index < 0 ? tables : batches.at(index); }
    int count() const { return int(batches.size()) + 1; }
};

// One row of the journal as the replay sees it, in the journal's order. The payload is the caller's
// (the statement to run); the replay only decides when it runs.
struct JournalRow {
    enum Kind { Write, WriteUnknownTable, Marker, Snapshot, End, Other };
    qint64 seq = 0;
    quint64 thread = 0;
    Kind kind = Other;
    std::optional<TableName> table; // Write: the table it changes, its database resolved
    int cut = -1;                   // Marker, Snapshot: the cut (-1 the InnoDB copy's, else the batch)
    QByteArray payload;
};

// Decides which journalled changes the copy still needs, exactly: a change the copy holds is never
// run again, and one the server did not hold at the journal's close is not run at all. The InnoDB
// tables need none: the copy holds them as they stood at the close. A MyISAM batch's tables get what
// was journalled after their cut, or waited under its lock, up to the close. A MyISAM change took
// effect when it ran, inside a transaction or not, and is judged alone. Two passes over the same rows:
// scan() finds the cuts' markers and what they left waiting, replay() says what to run, in order.
class JournalReplay {
public:
    explicit JournalReplay(JournalCutPlan plan);

    void scan(const JournalRow &row);
    // After the scan: empty when every cut's marker and snapshot were found in the journal, else why not.
    QByteArray scanProblem() const;

    struct Step {
        qint64 seq = 0;
        QByteArray payload;
        bool refused = false; // not run: `why`
        QByteArray why;
    };
    // The row's statement when the copy needs it (or a refusal); nothing when it does not.
    std::optional<Step> replay(const JournalRow &row);

    qint64 inCopy = 0;     // changes the copy already holds
    qint64 afterClose = 0; // changes logged after the close, or still waiting then

private:
    int index(int cut) const { return cut + 1; }
    bool noCutBefore(qint64 seq) const;
    bool pendingAnywhere(qint64 seq) const;

    JournalCutPlan m_plan;
    QList<qint64> m_marker;                     // per cut (index(cut)), -1 until found
    QList<bool> m_snapshotSeen;
    QHash<quint64, qint64> m_lastWrite;         // each thread's last write so far
    QList<QHash<quint64, qint64>> m_candidate;  // per cut: each thread's last write before the marker
    QList<QSet<quint64>> m_wroteBetween;        // per cut: threads that wrote between marker and snapshot
    QList<QSet<qint64>> m_pending;              // per cut: writes before the marker still waiting then
};

} // namespace quorvex
