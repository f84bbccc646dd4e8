/*
 * Pins down the static helpers of the base thread class: list and token text, SQL value binding,
 * citizen number checks, record copying, file deletion and in-clause lists. Most cases are an
 * input beside its exact output, since the results of BindSQL and SQLInList become part of SQL
 * text. The dataset tests build small in-memory tables and, for record copying, must place both
 * cursors first.
 */
#include "data/Dataset.h"
#include "workers/PavixBaseThread.h"
#include "TempDocuments.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using T = TPavixBaseThread;

// The initializer runs before main, so the environment is registered before any test starts. The
// pointer exists only to give that call a place; the test framework owns the object and deletes
// it.
static ::testing::Environment *const tempDocuments =
    ::testing::AddGlobalTestEnvironment(new quorvex::test::TempDocumentsEnvironment);

TEST(PavixHelpers, TextHelpers) {
    EXPECT_EQ(T::CleanList("  1, ,2,,3  "), QByteArray("1,2,3"));
    // Double quotes become single ones, and a blank separates items even inside quotes, so 'A B'
    // turns into 'A,B' rather than staying one key.
    EXPECT_EQ(T::CleanList("\"a\",'A B'"), QByteArray("'a','A,B'"));
    // The width is a minimum: a longer value is returned whole, not cut.
    EXPECT_EQ(T::PadZero("123", 2), QByteArray("123"));
    EXPECT_EQ(T::PadZero("7", 4), QByteArray("0007"));
    EXPECT_EQ(T::GetToken("a:b:c", 2), QByteArray("b"));
    // Tokens count from 1, and one that does not exist comes back as a single blank, so a caller
    // cannot detect it by testing for an empty result.
    EXPECT_EQ(T::GetToken("a:b", 3), QByteArray(" "));
    EXPECT_EQ(T::GetToken("", 1), QByteArray(" "));
    EXPECT_EQ(T::ReplaceText("aaa", "a", "aa"), QByteArray("aaaaaa")); // inserted text is not scanned again
    EXPECT_EQ(T::BoolToYN(true) + T::BoolToYN(false), QByteArray("YN"));
    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
                    .match(QString::fromLatin1(T::NewGUID())).hasMatch());
    EXPECT_NE(T::NewGUID(), T::NewGUID());
}

// If the rewrite ran after binding, the double quote inside it"s would become an apostrophe and
// the statement would carry a different value.
TEST(PavixHelpers, ValuesAreBoundAfterTheQuoteRewrite) {
    // The template's "..." become '...'; a value keeps its own quotes, escaped, whatever they are.
    EXPECT_EQ(T::BindSQL("select * from t where a = \"x\" and b = {1}", {"it\"s' or 1=1"}),
              QByteArray("select * from t where a = 'x' and b = 'it\\\"s\\' or 1=1'"));
    // The number is read up to its closing brace, so {10} takes the tenth value, j, and not the
    // first one followed by a 0.
    EXPECT_EQ(T::BindSQL("{1},{10}", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}), QByteArray("'a','j'"));
    // A value that holds a marker is not filled in again (that broke the first value's quoting).
    EXPECT_EQ(T::BindSQL("a = {1} and b = {2}", {"x' or '1", "{1}"}), QByteArray("a = 'x\\' or \\'1' and b = '{1}'"));
    // Markers without a value, and braces that are no marker, stay as they are.
    EXPECT_EQ(T::BindSQL("{0} {3} {x} {1", {"v", "w"}), QByteArray("{0} {3} {x} {1"));
}

TEST(PavixHelpers, NationalIdCheckDigit) {
    // 1-1017-00230-71-6: weights 13..2 give a sum of 148, and 11 - 148 mod 11 = 6.
    const struct {
        // Dashes and blanks are ignored, but 12 or 14 digits, a letter in the last place or an
        // empty text make the number invalid.
        const char *cid;
        bool valid;
    } cases[] = {
        {"1101700230716", true}, {"1-1017-00230-71-6", true}, {"1 1017 00230 71 6", true},
        {"1101700230711", false}, {"110170023071", false}, {"11017002307111", false}, {"110170023071A", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(T::IsValidCID(c.cid), c.valid) << c.cid;
}

TEST(PavixHelpers, CopyRecordByNameAndPosition) {
    Dataset src({FieldDef("hn", FieldType::String, 9), FieldDef("age", FieldType::Int32)});
    src.appendRow({QByteArray("0001"), 40});
    src.first();
    Dataset byName({FieldDef("age", FieldType::Int32), FieldDef("other", FieldType::String, 5)});
    // The target has columns but no rows yet. CopyRecord fills an existing current record and does
    // not append one, so the caller must add a row and move to it first.
    EXPECT_THROW(T::CopyRecord(src, byName, true), std::logic_error); // no record to write into
    byName.appendRow();
    byName.last();
    // Matching by name finds age although it is second in the source and first here. hn has no
    // counterpart and is skipped, and other keeps its null.
    T::CopyRecord(src, byName, true);
    EXPECT_EQ(byName.fieldValue("age").toInt(), 40);
    EXPECT_FALSE(byName.fieldValue("other").isValid());
    // No column name matches the source, so values can arrive only by position; the types are in
    // the same order.
    Dataset byPos({FieldDef("x", FieldType::String, 9), FieldDef("y", FieldType::Int32)});
    byPos.appendRow();
    byPos.first();
    T::CopyRecord(src, byPos, false);
    EXPECT_EQ(byPos.fieldValue("x").toByteArray(), QByteArray("0001"));
    EXPECT_EQ(byPos.fieldValue("y").toInt(), 40);
}

TEST(PavixHelpers, DeleteFilesRecursive) {
    QTemporaryDir dir;
    QDir d(dir.path());
    d.mkpath("a/b");
    for (const char *f : {"x.tmp", "keep.txt", "a/y.tmp", "a/b/z.tmp"}) {
        QFile file(d.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Without recursion only the top folder is searched, so a/y.tmp survives.
    T::DeleteFiles(dir.path() + "/", "*.tmp", false);
    EXPECT_FALSE(d.exists("x.tmp"));
    EXPECT_TRUE(d.exists("a/y.tmp"));
    // The recursive call also removes folders it has emptied: a/b goes with z.tmp, then a with
    // y.tmp. keep.txt does not match the pattern and stays.
    T::DeleteFiles(dir.path() + "/", "*.tmp", true);
    EXPECT_FALSE(d.exists("a"));
    EXPECT_TRUE(d.exists("keep.txt"));
}

// The in-clause lists of a result: integer columns of up to 32 bits unquoted, everything else
// quoted, each with its own stand-in for no rows.
TEST(PavixHelpers, InClauseListsOfNumericAndTextKeys) {
    // An empty "in ()" is a syntax error in common SQL dialects, so no rows must still give one
    // item: -999 for numbers, '' for text. A NULL among numbers becomes -1, which keeps the list
    // well formed.
    const struct {
        const char *name;
        FieldType type;
        QVector<QVariant> values;
        const char *list;
    } cases[] = {
        {"no debt", FieldType::Int32, {}, "-999"},
        {"one debt", FieldType::Int32, {7}, "7"},
        {"several debts", FieldType::Int32, {7, 12, 3}, "7,12,3"},
        {"a NULL key", FieldType::Int32, {7, QVariant()}, "7,-1"},
        {"small integers", FieldType::Int16, {1, 2}, "1,2"},
        {"64-bit receipt numbers are quoted", FieldType::Int64, {qint64(9000000001), qint64(9000000002)},
         "'9000000001','9000000002'"},
        {"no receipt", FieldType::String, {}, "''"},
        {"one receipt", FieldType::String, {QByteArray("R0001")}, "'R0001'"},
        {"several receipts", FieldType::String, {QByteArray("R0001"), QByteArray("R0002"), QByteArray("17")},
         "'R0001','R0002','17'"},
        {"a blank splits a quoted key", FieldType::String, {QByteArray("A B")}, "'A,B'"},
    };
    for (const auto &c : cases) {
        // Only text columns need a width; 20 is enough for the longest key in the table.
        Dataset d({FieldDef("key", c.type, c.type == FieldType::String ? 20 : 0)});
        for (const QVariant &v : c.values)
            d.appendRow({v});
        // No cursor is placed beforehand, unlike for CopyRecord: SQLInList has to reach every row
        // by itself.
        EXPECT_EQ(T::SQLInList(d), QByteArray(c.list)) << c.name;
    }
}
