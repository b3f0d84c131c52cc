// Column descriptors and fetch buffers against the test server: slot widths
// of every server type, the batch size cap, names, unique columns, the batch
// fill with extreme values, queryData and the refusals.
#include "db/columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "rowdrain/cmd_options.h"
#include "support/test_support.h"

namespace {

using dbtest::Session;

using dbtest::TableDataPtr;

// The record comes zeroed from calloc, so colcount starts at 0 and the pointers start null. Each
// test can therefore read colcount after a refused statement and release the record whether or not
// it was filled.
TableDataPtr newTableData() {
  return TableDataPtr(static_cast<TABLEDATA *>(std::calloc(1, sizeof(TABLEDATA))));
}

// The record holds its texts, the query among them, in arrays of its own, so it lives on the heap.
// Tests change single fields after the reset and before getMYColumnsText reads them.
std::unique_ptr<CMDOPTIONS> defaultOptions() {
  auto opts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(opts.get());
  return opts;
}

using dbtest::StmtPtr;

// Preparing through the session's own db sends a failure's message to s.messages, and the pointer
// is then null. Callers assert on it and print those messages.
StmtPtr prepare(Session &s, const std::string &sql) {
  return StmtPtr(myStmtPrepare(&s.db, sql.c_str(), sql.size()));
}

using dbtest::fetchRows;

// NULL becomes a word so that both sides of a comparison are plain strings. The columns compared
// this way hold numbers, times and bits, whose values here never read as that word.
std::string show(const std::optional<std::string> &v) { return v ? *v : "NULL"; }

TEST(Columns, TextSlotWidthsByServerType) {
  rdtest::TestDatabase tdb;
  tdb.sql().exec(
      "create table t (dec1 decimal(10,2), dec2 decimal(30,10), dm11 decimal(1,1),"
      " dm10 decimal(1,0), dm17 decimal(17,17), dm18 decimal(18,18),"
      " du19 decimal(19,19) unsigned, du20 decimal(20,20) unsigned, dm38 decimal(38,38),"
      " du38 decimal(38,38) unsigned, dz38 decimal(38,38) zerofill, dm65 decimal(65,30),"
      " du65 decimal(65,30) unsigned, dm650 decimal(65,0), f float, d double,"
      " f2 float(7,3), d2 double(20,5), bi bigint, ti tinyint, si smallint, mi mediumint,"
      " i int, iz int(30) zerofill, ts timestamp null, ts6 timestamp(6) null, dt date, tm time,"
      " tm6 time(6), dtm datetime, dtm6 datetime(6), y year, tb tinyblob, mb mediumblob,"
      " lb longblob, b blob, tx text, vc varchar(10), ch char(10), chbig char(255),"
      " bt bit(64), e enum('a','bb'), st set('x','yy'), g geometry, j json)");
  // The character set decides the widths of the text columns: with four bytes a character,
  // varchar(10) takes 40, enum('a','bb') takes 2 x 4 = 8, and set('x','yy') takes 16 for the four
  // characters of "x,yy".
  Session s("utf8mb4");
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  auto opts = defaultOptions();
  // This caps the long columns. It lies just under the 1020 bytes that char(255) needs in utf8mb4,
  // so chbig shows that a plain CHAR is capped too; tb shows that even a TINYBLOB gets the full
  // 1000 rather than its own 255.
  opts->DEFAULT_LONG_SIZE = 1000;
  // The two extra columns have no width at all: a bare NULL and an empty text. Both are expected
  // with dsize 0, and still with a buffer.
  StmtPtr stmt = prepare(s, "select *, null as nul, '' as emp from t");
  ASSERT_TRUE(stmt);
  TableDataPtr data = newTableData();
  ASSERT_EQ(getMYColumnsText(&s.db, stmt.get(), data.get(), opts.get()), 0);

  // The flags fall into three groups: numbers have neither, date and time types and YEAR have
  // quote only, and the rest (texts, blobs, BIT, ENUM, SET, JSON, geometry, NULL) have both. Small
  // decimals share a floor of 20 bytes: DECIMAL(10,2) would fit in 12. The entries must stand in
  // the order of the select list, because they are matched by position.
  struct Expect {
    const char *name;
    ub4 oldtype, dsize;
    ub1 quote, raw;
  };
  // Widths of the numbers and times are at least what the server reports
  // (DECIMAL(30,10) 32, TIME 10, TIME(6) 17, DATETIME(6) 26, and one more
  // for the padding of INT(30) ZEROFILL) and hold every digit of a FLOAT
  // (23) or DOUBLE (34). A DECIMAL(M,M) takes one more than the server
  // reports, for the zero before its point ("-0.5" of DECIMAL(18,18) is 21
  // bytes, reported as 20); ZEROFILL has room for it already.
  const Expect expected[] = {
      {"dec1", 246, 20, 0, 0},    {"dec2", 246, 32, 0, 0},  {"dm11", 246, 20, 0, 0},
      {"dm10", 246, 20, 0, 0},    {"dm17", 246, 20, 0, 0},  {"dm18", 246, 21, 0, 0},
      {"du19", 246, 21, 0, 0},    {"du20", 246, 22, 0, 0},  {"dm38", 246, 41, 0, 0},
      {"du38", 246, 40, 0, 0},    {"dz38", 246, 40, 0, 0},  {"dm65", 246, 67, 0, 0},
      {"du65", 246, 66, 0, 0},    {"dm650", 246, 66, 0, 0}, {"f", 4, 23, 0, 0},
      {"d", 5, 34, 0, 0},         {"f2", 4, 23, 0, 0},      {"d2", 5, 34, 0, 0},
      {"bi", 8, 20, 0, 0},        {"ti", 1, 8, 0, 0},       {"si", 2, 16, 0, 0},
      {"mi", 9, 16, 0, 0},        {"i", 3, 16, 0, 0},       {"iz", 3, 31, 0, 0},
      {"ts", 7, 26, 1, 0},        {"ts6", 7, 26, 1, 0},     {"dt", 10, 10, 1, 0},
      {"tm", 11, 10, 1, 0},       {"tm6", 11, 17, 1, 0},    {"dtm", 12, 19, 1, 0},
      {"dtm6", 12, 26, 1, 0},     {"y", 13, 20, 1, 0},      {"tb", 252, 1000, 1, 1},
      {"mb", 252, 1000, 1, 1},    {"lb", 252, 1000, 1, 1},  {"b", 252, 1000, 1, 1},
      {"tx", 252, 1000, 1, 1},    {"vc", 253, 40, 1, 1},    {"ch", 254, 40, 1, 1},
      {"chbig", 254, 1000, 1, 1}, {"bt", 16, 64, 1, 1},     {"e", 254, 8, 1, 1},
      {"st", 254, 16, 1, 1},      {"g", 255, 1000, 1, 1},   {"j", 252, 1000, 1, 1},
      {"nul", 6, 0, 1, 1},        {"emp", 253, 0, 1, 1},
  };
  // This has to stop the test when it fails: the loop runs to colcount and indexes expected with
  // it, so one column more would read past the array.
  ASSERT_EQ(data->colcount, static_cast<int>(std::size(expected)));
  for (int i = 0; i < data->colcount; ++i) {
    const COLUMN *col = data->cols[i];
    const Expect &e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(col->buf, e.name);
    EXPECT_EQ(col->buflen, std::strlen(e.name));
    EXPECT_EQ(col->oldtype, e.oldtype);
    // Reals of fixed decimals are bound as DOUBLE and made into text as
    // they are fetched, into slots of the same width.
    const bool real = std::strcmp(e.name, "f2") == 0 || std::strcmp(e.name, "d2") == 0;
    // Only the reals with a declared number of decimals take this path; f and d, declared without
    // one, are fetched as the server's text like every other column here.
    EXPECT_EQ(col->ntext, real ? kNativeReal : kNativeNone);
    EXPECT_EQ(col->dbtype, static_cast<ub4>(real ? MYSQL_TYPE_DOUBLE : MYSQL_TYPE_STRING));
    EXPECT_EQ(col->dsize, e.dsize);
    EXPECT_EQ(col->quote, e.quote);
    EXPECT_EQ(col->raw, e.raw);
    // No unique option was set, so no column may count as a key column.
    EXPECT_EQ(col->ispk, 0);
    // The columns of width 0 are included: fetch code may rely on a buffer for every column.
    EXPECT_NE(col->colbuf, nullptr);
  }
  EXPECT_TRUE(s.messages.texts.empty()) << s.messages.all();
}

// Rows 1 and 2 hold the lowest and highest values of the types, row 3 the smallest steps away from
// zero and the zero dates, row 4 zeros, and row 5 NULLs beside the smallest DOUBLE. A slot that is
// too narrow or a lost sign then shows as a difference from the server's own text.
TEST(Columns, ExtremeValuesFetchWhole) {
  rdtest::TestDatabase tdb;
  tdb.sql().exec(
      "create table t (k int, dec65 decimal(65,30), dec30 decimal(30,10),"
      " decu decimal(20,0) unsigned, f float, d double, f73 float(7,3), d205 double(20,5),"
      " bi bigint, bu bigint unsigned, ti tinyint, tu tinyint unsigned, si smallint,"
      " su smallint unsigned, mi mediumint, mu mediumint unsigned, i int, iu int unsigned,"
      " iz int(30) zerofill, fz float zerofill, ts timestamp(6) null, dt date, tm time,"
      " tm6 time(6), dtm datetime, dtm6 datetime(6), y year, bt bit(64))");
  // DECIMAL(65,30) has 35 digits before the point and 30 after it. With sign and point that makes
  // 67 bytes, exactly the width expected for dm65 in the test above.
  const std::string nines35(35, '9'), nines30(30, '9');
  // The empty sql_mode lets the zero dates in, which a strict mode can refuse. The fixed zone
  // makes the TIMESTAMP texts mean the same instants wherever the test runs.
  tdb.sql().exec(
      "set sql_mode=''; set time_zone='+00:00'; insert into t values"
      " (1, -" +
      nines35 + "." + nines30 +
      ", -99999999999999999999.9999999999, 0,"
      " -3.40282e38, -1.7976931348623157e308, -9999.999, -999999999999999.99999,"
      " -9223372036854775808, 0, -128, 0, -32768, 0, -8388608, 0, -2147483648, 0, 0, 0,"
      " '1970-01-02 00:00:00.000001', '1000-01-01', '-838:59:59', '-838:59:59.000000',"
      " '1000-01-01 00:00:00', '1000-01-01 00:00:00.000000', 1901, b'0'),"
      " (2, " +
      nines35 + "." + nines30 +
      ", 99999999999999999999.9999999999,"
      " 99999999999999999999, 3.40282e38, 1.7976931348623157e308, 9999.999,"
      " 999999999999999.99999, 9223372036854775807, 18446744073709551615, 127, 255, 32767,"
      " 65535, 8388607, 16777215, 2147483647, 4294967295, 4294967295, 3.40282e38,"
      " '2038-01-18 03:14:07.999999', '9999-12-31', '838:59:59', '-837:59:59.999999',"
      " '9999-12-31 23:59:59', '9999-12-31 23:59:59.999999', 2155, b'" +
      std::string(64, '1') +
      "'),"
      " (3, -0.000000000000000000000000000001, 0.0000000001, 1, -1.17549435e-38,"
      " -2.2250738585072014e-308, -0.001, -0.00001, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, 1,"
      " 1.17549435e-38, '2000-02-29 12:00:00.5', '0000-00-00', '-00:00:01', '100:00:00.000001',"
      " '0000-00-00 00:00:00', '0000-00-00 00:00:00.000000', 0000, b'101'),"
      " (4, 0, 0, 0, -1.2345678e-15, -1.2345678901234567e-15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,"
      " 0, 0, 0, null, null, '00:00:00', '00:00:00', null, null, null, null),"
      " (5, null, null, null, -4.9406564584124654e-324, null, null, null, null, null, null,"
      " null, null, null, null, null, null, null, null, null, null, null, null, null, null,"
      " null, null, null)");
  // The expected texts are the server's own, over the text protocol.
  const std::string sql = "select * from t order by k";
  auto expected = tdb.sql().query(sql);
  Session s("utf8mb4");
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  // A TIMESTAMP is rendered in the zone of the session that reads it. Without the same zone here,
  // column ts would differ from the expected text by the offset between the two sessions.
  ASSERT_EQ(mysql_query(s.db.conn, "set time_zone='+00:00'"), 0);
  // Five rows against a size of 2 leave a last batch of one, against 3 a last batch of two, and
  // 1000 takes them all at once. A length or NULL flag left over from an earlier batch would show
  // in the shorter last one.
  for (ub4 array_size : {1u, 2u, 3u, 1000u}) {
    SCOPED_TRACE("array size " + std::to_string(array_size));
    auto rows = fetchRows(s, sql, array_size);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), expected[r].size());
      for (size_t c = 0; c < rows[r].size(); ++c)
        EXPECT_EQ(show(rows[r][c]), show(expected[r][c])) << "row " << r << " column " << c;
    }
  }
  // A few texts written out, so that a shared mistake of both sides shows.
  auto rows = fetchRows(s, "select d, tm6, dtm6, iz from t where k in (2, 4) order by k", 10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(show(rows[0][0]), "1.7976931348623157e308");
  // With its sign and six decimals this is 17 bytes, the whole slot of a TIME(6).
  EXPECT_EQ(show(rows[0][1]), "-837:59:59.999999");
  EXPECT_EQ(show(rows[0][2]), "9999-12-31 23:59:59.999999");
  // INT(30) ZEROFILL pads to 30 digits: twenty zeros before the ten of 4294967295.
  EXPECT_EQ(show(rows[0][3]), "000000000000000000004294967295");
  // This is the widest form of a DOUBLE: sign, "0.", fourteen zeros and seventeen digits make 34
  // bytes, the slot width expected above. The server writes this exponent without an "e", which is
  // why it is longer than the extremes of the range.
  EXPECT_EQ(show(rows[1][0]), "-0.0000000000000012345678901234568");
}

// Every decimal exponent is tried, because the longest text does not belong to the largest or
// smallest number but to one just before the server changes to exponent notation.
TEST(Columns, FloatAndDoubleTextsKeepEveryDigit) {
  rdtest::TestDatabase tdb;
  tdb.sql().exec("create table t (k int primary key, f float, d double)");
  std::string insert = "insert into t values ";
  int k = 0;
  // The bounds keep all three mantissas inside a DOUBLE: -9.87e307 is still above the lowest
  // value, about -1.8e308, and -1e-323 is still not zero. That makes 631 exponents and 1893 rows.
  for (int e = -323; e <= 307; ++e) {
    // All are negative, so that the sign is counted in the widest text. Two carry seventeen
    // digits, more than either type needs, and -1 gives the short texts.
    for (const char *mantissa : {"-1.2345678901234567", "-9.8765432109876543", "-1"}) {
      // A FLOAT has a smaller range, so its exponent stops at -44 and 37: the row for e = -323
      // stores the FLOAT with e-44, the row for e = 307 with e37. Beyond that the insert would
      // overflow or round to zero.
      int fe = e < -44 ? -44 : (e > 37 ? 37 : e);
      // The key counts the rows from 0, which also leaves out the comma before the first one. Both
      // result sets are ordered by it, so rows can be compared by position.
      insert += (k ? "," : "") + std::string("(") + std::to_string(k) + "," + mantissa + "e" +
                std::to_string(fe) + "," + mantissa + "e" + std::to_string(e) + ")";
      ++k;
    }
  }
  tdb.sql().exec(insert);
  const std::string sql = "select f, d from t order by k";
  auto expected = tdb.sql().query(sql);
  Session s;
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  // A batch of 7 does not divide 1893, so the last batch holds only three rows.
  auto rows = fetchRows(s, sql, 7);
  ASSERT_EQ(rows.size(), expected.size());
  size_t widest_f = 0, widest_d = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(show(rows[r][0]), show(expected[r][0])) << "row " << r;
    EXPECT_EQ(show(rows[r][1]), show(expected[r][1])) << "row " << r;
    widest_f = std::max(widest_f, show(rows[r][0]).size());
    widest_d = std::max(widest_d, show(rows[r][1]).size());
  }
  // The slot widths are exactly the longest texts: no room is wasted.
  EXPECT_EQ(widest_f, kFloatTextWidth);
  // Equality holds the constant from both sides: a wider text would be cut in its slot, and a
  // larger constant would spend memory in every row of a batch.
  EXPECT_EQ(widest_d, kDoubleTextWidth);
}

TEST(Columns, BatchSizeFollowsRowLength) {
  // Blob columns from a table, so that their type is BLOB whatever the
  // server makes of expressions.
  rdtest::TestDatabase tdb;
  tdb.sql().exec("create table t (a blob, b mediumblob, c longtext, i int)");
  Session s;
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  struct Case {
    const char *sql;
    ub4 array_size, long_size;
    int rlen;
    ub4 expected_n;
  };
  // The cases on the INT column show the limits of the count itself: 0 and 1 are raised to 2, 5000
  // is lowered to 2000, and 1000 stays. The byte limit wins over that lower bound, which is how a
  // count of 1 comes about. With slots of 2 MiB, three columns and the separator make 6291457
  // bytes a row, and 40 MiB hold 6.
  const Case cases[] = {
      // Three blob columns of 32768 and a 1-byte separator: 98305 bytes a
      // row, and 40 MiB hold 426 of them.
      {"select a, b, c from t", 1000, 32768, 1, 426},
      {"select a, b, c from t", 100, 32768, 1, 100},
      {"select a, b, c from t", 1000, 32768, 0, 426},
      {"select a, b, c from t", 1000, 2097152, 1, 6},
      {"select i from t", 1, 32768, 1, 2},
      {"select i from t", 0, 32768, 1, 2},
      {"select i from t", 5000, 32768, 1, 2000},
      {"select i from t", 1000, 32768, 1, 1000},
      // Two rows of twelve 2 MiB slots would pass the 40 MiB: one row a fetch.
      {"select a, b, c, a, b, c, a, b, c, a, b, c from t", 1000, 2097152, 1, 1},
      {"select a from t", 1000, 1073741824, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " array " + std::to_string(c.array_size) + " long " +
                 std::to_string(c.long_size));
    auto opts = defaultOptions();
    opts->DEFAULT_ARRAY_SIZE = c.array_size;
    opts->DEFAULT_LONG_SIZE = c.long_size;
    opts->rlen = c.rlen;
    StmtPtr stmt = prepare(s, c.sql);
    ASSERT_TRUE(stmt) << s.messages.all();
    TableDataPtr data = newTableData();
    ASSERT_EQ(getMYColumnsText(&s.db, stmt.get(), data.get(), opts.get()), 0);
    // The options hold the size asked for, the table record the size granted. Code that walks a
    // batch must go by the latter.
    EXPECT_EQ(data->DEFAULT_ARRAY_SIZE, c.expected_n);
    // A long slot never passes the server's largest packet.
    const ub4 packet =
        static_cast<ub4>(std::stoul(tdb.sql().scalar("select @@max_allowed_packet")));
    EXPECT_EQ(data->cols[0]->dsize,
              std::string(c.sql) == "select i from t" ? 16u : std::min(c.long_size, packet));
  }
}

// Names are kept whole up to the server's 64 characters in any character
// set; only an alias longer than the room is cut, at a character's end.
TEST(Columns, LongNamesAreKeptWhole) {
  // In bytes these are 128 for the two-byte name, 192 for the three-byte one and 128 for its GBK
  // form, so a limit counted as 64 bytes would cut each of them.
  std::string e64, zh64;
  for (int i = 0; i < 64; ++i) e64 += "\xc3\xa9";       // 64 x e-acute in UTF-8
  for (int i = 0; i < 64; ++i) zh64 += "\xe4\xb8\xad";  // 64 CJK characters
  std::string zh64gbk;
  for (int i = 0; i < 64; ++i) zh64gbk += "\xd6\xd0";
  const std::string ascii64(64, 'c');
  struct Case {
    const char *what, *charset;
    std::string alias;  // as written in the statement (UTF-8)
    std::string kept;   // the name as delivered in the session's set
  };
  // In the last case the first 256 bytes would end after the first byte of a two-byte character.
  // One byte less is kept: the "x" and 127 whole characters, 255 bytes.
  const Case cases[] = {
      {"64 ASCII characters", "utf8mb4", ascii64, ascii64},
      {"70 ASCII bytes of an alias", "utf8mb4", std::string(60, 'n') + "0123456789",
       std::string(60, 'n') + "0123456789"},
      {"64 two-byte characters", "utf8mb4", e64, e64},
      {"64 three-byte characters", "utf8mb4", zh64, zh64},
      {"64 CJK characters in GBK", "gbk", zh64, zh64gbk},
      {"an alias of 300 bytes, cut at a character", "utf8mb4", "x" + e64 + e64 + e64,
       "x" + e64 + e64.substr(0, 126)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Session s(c.charset);
    // The statements select constants only, so the server's log-on is enough and no test database
    // is made.
    ASSERT_EQ(s.logon(rdtest::testServer().logon), 0);
    // The statement is UTF-8; the names come back in the session's set.
    ASSERT_EQ(mysql_query(s.db.conn, "SET character_set_client = utf8mb4"), 0);
    const std::string sql = "select 1 as `" + c.alias + "`";
    StmtPtr stmt = prepare(s, sql);
    ASSERT_TRUE(stmt) << s.messages.all();
    auto opts = defaultOptions();
    TableDataPtr data = newTableData();
    ASSERT_EQ(getMYColumnsText(&s.db, stmt.get(), data.get(), opts.get()), 0);
    EXPECT_EQ(std::string(data->cols[0]->buf, data->cols[0]->buflen), c.kept);
    EXPECT_EQ(std::string(data->cols[0]->buf), c.kept);  // zero behind it
  }
}

// The same rule as above, checked on the function alone and without a session: at most 256 bytes,
// and less where that would split a character of the given set.
TEST(Columns, KeptNameLengthNeverCutsACharacter) {
  struct Case {
    const char *charset;
    std::string name;
    size_t kept;
  };
  std::string e150, gbk150;
  for (int i = 0; i < 150; ++i) e150 += "\xc3\xa9";
  for (int i = 0; i < 150; ++i) gbk150 += "\xd6\xd0";
  // The leading "x" shifts the two-byte characters to odd offsets, so byte 256 is the first half
  // of one and 255 are kept; without it the limit falls between two characters and all 256 stay.
  // In latin1 every byte is a character, so no step back is needed. A name of 11 bytes is below
  // the limit and stays whole.
  const Case cases[] = {
      {"utf8mb4", std::string(256, 'a'), 256},
      {"utf8mb4", std::string(257, 'a'), 256},
      {"utf8mb4", "x" + e150, 255},
      {"utf8mb4", e150, 256},
      {"gbk", "x" + gbk150, 255},
      {"latin1", std::string(300, '\xe9'), 256},
      {"utf8mb4", "x" + e150.substr(0, 10), 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + std::to_string(c.name.size()));
    EXPECT_EQ(keptNameLength(c.charset, c.name.data(), c.name.size()), c.kept);
  }
}

TEST(Columns, UniqueOptionMarksNamedColumns) {
  Session s;
  ASSERT_EQ(s.logon(rdtest::testServer().logon), 0);
  struct Case {
    const char *unique;
    std::vector<int> marked;  // ispk of id, CODE, other, code2
  };
  // Names match whole and without regard to case, so "Code" marks CODE while "cod" marks nothing.
  // A blank belongs to the name: "id, code" looks for " code" and finds none. An empty name ends
  // the list, so in "code2,,id" the id is not reached, and ",id" marks nothing.
  const Case cases[] = {
      {"id,Code", {1, 1, 0, 0}}, {"id, code", {1, 0, 0, 0}}, {",id", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},        {"ID", {1, 0, 0, 0}},       {"code2,,id", {0, 0, 0, 1}},
      {"cod", {0, 0, 0, 0}},     {"other,", {0, 0, 1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("unique=") + c.unique);
    auto opts = defaultOptions();
    std::strcpy(reinterpret_cast<char *>(opts->unique), c.unique);
    StmtPtr stmt = prepare(s, "select 1 as id, 2 as CODE, 3 as other, 4 as code2");
    TableDataPtr data = newTableData();
    // A name that matches no column is no error here: the call must return 0 for "cod" as well.
    ASSERT_EQ(getMYColumnsText(&s.db, stmt.get(), data.get(), opts.get()), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(data->cols[i]->ispk, c.marked[i]) << data->cols[i]->buf;
  }
}

// This is the splitting that the unique option's cases above reflect: an empty token ends the
// list, and blanks are kept.
TEST(Columns, ScanNextStringTokens) {
  struct Case {
    const char *list;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a,bc,d", {"a", "bc", "d"}},
      {"abc", {"abc"}},
      {"a,,b", {"a"}},
      {",a", {}},
      {"", {}},
      {"a,", {"a"}},
      {" a, b", {" a", " b"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    // The zeroed record makes the scan start at the first byte. The text is copied without its
    // terminator, because length bounds it.
    CMDLINE line{};
    line.length = static_cast<ub4>(std::strlen(c.list));
    std::memcpy(line.buf, c.list, line.length);
    std::vector<std::string> got;
    // Each call returns the length of the next token and leaves its start in spos. 0 stands for
    // the end of the list and for an empty token alike, so "a,,b" yields only "a" and a trailing
    // comma adds nothing.
    for (int n; (n = scanNextString(&line, ',')) > 0;) got.emplace_back(line.buf + line.spos, n);
    EXPECT_EQ(got, c.tokens);
  }
}

TEST(Columns, OverLongValueReportsTruncation) {
  rdtest::TestDatabase tdb;
  tdb.sql().exec("create table t (id int, g geometry); insert into t values (1, point(1, 2))");
  Session s;
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  // One size below the 25 bytes of the stored point and one that fits exactly, so that a limit
  // wrong by one byte shows.
  for (ub4 long_size : {16u, 25u}) {
    SCOPED_TRACE("long size " + std::to_string(long_size));
    auto opts = defaultOptions();
    opts->DEFAULT_LONG_SIZE = long_size;
    StmtPtr stmt = prepare(s, "select id, g from t");
    TableDataPtr data = newTableData();
    ASSERT_EQ(getMYColumnsText(&s.db, stmt.get(), data.get(), opts.get()), 0);
    EXPECT_EQ(data->cols[1]->dsize, long_size);  // not the reported 4 GiB
    // The bind records must outlive the fetch: findTruncatedColumn reads them afterwards to tell
    // which column did not fit.
    std::vector<MYSQL_BIND> binds(2);
    ASSERT_EQ(bindLastSlot(stmt.get(), data.get(), binds.data()), 0);
    ASSERT_EQ(mysql_stmt_execute(stmt.get()), 0);
    int rc = fetchBatch(stmt.get(), data.get());
    if (long_size < 25) {  // a POINT is 25 bytes
      EXPECT_EQ(rc, MYSQL_DATA_TRUNCATED);
      EXPECT_EQ(findTruncatedColumn(data.get(), binds.data()), 1);
      // The row whose value was cut is not counted, so it cannot be taken for data.
      EXPECT_EQ(data->rows, 0);
    } else {
      // The end of the data arrives together with the last rows: the batch had room for more than
      // the one row there was. A caller has to use data->rows before it stops on this code.
      EXPECT_EQ(rc, MYSQL_NO_DATA);
      EXPECT_EQ(data->rows, 1);
      EXPECT_EQ(data->cols[1]->length[0], 25u);
      EXPECT_EQ(findTruncatedColumn(data.get(), binds.data()), -1);
    }
  }
}

TEST(Columns, RefusesStatementsItCannotDescribe) {
  Session s;
  ASSERT_EQ(s.logon(rdtest::testServer().logon), 0);
  // One column and 1023 more make 1024, one past the limit that the end of this test shows to be
  // allowed.
  std::string wide = "select 1";
  for (int i = 1; i < 1024; ++i) wide += ",1";
  struct Case {
    std::string sql;
    int expected;
  };
  const Case cases[] = {
      {wide, kColumnsTooMany},
      {"do 1", kColumnsNoResult},
      {"set @x = 1", kColumnsNoResult},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 40));
    // The count of two messages below is exact, so those of the case before must go.
    s.messages.texts.clear();
    auto opts = defaultOptions();
    StmtPtr stmt = prepare(s, c.sql);
    // The server accepts these statements; the refusal comes from describing their results.
    ASSERT_TRUE(stmt) << s.messages.all();
    TableDataPtr data = newTableData();
    EXPECT_EQ(getMYColumnsText(&s.db, stmt.get(), data.get(), opts.get()), c.expected);
    // The second describer gets the same record the first one refused to fill, so a refusal must
    // leave it fit for use. Each call reports once, which makes the two messages.
    EXPECT_EQ(getMYColumnsNative(&s.db, stmt.get(), data.get(), 2, 1024), c.expected);
    EXPECT_EQ(data->colcount, 0);
    ASSERT_EQ(s.messages.texts.size(), 2u);
    EXPECT_EQ(s.messages.texts[0].rfind("ERROR -- ", 0), 0u) << s.messages.texts[0];
  }
  // The messages were last cleared for "set @x = 1", so the last text is what the native describer
  // said about that statement.
  EXPECT_NE(s.messages.texts.back().find("statement returns no result columns"), std::string::npos);
  // 1023 columns are fine.
  std::string widest = "select 1";
  for (int i = 1; i < 1023; ++i) widest += ",1";
  auto opts = defaultOptions();
  StmtPtr stmt = prepare(s, widest);
  TableDataPtr data = newTableData();
  EXPECT_EQ(getMYColumnsText(&s.db, stmt.get(), data.get(), opts.get()), 0);
  EXPECT_EQ(data->colcount, 1023);
}

TEST(Columns, NativeDescriptorsAndQueryData) {
  rdtest::TestDatabase tdb;
  tdb.sql().exec(
      "create table t (id int, big bigint, d decimal(10,2), f float, dt datetime, v varchar(5000),"
      " b blob, y year); insert into t values (5, -7, 1.5, 0.25, '2001-02-03 04:05:06', 'vv',"
      " 'bb', 1999), (6, 8, 2.5, 0.5, '2002-02-03 04:05:06', 'ww', 'cc', 2000),"
      " (7, 9, 3.5, 0.75, null, null, null, null)");
  Session s("utf8mb4");
  ASSERT_EQ(s.logon(tdb.logon()), 0);

  // The table has three rows and the batch two: queryData returns the first batch only, and the
  // row with the NULLs is not in it.
  TableDataPtr data(queryData(&s.db, "select * from t order by id", 2, 1024));
  ASSERT_TRUE(data) << s.messages.all();
  EXPECT_EQ(data->DEFAULT_ARRAY_SIZE, 2u);
  ASSERT_EQ(data->rows, 2);
  struct Expect {
    ub4 dbtype, dsize;
  };
  // Numbers arrive in binary, with DECIMAL as a DOUBLE, while YEAR is fetched as text. The last
  // argument of the call, 1024, caps varchar(5000) and the blob.
  const Expect expected[] = {{MYSQL_TYPE_LONG, 4},      {MYSQL_TYPE_LONGLONG, 8},
                             {MYSQL_TYPE_DOUBLE, 8},    {MYSQL_TYPE_FLOAT, 4},
                             {MYSQL_TYPE_DATETIME, 48}, {MYSQL_TYPE_STRING, 1024},
                             {MYSQL_TYPE_STRING, 1024}, {MYSQL_TYPE_STRING, 5}};
  ASSERT_EQ(data->colcount, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(data->cols[i]->dbtype, expected[i].dbtype) << i;
    EXPECT_EQ(data->cols[i]->dsize, expected[i].dsize) << i;
  }
  // The values of a column lie one after another, dsize bytes apart whatever their own length: row
  // 1 of the varchar starts 1024 bytes into its buffer.
  auto at = [&](int col, int row) {
    return data->cols[col]->colbuf + row * data->cols[col]->dsize;
  };
  int id0, id1;
  long long big1;
  double d1;
  // The buffers are plain bytes, so values are copied out rather than read through a cast pointer,
  // which alignment and aliasing rules might not allow.
  std::memcpy(&id0, at(0, 0), 4);
  std::memcpy(&id1, at(0, 1), 4);
  std::memcpy(&big1, at(1, 1), 8);
  std::memcpy(&d1, at(2, 1), 8);
  EXPECT_EQ(id0, 5);
  EXPECT_EQ(id1, 6);
  EXPECT_EQ(big1, 8);
  // 2.5 has an exact binary form, so plain equality holds.
  EXPECT_EQ(d1, 2.5);
  MYSQL_TIME tm0;
  std::memcpy(&tm0, at(4, 0), sizeof tm0);
  EXPECT_EQ(tm0.year, 2001u);
  EXPECT_EQ(tm0.second, 6u);
  // The text is taken by its recorded length; the rest of the slot is not part of the value.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(at(5, 1)), data->cols[5]->length[1]), "ww");

  // No rows: a record with rows 0.
  TableDataPtr empty(queryData(&s.db, "select id from t where id < 0", 2, 1024));
  // An empty result must stay distinct from a failure, which gives a null pointer.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->rows, 0);
  EXPECT_EQ(empty->colcount, 1);

  // Over-long value, a failing execution, a bad statement: null, reported.
  struct Failure {
    const char *sql;
    const char *words;
  };
  // The first value has 2000 bytes for a slot of 1024, and the message must name its column, since
  // a caller gets no partial batch to look at.
  const Failure failures[] = {
      {"select repeat('x', 2000) as lv", "column lv "},
      {"select * from no_such_table", "doesn't exist"},
      {"select (select 1 union select 2)", "more than 1 row"},
  };
  for (const Failure &f : failures) {
    SCOPED_TRACE(f.sql);
    // Otherwise the words of an earlier case could satisfy the search below.
    s.messages.texts.clear();
    EXPECT_EQ(queryData(&s.db, f.sql, 2, 1024), nullptr);
    EXPECT_NE(s.messages.all().find(f.words), std::string::npos) << s.messages.all();
  }
}

}  // namespace
