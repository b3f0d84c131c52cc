// A split over a primary and its replicas reads one replication position:
// the ledger, changed by writers on the primary for the whole run, is read
// over all three hosts and over the two replicas alone (one delayed, so
// that lag is real), and the files hold each account once with the
// balances of exactly the reported GTID position; every host served its
// ranges, and the appliers run again afterwards, also when the run is ended
// by SIGTERM while they are held and when a worker is killed. Then the
// refusals: hosts that do not replicate each other, an applier stopped with
// an error, missing privileges, lag past maxlag.
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "parallel/ledger.h"
#include "reliability/fault_fixtures.h"
#include "support/test_support.h"

namespace {

using namespace rdledger;
using rdtest::BackgroundRun;
using rdtest::fileExists;
using rdtest::SqlClient;

const char kAllHosts[] = "127.0.0.1,127.0.0.2,127.0.0.3";
const char kReplicas[] = "127.0.0.2,127.0.0.3";

// One field of SHOW SLAVE STATUS of a server, by name; empty when none.
std::string slaveField(const rdtest::ServerInfo &server, const char *name) {
  SqlClient c(server, "");
  if (mysql_query(c.handle(), "SHOW SLAVE STATUS") != 0) return "";
  MYSQL_RES *res = mysql_store_result(c.handle());
  if (res == nullptr) return "";
  std::string value;
  MYSQL_ROW row = mysql_fetch_row(res);
  MYSQL_FIELD *fields = mysql_fetch_fields(res);
  for (unsigned i = 0; row != nullptr && i < mysql_num_fields(res); ++i) {
    if (std::string(fields[i].name) == name) value = row[i] != nullptr ? row[i] : "";
  }
  mysql_free_result(res);
  return value;
}

long long stmtExecutes(const rdtest::ServerInfo &server) {
  SqlClient c(server, "");
  return std::stoll(*c.query("SHOW GLOBAL STATUS LIKE 'Com_stmt_execute'")[0][1]);
}

class ReplicaSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers_.started());
    SqlClient(servers_.server(0), "").exec("CREATE DATABASE rl");
    freshLedger();
  }
  // The opening balances at the opening keys, on every host.
  void freshLedger() {
    SqlClient p(servers_.server(0), "rl");
    p.exec("DROP TABLE IF EXISTS ledger");
    p.exec(kCreateLedger);
    p.exec("INSERT INTO ledger SELECT seq, " + std::to_string(kOpening) +
           ", RPAD(seq, 80, '.') FROM seq_1_to_" + std::to_string(kAccounts));
    ASSERT_TRUE(servers_.waitCaughtUp());
  }
  const rdtest::ServerInfo &primary() const { return servers_.server(0); }
  std::vector<std::string> splitArgs(const std::string &hosts, int degree,
                                     const std::string &prefix) const {
    return {
        "user=" + servers_.logon(hosts, "rl"), "split=ledger", "splitkey=id",
        "degree=" + std::to_string(degree),    "sleep=0",      "file=" + dir_.file(prefix + "%p")};
  }
  rdtest::RunResult run(const std::vector<std::string> &args) const {
    return rdtest::runRowdrain(args, "", dir_.path());
  }
  // Both replicas' threads run again (within a few seconds) and no UNTIL
  // is left in force.
  void expectAppliersRun() const {
    for (int i = 1; i <= 2; ++i) {
      SCOPED_TRACE("replica " + std::to_string(i));
      std::string io, sql, until;
      for (int t = 0; t < 500; ++t) {
        io = slaveField(servers_.server(i), "Slave_IO_Running");
        sql = slaveField(servers_.server(i), "Slave_SQL_Running");
        until = slaveField(servers_.server(i), "Until_Condition");
        if (io == "Yes" && sql == "Yes" && until == "None") break;
        usleep(20000);
      }
      EXPECT_EQ(io, "Yes");
      EXPECT_EQ(sql, "Yes");
      EXPECT_EQ(until, "None");
    }
  }
  rdtest::TempDir dir_;
  rdtest::ReplicaServers servers_{dir_.file("servers")};
};

const std::regex kPositionLine(
    "snapshot: [0-9]+ sessions on ([0-9]+) hosts at GTID position "
    "'([^']*)'");

TEST_F(ReplicaSnapshot, PrimaryAndReplicasOrReplicasAloneReadOnePosition) {
  const struct {
    const char *what;
    const char *hosts;
    std::vector<int> servers;  // server of each listed host
    int degree;
    const char *lock;  // expected in the snapshot line
    bool copy;         // a copy into the second test server (extra says how)
    std::vector<std::string> extra;
  } cases[] = {
      {"primary and both replicas",
       kAllHosts,
       {0, 1, 2},
       6,
       "primary 127.0.0.1 under a read lock on ledger held ",
       false,
       {"manifest=" + dir_.file("o0.json")}},
      {"both replicas alone", kReplicas, {1, 2}, 4, "replicas only, no lock", false, {}},
      {"a replica listed before the primary",
       "127.0.0.2,127.0.0.1,127.0.0.3",
       {1, 0, 2},
       6,
       "primary 127.0.0.1 under a read lock on ledger held ",
       false,
       {}},
      {"the global lock on the primary",
       kAllHosts,
       {0, 1, 2},
       6,
       "primary 127.0.0.1 under a global read lock held ",
       false,
       {"snapshot=server"}},
      {"copy from the primary and both replicas",
       kAllHosts,
       {0, 1, 2},
       6,
       "primary 127.0.0.1 under a read lock on ledger held ",
       true,
       {"parallel=yes"}},
      {"copy over one connection from both replicas",
       kReplicas,
       {1, 2},
       4,
       "replicas only, no lock",
       true,
       {}},
  };
  rdtest::TestDatabase target(2);
  target.sql().exec(kCreateLedger);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prefix = std::string("o") + std::to_string(&c - cases) + "_";
    freshLedger();
    LedgerLoad load(primary(), "rl", 4, true);
    std::vector<long long> before;
    for (int s : c.servers) before.push_back(stmtExecutes(servers_.server(s)));
    std::vector<std::string> args = splitArgs(c.hosts, c.degree, prefix);
    if (c.copy) {
      args.pop_back();  // no files: the rows go into the target
      args.insert(args.end(), {"load=" + target.logon(), "table=ledger"});
    }
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args);
    usleep(100000);  // some commits after the run too
    load.stop();
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, kPositionLine)) << r.out;
    EXPECT_EQ(m[1].str(), std::to_string(c.servers.size()));
    EXPECT_NE(r.out.find(c.lock), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("appliers stopped 127.0.0.2 "), std::string::npos) << r.out;
    if (&c == cases) {
      // The run record keeps the one position of the run.
      const std::string rec = readFile(dir_.file("o0.json"));
      EXPECT_NE(rec.find("\"gtid\": \"" + m[2].str() + "\""), std::string::npos) << rec;
      EXPECT_NE(rec.find("\"hosts\": 3, \"applier_stop_ms\": "), std::string::npos) << rec;
    }
    std::vector<std::string> lines;
    if (c.copy) {
      for (const rdtest::Row &row : target.sql().query("SELECT id, bal FROM ledger"))
        lines.push_back(*row[0] + "," + *row[1]);
    } else {
      lines = rangeFiles(dir_, prefix, c.degree);
    }
    expectOneMoment(checkLines(lines));
    EXPECT_EQ(load.failures(), 0);
    expectBalancesAt(lines, load.transfers(), m[2].str());
    // Range i reads on listed host i modulo the hosts: each ran its
    // statements there, and the rows reported per host are those of its
    // ranges' files.
    const int hosts = static_cast<int>(c.servers.size());
    std::string want = "rows per host:";
    for (int h = 0; h < hosts; ++h) {
      const long long ranges = (c.degree - h + hosts - 1) / hosts;
      EXPECT_GE(stmtExecutes(servers_.server(c.servers[h])) - before[h], ranges)
          << "host " << h << " served too few ranges";
      size_t rows = 0;
      for (int i = h; i < c.degree; i += hosts) {
        rows += splitLines(readFile(dir_.file(prefix + std::to_string(i)))).size();
      }
      EXPECT_TRUE(c.copy || rows > 0);
      want += std::string(h == 0 ? " " : ", ") + "127.0.0." + std::to_string(c.servers[h] + 1) +
              " " + (c.copy ? "([1-9][0-9]*)" : std::to_string(rows));
    }
    if (c.copy) {
      // The copy's ranges are not told apart in the target: the counts
      // add up to the rows copied.
      std::smatch perHost;
      ASSERT_TRUE(std::regex_search(r.out, perHost, std::regex(want + "\n"))) << want << r.out;
      long long sum = 0;
      for (int h = 1; h <= hosts; ++h) sum += std::stoll(perHost[h].str());
      EXPECT_EQ(sum, kAccounts);
      target.sql().exec("DELETE FROM ledger");
      // The run's summary has the same line.
      EXPECT_NE(
          r.err.find("Summary: " + perHost[0].str().substr(0, perHost[0].length() - 1) + ".\n"),
          std::string::npos)
          << r.err;
    } else {
      EXPECT_NE(r.out.find(want + "\n"), std::string::npos) << want << "\n" << r.out;
      EXPECT_NE(r.err.find("Summary: " + want + ".\n"), std::string::npos) << r.err;
    }
    expectAppliersRun();
    std::printf(
        "%s\n",
        r.out.substr(m.position(0), r.out.find('\n', m.position(0)) - m.position(0)).c_str());
  }
}

// SIGTERM while the appliers are held takes effect once every applier runs
// again; SIGTERM while the ranges are read finds them running.
TEST_F(ReplicaSnapshot, SigtermLeavesEveryApplierRunning) {
  const struct {
    const char *what;
    bool held;  // true: sent while the delayed replica is held, else while reading
  } cases[] = {{"while the appliers are held", true}, {"while the ranges are read", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prefix = std::string("t") + std::to_string(&c - cases) + "_";
    LedgerLoad load(primary(), "rl", 3);
    std::vector<std::string> args = splitArgs(kAllHosts, 6, prefix);
    // Slow ranges, so that the run is still reading when the signal comes.
    if (!c.held)
      args.push_back(
          "query=select id, bal, SLEEP(0.0002) from ledger where id >= :minrid and id < :maxrid");
    BackgroundRun bg(args, dir_.path());
    bool seen = false;
    for (int i = 0; i < 3000 && !seen; ++i) {
      if (c.held) {
        seen = slaveField(servers_.server(2), "Until_Condition") == "Gtid" ||
               slaveField(servers_.server(2), "Slave_SQL_Running") == "No";
      } else {
        seen = fileExists(dir_.file(prefix + "0"));
      }
      if (!seen) usleep(2000);
    }
    EXPECT_TRUE(seen) << "the moment to send SIGTERM never came";
    kill(bg.pid(), SIGTERM);
    auto r = bg.wait();
    load.stop();
    EXPECT_EQ(r.status, 16) << r.out << r.err;
    // The hold ended before the signal did its work.
    EXPECT_NE(r.out.find("snapshot: "), std::string::npos) << r.out;
    expectAppliersRun();
  }
}

TEST_F(ReplicaSnapshot, KilledWorkerRunsAgainAtThePosition) {
  // Range 0 (on the primary) waits at one row on a lock the test holds
  // while the writers go on; its worker is killed and the range runs again
  // on a spare session of the same position.
  const std::string lock = "rdrep_lock";
  SqlClient admin(primary(), "rl");
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock + "', 0)"), "1");
  LedgerLoad load(primary(), "rl", 3, true);
  std::vector<std::string> args = splitArgs(kAllHosts, 6, "k_");
  args.push_back("query=select id, bal, IF(id = " + std::to_string(kHeldAccount) + ", GET_LOCK('" +
                 lock + "', 60), 0) AS pad from ledger where id >= :minrid and id < :maxrid");
  args.push_back("retry=3");
  BackgroundRun bg(args, dir_.path());
  const unsigned long id = rdtest::waitForLockWait(admin, lock);
  EXPECT_NE(id, 0u) << "range 0 never reached its held row";
  const long long at = load.commits();
  for (int i = 0; i < 400 && load.commits() < at + 300; ++i) usleep(10000);
  const int worker = rdtest::childHolding(bg.pid(), dir_.file("k_0"));
  EXPECT_GT(worker, 0);
  if (worker > 0) kill(worker, SIGKILL);
  if (id != 0) admin.tryExec("KILL CONNECTION " + std::to_string(id));
  admin.exec("DO RELEASE_LOCK('" + lock + "')");
  auto r = bg.wait();
  load.stop();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ERROR -- the worker of range 0 was ended by signal 9"), std::string::npos)
      << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, kPositionLine)) << r.out;
  const std::vector<std::string> lines = rangeFiles(dir_, "k_", 6);
  expectOneMoment(checkLines(lines));
  expectBalancesAt(lines, load.transfers(), m[2].str());
  expectAppliersRun();
}

// Hosts that cannot be read at one position are refused before anything is
// read, each with its host and cause; nothing on the servers is changed.
TEST_F(ReplicaSnapshot, HostsThatCannotShareAPositionAreRefused) {
  rdtest::PrivateServer other(dir_.file("other"), "--server-id 4 --address 127.0.0.4 --port " +
                                                      std::to_string(servers_.port()));
  ASSERT_TRUE(other.started());
  SqlClient(other.info(), "").exec("CREATE DATABASE rl");
  SqlClient p(primary(), "rl");
  SqlClient r1(servers_.server(1), "rl");
  p.exec("CREATE USER rd_nomon@'%' IDENTIFIED BY 'pw'");
  p.exec("GRANT SELECT, LOCK TABLES ON rl.* TO rd_nomon@'%'");
  p.exec("CREATE USER rd_noadm@'%' IDENTIFIED BY 'pw'");
  p.exec("GRANT SELECT, LOCK TABLES ON rl.* TO rd_noadm@'%'");
  p.exec("GRANT SLAVE MONITOR ON *.* TO rd_noadm@'%'");
  p.exec("CREATE USER rd_admin@'%' IDENTIFIED BY 'pw'");
  p.exec("GRANT SELECT, LOCK TABLES ON rl.* TO rd_admin@'%'");
  p.exec("GRANT SLAVE MONITOR, REPLICATION SLAVE ADMIN ON *.* TO rd_admin@'%'");
  ASSERT_TRUE(servers_.waitCaughtUp());
  std::unique_ptr<LedgerLoad> load;
  std::chrono::steady_clock::time_point failStart;
  const std::string nothing =
      ". snapshot=no reads every range without a snapshot. Nothing was read.";
  const struct {
    const char *what;
    std::string logon;
    std::vector<std::string> extra;
    std::function<void()> before, after;
    int status;
    std::vector<std::string> messages;
    bool appliersRun;  // both appliers run after the run, as before it
  } cases[] = {
      {"a second host that is no replica",
       servers_.logon("127.0.0.1,127.0.0.4", "rl"),
       {},
       nullptr,
       nullptr,
       19,
       {"ERROR -- host 127.0.0.4 cannot be read at the run's replication position: it is not a "
        "replica, nor is 127.0.0.1: the hosts must be one primary and its replicas, or replicas "
        "of one primary" +
        nothing},
       true},
      {"a replica of another primary",
       servers_.logon("127.0.0.4,127.0.0.2", "rl"),
       {},
       nullptr,
       nullptr,
       19,
       {"ERROR -- host 127.0.0.2 cannot be read at the run's replication position: it replicates "
        "from the server with server id 1, not from 127.0.0.4 (server id 4)" +
        nothing},
       true},
      {"a replica listed twice",
       servers_.logon("127.0.0.1,127.0.0.2,127.0.0.2", "rl"),
       {},
       nullptr,
       nullptr,
       19,
       {"ERROR -- host 127.0.0.2 cannot be read at the run's replication position: it has the "
        "server id 2 of 127.0.0.2: each server is listed once"},
       true},
      {"an applier stopped with an error",
       servers_.logon(kAllHosts, "rl"),
       {},
       [&] {
         // The row the primary inserts is there already on the replica.
         r1.exec("INSERT INTO ledger VALUES (999999999, 0, 'x')");
         p.exec("INSERT INTO ledger VALUES (999999999, 0, 'x')");
         for (int i = 0; i < 500 && slaveField(servers_.server(1), "Last_SQL_Errno") == "0"; ++i)
           usleep(10000);
       },
       [&] {
         EXPECT_EQ(slaveField(servers_.server(1), "Slave_SQL_Running"), "No")
             << "the run started an applier it had not stopped";
         r1.exec("DELETE FROM ledger WHERE id = 999999999");
         r1.exec("START SLAVE");
         p.exec("DELETE FROM ledger WHERE id = 999999999");
       },
       19,
       {"ERROR -- host 127.0.0.2 cannot be read at the run's replication position: its applier "
        "stopped with error 1062: "},
       false},
      {"a user who may not read the replication status",
       servers_.logon(kAllHosts, "rl", "rd_nomon/pw"),
       {},
       nullptr,
       nullptr,
       19,
       {"ERROR -- host 127.0.0.1 cannot be read at the run's replication position: the user may "
        "not read its replication status (",
        "): that needs the SLAVE MONITOR privilege (or SUPER), stopping and starting its applier "
        "REPLICATION SLAVE ADMIN (or SUPER)" +
            nothing},
       true},
      {"a user who may not stop the applier",
       servers_.logon(kAllHosts, "rl", "rd_noadm/pw"),
       {},
       nullptr,
       nullptr,
       19,
       {"ERROR -- host 127.0.0.2 cannot be read at the run's replication position: the user may "
        "not stop and start its applier (",
        "): that needs the REPLICATION SLAVE ADMIN privilege (or SUPER)" + nothing},
       true},
      {"a user with both privileges",
       servers_.logon(kAllHosts, "rl", "rd_admin/pw"),
       {},
       nullptr,
       nullptr,
       0,
       {"snapshot: 9 sessions on 3 hosts at GTID position '"},
       true},
      {"the primary each replica names",
       servers_.logon(kAllHosts, "rl"),
       {},
       nullptr,
       nullptr,
       0,
       // Server ids do not tell the primary from a clone of it with the
       // same id: the snapshot line says whom each replica follows.
       {" ms; 127.0.0.2 replicates from 127.0.0.1:" + std::to_string(servers_.port()) +
        ", 127.0.0.3 from 127.0.0.1:" + std::to_string(servers_.port()) + "\n"},
       true},
      {"a replica that does not reach the position in time",
       servers_.logon("127.0.0.1,127.0.0.2", "rl"),
       {"maxlag=2"},
       [&] {
         // The change just written reaches this replica's data only after
         // 15 seconds, while its lag shows at most a second or two.
         r1.exec("STOP SLAVE");
         r1.exec("CHANGE MASTER TO MASTER_DELAY=15");
         r1.exec("START SLAVE");
         p.exec("INSERT INTO ledger VALUES (888888888, 0, 'y')");
       },
       [&] {
         r1.exec("STOP SLAVE");
         r1.exec("CHANGE MASTER TO MASTER_DELAY=0");
         r1.exec("START SLAVE");
         p.exec("DELETE FROM ledger WHERE id = 888888888");
         EXPECT_TRUE(servers_.waitCaughtUp());
       },
       19,
       {"ERROR -- host 127.0.0.2 cannot be read at the run's replication position: its applier "
        "did not reach the position '0-1-",
        "' within 12 seconds (it stands at '0-1-"},
       true},
      {"an applier that fails on its way to the position",
       servers_.logon("127.0.0.1,127.0.0.2", "rl"),
       {"maxlag=3"},
       [&] {
         // The row is there already on the replica, which applies the
         // primary's insert of it 3 seconds later, while the run waits.
         r1.exec("STOP SLAVE");
         r1.exec("CHANGE MASTER TO MASTER_DELAY=3");
         r1.exec("START SLAVE");
         r1.exec("INSERT INTO ledger VALUES (777777777, 0, 'z')");
         p.exec("INSERT INTO ledger VALUES (777777777, 0, 'z')");
         failStart = std::chrono::steady_clock::now();
       },
       [&] {
         EXPECT_LT(
             std::chrono::duration<double>(std::chrono::steady_clock::now() - failStart).count(),
             8.0)
             << "the run waited past the applier's failure";
         EXPECT_EQ(slaveField(servers_.server(1), "Slave_SQL_Running"), "No");
         EXPECT_EQ(slaveField(servers_.server(1), "Last_SQL_Errno"), "1062")
             << "the failed applier was not left as it was";
         r1.exec("STOP SLAVE");
         r1.exec("DELETE FROM ledger WHERE id = 777777777");
         r1.exec("CHANGE MASTER TO MASTER_DELAY=0");
         r1.exec("START SLAVE");
         p.exec("DELETE FROM ledger WHERE id = 777777777");
         EXPECT_TRUE(servers_.waitCaughtUp());
       },
       19,
       {"ERROR -- host 127.0.0.2 cannot be read at the run's replication position: its applier "
        "stopped with error 1062 on its way to the run's position '0-1-",
        "': Could not execute Write_rows"},
       false},
      {"a table without transactions on every host",
       servers_.logon(kAllHosts, "rl"),
       {},
       [&] {
         p.exec("ALTER TABLE ledger ENGINE=MyISAM");
         EXPECT_TRUE(servers_.waitCaughtUp());
       },
       [&] {
         p.exec("ALTER TABLE ledger ENGINE=InnoDB");
         EXPECT_TRUE(servers_.waitCaughtUp());
       },
       19,
       {"ERROR -- host 127.0.0.1 cannot be read at the run's replication position: the table "
        "ledger is MyISAM there, an engine without transactions, whose rows no snapshot holds, and "
        "a split over several hosts keeps no read lock on it; a split on one host keeps it" +
        nothing},
       true},
      {"a table without transactions on one replica only",
       servers_.logon(kAllHosts, "rl"),
       {},
       [&] { SqlClient(servers_.server(2), "rl").exec("ALTER TABLE ledger ENGINE=Aria"); },
       [&] { SqlClient(servers_.server(2), "rl").exec("ALTER TABLE ledger ENGINE=InnoDB"); },
       19,
       {"ERROR -- host 127.0.0.3 cannot be read at the run's replication position: the table "
        "ledger is Aria there, an engine without transactions"},
       true},
      {"a view over several hosts",
       servers_.logon(kReplicas, "rl"),
       {"split=vledger"},
       [&] {
         p.exec("CREATE VIEW vledger AS SELECT * FROM ledger");
         EXPECT_TRUE(servers_.waitCaughtUp());
       },
       [&] { p.exec("DROP VIEW vledger"); },
       19,
       {"ERROR -- host 127.0.0.2 cannot be read at the run's replication position: the view "
        "vledger may read tables there that do not know transactions (the server does not say "
        "which it reads)"},
       true},
      {"a replica lagging past maxlag",
       servers_.logon(kAllHosts, "rl"),
       {"maxlag=0"},
       [&] {
         load = std::make_unique<LedgerLoad>(primary(), "rl", 3);
         for (int i = 0; i < 500 && slaveField(servers_.server(2), "Seconds_Behind_Master") == "0";
              ++i)
           usleep(10000);
       },
       [&] { load.reset(); },
       19,
       {"seconds behind its primary, more than maxlag=0" + nothing},
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prefix = std::string("r") + std::to_string(&c - cases) + "_";
    if (c.before) c.before();
    std::vector<std::string> args = {"user=" + c.logon, "split=ledger", "splitkey=id", "degree=6",
                                     "file=" + dir_.file(prefix + "%p")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string &msg : c.messages) {
      EXPECT_NE(r.out.find(msg), std::string::npos) << msg << "\n" << r.out;
    }
    if (c.status == 0) {
      expectOneMoment(checkLines(rangeFiles(dir_, prefix, 6)));
    } else {
      for (int i = 0; i < 6; ++i) EXPECT_FALSE(fileExists(dir_.file(prefix + std::to_string(i))));
    }
    if (c.appliersRun) expectAppliersRun();
    if (c.after) c.after();
  }
}

}  // namespace
