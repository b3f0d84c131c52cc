// Faults in a parallel run: the worker of one key range killed by a signal,
// its connection killed, the server process ended, for a parallel unload and
// a parallel copy; with retry=0 the range counts as failed, with retries it
// runs again and its file (or the target) holds each of its rows exactly
// once. The range's query stops at row 1500 on a lock the test holds, so the
// fault strikes while that worker is in the middle of its rows.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "reliability/fault_fixtures.h"
#include "support/test_support.h"

namespace {

using rdtest::BackgroundRun;
using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::splitLines;
using rdtest::SqlClient;

using rdtest::childHolding;
using rdtest::kCreateBig;
using rdtest::kFillBig;
using rdtest::waitForLockWait;

std::multiset<std::string> linesOf(const std::string &text) {
  std::vector<std::string> v = splitLines(text);
  return std::multiset<std::string>(v.begin(), v.end());
}

enum class Fault { kSignal, kConnection };

struct WorkerCase {
  const char *name;
  Fault fault;
  int retry;
  int status;
  std::vector<std::string> messages;
  // The output: the pattern, more arguments, the file range 0's worker
  // holds at the fault ("*" for any text of its name), and a pause before
  // the fault (so that a name with the time differs on the re-run).
  const char *pattern = "out_%p";
  std::vector<std::string> extra = {};
  const char *held = "out_0";
  int pauseMs = 0;
};

// The file of the folder whose name is pattern ("*" stands for any text);
// a path of its own stays as it is.
std::string fileLike(const std::string &dir, const std::string &pattern) {
  if (pattern[0] == '/') return pattern;
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return dir + "/" + pattern;
  const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() >= head.size() + tail.size() && n.compare(0, head.size(), head) == 0 &&
        n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
      return e.path().string();
  }
  return dir + "/" + pattern;
}

class ParallelFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = "rdpar_" + db_.name();
    db_.sql().exec(kCreateBig);
    db_.sql().exec(kFillBig);
    auto r =
        runRowdrain({"user=" + db_.logon(), "query=" + query(false), "file=" + dir_.file("whole")});
    ASSERT_EQ(r.status, 0) << r.out;
    whole_ = linesOf(readFile(dir_.file("whole")));
  }
  std::string query(bool ranged) const {
    return "select id, v, IF(id = 1500, GET_LOCK('" + lock_ + "', 60), 0) AS l from big" +
           (ranged ? std::string(" where id >= :minrid and id < :maxrid") : "");
  }
  std::vector<std::string> splitArgs(const std::string &logon) const {
    return {"user=" + logon, "query=" + query(true), "split=big", "splitkey=id", "degree=4",
            "sleep=0"};
  }
  // Holds the lock, starts the run, and does the fault to the worker of
  // range 0 when it waits at row 1500; then lets the rows flow again.
  rdtest::RunResult runWithFault(SqlClient &admin, std::vector<std::string> args,
                                 const std::string &heldLike, Fault fault, int pauseMs = 0) {
    EXPECT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 10)"), "1");
    BackgroundRun run(args, dir_.path());
    const unsigned long id = waitForLockWait(admin, lock_);
    EXPECT_NE(id, 0u) << "range 0 never reached row 1500";
    if (pauseMs > 0) usleep(static_cast<useconds_t>(pauseMs) * 1000);
    const std::string held = fileLike(dir_.path(), heldLike);
    const int worker = childHolding(run.pid(), held);
    EXPECT_GT(worker, 0) << "no worker holds " << held;
    if (fault == Fault::kSignal && worker > 0) kill(worker, SIGKILL);
    // Also after the signal: the server thread would otherwise wait on.
    if (id != 0) admin.tryExec("KILL CONNECTION " + std::to_string(id));
    admin.exec("DO RELEASE_LOCK('" + lock_ + "')");
    return run.wait();
  }

  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
  std::string lock_;
  std::multiset<std::string> whole_;
};

TEST_F(ParallelFaults, UnloadWorkerKilledOrCutOff) {
  const WorkerCase cases[] = {
      {"signal, retry=0",
       Fault::kSignal,
       0,
       1,
       {"ERROR -- the worker of range 0 was ended by signal 9 (Killed)."}},
      {"signal, retries",
       Fault::kSignal,
       3,
       0,
       {"ERROR -- the worker of range 0 was ended by signal 9 (Killed)."}},
      {"connection, retry=0", Fault::kConnection, 0, 1, {"ERROR -- fetching rows failed after"}},
      {"connection, retries", Fault::kConnection, 3, 0, {"ERROR -- fetching rows failed after"}},
      // The failed run's pieces are not those of the re-run: they go before
      // it, or their rows would be there twice.
      {"signal, retries, pieces named by the time",
       Fault::kSignal,
       3,
       0,
       {"range 0 failed (signal 9); it is run again."},
       "out_%p_%t_%b",
       {"batch=yes", "rows=1000", "array=100"},
       "out_0_*_2",
       1100},
      {"signal, retries, pieces of an append file",
       Fault::kSignal,
       3,
       0,
       {"range 0 failed (signal 9); it is run again."},
       "+@D/out_%p",
       {"batch=yes", "rows=1000", "array=100"}},
  };
  for (const WorkerCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path(), ec)) {
      if (e.path().filename().string().rfind("out_", 0) == 0) std::filesystem::remove(e.path());
    }
    SqlClient admin;
    std::vector<std::string> args = splitArgs(db_.logon());
    std::string pattern = c.pattern;
    if (pattern.rfind("+@D/", 0) == 0) {
      pattern = "+" + dir_.file(pattern.substr(4));
    } else {
      pattern = dir_.file(pattern);
    }
    args.push_back("file=" + pattern);
    args.push_back("retry=" + std::to_string(c.retry));
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = runWithFault(admin, args, c.held, c.fault, c.pauseMs);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string &m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << r.out;

    std::multiset<std::string> all;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path(), ec)) {
      if (e.path().filename().string().rfind("out_", 0) != 0) continue;
      auto part = linesOf(readFile(e.path().string()));
      all.insert(part.begin(), part.end());
    }
    if (c.status == 0) {
      // The range ran again from its start: every row once, none twice.
      EXPECT_EQ(all, whole_);
    } else {
      EXPECT_LT(all.size(), whole_.size());
      EXPECT_TRUE(std::includes(whole_.begin(), whole_.end(), all.begin(), all.end()));
      const std::string cut = readFile(dir_.file("out_0"));
      EXPECT_TRUE(cut.empty() || cut.back() == '\n');
    }
  }
}

TEST_F(ParallelFaults, CopyWorkerKilled) {
  rdtest::TestDatabase target(2);
  target.sql().exec(kCreateBig);
  // What the target must hold: the query's rows (l is 1 where the lock was taken).
  const std::string sum = "SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', id, v, l))) FROM big";
  const std::string want = db_.sql().scalar(
      "SELECT CONCAT(COUNT(*), ' ', SUM(CRC32(CONCAT_WS('|', id, v,"
      " IF(id = 1500, 1, 0))))) FROM big");
  for (int retry : {0, 3}) {
    SCOPED_TRACE("retry=" + std::to_string(retry));
    target.sql().exec("DELETE FROM big");
    SqlClient admin;
    std::vector<std::string> args = splitArgs(db_.logon());
    for (const std::string &a :
         {"load=" + target.logon(), std::string("table=big"), std::string("parallel=yes"),
          "log=" + dir_.file("log_%p"), "retry=" + std::to_string(retry)}) {
      args.push_back(a);
    }
    auto r = runWithFault(admin, args, dir_.file("log_0"), Fault::kSignal);
    EXPECT_NE(r.out.find("ERROR -- the worker of range 0 was ended by signal 9"), std::string::npos)
        << r.out;
    auto got = target.sql().query(sum)[0];
    if (retry == 0) {
      EXPECT_EQ(r.status, 1) << r.out;
      // The killed worker's LOAD DATA was never committed; the other ranges were.
      EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM big WHERE id < 1500"), "0");
      EXPECT_GT(std::stoi(*got[0]), 0);
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(*got[0] + " " + *got[1], want);
    }
  }
}

TEST_F(ParallelFaults, ServerProcessEndsDuringAParallelUnload) {
  // Without a snapshot the re-run logs on anew and is refused; in the run's
  // snapshot it takes a spare session, which died with the server.
  const struct {
    const char *snapshot;
    const char *rerun;
  } cases[] = {{"snapshot=no", "cannot connect to source database"},
               {"snapshot=table", "Lost connection to server"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.snapshot);
    rdtest::PrivateServer server(dir_.file(std::string("private_") + c.snapshot));
    ASSERT_TRUE(server.started());
    {
      SqlClient setup(server.info(), "");
      setup.exec("CREATE DATABASE f; USE f");
      setup.exec(kCreateBig);
      setup.exec(kFillBig);
    }
    SqlClient admin(server.info(), "");
    ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 10)"), "1");
    std::vector<std::string> args = splitArgs(server.logon("f"));
    args.push_back("file=" + dir_.file("out_%p"));
    args.push_back("retry=1");
    args.push_back(c.snapshot);
    BackgroundRun run(args, dir_.path());
    ASSERT_NE(waitForLockWait(admin, lock_), 0u) << "range 0 never reached row 1500";
    server.kill();
    auto r = run.wait();
    // Range 0 fails, and so does its re-run; others may have been cut too.
    EXPECT_GE(r.status, 1) << r.out;
    EXPECT_LE(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("ERROR -- fetching rows failed after"), std::string::npos) << r.out;
    const size_t fetch = r.out.find("ERROR -- fetching rows failed after");
    EXPECT_NE(r.out.find(c.rerun, fetch), std::string::npos) << r.out;
  }
}

}  // namespace
