// Native binding of the text flavour: which columns are fetched in their
// binary types, and that renderNativeText gives, value for value, the text
// the client library writes for a text binding of the same column.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/columns.h"
#include "db/db_test_util.h"
#include "rowdrain/cmd_options.h"
#include "support/test_support.h"

namespace {

using dbtest::Session;
using dbtest::StmtPtr;
using dbtest::TableDataPtr;

// Every value of every column as text ("NULL" for NULL), rows in order;
// native slots through renderNativeText. kinds receives each column's ntext.
std::vector<std::vector<std::string>> fetchAll(Session &s, const std::string &sql, int native,
                                               std::vector<int> *kinds) {
  // Flattens the optional values of fetchRows to plain strings, so an SQL NULL and the text NULL
  // look alike here. That is enough for comparing two fetches of one query; RealText uses
  // fetchRows directly, where the two stay apart.
  std::vector<std::vector<std::string>> rows;
  // With seven slots a batch, the 25 rows of table e arrive as 7, 7, 7 and 4, so a partly filled
  // last batch is covered as well.
  for (const rdtest::Row &got : dbtest::fetchRows(s, sql, 7, native, kinds)) {  // several batches
    std::vector<std::string> row;
    for (const auto &v : got) row.push_back(v ? *v : "NULL");
    rows.push_back(std::move(row));
  }
  return rows;
}

// One column of table e with the values to store in it. The values are SQL expressions pasted as
// they stand into the INSERT, so a date carries its own quotes, while 1e0/3 and b'1010' are worked
// out by the server.
struct Column {
  const char *name;
  const char *type;
  int kind;  // the NativeText kind expected with native binding
  std::vector<const char *> values;
};

// Edge values of every type the native binding takes, beside types that must
// stay on text binding.
const std::vector<Column> &edgeColumns() {
  // The order here is the column order of e. Column n stands before them in the table, so entry c
  // is result column c + 1, which the checks of kinds and values rely on. The table, its rows and
  // the expected kinds are all taken from this list, so a new type needs only a new entry.
  static const std::vector<Column> cols = {
      {"ti", "tinyint", kNativeInt8, {"-128", "127", "0", "-1"}},
      {"tu", "tinyint unsigned", kNativeUint8, {"0", "255", "1", "128"}},
      {"tz", "tinyint(3) zerofill", kNativeUint8, {"0", "5", "255", "42"}},
      {"si", "smallint", kNativeInt16, {"-32768", "32767", "0", "-1"}},
      {"su", "smallint unsigned", kNativeUint16, {"65535", "0", "32768", "7"}},
      {"mi", "mediumint", kNativeInt32, {"-8388608", "8388607", "0", "-10"}},
      {"mu", "mediumint unsigned", kNativeUint32, {"16777215", "0", "1", "99"}},
      {"ii", "int", kNativeInt32, {"-2147483648", "2147483647", "0", "-1000000"}},
      {"iu", "int unsigned", kNativeUint32, {"4294967295", "0", "2147483648", "10"}},
      {"iz", "int(8) zerofill", kNativeUint32, {"0", "42", "12345678", "4294967295"}},
      {"bi", "bigint", kNativeInt64, {"-9223372036854775808", "9223372036854775807", "0", "-1"}},
      {"bu", "bigint unsigned", kNativeUint64, {"18446744073709551615", "0", "1", "10"}},
      {"bz",
       "bigint(25) zerofill",
       kNativeUint64,
       {"0", "18446744073709551615", "1234567890123", "9"}},
      {"yr", "year", kNativeUint16, {"0", "1901", "2155", "2024"}},
      {"dt", "date", kNativeDate, {"'0000-00-00'", "'1000-01-01'", "'9999-12-31'", "'2024-02-29'"}},
      {"dtm",
       "datetime",
       kNativeDatetime,
       {"'0000-00-00 00:00:00'", "'1000-01-01 00:00:00'", "'9999-12-31 23:59:59'",
        "'2024-02-29 12:00:01'"}},
      {"dt6",
       "datetime(6)",
       kNativeDatetime,
       {"'0000-00-00 00:00:00'", "'2024-01-02 03:04:05.123456'", "'9999-12-31 23:59:59.999999'",
        "'1999-12-31 23:59:59.000001'"}},
      {"dt3",
       "datetime(3)",
       kNativeDatetime,
       {"'2024-01-02 03:04:05.5'", "'2024-01-02 03:04:05'", "'2024-01-02 03:04:05.001'",
        "'0000-00-00 00:00:00'"}},
      {"ts",
       "timestamp null",
       kNativeDatetime,
       {"'1970-01-02 00:00:01'", "'2038-01-18 03:14:07'", "'0000-00-00 00:00:00'",
        "'2000-02-29 00:00:00'"}},
      {"ts6",
       "timestamp(6) null",
       kNativeDatetime,
       {"'2020-05-06 07:08:09.000100'", "'2038-01-18 03:14:07.999999'", "'0000-00-00 00:00:00'",
        "'1999-01-01 00:00:00.5'"}},
      {"tm", "time", kNativeTime, {"'-838:59:59'", "'838:59:59'", "'00:00:00'", "'-00:00:01'"}},
      {"tm2", "time", kNativeTime, {"'100:00:00'", "'99:59:59'", "'-100:00:00'", "'23:59:59'"}},
      {"tm6",
       "time(6)",
       kNativeTime,
       {"'-838:59:59.000000'", "'-12:34:56.000001'", "'838:59:59.999999'", "'00:00:00.5'"}},
      {"tm1", "time(1)", kNativeTime, {"'-00:00:00.1'", "'01:02:03.9'", "'0'", "'-838:59:59'"}},
      {"db",
       "double",
       kNativeDouble,
       {"0",
        "-0e0",
        "1e15",
        "1e14",
        "1e16",
        "1e-15",
        "1e-16",
        "1.7976931348623157e308",
        "-2.2250738585072014e-308",
        "4.9406564584124654e-324",
        "0.1",
        "1e0/3",
        "-123.456",
        "9007199254740993",
        "123456789012345.6",
        "-1.2345678901234568e-15",
        "1e100",
        "1e-100",
        "5e-324",
        "100",
        "-1e21",
        "0.30000000000000004",
        "1.5e300",
        "2.5e-5"}},
      {"dd", "double(10,3)", kNativeReal, {"0", "-1.5", "1234567.891", "0.001"}},
      {"fl", "float", kNativeNone, {"0", "1.5", "-3.4e38", "1e-30"}},
      {"de", "decimal(30,10)", kNativeNone, {"0", "-1.5", "12345678901234567890.0123456789", "1"}},
      {"bt", "bit(8)", kNativeNone, {"0", "255", "1", "b'1010'"}},
  };
  return cols;
}

// Each test gets a new fixture object, hence its own db_, and SetUp builds e in it again.
class NativeText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both are session settings, so they have to run on the connection that inserts. The empty
    // sql_mode lets zero dates such as '0000-00-00' be stored instead of refused, and the zone
    // makes the TIMESTAMP literals count as UTC.
    std::string create =
        "SET SESSION sql_mode=''; SET SESSION time_zone='+00:00'; CREATE TABLE e (n INT";
    std::string insert = "INSERT INTO e VALUES ";
    size_t rows = 0;
    for (const Column &c : edgeColumns()) {
      create += std::string(", ") + c.name + " " + c.type;
      // The longest list sets the number of value rows: db has 24 values, so rows ends at 24 and
      // the inclusive loop below writes n from 0 to 24, the last one being the NULL row.
      rows = std::max(rows, c.values.size());
    }
    create += ")";
    for (size_t r = 0; r <= rows; ++r) {
      insert += r == 0 ? "(" : ", (";
      insert += std::to_string(r);
      for (const Column &c : edgeColumns()) {
        // The last row is NULL everywhere; short lists repeat their values.
        insert += ", ";
        // A list of four is read round and round: row 5 takes value 5 % 4 = 1, row 23 value 3. The
        // NULL row still has its number in n, so its place in the order is fixed.
        insert += r == rows ? "NULL" : c.values[r % c.values.size()];
      }
      insert += ")";
    }
    db_.sql().exec(create + ";" + insert);
  }
  rdtest::TestDatabase db_;
};

// Reads e twice over one session, first with text binding as the reference, then natively, and
// compares value by value. The order by n is what makes row r the same row in both results.
TEST_F(NativeText, EdgeValuesOfEveryTypeRenderAsTheLibraryWritesThem) {
  Session s("utf8mb4");
  ASSERT_EQ(s.logon(db_.logon()), 0);
  // TIMESTAMP values are converted to the session's zone when read. This session is not the one
  // SetUp configured, so the zone is set here too and the edge values come back as they were
  // written.
  ASSERT_EQ(mysql_query(s.db.conn, "SET time_zone='+00:00'"), 0);
  const std::string sql = "select * from e order by n";
  std::vector<int> textKinds, nativeKinds;
  auto asText = fetchAll(s, sql, 0, &textKinds);
  auto asNative = fetchAll(s, sql, 1, &nativeKinds);
  ASSERT_EQ(asText.size(), asNative.size());
  // If both results were empty, the loops below would check nothing and pass. SetUp stores 25
  // rows.
  ASSERT_GT(asText.size(), 20u);

  const auto &cols = edgeColumns();
  ASSERT_EQ(nativeKinds.size(), cols.size() + 1);
  EXPECT_EQ(nativeKinds[0], kNativeInt32);
  for (size_t c = 0; c < cols.size(); ++c) {
    // Fixed-decimal reals are fetched as DOUBLE by either binding.
    EXPECT_EQ(textKinds[c + 1], cols[c].kind == kNativeReal ? kNativeReal : kNativeNone)
        << cols[c].name;
    EXPECT_EQ(nativeKinds[c + 1], cols[c].kind) << cols[c].name;
  }
  for (size_t r = 0; r < asText.size(); ++r) {
    // Starts at 1 to leave out n, hence cols[c - 1] in the message.
    for (size_t c = 1; c < asText[r].size(); ++c) {
      EXPECT_EQ(asNative[r][c], asText[r][c]) << cols[c - 1].name << " row " << r;
    }
  }
}

// Here the server derives type, width and decimals of the result columns from expressions, so the
// rendering is tested on metadata that no column definition gave.
TEST_F(NativeText, ExpressionColumnsRenderAsTheLibraryWritesThem) {
  Session s("utf8mb4");
  ASSERT_EQ(s.logon(db_.logon()), 0);
  // Several operands reach for the edges: the first expression is the lowest BIGINT, 3000000
  // seconds are 833:20:00, just inside the TIME range, and pow(10, n * 25 - 300) runs from 1e-300
  // at n = 0 to 1e300 at n = 24. No TIMESTAMP column is read, so the session's zone needs no
  // setting.
  const std::string sql =
      "select -9223372036854775807 - 1, cast(ii as unsigned), ii * 1000000000, year(dt),"
      " sec_to_time(3000000), timediff('2024-01-01 00:00:00', dtm), addtime(tm6, '00:00:01'),"
      " date_add(dt6, interval 1 microsecond), ii / 7e0, sqrt(n), pow(10, n * 25 - 300),"
      " cast(db as char), n - 3 from e order by n";
  std::vector<int> kinds;
  auto asText = fetchAll(s, sql, 0, &kinds);
  // fetchRows clears kinds before filling it, so from here on it holds the native kinds, not those
  // of the text fetch.
  auto asNative = fetchAll(s, sql, 1, &kinds);
  ASSERT_EQ(asText.size(), asNative.size());
  int native = 0;
  for (int k : kinds) native += k != kNativeNone;
  // Nine or more of the thirteen expressions must really come in a binary type. Without this floor
  // two text fetches could be compared, which agree whatever renderNativeText does.
  EXPECT_GE(native, 9);
  for (size_t r = 0; r < asText.size(); ++r) {
    EXPECT_EQ(asNative[r], asText[r]) << "row " << r;
  }
}

// Doubles spread over the whole range: the native text must be the
// library's for every one of them.
TEST(NativeTextDoubles, ManyDoublesRenderAsTheLibraryWritesThem) {
  rdtest::TestDatabase tdb;
  // The first 20000 values have random digits and powers of ten from -300 to 299. The next 20000
  // are whole numbers below 1e18 divided by 1e0 to 1e22, which gives many short decimals. The last
  // 4000 are powers of two from -1000 to 999 times -1, 0 or 1; seq is unsigned, so the casts are
  // what lets those subtractions go below zero. rand is seeded from seq, so the values repeat from
  // run to run.
  tdb.sql().exec(
      "CREATE TABLE d (n INT PRIMARY KEY, v DOUBLE);"
      "INSERT INTO d SELECT seq, (rand(seq) - 0.5) * pow(10, floor(rand(seq + 7) * 600) - 300)"
      " FROM seq_1_to_20000;"
      "INSERT INTO d SELECT seq + 20000, floor(rand(seq) * pow(10, seq % 19)) / pow(10, seq % 23)"
      " FROM seq_1_to_20000;"
      "INSERT INTO d SELECT seq + 40000, pow(2, cast(seq % 2000 as signed) - 1000) * (cast(seq % 3 "
      "as signed) - 1)"
      " FROM seq_1_to_4000");
  Session s("utf8mb4");
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  std::vector<int> kinds;
  auto asText = fetchAll(s, "select v from d order by n", 0, &kinds);
  auto asNative = fetchAll(s, "select v from d order by n", 1, &kinds);
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], kNativeDouble);
  ASSERT_EQ(asText.size(), 44000u);
  ASSERT_EQ(asNative.size(), asText.size());
  int mismatches = 0;
  for (size_t r = 0; r < asText.size(); ++r) {
    // The increment is behind the &&, so each mismatch is counted, but only the first ten are
    // printed; a systematic fault would otherwise write up to 44000 lines.
    if (asNative[r] != asText[r] && mismatches++ < 10) {
      ADD_FAILURE() << "row " << r << ": " << asNative[r][0] << " != " << asText[r][0];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// FLOAT and DOUBLE columns of fixed decimals or ZEROFILL: the client
// library writes no text for a value wider than a ZEROFILL column (the slot
// kept the row before) and overruns its own buffer on a long fixed-decimal
// text. Fetched either way, they read as the server's own text of them.
TEST(RealText, FixedDecimalsAndZerofillReadAsTheServerWritesThem) {
  struct Case {
    const char *type;
    std::vector<const char *> values;
  };
  const std::vector<Case> cases = {
      {"double zerofill",
       {"2.5", "2.2250738585072014e-308", "0.00000000023279547302749463", "1e300", "7", "0"}},
      {"float zerofill",
       {"2.5", "1.17549435e-38", "3.4e38", "1e-30", "0.0000000374957", "0.333333333", "123456.789",
        "12345678.99"}},
      {"double(10,2) zerofill", {"1.5", "12345678.99", "10000000", "0.015", "99999999.99"}},
      {"float(5,1) zerofill", {"9999.9", "1.25", "0", "999.95"}},
      {"double(6,1) zerofill", {"99999.9", "0.05", "12.34"}},
      // The column's largest value rounds to 1e10: one digit more than M - D.
      {"double(40,30)",
       {"-0.00001", "-0.005", "0.0955000631321333", "123456.789", "0.1", "1e11", "-1e11"}},
      {"float(20,10)", {"0.333333", "-1234.5678", "1e-10", "16777217"}},
      {"double(20,0)", {"123456.789", "-0.5", "1e19", "-2.5"}},
      {"double(25,5) unsigned zerofill", {"884584.5059190372", "1e19", "0.000005"}},
      {"double(255,30)", {"-1e200", "1.7976931348623157e200", "5e-324", "-1e230"}},
      {"float(10,2)", {"99999999.99", "-1e9", "0.125"}},
  };
  rdtest::TestDatabase tdb;
  Session s("utf8mb4");
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.type);
    const std::string table = "r" + std::to_string(i);
    // With the empty sql_mode a value beyond the column's range is stored as the nearest limit
    // instead of failing the INSERT, so 1e11 in double(40,30) becomes the column's largest value.
    // Each case has its own table, r0, r1 and so on.
    std::string sql = "SET SESSION sql_mode=''; CREATE TABLE " + table + " (n INT PRIMARY KEY, v " +
                      c.type + "); INSERT INTO " + table + " VALUES";
    for (size_t r = 0; r < c.values.size(); ++r) {
      sql += (r == 0 ? " (" : ", (") + std::to_string(r) + ", " + c.values[r] + ")";
    }
    // The NULL gets the next free number and so comes last, after a row whose text may still be in
    // the slot.
    sql += ", (" + std::to_string(c.values.size()) + ", NULL)";
    tdb.sql().exec(sql);
    const std::string select = "select v from " + table + " order by n";
    // The reference comes over the helper's own connection, not through fetchRows, so a fault
    // common to both bindings still shows up.
    const std::vector<rdtest::Row> expected = tdb.sql().query(select);
    ASSERT_EQ(expected.size(), c.values.size() + 1);
    for (int native = 0; native < 2; ++native) {
      std::vector<int> kinds;
      // Batches of three: values land in the last slot and move to theirs.
      const std::vector<rdtest::Row> got = dbtest::fetchRows(s, select, 3, native, &kinds);
      ASSERT_EQ(kinds.size(), 1u);
      // Expected on both passes, while the plain double column of e has this check answered with
      // kNativeNone under text binding.
      EXPECT_EQ(kinds[0], kNativeReal);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t r = 0; r < got.size(); ++r) {
        // Optional values are compared, so a NULL differs from an empty text and from the word
        // NULL.
        EXPECT_EQ(got[r], expected[r]) << "native=" << native << " value " << r;
      }
    }
  }
}

// The longest fixed-decimal text does not fit the width the server gives an
// expression: it is refused as a value wider than its slot, not cut.
TEST(RealText, ATextWiderThanItsSlotIsReportedAsTruncation) {
  rdtest::TestDatabase tdb;
  Session s("utf8mb4");
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  const std::string sql = "select round(1e300, 20) r";
  // The steps of fetchRows are done by hand because fetchRows itself reports a truncated fetch as
  // a test failure, and here truncation is the expected result.
  StmtPtr stmt(myStmtPrepare(&s.db, sql.c_str(), sql.size()));
  ASSERT_TRUE(stmt);
  auto opts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(opts.get());
  // calloc leaves nativefetch at zero, so this is the text binding; the column is of kind
  // kNativeReal all the same.
  TableDataPtr data(static_cast<TABLEDATA *>(std::calloc(1, sizeof(TABLEDATA))));
  ASSERT_EQ(getMYColumnsText(&s.db, stmt.get(), data.get(), opts.get()), 0);
  ASSERT_EQ(data->cols[0]->ntext, kNativeReal);
  std::vector<MYSQL_BIND> binds(1);
  ASSERT_EQ(bindLastSlot(stmt.get(), data.get(), binds.data()), 0);
  ASSERT_EQ(mysql_stmt_execute(stmt.get()), 0);
  EXPECT_EQ(fetchBatch(stmt.get(), data.get()), MYSQL_DATA_TRUNCATED);
  // The refused row is not counted, so a caller that reads only data->rows rows never sees the cut
  // value.
  EXPECT_EQ(data->rows, 0);
  EXPECT_EQ(findTruncatedColumn(data.get(), binds.data()), 0);
  // Rows are fetched into the last slot and moved from there, so the length of the row that failed
  // is still found in that slot.
  const ub4 last = data->DEFAULT_ARRAY_SIZE - 1;
  EXPECT_EQ(data->cols[0]->length[last], 322u);  // 301 digits, a point and 20 decimals
}

}  // namespace
