// The binary-log catch-up's reading of mariadb-binlog's text and its decision, per group, whether a
// logged change is already in the copy, belongs to it, or cannot be told.
#include "backup/BinlogCatchUp.h"
#include "common/Tis620.h"

#include <gtest/gtest.h>

using namespace quorvex;

namespace {

// mariadb-binlog's text of two files, as 10.11 prints it (checksums shortened). The first insert's
// string holds the delimiter and an "# at" line; the InnoDB transaction ends with its Xid event.
const QByteArray kReaderText =
    "/*!50530 SET @@SESSION.PSEUDO_SLAVE_MODE=1*/;\n"
    "DELIMITER /*!*/;\n"
    "# at 4\n"
    "#261214  2:52:27 server id 1  end_log_pos 256 CRC32 0x29aef02a \tStart: binlog v 4, server v 10.11.19\n"
    "ROLLBACK/*!*/;\n"
    "BINLOG '\n61kfaw8BAAAA\n'/*!*/;\n"
    "# at 256\n"
    "#261214  2:52:27 server id 1  end_log_pos 285 CRC32 0xee513aa7 \tGtid list []\n"
    "# at 1036\n"
    "#261214  2:52:30 server id 1  end_log_pos 1078 CRC32 0x369e5cfc \tGTID 0-1-5\n"
    "/*M!100001 SET @@session.gtid_seq_no=5*//*!*/;\n"
    "START TRANSACTION\n/*!*/;\n"
    "# at 1078\n"
    "#261214  2:52:30 server id 1  end_log_pos 1175 CRC32 0xe007db32 \tQuery\tthread_id=4\texec_time=0\terror_code=0\txid=0\n"
    "use `q`/*!*/;\n"
    "SET TIMESTAMP=1797216750/*!*/;\n"
    "/*!\\C tis620 *//*!*/;\n"
    "SET @@session.character_set_client=tis620,@@session.collation_connection=18,@@session.collation_server=8/*!*/;\n"
    "insert into m values (1, 'a/*!*/;\n# at 99\nb''c\\'d')\n/*!*/;\n"
    "# at 1175\n"
    "#261214  2:52:30 server id 1  end_log_pos 1245 CRC32 0x3ce03456 \tQuery\tthread_id=4\texec_time=0\terror_code=0\txid=0\n"
    "SET TIMESTAMP=1797216750/*!*/;\nCOMMIT\n/*!*/;\n"
    "# at 1245\n"
    "#261214  2:52:30 server id 1  end_log_pos 1287 CRC32 0xad1062dd \tGTID 0-1-6 trans\n"
    "/*M!100001 SET @@session.gtid_seq_no=6*//*!*/;\nSTART TRANSACTION\n/*!*/;\n"
    "# at 1287\n"
    "#261214  2:52:30 server id 1  end_log_pos 1378 CRC32 0xf8c69eaf \tQuery\tthread_id=4\texec_time=0\terror_code=0\txid=0\n"
    "SET TIMESTAMP=1797216750/*!*/;\nupdate i set n=n+1\n/*!*/;\n"
    "# at 1378\n"
    "#261214  2:52:30 server id 1  end_log_pos 1409 CRC32 0xce04a6bc \tXid = 8\nCOMMIT/*!*/;\n"
    "# at 1409\n"
    "#261214  2:52:30 server id 1  end_log_pos 1452 CRC32 0xce04a6bc \tRotate to mysql-bin.000002  pos: 4\n"
    "# at 4\n"
    "#261214  2:52:31 server id 1  end_log_pos 256 CRC32 0x29aef02a \tStart: binlog v 4, server v 10.11.19\n"
    "# at 300\n"
    "#261214  2:52:32 server id 1  end_log_pos 342 CRC32 0x1299fbb2 \tGTID 0-1-7 trans\n"
    "START TRANSACTION\n/*!*/;\n"
    "# at 342\n"
    "#261214  2:52:32 server id 1  end_log_pos 400 CRC32 0x1299fbb2 \tAnnotate_rows:\n"
    "#Q> insert into q.i\n#Q> values (1)\n"
    "# at 400\n"
    "#261214  2:52:32 server id 1  end_log_pos 450 CRC32 0x1299fbb2 \tTable_map: `q`.`i` mapped to number 33\n"
    "# at 450\n"
    "#261214  2:52:32 server id 1  end_log_pos 500 CRC32 0x1299fbb2 \tWrite_rows: table id 33 flags: STMT_END_F\n"
    "BINLOG '\nAAAA\nBBBB\n'/*!*/;\n"
    "# at 500\n"
    "#261214  2:52:32 server id 1  end_log_pos 531 CRC32 0xed5f6939 \tXid = 9\nCOMMIT/*!*/;\n"
    "DELIMITER ;\n# End of log file\nROLLBACK /* added by mysqlbinlog */;\n";

// Feeds the text in pieces of the given size, the last one possibly shorter, and collects the
// groups the splitter hands to its callback. finish() comes after the last piece, to tell the
// splitter that no more text follows.
QList<BinlogGroup> split(const QByteArray &text, int pieceSize) {
    QList<BinlogGroup> groups;
    BinlogTextSplitter splitter([&](const BinlogGroup &g) { groups << g; });
    for (int i = 0; i < text.size(); i += pieceSize)
        splitter.feed(text.mid(i, pieceSize));
    splitter.finish();
    return groups;
}

TEST(BinlogTextSplitter, SplitsEventsAndGroupsAtTheirMarkersWhateverThePieces) {
    // With pieces of one byte, each marker and delimiter arrives torn apart; pieces of 7 tear them
    // at varying places; 100000 is more than the whole text, so it comes in one call. The groups
    // must be the same each time.
    for (int piece : {1, 7, 100000}) {
        const QList<BinlogGroup> groups = split(kReaderText, piece);
        // Only the three transactions count. The Start, Gtid list and Rotate events stand outside
        // them and make no group of their own.
        ASSERT_EQ(groups.size(), 3) << piece;
        EXPECT_EQ(groups[0].start, (BinlogPosition{0, 1036}));
        EXPECT_EQ(groups[1].start, (BinlogPosition{0, 1245}));
        // Offsets begin again at 4 in the second file, so a position needs the file's index before
        // its offset. Without the index, this group at 300 would sort before the first one at
        // 1036.
        EXPECT_EQ(groups[2].start, (BinlogPosition{1, 300})) << "the second file's position";
        // The GTID event, the insert and the COMMIT. The "# at 99" line inside the insert's string
        // must not open a fourth event.
        ASSERT_EQ(groups[0].events.size(), 3);
        const BinlogEvent &insert = groups[0].events[1];
        EXPECT_EQ(insert.kind, "Query");
        EXPECT_EQ(insert.pos, 1078);
        // In order: the use, the timestamp, the client's \C comment, the character set settings
        // and the insert. The session settings stay separate statements ahead of the change they
        // apply to.
        ASSERT_EQ(insert.statements.size(), 5);
        EXPECT_EQ(insert.statements[0], "use `q`");
        EXPECT_EQ(insert.statements[4], "insert into m values (1, 'a/*!*/;\n# at 99\nb''c\\'d')")
            << "a delimiter inside a string does not end the statement";
        // An InnoDB transaction has its COMMIT inside the Xid event, while the first group's
        // COMMIT came as a Query event.
        EXPECT_EQ(groups[1].events.last().kind, "Xid");
        QByteArrayList kinds;
        for (const BinlogEvent &e : groups[2].events)
            kinds << e.kind;
        // The kind is the first word after the tab in the event's header line, kept as printed:
        // the row events' kinds keep their colon, and "Xid = 9" gives just Xid.
        EXPECT_EQ(kinds, (QByteArrayList{"GTID", "Annotate_rows:", "Table_map:", "Write_rows:", "Xid"}));
        // The "#Q> " prefix is taken off each line and the lines are joined again with a line
        // break.
        EXPECT_EQ(groups[2].events[1].statements, QByteArrayList{"insert into q.i\nvalues (1)"})
            << "a row event's statement, as the log annotates it";
    }
}

TEST(StatementTarget, TellsTheOneTableAStatementWritesOrRefuses) {
    struct Case {
        QByteArray sql;
        StatementTarget::Kind kind;
        QByteArray database, table;
    } cases[] = {
        {"insert into m values (1, 'select')", StatementTarget::Change, "", "m"},
        {"INSERT LOW_PRIORITY IGNORE INTO `q`.`my-table` (id) VALUES (1)", StatementTarget::Change, "q", "my-table"},
        {"replace t$1 set id = 2", StatementTarget::Change, "", "t$1"},
        {"update /* note */ `quo``te` set n = n + 1 where id = 1", StatementTarget::Change, "", "quo`te"},
        {"delete from q.m where v = 'x, y join z'", StatementTarget::Change, "q", "m"},
        {"delete quick from m", StatementTarget::Change, "", "m"},
        {"BEGIN", StatementTarget::Control, "", ""},
        {"START TRANSACTION", StatementTarget::Control, "", ""},
        {"COMMIT", StatementTarget::Control, "", ""},
        {"flush tables", StatementTarget::Control, "", ""},
        {"insert into m select 2, n from i", StatementTarget::Unknown, "", ""},
        {"update m set n = (select max(n) from i)", StatementTarget::Unknown, "", ""},
        {"update m, i set m.n = 5 where m.id = i.id", StatementTarget::Unknown, "", ""},
        {"update m join i using (id) set m.n = 1", StatementTarget::Unknown, "", ""},
        {"delete m from m join i using (id)", StatementTarget::Unknown, "", ""},
        {"delete from m using m, i", StatementTarget::Unknown, "", ""},
        {"insert /*!40000 IGNORE */ into m values (1)", StatementTarget::Unknown, "", ""},
        {"create table x (id int)", StatementTarget::Unknown, "", ""},
        {"truncate table m", StatementTarget::Unknown, "", ""},
        {"load data infile '/tmp/x' into table m", StatementTarget::Unknown, "", ""},
    };
    for (const Case &c : cases) {
        // Names come back without their quotes and with doubled backticks undone, so `quo``te`
        // gives quo`te. The database is empty when the statement names none; it then has to come
        // from the session.
        const StatementTarget t = StatementTargetOf(c.sql);
        EXPECT_EQ(t.kind, c.kind) << c.sql.constData();
        if (c.kind == StatementTarget::Change && t.table) {
            EXPECT_EQ(t.table->database, c.database) << c.sql.constData();
            EXPECT_EQ(t.table->table, c.table) << c.sql.constData();
        }
        // Whoever gets Unknown must also get a reason to show.
        if (c.kind == StatementTarget::Unknown)
            EXPECT_FALSE(t.why.isEmpty()) << c.sql.constData();
    }
}

// The position given here is only the event's own. The cases below pass 1 or 2 whatever the
// group's start is, so a decision has to go by the start of the group.
BinlogEvent query(qint64 pos, const QByteArrayList &statements) {
    return {pos, "Query", "#x end_log_pos 1 \tQuery\terror_code=0", statements};
}
// Puts a GTID event with START TRANSACTION in front, as in the reader's text. A group given only a
// COMMIT therefore holds nothing but control statements.
BinlogGroup group(BinlogPosition start, const QList<BinlogEvent> &events) {
    QList<BinlogEvent> all{{start.pos, "GTID", "#x GTID", {"START TRANSACTION"}}};
    all += events;
    return {start, all};
}

TEST(DecideGroup, AppliesWhatLiesAfterItsTablesCutAndBeforeTheClose) {
    // Table names in the cut list are TIS-620 bytes, whatever character set the client that wrote
    // the statement used.
    const QByteArray thai = unicodeToTis620(QStringLiteral(u"ตาราง"));
    // A change belongs to the copy's catch-up when its group starts at or after its table's cut
    // and before the close. Positions compare by file index first, then by offset: {1, 50} lies
    // after {0, 2000}.
    BinlogCutList cuts;
    cuts.files = {"mysql-bin.000001", "mysql-bin.000002"};
    // Holds for each table without an entry of its own, such as q.i in the cases below.
    cuts.defaultCut = {0, 1000};                 // the InnoDB copy
    cuts.cuts.insert({"q", "m"}, {0, 2000});     // a MyISAM batch
    cuts.cuts.insert({"q", thai}, {1, 100});     // a later batch, in the next file
    // The close itself is already outside: a group that starts exactly at {1, 500} is left out.
    cuts.close = {1, 500};
    // Row events name their table in the header of the Table_map event and carry the change as an
    // encoded BINLOG statement, so there is no SQL text to take a target from.
    const BinlogEvent tableMapI{1, "Table_map:", "#x \tTable_map: `q`.`i` mapped to number 33", {}};
    const BinlogEvent writeRows{2, "Write_rows:", "#x \tWrite_rows: table id 33", {"BINLOG '\nAA\n'"}};
    // At {0, 1500}, q.i (cut 1000) still lacks the change and q.m (cut 2000) already has it, so a
    // group that writes both can be neither applied nor skipped. When the table cannot be told, a
    // start of 900 is still decidable, since it lies before the lowest cut, 1000; 1500 is not. The
    // utf8 Thai name at {1, 50} shows that the name is converted: unconverted, it would miss its
    // cut {1, 100}, fall to the default cut and be applied twice.
    struct Case {
        const char *what;
        BinlogGroup group;
        GroupDecision::Action action;
    } cases[] = {
        {"before the InnoDB cut", group({0, 999}, {query(1, {"use `q`", "update i set n = n + 1"})}), GroupDecision::InCopy},
        {"exactly at the InnoDB cut", group({0, 1000}, {query(1, {"update q.i set n = n + 1"})}), GroupDecision::Apply},
        {"after the InnoDB cut, before the batch's", group({0, 1500}, {query(1, {"update q.m set n = n + 1"})}),
         GroupDecision::InCopy},
        {"exactly at the batch's cut", group({0, 2000}, {query(1, {"update q.m set n = n + 1"})}), GroupDecision::Apply},
        {"in the next file", group({1, 50}, {query(1, {"update q.m set n = n + 1"})}), GroupDecision::Apply},
        {"exactly at the close", group({1, 500}, {query(1, {"update q.m set n = n + 1"})}), GroupDecision::AfterClose},
        {"one table on each side of its cut",
         group({0, 1500}, {query(1, {"update q.i set n = 1"}), query(2, {"update q.m set n = 1"})}),
         GroupDecision::Refuse},
        {"no table to tell, in the window", group({0, 1500}, {query(1, {"use `q`", "alter table m add x int"})}),
         GroupDecision::Refuse},
        {"no table to tell, before every cut", group({0, 900}, {query(1, {"use `q`", "alter table m add x int"})}),
         GroupDecision::InCopy},
        {"no database in use", group({0, 1500}, {query(1, {"update i set n = 1"})}), GroupDecision::Refuse},
        {"row events in the window", group({0, 1200}, {tableMapI, writeRows}), GroupDecision::Refuse},
        {"row events before the cut", group({0, 900}, {tableMapI, writeRows}), GroupDecision::InCopy},
        {"a Thai table from a utf8 client, before its cut",
         group({1, 50}, {query(1, {"use `q`", "SET @@session.character_set_client=utf8mb3,@@session.collation_connection=33",
                                   "insert into `" + QStringLiteral(u"ตาราง").toUtf8() + "` values (1)"})}),
         GroupDecision::InCopy},
        {"the same after its cut",
         group({1, 100}, {query(1, {"use `q`", "SET @@session.character_set_client=utf8mb3,@@session.collation_connection=33",
                                    "insert into `" + QStringLiteral(u"ตาราง").toUtf8() + "` values (1)"})}),
         GroupDecision::Apply},
        {"a Thai table from a tis620 client",
         group({1, 100}, {query(1, {"use `q`", "SET @@session.character_set_client=tis620", "insert into `" + thai + "` values (1)"})}),
         GroupDecision::Apply},
        {"only BEGIN and COMMIT", group({0, 1500}, {query(1, {"COMMIT"})}), GroupDecision::Nothing},
    };
    for (const Case &c : cases) {
        // Each case begins with an empty session. A shared one would carry `use q` over from an
        // earlier case, and "no database in use" would then find a database.
        BinlogSession session;
        const GroupDecision d = DecideGroup(c.group, cuts, session);
        EXPECT_EQ(d.action, c.action) << c.what;
        if (d.action == GroupDecision::Refuse)
            EXPECT_FALSE(d.why.isEmpty()) << c.what;
    }
    // The database and the client's character set come from the groups before, where they were set.
    BinlogSession session;
    // This group is skipped as already in the copy, yet its use and its character set must still
    // enter the session, because later groups in the log rely on them.
    EXPECT_EQ(DecideGroup(group({0, 900}, {query(1, {"use `q`", "SET @@session.character_set_client=tis620", "alter table m add x int"})}),
                          cuts, session).action, GroupDecision::InCopy);
    // The insert names neither database nor character set. Only with q and tis620 from the group
    // before does it match the cut {1, 100}, at which it stands exactly, and so gets applied.
    EXPECT_EQ(DecideGroup(group({1, 100}, {query(1, {"insert into `" + thai + "` values (1)"})}), cuts, session).action,
              GroupDecision::Apply);
    // The database is set by hand, so the missing character set is the one thing left that can
    // cause the refusal.
    BinlogSession unknown;
    unknown.database = "q";
    EXPECT_EQ(DecideGroup(group({1, 100}, {query(1, {"insert into `" + thai + "` values (1)"})}), cuts, unknown).action,
              GroupDecision::Refuse) << "a Thai name before any character set is known";
}

TEST(BinlogCutList, TravelsAsTextAndReadsTheToolsPosition) {
    BinlogCutList cuts;
    cuts.files = {"mysql-bin.000007", "mysql-bin.000008"};
    cuts.defaultCut = {0, 4711};
    // A name with bytes outside ASCII must come back byte for byte, or the lookup of its cut would
    // miss.
    cuts.cuts.insert({"pvx", unicodeToTis620(QStringLiteral(u"ตาราง"))}, {1, 12});
    // The text form separates its fields with tabs, so a tab inside a name has to be escaped on
    // the way out and restored on the way in.
    cuts.cuts.insert({"pvx", "tab\tle"}, {0, 5000});
    cuts.close = {1, 900};
    const auto back = BinlogCutList::fromText(cuts.toText());
    ASSERT_TRUE(back);
    // The order of the files matters as much as their names, because each position refers to its
    // file by index in this list.
    EXPECT_EQ(back->files, cuts.files);
    EXPECT_EQ(back->defaultCut, cuts.defaultCut);
    EXPECT_EQ(back->close, cuts.close);
    EXPECT_EQ(back->cuts, cuts.cuts);
    // The close names file y while the list holds only x, so there is no index to give it. The
    // whole text is rejected and no partly filled list comes back.
    EXPECT_FALSE(BinlogCutList::fromText("files\tx\nclose\ty\t5\n")) << "a file not in the list";

    // The line holds the file, the offset and a GTID position, separated by tabs; only the first
    // two are returned.
    const auto info = ParseBinlogInfo("mysql-bin.000007\t4711\t0-1-33\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->first, "mysql-bin.000007");
    EXPECT_EQ(info->second, 4711);
    EXPECT_FALSE(ParseBinlogInfo(""));
    // An offset that is no number gives no result at all. Read as 0, it would place the cut at the
    // start of the file and make changes already in the copy look new.
    EXPECT_FALSE(ParseBinlogInfo("mysql-bin.000007\tx"));
}

} // namespace
