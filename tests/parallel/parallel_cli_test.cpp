// Parallel unloads through the built program: split=, splitkey= and
// degree= start one worker per key range, each writing its own file by its
// worker number; together the files hold the single unload's rows, and the
// exit status counts the ranges that still failed after the re-runs.
// Kept out of the build (tests/*/ only is built) until the driver takes the
// parallel path; then it moves to tests/parallel/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "parallel/attempt_sink.h"
#include "support/test_support.h"

namespace {

using rdtest::fileExists;
using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::splitLines;
using rdtest::writeFile;

struct KeyColumn {
  const char *name;
  const char *type;
  std::vector<std::string> pool;  // SQL literals, the first ones most frequent
};

const std::vector<KeyColumn> kKeys = {
    {"i", "INT", {"3", "1", "2", "-7", "40", "900", "-2147483648", "2147483647"}},
    {"bi",
     "BIGINT",
     {"5", "0", "-1", "6", "1000000000000", "-9223372036854775808", "9223372036854775807"}},
    {"iu", "INT UNSIGNED", {"2147483648", "2147483647", "7", "0", "3000000000", "4294967295"}},
    {"de",
     "DECIMAL(20,4)",
     {"0.5000", "1", "-2.25", "0.0001", "1234567890123456.7890", "-9999999999999999.9999"}},
    {"db",
     "DOUBLE",
     {"0.5", "2", "-1", "1e-300", "3.5e10", "-1.7976931348623157e308", "1.7976931348623157e308"}},
    {"d", "DATE", {"'2021-03-04'", "'2021-03-05'", "'1999-01-01'", "'1000-01-01'", "'9999-12-31'"}},
    {"dt",
     "DATETIME",
     {"'2021-03-04 05:06:07'", "'2021-03-04 05:06:08'", "'1970-01-01 00:00:00'",
      "'1000-01-01 00:00:00'", "'9999-12-31 23:59:59'"}},
    {"vc",
     "VARCHAR(30)",
     {"'pear'", "'Pear'", "'apple'", "'Fig'", "'kiwi'", "'Zebra'", "'\xc3\xa9t\xc3\xa9'",
      "'\xe6\x97\xa5\xe6\x9c\xac'", "''"}},
    {"vb",
     "VARCHAR(30) COLLATE utf8mb4_bin",
     {"'pear'", "'Pear'", "'apple'", "'Fig'", "'kiwi'", "'Zebra'", "'\xc3\xa9t\xc3\xa9'",
      "'\xe6\x97\xa5\xe6\x9c\xac'", "''"}},
};

constexpr int kRows = 60;

std::string valueOf(const KeyColumn &c, int r, int col) {
  if ((r + col) % 7 == 3) return "NULL";
  const double x = static_cast<double>((r * 11 + col * 5) % kRows) / kRows;
  size_t idx = static_cast<size_t>(std::floor(x * x * x * static_cast<double>(c.pool.size())));
  if (r == col) idx = c.pool.size() - 1;
  return c.pool[std::min(idx, c.pool.size() - 1)];
}

std::vector<std::string> sortedLines(const std::string &text) {
  std::vector<std::string> lines = splitLines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class ParallelCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string create = "CREATE TABLE t (id INT PRIMARY KEY";
    for (const KeyColumn &c : kKeys) create += std::string(", ") + c.name + " " + c.type;
    db_.sql().exec(create + ")");
    for (int r = 0; r < kRows; ++r) {
      std::string ins = "INSERT INTO t VALUES (" + std::to_string(r);
      for (size_t c = 0; c < kKeys.size(); ++c)
        ins += ", " + valueOf(kKeys[c], r, static_cast<int>(c));
      db_.sql().exec(ins + ")");
    }
  }

  rdtest::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"user=" + db_.logon(), "charset=utf8mb4", "text=mysql"});
    return runRowdrain(args);
  }

  // The lines of files prefix0.txt to prefix(n-1).txt; fails unless each
  // of them exists and prefix(n).txt does not.
  std::vector<std::string> workerFiles(const std::string &prefix, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) {
      const std::string f = dir_.file(prefix + std::to_string(i) + ".txt");
      EXPECT_TRUE(fileExists(f)) << f;
      if (fileExists(f)) all += readFile(f);
    }
    EXPECT_FALSE(fileExists(dir_.file(prefix + std::to_string(n) + ".txt")));
    return sortedLines(all);
  }

  std::vector<std::string> whole(const std::string &query) {
    auto r = run({"query=" + query, "file=" + dir_.file("whole.txt")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return sortedLines(readFile(dir_.file("whole.txt")));
  }

  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

TEST_F(ParallelCli, RangesTogetherHoldTheSingleUnloadForEveryKeyKind) {
  const std::vector<std::string> all = whole("select * from t");
  ASSERT_EQ(all.size(), static_cast<size_t>(kRows));
  for (const KeyColumn &c : kKeys) {
    for (int n : {2, 4, 7}) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(n));
      const std::string prefix = std::string(c.name) + "_" + std::to_string(n) + "_";
      auto r = run({"split=t", std::string("splitkey=") + c.name, "degree=" + std::to_string(n),
                    "file=" + dir_.file(prefix + "%p.txt")});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(workerFiles(prefix, n), all);
    }
  }
}

TEST_F(ParallelCli, QueryOfTheUsersOwn) {
  // With both markers: every row whose key is not NULL, once.
  auto r = run({"split=t", "splitkey=bi", "degree=4", "file=" + dir_.file("m_%p.txt"),
                "query=select * from t where bi >= :minrid and bi < :maxrid"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(workerFiles("m_", 4), whole("select * from t where bi is not null"));
  // Markers inside a quoted name, a text with an escaped quote and a
  // comment are none, in the ranges' queries as in the placeholder scan.
  const std::string cols = "select i as `i:minrid`, 'it\\'s :maxrid' as s /* :maxrid */ from t";
  r = run({"split=t", "splitkey=bi", "degree=3", "file=" + dir_.file("q_%p.txt"),
           "query=" + cols + " where bi >= :minrid and bi < :maxrid and 1 -- :minrid"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(workerFiles("q_", 3), whole(cols + " where bi is not null"));
  // A bare table name is the split table, read through the program's own
  // range queries: every row once, NULL keys too.
  r = run({"query=t", "splitkey=i", "degree=3", "file=" + dir_.file("b_%p.txt")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(workerFiles("b_", 3), whole("select * from t"));
}

TEST_F(ParallelCli, EmptyTableStartsNoWorkerAndEndsWith11) {
  db_.sql().exec("CREATE TABLE e LIKE t");
  auto r = run({"split=e", "splitkey=i", "degree=4", "file=" + dir_.file("e_%p.txt")});
  EXPECT_EQ(r.status, 11) << r.out << r.err;
  EXPECT_FALSE(fileExists(dir_.file("e_0.txt")));
}

// Each worker writes into a command that counts its attempts and fails or
// kills the worker on the attempts a case names.
struct StatusCase {
  const char *what;
  std::vector<std::string> extra;
  std::string cases;
  int status;
  std::vector<int> attempts;
};

TEST_F(ParallelCli, ExitStatusCountsRangesStillFailed) {
  const std::string d = dir_.path();
  const StatusCase table[] = {
      {"all succeed", {}, "", 0, {1, 1, 1, 1}},
      {"range 2 fails once", {"sleep=2"}, "2:1) cat >/dev/null; exit 3 ;;", 0, {1, 1, 2, 1}},
      {"range 2 keeps failing", {"sleep=1"}, "2:*) cat >/dev/null; exit 3 ;;", 1, {1, 1, 4, 1}},
      {"retry=0", {"retry=0"}, "3:*) cat >/dev/null; exit 3 ;;", 1, {1, 1, 1, 1}},
      {"every range fails", {}, "*) cat >/dev/null; exit 3 ;;", 4, {1, 1, 1, 1}},
      {"range 1 killed by a signal once",
       {"sleep=1"},
       "1:1) kill -KILL $(worker); exit 0 ;;",
       0,
       {1, 2, 1, 1}},
  };
  for (const StatusCase &c : table) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 4; ++i) std::remove((d + "/attempts_" + std::to_string(i)).c_str());
    writeFile(d + "/sink.sh", rdtest::attemptSinkScript(d, c.cases));
    std::vector<std::string> args = {"split=t", "splitkey=i", "degree=4",
                                     "file=-sh " + d + "/sink.sh %p"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (int i = 0; i < 4; ++i) {
      const std::string f = d + "/attempts_" + std::to_string(i);
      const int n = fileExists(f) ? static_cast<int>(splitLines(readFile(f)).size()) : 0;
      EXPECT_EQ(n, c.attempts[i]) << "worker " << i;
    }
  }
}

TEST_F(ParallelCli, RefusedLogOnFailsEveryWorkerOnce) {
  // The parent's own session is refused first: status 1, and no worker.
  std::string logon = db_.logon();
  logon.insert(logon.find('@'), "/wrongpassword");
  auto r = runRowdrain(
      {"user=" + logon, "split=t", "splitkey=i", "degree=4", "file=" + dir_.file("x_%p.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fileExists(dir_.file("x_0.txt")));
  // Workers whose query the server refuses: each fails, none is re-run.
  r = run({"split=t", "splitkey=i", "degree=4", "file=" + dir_.file("q_%p.txt"),
           "log=+" + dir_.file("log_%p.txt"),
           "query=select nosuchcolumn from t where i >= :minrid and i < :maxrid"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  for (int i = 0; i < 4; ++i) {
    const std::string log = readFile(dir_.file("log_" + std::to_string(i) + ".txt"));
    EXPECT_NE(log.find("nosuchcolumn"), std::string::npos) << log;
    EXPECT_EQ(log.find("nosuchcolumn"), log.rfind("nosuchcolumn")) << "worker " << i << " re-run";
  }
}

}  // namespace
