// End-to-end: unloads with numbers and dates fetched in binary (native=yes,
// the default) write the same bytes as with every value fetched as text
// (native=no), in every layout; and escaping keeps double-byte pairs
// together only in the character sets that need it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::runRowdrain;

class NativeFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec(
        "SET SESSION sql_mode='';"
        "CREATE TABLE e (n INT PRIMARY KEY, ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT,"
        " iz INT(8) ZEROFILL, bi BIGINT, bu BIGINT UNSIGNED, yr YEAR, dt DATE, dtm DATETIME,"
        " dt6 DATETIME(6), ts TIMESTAMP(3) NULL, tm TIME, tm6 TIME(6), db DOUBLE,"
        " dd DOUBLE(12,4), de DECIMAL(20,6), vc VARCHAR(20), ch CHAR(3));"
        "INSERT INTO e VALUES"
        " (1, -128, 255, -32768, 42, -9223372036854775808, 18446744073709551615, 0,"
        "  '0000-00-00', '0000-00-00 00:00:00', '2024-01-02 03:04:05.000001',"
        "  '2020-02-29 12:34:56.789', '-838:59:59', '-00:00:00.000001', -0e0, -1.5, -0.000001,"
        "  'a,b\\\\c\"d''e', 'x-y'),"
        " (2, 127, 0, 32767, 12345678, 9223372036854775807, 0, 2155, '9999-12-31',"
        "  '9999-12-31 23:59:59', '9999-12-31 23:59:59.999999', '0000-00-00 00:00:00',"
        "  '838:59:59', '100:00:00.5', 1.7976931348623157e308, 12345678.1234,"
        "  99999999999999.999999, '', ''),"
        " (3, 0, 1, 0, 0, 0, 1, 1901, '1000-01-01', '1000-01-01 00:00:00',"
        "  '0000-00-00 00:00:00', '1970-01-02 00:00:00', '00:00:00', '99:59:59.999999',"
        "  1e15, 0, 0, 'tab\\there', 'q'),"
        " (4, -1, 128, -1, 1, -1, 10, 2024, '2024-02-29', '2024-02-29 00:00:01',"
        "  '1999-12-31 23:59:59.5', '2038-01-18 03:14:07.999', '-00:00:01', '-12:34:56.123456',"
        "  -1.2345678901234568e-15, -0.0001, 1.5, 'line\\nfeed', 'z'),"
        " (5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
        "  NULL, NULL, NULL, NULL, NULL),"
        " (6, 5, 6, 7, 8, 9, 10, 1999, '2001-02-03', '2001-02-03 04:05:06',"
        "  '2001-02-03 04:05:06.070809', '2001-02-03 04:05:06.007', '12:00:00', '00:00:00',"
        "  1e-16, 3.1416, -12.5, 'end', 'end')");
  }
  rdtest::TempDir dir_;
  rdtest::TestDatabase db_;
};

struct LayoutCase {
  const char *name;
  std::vector<std::string> args;
};

TEST_F(NativeFetch, EveryLayoutWritesTheSameBytesWithAndWithoutNativeBinding) {
  const std::vector<LayoutCase> cases = {
      {"default", {}},
      {"csv", {"text=CSV"}},
      {"mysql", {"text=MYSQL"}},
      {"mysqlins", {"text=MYSQLINS", "table=e2"}},
      {"mysqlins-update", {"text=MYSQLINS", "table=e2", "update=yes", "unique=n"}},
      {"oracleins", {"text=ORACLEINS", "table=e2"}},
      {"form", {"text=FORM", "file=form.txt"}},
      {"search", {"text=SEARCH"}},
      {"fixed", {"field=0x20", "null=-"}},
      {"translated", {"sedf=-:. ", "sedt=/;,_", "quote=0x27", "head=yes"}},
      {"escaped", {"escape=0x5c", "escf=0x2c0x09", "esct=,t", "quote=0x22"}},
      {"small-batches", {"array=2", "text=MYSQLINS", "table=e2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string outputs[2];
    for (int native = 0; native < 2; ++native) {
      const std::string out = dir_.file(std::string(c.name) + (native ? ".native" : ".text"));
      std::vector<std::string> args = {"user=" + db_.logon(), "charset=utf8mb4",
                                       "query=select * from e order by n"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back("file=" + out);
      args.push_back(native ? "native=yes" : "native=no");
      auto r = runRowdrain(args, "", dir_.path());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      outputs[native] = readFile(out);
    }
    EXPECT_GT(outputs[0].size(), 200u);
    EXPECT_EQ(outputs[1], outputs[0]);
  }
}

TEST_F(NativeFetch, NativeValuesAndTheirTranslationLookAsExpected) {
  // A direct look at a few values, so that both paths being wrong the same
  // way does not pass unnoticed. Times are translated, their sign included.
  const std::string out = dir_.file("few.txt");
  auto r = runRowdrain({"user=" + db_.logon(),
                        "query=select iz, bi, yr, tm6, db, dtm from e where n in (1, 3) order by n",
                        "sedf=-", "sedt=/", "file=" + out});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(out),
            "00000042,-9223372036854775808,0000,/00:00:00.000001,0,0000/00/00 00:00:00\n"
            "00000000,0,1901,99:59:59.999999,1e15,1000/01/01 00:00:00\n");
}

// FLOAT and DOUBLE columns of fixed decimals or ZEROFILL are written as the
// server writes them, whatever the binding: a value wider than its ZEROFILL
// width (the library wrote nothing for it, and the row before stayed in
// its place) and a long fixed-decimal text (the library overran its own
// buffer) among them. A copy reads back the values the source holds.
TEST(RealColumns, AreWrittenAndCopiedAsTheServerHoldsThem) {
  rdtest::TestDatabase src;
  rdtest::TestDatabase dst(2);
  const std::string create =
      "CREATE TABLE z (id INT PRIMARY KEY, dz DOUBLE ZEROFILL, fz FLOAT ZEROFILL,"
      " d2 DOUBLE(10,2) ZEROFILL, f1 FLOAT(5,1) ZEROFILL, d30 DOUBLE(60,30), dw DOUBLE(255,2))";
  src.sql().exec("SET SESSION sql_mode=''; " + create +
                 "; INSERT INTO z VALUES (1, 2.5, 2.5, 1.5, 1.5, 0.1, 1e100),"
                 " (2, 2.2250738585072014e-308, 1.17549435e-38, 12345678.99, 9999.9, -0.005,"
                 "  -1.5e200),"
                 " (3, 0.00000000023279547302749463, 0.0000000374957, 10000000, 1.25, 1e29, 0.5),"
                 " (4, 1e300, 3.4e38, 99999999.99, 0, 123456.789, 1e64),"
                 " (5, NULL, NULL, NULL, NULL, NULL, NULL), (6, 7, 7, 7, 7, 7, 7)");
  dst.sql().exec(create);
  // The server's own text of every value, as MySQL tab text would hold it.
  std::string expected;
  for (const rdtest::Row &row : src.sql().query("select * from z order by id")) {
    for (size_t c = 0; c < row.size(); ++c) {
      expected += (c == 0 ? "" : "\t") + (row[c] ? *row[c] : std::string("\\N"));
    }
    expected += "\n";
  }
  ASSERT_NE(expected.find("2.2250738585072014e-308"), std::string::npos);
  rdtest::TempDir dir;
  struct Case {
    const char *name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"native", {}},
      {"text", {"native=no"}},
      {"five-row batches", {"array=5"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file(std::string(c.name) + ".txt");
    std::vector<std::string> args = {"user=" + src.logon(), "query=select * from z order by id",
                                     "text=MYSQL", "file=" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runRowdrain(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), expected);
  }
  auto copy = runRowdrain({"user=" + src.logon(), "load=" + dst.logon(), "query=z"});
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(dst.sql().query("select * from z order by id"),
            src.sql().query("select * from z order by id"));
  // INSERT statements: a text of more digits than a DECIMAL holds carries
  // an exponent, so that the server reads the double it is, not a DECIMAL
  // cut at 1e65.
  const std::string sql = dir.file("z.sql");
  auto statements = runRowdrain({"user=" + src.logon(), "query=select * from z order by id",
                                 "text=MYSQLINS", "table=z", "file=" + sql});
  ASSERT_EQ(statements.status, 0) << statements.err;
  dst.sql().exec("TRUNCATE TABLE z; " + readFile(sql));
  EXPECT_EQ(dst.sql().query("select * from z order by id"),
            src.sql().query("select * from z order by id"));
  // Wider than the width the server gives the expression: refused whole.
  auto wide = runRowdrain(
      {"user=" + src.logon(), "query=select round(1e300, 20) r", "file=" + dir.file("wide.txt")});
  EXPECT_EQ(wide.status, 8) << wide.err;
  EXPECT_NE((wide.out + wide.err).find("a value of column r is 322 bytes long"), std::string::npos)
      << wide.out << wide.err;
}

// A DECIMAL(M,M) is described one byte narrower than its widest text: the
// server leaves out the zero before the point ("-0.5" of DECIMAL(18,18) is
// 21 bytes, described as 20). Every value is written whole, in every layout
// and either binding, fixed width gives such a column the one byte more
// (and the control file says so), and a copy reads back the source's values.
TEST(DecimalColumns, OfScaleEqualToPrecisionAreWrittenAndCopiedWhole) {
  rdtest::TestDatabase src;
  rdtest::TestDatabase dst(2);
  const std::string create =
      "CREATE TABLE dm (id INT PRIMARY KEY, a DECIMAL(18,18), b DECIMAL(20,20) UNSIGNED,"
      " c DECIMAL(38,38), d DECIMAL(38,38) UNSIGNED, e DECIMAL(65,30), f DECIMAL(1,1),"
      " g DECIMAL(1,0), h DECIMAL(38,38) ZEROFILL, k DECIMAL(65,30) UNSIGNED)";
  const std::string nines38(38, '9');
  const std::string nines35(35, '9'), nines30(30, '9');
  src.sql().exec(create + "; INSERT INTO dm VALUES (1, -0.5, 0.5, -0." + nines38 + ", 0." +
                 nines38 + ", -" + nines35 + "." + nines30 + ", -0.9, -9, 0.5, " + nines35 + "." +
                 nines30 +
                 "), (2, 0, 0, 0, 0, 0, 0, 0, 0, 0),"
                 " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
                 " (4, -0.000000000000000001, 0.00000000000000000001, -0." +
                 std::string(37, '0') + "1, 0.1, -0.000000000000000000000000000001, 0.1, 9, 0." +
                 nines38 + ", 0)");
  dst.sql().exec(create);
  const std::vector<rdtest::Row> rows = src.sql().query("select * from dm order by id");
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(*rows[0][3], "-0." + nines38);  // 41 bytes
  // Slot widths: INT 16, a DECIMAL at least 20, the one byte more for M = D.
  const std::vector<size_t> widths = {16, 21, 22, 41, 40, 67, 20, 20, 40, 66};
  ASSERT_EQ(rows[0].size(), widths.size());
  auto layout = [&](const char *sep, const std::string &null, bool fixed) {
    std::string text;
    for (const rdtest::Row &row : rows) {
      for (size_t c = 0; c < row.size(); ++c) {
        std::string v = row[c] ? *row[c] : null;
        if (fixed) v.resize(widths[c], ' ');
        text += (c == 0 || fixed ? "" : sep) + v;
      }
      text += "\n";
    }
    return text;
  };
  rdtest::TempDir dir;
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"default", {}, layout(",", "", false)},
      {"default as text", {"native=no"}, layout(",", "", false)},
      {"mysql", {"text=MYSQL"}, layout("\t", "\\N", false)},
      {"mysql as text", {"text=MYSQL", "native=no"}, layout("\t", "\\N", false)},
      {"fixed", {"field=0x20", "null=-"}, layout("", "-", true)},
      {"fixed as text", {"field=0x20", "null=-", "native=no"}, layout("", "-", true)},
      {"one-row batches", {"array=1"}, layout(",", "", false)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file(std::string(c.name) + ".txt");
    std::vector<std::string> args = {"user=" + src.logon(), "charset=utf8mb4",
                                     "query=select * from dm order by id", "file=" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runRowdrain(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out), c.expected);
  }
  // The control file of the fixed-width file gives the same positions.
  const std::string ctl = dir.file("dm.ctl");
  auto r = runRowdrain({"user=" + src.logon(), "query=select * from dm order by id", "table=dm",
                        "field=0x20", "null=-", "file=" + dir.file("dm.txt"), "control=" + ctl});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string control = readFile(ctl);
  EXPECT_NE(control.find("\"FIX 354\""), std::string::npos) << control;
  EXPECT_NE(control.find("a POSITION(17:37) CHAR(21)"), std::string::npos) << control;
  EXPECT_NE(control.find("c POSITION(60:100) CHAR(41)"), std::string::npos) << control;
  EXPECT_NE(control.find("k POSITION(288:353) CHAR(66)"), std::string::npos) << control;
  // Copies of the whole table and of a query of some of its columns.
  struct Copy {
    const char *name;
    std::vector<std::string> args;
    const char *columns;
  };
  const std::vector<Copy> copies = {
      {"whole table", {"query=dm"}, "*"},
      {"query", {"query=select id, a, b, c from dm", "table=dm"}, "id, a, b, c"},
  };
  for (const Copy &c : copies) {
    SCOPED_TRACE(c.name);
    dst.sql().exec("DELETE FROM dm");
    std::vector<std::string> args = {"user=" + src.logon(), "load=" + dst.logon()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto copy = runRowdrain(args);
    EXPECT_EQ(copy.status, 0) << copy.out << copy.err;
    const std::string select = std::string("select ") + c.columns + " from dm order by id";
    EXPECT_EQ(dst.sql().query(select), src.sql().query(select));
  }
}

TEST(DoubleByteEscaping, PairsStayTogetherOnlyInCharacterSetsWithAsciiTrailBytes) {
  rdtest::TestDatabase db;
  db.sql().exec(
      "CREATE TABLE m (n INT, v VARCHAR(20) CHARACTER SET utf8mb4);"
      "INSERT INTO m VALUES (1, '\xe6\x97\xa5\\\\'), (2, CONVERT(0xB55C41 USING gbk))");
  rdtest::TempDir dir;
  struct Case {
    const char *charset;
    int row;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // UTF-8: the backslash after a CJK character is escaped like any other.
      {"utf8mb4", 1, "1,\xe6\x97\xa5\\\\\n"},
      {"utf8", 1, "1,\xe6\x97\xa5\\\\\n"},
      // GBK: 0xB5 0x5C is one character; its second byte is not escaped.
      {"gbk", 2,
       "2,\xb5\x5c"
       "A\n"},
      {"GBK", 2,
       "2,\xb5\x5c"
       "A\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.charset);
    const std::string out = dir.file(std::string("m_") + c.charset + ".txt");
    auto r = runRowdrain({"user=" + db.logon(), std::string("charset=") + c.charset,
                          "query=select * from m where n = " + std::to_string(c.row), "escape=0x5c",
                          "escf=0x5c0x0a", "esct=0x5cn", "file=" + out});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(out), c.expected);
  }
}

}  // namespace

namespace {

// Batches of long values are too wide for a second set of slots: they are
// fetched and formatted in turn by one thread, with the same output as the
// two threads give narrow batches of the same rows (a layout whose bytes do
// not depend on the batch size).
TEST(FetchThreads, WideBatchesInOneThreadWriteWhatTwoThreadsWrite) {
  rdtest::TestDatabase db;
  db.sql().exec(
      "CREATE TABLE w (n INT PRIMARY KEY, t LONGTEXT, d DATETIME);"
      "INSERT INTO w SELECT seq, REPEAT(CHAR(65 + seq % 26), seq % 700),"
      " TIMESTAMP('2020-01-01') + INTERVAL seq MINUTE FROM seq_1_to_3000");
  rdtest::TempDir dir;
  std::string outputs[2];
  const char *longs[2] = {"long=1048576", "long=1000"};  // 40 MiB batches, then 1 MiB
  for (int i = 0; i < 2; ++i) {
    const std::string out = dir.file("w" + std::to_string(i) + ".txt");
    auto r = runRowdrain({"user=" + db.logon(), "query=select * from w order by n", longs[i],
                          "text=CSV", "file=" + out});
    ASSERT_EQ(r.status, 0) << r.out;
    outputs[i] = readFile(out);
  }
  EXPECT_GT(outputs[0].size(), 3000u * 300);
  EXPECT_TRUE(outputs[0] == outputs[1]);
  EXPECT_EQ(rdtest::splitLines(outputs[0]).size(), 3001u);  // the header and every row
}

}  // namespace
