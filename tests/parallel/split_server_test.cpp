// Splitting real tables on the test server: for keys of every kind, with
// skewed values and NULL keys, the ranges unloaded one by one (as each
// worker does, without the fork) hold together exactly the rows of one
// unload of the whole table, whatever the number of ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "parallel/key_ranges.h"
#include "parallel/workers.h"
#include "rowdrain/cmd_options.h"
#include "rowdrain/keyword_parser.h"
#include "rowdrain/result_codes.h"
#include "support/test_support.h"
#include "unload/unload_driver.h"

namespace {

using rdtest::readFile;
using rdtest::splitLines;

struct KeyColumn {
  const char *name;
  const char *type;
  std::vector<std::string> pool;  // SQL literals, the first ones most frequent
};

// Longer than a bound can hold, short enough for the server to sort by it whole.
const std::string x254(254, 'x');

// Words in mixed case, some repeated in other cases, and an accented one;
// then the extremes given.
std::vector<std::string> withWords(std::initializer_list<std::string> extremes) {
  std::vector<std::string> pool = {"'apple'",
                                   "'Apple'",
                                   "'Fig'",
                                   "'grape'",
                                   "'Kiwi'",
                                   "'lemon'",
                                   "'Mango'",
                                   "'nut'",
                                   "'Olive'",
                                   "'pear'",
                                   "'Quince'",
                                   "'rhubarb'",
                                   "'Sloe'",
                                   "'tomato'",
                                   "'Walnut'",
                                   "'yam'",
                                   "'apple'",
                                   "'Apple'",
                                   "'APPLE'",
                                   "'banana'",
                                   "'Zebra'",
                                   "'zebra'",
                                   "'\xc3\xa9"
                                   "clair'"};
  pool.insert(pool.end(), extremes);
  return pool;
}

std::vector<KeyColumn> keyColumns() {
  return {
      {"i", "INT", {"1", "2", "3", "-5", "50", "1000", "100000", "-2147483648", "2147483647"}},
      {"bi",
       "BIGINT",
       {"2", "3", "0", "-1", "4", "1000000000000", "9223372036854775806", "-9223372036854775808",
        "9223372036854775807"}},
      {"iu",
       "INT UNSIGNED",
       {"2147483648", "2147483647", "0", "1", "3000000000", "4294967294", "4294967295"}},
      {"bu",
       "BIGINT UNSIGNED",
       {"9223372036854775808", "0", "1", "9223372036854775807", "18446744073709551614",
        "18446744073709551615"}},
      {"de",
       "DECIMAL(30,10)",
       {"0.5", "1", "0", "-1.5", "0.0000000001", "12345678901234567890.1234567890",
        "-99999999999999999999.9999999999", "99999999999999999999.9999999999"}},
      {"db",
       "DOUBLE",
       {"1.5", "2.5", "0", "-1", "1e-300", "1e300", "-1.7976931348623157e308",
        "1.7976931348623157e308"}},
      {"fl", "FLOAT", {"0.5", "1", "0", "-1", "-3.4e38", "3.4e38"}},
      {"d",
       "DATE",
       {"'2020-01-01'", "'2020-01-02'", "'2020-02-29'", "'1999-12-31'", "'1000-01-01'",
        "'9999-12-31'"}},
      {"dt",
       "DATETIME(6)",
       {"'2020-01-01 00:00:00.5'", "'2020-01-01 00:00:00.500001'", "'2020-06-01 12:00:00'",
        "'1000-01-01 00:00:00'", "'9999-12-31 23:59:59'"}},
      {"ts",
       "TIMESTAMP(6) NULL",
       {"'2020-01-01 00:00:00.25'", "'2000-01-01 00:00:00'", "'1980-01-01 00:00:00'",
        "'2038-01-18 00:00:00'"}},
      {"tm",
       "TIME(6)",
       {"'00:00:00'", "'-00:00:00.5'", "'23:59:59'", "'24:00:00'", "'100:00:00.000001'",
        "'-838:59:59'", "'838:59:59'"}},
      {"y", "YEAR", {"2000", "1970", "1969", "2069", "0", "1901", "2155"}},
      // The server's default collation: case and accents do not count, and
      // the byte order of the extremes ('\t tab' and a CJK word) is not its.
      {"vc", "VARCHAR(400)",
       withWords({"'\xc3\x89"
                  "clair'",
                  "'\xe6\x97\xa5\xe6\x9c\xac'", "'\xe6\x97\xa5\xe7\xb1\xb3'", "''", "' '",
                  "'\\t tab'"})},
      {"vb", "VARCHAR(400) COLLATE utf8mb4_bin",
       withWords({"'\xe6\x97\xa5\xe6\x9c\xac'", "'\xe6\x97\xa5\xe7\xb1\xb3'", "''", "'\\t tab'"})},
      // Smallest apple, largest Zebra: the first bytes differ the other way.
      {"vm",
       "VARCHAR(40)",
       {"'cherry'", "'Mango'", "'fig'", "'Kiwi'", "'pear'", "'Grape'", "'apple'", "'Banana'",
        "'Zebra'"}},
      {"vp",
       "VARCHAR(400)",
       {"'" + x254 + "b'", "'" + x254 + "a'", "'" + x254 + "'", "'" + x254 + "zzz'"}},
      {"ve", "VARCHAR(20)", {"'same'"}},
      {"bn",
       "VARBINARY(300)",
       {"X'F0'", "X'00'", "X'7F80'", "''", "X'00FF'", "X'01'", "X'80'", "X'61F0'", "X'6210'",
        "X'FF'", "X'FFFF'"}},
      {"ch", "CHAR(10)", {"'a'", "'ab'", "'a '", "'b'", "'B'", "' '"}},
      // Sorted by the members' numbers, compared as text.
      {"en",
       "ENUM('zeta', 'alpha', 'mid', 'beta', 'omega', '', 'x y')",
       {"'alpha'", "'zeta'", "'mid'", "''", "'x y'", "'omega'", "'beta'"}},
  };
}

constexpr int kRows = 120;

// Row r takes the pool's value at a cubic skew (most rows the first few
// values, a few the extremes), and every 11th row a NULL key.
std::string valueOf(const KeyColumn &c, int r, int col) {
  if ((r + col) % 11 == 5) return "NULL";
  const double x = static_cast<double>((r * 7 + col * 13) % kRows) / kRows;
  size_t idx = static_cast<size_t>(std::floor(x * x * x * static_cast<double>(c.pool.size())));
  if (r == col) idx = c.pool.size() - 1;  // the largest value appears once at least
  return c.pool[std::min(idx, c.pool.size() - 1)];
}

std::vector<std::string> sortedLines(const std::string &text) {
  std::vector<std::string> lines = splitLines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines one sorted multiset has more than the other, first ones only:
// empty when both hold the same lines.
std::string lineDifference(const std::vector<std::string> &got,
                           const std::vector<std::string> &want) {
  std::vector<std::string> extra, missing;
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  std::string out;
  auto show = [&out](const char *what, const std::vector<std::string> &lines) {
    for (size_t i = 0; i < lines.size() && i < 3; ++i) out += what + lines[i].substr(0, 120) + "\n";
    if (lines.size() > 3)
      out += what + std::string("... ") + std::to_string(lines.size()) + " lines\n";
  };
  show("twice or more: ", extra);
  show("missing: ", missing);
  return out;
}

class SplitServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string create = "CREATE TABLE k (id INT PRIMARY KEY";
    for (const KeyColumn &c : columns_) create += std::string(", ") + c.name + " " + c.type;
    db_.sql().exec(create + ")");
    for (int r = 0; r < kRows; ++r) {
      std::string ins = "INSERT INTO k VALUES (" + std::to_string(r);
      for (size_t c = 0; c < columns_.size(); ++c)
        ins += ", " + valueOf(columns_[c], r, static_cast<int>(c));
      db_.sql().exec(ins + ")");
    }
  }

  // The options of one run: the test database, tab-separated MySQL text.
  std::unique_ptr<CMDOPTIONS> options(const std::vector<std::string> &extra) {
    auto o = std::make_unique<CMDOPTIONS>();
    resetCommandOptions(o.get());
    std::vector<std::string> args = {"user=" + db_.logon(), "charset=utf8mb4", "text=mysql",
                                     "log=+" + dir_.file("log_%p.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string &a : args) {
      EXPECT_EQ(parseCommandOption(o.get(), reinterpret_cast<const text *>(a.c_str())), 1) << a;
    }
    return o;
  }

  // Splits k on key and unloads every range as its worker would; returns
  // the lines of all ranges together.
  std::vector<std::string> unloadRanges(const std::string &key, int n, const std::string &query,
                                        const std::string &charset = "utf8mb4") {
    const std::string prefix = key + "_" + std::to_string(n) + "_";
    auto tmpl =
        options({"charset=" + charset, "split=k", "splitkey=" + key, "degree=" + std::to_string(n),
                 "file=" + dir_.file(prefix + "%p.txt"), "query=" + query});
    dbtest::Session s(charset);
    EXPECT_EQ(s.logon(db_.logon()), 0);
    auto split = std::make_unique<TABLESPLIT>();
    splitTableRange(split.get(), &s.db, tmpl->tabsplit, tmpl->splitkey, n);
    EXPECT_EQ(split->count, n) << s.messages.all();
    EXPECT_EQ(s.messages.all(), "");
    std::string all;
    for (int i = 0; i < split->count; ++i) {
      auto w = std::make_unique<CMDOPTIONS>(*tmpl);
      EXPECT_EQ(runRangeUnload(split.get(), i, w.get()), 0) << key << " range " << i;
      all += readFile(dir_.file(prefix + std::to_string(i) + ".txt"));
    }
    return sortedLines(all);
  }

  std::vector<std::string> unloadWhole(const std::string &query,
                                       const std::string &charset = "utf8mb4", int status = 0) {
    auto o = options({"charset=" + charset, "query=" + query, "file=" + dir_.file("whole.txt")});
    EXPECT_EQ(runTextUnloader(o.get()), status);
    return sortedLines(readFile(dir_.file("whole.txt")));
  }

  std::vector<KeyColumn> columns_ = keyColumns();
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

TEST_F(SplitServer, EveryRowInExactlyOneRangeOfTheDefaultQueries) {
  const std::vector<std::string> whole = unloadWhole("select * from k");
  ASSERT_EQ(whole.size(), static_cast<size_t>(kRows));
  for (const KeyColumn &c : columns_) {
    for (int n : {2, 4, 7}) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(n));
      EXPECT_EQ(lineDifference(unloadRanges(c.name, n, ""), whole), "");
    }
  }
}

TEST_F(SplitServer, SessionCharacterSetWithoutTheKeysCharacters) {
  // gbk has neither the accented letters' every form nor the emoji: the
  // server turns them into '?' on the way out and refuses bounds it cannot
  // convert; the ranges still hold every row once. An unload that got such
  // a '?' (the data holds no real one) says so with kResultConvert.
  db_.sql().exec("CREATE TABLE g (id INT PRIMARY KEY, s VARCHAR(40))");
  const char *vals[] = {"'a\xf0\x9f\x98\x80'",
                        "'\xe6\x97\xa5\xe6\x9c\xac'",
                        "'zz'",
                        "'\xc3\xbf'",
                        "'A'",
                        "NULL",
                        "'\xf0\x9f\x98\x80'",
                        "'\xe6\x97\xa5'"};
  for (int r = 0; r < 40; ++r) {
    db_.sql().exec("INSERT INTO g VALUES (" + std::to_string(r) + ", " + vals[(r * r) % 8] + ")");
  }
  const std::vector<std::string> whole = unloadWhole("select * from g", "gbk", kResultConvert);
  for (int n : {2, 4, 7}) {
    SCOPED_TRACE(n);
    auto tmpl = options({"charset=gbk", "split=g", "splitkey=s", "degree=" + std::to_string(n),
                         "file=" + dir_.file("g_%p.txt")});
    dbtest::Session s("gbk");
    ASSERT_EQ(s.logon(db_.logon()), 0);
    auto split = std::make_unique<TABLESPLIT>();
    splitTableRange(split.get(), &s.db, tmpl->tabsplit, tmpl->splitkey, n);
    ASSERT_EQ(split->count, n) << s.messages.all();
    std::string all;
    for (int i = 0; i < n; ++i) {
      auto w = std::make_unique<CMDOPTIONS>(*tmpl);
      const int rc = runRangeUnload(split.get(), i, w.get());
      const std::string part = readFile(dir_.file("g_" + std::to_string(i) + ".txt"));
      EXPECT_EQ(rc, part.find('?') != std::string::npos ? kResultConvert : 0) << i;
      all += part;
    }
    EXPECT_EQ(lineDifference(sortedLines(all), whole), "");
  }
}

TEST_F(SplitServer, OwnQueryWithBothMarkersReadsEveryNonNullKey) {
  // The outer bounds enclose the extremes, also at the largest value of
  // the key's type; rows with a NULL key match no range of such a query.
  // (A TIME key at 838:59:59 has no bound above it: the server takes no
  // larger TIME.)
  for (const KeyColumn &c : columns_) {
    if (std::string(c.name) == "tm") continue;
    const std::string key = c.name;
    const std::vector<std::string> whole =
        unloadWhole("select * from k where " + key + " is not null");
    for (int n : {2, 7}) {
      SCOPED_TRACE(key + " in " + std::to_string(n));
      EXPECT_EQ(
          unloadRanges(key, n,
                       "select * from k where " + key + " >= :minrid and " + key + " < :maxrid"),
          whole);
    }
  }
}

TEST_F(SplitServer, NoRangeWithoutAnyKeyAndOneForNullKeysOnly) {
  db_.sql().exec("CREATE TABLE e (id INT, k INT, b BIT(8)); CREATE TABLE nk (k INT)");
  db_.sql().exec("INSERT INTO nk VALUES (NULL), (NULL)");
  struct {
    const char *table, *key;
    bool message;
    int count;
  } cases[] = {{"e", "k", false, 0},            // an empty table
               {"nk", "k", false, 1},           // NULL keys only: one range takes them
               {"k", "nosuchcolumn", true, 0},  // the query fails and says why
               {"nosuchtable", "k", true, 0}};
  db_.sql().exec("INSERT INTO e VALUES (1, 1, b'1'), (2, 2, b'10')");
  db_.sql().exec("DELETE FROM e");
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.key);
    dbtest::Session s("utf8mb4");
    ASSERT_EQ(s.logon(db_.logon()), 0);
    auto split = std::make_unique<TABLESPLIT>();
    split->count = 99;
    splitTableRange(split.get(), &s.db, reinterpret_cast<const text *>(c.table),
                    reinterpret_cast<const text *>(c.key), 4);
    EXPECT_EQ(split->count, c.count);
    EXPECT_EQ(!s.messages.texts.empty(), c.message) << s.messages.all();
    if (c.count != 1) continue;
    // The one range reads the whole table: the rows of one unload.
    auto tmpl = options({"split=nk", "splitkey=k", "degree=4", "file=" + dir_.file("nk_%p.txt")});
    auto w = std::make_unique<CMDOPTIONS>(*tmpl);
    EXPECT_EQ(runRangeUnload(split.get(), 0, w.get()), 0);
    EXPECT_EQ(sortedLines(readFile(dir_.file("nk_0.txt"))), unloadWhole("select * from nk"));
    EXPECT_EQ(sortedLines(readFile(dir_.file("nk_0.txt"))).size(), 2u);
  }
  // A BIT key has no arithmetic: no range, and the run says why.
  db_.sql().exec("INSERT INTO e VALUES (1, 1, b'1'), (2, 2, b'10')");
  dbtest::Session s("utf8mb4");
  ASSERT_EQ(s.logon(db_.logon()), 0);
  auto split = std::make_unique<TABLESPLIT>();
  splitTableRange(split.get(), &s.db, reinterpret_cast<const text *>("e"),
                  reinterpret_cast<const text *>("b"), 4);
  EXPECT_EQ(split->count, 0);
  EXPECT_NE(s.messages.all().find("ERROR -- the split key b is of a type that cannot be cut into "
                                  "ranges"),
            std::string::npos)
      << s.messages.all();
}

// A zone of the server's own tables that turns its clocks from +02:00
// back to +01:00 at 2020-10-25 01:00 UTC, so that the local times 02:00
// to 02:59:59 of that day name two instants each.
constexpr char kZone[] = "rowdrain/Fold";

void makeFoldZone(rdtest::TestDatabase &db) {
  // Tests running side by side make the zone once: the look and the insert
  // under one lock.
  ASSERT_EQ(db.sql().scalar("SELECT GET_LOCK('rowdrain_fold_zone', 10)"), "1");
  if (db.sql().scalar(std::string("SELECT COUNT(*) FROM mysql.time_zone_name WHERE Name = '") +
                      kZone + "'") != "0") {
    db.sql().exec("DO RELEASE_LOCK('rowdrain_fold_zone')");
    return;
  }
  db.sql().exec(
      "INSERT INTO mysql.time_zone (Use_leap_seconds) VALUES ('N'); "
      "SET @rd_zone = LAST_INSERT_ID(); "
      "INSERT INTO mysql.time_zone_transition_type VALUES (@rd_zone, 0, 3600, 0, 'CET'), "
      "(@rd_zone, 1, 7200, 1, 'CEST'); "
      "INSERT INTO mysql.time_zone_transition VALUES (@rd_zone, 1585443600, 1), "
      "(@rd_zone, 1603587600, 0); "
      "INSERT INTO mysql.time_zone_name VALUES ('" +
      std::string(kZone) + "', @rd_zone); DO RELEASE_LOCK('rowdrain_fold_zone')");
}

TEST_F(SplitServer, TimestampKeyInAZoneThatRepeatsAnHour) {
  // The session's zone shapes the TIMESTAMP texts, so every session of the
  // run takes it.
  makeFoldZone(db_);
  const std::string setZone = std::string("SET time_zone = '") + kZone + "'";
  struct {
    const char *table, *type;
    const char *first;  // UTC
    int step;           // microseconds between keys
    int rows;
    std::vector<int> degrees;
    bool own;  // also a query of the user's own with both markers
  } cases[] = {
      // A day around the change, every 2 s: bounds fall into the repeated hour.
      {"tday", "TIMESTAMP", "2020-10-24 22:00:00", 2000000, 45000, {4, 16, 24, 32}, true},
      // The repeated hour alone: no bound between the keys names one instant.
      {"tfold", "TIMESTAMP", "2020-10-25 00:00:00", 1000000, 7200, {4}, false},
      // Four seconds around the change: the largest key's local time lies
      // below the smallest's.
      {"tfew", "TIMESTAMP(6)", "2020-10-25 00:59:58", 100000, 40, {4}, true},
      // Clocks put forward in spring: local times that name no instant.
      {"tspring", "TIMESTAMP", "2020-03-28 22:00:00", 2000000, 45000, {16}, false},
  };
  for (const auto &c : cases) {
    db_.sql().exec(std::string("SET time_zone = '+00:00'; CREATE TABLE ") + c.table + " (k " +
                   c.type + " PRIMARY KEY, v INT); INSERT INTO " + c.table + " SELECT TIMESTAMP'" +
                   c.first + "' + INTERVAL seq * " + std::to_string(c.step) +
                   " MICROSECOND, seq FROM seq_0_to_" + std::to_string(c.rows - 1));
    const std::string t = c.table;
    auto whole = [&](const std::string &query) {
      auto o = options({"query=" + query, "presql=" + setZone, "file=" + dir_.file("whole.txt")});
      EXPECT_EQ(runTextUnloader(o.get()), 0);
      return sortedLines(readFile(dir_.file("whole.txt")));
    };
    const std::vector<std::string> all = whole("select * from " + t);
    ASSERT_EQ(all.size(), static_cast<size_t>(c.rows));
    for (int n : c.degrees) {
      for (int own = 0; own <= (c.own ? 1 : 0); ++own) {
        SCOPED_TRACE(t + " in " + std::to_string(n) + (own ? ", own query" : ""));
        const std::string query =
            own ? "select * from " + t + " where k >= :minrid and k < :maxrid" : "";
        const std::string prefix = t + std::to_string(n) + "_" + std::to_string(own) + "_";
        auto tmpl =
            options({"split=" + t, "splitkey=k", "degree=" + std::to_string(n), "presql=" + setZone,
                     "query=" + query, "file=" + dir_.file(prefix + "%p.txt")});
        dbtest::Session s("utf8mb4");
        ASSERT_EQ(s.logon(db_.logon()), 0);
        ASSERT_EQ(mysql_query(s.db.conn, setZone.c_str()), 0) << mysql_error(s.db.conn);
        auto split = std::make_unique<TABLESPLIT>();
        splitTableRange(split.get(), &s.db, tmpl->tabsplit, tmpl->splitkey, n);
        ASSERT_GE(split->count, 1) << s.messages.all();
        std::string got;
        for (int i = 0; i < split->count; ++i) {
          auto w = std::make_unique<CMDOPTIONS>(*tmpl);
          EXPECT_EQ(runRangeUnload(split.get(), i, w.get()), 0) << i;
          got += readFile(dir_.file(prefix + std::to_string(i) + ".txt"));
        }
        EXPECT_EQ(lineDifference(sortedLines(got), all), "");
      }
    }
  }
}

// The bounds of a TIMESTAMP key are laid in the split session's zone. A
// presql that gives the ranges' sessions another zone, one that repeats an
// hour, could make a bound name two instants there: such a range is not
// read, and says why. Another fixed offset reads every row once.
TEST_F(SplitServer, ARangeInAnotherZoneThanItsBoundsIsNotReadWhereTimesRepeat) {
  makeFoldZone(db_);
  db_.sql().exec(
      "SET time_zone = '+00:00'; CREATE TABLE tz (k TIMESTAMP PRIMARY KEY, v INT); "
      "INSERT INTO tz SELECT TIMESTAMP'2020-10-24 22:00:00' + INTERVAL seq * 2 SECOND, seq "
      "FROM seq_0_to_44999");
  struct ZoneCase {
    std::string zone;
    bool read;
  };
  const ZoneCase cases[] = {{kZone, false}, {"+05:00", true}, {"+00:00", true}};
  for (const ZoneCase &c : cases) {
    SCOPED_TRACE(c.zone);
    const std::string setZone = "SET time_zone = '" + c.zone + "'";
    auto whole =
        options({"query=select * from tz", "presql=" + setZone, "file=" + dir_.file("whole.txt")});
    ASSERT_EQ(runTextUnloader(whole.get()), 0);
    const std::vector<std::string> all = sortedLines(readFile(dir_.file("whole.txt")));
    auto tmpl = options({"split=tz", "splitkey=k", "degree=16", "presql=" + setZone,
                         "file=" + dir_.file("z_%p.txt")});
    dbtest::Session s("utf8mb4");
    ASSERT_EQ(s.logon(db_.logon()), 0);
    ASSERT_EQ(mysql_query(s.db.conn, "SET time_zone = '+00:00'"), 0);
    auto split = std::make_unique<TABLESPLIT>();
    splitTableRange(split.get(), &s.db, tmpl->tabsplit, tmpl->splitkey, 16);
    ASSERT_EQ(split->count, 16) << s.messages.all();
    std::string got;
    for (int i = 0; i < split->count; ++i) {
      auto w = std::make_unique<CMDOPTIONS>(*tmpl);
      const int rc = runRangeUnload(split.get(), i, w.get());
      if (c.read) {
        EXPECT_EQ(rc, 0) << i;
        got += readFile(dir_.file("z_" + std::to_string(i) + ".txt"));
      } else {
        EXPECT_EQ(rc, kResultExecute) << i;
        const std::string log = readFile(dir_.file("log_" + std::to_string(i) + ".txt"));
        EXPECT_NE(log.find("rows could fall between the ranges"), std::string::npos) << log;
      }
    }
    if (c.read) {
      EXPECT_EQ(lineDifference(sortedLines(got), all), "");
    }
  }
}

TEST_F(SplitServer, BoundsOfTheDocumentedExamplesComeFromTheTable) {
  db_.sql().exec(
      "CREATE TABLE ex (i INT, s VARCHAR(20), dt DATETIME);"
      "INSERT INTO ex VALUES (1, 'apple', '2020-01-01 00:00:00'), (100, 'zebra', "
      "'2020-01-05 00:00:00'), (50, NULL, NULL), (NULL, 'mango', '2020-01-03 00:00:00')");
  dbtest::Session s("utf8mb4");
  ASSERT_EQ(s.logon(db_.logon()), 0);
  auto split = std::make_unique<TABLESPLIT>();
  splitTableRange(split.get(), &s.db, reinterpret_cast<const text *>("ex"),
                  reinterpret_cast<const text *>("i"), 4);
  ASSERT_EQ(split->count, 4);
  EXPECT_EQ(split->dbtype, static_cast<ub4>(MYSQL_TYPE_LONG));
  const int ints[] = {1, 25, 49, 73, 101};
  for (int i = 0; i < 4; ++i) {
    int lo, hi;
    std::memcpy(&lo, split->range[i].minrid, 4);
    std::memcpy(&hi, split->range[i].maxrid, 4);
    EXPECT_EQ(lo, ints[i]);
    EXPECT_EQ(hi, ints[i + 1]);
  }
  splitTableRange(split.get(), &s.db, reinterpret_cast<const text *>("ex"),
                  reinterpret_cast<const text *>("s"), 4);
  ASSERT_EQ(split->count, 4);
  const char *texts[] = {"a", "g", "m", "s", "{"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(reinterpret_cast<char *>(split->range[i].minrid), split->range[i].minlen),
              texts[i]);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char *>(split->range[3].maxrid), split->range[3].maxlen),
            "{");
}

}  // namespace
