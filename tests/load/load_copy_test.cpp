// Copies from the source test server into the second one through LOAD DATA
// LOCAL INFILE, run with the built binary: the target table must equal the
// source, and every failure must end with a clear message and a non-zero
// status without a partial copy reported as done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "rowdrain/cmd_options.h"
#include "rowdrain/keyword_parser.h"
#include "support/test_support.h"
#include "unload/unload_driver.h"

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

using rdtest::everyByte;
using rdtest::everyPair;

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

// Progress lines as "%12llu rows loaded at YYYY-MM-DD HH:MM:SS.", their counts in order.
std::vector<long> progressCounts(const std::string &out) {
  static const std::regex line(
      "^ *([0-9]+) rows loaded at [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.$");
  std::vector<long> counts;
  for (const auto &l : rdtest::splitLines(out)) {
    if (l.find("rows loaded") == std::string::npos) continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << l;
    EXPECT_EQ(l.find(" rows"), 12u) << l;  // the count is right-aligned in 12 places
    if (!m.empty()) counts.push_back(std::stol(m[1]));
  }
  return counts;
}

struct BatchCase {
  int rows;           // rows in the source
  std::string array;  // rows per fetch
  std::vector<long> progress;
};

TEST_F(Copy, EveryBatchArrivesWithProgressAtTheIntervals) {
  const BatchCase cases[] = {
      {0, "array=7", {0}},
      {7, "array=7", {0, 7}},  // exactly one full batch, then the end of data
      {14, "array=7", {0, 14}},
      {15, "array=7", {0, 15}},
      {2000, "array=1000", {0, 1000, 2000}},
      {2500, "array=7", {0, 1000, 2000, 2500}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + c.array);
    src_.sql().exec(
        "DROP TABLE IF EXISTS seq; CREATE TABLE seq (n INT PRIMARY KEY, v VARCHAR(20))");
    dst_.sql().exec(
        "DROP TABLE IF EXISTS seq; CREATE TABLE seq (n INT PRIMARY KEY, v VARCHAR(20))");
    if (c.rows > 0) {
      src_.sql().exec("INSERT INTO seq SELECT seq, CONCAT('v\\t', seq) FROM seq_1_to_" +
                      std::to_string(c.rows));
    }
    auto r = copy({"query=select * from seq", "table=seq", "rows=1000", c.array});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(progressCounts(r.out), c.progress) << r.out;
    expectSameTable("seq", "n");
  }
}

TEST_F(Copy, ColumnListGivenOrFilledFromTheQuery) {
  src_.sql().exec(
      "CREATE TABLE src (id INT PRIMARY KEY, s VARCHAR(10));"
      "INSERT INTO src VALUES (1, 'one'), (2, NULL), (3, '')");
  dst_.sql().exec(
      "CREATE TABLE given (a INT PRIMARY KEY, b VARCHAR(10), c VARCHAR(10) DEFAULT 'dflt');"
      "CREATE TABLE filled (`my col` VARCHAR(10), extra VARCHAR(5) DEFAULT 'x',"
      " id INT PRIMARY KEY)");
  auto given = copy({"query=select id, s from src", "table=given", "column=a,b"});
  EXPECT_EQ(given.status, 0) << given.out;
  auto want = std::vector<rdtest::Row>{
      {"1", "one", "dflt"}, {"2", std::nullopt, "dflt"}, {"3", "", "dflt"}};
  EXPECT_EQ(dst_.sql().query("SELECT * FROM given ORDER BY a"), want);
  // The query's names, back-quoted, place the values by name, not by position.
  auto filled = copy({"query=select id, s as `my col` from src", "table=filled"});
  EXPECT_EQ(filled.status, 0) << filled.out;
  want = {{"one", "x", "1"}, {std::nullopt, "x", "2"}, {"", "x", "3"}};
  EXPECT_EQ(dst_.sql().query("SELECT * FROM filled ORDER BY id"), want);
}

struct HintCase {
  const char *hint;  // the hint option, or none
  int status;
  const char *counts;  // the reported counts
  std::vector<rdtest::Row> target;
};

TEST_F(Copy, DuplicateKeysFollowTheHint) {
  src_.sql().exec(
      "CREATE TABLE d (id INT PRIMARY KEY, s VARCHAR(10));"
      "INSERT INTO d VALUES (1, 'new'), (2, 'two')");
  const HintCase cases[] = {
      {"hint=IGNORE",
       0,
       "2 records, 0 deleted, 1 skipped, 1 warnings.",
       {{"1", "old"}, {"2", "two"}, {"5", "old5"}}},
      {"hint=REPLACE",
       0,
       "2 records, 1 deleted, 0 skipped, 0 warnings.",
       {{"1", "new"}, {"2", "two"}, {"5", "old5"}}},
      // LOAD DATA LOCAL skips duplicates with a warning of its own accord;
      // the failed copy is rolled back.
      {"", 12, "2 records, 0 deleted, 1 skipped, 1 warnings.", {{"1", "old"}, {"5", "old5"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hint);
    dst_.sql().exec(
        "DROP TABLE IF EXISTS d; CREATE TABLE d (id INT PRIMARY KEY, s VARCHAR(10));"
        "INSERT INTO d VALUES (1, 'old'), (5, 'old5')");
    std::vector<std::string> args = {"query=select * from d", "table=d"};
    if (c.hint[0] != 0) args.push_back(c.hint);
    auto r = copy(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(std::string("LOAD DATA into d: ") + c.counts), std::string::npos) << r.out;
    EXPECT_EQ(dst_.sql().query("SELECT * FROM d ORDER BY id"), c.target);
    const bool skipped = std::string(c.counts).find("1 skipped") != std::string::npos;
    EXPECT_EQ(r.out.find("Warning 1062: Duplicate entry '1'") != std::string::npos, skipped)
        << r.out;
    EXPECT_EQ(r.out.find("ERROR -- the target changed or dropped rows") != std::string::npos,
              c.status != 0)
        << r.out;
  }
}

TEST_F(Copy, NamedParametersAreBoundInTheSourceQuery) {
  src_.sql().exec(
      "CREATE TABLE seq (n INT PRIMARY KEY, v VARCHAR(20));"
      "INSERT INTO seq SELECT seq, CONCAT('v', seq) FROM seq_1_to_20");
  dst_.sql().exec("CREATE TABLE seq (n INT PRIMARY KEY, v VARCHAR(20))");
  auto r = copy({"query=select * from seq where n >= :lo and n < :hi and v <> :skip", "table=seq",
                 ":lo=5", ":hi=9", ":skip=v7"});
  EXPECT_EQ(r.status, 0) << r.out;
  auto want = std::vector<rdtest::Row>{{"5", "v5"}, {"6", "v6"}, {"8", "v8"}};
  EXPECT_EQ(dst_.sql().query("SELECT * FROM seq ORDER BY n"), want);
}

TEST_F(Copy, ATargetThatRefusesTheLogOnEndsTheRun) {
  const std::string port = std::to_string(rdtest::testServer(2).port);
  const std::pair<std::string, const char *> cases[] = {
      {"root@127.0.0.1:" + port + ":no_such_db_here", "Unknown database 'no_such_db_here'"},
      {"nobody_here/wrong@127.0.0.1:" + port, "Access denied for user 'nobody_here'"},
  };
  src_.sql().exec("CREATE TABLE t (id INT)");
  for (const auto &[logon, why] : cases) {
    auto r =
        runRowdrain({"user=" + src_.logon(), "load=" + logon, "query=select * from t", "table=t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
    // The message the copy has always given, followed by an empty line.
    EXPECT_NE(r.out.find("cannot connect to source database\n\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rows loaded"), std::string::npos) << r.out;
  }
}

TEST_F(Copy, ASourceTheCallbacksCannotReachFailsTheStatement) {
  // The run's own log-on is the account's one connection of the hour; the
  // callbacks' log-on is refused.
  const std::string user = "rdonce" + std::to_string(getpid());
  SqlClient admin(1);
  admin.exec("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'");
  admin.exec("CREATE USER '" + user + "'@'127.0.0.1' WITH MAX_CONNECTIONS_PER_HOUR 1");
  admin.exec("GRANT ALL ON `" + src_.name() + "`.* TO '" + user + "'@'127.0.0.1'");
  src_.sql().exec("CREATE TABLE t (id INT); INSERT INTO t VALUES (1), (2)");
  dst_.sql().exec("CREATE TABLE t (id INT)");
  auto r =
      runRowdrain({"user=" + user + "@127.0.0.1:" + std::to_string(rdtest::testServer(1).port) +
                       ":" + src_.name(),
                   "load=" + dst_.logon(), "query=select * from t", "table=t"});
  admin.exec("DROP USER '" + user + "'@'127.0.0.1'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("max_connections_per_hour"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cannot connect to source database\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR -- the copy stopped: cannot connect to source database"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("LOAD DATA into"), std::string::npos) << r.out;
  EXPECT_EQ(count("t"), 0);
}

TEST_F(Copy, AMissingTargetTableOrSourceTableIsReportedOnce) {
  src_.sql().exec("CREATE TABLE t (id INT); INSERT INTO t VALUES (1)");
  auto r = copy({"query=select * from t", "table=no_such_target"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Table '" + dst_.name() + ".no_such_target' doesn't exist"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("LOAD DATA into"), std::string::npos) << r.out;

  dst_.sql().exec("CREATE TABLE t (id INT)");
  r = copy({"query=select * from no_such_source", "table=t"});
  EXPECT_EQ(r.status, 3);  // the source query could not be prepared
  const std::string why = "Table '" + src_.name() + ".no_such_source' doesn't exist";
  size_t at = r.out.find(why);
  EXPECT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(why, at + 1), std::string::npos) << r.out;
  EXPECT_EQ(count("t"), 0);
  // With no table name there is no statement to send.
  r = copy({"query=select * from t"});
  EXPECT_EQ(r.status, 14);
  EXPECT_NE(r.out.find("ERROR -- a copy needs the name of its target table (table=)."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count("t"), 0);
}

TEST_F(Copy, ATruncatedSourceValueFailsTheCopyAndLeavesNoRows) {
  // Forty rows travel over many reads before the 2000-byte value comes.
  src_.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, v MEDIUMTEXT);"
      "INSERT INTO t SELECT seq, REPEAT('a', 1000) FROM seq_1_to_40;"
      "INSERT INTO t VALUES (41, REPEAT('b', 2000)), (42, 'c')");
  dst_.sql().exec("CREATE TABLE t (id INT PRIMARY KEY, v MEDIUMTEXT)");
  auto r = copy({"query=select * from t order by id", "table=t", "long=1", "array=5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR -- the copy stopped: a value of column v is 2000 bytes long, more "
                       "than its 1024-byte buffer; raise long= (at most 268435456 here, the "
                       "server's max_allowed_packet), after 40 rows"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("LOAD DATA into"), std::string::npos) << r.out;
  EXPECT_EQ(progressCounts(r.out), std::vector<long>{0}) << r.out;
  EXPECT_EQ(count("t"), 0);
}

// A source that takes longer to give its next row than the target's read
// timeout (2 s here, by an option file's init-command for both sessions)
// would leave the target to end the LOAD DATA: the target session waits as
// long as the source may take, which rdtime= bounds when given.
TEST_F(Copy, ASourceSlowerThanTheTargetsReadTimeoutStillCopies) {
  src_.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20));"
      "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  dst_.sql().exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("slow.cnf"),
                    "[client]\ninit-command=SET SESSION net_read_timeout = 2\n");
  const struct {
    const char *what;
    std::vector<std::string> extra;
  } cases[] = {
      {"no read timeout", {}},
      {"rdtime=8", {"rdtime=8"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dst_.sql().exec("DELETE FROM t");
    std::vector<std::string> args = {
        "query=select id, v from t where sleep(if(id = 2, 4, 0)) = 0 order by id", "table=t",
        "optfile=" + dir.file("slow.cnf")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = copy(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("LOAD DATA into t: 3 records, 0 deleted, 0 skipped, 0 warnings."),
              std::string::npos)
        << r.out;
    expectSameTable("t");
  }
}

TEST_F(Copy, RowsTheTargetChangesOrDropsEndWithStatus12) {
  src_.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20));"
      "INSERT INTO t VALUES (1, 'fits'), (2, 'much too long'), (3, NULL)");
  const std::pair<const char *, const char *> cases[] = {
      {"CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(4))",
       "Warning 1265: Data truncated for column 's'"},
      {"CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20) NOT NULL)",
       "Warning 1263: Column set to default value; NULL supplied to NOT NULL column 's'"},
  };
  for (const auto &[create, warning] : cases) {
    SCOPED_TRACE(create);
    dst_.sql().exec(std::string("DROP TABLE IF EXISTS t; ") + create);
    auto r = copy({"query=select * from t", "table=t"});
    EXPECT_EQ(r.status, 12);
    EXPECT_NE(r.out.find("LOAD DATA into t: 3 records, 0 deleted, 0 skipped, 1 warnings."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR -- the target changed or dropped rows of the copy"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(Copy, OnlyTheTargetSessionServesLocalFiles) {
  // The source session of the callbacks runs presql; its server's request
  // for a local file is refused, and the failed presql stops the copy
  // before any row is loaded.
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("secret"), "42\n");
  src_.sql().exec(
      "CREATE TABLE grab (v VARCHAR(20)); CREATE TABLE t (id INT);"
      "INSERT INTO t VALUES (7)");
  dst_.sql().exec("CREATE TABLE t (id INT)");
  const std::string presql =
      "presql=LOAD DATA LOCAL INFILE '" + dir.file("secret") + "' INTO TABLE grab";
  auto r = copy({"query=select * from t", "table=t", presql});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR -- the statement \"LOAD DATA LOCAL INFILE"), std::string::npos)
      << r.out;
  EXPECT_EQ(dst_.sql().scalar("SELECT COUNT(*) FROM t"), "0");
  EXPECT_EQ(src_.sql().scalar("SELECT COUNT(*) FROM grab"), "0");
  // Nor does an unload's session.
  r = runRowdrain(
      {"user=" + src_.logon(), "query=select * from t", "file=" + dir.file("out.txt"), presql});
  EXPECT_EQ(r.status, 7) << r.out;
  EXPECT_FALSE(rdtest::fileExists(dir.file("out.txt")));
  EXPECT_EQ(src_.sql().scalar("SELECT COUNT(*) FROM grab"), "0");
}

void keepMessage(void *context, text *message) {
  *static_cast<std::string *>(context) += reinterpret_cast<const char *>(message) + "\n"s;
}

// The form a parallel copy's workers run: the unload driver with a load
// user sends one statement of its own.
TEST_F(Copy, TheUnloadDriverCopiesInLoadMode) {
  src_.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20));"
      "INSERT INTO t SELECT seq, CONCAT('s\\n', seq) FROM seq_1_to_30");
  dst_.sql().exec("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20))");
  auto run = [&](const std::string &load, std::string *messages) {
    auto cmdopts = std::make_unique<CMDOPTIONS>();
    resetCommandOptions(cmdopts.get());
    for (const std::string &o : {"user=" + src_.logon(), "load=" + load,
                                 "query=select * from t where id > :lo"s, "table=t"s, ":lo=10"s}) {
      parseCommandOption(cmdopts.get(), reinterpret_cast<const text *>(o.c_str()));
    }
    // The named parameter as the option gathering stores it.
    SQLPARAM &p = cmdopts->sqlargv[cmdopts->sqlargc++];
    p.dbtype = MYSQL_TYPE_STRING;
    std::memcpy(p.pname, "lo", 3);
    p.nlen = 2;
    std::memcpy(p.pval, "10", 3);
    p.vlen = 2;
    cmdopts->context = messages;
    cmdopts->msgfunc = keepMessage;
    int rc = runTextUnloader(cmdopts.get());
    EXPECT_EQ(cmdopts->rtncode, rc);
    return rc;
  };
  std::string messages;
  EXPECT_EQ(run(dst_.logon(), &messages), 0) << messages;
  EXPECT_NE(messages.find("LOAD DATA into t: 20 records"), std::string::npos) << messages;
  EXPECT_EQ(dst_.sql().query("SELECT * FROM t ORDER BY id"),
            src_.sql().query("SELECT * FROM t WHERE id > 10 ORDER BY id"));

  messages.clear();
  const std::string refused =
      "root@127.0.0.1:" + std::to_string(rdtest::testServer(2).port) + ":no_such_db_here";
  EXPECT_EQ(run(refused, &messages), 1);
  EXPECT_NE(messages.find("cannot connect to source database\n"), std::string::npos) << messages;
}

TEST_F(Copy, WithoutACharsetTheRowsAreReadInTheSessionsOwn) {
  // The target database's character set is not that of the rows.
  const std::string latin = dst_.name() + "_latin1";
  dst_.sql().exec("CREATE DATABASE `" + latin + "` CHARACTER SET latin1");
  dst_.sql().exec("CREATE TABLE `" + latin + "`.t (id INT, s VARCHAR(20) CHARACTER SET utf8mb4)");
  src_.sql().exec(
      "CREATE TABLE t (id INT, s VARCHAR(20)) CHARACTER SET utf8mb4;"
      "INSERT INTO t VALUES (1, 'h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac')");
  const std::string load =
      "root@127.0.0.1:" + std::to_string(rdtest::testServer(2).port) + ":" + latin;
  auto r = runRowdrain(
      {"user=" + src_.logon(), "load=" + load, "query=select * from t", "table=t", "charset="});
  auto got = dst_.sql().query("SELECT HEX(s) FROM `" + latin + "`.t");
  dst_.sql().exec("DROP DATABASE `" + latin + "`");
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "68C3A96C6C6F20E697A5E69CAC");
}

// The source raises an error at row 30, after 25 rows (five batches of
// five) have been sent over several reads. A transactional target keeps
// none of them; one without transactions keeps what it took, and that must
// be whole source rows: a value cut at a buffer's end and finished in the
// read that meets the error is sent whole before the stream ends.
TEST_F(Copy, ASourceErrorInTheMiddleFailsTheCopyAndLeavesNoCutRow) {
  src_.sql().exec(
      "CREATE FUNCTION boom(n INT) RETURNS INT DETERMINISTIC BEGIN"
      " IF n = 30 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'boom at row 30'; END IF;"
      " RETURN n; END");
  src_.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, v TEXT);"
      "INSERT INTO t SELECT seq, REPEAT('a', 1000) FROM seq_1_to_50");
  const struct {
    const char *engine;
    const char *leftover;  // what the run says about the target's rows
    long kept;             // rows the target keeps, each equal to its source row
  } cases[] = {
      {"InnoDB", "ERROR -- the copy into t was rolled back.", 0},
      {"MyISAM",
       "ERROR -- the copy into t could not be rolled back: the table does not know transactions, "
       "and the rows it took stay in it.",
       25},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.engine);
    dst_.sql().exec(std::string("DROP TABLE IF EXISTS t; CREATE TABLE t (id INT PRIMARY KEY, v "
                                "TEXT) ENGINE=") +
                    c.engine);
    // No ORDER BY: a sort would meet the error before the first row.
    auto r = copy({"query=select boom(id) as id, v from t", "table=t", "array=5"});
    EXPECT_EQ(r.status, 1);
    // The source's text where it was found, then the statement's failure.
    size_t at = r.out.find("boom at row 30");
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR -- the copy stopped: reading the source failed after 25 rows", at),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.leftover), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LOAD DATA into"), std::string::npos) << r.out;
    EXPECT_EQ(count("t"), c.kept);
    const std::string kept =
        "SELECT id, LENGTH(v), MD5(v) FROM t WHERE id <= " + std::to_string(c.kept) +
        " ORDER BY id";
    EXPECT_EQ(dst_.sql().query(kept), src_.sql().query(kept));
  }
}

// TIMESTAMP values travel as text: a target server in another time zone
// than the source must still hold the same instants, on every path of a copy.
// The target is a private server: its global time zone would show in every
// other test's sessions on a shared one.
TEST_F(Copy, TimestampsKeepTheirInstantsWhenTheTargetIsInAnotherTimeZone) {
  rdtest::TempDir dir;
  rdtest::PrivateServer target(dir.file("target"));
  ASSERT_TRUE(target.started());
  SqlClient dst(target.info(), "");
  dst.exec("SET GLOBAL time_zone = '+05:00'; CREATE DATABASE tzdb");
  const char table[] = " (id INT PRIMARY KEY, ts TIMESTAMP(6) NULL, dt DATETIME)";
  src_.sql().exec(std::string("CREATE TABLE tz") + table);
  dst.exec(std::string("CREATE TABLE tzdb.tz") + table);
  src_.sql().exec(
      "SET time_zone = '+00:00';"
      "INSERT INTO tz VALUES (1, '2001-02-03 04:05:06.5', '2001-02-03 04:05:06'),"
      " (2, '2038-01-19 03:14:07', '2038-01-19 03:14:07'), (3, NULL, NULL),"
      " (4, '1970-01-01 06:00:00', '1970-01-01 06:00:00'),"
      " (5, '2024-03-31 01:30:00.000001', '2024-10-27 02:30:00')");
  const std::string instants = "SELECT id, UNIX_TIMESTAMP(ts), dt FROM tzdb.tz ORDER BY id";
  const auto want =
      src_.sql().query("SELECT id, UNIX_TIMESTAMP(ts), dt FROM " + src_.name() + ".tz ORDER BY id");
  struct Case {
    const char *label;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"one statement", {"query=select * from tz", "table=tz"}},
      {"ranges on one connection", {"split=tz", "splitkey=id", "degree=3", "table=tz"}},
      {"a worker per range", {"split=tz", "splitkey=id", "degree=2", "parallel=yes", "table=tz"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    dst.exec("DELETE FROM tzdb.tz");
    std::vector<std::string> args = {"user=" + src_.logon(), "load=" + target.logon("tzdb")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runRowdrain(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dst.query(instants), want);
  }
  // A presql that moves the source session's zone would shift them: the
  // copy stops, and the target takes nothing. One that keeps it is fine.
  struct Presql {
    const char *presql;
    bool kept;
  };
  for (const Presql &p : {Presql{"SET time_zone = '+05:00'", false},
                          Presql{"SET time_zone = '+00:00'; SET @x = 1", true}}) {
    SCOPED_TRACE(p.presql);
    dst.exec("DELETE FROM tzdb.tz");
    auto r = runRowdrain({"user=" + src_.logon(), "load=" + target.logon("tzdb"),
                          "query=select * from tz", "table=tz", std::string("presql=") + p.presql});
    if (p.kept) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(dst.query(instants), want);
    } else {
      EXPECT_NE(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("a presql statement changed the time zone of the copy's source session"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(dst.query("SELECT COUNT(*) FROM tzdb.tz")[0][0], std::optional<std::string>("0"));
    }
  }
}

TEST_F(Copy, ATableNameAloneCopiesTheWholeTable) {
  src_.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20));"
      "INSERT INTO t SELECT seq, CONCAT('\\\\', seq) FROM seq_1_to_12");
  for (const std::string option : {"table=t", "query=t"}) {
    SCOPED_TRACE(option);
    dst_.sql().exec("DROP TABLE IF EXISTS t; CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20))");
    auto r = copy({option});
    EXPECT_EQ(r.status, 0) << r.out;
    expectSameTable("t");
  }
}

// A whole table's copy names its columns: an invisible one keeps the
// source's values (select * would leave it to the target's default), and
// the generated ones are computed anew by the target, one connection or a
// split, one connection or one per range.
TEST_F(Copy, AWholeTableCopyKeepsInvisibleColumnsAndComputesGeneratedOnes) {
  const std::string ddl =
      "CREATE TABLE g (id INT PRIMARY KEY, a INT, b INT AS (a * 2) VIRTUAL, c INT AS (a + 1) "
      "STORED, h VARCHAR(10) INVISIBLE DEFAULT 'hid', v VARCHAR(20))";
  src_.sql().exec(ddl +
                  "; INSERT INTO g (id, a, h, v) SELECT seq, seq % 100, CONCAT('h', seq), "
                  "CONCAT('v', seq) FROM seq_1_to_3000");
  const std::vector<std::vector<std::string>> cases = {
      {"query=g"},
      {"table=g"},
      {"split=g", "splitkey=id", "degree=3"},
      {"split=g", "splitkey=id", "degree=3", "parallel=yes"},
      {"split=g", "splitkey=id", "degree=3", "snapshot=no"},
  };
  // A target whose columns of those names are plain ones takes the
  // source's generated values, as select * sends them.
  const std::string plain =
      "CREATE TABLE g (id INT PRIMARY KEY, a INT, b INT, c INT, h VARCHAR(10), v VARCHAR(20))";
  for (const std::string &target : {ddl, plain}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.back() + (target == plain ? ", plain target columns" : ""));
      dst_.sql().exec("DROP TABLE IF EXISTS g; " + target);
      auto r = copy(c);
      EXPECT_EQ(r.status, 0) << r.out;
      const std::string all = "SELECT id, a, b, c, h, v FROM g ORDER BY id";
      EXPECT_EQ(dst_.sql().query(all), src_.sql().query(all));
    }
  }
}

// A copy names the columns it loads however the table is named, so that a
// target whose columns stand in another order takes each value into its
// own column, not into the one at the same place.
TEST_F(Copy, ATargetWithItsColumnsInAnotherOrderTakesEachValueIntoItsOwn) {
  src_.sql().exec(
      "CREATE TABLE c (id INT PRIMARY KEY, x VARCHAR(10), y VARCHAR(10));"
      "INSERT INTO c SELECT seq, CONCAT('x', seq), CONCAT('y', seq) FROM seq_1_to_100");
  const std::vector<std::vector<std::string>> cases = {
      {"table=c"},
      {"query=c"},
      {"table=c", "splitkey=id", "degree=3"},
      {"table=c", "splitkey=id", "degree=3", "parallel=yes"},
      {"split=c", "splitkey=id", "degree=3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.front() + (c.size() > 1 ? " " + c.back() : ""));
    dst_.sql().exec(
        "DROP TABLE IF EXISTS c; CREATE TABLE c (id INT PRIMARY KEY, y VARCHAR(10), x "
        "VARCHAR(10))");
    auto r = copy(c);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string all = "SELECT id, x, y FROM c ORDER BY id";
    EXPECT_EQ(dst_.sql().query(all), src_.sql().query(all));
  }
}

TEST_F(Copy, BitJsonEnumSetAndYearColumnsArriveUnchanged) {
  const std::string create =
      "CREATE TABLE o (id INT PRIMARY KEY, b BIT(12), j JSON, e ENUM('a','b,c'), st SET('x','y'),"
      " y YEAR, ts TIMESTAMP(3) NULL, f FLOAT)";
  src_.sql().exec(create);
  dst_.sql().exec(create);
  src_.sql().exec(
      "INSERT INTO o VALUES (1, b'101000001010', '{\"a\": \"t\\\\tb\\\\n\"}', 'b,c', 'x,y', 2024,"
      " '2021-03-04 05:06:07.891', -1.5e-10),"
      " (2, b'0', '[]', 'a', '', 1901, NULL, 3.4e38), (3, b'111111111111', NULL, NULL, NULL, NULL,"
      " '1970-01-02 00:00:00', NULL)");
  auto r = copy({"query=select * from o", "table=o"});
  EXPECT_EQ(r.status, 0) << r.out;
  expectSameTable("o");
}

// A FLOAT's six-digit text tells many FLOATs apart by nothing: every bit of
// each must arrive, in a FLOAT target and in a DOUBLE one.
TEST_F(Copy, FloatsArriveWithEveryBit) {
  src_.sql().exec(
      "CREATE TABLE fl (id INT PRIMARY KEY, f FLOAT, g FLOAT(7,2));"
      "INSERT INTO fl VALUES (1, 16777217, 12.34), (2, 1234567.8, -99.99), (3, 0.123456789, 0),"
      " (4, 3.4028234e38, 1.01), (5, -1.17549435e-38, NULL), (6, 1.4e-45, 5), (7, 0.1, 0.1),"
      " (8, -0.0, 1), (9, 3, 2), (10, NULL, 3), (11, 0.33333334, 4), (12, 1e-10, 6)");
  dst_.sql().exec(
      "CREATE TABLE fl (id INT PRIMARY KEY, f FLOAT, g FLOAT(7,2));"
      "CREATE TABLE dl (id INT PRIMARY KEY, f DOUBLE, g DOUBLE)");
  const std::string exact = "SELECT id, f + 0e0, g + 0e0 FROM fl ORDER BY id";
  const auto want = src_.sql().query(exact);
  for (const char *target : {"fl", "dl"}) {
    SCOPED_TRACE(target);
    auto r = copy({"query=select * from fl", std::string("table=") + target});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dst_.sql().query(std::string("SELECT id, f + 0e0, g + 0e0 FROM ") + target +
                               " ORDER BY id"),
              want);
  }
}

}  // namespace
