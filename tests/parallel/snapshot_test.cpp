// A split unload or copy of a table that is being written to reads one
// moment of it: a ledger whose balances sum to a known total is changed by
// writer threads for the whole run (transfers between accounts, accounts
// moved to new keys in another range), and the files or the target must
// hold each account once with the total of that one moment; also when a
// worker is killed and its range runs again. Then the lock's refusals: no
// privilege, a transaction that holds the table, several hosts that are no
// replicas; and the binary log position reported for the snapshot.
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "parallel/ledger.h"
#include "reliability/fault_fixtures.h"
#include "rowdrain/result_codes.h"
#include "support/test_support.h"

namespace {

using rdtest::BackgroundRun;
using rdtest::fileExists;
using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::splitLines;
using rdtest::SqlClient;
using namespace rdledger;

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec(kCreateLedger);
    db_.sql().exec("INSERT INTO ledger SELECT seq, " + std::to_string(kOpening) +
                   ", RPAD(seq, 80, '.') FROM seq_1_to_" + std::to_string(kAccounts));
  }
  std::vector<std::string> splitArgs(int degree) const {
    return {"user=" + db_.logon(), "split=ledger", "splitkey=id",
            "degree=" + std::to_string(degree), "sleep=0"};
  }
  // In the test's folder: a split run writes its loader control file there.
  rdtest::RunResult run(const std::vector<std::string> &args) const {
    return runRowdrain(args, "", dir_.path());
  }
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

TEST_F(Snapshot, SplitUnloadUnderLoadReadsOneMoment) {
  LedgerLoad load(rdtest::testServer(1), db_.name(), 4);
  std::vector<std::string> args = splitArgs(8);
  args.push_back("file=" + dir_.file("u_%p"));
  const long long before = load.commits();
  auto r = run(args);
  const long long during = load.commits() - before;
  load.stop();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("snapshot: 11 sessions under a read lock on ledger held "),
            std::string::npos)
      << r.out;
  // The test server writes no binary log, and the line says so.
  EXPECT_NE(r.out.find("; no binary log position (the server writes no binary log)"),
            std::string::npos)
      << r.out;
  expectOneMoment(checkLines(rangeFiles(dir_, "u_", 8)));
  EXPECT_GT(during, 0) << "no writer committed during the run";
  EXPECT_EQ(load.failures(), 0);
  std::printf("writers committed %lld times during the run; longest commit %.1f ms\n", during,
              load.longestCommitMs());
}

TEST_F(Snapshot, KilledWorkerRunsAgainInTheSameSnapshot) {
  // Range 0 waits at one row on a lock the test holds while the writers go
  // on; then its worker is killed, and the re-run reads the range again.
  rdtest::TestDatabase target(2);
  target.sql().exec(kCreateLedger);
  const std::string lock = "rdsnap_" + db_.name();
  const struct {
    const char *what;
    int degree;
    std::vector<std::string> extra;
    std::string held;  // the file that range 0's worker holds open
  } cases[] = {
      {"unload", 8, {"file=" + dir_.file("k_%p")}, dir_.file("k_0")},
      {"copy",
       4,
       {"load=" + target.logon(), "table=ledger", "parallel=yes", "log=" + dir_.file("kc_%p")},
       dir_.file("kc_0")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SqlClient admin;
    ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock + "', 10)"), "1");
    LedgerLoad load(rdtest::testServer(1), db_.name(), 3);
    std::vector<std::string> args = splitArgs(c.degree);
    args.push_back("query=select id, bal, IF(id = " + std::to_string(kHeldAccount) +
                   ", GET_LOCK('" + lock +
                   "', 60), 0) AS pad from ledger where id >= :minrid and id < :maxrid");
    args.push_back("retry=3");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    BackgroundRun run(args, dir_.path());
    const unsigned long id = rdtest::waitForLockWait(admin, lock);
    EXPECT_NE(id, 0u) << "range 0 never reached its held row";
    // Changes pile up after the snapshot while range 0 waits.
    const long long at = load.commits();
    for (int i = 0; i < 400 && load.commits() < at + 300; ++i) usleep(10000);
    const int worker = rdtest::childHolding(run.pid(), c.held);
    EXPECT_GT(worker, 0);
    if (worker > 0) kill(worker, SIGKILL);
    if (id != 0) admin.tryExec("KILL CONNECTION " + std::to_string(id));
    admin.exec("DO RELEASE_LOCK('" + lock + "')");
    auto r = run.wait();
    load.stop();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ERROR -- the worker of range 0 was ended by signal 9"), std::string::npos)
        << r.out;
    EXPECT_GT(load.commits(), at + 300) << "too few changes after the snapshot";
    if (c.degree == 8) {
      expectOneMoment(checkLines(rangeFiles(dir_, "k_", 8)));
    } else {
      expectTargetOneMoment(target.sql());
    }
  }
}

TEST_F(Snapshot, SplitCopyUnderLoadReadsOneMoment) {
  rdtest::TestDatabase target(2);
  target.sql().exec(kCreateLedger);
  // One worker per range, and one connection sending the ranges in turn.
  for (const char *parallel : {"parallel=yes", "parallel=no"}) {
    SCOPED_TRACE(parallel);
    target.sql().exec("DELETE FROM ledger");
    LedgerLoad load(rdtest::testServer(1), db_.name(), 4);
    std::vector<std::string> args = splitArgs(4);
    args.push_back("load=" + target.logon());
    args.push_back("table=ledger");
    args.push_back(parallel);
    args.push_back("log=" + dir_.file("copylog_%p"));
    auto r = run(args);
    load.stop();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("snapshot: "), std::string::npos) << r.out;
    expectTargetOneMoment(target.sql());
  }
}

// A re-run needs a session of the snapshot: with retry=1 there is one spare,
// and two failed ranges cannot both run again in the same moment.
TEST_F(Snapshot, RangeWithoutASpareSessionFailsAndSaysWhy) {
  const std::string d = dir_.path();
  rdtest::writeFile(d + "/sink.sh",
                    "#!/bin/sh\n"
                    "echo x >> " +
                        d +
                        "/attempts_$1\n"
                        "if [ $1 -le 1 ] && [ $(wc -l < " +
                        d +
                        "/attempts_$1) -eq 1 ]; then\n"
                        "  cat >/dev/null; exit 3\n"
                        "fi\n"
                        "cat > " +
                        d + "/out_$1\n");
  std::vector<std::string> args = splitArgs(4);
  args.push_back("file=-sh " + d + "/sink.sh %p");
  args.push_back("retry=1");
  auto r = run(args);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("snapshot: 5 sessions"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR -- range 1 cannot run again in the run's snapshot: its session and "
                       "all 1 spare sessions in that snapshot have been used"),
            std::string::npos)
      << r.out;
  // It is not said to be run again either.
  for (const std::string &line : splitLines(r.out)) {
    EXPECT_FALSE(line.rfind("range 1 failed (", 0) == 0 &&
                 line.find("it is run again.") != std::string::npos)
        << line;
  }
  // Range 0 ran again on the spare; range 1 did not run a second time.
  EXPECT_EQ(splitLines(readFile(d + "/attempts_0")).size(), 2u);
  EXPECT_EQ(splitLines(readFile(d + "/attempts_1")).size(), 1u);
  EXPECT_TRUE(fileExists(d + "/out_0"));
  EXPECT_FALSE(fileExists(d + "/out_1"));
}

// The statements after the reading (postsql) commit as on any session: the
// snapshot transaction ends before them and never takes them down with it.
TEST_F(Snapshot, PostsqlOfEveryRangeIsKept) {
  rdtest::TestDatabase target(2);
  target.sql().exec(kCreateLedger);
  db_.sql().exec("CREATE TABLE audit (what VARCHAR(20)) ENGINE=InnoDB");
  const struct {
    const char *what;
    std::vector<std::string> extra;
  } cases[] = {
      {"unload", {"file=" + dir_.file("a_%p")}},
      {"copy, one worker per range", {"load=" + target.logon(), "table=ledger", "parallel=yes"}},
      {"copy over one connection", {"load=" + target.logon(), "table=ledger"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    db_.sql().exec("DELETE FROM audit");
    target.sql().exec("DELETE FROM ledger");
    std::vector<std::string> args = splitArgs(4);
    args.push_back("postsql=INSERT INTO audit VALUES ('done')");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("snapshot: "), std::string::npos) << r.out;
    EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM audit"), "4");
  }
}

// Every range reads at the level its snapshot needs: REPEATABLE READ in a
// snapshot (at READ COMMITTED the snapshot would be no snapshot at all, each
// statement reading the latest rows), READ COMMITTED without one. The
// query's own column shows the level of the session that read each row.
// (The global lock's sessions are set up alike; that lock would wait for
// the other tests' transactions on the shared server.)
TEST_F(Snapshot, EveryRangeReadsAtTheLevelOfItsSnapshot) {
  const struct {
    const char *snapshot;
    const char *level;
  } cases[] = {{"snapshot=table", "REPEATABLE-READ"}, {"snapshot=no", "READ-COMMITTED"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.snapshot);
    std::vector<std::string> args = splitArgs(4);
    args.push_back(c.snapshot);
    args.push_back(
        "query=SELECT id, @@SESSION.tx_isolation FROM ledger WHERE id >= :minrid AND id < "
        ":maxrid");
    args.push_back("file=" + dir_.file(std::string("iso_") + (c.snapshot + 9) + "_%p"));
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    size_t rows = 0;
    for (int i = 0; i < 4; ++i) {
      for (const std::string &line : splitLines(readFile(
               dir_.file(std::string("iso_") + (c.snapshot + 9) + "_" + std::to_string(i))))) {
        EXPECT_EQ(line.substr(line.find(',') + 1), c.level) << line;
        ++rows;
      }
    }
    EXPECT_EQ(rows, static_cast<size_t>(kAccounts));
  }
}

// Users with and without the lock's privileges: the table lock needs only
// LOCK TABLES; where the lock is refused, nothing is read or written.
struct PrivilegeCase {
  const char *what;
  const char *grants;
  const char *snapshot;
  int status;
  const char *message;
};

TEST_F(Snapshot, LockPrivilegesDecideAndRefusalsWriteNothing) {
  const PrivilegeCase cases[] = {
      {"LOCK TABLES, table lock", "SELECT, LOCK TABLES", "snapshot=table", 0,
       "snapshot: 6 sessions under a read lock on ledger held "},
      {"LOCK TABLES, global lock", "SELECT, LOCK TABLES", "snapshot=server", 17,
       "it needs the RELOAD privilege; snapshot=table needs only LOCK TABLES on ledger. "
       "snapshot=no reads every range without a snapshot. Nothing was read."},
      {"neither, table lock", "SELECT", "snapshot=table", 17,
       "it needs the LOCK TABLES privilege on the database of that table. snapshot=no reads "
       "every range without a snapshot. Nothing was read."},
      {"neither, global lock", "SELECT", "snapshot=server", 17, "it needs the RELOAD privilege"},
      {"neither, no snapshot", "SELECT", "snapshot=no", 0, "rows exported"},
  };
  SqlClient admin;
  const std::string user = "rd_snap_priv";
  for (const PrivilegeCase &c : cases) {
    SCOPED_TRACE(c.what);
    admin.exec("DROP USER IF EXISTS " + user + "@'%'");
    admin.exec("CREATE USER " + user + "@'%' IDENTIFIED BY 'pw'");
    admin.exec(std::string("GRANT ") + c.grants + " ON `" + db_.name() + "`.* TO " + user + "@'%'");
    const std::string prefix = std::string("p") + std::to_string(&c - cases) + "_";
    // Consistency through the table lock alone is shown under writers; the
    // run without a snapshot reads the ledger at rest.
    std::unique_ptr<LedgerLoad> load;
    if (std::string(c.snapshot) != "snapshot=no") {
      load = std::make_unique<LedgerLoad>(rdtest::testServer(1), db_.name(), 3);
    }
    auto r = run({"user=" + user + "/pw@127.0.0.1:" + std::to_string(rdtest::testServer(1).port) +
                      ":" + db_.name(),
                  "split=ledger", "splitkey=id", "degree=4", c.snapshot, "retry=2",
                  "file=" + dir_.file(prefix + "%p")});
    if (load) load->stop();
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.status == 0) {
      expectOneMoment(checkLines(rangeFiles(dir_, prefix, 4)));
    } else {
      for (int i = 0; i < 4; ++i) EXPECT_FALSE(fileExists(dir_.file(prefix + std::to_string(i))));
    }
  }
  admin.exec("DROP USER IF EXISTS " + user + "@'%'");
}

TEST_F(Snapshot, SessionsBeyondTheUsersLimitFailTheRunOnceBeforeAnyRead) {
  // The sessions of the snapshot open side by side; whichever of them the
  // server refuses, the run says so once, with how many sessions the
  // snapshot takes and how to need fewer, and neither locks nor reads.
  SqlClient admin;
  const std::string user = "rd_snap_limit";
  admin.exec("DROP USER IF EXISTS " + user + "@'%'");
  admin.exec("CREATE USER " + user + "@'%' IDENTIFIED BY 'pw' WITH MAX_USER_CONNECTIONS 5");
  admin.exec("GRANT SELECT, LOCK TABLES ON `" + db_.name() + "`.* TO " + user + "@'%'");
  auto r = run({"user=" + user + "/pw@127.0.0.1:" + std::to_string(rdtest::testServer(1).port) +
                    ":" + db_.name(),
                "split=ledger", "splitkey=id", "degree=8", "file=" + dir_.file("lim_%p")});
  EXPECT_EQ(r.status, kResultSnapshot) << r.out;
  const std::string refused = "has exceeded the 'max_user_connections' resource";
  const size_t first = r.out.find(refused);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(refused, first + 1), std::string::npos) << r.out;
  const std::string why =
      "ERROR -- the snapshot of the split takes 11 sessions at once besides the run's own";
  const size_t said = r.out.find(why);
  ASSERT_NE(said, std::string::npos) << r.out;
  EXPECT_GT(said, first) << r.out;
  EXPECT_EQ(r.out.find(why, said + 1), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("give a smaller degree= or retry="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("cannot connect to source database"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("snapshot: "), std::string::npos) << r.out;
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(fileExists(dir_.file("lim_" + std::to_string(i))));
  admin.exec("DROP USER IF EXISTS " + user + "@'%'");
}

TEST_F(Snapshot, LockWaitEndsAfterTheSettingWhileATransactionHoldsTheTable) {
  rdtest::TestDatabase target(2);
  target.sql().exec(kCreateLedger);
  const std::string tableWait =
      "ERROR -- the read lock on the table was not granted within 2 seconds (lockwait=2): a "
      "transaction that has changed the table and not yet ended, or a lock of another session, "
      "holds it";
  const std::string globalWait =
      "ERROR -- the global read lock was not granted within 2 seconds (lockwait=2): a "
      "transaction, a long statement or a lock of another session holds it";
  const struct {
    const char *what;
    std::vector<std::string> hold;  // what the other session does first
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {"unload, open transaction",
       {"BEGIN", "UPDATE ledger SET bal = bal + 0 WHERE id = 1"},
       {"file=" + dir_.file("w_%p")},
       tableWait},
      {"copy, open transaction",
       {"BEGIN", "UPDATE ledger SET bal = bal + 0 WHERE id = 1"},
       {"load=" + target.logon(), "table=ledger"},
       tableWait},
      {"unload, write lock",
       {"LOCK TABLES ledger WRITE"},
       {"file=" + dir_.file("w_%p")},
       tableWait},
      {"global lock, write lock",
       {"LOCK TABLES ledger WRITE"},
       {"file=" + dir_.file("w_%p"), "snapshot=server"},
       globalWait},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SqlClient holder(1, db_.name());
    for (const std::string &sql : c.hold) holder.exec(sql);
    std::vector<std::string> args = splitArgs(4);
    args.push_back("lockwait=2");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run(args);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 17) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("snapshot=no reads every range without a snapshot"), std::string::npos);
    EXPECT_GE(s, 1.9);
    EXPECT_LT(s, 30.0);
    EXPECT_FALSE(fileExists(dir_.file("w_0")));
    EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM ledger"), "0");
    holder.tryExec("ROLLBACK");
    holder.tryExec("UNLOCK TABLES");
  }
}

TEST_F(Snapshot, SeveralHostsThatAreNoReplicasAreRefusedWithTheWayWithout) {
  // Both listed hosts are the test server: a list of hosts is read at one
  // position only when they are a primary and its replicas, each once.
  const std::string port = std::to_string(rdtest::testServer(1).port);
  const std::string logon = "root@127.0.0.1,127.0.0.1:" + port + ":" + db_.name();
  auto r = run(
      {"user=" + logon, "split=ledger", "splitkey=id", "degree=4", "file=" + dir_.file("h_%p")});
  EXPECT_EQ(r.status, 19) << r.out;
  EXPECT_NE(r.out.find("ERROR -- host 127.0.0.1 cannot be read at the run's replication position: "
                       "it has the server id 1 of 127.0.0.1: each server is listed once, and "
                       "servers that replicate each other have server ids of their own. "
                       "snapshot=no reads every range without a snapshot. Nothing was read."),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fileExists(dir_.file("h_0")));
  r = run({"user=" + logon, "split=ledger", "splitkey=id", "degree=4", "snapshot=no",
           "file=" + dir_.file("n_%p")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(checkLines(rangeFiles(dir_, "n_", 4)).rows, kAccounts);
  r = run({"user=" + db_.logon(), "split=ledger", "splitkey=id", "degree=4", "snapshot=tables",
           "file=" + dir_.file("b_%p")});
  EXPECT_EQ(r.status, 14) << r.out;
  EXPECT_NE(r.out.find("ERROR -- snapshot= takes table, server or no."), std::string::npos);
  EXPECT_FALSE(fileExists(dir_.file("b_0")));
}

// The position reported for the snapshot is the server's: on an idle server
// it equals what the server reports after the run; with writers it is one
// that the data read matches (every transfer up to it, none after it).
TEST_F(Snapshot, ReportedPositionIsTheServersPositionOfTheSnapshot) {
  rdtest::PrivateServer server(dir_.file("binlog"), "--binlog");
  ASSERT_TRUE(server.started());
  SqlClient setup(server.info(), "");
  setup.exec("CREATE DATABASE b; USE b");
  setup.exec(kCreateLedger);
  setup.exec("INSERT INTO ledger SELECT seq, 1000, '' FROM seq_1_to_2000");
  const std::regex line("binary log position ([^:\\s]+):([0-9]+), GTID position '([^']*)'");
  for (const char *mode : {"snapshot=table", "snapshot=server"}) {
    SCOPED_TRACE(mode);
    setup.exec("UPDATE ledger SET bal = bal + 1 WHERE id = 7");  // the position moves on
    auto r = run({"user=" + server.logon("b"), "split=ledger", "splitkey=id", "degree=4", mode,
                  "file=" + dir_.file("pos_%p")});
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
    auto status = setup.query("SHOW MASTER STATUS")[0];
    EXPECT_EQ(m[1].str(), *status[0]);
    EXPECT_EQ(m[2].str(), *status[1]);
    EXPECT_EQ(m[3].str(), setup.scalar("SELECT @@GLOBAL.gtid_binlog_pos"));
    EXPECT_NE(m[3].str(), "");
  }

  // Under writers: the balances read are the opening ones plus exactly the
  // transfers committed up to the reported GTID position.
  for (const char *mode : {"snapshot=table", "snapshot=server"}) {
    SCOPED_TRACE(std::string("under writers, ") + mode);
    setup.exec("DROP TABLE ledger");
    setup.exec(kCreateLedger);
    setup.exec("INSERT INTO ledger SELECT seq, " + std::to_string(kOpening) +
               ", RPAD(seq, 80, '.') FROM seq_1_to_" + std::to_string(kAccounts));
    const std::string prefix = std::string("load_") + mode + "_";
    LedgerLoad load(server.info(), "b", 3, true);
    auto r = run({"user=" + server.logon("b"), "split=ledger", "splitkey=id", "degree=4", mode,
                  "file=" + dir_.file(prefix + "%p")});
    usleep(100000);  // some commits after the run too
    load.stop();
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
    EXPECT_EQ(load.failures(), 0);
    expectBalancesAt(rangeFiles(dir_, prefix, 4), load.transfers(), m[3].str());
  }
}

// A table of an engine without transactions (MyISAM) is not in any
// snapshot: its rows are those of the moment each range reads them, unless
// its read lock is kept until every range has been read, re-runs too. Two
// writers move rows of the first range to keys of the last and rows of the
// last to keys of the first, one at a time; the last range fails once
// (its command fails) and runs again after a pause, in which
// rows moved would be read twice, or not at all. The files must hold the
// table as it was after some number of each writer's moves, each row once.
// Without RELOAD the lock that is kept cannot be had, and nothing is read.
// A view over the table is read the same way: the server names no engine
// for it, so its lock is kept too. A writer that locks the table for
// writing (LOCK TABLES ... WRITE) waits for the kept lock, and every
// session that opens the table after it waits behind it: the run stops
// after lockwait= seconds and says why, and the writer goes on (the
// writer's own wait, 5 seconds, ends a run that would wait for it).
TEST_F(Snapshot, TableWithoutTransactionsIsReadAtOneMomentUnderItsKeptLock) {
  rdtest::PrivateServer server(dir_.file("myisam"));
  ASSERT_TRUE(server.started());
  SqlClient setup(server.info(), "");
  setup.exec("CREATE DATABASE m; USE m");
  constexpr int kDegree = 4;
  constexpr long long kRows = 100000;
  constexpr long long kShift = kRows - kRows / kDegree;
  constexpr long long kMoves = kRows / kDegree / 2;  // of each writer, at most
  // Row o starts at key 4(o-1)+1. Writer 0's move k takes row 1+k, of the
  // first range, to the key 4(o-1+kShift)+2 in the last; writer 1's takes
  // row kRows-k back to 4(o-1-kShift)+2 in the first. No two moves meet on
  // one key, and the keys stay within those the split cut.
  setup.exec("CREATE TABLE mm (id BIGINT PRIMARY KEY, o BIGINT NOT NULL) ENGINE=MyISAM");
  setup.exec("INSERT INTO mm SELECT 4 * (seq - 1) + 1, seq FROM seq_1_to_" + std::to_string(kRows));
  setup.exec("CREATE VIEW vm AS SELECT * FROM mm");
  auto moved = [](int w, long long k) { return w == 0 ? 1 + k : kRows - k; };
  auto target = [](int w, long long o) { return 4 * (o - 1 + (w == 0 ? kShift : -kShift)) + 2; };
  setup.exec("CREATE USER rd_keep@'%' IDENTIFIED BY 'pw'");
  setup.exec("GRANT SELECT, LOCK TABLES ON m.* TO rd_keep@'%'");
  const std::string port = std::to_string(server.info().port);
  // sink.sh RANGE PREFIX: the last range's first attempt fails.
  const std::string d = dir_.path();
  rdtest::writeFile(d + "/sink.sh",
                    "#!/bin/sh\n"
                    "echo x >> " +
                        d +
                        "/$2att_$1\n"
                        "if [ $1 -eq " +
                        std::to_string(kDegree - 1) + " ] && [ $(wc -l < " + d +
                        "/$2att_$1) -eq 1 ]; then\n"
                        "  cat >/dev/null; exit 3\n"
                        "fi\n"
                        "cat > " +
                        d + "/$2$1\n");
  const char kKept[] =
      "snapshot: the table mm (MyISAM) does not know transactions: its read lock is held until "
      "every range is read, and writers to it wait until then.";
  const char kKeptView[] =
      "snapshot: the view vm may read tables that do not know transactions: its read lock is held "
      "until every range is read, and writers to its tables wait until then.";
  const struct {
    const char *what;
    std::string logon;
    const char *split;
    const char *snapshot;
    int status;
    const char *message;
    bool lockTables;  // a writer locks the table for writing again and again
  } cases[] = {
      {"table lock", server.logon("m"), "mm", "snapshot=table", 0, kKept, false},
      {"global lock", server.logon("m"), "mm", "snapshot=server", 0, kKept, false},
      {"view, table lock", server.logon("m"), "vm", "snapshot=table", 0, kKeptView, false},
      {"view, global lock", server.logon("m"), "vm", "snapshot=server", 0, kKeptView, false},
      {"table lock without RELOAD", "rd_keep/pw@127.0.0.1:" + port + ":m", "mm", "snapshot=table",
       17,
       "the table does not know transactions, and the read lock kept on it until every range is "
       "read (FLUSH TABLES ... WITH READ LOCK) needs the RELOAD privilege and LOCK TABLES on the "
       "database of that table. snapshot=no reads every range without a snapshot. Nothing was "
       "read.",
       false},
      {"table lock, a writer under LOCK TABLES", server.logon("m"), "mm", "snapshot=table", 17,
       "ERROR -- the sessions of the snapshot could not open mm within 2 seconds (lockwait=2): "
       "another session waits to lock it for writing (LOCK TABLES ... WRITE, or a change of its "
       "definition) behind the read lock kept on it, and every read of it that starts later waits "
       "behind that session. snapshot=no reads every range without a snapshot. Nothing was read.",
       true},
      {"view, global lock, a writer under LOCK TABLES", server.logon("m"), "vm", "snapshot=server",
       17, "ERROR -- the sessions of the snapshot could not open vm within 2 seconds (lockwait=2)",
       true},
  };
  long long done[2] = {0, 0};  // each writer's moves so far, over all cases
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> stop{false};
    std::atomic<long long> moves[2] = {done[0], done[1]};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
      writers.emplace_back([&, w] {
        SqlClient conn(server.info(), "m");
        conn.exec("SET SESSION lock_wait_timeout = 60");
        for (long long k = moves[w].load(); !stop && k < kMoves; ++k) {
          const long long o = moved(w, k);
          if (conn.tryExec("UPDATE mm SET id = " + std::to_string(target(w, o)) +
                           " WHERE id = " + std::to_string(4 * (o - 1) + 1)) != 0)
            break;
          moves[w] = k + 1;
        }
      });
    }
    while (moves[0].load() < done[0] + 100 || moves[1].load() < done[1] + 100) usleep(1000);
    std::atomic<long long> locked{0};
    if (c.lockTables) {
      writers.emplace_back([&] {
        SqlClient conn(server.info(), "m");
        conn.exec("SET SESSION lock_wait_timeout = 5");
        while (!stop) {
          if (conn.tryExec("LOCK TABLES mm WRITE") == 0) ++locked;
          conn.tryExec("UNLOCK TABLES");
        }
      });
    }
    while (c.lockTables && locked.load() < 10) usleep(1000);
    const std::string prefix = std::string("mm") + std::to_string(&c - cases) + "_";
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> args = {"user=" + c.logon, std::string("split=") + c.split,
                                     "splitkey=id",     "degree=" + std::to_string(kDegree),
                                     c.snapshot,        "retry=1",
                                     "sleep=2",         "file=-sh " + d + "/sink.sh %p " + prefix};
    if (c.lockTables) args.push_back("lockwait=2");
    auto r = run(args);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long long lockedThen = locked.load();
    if (c.lockTables) {
      // The writer locks the table again once the run has let it go.
      for (int i = 0; i < 500 && locked.load() < lockedThen + 10; ++i) usleep(10000);
      EXPECT_GE(locked.load(), lockedThen + 10) << "the writer did not go on after the run";
      EXPECT_LT(took, 4.5) << "the run waited for the writer";
    }
    stop = true;
    for (std::thread &t : writers) t.join();
    const long long before[2] = {done[0], done[1]};
    for (int w = 0; w < 2; ++w) done[w] = moves[w].load();
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.status != 0) {
      for (int p = 0; p < kDegree; ++p)
        EXPECT_FALSE(fileExists(dir_.file(prefix + std::to_string(p))));
      continue;
    }
    EXPECT_NE(
        r.out.find("range " + std::to_string(kDegree - 1) + " failed (status 2); it is run again."),
        std::string::npos)
        << r.out;
    // Each row once, at its first key or where its move took it.
    std::map<long long, long long> keyOf;  // o -> id
    std::set<long long> keys;
    long long lines = 0, twiceKeys = 0, twiceRows = 0, bad = 0;
    for (int p = 0; p < kDegree; ++p) {
      for (const std::string &line : splitLines(readFile(dir_.file(prefix + std::to_string(p))))) {
        ++lines;
        long long id = 0, o = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld", &id, &o) != 2) {
          ++bad;
          continue;
        }
        twiceKeys += keys.insert(id).second ? 0 : 1;
        twiceRows += keyOf.emplace(o, id).second ? 0 : 1;
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(twiceKeys, 0) << "keys read twice";
    EXPECT_EQ(twiceRows, 0) << "rows read twice";
    EXPECT_EQ(lines, kRows);
    EXPECT_EQ(static_cast<long long>(keyOf.size()), kRows) << "rows not read";
    // The rows moved are each writer's first moves, none missing, none after.
    for (int w = 0; w < 2; ++w) {
      long long m = 0;
      while (m < kMoves && keyOf.count(moved(w, m)) == 1 &&
             keyOf[moved(w, m)] == target(w, moved(w, m)))
        ++m;
      long long later = 0;  // rows missing, or moved after the m-th move
      for (long long k = m; k < kMoves; ++k) {
        const auto at = keyOf.find(moved(w, k));
        later += at == keyOf.end() || at->second != 4 * (at->first - 1) + 1 ? 1 : 0;
      }
      EXPECT_EQ(later, 0) << "writer " << w << ": rows of moves after its move " << m
                          << " are missing or moved";
      EXPECT_GE(m, before[w] + 100) << "writer " << w;
      EXPECT_GT(done[w], m) << "writer " << w << " made no move after the run";
    }
  }
}

}  // namespace
