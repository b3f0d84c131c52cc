// The live progress line in a real terminal: the program runs in a tmux
// pane and the screen is read back with capture-pane while it runs and after
// it ended. Off a terminal the line is absent unless asked for, and the
// specified lines on standard output are the same either way.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "support/test_support.h"

namespace {

using rdtest::runRowdrain;
using rdtest::runShell;

std::string shellQuote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One tmux server of the test's own, on a socket in a temporary folder; each
// run a server and a socket of its own, so that no run meets the server of
// the run before while that one is still going away.
class Tmux {
 public:
  Tmux(const rdtest::TempDir &dir, int n)
      : dir_(dir.path()), sock_(dir.file("tmux" + std::to_string(n) + ".sock")) {}
  ~Tmux() { runShell("tmux -S " + sock_ + " kill-server 2>/dev/null"); }
  bool start(const std::vector<std::string> &args, int columns = 200) {
    std::string cmd = ROWDRAIN_BINARY;
    for (const std::string &a : args) cmd += " " + shellQuote(a);
    cmd += "; echo EXIT=$?; sleep 120";
    // In the test's folder: a split also writes its control file there.
    auto r = runShell("tmux -S " + sock_ + " new-session -d -x " + std::to_string(columns) +
                      " -y 40 -c " + shellQuote(dir_) + " " + shellQuote(cmd));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.status == 0;
  }
  void keys(const std::string &k) { runShell("tmux -S " + sock_ + " send-keys " + k); }
  std::vector<std::string> screen() {
    std::vector<std::string> lines;
    for (std::string &l : rdtest::splitLines(runShell("tmux -S " + sock_ + " capture-pane -p").out))
      if (!l.empty()) lines.push_back(l);
    return lines;
  }

 private:
  std::string dir_;
  std::string sock_;
};

bool hasTmux() { return runShell("command -v tmux").status == 0; }

const std::regex kUnloadLine(
    "[0-9]+ rows, [0-9]+\\.[0-9] MB, [0-9]+ rows/s, [0-9]+\\.[0-9] MB/s, [0-9]+:[0-9]{2}:[0-9]{2}"
    "(, [0-9]+% of about [0-9]+ rows \\(server estimate\\)(, [0-9]+:[0-9]{2}:[0-9]{2} left)?)?"
    "(, ranges [0-9]+/[0-9]+ done)?");
const std::regex kCopyLine("[0-9]+ rows sent, [0-9]+ rows/s, [0-9]+:[0-9]{2}:[0-9]{2}.*");
const std::regex kClassic(
    " *[0-9]+ rows (exported|loaded) at [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}(, size [0-9]+ "
    "MB)?\\.");

struct Watch {
  std::vector<std::string> seen;  // progress lines seen while it ran
  std::vector<std::string> last;  // the screen once it ended
  bool ended = false;
};

// Reads the screen every 100 ms until the run has ended.
Watch watch(Tmux *t, const std::regex &line) {
  Watch w;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> s = t->screen();
    for (const std::string &l : s)
      if (std::regex_match(l, line)) w.seen.push_back(l);
    for (const std::string &l : s) w.ended = w.ended || l.rfind("EXIT=", 0) == 0;
    if (w.ended) {
      w.last = s;
      break;
    }
  }
  return w;
}

class LiveProgressTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hasTmux()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    db_.sql().exec(
        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40));"
        "INSERT INTO t SELECT seq, CONCAT('value ', seq) FROM seq_1_to_30000;"
        "ANALYZE TABLE t");
  }
  rdtest::TestDatabase db_;
  rdtest::TestDatabase dst_{2};
  rdtest::TempDir dir_;
};

TEST_F(LiveProgressTerminal, RunsShowOneRedrawnLineThatIsErasedAtTheEnd) {
  // Each row waits a little on the server, so that a run lasts seconds.
  const std::string slow = " and sleep(0.0001) = 0";
  struct Case {
    const char *label;
    std::vector<std::string> args;
    const std::regex *line;
    bool shown;
    std::string needs;    // a part every line shown must have
    std::string summary;  // the start of the summary left on the screen
  };
  const Case cases[] = {
      {"split with the server's estimate",
       {"split=t", "splitkey=id", "degree=3",
        "query=select * from t where id >= :minrid and id < :maxrid" + slow,
        "file=" + dir_.file("s_%p.txt"), "log=" + dir_.file("s_%p.log")},
       &kUnloadLine,
       true,
       "(server estimate)",
       "Summary: 30000 rows in 3 files"},
      {"single unload, its lines on the same terminal",
       {"query=select * from t where id > 10000" + slow, "rows=1000", "file=" + dir_.file("a.txt")},
       &kUnloadLine,
       true,
       " rows/s",
       "Summary: 20000 rows in 1 file"},
      {"copy",
       {"load=" + dst_.logon(), "query=select * from t where id <= 15000" + slow, "table=t"},
       &kCopyLine,
       true,
       " rows sent",
       "Summary: 15000 rows sent"},
      {"rows on the terminal itself",
       {"query=select * from t where id <= 12000" + slow, "file=-"},
       &kUnloadLine,
       false,
       "",
       "Summary: 12000 rows to standard output"},
      {"rows on the terminal by the name of standard output",
       {"query=select * from t where id <= 12000" + slow, "file=/dev/stdout"},
       &kUnloadLine,
       false,
       "",
       "Summary: 12000 rows in 1 file"},
      {"rows on the terminal by the name of standard error",
       {"query=select * from t where id <= 12000" + slow, "file=/dev/stderr"},
       &kUnloadLine,
       false,
       "",
       "Summary: 12000 rows in 1 file"},
      {"rows on the controlling terminal",
       {"query=select * from t where id <= 12000" + slow, "file=/dev/tty"},
       &kUnloadLine,
       false,
       "",
       "Summary: 12000 rows in 1 file"},
      {"rows on the terminal by a descriptor's name",
       {"query=select * from t where id <= 12000" + slow, "file=/dev/fd/1"},
       &kUnloadLine,
       false,
       "",
       "Summary: 12000 rows in 1 file"},
      {"switched off",
       {"query=select * from t where id <= 12000" + slow, "progress=no",
        "file=" + dir_.file("n.txt")},
       &kUnloadLine,
       false,
       "",
       "Summary: 12000 rows in 1 file"},
  };
  dst_.sql().exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40))");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Tmux tmux(dir_, static_cast<int>(&c - cases));
    std::vector<std::string> args = {"user=" + db_.logon()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(tmux.start(args));
    Watch w = watch(&tmux, *c.line);
    ASSERT_TRUE(w.ended) << "the run did not end";
    EXPECT_EQ(w.seen.empty(), !c.shown) << (w.seen.empty() ? "" : w.seen.front());
    bool counted = false;
    for (const std::string &l : w.seen) {
      EXPECT_NE(l.find(c.needs), std::string::npos) << l;
      counted = counted || l.rfind("0 rows", 0) != 0;
    }
    if (c.shown) {
      EXPECT_TRUE(counted) << "no line counted a row";
    }
    std::string all;
    for (const std::string &l : w.last) all += l + "\n";
    // Erased: no progress line is left, the summary and the status follow.
    // (A progress line always holds " rows/s, "; the summary says "rows/s.".)
    for (const std::string &l : w.last) EXPECT_EQ(l.find(" rows/s, "), std::string::npos) << all;
    EXPECT_NE(all.find(c.summary), std::string::npos) << all;
    EXPECT_NE(all.find("EXIT=0"), std::string::npos) << all;
    // The specified lines that reached the terminal stand on rows of their
    // own, whole, from the first column.
    for (const std::string &l : w.last) {
      if (l.find(" rows exported at ") != std::string::npos ||
          l.find(" rows loaded at ") != std::string::npos) {
        EXPECT_TRUE(std::regex_match(l, kClassic)) << l;
      }
    }
  }
}

// Ctrl-C in the middle of a run: the line goes first, so that the run's own
// last words stand on a row of their own, and the status says the signal.
// On a terminal narrower than the line (a split's, with the estimate and
// the ranges), the line is cut short of the "^C" that the terminal echoes
// after it, which would otherwise wrap it onto a second row, out of the
// erasing's reach.
TEST_F(LiveProgressTerminal, CtrlCLeavesTheStopMessageOnARowOfItsOwn) {
  const std::string slow = " sleep(0.0002) = 0";
  const struct {
    std::vector<std::string> args;
    int columns;
  } runs[] = {
      {{"query=select * from t where" + slow, "file=" + dir_.file("c.txt")}, 200},
      {{"split=t", "splitkey=id", "degree=3",
        "query=select * from t where id >= :minrid and id < :maxrid and" + slow,
        "file=" + dir_.file("c_%p.txt")},
       200},
      {{"split=t", "splitkey=id", "degree=3",
        "query=select * from t where id >= :minrid and id < :maxrid and" + slow,
        "file=" + dir_.file("c80_%p.txt")},
       80},
  };
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(runs[i].args[0] + ", " + std::to_string(runs[i].columns) + " columns");
    Tmux tmux(dir_, 100 + static_cast<int>(i));
    std::vector<std::string> args = {"user=" + db_.logon()};
    args.insert(args.end(), runs[i].args.begin(), runs[i].args.end());
    ASSERT_TRUE(tmux.start(args, runs[i].columns));
    bool drawn = false;
    for (int k = 0; k < 100 && !drawn; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // (Cut to the width: a progress line always holds " rows/s, ".)
      for (const std::string &l : tmux.screen())
        drawn = drawn || l.find(" rows/s, ") != std::string::npos;
    }
    ASSERT_TRUE(drawn) << "no progress line before the interrupt";
    tmux.keys("C-c");
    Watch w = watch(&tmux, kUnloadLine);
    ASSERT_TRUE(w.ended);
    std::string all;
    for (const std::string &l : w.last) all += l + "\n";
    for (const std::string &l : w.last) EXPECT_EQ(l.find(" rows/s, "), std::string::npos) << all;
    // The single run's watcher says it; a split's parent says it for its
    // workers.
    bool ownRow = false;
    for (const std::string &l : w.last) {
      ownRow = ownRow || l.rfind("rowdrain: ended by signal 2", 0) == 0 ||
               l.rfind("ERROR -- ended by signal 2", 0) == 0;
    }
    EXPECT_TRUE(ownRow) << all;
    EXPECT_NE(all.find("EXIT=16"), std::string::npos) << all;
  }
}

// A worker killed while the line is drawn: its query on the server ends at
// once, as it does without the line, since the drawing process keeps none
// of the sessions' sockets; the run goes on without that range.
TEST_F(LiveProgressTerminal, AKilledWorkersQueryEndsAtOnceWhetherTheLineIsDrawnOrNot) {
  const std::string mark = "rdlive_" + db_.name();
  rdtest::SqlClient admin;
  auto running = [&] {
    return std::stoi(admin.scalar(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND "
        "INFO LIKE '%" +
        mark + "%'"));
  };
  for (const char *progress : {"progress=no", "progress=yes"}) {
    SCOPED_TRACE(progress);
    const std::string prefix = std::string("k") + progress + "_";
    rdtest::BackgroundRun run(
        {"user=" + db_.logon(), "split=t", "splitkey=id", "degree=3", "retry=0",
         "query=select id, v, '" + mark +
             "' from t where id >= :minrid and id < :maxrid and "
             "sleep(0.0002) = 0",
         progress, "file=" + dir_.file(prefix + "%p")},
        dir_.path());
    int n = 0;
    for (int i = 0; i < 500 && (n = running()) < 3; ++i) usleep(10000);
    ASSERT_EQ(n, 3) << "the ranges' queries did not all run";
    // The query is seen from its prepare on; the file opens after that.
    int worker = 0;
    for (int i = 0; i < 300 && worker <= 0; ++i) {
      worker = rdtest::childHolding(run.pid(), dir_.file(prefix + "0"));
      if (worker <= 0) usleep(10000);
    }
    ASSERT_GT(worker, 0);
    kill(worker, SIGKILL);
    for (int i = 0; i < 100 && (n = running()) > 2; ++i) usleep(10000);
    EXPECT_EQ(n, 2) << "the killed worker's query still runs a second later";
    auto r = run.wait();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR -- the worker of range 0 was ended by signal 9 (Killed)."),
              std::string::npos)
        << r.out;
  }
}

// Off a terminal nothing is drawn unless progress=yes asks; standard output
// carries the same lines either way.
TEST_F(LiveProgressTerminal, OffATerminalOnlyWhenAskedAndStandardOutputIsTheSame) {
  const std::vector<std::string> base = {"user=" + db_.logon(),
                                         "query=select * from t where sleep(0.0001) = 0",
                                         "rows=5000", "file=" + dir_.file("o.txt")};
  auto run = [&](const char *extra) {
    std::vector<std::string> args = base;
    if (extra != nullptr) args.push_back(extra);
    return runRowdrain(args);
  };
  const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}");
  auto plain = run(nullptr);
  auto forced = run("progress=yes");
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(forced.status, 0);
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.rfind("Summary: 30000 rows", 0), 0u) << plain.err;
  EXPECT_NE(forced.err.find('\r'), std::string::npos) << forced.err;
  EXPECT_NE(forced.err.find("\033[K"), std::string::npos) << forced.err;
  // Erased before the summary.
  EXPECT_NE(forced.err.find("\r\033[KSummary: 30000 rows"), std::string::npos) << forced.err;
  EXPECT_EQ(std::regex_replace(forced.out, stamp, "T"), std::regex_replace(plain.out, stamp, "T"));
  EXPECT_EQ(rdtest::splitLines(plain.out).size(), 8u) << plain.out;  // 0, 5000 .. 30000, closing
}

}  // namespace
