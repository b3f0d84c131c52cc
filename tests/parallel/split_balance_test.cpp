// Splitting skewed keys on the test server: where nine rows in ten gather at
// the low end of an indexed key, the bounds are cut at equal estimated row
// counts, and the ranges still hold every row exactly once; even keys and
// keys without an index keep the bounds of the value arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "parallel/key_ranges.h"
#include "parallel/range_balance.h"
#include "parallel/workers.h"
#include "rowdrain/cmd_options.h"
#include "rowdrain/keyword_parser.h"
#include "support/test_support.h"
#include "unload/unload_driver.h"

namespace {

using rdtest::readFile;
using rdtest::splitLines;

constexpr int kRows = 20000;

// Each key is dense for the rows whose s % 10 is not 0 and spread a
// thousand times wider for the others; one row in 97 has a NULL key.
struct SkewedKey {
  const char *name;
  const char *type;
  const char *value;  // of s, 1 to kRows
};

const SkewedKey kKeys[] = {
    {"i", "INT", "IF(s % 10 = 0, 1000000 + s * 1000, s)"},
    {"bi", "BIGINT", "IF(s % 10 = 0, 5000000000000 + s * 1000000000, s - 10000)"},
    {"dt", "DATETIME",
     "TIMESTAMP('2020-01-01') + INTERVAL IF(s % 10 = 0, 20000 + s * 1000, s) SECOND"},
    // Whole days: the dense rows share 180 days, a hundred rows each.
    {"d", "DATE", "DATE('1500-01-01') + INTERVAL IF(s % 10 = 0, 200 + s * 90, s DIV 100) DAY"},
    {"de", "DECIMAL(20,4)", "IF(s % 10 = 0, 1000000 + s * 1000, s / 7)"},
    {"db", "DOUBLE", "IF(s % 10 = 0, 1e9 + s * 1e6, s * 0.001 - 5)"},
    {"fl", "FLOAT", "IF(s % 10 = 0, 1e6 + s * 1000, s)"},
    {"tm", "TIME", "SEC_TO_TIME(IF(s % 10 = 0, 20000 + s * 140, s - 5000))"},
};

std::vector<std::string> sortedLines(const std::string &text) {
  std::vector<std::string> lines = splitLines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class SplitBalance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new rdtest::TestDatabase();
    std::string create = "CREATE TABLE sk (id INT PRIMARY KEY";
    std::string fill = "INSERT INTO sk SELECT s";
    for (const SkewedKey &k : kKeys) {
      create += std::string(", ") + k.name + " " + k.type + ", KEY (" + k.name + ")";
      fill += std::string(", IF(s % 97 = 5, NULL, ") + k.value + ")";
    }
    db_->sql().exec(create + ") ENGINE=InnoDB");
    db_->sql().exec(fill + " FROM (SELECT CAST(seq AS SIGNED) AS s FROM seq_1_to_" +
                    std::to_string(kRows) + ") q");
    db_->sql().exec("ANALYZE TABLE sk");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  std::unique_ptr<CMDOPTIONS> options(const std::vector<std::string> &extra) {
    auto o = std::make_unique<CMDOPTIONS>();
    resetCommandOptions(o.get());
    std::vector<std::string> args = {"user=" + db_->logon(), "charset=utf8mb4", "text=mysql",
                                     "log=+" + dir_.file("log_%p.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string &a : args) {
      EXPECT_EQ(parseCommandOption(o.get(), reinterpret_cast<const text *>(a.c_str())), 1) << a;
    }
    return o;
  }

  std::unique_ptr<TABLESPLIT> split(const std::string &table, const std::string &key, int n) {
    dbtest::Session s("utf8mb4");
    EXPECT_EQ(s.logon(db_->logon()), 0);
    auto sp = std::make_unique<TABLESPLIT>();
    splitTableRange(sp.get(), &s.db, reinterpret_cast<const text *>(table.c_str()),
                    reinterpret_cast<const text *>(key.c_str()), n);
    EXPECT_EQ(sp->count, n) << s.messages.all();
    EXPECT_EQ(s.messages.all(), "");
    return sp;
  }

  // Unloads every range of a split of table on key as its worker would; the
  // lines of each range.
  std::vector<std::vector<std::string>> unloadRanges(const std::string &table,
                                                     const std::string &key, int n) {
    const std::string prefix = table + "_" + key + "_" + std::to_string(n) + "_";
    auto tmpl = options({"split=" + table, "splitkey=" + key, "degree=" + std::to_string(n),
                         "file=" + dir_.file(prefix + "%p.txt")});
    auto sp = split(table, key, n);
    std::vector<std::vector<std::string>> ranges;
    for (int i = 0; i < sp->count; ++i) {
      auto w = std::make_unique<CMDOPTIONS>(*tmpl);
      EXPECT_EQ(runRangeUnload(sp.get(), i, w.get()), 0) << key << " range " << i;
      ranges.push_back(splitLines(readFile(dir_.file(prefix + std::to_string(i) + ".txt"))));
    }
    return ranges;
  }

  // The lines of all ranges, sorted, into *all; the size of the largest range.
  static size_t joinRanges(const std::vector<std::vector<std::string>> &ranges,
                           std::vector<std::string> *all) {
    size_t largest = 0;
    for (const auto &r : ranges) {
      all->insert(all->end(), r.begin(), r.end());
      largest = std::max(largest, r.size());
    }
    std::sort(all->begin(), all->end());
    return largest;
  }

  std::vector<std::string> unloadWhole(const std::string &table) {
    auto o = options({"query=select * from " + table, "file=" + dir_.file("whole.txt")});
    EXPECT_EQ(runTextUnloader(o.get()), 0);
    return sortedLines(readFile(dir_.file("whole.txt")));
  }

  static rdtest::TestDatabase *db_;
  rdtest::TempDir dir_;
};

rdtest::TestDatabase *SplitBalance::db_ = nullptr;

TEST_F(SplitBalance, SkewedKeysSpreadEvenlyAndEveryRowInExactlyOneRange) {
  const std::vector<std::string> whole = unloadWhole("sk");
  ASSERT_EQ(whole.size(), static_cast<size_t>(kRows));
  for (const SkewedKey &k : kKeys) {
    for (int n : {4, 7}) {
      SCOPED_TRACE(std::string(k.name) + " in " + std::to_string(n));
      std::vector<std::string> all;
      const size_t largest = joinRanges(unloadRanges("sk", k.name, n), &all);
      EXPECT_TRUE(all == whole) << all.size() << " lines in the ranges";
      // Equal value ranges would give the first range nine rows in ten:
      // 3.6 and 6.3 times the mean. The estimates are estimates, so the
      // bound is loose.
      EXPECT_LE(largest, 2 * kRows / n) << "largest range " << largest;
    }
  }
}

TEST_F(SplitBalance, EvenKeysAndKeysWithoutAnIndexKeepTheValueBounds) {
  db_->sql().exec(
      "CREATE TABLE ev (id INT PRIMARY KEY, dt DATETIME, KEY (dt), skewed BIGINT) ENGINE=InnoDB");
  db_->sql().exec(
      "INSERT INTO ev SELECT seq, TIMESTAMP('2020-01-01') + INTERVAL seq * 60 SECOND, "
      "IF(seq % 10 = 0, 1000000000 + seq * 1000, seq) FROM seq_1_to_" +
      std::to_string(kRows));
  db_->sql().exec("ANALYZE TABLE ev");
  for (int n : {2, 4, 8}) {
    SCOPED_TRACE(n);
    auto want = std::make_unique<TABLESPLIT>();
    splitIntegerRange(want.get(), 1, kRows, 4, n);
    auto got = split("ev", "id", n);
    ASSERT_EQ(got->dbtype, want->dbtype);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(0, std::memcmp(got->range[i].minrid, want->range[i].minrid, kBoundBytes)) << i;
      EXPECT_EQ(0, std::memcmp(got->range[i].maxrid, want->range[i].maxrid, kBoundBytes)) << i;
    }
    // An even DATETIME key: the bounds of the date-time arithmetic.
    MYSQL_TIME lo{}, hi{};
    lo.year = hi.year = 2020;
    lo.month = hi.month = 1;
    lo.day = 1;
    lo.minute = 1;
    hi.day = 14;  // 2020-01-01 plus 20000 minutes is 2020-01-14 21:20:00
    hi.hour = 21;
    hi.minute = 20;
    lo.time_type = hi.time_type = MYSQL_TIMESTAMP_DATETIME;
    splitDateTimeRange(want.get(), &lo, &hi, n);
    got = split("ev", "dt", n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(0, std::memcmp(got->range[i].maxrid, want->range[i].maxrid, kBoundBytes)) << i;
    }
    // A skewed key with no index to estimate from keeps its value bounds.
    splitIntegerRange(want.get(), 1, 1000000000 + kRows * 1000, 8, n);
    got = split("ev", "skewed", n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(0, std::memcmp(got->range[i].maxrid, want->range[i].maxrid, kBoundBytes)) << i;
    }
  }
}

TEST_F(SplitBalance, EvenKeysWhereTheEngineStopsCountingKeepTheValueBounds) {
  // InnoDB counts the rows of a range over a few pages and doubles its
  // guess for more: at these sizes (on the test server's 16 KiB pages) one
  // of four alike ranges is guessed at twice the others' estimate, which
  // must not pass for a skewed key.
  for (int rows : {33000, 34000, 35000}) {
    SCOPED_TRACE(rows);
    const std::string t = "bd" + std::to_string(rows);
    db_->sql().exec("CREATE TABLE " + t + " (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
    db_->sql().exec("INSERT INTO " + t + " SELECT seq, seq FROM seq_1_to_" + std::to_string(rows));
    db_->sql().exec("ANALYZE TABLE " + t);
    auto want = std::make_unique<TABLESPLIT>();
    splitIntegerRange(want.get(), 1, rows, 4, 4);
    auto got = split(t, "id", 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(0, std::memcmp(got->range[i].maxrid, want->range[i].maxrid, kBoundBytes)) << i;
    }
  }
}

TEST_F(SplitBalance, ManyNullKeysFillTheFirstRangeAndTheOthersShareTheRest) {
  // Three keys in ten are NULL: the first range (which takes the NULL
  // keys) holds them and no more, and the other ranges split the rest.
  db_->sql().exec("CREATE TABLE nk (id INT PRIMARY KEY, k INT, KEY (k)) ENGINE=InnoDB");
  db_->sql().exec("INSERT INTO nk SELECT seq, IF(seq % 10 < 3, NULL, seq) FROM seq_1_to_" +
                  std::to_string(kRows));
  db_->sql().exec("ANALYZE TABLE nk");
  const auto ranges = unloadRanges("nk", "k", 4);
  ASSERT_EQ(ranges.size(), 4u);
  size_t total = 0;
  for (const auto &r : ranges) total += r.size();
  EXPECT_EQ(total, static_cast<size_t>(kRows));
  const size_t nulls = kRows * 3 / 10;
  EXPECT_LE(ranges[0].size(), nulls * 11 / 10);
  for (int i = 1; i < 4; ++i) {
    EXPECT_GE(ranges[i].size(), (kRows - nulls) / 3 / 2) << i;
    EXPECT_LE(ranges[i].size(), (kRows - nulls) / 3 * 2) << i;
  }
}

TEST_F(SplitBalance, ASingleHeavyKeyValueGetsARangeOfItsOwn) {
  // Half the rows share one key value: no bound can cut it, and the other
  // ranges share the rest.
  db_->sql().exec("CREATE TABLE hv (id INT PRIMARY KEY, k INT, KEY (k)) ENGINE=InnoDB");
  db_->sql().exec("INSERT INTO hv SELECT seq, IF(seq % 2 = 0, 500, seq) FROM seq_1_to_" +
                  std::to_string(kRows));
  db_->sql().exec("ANALYZE TABLE hv");
  const auto ranges = unloadRanges("hv", "k", 5);
  ASSERT_EQ(ranges.size(), 5u);
  size_t total = 0, largest = 0, empty = 0;
  for (const auto &r : ranges) {
    total += r.size();
    largest = std::max(largest, r.size());
    empty += r.empty() ? 1 : 0;
  }
  EXPECT_EQ(total, static_cast<size_t>(kRows));
  EXPECT_LE(largest, static_cast<size_t>(kRows / 2 + kRows / 40));
  EXPECT_EQ(empty, 0u);
}

TEST_F(SplitBalance, AFewKeysFarOutLeaveTheOthersSpreadEvenly) {
  // Dense keys 1 to kRows and a key or two at the ends of the type: by
  // value nearly every row falls into one range, and halving the span
  // where the engine's estimate may be capped would take dozens of steps
  // per piece to reach the rows.
  struct {
    const char *name, *type, *far;
  } cases[] = {
      {"fb", "BIGINT", "(-9223372036854775808), (9223372036854775807)"},
      {"fu", "BIGINT UNSIGNED", "(18446744073709551615)"},
      {"fd", "DOUBLE", "(-1e300), (1e300)"},
      {"fm", "DECIMAL(30,4)", "(-99999999999999999999999999), (99999999999999999999999999)"},
  };
  for (const auto &c : cases) {
    db_->sql().exec(std::string("CREATE TABLE ") + c.name + " (k " + c.type +
                    " PRIMARY KEY) ENGINE=InnoDB");
    db_->sql().exec(std::string("INSERT INTO ") + c.name + " SELECT seq FROM seq_1_to_" +
                    std::to_string(kRows));
    db_->sql().exec(std::string("INSERT INTO ") + c.name + " VALUES " + c.far);
    db_->sql().exec(std::string("ANALYZE TABLE ") + c.name);
    const std::vector<std::string> whole = unloadWhole(c.name);
    for (int n : {2, 4, 16}) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(n));
      std::vector<std::string> all;
      const size_t largest = joinRanges(unloadRanges(c.name, "k", n), &all);
      EXPECT_TRUE(all == whole) << all.size() << " lines in the ranges";
      EXPECT_LE(largest, 3 * whole.size() / (2 * n)) << "largest range " << largest;
    }
  }
}

}  // namespace

namespace {

// Text keys whose bytes spread unevenly over the byte values: random UUIDs
// (hexadecimal digits only), the server's time-based uuid(), names that share
// a few leading words, and a key where nine rows in ten share a prefix.
struct TextKey {
  const char *name;
  const char *type;   // with its index, or none
  const char *value;  // of s, 1 to kRows
};

const TextKey kTextKeys[] = {
    {"ub", "CHAR(36) CHARACTER SET ascii COLLATE ascii_bin",
     "CONCAT_WS('-', LEFT(MD5(s), 8), MID(MD5(s), 9, 4), MID(MD5(s), 13, 4), MID(MD5(s), 17, 4), "
     "RIGHT(MD5(s), 12))"},
    {"ug", "CHAR(36) COLLATE utf8mb4_general_ci", "UUID()"},
    {"nm", "VARCHAR(40) COLLATE utf8mb4_unicode_ci",
     "CONCAT(ELT(1 + s % 8, 'Anna', 'bob', 'Carl', 'dora', 'Emil', 'fritz', 'Greta', 'hans'), "
     "'_', s)"},
    {"sk", "VARCHAR(40)",
     "IF(s % 10 < 9, CONCAT('user', LPAD(s, 7, '0')), CONCAT(CHAR(65 + s % 26), MD5(s)))"},
    // Indexed and sorted by the members' numbers, compared as text.
    {"en", "ENUM('zeta', 'alpha', 'mid', 'beta', 'omega', '', 'x y') NOT NULL",
     "ELT(1 + s % 7, 'zeta', 'alpha', 'mid', 'beta', 'omega', '', 'x y')"},
};

}  // namespace

TEST_F(SplitBalance, TextKeysSpreadEvenlyAndEveryRowInExactlyOneRange) {
  std::string create = "CREATE TABLE tk (id INT PRIMARY KEY, un CHAR(32)";
  std::string fill = "INSERT INTO tk SELECT s, MD5(s + 1)";
  for (const TextKey &k : kTextKeys) {
    create += std::string(", ") + k.name + " " + k.type + ", KEY (" + k.name + ")";
    fill += std::string(", ") + k.value;
  }
  db_->sql().exec(create + ") ENGINE=InnoDB");
  db_->sql().exec(fill + " FROM (SELECT CAST(seq AS SIGNED) AS s FROM seq_1_to_" +
                  std::to_string(kRows) + ") q");
  db_->sql().exec("ANALYZE TABLE tk");
  const std::vector<std::string> whole = unloadWhole("tk");
  ASSERT_EQ(whole.size(), static_cast<size_t>(kRows));
  std::vector<std::string> keys = {"un"};  // no index: the keys at equal row counts
  for (const TextKey &k : kTextKeys) keys.push_back(k.name);
  for (const std::string &key : keys) {
    for (int n : {4, 8}) {
      SCOPED_TRACE(key + " in " + std::to_string(n));
      std::vector<std::string> all;
      const size_t largest = joinRanges(unloadRanges("tk", key, n), &all);
      EXPECT_TRUE(all == whole) << all.size() << " lines in the ranges";
      // The bounds of the bytes alone put half the rows or more into one range.
      EXPECT_LE(largest, 13 * kRows / (10 * n)) << "largest range " << largest;
    }
  }
}
