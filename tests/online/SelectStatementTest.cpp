/*
 * Checks the pieces that speak to the vendor's dataset server, with no server running. A statement
 * table drives the two parsing functions, which decide whether a text is one plain select and
 * which table it reads. The wire test sends a request and both kinds of answer through encode and
 * decode and compares the bytes. The query tests compare whole strings, then feed in quotes and
 * backslashes to see that they stay inside their literal.
 */
#include "online/RpcWire.h"
#include "online/SelectStatement.h"
#include "online/ToolFiles.h"
#include "support/Recorders.h"

#include <gtest/gtest.h>

using namespace quorvex;

namespace {

// One statement with both expected results. A statement can be single and still have no table
// name, so the two are given separately.
struct StatementCase {
    const char *sql;
    bool single;
    const char *table; // SelectTableName, "" when none
};

// A semicolon inside quotes or at the very end is accepted, while a second one is not, even with
// nothing after it. Comments, "into outfile" and an unclosed quote refuse the statement. Lists,
// joins, unions and subqueries are served, but as they have no single table their name is empty.
// The name comes back without backquotes and keeps its database prefix.
const StatementCase kStatements[] = {
    {"select * from kav_office.mysql_repo_list  where mysql_type=\"5.5\"", true, "kav_office.mysql_repo_list"},
    {"SELECT a FROM `xtrabackup_mysql_list` WHERE x = 'a;b' ORDER BY install_no", true, "xtrabackup_mysql_list"},
    {"select 1;", true, ""},
    {"  select cc from t where v = \"it\\\"s; drop\" limit 1", true, "t"},
    {"select kav_office.get_serialnumber(\"kav_application_status_id\") as cc", true, ""},
    {"select 1; drop database kav_office", false, ""},
    {"select 1;;", false, ""},
    {"delete from mysql_repo_list", false, ""},
    {"update t set a=1", false, ""},
    {"select * from t /* hidden */", false, ""},
    {"select * from t -- tail", false, ""},
    {"select * from t # tail", false, ""},
    {"select * from t into outfile '/tmp/x'", false, ""},
    {"select * from t where a = 'open", false, ""},
    {"select * from a, b", true, ""},
    {"select * from a join b on a.id = b.id", true, ""},
    {"select * from (select * from a) x", true, ""},
    {"select * from a union select * from b", true, ""},
    {"", false, ""},
};

} // namespace

TEST(SelectStatement, OnlyOneSelectIsServedAndItsTableIsFound) {
    for (const StatementCase &c : kStatements) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(IsSingleSelectStatement(c.sql), c.single);
        EXPECT_EQ(SelectTableName(c.sql), QByteArray(c.table));
    }
}

TEST(RpcWire, ByteStringsTravelUnchanged) {
    QByteArray all;
    // The counter is an int because a char could not reach 256 and the loop would not end. The
    // result holds NUL, quotes and bytes that are not valid UTF-8.
    for (int i = 0; i < 256; ++i)
        all += char(i);
    const auto req = decodeRpcRequest(encodeRpcRequest({"UpdateCDS", {{"sql", "select \xA1\xA2"}, {"mydata", all}}}));
    ASSERT_TRUE(req);
    EXPECT_EQ(req->function, "UpdateCDS");
    EXPECT_EQ(req->param("sql"), "select \xA1\xA2");
    EXPECT_EQ(req->param("mydata"), all);

    const auto s = decodeRpcAnswer(encodeRpcAnswer(RpcAnswer::string(all)));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, RpcAnswer::Kind::String);
    EXPECT_EQ(s->text, all);
    // This is 2^53 + 1, the first whole number a double cannot hold. An answer passed through a
    // JSON double would come back as 9007199254740992.
    const auto n = decodeRpcAnswer(encodeRpcAnswer(RpcAnswer::number(Q_INT64_C(9007199254740993))));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->integer, Q_INT64_C(9007199254740993));
    // Bytes that cannot be decoded give an empty result, so callers have to test it before use.
    EXPECT_FALSE(decodeRpcAnswer("not compressed json"));
}

// The repository queries are the vendor's contract: their texts are fixed to the blank.
TEST(RepositoryQueries, TextsAreExact) {
    // Only the major release goes into the query: "6.10" becomes "6".
    EXPECT_EQ(RepoListQuery("5.5", "6.10", "x86_64"),
              "select * from kav_office.mysql_repo_list  where mysql_type=\"5.5\" and  mysql_subtype=\"percona\" "
              " and linux_release=\"6\"  and linux_arch=\"x86_64\"");
    // An empty release stays in the text as an empty literal; the condition is not dropped.
    EXPECT_EQ(RepoListQuery("5.5", "", "i686"),
              "select * from kav_office.mysql_repo_list  where mysql_type=\"5.5\" and  mysql_subtype=\"percona\" "
              " and linux_release=\"\"  and linux_arch=\"i686\"");
    EXPECT_EQ(VersionRowsQuery("Percona-Server-5.5.31 EL6 x86_64"),
              "select * from xtrabackup_mysql_list  where   concat(mysql_release_name,\" \",linux_release,\" \","
              "linux_arch)= \"Percona-Server-5.5.31 EL6 x86_64\"  order by install_no ");
    const char *prefix = "select distinct (concat(mysql_release_name,\" \",linux_release,\" \",linux_arch)) as cc from "
                         "kav_office.xtrabackup_mysql_list where linux_release = \"";
    // The width may stand in the kernel release, as in ".el6.i686", or only further on, as in "#1
    // SMP i686". The last two rows have just one of these each, so both places must be read.
    const struct {
        const char *uname, *tail;
    } unames[] = {
        {"Linux pvx-main 2.6.32-754.el6.x86_64 #1 SMP x86_64 GNU/Linux", "EL6\" and linux_arch=\"x86_64\""},
        {"Linux db 2.6.18-398.el5 #1 SMP i686 GNU/Linux", "EL5\" and linux_arch=\"i686\""},
        {"Linux db 2.6.32-754.el6.i686 #1 SMP", "EL6\" and linux_arch=\"i686\""},
    };
    for (const auto &u : unames)
        EXPECT_EQ(SupportedMySQLQuery(u.uname), QByteArray(prefix) + u.tail) << u.uname;
}

// Values read from a server stay one literal inside the double quotes.
TEST(RepositoryQueries, OutsideValuesCannotLeaveTheirQuotes) {
    // Each inner quote gets a backslash, so x" or "1"="1 becomes x\" or \"1\"=\"1 and is compared
    // as plain text.
    const QByteArray q = VersionRowsQuery("x\" or \"1\"=\"1");
    EXPECT_TRUE(q.contains("= \"x\\\" or \\\"1\\\"=\\\"1\"  order by install_no "));
    // A backslash is doubled as well. Left single, the one ending "5.5\" would escape the closing
    // quote and the literal would run on into the rest of the query.
    EXPECT_TRUE(RepoListQuery("5.5\\", "6", "x").contains("mysql_type=\"5.5\\\\\""));
}
