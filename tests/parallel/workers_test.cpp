// Worker processes against the test server: one forked worker per range,
// re-runs of failed ranges and the combined status. Each worker writes into
// a command that counts its attempts and fails or kills the worker on the
// attempts a case names, so that every outcome is decided by attempt, not
// by time.
#include "parallel/workers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "parallel/attempt_sink.h"
#include "parallel/key_ranges.h"
#include "rowdrain/cmd_options.h"
#include "rowdrain/keyword_parser.h"
#include "support/test_support.h"
#include "unload/unload_driver.h"

namespace {

using rdtest::fileExists;
using rdtest::readFile;
using rdtest::splitLines;
using rdtest::writeFile;

constexpr int kRows = 40;

// Fixture with a table of 40 rows and a temporary folder. A test writes the sink script, builds
// options that send each worker's rows to it, calls runParallel and then judges the run by the
// files left in the folder and by messages_, because nothing in a worker's own memory comes back
// to the parent.
class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec("CREATE TABLE t (id INT PRIMARY KEY, k INT, s VARCHAR(20))");
    for (int r = 0; r < kRows; ++r) {
      // Keys are uneven on purpose of coverage: rows 4, 13, 22 and 31 get NULL, and the others
      // repeat, as rows 1, 30 and 32 all get 1. Ranges must therefore cope with duplicates, gaps
      // and rows that no comparison matches.
      const std::string k = r % 9 == 4 ? "NULL" : std::to_string(r * r % 31);
      db_.sql().exec("INSERT INTO t VALUES (" + std::to_string(r) + ", " + k + ", 'row " +
                     std::to_string(r) + "')");
    }
  }

  // The command every worker writes into (see attempt_sink.h).
  void writeSink(const std::vector<std::string> &cases) {
    const std::string d = dir_.path();
    std::string body;
    // Each entry is one complete arm of a shell case statement, pattern and closing ";;" included.
    // An empty list leaves the script without any failing arm.
    for (const std::string &c : cases) body += "  " + c + "\n";
    writeFile(dir_.file("sink.sh"), rdtest::attemptSinkScript(dir_.path(), body));
  }

  std::unique_ptr<CMDOPTIONS> options(const std::vector<std::string> &extra) {
    auto o = std::make_unique<CMDOPTIONS>();
    resetCommandOptions(o.get());
    std::vector<std::string> args = {"user=" + db_.logon(),
                                     "charset=utf8mb4",
                                     "text=mysql",
                                     "split=t",
                                     "splitkey=k",
                                     "sleep=1",
                                     "log=+" + dir_.file("log_%p.txt"),
                                     "file=-sh " + dir_.file("sink.sh") + " %p"};
    // The extra options go last so that a test can replace a default: the whole-table unload below
    // gives its own file=, and its rows land there instead of in the sink.
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string &a : args) {
      EXPECT_EQ(parseCommandOption(o.get(), reinterpret_cast<const text *>(a.c_str())), 1) << a;
    }
    return o;
  }

  // What the driver does on the parallel path: split through its own
  // session, run the workers, and in a worker leave at once with its result.
  int runParallel(CMDOPTIONS *o, const std::string &worker_logon = "") {
    dbtest::Session s("utf8mb4");
    EXPECT_EQ(s.logon(db_.logon()), 0);
    auto split = std::make_unique<TABLESPLIT>();
    // The split uses the test's own session and must come before the user name is replaced below.
    // A bad worker logon then fails in the workers and not here.
    splitTableRange(split.get(), &s.db, o->tabsplit, o->splitkey, o->degree);
    // The cases list expected attempts per worker, so fewer ranges than the degree would make
    // those numbers meaningless.
    EXPECT_EQ(split->count, o->degree);
    if (!worker_logon.empty()) {
      std::snprintf(reinterpret_cast<char *>(o->username), sizeof o->username, "%s",
                    worker_logon.c_str());
    }
    int isworker = 0;
    // This call returns in the parent and also in every forked worker; isworker is what tells them
    // apart.
    const int status = runWorkers(split.get(), o, &s.db, &isworker);
    if (isworker) {
      // _exit flushes no stdio buffers, so the worker's pending output has to be written first. It
      // also runs no destructors, which leaves the database and folder of the fixture to the
      // parent.
      std::fflush(nullptr);
      _exit(status);  // a worker never returns into the test
    }
    messages_ = s.messages.all();
    return status;
  }

  // The sink leaves one line per attempt in the worker's file. A missing file counts as 0, meaning
  // that the worker never got as far as running the command.
  int attempts(int worker) {
    const std::string f = dir_.file("attempts_" + std::to_string(worker));
    return fileExists(f) ? static_cast<int>(splitLines(readFile(f)).size()) : 0;
  }

  std::vector<std::string> allOutput(int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
      for (auto &l : splitLines(readFile(dir_.file("out_" + std::to_string(i) + ".txt")))) {
        lines.push_back(l);
      }
    }
    // Rows are spread over the files by key, so only a sorted list can be compared with a single
    // unload. Sorting keeps duplicates, and a row written twice still shows.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::string messages_;
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

// Reads all its input before failing, so the writer meets a bad exit status and not a broken pipe.
// The text lacks its pattern, which the table puts in front: "2:1) " makes it fail for worker 2 on
// attempt 1, "2:*) " on each attempt.
const char kFail[] = "cat >/dev/null; exit 3 ;;";
// The sink itself exits with 0, so the signal is the only thing that can make this attempt count
// as failed.
const char kKill[] = "kill -KILL $(worker); exit 0 ;;";

struct RetryCase {
  const char *what;
  int degree;
  std::vector<std::string> extra;
  std::vector<std::string> cases;  // sink cases
  // Number of ranges still not done at the end, not an error code: five lasting failures give 5,
  // and a range that succeeds on a re-run adds nothing.
  int status;
  std::vector<int> attempts;  // per worker number
  std::string messages;       // what the parent reports
};

// The parent's lines: a range run again and how its last run ended, and a
// range still failed at the end.
std::string again(int range, const char *how) {
  return "range " + std::to_string(range) + " failed (" + how + "); it is run again.\n";
}
std::string notDone(std::initializer_list<int> ranges) {
  std::string s;
  for (int r : ranges) s += "ERROR -- range " + std::to_string(r) + " failed and is not done.\n";
  return s;
}

// Attempts are the first run plus the re-runs. With the default retry, one failing range of four
// gets three re-runs, so 4 attempts; with retry=2 it gets 3. Five failing of eight get a single
// further pass, 2 attempts each, and when all ranges fail there is none.
TEST_F(Workers, RetriesAndCombinedStatus) {
  const std::string kKilled0 = "ERROR -- the worker of range 0 was ended by signal 9 (Killed).\n";
  const std::string kKilled1 = "ERROR -- the worker of range 1 was ended by signal 9 (Killed).\n";
  // The sink exits with 3, but the parent reports the status of the worker, not that of the
  // command.
  const char *failed = "status 2";  // the command behind the file failed: status 2
  // clang-format off
  const RetryCase table[] = {
      {"every worker succeeds", 4, {}, {}, 0, {1, 1, 1, 1}, ""},
      {"range 2 fails once, then succeeds", 4, {}, {std::string("2:1) ") + kFail}, 0,
       {1, 1, 2, 1}, again(2, failed)},
      {"range 2 keeps failing: three re-runs", 4, {}, {std::string("2:*) ") + kFail}, 1,
       {1, 1, 4, 1}, again(2, failed) + again(2, failed) + again(2, failed) + notDone({2})},
      {"five of eight keep failing: one pass re-runs all five", 8, {},
       {std::string("[12357]:*) ") + kFail}, 5, {1, 2, 2, 2, 1, 2, 1, 2},
       again(1, failed) + again(2, failed) + again(3, failed) + again(5, failed) +
           again(7, failed) + notDone({1, 2, 3, 5, 7})},
      {"retry=0: no re-run", 4, {"retry=0"}, {std::string("1:*) ") + kFail}, 1, {1, 1, 1, 1},
       notDone({1})},
      {"every worker fails: no re-run", 4, {}, {std::string("*) ") + kFail}, 4, {1, 1, 1, 1},
       notDone({0, 1, 2, 3})},
      {"a worker killed by a signal is re-run", 4, {}, {std::string("1:1) ") + kKill}, 0,
       {1, 2, 1, 1}, kKilled1 + again(1, "signal 9")},
      {"a worker killed every time", 3, {"retry=2"}, {std::string("0:*) ") + kKill}, 1,
       {3, 1, 1}, kKilled0 + again(0, "signal 9") + kKilled0 + again(0, "signal 9") + kKilled0 +
           notDone({0})},
  };
  // clang-format on
  for (const RetryCase &c : table) {
    SCOPED_TRACE(c.what);
    // All cases share one folder, and 8 is the largest degree in the table. Files left by an
    // earlier case would add to the attempts counted for this one.
    for (int i = 0; i < 8; ++i) {
      std::remove(dir_.file("attempts_" + std::to_string(i)).c_str());
      std::remove(dir_.file("out_" + std::to_string(i) + ".txt").c_str());
    }
    writeSink(c.cases);
    std::vector<std::string> extra = c.extra;
    extra.push_back("degree=" + std::to_string(c.degree));
    auto o = options(extra);
    EXPECT_EQ(runParallel(o.get()), c.status);
    for (int i = 0; i < c.degree; ++i) EXPECT_EQ(attempts(i), c.attempts[i]) << "worker " << i;
    EXPECT_EQ(attempts(c.degree), 0);  // workers are numbered 0 to n - 1
    // Compared as a whole, so the order and the number of the parent's lines are checked too.
    EXPECT_EQ(messages_, c.messages);
  }
}

TEST_F(Workers, EachWorkerWritesItsOwnFileAndTogetherEveryRow) {
  writeSink({});
  auto o = options({"degree=4"});
  ASSERT_EQ(runParallel(o.get()), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(readFile(dir_.file("out_" + std::to_string(i) + ".txt")).empty()) << i;
  EXPECT_FALSE(fileExists(dir_.file("out_4.txt")));

  auto whole = options({"file=" + dir_.file("whole.txt"), "query=select * from t"});
  ASSERT_EQ(runTextUnloader(whole.get()), 0);
  std::vector<std::string> want = splitLines(readFile(dir_.file("whole.txt")));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(allOutput(4), want);
}

TEST_F(Workers, RefusedLogOnFailsEveryRangeOnce) {
  writeSink({});
  auto o = options({"degree=4"});
  std::string logon = db_.logon();
  // Turns "user@..." into "user/wrongpassword@...". The logon must contain an "@", since insert
  // throws when find returns npos.
  logon.insert(logon.find('@'), "/wrongpassword");
  EXPECT_EQ(runParallel(o.get(), logon), 4);
  for (int i = 0; i < 4; ++i) {
    const std::string log = readFile(dir_.file("log_" + std::to_string(i) + ".txt"));
    size_t count = 0;
    for (size_t p = 0; (p = log.find("cannot connect to source database", p)) != std::string::npos;
         ++p) {
      ++count;
    }
    // One message per log shows that no range was tried twice: with every range failed there is no
    // re-run.
    EXPECT_EQ(count, 1u) << "worker " << i << ": " << log;
    // The logon is refused before the worker starts its output command.
    EXPECT_EQ(attempts(i), 0);
  }
}

// Worker 1 fails once, so the re-run pass is covered as well. If runWorkers waited for any child,
// it would collect this one, and the waitpid below would fail with no child left.
TEST_F(Workers, WaitsOnlyForItsOwnWorkers) {
  // A child of the process that is no worker ends before the workers do; it
  // must still be there to be collected afterwards, with its own status.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) _exit(7);
  writeSink({std::string("1:1) ") + kFail});
  auto o = options({"degree=3"});
  EXPECT_EQ(runParallel(o.get()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// The ranges are half open, so a key equal to a bound belongs to the upper one only. NULL matches
// no comparison and goes to range 0 explicitly; a single range needs no WHERE at all.
TEST(RangeQuery, OpenEndsForTheOuterRanges) {
  auto split = std::make_unique<TABLESPLIT>();
  split->count = 3;
  const text *t = reinterpret_cast<const text *>("emp");
  const text *k = reinterpret_cast<const text *>("id");
  text q[128];
  const char *want[] = {"SELECT * FROM `emp` WHERE `id` < :maxrid OR `id` IS NULL",
                        "SELECT * FROM `emp` WHERE `id` >= :minrid AND `id` < :maxrid",
                        "SELECT * FROM `emp` WHERE `id` >= :minrid"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(composeRangeQuery(q, sizeof q, split.get(), i, t, k), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(q), want[i]);
  }
  split->count = 1;
  ASSERT_EQ(composeRangeQuery(q, sizeof q, split.get(), 0, t, k), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(q), "SELECT * FROM `emp`");
  split->count = 3;
  // Twenty bytes hold exactly "SELECT * FROM `emp`" (19 characters) and its end. A statement cut
  // there would be valid and read the whole table, so the call must fail and leave an empty
  // string.
  EXPECT_EQ(composeRangeQuery(q, 20, split.get(), 1, t, k), -1);
  EXPECT_EQ(q[0], 0);
}

// Table and key names as the user wrote them, quoted or not, and names
// that try to end their quotes.
TEST(RangeQuery, NamesAreQuotedWhateverTheyHold) {
  struct Case {
    const char *table, *key, *want;
  };
  // A dot outside backquotes separates two names, one inside them belongs to the name. A backquote
  // within a name is doubled, so "t` WHERE 1;#" stays a single odd table name.
  const Case cases[] = {
      {"db.emp", "id", "SELECT * FROM `db`.`emp` WHERE `id` >= :minrid"},
      {"`db`.`emp`", "`id`", "SELECT * FROM `db`.`emp` WHERE `id` >= :minrid"},
      {"`a.b`", "e.id", "SELECT * FROM `a.b` WHERE `e`.`id` >= :minrid"},
      {"t` WHERE 1;#", "id", "SELECT * FROM `t`` WHERE 1;#` WHERE `id` >= :minrid"},
      {"t", "id`>0 OR `id", "SELECT * FROM `t` WHERE `id``>0 OR ``id` >= :minrid"},
      {"my table", "key col", "SELECT * FROM `my table` WHERE `key col` >= :minrid"},
  };
  auto split = std::make_unique<TABLESPLIT>();
  split->count = 3;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    text q[256];
    // Range 2 is the last of three, so the key appears in just one condition.
    ASSERT_EQ(
        composeRangeQuery(q, sizeof q, split.get(), 2, reinterpret_cast<const text *>(c.table),
                          reinterpret_cast<const text *>(c.key)),
        0);
    EXPECT_STREQ(reinterpret_cast<char *>(q), c.want);
  }
}

TEST(RangeParams, AppendedAfterTheCommandLineOnesInTheBoundsForm) {
  auto split = std::make_unique<TABLESPLIT>();
  splitIntegerRange(split.get(), 1, 100, 4, 4);
  auto o = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(o.get());
  o->sqlargc = 3;
  ASSERT_EQ(appendRangeParams(o.get(), split.get(), 2), 0);
  ASSERT_EQ(o->sqlargc, 5);
  const char *names[] = {"minrid", "maxrid"};
  // These fit a whole-number step of (100 - 1) / 4 = 24: range 2 starts at 1 + 2 * 24 = 49 and
  // ends before 1 + 3 * 24 = 73.
  const int values[] = {49, 73};
  for (int j = 0; j < 2; ++j) {
    // Slots 0 to 2 count as taken by the command line, so the bounds belong in 3 and 4.
    const SQLPARAM &p = o->sqlargv[3 + j];
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.pname), p.nlen), names[j]);
    EXPECT_EQ(p.pname[p.nlen], 0);
    EXPECT_EQ(p.dbtype, static_cast<ub4>(MYSQL_TYPE_LONG));
    EXPECT_EQ(p.vlen, 4);
    int v;
    std::memcpy(&v, p.pval, sizeof v);
    EXPECT_EQ(v, values[j]);
  }
  o->sqlargc = kMaxSqlArgs - 1;  // no room for both
  // Range 0 names only :maxrid in its query, yet one free slot is not enough. Both bounds are
  // added or neither, and the count stays as it was.
  EXPECT_EQ(appendRangeParams(o.get(), split.get(), 0), -1);
  EXPECT_EQ(o->sqlargc, kMaxSqlArgs - 1);
}

}  // namespace
