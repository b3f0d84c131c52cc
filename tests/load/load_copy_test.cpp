// Copies from the source test server into the second one through LOAD DATA
// LOCAL INFILE, run with the built binary: the target table must equal the
// source, and every failure must end with a clear message and a non-zero
// status without a partial copy reported as done.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using rdtest::RunResult;
using rdtest::runRowdrain;
using rdtest::SqlClient;
using namespace std::string_literals;

std::string quoteSql(SqlClient &sql, const std::string &value) {
  std::string out(2 * value.size() + 1, '\0');
  out.resize(mysql_real_escape_string(sql.handle(), out.data(), value.data(), value.size()));
  return "'" + out + "'";
}

std::string hexOf(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// Every byte value once, and every pair of byte values once: a lead byte of
// a multi-byte character set is followed by every possible next byte.
std::string everyByte() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}
std::string everyPair() {
  std::string s;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      s += static_cast<char>(a);
      s += static_cast<char>(b);
    }
  }
  return s;
}

// About 2 MiB of text in which every troublesome byte recurs, in UTF-8
// under the 2097152 bytes a long value may have.
std::string bigText() {
  const std::string unit = "\xe6\x97\xa5\xe6\x9c\xac tab\tnl\ncr\rbs\\ q' dq\" \\N \x1a end ";
  std::string s;
  while (s.size() + unit.size() < 2090000) s += unit;
  return s;
}

const char kAwkwardTable[] =
    " (id INT PRIMARY KEY, s VARCHAR(200), b VARBINARY(300), t MEDIUMTEXT, pairs MEDIUMBLOB,"
    " d DATE, dt DATETIME(6), n DECIMAL(30,10), f DOUBLE, tm TIME, ti TINYINT,"
    " big BIGINT UNSIGNED) CHARACTER SET utf8mb4";

// The awkward rows; multi is a multi-byte text that fits the character set
// of the copy.
void fillAwkward(SqlClient &sql, const std::string &multi) {
  sql.exec(std::string("CREATE TABLE aw") + kAwkwardTable);
  sql.exec(
      "INSERT INTO aw (id) VALUES (1);"
      "INSERT INTO aw VALUES (2, '', '', '', '', '1000-01-01', '1000-01-01 00:00:00', 0, 0,"
      " '00:00:00', -128, 0)");
  struct Text {
    int id;
    std::string s, b, t;
  };
  const Text texts[] = {
      {3, "tab\there\nline\rcr back\\slash 'single' \"double\" ctrlz\x1a nul", "x\0y\\0"s, "\\N"},
      {4, "\\N", everyByte(), "N"},
      {5, multi, "\t\n\r\\", multi + "\t" + multi},
      {6, "NULL", "\\", bigText()},
      {7, "\t", "\n", "\\"},
  };
  for (const auto &v : texts) {
    sql.exec("INSERT INTO aw (id, s, b, t) VALUES (" + std::to_string(v.id) + ", " +
             quoteSql(sql, v.s) + ", X'" + hexOf(v.b) + "', " + quoteSql(sql, v.t) + ")");
  }
  sql.exec("UPDATE aw SET pairs = X'" + hexOf(everyPair()) + "' WHERE id = 4");
  sql.exec(
      "INSERT INTO aw VALUES (8, 'x', X'00', 'y', X'FF', '9999-12-31', '9999-12-31 "
      "23:59:59.999999',"
      " -12345678901234567890.1234567890, -1.7976931348623157e308, '-838:59:59', 127,"
      " 18446744073709551615);"
      "INSERT INTO aw VALUES (9, 'x', X'', 'y', X'5C', '2020-02-29', '2020-01-02 03:04:05.000001',"
      " 99999999999999999999.9999999999, 2.2250738585072014e-308, '838:59:59', 0,"
      " 9223372036854775808);"
      "INSERT INTO aw (id, f, tm) VALUES (10, 0.1, '-00:00:01')");
}

class Copy : public ::testing::Test {
 protected:
  RunResult copy(const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"user=" + src_.logon(), "load=" + dst_.logon()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runRowdrain(args);
  }
  std::string checksum(SqlClient &sql, const std::string &table) {
    auto rows = sql.query("CHECKSUM TABLE " + table);
    return rows.empty() || !rows[0][1] ? "?" : *rows[0][1];
  }
  // The target table equals the source one, row by row and by checksum.
  void expectSameTable(const std::string &table, const std::string &order = "id") {
    const std::string select = "SELECT * FROM " + table + " ORDER BY " + order;
    auto want = src_.sql().query(select);
    auto got = dst_.sql().query(select);
    ASSERT_EQ(got.size(), want.size()) << "row count of " << table;
    for (size_t r = 0; r < want.size(); ++r) {
      ASSERT_EQ(got[r].size(), want[r].size());
      for (size_t c = 0; c < want[r].size(); ++c) {
        const auto &w = want[r][c];
        const auto &g = got[r][c];
        if (w == g) continue;
        ADD_FAILURE() << "row " << r << " column " << c << ": source "
                      << (w ? hexOf(w->substr(0, 40)) + " (" + std::to_string(w->size()) + " bytes)"
                            : "NULL")
                      << ", target "
                      << (g ? hexOf(g->substr(0, 40)) + " (" + std::to_string(g->size()) + " bytes)"
                            : "NULL");
      }
    }
    EXPECT_EQ(checksum(dst_.sql(), table), checksum(src_.sql(), table));
  }
  long count(const std::string &table) {
    return std::stol(dst_.sql().scalar("SELECT COUNT(*) FROM " + table));
  }

  rdtest::TestDatabase src_{1};
  rdtest::TestDatabase dst_{2};
};

struct CharsetCase {
  const char *name;
  const char *option;  // the charset option, or none for the default gbk
  const char *multi;   // multi-byte text that fits it, in UTF-8
};

class CopyAwkward : public Copy, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(CopyAwkward, TargetEqualsSource) {
  const CharsetCase &cs = GetParam();
  fillAwkward(src_.sql(), cs.multi);
  dst_.sql().exec(std::string("CREATE TABLE aw") + kAwkwardTable);
  std::vector<std::string> args = {"query=select * from aw", "table=aw", "long=2097152"};
  if (cs.option[0] != 0) args.push_back(cs.option);
  auto r = copy(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("LOAD DATA into aw: 10 records, 0 deleted, 0 skipped, 0 warnings."),
            std::string::npos)
      << r.out;
  expectSameTable("aw");
  // NULL and the empty string stay apart, and "\N" stays text.
  EXPECT_EQ(dst_.sql().scalar("SELECT COUNT(*) FROM aw WHERE s IS NULL"), "2");
  EXPECT_EQ(dst_.sql().scalar("SELECT COUNT(*) FROM aw WHERE s = ''"), "1");
  EXPECT_EQ(dst_.sql().scalar("SELECT HEX(s) FROM aw WHERE id = 4"), "5C4E");
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, CopyAwkward,
    ::testing::Values(
        CharsetCase{"utf8mb4", "charset=utf8mb4",
                    "h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac\\ \xf0\x9f\x98\x80"},
        // In GBK, Big5 and Shift-JIS the second byte of
        // these characters is a backslash.
        CharsetCase{"defaultGbk", "",
                    "h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac \xe4\xb9\x97\xe5\xa5\xac\\"},
        CharsetCase{"big5", "charset=big5", "\xe5\x8a\x9f\xe8\xa8\xb1\\\xe6\x97\xa5\xe6\x9c\xac"},
        CharsetCase{"sjis", "charset=sjis", "\xe8\xa1\xa8\xe3\x82\xbd\\\xe6\x97\xa5\xe6\x9c\xac"}),
    [](const auto &param) { return std::string(param.param.name); });

}  // namespace
