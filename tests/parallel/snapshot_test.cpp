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

#include "reliability/fault_fixtures.h"
#include "support/test_support.h"

namespace {

using rdtest::BackgroundRun;
using rdtest::fileExists;
using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::splitLines;
using rdtest::SqlClient;

constexpr long long kAccounts = 60000;
constexpr long long kOpening = 1000;     // every account's opening balance
constexpr long long kStep = 100000000;   // a moved account's key grows by this
constexpr long long kMovedEvery = 7;     // accounts whose number is a multiple move
constexpr long long kHeldAccount = 500;  // the row at which range 0 may wait on a lock
constexpr long long kTotal = kAccounts * kOpening;

const char kCreateLedger[] =
    "CREATE TABLE ledger (id BIGINT PRIMARY KEY, bal BIGINT NOT NULL, pad CHAR(80) NOT NULL)"
    " ENGINE=InnoDB";

// Writer sessions on the ledger: transfers between two accounts that never
// move, in one transaction each, and one session that moves accounts to a
// key in the last range (delete and insert in one transaction). The sum and
// the number of accounts stay the same at every commit.
// With gtids, every transfer is kept with the GTID sequence number of its
// commit, so that the ledger of any position can be worked out.
struct Transfer {
  long long seq, from, to, amount;
};

class LedgerLoad {
 public:
  LedgerLoad(const rdtest::ServerInfo &server, const std::string &database, int transfers,
             bool gtids = false)
      : server_(server), database_(database), gtids_(gtids) {
    for (int t = 0; t < transfers; ++t) threads_.emplace_back([this, t] { transfer(t); });
    threads_.emplace_back([this] { move(); });
    // Every writer has committed something before the run starts.
    for (int i = 0; i < 1000 && commits_.load() < 50; ++i) usleep(5000);
  }
  ~LedgerLoad() { stop(); }
  void stop() {
    stop_ = true;
    for (std::thread &t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  long long commits() const { return commits_.load(); }
  std::vector<Transfer> transfers() {
    std::lock_guard<std::mutex> hold(mutex_);
    return done_;
  }
  long long failures() const { return failures_.load(); }
  // The longest time one commit (statement to its answer) took, in ms.
  double longestCommitMs() const { return longest_us_.load() / 1000.0; }

 private:
  MYSQL *connect() {
    MYSQL *conn = mysql_init(nullptr);
    if (mysql_real_connect(conn, nullptr, "root", "", database_.c_str(), 0, server_.socket.c_str(),
                           0) == nullptr) {
      mysql_close(conn);
      ++failures_;
      return nullptr;
    }
    return conn;
  }
  bool run(MYSQL *conn, const std::string &sql) {
    if (mysql_query(conn, sql.c_str()) == 0) return true;
    mysql_query(conn, "ROLLBACK");
    return false;
  }
  bool timedCommit(MYSQL *conn) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run(conn, "COMMIT")) {
      ++failures_;
      return false;
    }
    const long long us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    long long seen = longest_us_.load();
    while (us > seen && !longest_us_.compare_exchange_weak(seen, us)) {
    }
    ++commits_;
    return true;
  }
  // The sequence number of the session's last commit (domain-server-seq).
  long long lastSeq(MYSQL *conn) {
    long long seq = -1;
    if (mysql_query(conn, "SELECT @@last_gtid") != 0) return seq;
    MYSQL_RES *res = mysql_store_result(conn);
    MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
    if (row != nullptr && row[0] != nullptr) {
      const std::string g = row[0];
      if (g.rfind('-') != std::string::npos) seq = std::stoll(g.substr(g.rfind('-') + 1));
    }
    if (res != nullptr) mysql_free_result(res);
    return seq;
  }
  void transfer(int seed) {
    MYSQL *conn = connect();
    if (conn == nullptr) return;
    std::mt19937_64 rng(static_cast<unsigned>(seed) * 7919u + 17u);
    std::uniform_int_distribution<long long> pick(1, kAccounts);
    auto unmoved = [&] {
      long long a;
      do a = pick(rng);
      while (a % kMovedEvery == 0);
      return a;
    };
    while (!stop_) {
      const long long from = unmoved(), to = unmoved(), amount = pick(rng) % 50 + 1;
      if (from == to) continue;
      // Both rows in one transaction: the sum holds at every commit. The
      // lower key first, so that two transfers never wait on each other.
      const long long first = std::min(from, to), second = std::max(from, to);
      const long long d1 = first == from ? -amount : amount;
      if (!run(conn, "BEGIN") ||
          !run(conn, "UPDATE ledger SET bal = bal + " + std::to_string(d1) +
                         " WHERE id = " + std::to_string(first)) ||
          !run(conn, "UPDATE ledger SET bal = bal + " + std::to_string(-d1) +
                         " WHERE id = " + std::to_string(second))) {
        ++failures_;
        continue;
      }
      if (timedCommit(conn) && gtids_) {
        const long long seq = lastSeq(conn);
        if (seq < 0) ++failures_;
        std::lock_guard<std::mutex> hold(mutex_);
        done_.push_back({seq, from, to, amount});
      }
    }
    mysql_close(conn);
  }
  void move() {
    MYSQL *conn = connect();
    if (conn == nullptr) return;
    std::vector<long long> keys;
    for (long long a = kMovedEvery; a <= kAccounts; a += kMovedEvery) keys.push_back(a);
    std::mt19937_64 rng(4711);
    while (!stop_) {
      long long &key = keys[rng() % keys.size()];
      const std::string from = std::to_string(key), to = std::to_string(key + kStep);
      if (!run(conn, "BEGIN") ||
          !run(conn, "INSERT INTO ledger SELECT id + " + std::to_string(kStep) +
                         ", bal, pad FROM ledger WHERE id = " + from) ||
          !run(conn, "DELETE FROM ledger WHERE id = " + from)) {
        ++failures_;
        continue;
      }
      timedCommit(conn);
      key += kStep;
    }
    mysql_close(conn);
  }

  const rdtest::ServerInfo server_;
  const std::string database_;
  const bool gtids_;
  std::mutex mutex_;
  std::vector<Transfer> done_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> commits_{0};
  std::atomic<long long> failures_{0};
  std::atomic<long long> longest_us_{0};
};

// What one moment of the ledger must look like.
struct LedgerCheck {
  long long rows = 0;
  long long sum = 0;
  long long keysTwice = 0;
  long long accounts = 0;  // distinct account numbers (key modulo kStep)
};

// The rows of the data files: "id,bal,..." lines.
LedgerCheck checkLines(const std::vector<std::string> &lines) {
  LedgerCheck c;
  std::set<long long> keys, accounts;
  for (const std::string &l : lines) {
    const long long id = std::stoll(l);
    const long long bal = std::stoll(l.substr(l.find(',') + 1));
    ++c.rows;
    c.sum += bal;
    if (!keys.insert(id).second) ++c.keysTwice;
    accounts.insert(id % kStep);
  }
  c.accounts = static_cast<long long>(accounts.size());
  return c;
}

void expectOneMoment(const LedgerCheck &c) {
  EXPECT_EQ(c.sum, kTotal);
  EXPECT_EQ(c.keysTwice, 0);
  EXPECT_EQ(c.rows, kAccounts);
  EXPECT_EQ(c.accounts, kAccounts);
}

// The same of a copy's target table, whose key allows no key twice.
void expectTargetOneMoment(SqlClient &target) {
  auto got = target.query("SELECT COUNT(*), SUM(bal), COUNT(DISTINCT id MOD " +
                          std::to_string(kStep) + ") FROM ledger")[0];
  EXPECT_EQ(*got[0], std::to_string(kAccounts));
  EXPECT_EQ(*got[1], std::to_string(kTotal));
  EXPECT_EQ(*got[2], std::to_string(kAccounts));
}

std::vector<std::string> rangeFiles(const rdtest::TempDir &dir, const std::string &prefix, int n) {
  std::vector<std::string> all;
  for (int i = 0; i < n; ++i) {
    const std::string f = dir.file(prefix + std::to_string(i));
    for (std::string &l : splitLines(readFile(f))) all.push_back(std::move(l));
  }
  return all;
}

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
    ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock + "', 0)"), "1");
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
  // Both listed hosts are the test server, which is no replica: a list of
  // hosts is read at one position only when they replicate one primary.
  const std::string port = std::to_string(rdtest::testServer(1).port);
  const std::string logon = "root@127.0.0.1,127.0.0.1:" + port + ":" + db_.name();
  auto r = run(
      {"user=" + logon, "split=ledger", "splitkey=id", "degree=4", "file=" + dir_.file("h_%p")});
  EXPECT_EQ(r.status, 19) << r.out;
  EXPECT_NE(r.out.find("ERROR -- host 127.0.0.1 cannot be read at the run's replication position: "
                       "it is not a replica, nor is 127.0.0.1: the hosts must be one primary and "
                       "its replicas, or replicas of one primary. snapshot=no reads every range "
                       "without a snapshot. Nothing was read."),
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
    const std::string gtid = m[3].str();
    ASSERT_EQ(std::count(gtid.begin(), gtid.end(), '-'), 2) << gtid;
    const long long at = std::stoll(gtid.substr(gtid.rfind('-') + 1));
    std::map<long long, long long> want;
    for (long long a = 1; a <= kAccounts; ++a) want[a] = kOpening;
    long long before = 0, after = 0;
    for (const Transfer &t : load.transfers()) {
      if (t.seq > at) {
        ++after;
        continue;
      }
      ++before;
      want[t.from] -= t.amount;
      want[t.to] += t.amount;
    }
    EXPECT_GT(before, 0) << "no transfer before the snapshot";
    EXPECT_GT(after, 0) << "no transfer after the snapshot";
    EXPECT_EQ(load.failures(), 0);
    std::map<long long, long long> got;
    long long mismatched = 0;
    for (const std::string &l : rangeFiles(dir_, prefix, 4)) {
      const long long account = std::stoll(l) % kStep;
      const long long bal = std::stoll(l.substr(l.find(',') + 1));
      if (!got.emplace(account, bal).second || want[account] != bal) ++mismatched;
    }
    EXPECT_EQ(got.size(), static_cast<size_t>(kAccounts));
    EXPECT_EQ(mismatched, 0) << "balances that do not match the position " << gtid;
  }
}

}  // namespace
