// The closing summary: its text from the counters, and what whole runs of
// the built program say on standard error and at the end of their logs,
// while standard output and the progress lines of the log stay as they were.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "rowdrain/live_progress.h"
#include "rowdrain/run_stats.h"
#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::runRowdrain;

// Ties the counter record to a scope, so that it is freed also when a failed ASSERT leaves the
// test body early.
struct StatsHolder {
  RUNSTATS *p = createRunStats();
  ~StatsHolder() { freeRunStats(p); }
};

// Writes a slot's counters by hand instead of going through beginStatSlot and endStatSlot, so that
// the times are fixed and the printed rates can be known beforehand. The range starts at 1 s and
// ends sec later: sec 2 gives an endns of 3000000000. The end time is set for a running slot too;
// done picks nothing but the state.
void fillSlot(RANGESTAT *s, ub8 rows, ub8 raw, ub8 out, ub4 files, double sec, bool done) {
  s->state.store(done ? kStatFinished : kStatRunning);
  s->rows.store(rows);
  s->rawbytes.store(raw);
  s->outbytes.store(out);
  s->files.store(files);
  s->startns.store(1000000000ull);
  s->endns.store(1000000000ull + static_cast<ub8>(sec * 1e9));
}

TEST(RunSummary, TextFromTheCounters) {
  struct Case {
    const char *label;
    int isCopy, toStdout, status;
    double wall;
    // One inner vector per slot. Counts are held as doubles so that the seconds can sit in the
    // same list, and are cast back when the slot is filled.
    std::vector<std::vector<double>> slots;  // slaveid, rows, raw, out, files, sec
    ub8 records, warnings;
    const char *expected;
  };
  // The rate is rows over the wall time, not over the time of the slots: the split has 300 rows in
  // 3.0 s, so 100 rows/s, though its ranges took 1, 3 and 2 s, whose mean is the 2.00 s of the
  // second line. A percentage appears where the bytes written differ from the text, as in 50000 of
  // 200000, 25.0%. Equal sizes show none. The line about the status comes with a status other than
  // 0.
  const Case cases[] = {
      {"plain file",
       0,
       0,
       0,
       2.0,
       {{1, 1000, 50000, 50000, 1, 2}},
       0,
       0,
       "Summary: 1000 rows in 1 file, 50000 bytes of text, 50000 bytes written, in 2.00 s, "
       "500 rows/s.\n"},
      {"compressed pieces",
       0,
       0,
       0,
       4.0,
       {{1, 3000, 200000, 50000, 3, 4}},
       0,
       0,
       "Summary: 3000 rows in 3 files, 200000 bytes of text, 50000 bytes written (25.0%), in "
       "4.00 s, 750 rows/s.\n"},
      {"standard output",
       0,
       1,
       0,
       0.5,
       {{1, 10, 90, 0, 0, 0.5}},
       0,
       0,
       "Summary: 10 rows to standard output, 90 bytes, in 0.50 s, 20 rows/s.\n"},
      {"split",
       0,
       0,
       2,
       3.0,
       {{0, 100, 1000, 1000, 1, 1}, {1, 100, 1000, 1000, 1, 3}, {2, 100, 1000, 1000, 1, 2}},
       0,
       0,
       "Summary: 300 rows in 3 files, 3000 bytes of text, 3000 bytes written, in 3.00 s, "
       "100 rows/s.\n"
       "Summary: 3 ranges; the slowest, range 1, took 3.00 s against a mean of 2.00 s.\n"
       "Summary: the run ended with status 2.\n"},
      {"copy",
       1,
       0,
       0,
       1.0,
       {{1, 40, 0, 0, 0, 1}},
       40,
       0,
       "Summary: 40 rows sent in 1.00 s, 40 rows/s.\n"
       "Summary: the target took 1 LOAD DATA statement: 40 records, 0 deleted, 0 skipped, "
       "0 warnings.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    StatsHolder st;
    ASSERT_NE(st.p, nullptr);
    for (const auto &v : c.slots) {
      RANGESTAT *s = statSlot(st.p, static_cast<int>(v[0]));
      fillSlot(s, static_cast<ub8>(v[1]), static_cast<ub8>(v[2]), static_cast<ub8>(v[3]),
               static_cast<ub4>(v[4]), v[5], true);
      // The load counters are set for a copy alone. The deleted and skipped counts stay as
      // createRunStats left them, and the expected text shows them as 0.
      if (c.isCopy) {
        s->loads.store(1);
        s->loadrecords.store(c.records);
        s->loadwarnings.store(c.warnings);
      }
    }
    RUNTOTALS t;
    // The slots are first added up into totals and the text is made from these. Wall time, mode
    // and status are no part of the record and are passed beside it.
    addUpStats(st.p, &t);
    char buf[1024];
    formatSummary(&t, c.wall, c.isCopy, c.toStdout, c.status, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.expected);
  }
}

TEST(LiveProgress, LineFromTheCounters) {
  struct Case {
    const char *label;
    int isCopy, ranges, width;
    ub8 estimate;
    std::vector<std::vector<double>> slots;  // slaveid, rows, raw, done
    const char *expected;
  };
  // Sizes are shown in units of 1048576 bytes, so 10 * mb must print as exactly 10.0 MB.
  const double mb = 1048576;
  // The clock stands 2 s after the start in every case, so 5000 rows make 2500 rows/s. Against an
  // estimate of 20000 that is 25%, and the 15000 rows still to come take 6 s more. Once the rows
  // pass the estimate, the share stays at 99% and no time left is given. With hosts, slots 0 and 2
  // add up to the primary's 1500, while the 70 rows of slot 3, which has no host, count in the
  // total of 3570 alone. A width of 0 cuts nothing; 12 keeps the first 12 characters.
  const Case cases[] = {
      {"no estimate",
       0,
       0,
       0,
       0,
       {{1, 5000, 10 * mb, 0}},
       "5000 rows, 10.0 MB, 2500 rows/s, 5.0 MB/s, 0:00:02"},
      {"estimate",
       0,
       0,
       0,
       20000,
       {{1, 5000, 10 * mb, 0}},
       "5000 rows, 10.0 MB, 2500 rows/s, 5.0 MB/s, 0:00:02, 25% of about 20000 rows (server "
       "estimate), 0:00:06 left"},
      {"past the estimate",
       0,
       0,
       0,
       4000,
       {{1, 5000, 0, 0}},
       "5000 rows, 0.0 MB, 2500 rows/s, 0.0 MB/s, 0:00:02, 99% of about 4000 rows (server "
       "estimate)"},
      {"split sums the workers",
       0,
       3,
       0,
       0,
       {{0, 1000, mb, 1}, {1, 2000, mb, 0}, {2, 1000, 0, 0}},
       "4000 rows, 2.0 MB, 2000 rows/s, 1.0 MB/s, 0:00:02, ranges 1/3 done"},
      // A fifth value: the listed host whose session the slot reads.
      {"split over hosts at one position",
       0,
       3,
       0,
       0,
       {{0, 1000, mb, 1, 0}, {1, 2000, mb, 0, 1}, {2, 500, 0, 0, 0}, {3, 70, 0, 0}},
       "3570 rows, 2.0 MB, 1785 rows/s, 1.0 MB/s, 0:00:02, ranges 1/3 done, per host: primary "
       "1500, replica1 2000"},
      {"copy", 1, 0, 0, 0, {{1, 300, 0, 0}}, "300 rows sent, 150 rows/s, 0:00:02"},
      {"cut to the terminal", 0, 0, 12, 0, {{1, 5000, 0, 0}}, "5000 rows, 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    StatsHolder st;
    // The same start as fillSlot gives the slots. With the 3000000000 passed as the present time
    // below, this makes the 2 s elapsed.
    st.p->startns = 1000000000ull;
    st.p->estimate.store(c.estimate);
    st.p->ranges.store(c.ranges);
    const char names[2][132] = {"primary", "replica1"};
    for (const auto &v : c.slots) {
      fillSlot(statSlot(st.p, static_cast<int>(v[0])), static_cast<ub8>(v[1]),
               static_cast<ub8>(v[2]), 0, 0, 1, v[3] != 0);
      if (v.size() > 4) {
        // The names are set before a slot is tied to one by its index. The call is repeated for
        // later slots with the same names, and the expected sums need the earlier ties to outlast
        // it.
        setStatHosts(st.p, 2, names);
        noteSlotHost(st.p, static_cast<int>(v[0]), static_cast<int>(v[4]));
      }
    }
    char buf[512];
    const size_t n = formatProgressLine(st.p, c.isCopy, 3000000000ull, c.width, buf, sizeof buf);
    // The string is built from the returned length, so a wrong length fails the test as well as
    // wrong text.
    EXPECT_EQ(std::string(buf, n), c.expected);
  }
}

// Counters written by a forked child are read by the parent.
TEST(RunStats, ChildrenCountIntoTheParentsRecord) {
  StatsHolder st;
  ASSERT_NE(st.p, nullptr);
  std::vector<pid_t> kids;
  // Child w adds w + 1 a thousand times to slot w, a slot no other child touches: 1000 * (1 + 2 +
  // 3 + 4) = 10000 rows in the parent's totals.
  for (int w = 0; w < 4; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      RANGESTAT *s = statSlot(st.p, w);
      beginStatSlot(s);
      for (int i = 0; i < 1000; ++i) s->rows.fetch_add(static_cast<ub8>(w + 1));
      endStatSlot(s);
      // _exit ends the child without running destructors or the rest of the test program; a plain
      // return would carry the child on into the parent's checks.
      _exit(0);
    }
    kids.push_back(pid);
  }
  // The totals are taken after every child has ended, since a child still counting would leave
  // them short.
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  RUNTOTALS t;
  addUpStats(st.p, &t);
  EXPECT_EQ(t.rows, 10000u);
  EXPECT_EQ(t.finished, 4);
  // Valid slots run from 0 to kStatSlots - 1; an index just outside either end gives a null
  // pointer, not a neighbour's memory.
  EXPECT_EQ(statSlot(st.p, kStatSlots), nullptr);
  EXPECT_EQ(statSlot(st.p, -1), nullptr);
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// database, table and directory. The ids run from 1 to 2500 without gaps, which the counts
// expected below rest on.
class RunSummaryCli : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec(
        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40));"
        "INSERT INTO t SELECT seq, CONCAT('value ', seq) FROM seq_1_to_2500");
  }
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

// The end of a summary line as a regular expression. Time and rate differ from run to run, so just
// their form is checked. It includes the newline, so a further line can be appended straight after
// it.
const char kNum[] = "[0-9]+\\.[0-9]{2} s, [0-9]+ rows/s\\.\n";

TEST_F(RunSummaryCli, EveryPathEndsWithItsSummaryOnStandardErrorAndInTheLog) {
  // 2500 rows of "N,value N\n": the exact text size.
  size_t textBytes = 0;
  // The number stands twice in a row, and the comma, "value " and the newline add 8: "12,value 12"
  // with its newline is 2 * 2 + 8 = 12 bytes. The sum over the table is 37786.
  for (int i = 1; i <= 2500; ++i) textBytes += 2 * std::to_string(i).size() + 8;
  const std::string bytes = std::to_string(textBytes);
  struct Case {
    const char *label;
    std::vector<std::string> args;
    std::string stderrPattern;
    const char *log;  // the log whose end holds the summary of its unload
  };
  // Pieces of 1000 rows make 3 files out of 2500. The compressed size is matched by form, as it
  // depends on the compressor, and the slowest range may be any of the three, as it depends on
  // timing.
  const Case cases[] = {
      {"single file",
       {"query=select * from t", "file=" + dir_.file("a.txt"), "log=" + dir_.file("a.log")},
       "Summary: 2500 rows in 1 file, " + bytes + " bytes of text, " + bytes +
           " bytes written, in " + kNum,
       "a.log"},
      {"zstd pieces",
       {"query=select * from t", "file=" + dir_.file("b_%b.txt.zst"), "rows=1000", "batch=yes"},
       "Summary: 2500 rows in 3 files, " + bytes +
           " bytes of text, [0-9]+ bytes written "
           "\\([0-9.]+%\\), in " +
           kNum,
       nullptr},
      {"standard output",
       {"query=select * from t", "file=-"},
       "Summary: 2500 rows to standard output, " + bytes + " bytes, in " + kNum,
       nullptr},
      {"split",
       {"split=t", "splitkey=id", "degree=3", "file=" + dir_.file("c_%p.txt"),
        "log=" + dir_.file("c_%p.log")},
       "Summary: 2500 rows in 3 files, " + bytes + " bytes of text, " + bytes +
           " bytes written, in " + kNum +
           "Summary: 3 ranges; the slowest, range [0-2], took [0-9.]+ s against a mean of "
           "[0-9.]+ s\\.\n",
       "c_1.log"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"user=" + db_.logon()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runRowdrain(args, "", dir_.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // regex_match has to cover the whole of standard error, so one extra or missing line fails the
    // case.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.stderrPattern))) << r.err;
    // Standard output holds no summary: only what it held before.
    EXPECT_EQ(r.out.find("Summary:"), std::string::npos);
    if (c.log != nullptr) {
      const std::string log = readFile(dir_.file(c.log));
      const size_t at = log.find("Summary:");
      ASSERT_NE(at, std::string::npos) << log;
      // The specified lines come first, unchanged, the summary after them.
      EXPECT_TRUE(std::regex_search(log.substr(0, at),
                                    std::regex(" closed at [0-9]+ rows, size 0 MB\\.\n$")))
          << log;
      // The tail must be a single line. For the split this shows that the log of range 1 reports
      // its own 1 file, not the 3 files of the run, and has no line about ranges.
      EXPECT_TRUE(std::regex_match(log.substr(at), std::regex("Summary: [0-9]+ rows in 1 file, "
                                                              "[0-9]+ bytes of text, [0-9]+ bytes "
                                                              "written, in " +
                                                              std::string(kNum))))
          << log.substr(at);
    }
  }
}

TEST_F(RunSummaryCli, ARunStoppedInsideABatchCountsTheRowsItWrote) {
  // Fixed width never cuts a value: the row that does not fit stops the run,
  // and the rows before it, of its own batch too, stay in the file.
  struct Case {
    const char *label;
    std::vector<std::string> args;
    const char *file;   // the file that holds the rows written
    int rows, bytes;    // in that file, and in the summary
    const char *files;  // the summary's count of files
    int status;
  };
  // The SQL literal reads a, an escaped backslash, b: three characters, as wide as 'abc'. Escaping
  // on output doubles the backslash and makes four, so the value no longer fits its column of
  // three. That happens at id 4, after three good rows.
  const std::string wide = "if(id = 4, 'a\\\\b', 'abc') c from t where ";
  // Bytes are rows times the column width plus a newline: one row of 'ab' is 3, three rows of
  // 'abc' are 12, six are 24. With array=5, id 7 is the second row of the second batch, so five
  // rows of the first batch and one of the second stay. In the split, ids up to 5 all fall in
  // range 0, yet the file of the other range still counts, hence 2 files. The split ends with
  // status 1, a single unload with 8.
  const Case cases[] = {
      {"a NULL text wider than its column, second row of the batch",
       {"query=select if(id = 3, null, 'ab') c from t where id in (2, 3) order by id", "null=NULL",
        "file=" + dir_.file("a.txt")},
       "a.txt",
       1,
       3,
       "1 file",
       8},
      {"an escaped value wider than its column, fourth row of the batch",
       {"query=select " + wide + "id <= 5 order by id", "file=" + dir_.file("b.txt")},
       "b.txt",
       3,
       12,
       "1 file",
       8},
      {"the second row of the second batch",
       {"query=select if(id = 7, 'a\\\\b', 'abc') c from t where id <= 9 order by id", "array=5",
        "file=" + dir_.file("c.txt")},
       "c.txt",
       6,
       24,
       "1 file",
       8},
      // A worker fetches in its own thread; the range is tried again, and
      // its last attempt counts.
      {"a range of a split",
       {"split=t", "splitkey=id", "degree=2",
        "query=select " + wide + "id >= :minrid and id < :maxrid and id <= 5 order by id",
        "file=" + dir_.file("d_%p.txt")},
       "d_0.txt",
       3,
       12,
       "2 files",
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // latin1 gives one byte per character, so widths and file sizes can be counted alike. 0x5c is
    // the backslash, the very character in the test value that escaping has to widen.
    std::vector<std::string> args = {"user=" + db_.logon(), "charset=latin1", "field=0x20",
                                     "escape=0x5c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runRowdrain(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string rows = std::to_string(c.rows);
    const std::string bytes = std::to_string(c.bytes);
    // The size on disk is checked apart from the reported figures, so a summary that counted the
    // failing row, or rows never written, would not agree with it.
    EXPECT_EQ(readFile(dir_.file(c.file)).size(), static_cast<size_t>(c.bytes));
    EXPECT_NE(r.out.find("(after " + rows + " rows); nothing more was unloaded."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.file + std::string(" closed at ") + rows + " rows"), std::string::npos)
        << r.out;
    // A search, not a full match, because the line about the status follows on standard error.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("Summary: " + rows + " rows in " + c.files + ", " + bytes +
                          " bytes of text, " + bytes + " bytes written, in " + kNum)))
        << r.err;
    EXPECT_NE(r.err.find("Summary: the run ended with status " + std::to_string(c.status) + ".\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(RunSummaryCli, ACopyReportsTheTargetsCounts) {
  rdtest::TestDatabase dst(2);
  struct Case {
    const char *label;
    std::vector<std::string> args;
    std::string statements;  // what the second line says of them
    std::string ranges;      // the third line, for workers
  };
  const std::string workers =
      "Summary: 3 ranges; the slowest, range [0-2], took [0-9.]+ s against a mean of [0-9.]+ "
      "s\\.\n";
  // Both splits send one statement per range, so 3, but the line about the slowest range is
  // expected with parallel=yes alone.
  const Case cases[] = {
      {"one statement", {"query=select * from t", "table=t"}, "1 LOAD DATA statement", ""},
      {"one per range over one connection",
       {"split=t", "splitkey=id", "degree=3"},
       "3 LOAD DATA statements",
       ""},
      {"one worker per range",
       {"split=t", "splitkey=id", "degree=3", "parallel=yes"},
       "3 LOAD DATA statements",
       workers},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The target table is made anew for each case: every copy brings the same 2500 primary keys,
    // and rows left from the case before would collide with them.
    dst.sql().exec("DROP TABLE IF EXISTS t; CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40))");
    std::vector<std::string> args = {"user=" + db_.logon(), "load=" + dst.logon()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runRowdrain(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(std::string("Summary: 2500 rows sent in ") + kNum +
                          "Summary: the target took " + c.statements +
                          ": 2500 records, 0 deleted, 0 skipped, 0 warnings\\.\n" + c.ranges)))
        << r.err;
    // Counts the rows in the target itself, so the check does not rest on the figures the run
    // reports.
    EXPECT_EQ(dst.sql().scalar("SELECT COUNT(*) FROM t"), "2500");
  }
}

}  // namespace
