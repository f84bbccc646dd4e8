// The general-log replay's decisions: a journalled change runs on the copy only when the copy does not
// hold it and the server held it when the journal closed.
#include "backup/JournalCut.h"

#include <gtest/gtest.h>

using namespace quorvex;

namespace {

const TableName kInno{"pvx", "stock"};
const TableName kMyi{"pvx", "ledger"};

// A journal written as lines "thread kind [myi]": w (a write; of the InnoDB table, or with "myi" of
// the MyISAM batch's table), u (a write whose table cannot be told), q (the connection's end), m/s
// (the marker/snapshot of a cut: "m1" is the MyISAM batch's, "m0" the InnoDB copy's, where the journal
// closes). Each row's payload is its line number.
QList<JournalRow> journal(const QStringList &lines) {
    QList<JournalRow> rows;
    qint64 seq = 0;
    for (const QString &line : lines) {
        const QStringList f = line.split(' ');
        JournalRow row;
        row.seq = ++seq;
        row.thread = f[0].toULongLong();
        const QString k = f[1];
        row.payload = QByteArray::number(seq);
        if (k == "w") {
            row.kind = JournalRow::Write;
            row.table = f.value(2) == "myi" ? kMyi : kInno;
        } else if (k == "u") {
            row.kind = JournalRow::WriteUnknownTable;
        } else if (k == "q") {
            row.kind = JournalRow::End;
        } else if (k.startsWith('m') || k.startsWith('s')) {
            row.kind = k.startsWith('m') ? JournalRow::Marker : JournalRow::Snapshot;
            row.cut = k.mid(1).toInt() - 1;
        }
        rows << row;
    }
    return rows;
}

struct Case {
    const char *name;
    QStringList lines;
    QSet<quint64> busyAtBatch, busyAtClose; // threads the snapshots found busy since before the marker
    QList<qint64> expected;                 // the rows run, in order
    qint64 refused = 0;
};

// Both passes over the case's journal: the rows run, in order; refusals counted apart.
QList<qint64> runReplay(JournalReplay &replay, const Case &c, qint64 *refused) {
    const QList<JournalRow> rows = journal(c.lines);
    for (const JournalRow &r : rows)
        replay.scan(r);
    EXPECT_TRUE(replay.scanProblem().isEmpty()) << c.name << ": " << replay.scanProblem().constData();
    QList<qint64> ran;
    for (const JournalRow &r : rows)
        if (const auto step = replay.replay(r)) {
            if (step->refused)
                ++*refused;
            else
                ran << step->payload.toLongLong();
        }
    return ran;
}

JournalCutPlan planOf(const Case &c) {
    JournalCutPlan plan;
    plan.tables.busyOlder = c.busyAtClose;
    plan.batches.append(JournalCut());
    plan.batches[0].busyOlder = c.busyAtBatch;
    plan.batchOf.insert(kMyi, 0);
    return plan;
}

} // namespace

TEST(JournalReplay, RunsExactlyTheChangesTheCopyLacksUpToTheClose) {
    const QList<Case> cases = {
        // A batch's table: in the copy before its marker, run after it, not after the close.
        {"batch table", {"7 w myi", "8 m1", "8 s1", "7 w myi", "1 m0", "1 s0", "7 w myi"}, {}, {}, {4}},
        // The InnoDB tables stand at the close in the copy: none of their changes runs.
        {"InnoDB table", {"7 w", "8 m1", "8 s1", "7 w", "1 m0", "1 s0", "7 w"}, {}, {}, {}},
        // A write still waiting for the batch's lock when its snapshot came (running since before the
        // marker) is not in the copy although it was logged before the marker.
        {"waiting under the batch lock", {"7 w myi", "9 w myi", "8 m1", "8 s1", "1 m0", "1 s0"}, {9}, {}, {2}},
        // The busy thread wrote again between the marker and the snapshot: it was busy with that later
        // write, run as after the marker; the earlier one is in the copy.
        {"busy with a later write", {"9 w myi", "8 m1", "9 w myi", "8 s1", "1 m0", "1 s0"}, {9}, {}, {3}},
        // A write still waiting when the journal closed was not part of the server's state then.
        {"waiting at the close", {"8 m1", "8 s1", "9 w myi", "7 w myi", "1 m0", "1 s0"}, {}, {9}, {4}},
        // Writes whose tables cannot be told: in the copy before every cut, refused between the cuts,
        // left out after the close.
        {"unknown tables", {"7 u", "8 m1", "8 s1", "7 u", "1 m0", "1 s0", "7 u"}, {}, {}, {}, 1},
        // A connection's end forgets its last write: a new connection of the same number is another.
        {"connection ended", {"9 w myi", "9 q", "8 m1", "8 s1", "1 m0", "1 s0"}, {9}, {}, {}},
    };
    for (const Case &c : cases) {
        qint64 refused = 0;
        JournalReplay replay(planOf(c));
        EXPECT_EQ(runReplay(replay, c, &refused), c.expected) << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
    }
}

TEST(JournalReplay, CountsAndMissingMarkers) {
    const Case counts{"counts", {"7 w", "7 w myi", "8 m1", "8 s1", "7 w", "1 m0", "1 s0", "7 w myi", "7 w"}, {}, {}, {}};
    JournalReplay replay(planOf(counts));
    qint64 refused = 0;
    EXPECT_TRUE(runReplay(replay, counts, &refused).isEmpty());
    EXPECT_EQ(replay.inCopy, 3);
    EXPECT_EQ(replay.afterClose, 2);

    // A journal without a cut's marker or snapshot cannot be replayed exactly: the scan says which.
    JournalReplay missing(planOf(counts));
    for (const JournalRow &r : journal({"7 w", "8 m1", "1 m0", "1 s0"}))
        missing.scan(r);
    EXPECT_EQ(missing.scanProblem(), QByteArray("the journal holds no snapshot of the cut of MyISAM batch 1"));
    JournalReplay noClose(planOf(counts));
    for (const JournalRow &r : journal({"8 m1", "8 s1"}))
        noClose.scan(r);
    EXPECT_EQ(noClose.scanProblem(), QByteArray("the journal holds no marker of the InnoDB copy's cut"));
}
