// Server connections that end in the middle of the work: killed from another
// session (KILL CONNECTION) or by the end of the server process, for a
// single unload and for a copy (its source side and its target side). The
// query stops at row 1500 on a lock that the test holds, so that the fault
// strikes while rows are flowing. Every case must end with a non-zero status
// and a message, never status 0 with fewer rows; an unload's file keeps
// whole rows only, a copy's target keeps none.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "support/test_support.h"

namespace {

using rdtest::BackgroundRun;
using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::SqlClient;

using rdtest::kCreateBig;
using rdtest::kFillBig;
using rdtest::waitForLockWait;

// The connection that runs the copy's LOAD DATA on the target.
unsigned long findLoadData(SqlClient &admin, const std::string &database) {
  return std::stoul("0" +
                    admin.scalar("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                                 database + "' AND INFO LIKE 'LOAD DATA%' LIMIT 1"));
}

// A proxy in front of a server over loopback TCP that passes every byte
// through until the first COMMIT a client sends: that one reaches the
// server, which commits, but the connection is cut before its answer.
class CommitCutProxy {
 public:
  explicit CommitCutProxy(int serverPort) : serverPort_(serverPort) {
    listenFd_ = rdtest::listenOnLoopback(&port_);
    if (listenFd_ >= 0) thread_ = std::thread([this] { acceptLoop(); });
  }
  ~CommitCutProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread &t : relays_) t.join();
    if (listenFd_ >= 0) close(listenFd_);
  }
  int port() const { return port_; }
  bool cut() const { return cut_; }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(listenFd_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(serverPort_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(client);
        close(server);
        continue;
      }
      relays_.emplace_back([this, client, server] { relay(client, server); });
    }
  }
  // Client packets are read whole (3 bytes of length, a sequence byte, the
  // payload) to see the COMMIT; the server's bytes go back as they come.
  void relay(int client, int server) {
    std::vector<unsigned char> pending;
    char buf[65536];
    bool open = true;
    while (open && !stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (p[1].revents != 0) {
        const ssize_t n = read(server, buf, sizeof buf);
        open = n > 0 && write(client, buf, static_cast<size_t>(n)) == n;
      }
      if (open && p[0].revents != 0) {
        const ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) break;
        pending.insert(pending.end(), buf, buf + n);
        while (open && pending.size() >= 4) {
          const size_t len = pending[0] | (pending[1] << 8) | (pending[2] << 16);
          if (pending.size() < 4 + len) break;
          const bool commit = len == 7 && pending[4] == 0x03 &&
                              strncasecmp(reinterpret_cast<char *>(&pending[5]), "COMMIT", 6) == 0;
          open = write(server, pending.data(), 4 + len) == static_cast<ssize_t>(4 + len);
          pending.erase(pending.begin(), pending.begin() + static_cast<long>(4 + len));
          if (commit && !cut_.exchange(true)) {
            // The server commits; its answer never arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            open = false;
          }
        }
      }
    }
    close(client);
    close(server);
  }

  int serverPort_;
  int port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::thread thread_;
  std::vector<std::thread> relays_;
};

class ConnectionFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = "rdfault_" + db_.name();
    fill(db_.sql());
    // The whole output of the same query with nobody holding the lock.
    auto r = runRowdrain({"user=" + db_.logon(), "query=" + query(), "file=" + dir_.file("full")});
    ASSERT_EQ(r.status, 0) << r.out;
    full_ = readFile(dir_.file("full"));
  }
  void fill(SqlClient &sql) {
    sql.exec(kCreateBig);
    sql.exec(kFillBig);
  }
  std::string query() const {
    return "select id, v, IF(id = 1500, GET_LOCK('" + lock_ + "', 60), 0) AS l from big";
  }
  // A cut unload keeps whole rows from the start of the output, not all.
  void expectWholeRows(const std::string &path) {
    const std::string got = readFile(path);
    EXPECT_LT(got.size(), full_.size());
    EXPECT_EQ(got, full_.substr(0, got.size())) << path << " holds other bytes";
    EXPECT_TRUE(got.empty() || got.back() == '\n') << path << " ends inside a row";
  }
  void expectFetchFailure(const rdtest::RunResult &r) {
    EXPECT_EQ(r.status, 8) << r.out;
    EXPECT_NE(r.out.find("ERROR -- fetching rows failed after "), std::string::npos) << r.out;
  }

  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
  std::string lock_;
  std::string full_;
};

TEST_F(ConnectionFaults, UnloadSessionKilled) {
  SqlClient admin;
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 10)"), "1");
  const std::string out = dir_.file("out");
  BackgroundRun run({"user=" + db_.logon(), "query=" + query(), "file=" + out});
  const unsigned long id = waitForLockWait(admin, lock_);
  ASSERT_NE(id, 0u) << "the unload never reached row 1500";
  admin.exec("KILL CONNECTION " + std::to_string(id));
  auto r = run.wait();
  expectFetchFailure(r);
  expectWholeRows(out);
}

// The source session of a copy killed: the copy says that reading the
// source failed, also when the target's connection was lost first, whose
// error then ends the LOAD DATA statement in place of the stream's own.
TEST_F(ConnectionFaults, CopySourceSessionKilled) {
  const struct {
    const char *what;
    bool target;  // the target's LOAD DATA connection is killed first
  } cases[] = {
      {"the source session", false},
      {"the target's, then the source session", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    rdtest::TestDatabase target(2);
    fill(target.sql());
    target.sql().exec("DELETE FROM big");
    SqlClient admin;
    SqlClient targetAdmin(2);
    ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 10)"), "1");
    BackgroundRun run(
        {"user=" + db_.logon(), "load=" + target.logon(), "table=big", "query=" + query()},
        dir_.path());
    const unsigned long id = waitForLockWait(admin, lock_);
    ASSERT_NE(id, 0u) << "the copy never reached row 1500";
    if (c.target) {
      const unsigned long load = findLoadData(targetAdmin, target.name());
      ASSERT_NE(load, 0u);
      targetAdmin.exec("KILL CONNECTION " + std::to_string(load));
    }
    admin.exec("KILL CONNECTION " + std::to_string(id));
    auto r = run.wait();
    admin.exec("DO RELEASE_LOCK('" + lock_ + "')");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ERROR -- the copy stopped: reading the source failed after "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ERROR -- the copy into big was rolled back."), std::string::npos)
        << r.out;
    EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM big"), "0");
  }
}

TEST_F(ConnectionFaults, CopyTargetSessionKilled) {
  rdtest::TestDatabase target(2);
  fill(target.sql());
  target.sql().exec("DELETE FROM big");
  SqlClient admin;
  SqlClient targetAdmin(2);
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 10)"), "1");
  BackgroundRun run(
      {"user=" + db_.logon(), "load=" + target.logon(), "table=big", "query=" + query()},
      dir_.path());
  ASSERT_NE(waitForLockWait(admin, lock_), 0u) << "the copy never reached row 1500";
  const unsigned long id = findLoadData(targetAdmin, target.name());
  ASSERT_NE(id, 0u);
  targetAdmin.exec("KILL CONNECTION " + std::to_string(id));
  // The source goes on; the rows meet a closed target connection.
  admin.exec("DO RELEASE_LOCK('" + lock_ + "')");
  auto r = run.wait();
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ERROR -- the connection to the copy's target was lost during the LOAD "
                       "DATA into big."),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ERROR -- the copy into big was rolled back."), std::string::npos) << r.out;
  EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM big"), "0");
}

// A copy stopped by a signal: its rows not yet committed are rolled back by
// the server when the connection ends, unless the target table knows no
// transactions, which keeps what it took; the stop message says which, for
// one copy, a split copy over one connection and a parallel one.
TEST_F(ConnectionFaults, ACopyStoppedBySignalSaysWhetherItsRowsStay) {
  const std::string kept =
      "the copy into big could not be rolled back: the table does not know transactions, and "
      "the rows it took stay in it.";
  const std::string ranged = query() + " where id >= :minrid and id < :maxrid";
  const struct {
    const char *what;
    const char *engine;
    std::vector<std::string> extra;
    std::string message;  // on standard error, or on standard output for a split's parent
    bool parent;
  } cases[] = {
      {"one copy, InnoDB",
       "InnoDB",
       {"query=" + query()},
       "; a copy's rows not yet committed are rolled back by the server.\n",
       false},
      {"one copy, MyISAM",
       "MyISAM",
       {"query=" + query()},
       "before the work was done; " + kept,
       false},
      {"a split over one connection, MyISAM",
       "MyISAM",
       {"query=" + ranged, "split=big", "splitkey=id", "degree=2"},
       "before the work was done; " + kept,
       false},
      {"a parallel copy, MyISAM",
       "MyISAM",
       {"query=" + ranged, "split=big", "splitkey=id", "degree=2", "parallel=yes"},
       "key ranges were not finished. Their workers were stopped; " + kept,
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    rdtest::TestDatabase target(2);
    target.sql().exec(std::string("CREATE TABLE big (id INT PRIMARY KEY, v VARCHAR(200), l INT) "
                                  "ENGINE=") +
                      c.engine);
    SqlClient admin;
    ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 10)"), "1");
    std::vector<std::string> args = {"user=" + db_.logon(), "load=" + target.logon(), "table=big"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    BackgroundRun run(args, dir_.path());
    const unsigned long id = waitForLockWait(admin, lock_);
    EXPECT_NE(id, 0u) << "the copy never reached row 1500";
    // The rows before 1500 went out before the source stopped; the target
    // takes them meanwhile (its table is locked by the LOAD DATA: a count
    // would wait for its end).
    const bool keeps = std::string(c.engine) == "MyISAM";
    usleep(300000);
    kill(run.pid(), SIGTERM);
    auto r = run.wait();
    if (id != 0) admin.tryExec("KILL CONNECTION " + std::to_string(id));
    admin.exec("DO RELEASE_LOCK('" + lock_ + "')");
    EXPECT_EQ(r.status, 16) << r.out << r.err;
    const std::string &said = c.parent ? r.out : r.err;
    EXPECT_NE(said.find(c.message), std::string::npos) << r.out << r.err;
    if (keeps) {
      EXPECT_EQ(said.find("rolled back by the server"), std::string::npos) << said;
      EXPECT_NE(target.sql().scalar("SELECT COUNT(*) FROM big"), "0");
    } else {
      EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM big"), "0");
    }
  }
}

// A copy whose COMMIT the target did but whose answer was lost says that
// its rows may be in the target, and a range of a parallel copy so cut is
// not copied again: its rows would be there twice.
TEST_F(ConnectionFaults, CopyWhoseCommitAnswerIsLostSaysSoAndIsNotCopiedAgain) {
  const struct {
    const char *what;
    std::vector<std::string> extra;
    std::vector<std::string> messages;
  } cases[] = {
      {"one copy", {"query=select id, v, 0 AS l from big"}, {}},
      {"a parallel copy",
       {"split=big", "splitkey=id", "degree=3", "parallel=yes", "sleep=0"},
       {"is not run again: the answer to its COMMIT was lost, and its rows may be in the "
        "target."}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    rdtest::TestDatabase target(2);
    // No key: rows copied twice would all stay.
    target.sql().exec("CREATE TABLE big (id INT, v VARCHAR(200), l INT)");
    CommitCutProxy proxy(rdtest::testServer(2).port);
    ASSERT_GT(proxy.port(), 0);
    std::vector<std::string> args = {
        "user=" + db_.logon(),
        "load=root@127.0.0.1:" + std::to_string(proxy.port()) + ":" + target.name(), "table=big",
        "tls=off"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = runRowdrain(args);
    EXPECT_TRUE(proxy.cut());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ERROR -- the answer to the COMMIT of the copy into big was lost with "
                         "the connection: whether its rows are in the target is not known."),
              std::string::npos)
        << r.out;
    for (const std::string &m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << r.out;
    // What reached the target is there once.
    EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) - COUNT(DISTINCT id) FROM big"), "0");
  }
}

// A copy whose target session goes ends with it: the source query's rows
// that no target will take are not read to their end first.
TEST_F(ConnectionFaults, CopyWhoseTargetGoesDoesNotReadTheSourceToItsEnd) {
  rdtest::TestDatabase target(2);
  fill(target.sql());
  target.sql().exec("DELETE FROM big");
  SqlClient targetAdmin(2);
  // About 12 s of source rows: a pause at every 1000th row.
  BackgroundRun run({"user=" + db_.logon(), "load=" + target.logon(), "table=big",
                     "query=select id, v, IF(id % 1000 = 0, SLEEP(0.6), 0) AS l from big"},
                    dir_.path());
  unsigned long id = 0;
  for (int i = 0; i < 200 && id == 0; ++i) {
    id = findLoadData(targetAdmin, target.name());
    if (id == 0) usleep(20000);
  }
  ASSERT_NE(id, 0u);
  usleep(300000);
  const auto killed = std::chrono::steady_clock::now();
  targetAdmin.exec("KILL CONNECTION " + std::to_string(id));
  auto r = run.wait();
  const double after =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_LT(after, 4.0) << "the run went on reading the source:\n" << r.out;
  EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM big"), "0");
  // Nor does the source server go on sending the rows to nobody.
  SqlClient admin;
  std::string left;
  for (int i = 0; i < 100 && (left = admin.scalar("SELECT COUNT(*) FROM "
                                                  "information_schema.PROCESSLIST WHERE INFO "
                                                  "LIKE '%SLEEP(0.6)%' AND ID <> "
                                                  "CONNECTION_ID()")) != "0";
       ++i)
    usleep(10000);
  EXPECT_EQ(left, "0") << "the source query still runs";
}

TEST_F(ConnectionFaults, ServerProcessEndsDuringUnload) {
  rdtest::PrivateServer server(dir_.file("private"));
  ASSERT_TRUE(server.started());
  {
    SqlClient setup(server.info(), "");
    setup.exec("CREATE DATABASE f; USE f");
    fill(setup);
  }
  SqlClient admin(server.info(), "");
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 10)"), "1");
  const std::string out = dir_.file("out");
  BackgroundRun run({"user=" + server.logon("f"), "query=" + query(), "file=" + out});
  ASSERT_NE(waitForLockWait(admin, lock_), 0u) << "the unload never reached row 1500";
  server.kill();
  auto r = run.wait();
  expectFetchFailure(r);
  expectWholeRows(out);
}

TEST_F(ConnectionFaults, SourceServerProcessEndsDuringCopy) {
  rdtest::PrivateServer server(dir_.file("private"));
  ASSERT_TRUE(server.started());
  {
    SqlClient setup(server.info(), "");
    setup.exec("CREATE DATABASE f; USE f");
    fill(setup);
  }
  rdtest::TestDatabase target(2);
  fill(target.sql());
  target.sql().exec("DELETE FROM big");
  SqlClient admin(server.info(), "");
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 10)"), "1");
  BackgroundRun run(
      {"user=" + server.logon("f"), "load=" + target.logon(), "table=big", "query=" + query()},
      dir_.path());
  ASSERT_NE(waitForLockWait(admin, lock_), 0u) << "the copy never reached row 1500";
  server.kill();
  auto r = run.wait();
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ERROR -- the copy stopped: reading the source failed after "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM big"), "0");
}

}  // namespace
