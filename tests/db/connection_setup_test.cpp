// Connection settings run with the built binary: servers of the test's own
// on loopback that accept and never greet, greet and never answer the
// log-on, or greet without TLS (they record what the client sent); the read
// timeout; a FIFO whose reader leaves; sock=; option files; the password
// prompt on a terminal of the test's own and its refusal without one; the
// compressed protocol.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::RunResult;
using rdtest::runRowdrain;

// What a fake server does with each connection it accepts.
enum class Fake {
  kSilent,       // sends nothing
  kGreetSilent,  // sends a greeting and never answers the log-on
  kGreetNoTls,   // sends a greeting that offers no TLS, then reads the log-on
  kBytes,        // sends the bytes given, then reads
  kTrickle,      // sends a greeting without TLS a byte a second, then reads
};

// A greeting (protocol 10) of a server without TLS; mysql_native_password.
std::string greeting() {
  std::string p;
  p += '\x0a';
  p += std::string("5.5.5-10.11.0-fake") + '\0';
  p += std::string("\x01\x00\x00\x00", 4);  // thread id
  p += "abcdefgh";                          // scramble, first part
  p += '\0';
  // Capabilities: long password, connect with db, protocol 41,
  // transactions, secure connection; no SSL (0x0800).
  const unsigned caps = 0x0001 | 0x0008 | 0x0200 | 0x2000 | 0x8000 | (0x0008u << 16);
  p += static_cast<char>(caps & 0xff);
  p += static_cast<char>((caps >> 8) & 0xff);
  p += '\x21';                      // character set
  p += std::string("\x02\x00", 2);  // status
  p += static_cast<char>((caps >> 16) & 0xff);
  p += static_cast<char>((caps >> 24) & 0xff);
  p += '\x15';  // auth data length
  p += std::string(10, '\0');
  p += std::string("ijklmnopqrst") + '\0';
  p += std::string("mysql_native_password") + '\0';
  std::string packet;
  packet += static_cast<char>(p.size() & 0xff);
  packet += static_cast<char>((p.size() >> 8) & 0xff);
  packet += static_cast<char>((p.size() >> 16) & 0xff);
  packet += '\0';
  return packet + p;
}

// A loopback server of the test's own that serves every connection in the
// way asked for and holds it for at most hold_seconds. It counts the bytes
// each client sent and whether the client closed the connection itself.
class FakeServer {
 public:
  FakeServer(Fake fake, int hold_seconds, std::string bytes = "")
      : fake_(fake), hold_(hold_seconds), bytes_to_send_(std::move(bytes)) {
    fd_ = rdtest::listenOnLoopback(&port_);
    if (fd_ < 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  long bytesReceived() const { return bytes_; }
  int closedByClient() const { return closed_by_client_; }
  // Once the client has gone, waits (up to 10 seconds) until the server has
  // taken up n connections and seen each one closed, or its time is up.
  void awaitClosed(int n) const {
    for (int i = 0; i < 100 && (connections_ < n || closed_by_client_ < connections_); ++i)
      usleep(100000);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      if (fake_ == Fake::kTrickle && !trickle(c)) {
        ++closed_by_client_;
        close(c);
        continue;
      }
      if (fake_ != Fake::kSilent && fake_ != Fake::kTrickle) {
        const std::string g = fake_ == Fake::kBytes ? bytes_to_send_ : greeting();
        if (write(c, g.data(), g.size()) < 0) ADD_FAILURE() << "greeting not sent";
      }
      // Read what the client sends until it closes or the time is up.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(hold_);
      while (!stop_ && std::chrono::steady_clock::now() < end) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 100) != 1) continue;
        char buf[4096];
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) {
          ++closed_by_client_;
          break;
        }
        bytes_ += n;
      }
      close(c);
    }
  }

  // The greeting byte by byte, each a second after the one before, so that
  // every single read of the client gets a byte in time; false once the
  // client has closed the connection.
  bool trickle(int c) {
    const std::string g = greeting();
    for (char b : g) {
      if (send(c, &b, 1, MSG_NOSIGNAL) != 1) return false;
      for (int i = 0; i < 10 && !stop_; ++i) usleep(100000);
      if (stop_) return true;
    }
    return true;
  }

  Fake fake_;
  int hold_;
  std::string bytes_to_send_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<long> bytes_{0};
  std::atomic<int> closed_by_client_{0};
};

// A server that never greets, or greets and never answers, ends the run
// after the connect timeout: the client closes the connection itself, long
// before the fake server would (60 seconds). A TLS-only log-on whose look
// at the greeting runs out of time ends there, without a second wait.
TEST(ConnectTimeout, ServerThatNeverAnswersEndsTheRun) {
  struct Case {
    Fake fake;
    std::vector<std::string> args;
    int connections;  // REQUIRED looks at the greeting on a connection of its own first
    std::string message = "";
  };
  const std::string late = "ERROR -- the server did not greet within the connect timeout";
  const std::vector<Case> cases = {
      {Fake::kSilent, {"contime=2"}, 1},
      {Fake::kSilent, {"contime=2", "tls=required"}, 1, late + " (2 s); nothing was sent"},
      {Fake::kGreetSilent, {"contime=2", "tls=off"}, 1},
      {Fake::kGreetSilent, {"contime=2"}, 1},
      {Fake::kTrickle, {"contime=3", "tls=required"}, 1, late + " (3 s); nothing was sent"},
      {Fake::kTrickle, {"contime=3", "tls=verifyid"}, 1, late + " (3 s); nothing was sent"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.fake)) + " " + c.args.back());
    FakeServer fake(c.fake, 60);
    std::vector<std::string> args = {"user=u/p@127.0.0.1:" + std::to_string(fake.port()) + ":db",
                                     "query=select 1", "file=-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto start = std::chrono::steady_clock::now();
    RunResult r = runRowdrain(args);
    const auto took = std::chrono::steady_clock::now() - start;
    // With the rows on standard output the messages go to standard error.
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.status, 1) << said;
    EXPECT_NE(said.find("cannot connect to source database"), std::string::npos) << said;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    EXPECT_EQ(said.find("certificate"), std::string::npos) << said;
    EXPECT_LT(took, std::chrono::seconds(8)) << "the log-on outlasted its connect timeout";
    fake.awaitClosed(c.connections);
    EXPECT_EQ(fake.connections(), c.connections);
    EXPECT_EQ(fake.closedByClient(), fake.connections()) << "the client waited for the server";
  }
}

// The files' connect timeout applies only where contime= is not given: the
// client gives up and closes the connection itself, long before the fake
// server would (15 seconds).
TEST(ConnectTimeout, KeywordWinsOverTheFilesTimeout) {
  struct Case {
    std::string file;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"connect-timeout=3600\n", {"contime=2"}},
      {"connect-timeout=2\n", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    FakeServer fake(Fake::kGreetSilent, 15);
    rdtest::TempDir dir;
    rdtest::writeFile(dir.file("my.cnf"), "[client]\n" + c.file);
    std::vector<std::string> args = {"user=u/p@127.0.0.1:" + std::to_string(fake.port()) + ":db",
                                     "query=select 1", "file=-", "tls=off",
                                     "optfile=" + dir.file("my.cnf")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runRowdrain(args);
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.status, 1) << said;
    fake.awaitClosed(1);
    EXPECT_EQ(fake.connections(), 1);
    EXPECT_EQ(fake.closedByClient(), 1) << "the client waited for the server: " << said;
  }
}

// Against a greeting without TLS, REQUIRED and stronger send nothing at all
// (not even a user name), nor does the default mode with a CA given, which
// is always checked; PREFERRED without a CA goes on in clear, which shows
// that the fake server is one the client would talk to.
TEST(ConnectTls, RequiredSendsNothingToAServerWithoutTls) {
  struct Case {
    std::string mode;  // empty: no tls=
    bool ca;           // tlsca= given
    bool sends;
  };
  for (const Case &c :
       {Case{"preferred", false, true}, Case{"", false, true}, Case{"preferred", true, false},
        Case{"", true, false}, Case{"required", true, false}, Case{"verifyca", true, false},
        Case{"verifyid", true, false}}) {
    SCOPED_TRACE("tls=" + c.mode + (c.ca ? " with tlsca=" : ""));
    FakeServer fake(Fake::kGreetNoTls, 5);
    rdtest::TempDir dir;
    rdtest::writeFile(dir.file("ca.pem"), "");
    std::vector<std::string> args = {"user=rduser/rdpass@127.0.0.1:" + std::to_string(fake.port()),
                                     "query=select 1", "file=-", "contime=3"};
    if (!c.mode.empty()) args.push_back("tls=" + c.mode);
    if (c.ca) args.push_back("tlsca=" + dir.file("ca.pem"));
    RunResult r = runRowdrain(args);
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.status, 1) << said;
    // Every byte the client sent is counted before the server stops.
    fake.awaitClosed(1);
    EXPECT_EQ(fake.closedByClient(), fake.connections());
    if (c.sends) {
      EXPECT_GT(fake.bytesReceived(), 0) << "the control case sent no log-on";
    } else {
      EXPECT_EQ(fake.bytesReceived(), 0) << "bytes went to a server without TLS";
      EXPECT_NE(said.find("ERROR -- TLS is required, but the server does not offer it; "
                          "nothing was sent"),
                std::string::npos)
          << said;
    }
  }
}

// Greetings that are no greetings: the look at the greeting of a TLS-only
// log-on finds no TLS offer in them, the library then refuses them itself,
// and the run ends with status 1 and no log-on sent.
TEST(ConnectTls, BrokenGreetingsEndTheLogOn) {
  const std::string g = greeting();
  struct Case {
    std::string name, bytes;
    int connections;  // the library itself connects only after an error packet
  };
  const std::vector<Case> cases = {
      {"error packet", std::string("\x17\x00\x00\x00\xff\x10\x04Too many connections", 27), 2},
      {"protocol 9",
       std::string("\x05\x00\x00\x00\x09"
                   "abcd",
                   9),
       1},
      {"no end of the version",
       std::string("\x08\x00\x00\x00\x0a"
                   "5.5.5-x",
                   12),
       1},
      {"cut before the capabilities", g.substr(0, 4) + g.substr(4, 20), 1},
      {"length beyond the bytes sent",
       std::string("\xff\xff\x00\x00\x0a"
                   "5.5\0",
                   9),
       1},
      {"header only", std::string("\x00\x00\x00\x00", 4), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake(Fake::kBytes, 5, c.bytes);
    RunResult r = runRowdrain({"user=rduser/rdpass@127.0.0.1:" + std::to_string(fake.port()),
                               "query=select 1", "file=-", "contime=2", "tls=required"});
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.status, 1) << said;
    EXPECT_NE(said.find("cannot connect to source database"), std::string::npos) << said;
    fake.awaitClosed(c.connections);
    EXPECT_EQ(fake.connections(), c.connections);
    EXPECT_EQ(fake.bytesReceived(), 0) << "a log-on went to a server that offered no TLS";
  }
}

// A read timeout ends a statement that keeps the server silent longer;
// without one the same statement waits for its rows.
TEST(ReadTimeout, EndsASilentStatementOnlyWhenSet) {
  rdtest::TestDatabase db;
  rdtest::TempDir dir;
  RunResult r = runRowdrain(
      {"user=" + db.logon(), "query=select sleep(4)", "file=" + dir.file("a"), "rdtime=1"});
  EXPECT_EQ(r.status, 7) << r.out;  // the statement never delivered its first row
  EXPECT_NE(r.out.find("Lost connection"), std::string::npos) << r.out;
  r = runRowdrain({"user=" + db.logon(), "query=select sleep(2)", "file=" + dir.file("b")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(dir.file("b")), "0\n");
}

// A proxy on loopback in front of a real server: it forwards every
// connection both ways until the client has sent stall_after bytes, then
// stops forwarding either way and keeps the connection open, so that the
// client's writes block once the socket buffers are full and only the
// client's own timeouts can end its wait. Its own receive buffer is small,
// so that this happens soon.
class StallingProxy {
 public:
  StallingProxy(int server_port, long stall_after)
      : server_port_(server_port), stall_after_(stall_after) {
    fd_ = rdtest::listenOnLoopback(&port_, 8, 4096);
    if (fd_ < 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Pair &pair : pairs_) {
      close(pair.client);
      close(pair.server);
    }
    close(fd_);
  }
  int port() const { return port_; }
  bool stalled() const { return stalled_; }

 private:
  struct Pair {
    int client, server;
    long sent = 0;             // bytes the client sent
    bool client_done = false;  // the client closed its side
    bool server_done = false;  // the server closed its side
  };

  // Forwards what one side sent to the other; false at its end.
  static bool forward(int from, int to, long *count) {
    char buf[4096];
    ssize_t n = read(from, buf, sizeof buf);
    if (n <= 0 || write(to, buf, n) != n) {
      shutdown(to, SHUT_WR);
      return false;
    }
    if (count != nullptr) *count += n;
    return true;
  }

  void serve() {
    while (!stop_) {
      std::vector<pollfd> p{{fd_, POLLIN, 0}};
      for (const Pair &pair : pairs_) {
        const bool on = pair.sent < stall_after_;
        p.push_back({pair.client, static_cast<short>(on && !pair.client_done ? POLLIN : 0), 0});
        p.push_back({pair.server, static_cast<short>(on && !pair.server_done ? POLLIN : 0), 0});
      }
      if (poll(p.data(), p.size(), 100) <= 0) continue;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair &pair = pairs_[i];
        if (p[1 + 2 * i].revents != 0 && !forward(pair.client, pair.server, &pair.sent))
          pair.client_done = true;
        if (pair.sent >= stall_after_) stalled_ = true;
        if (p[2 + 2 * i].revents != 0 && !forward(pair.server, pair.client, nullptr))
          pair.server_done = true;
      }
      if (p[0].revents & POLLIN) {
        int c = accept(fd_, nullptr, nullptr);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(server_port_));
        if (c < 0 || connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
          ADD_FAILURE() << "the proxy cannot reach the server";
          if (c >= 0) close(c);
          close(s);
          continue;
        }
        pairs_.push_back(Pair{c, s});
      }
    }
  }

  int server_port_;
  long stall_after_;
  int fd_ = -1;
  int port_ = 0;
  std::vector<Pair> pairs_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
};

// A write timeout ends a copy whose target stops reading the rows sent to
// it: the upload of LOAD DATA LOCAL INFILE blocks once the socket buffers
// are full, and wrtime= ends it with an error instead of a hang. A run
// still going after 60 seconds is blocked and is ended by the test.
TEST(WriteTimeout, EndsACopyWhoseTargetStopsReading) {
  rdtest::TestDatabase src;
  rdtest::TestDatabase dst(2);
  src.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(200));"
      "INSERT INTO t SELECT seq, REPEAT('x', 150) FROM seq_1_to_300000");
  dst.sql().exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(200))");
  // The library's wait for the server's answer after the failed write has
  // no limit without a read timeout, and a long one with it.
  for (const std::vector<std::string> &times :
       {std::vector<std::string>{"wrtime=2"},
        std::vector<std::string>{"wrtime=2", "rdtime=3600"}}) {
    SCOPED_TRACE(times.back());
    StallingProxy proxy(rdtest::testServer(2).port, 1 << 20);
    const std::string target = "root@127.0.0.1:" + std::to_string(proxy.port()) + ":" + dst.name();
    std::vector<std::string> args = {"user=" + src.logon(), "load=" + target, "table=t",
                                     "query=select id, v from t"};
    args.insert(args.end(), times.begin(), times.end());
    rdtest::BackgroundRun run(args);
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
      siginfo_t info{};
      ended =
          waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == run.pid();
      if (!ended) usleep(100000);
    }
    if (!ended) kill(run.pid(), SIGKILL);
    RunResult r = run.wait();
    EXPECT_TRUE(ended) << "the copy blocked on the stalled target";
    EXPECT_TRUE(proxy.stalled()) << "the copy ended before the target stopped reading: " << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Lost connection"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR -- the copy into t was rolled back."), std::string::npos) << r.out;
  }
  EXPECT_EQ(dst.sql().scalar("SELECT COUNT(*) FROM t"), "0");
}

// A FIFO as the output file: its reader takes a little and leaves; the
// unload must fail with EPIPE instead of blocking on the full FIFO. A run
// still going after 60 seconds is blocked and is ended by the test.
TEST(FifoOutput, ReaderThatLeavesEndsTheUnload) {
  rdtest::TestDatabase db;
  rdtest::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);
    char buf[1000];
    if (fd >= 0) {
      if (read(fd, buf, sizeof buf) < 0) ADD_FAILURE() << "the reader read nothing";
      close(fd);
    }
  });
  rdtest::BackgroundRun run({"user=" + db.logon(),
                             "query=select seq, repeat('x', 200) from seq_1_to_1000000",
                             "file=" + fifo});
  reader.join();
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    siginfo_t info{};
    ended = waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == run.pid();
    if (!ended) usleep(100000);
  }
  if (!ended) kill(run.pid(), SIGKILL);
  RunResult r = run.wait();
  ASSERT_TRUE(ended) << "the unload blocked on the FIFO";
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("Broken pipe"), std::string::npos) << r.out;
}

// sock= is the socket of a log-on string that names none; a socket in the
// string wins.
TEST(SocketKeyword, SetsTheSocketOfALogOnStringWithoutOne) {
  rdtest::TestDatabase db;
  db.sql().exec("CREATE TABLE t (id INT); INSERT INTO t VALUES (7)");
  rdtest::TempDir dir;
  const std::string sock = rdtest::testServer().socket;
  struct Case {
    std::string logon;
    std::string sock;
    int status;
  };
  const std::vector<Case> cases = {
      {"root@::" + db.name(), sock, 0},
      {"root@localhost::" + db.name(), sock, 0},
      {"root@::" + db.name() + ":" + sock, dir.file("none.sock"), 0},
      {"root@::" + db.name(), dir.file("none.sock"), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.logon + " sock=" + c.sock);
    RunResult r = runRowdrain(
        {"user=" + c.logon, "sock=" + c.sock, "query=select id from t", "file=" + dir.file("out")});
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 0) {
      EXPECT_EQ(readFile(dir.file("out")), "7\n");
    }
  }
}

// Option files: [client] gives the password (and, on the TLS server, the
// TLS settings), [rowdrain] the user; nothing is read without optfile=.
class OptionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = "rdopt_" + std::to_string(getpid());
    admin_.exec("DROP USER IF EXISTS '" + user_ + "'@'%'");
    admin_.exec("CREATE USER '" + user_ + "'@'%' IDENTIFIED BY 'opt-Pass1'");
    admin_.exec("GRANT SELECT ON `" + db_.name() + "`.* TO '" + user_ + "'@'%'");
    db_.sql().exec("CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1), (2)");
  }
  void TearDown() override { admin_.exec("DROP USER '" + user_ + "'@'%'"); }
  std::string port() const { return std::to_string(rdtest::testServer().port); }

  rdtest::SqlClient admin_;
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
  std::string user_;
};

TEST_F(OptionFiles, ClientGroupSuppliesWhatTheLogOnStringLeavesEmpty) {
  const std::string file = dir_.file("my.cnf");
  rdtest::writeFile(file, "[client]\npassword=opt-Pass1\nport=" + port() +
                              "\n[rowdrain]\nuser=" + user_ + "\n[other]\npassword=wrong\n");
  struct Case {
    std::string logon;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {user_ + "@127.0.0.1:" + port() + ":" + db_.name(), {"optfile=" + file}, 0},
      {"@127.0.0.1::" + db_.name(), {"optfile=" + file}, 0},
      // The log-on string's own password wins over the file's.
      {user_ + "/wrong@127.0.0.1:" + port() + ":" + db_.name(), {"optfile=" + file}, 1},
      // Without the keyword no file is read.
      {user_ + "@127.0.0.1:" + port() + ":" + db_.name(), {}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.logon + (c.args.empty() ? "" : " " + c.args[0]));
    std::vector<std::string> args = {"user=" + c.logon, "query=select count(*) from t",
                                     "file=" + dir_.file("out")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runRowdrain(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 0) {
      EXPECT_EQ(readFile(dir_.file("out")), "2\n");
    } else {
      EXPECT_NE(r.out.find("Access denied"), std::string::npos) << r.out;
    }
  }
}

TEST_F(OptionFiles, ClientGroupSuppliesTlsSettings) {
  const rdtest::TlsServerInfo *tls = rdtest::tlsTestServer();
  if (tls == nullptr) GTEST_SKIP() << "ROWDRAIN_TEST_TLS_SERVER_DIR is not set: no TLS server";
  const std::string good = dir_.file("good.cnf"), bad = dir_.file("bad.cnf");
  rdtest::writeFile(good, "[client]\npassword=" + tls->tlspass + "\nssl-ca=" + tls->ca +
                              "\nssl-cert=" + tls->cert + "\nssl-key=" + tls->key +
                              "\nssl-verify-server-cert\n");
  rdtest::writeFile(bad, "[client]\npassword=" + tls->tlspass + "\nssl-ca=" + tls->otherca +
                             "\nssl-verify-server-cert\n");
  const std::string at = "@127.0.0.1:" + std::to_string(tls->server.port) + ":mysql";
  const std::string q =
      "query=select (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
      " WHERE VARIABLE_NAME = 'Ssl_cipher')";
  struct Case {
    std::string user, file;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {tls->tlsuser, good, 0, ""},
      {tls->x509user, good, 1, "Access denied"},  // the file's password is tlsuser's
      {tls->tlsuser, bad, 1, "ERROR -- the server's TLS certificate did not verify"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.user + " " + c.file);
    RunResult r = runRowdrain({"user=" + c.user + at, q, "file=" + dir_.file("out"),
                               "optfile=" + c.file, "tls=required"});
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 0) {
      EXPECT_GT(readFile(dir_.file("out")).size(), 1u) << "no TLS cipher";
    } else {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
}

// The keywords and the log-on string win over the files' TLS settings, which
// fill only what the keywords leave empty: a wrong CA in the file does not
// replace the right one of tlsca=, a right one in the file serves a
// tls=VERIFYCA without tlsca=, and tls=OFF stays off whatever the file asks.
TEST_F(OptionFiles, KeywordsWinOverTheFilesTlsSettings) {
  const rdtest::TlsServerInfo *tls = rdtest::tlsTestServer();
  if (tls == nullptr) GTEST_SKIP() << "ROWDRAIN_TEST_TLS_SERVER_DIR is not set: no TLS server";
  const std::string at = "@127.0.0.1:" + std::to_string(tls->server.port) + ":mysql";
  const std::string q =
      "query=select concat('[', (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
      " WHERE VARIABLE_NAME = 'Ssl_cipher'), ']')";
  const std::string pass = "password=" + tls->tlspass + "\n";
  struct Case {
    std::string name, file;
    std::vector<std::string> args;
    int status;
    bool cipher;          // on success: whether the session is encrypted
    std::string message;  // on failure
  };
  const std::vector<Case> cases = {
      {"wrong CA in the file, right tlsca=, VERIFYCA",
       pass + "ssl-ca=" + tls->otherca + "\n",
       {"tls=verifyca", "tlsca=" + tls->ca},
       0,
       true,
       ""},
      {"wrong CA in the file, right tlsca=, VERIFYID",
       pass + "ssl-ca=" + tls->otherca + "\nssl-verify-server-cert=1\n",
       {"tls=verifyid", "tlsca=" + tls->ca},
       0,
       true,
       ""},
      {"right CA in the file, no tlsca=, VERIFYCA",
       pass + "ssl-ca=" + tls->ca + "\n",
       {"tls=verifyca"},
       0,
       true,
       ""},
      {"right CA in the file, no tlsca=, VERIFYID",
       pass + "ssl-ca=" + tls->ca + "\n",
       {"tls=verifyid"},
       0,
       true,
       ""},
      {"right CA in the file, wrong tlsca=",
       pass + "ssl-ca=" + tls->ca + "\n",
       {"tls=verifyid", "tlsca=" + tls->otherca},
       1,
       false,
       "ERROR -- the server's TLS certificate did not verify"},
      {"no CA anywhere, VERIFYCA",
       pass,
       {"tls=verifyca"},
       1,
       false,
       "ERROR -- tls=VERIFYCA needs the CA: tlsca=, tlscadir= or ssl-ca, ssl-capath in an "
       "option file"},
      {"the file's client certificate where tlscert= is empty",
       "password=" + tls->x509pass + "\nssl-cert=" + tls->cert + "\nssl-key=" + tls->key +
           "\nssl-ca=" + tls->otherca + "\n",
       {"tls=verifyca", "tlsca=" + tls->ca, "user=" + tls->x509user + at},
       0,
       true,
       ""},
      {"tls=OFF against the file's CA and host check",
       "ssl-ca=" + tls->otherca + "\nssl-verify-server-cert=1\nssl-cert=" + tls->cert +
           "\nssl-key=" + tls->key + "\n",
       {"tls=off", "user=root" + at},
       0,
       false,
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("tls.cnf");
    rdtest::writeFile(file, "[client]\n" + c.file);
    std::vector<std::string> args = {"user=" + tls->tlsuser + at, q, "file=" + dir_.file("out"),
                                     "optfile=" + file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::remove(dir_.file("out").c_str());
    RunResult r = runRowdrain(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 0) {
      const std::string got = readFile(dir_.file("out"));
      if (c.cipher) {
        EXPECT_GT(got.size(), 3u) << "no TLS cipher: " << got;
      } else {
        EXPECT_EQ(got, "[]\n") << "the session is encrypted";
      }
    } else {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find(tls->tlspass), std::string::npos) << "the password was shown";
  }
}

// The log-on string wins over the files' user, password, host, port and
// socket, which fill only what it leaves empty; charset= wins over the
// files' default-character-set, which applies when charset= is empty; the
// files' connect-timeout only where contime= is not given; and no file can
// let the library read a local file for a session that serves none.
TEST_F(OptionFiles, LogOnStringAndKeywordsWinOverTheFiles) {
  const std::string sock = rdtest::testServer().socket;
  const std::string goodat = "@127.0.0.1:" + port() + ":" + db_.name();
  const std::string wrong =
      "user=nobody_x\npassword=wrong\nhost=127.0.0.2\nport=1\nsocket=" + dir_.file("no.sock") +
      "\n";
  const std::string charset =
      "query=select concat(@@character_set_client, ' ', @@character_set_connection)";
  rdtest::writeFile(dir_.file("hosts"), "secret line\n");
  db_.sql().exec("CREATE TABLE li (v TEXT)");
  struct Case {
    std::string name, file;
    std::vector<std::string> args;
    int status;
    std::string out;  // the unload's file
  };
  const std::vector<Case> cases = {
      {"all in the string, all wrong in the file",
       wrong,
       {"user=" + user_ + "/opt-Pass1" + goodat},
       0,
       "2\n"},
      {"socket in the string, wrong in the file",
       wrong,
       {"user=" + user_ + "/opt-Pass1@localhost::" + db_.name() + ":" + sock},
       0,
       "2\n"},
      {"sock= against the file's socket",
       wrong,
       {"user=" + user_ + "/opt-Pass1@localhost::" + db_.name(), "sock=" + sock},
       0,
       "2\n"},
      {"password and socket from the file",
       "password=opt-Pass1\nsocket=" + sock + "\n",
       {"user=" + user_ + "@localhost::" + db_.name()},
       0,
       "2\n"},
      {"host, port and user from the file",
       "user=" + user_ + "\npassword=opt-Pass1\nhost=127.0.0.1\nport=" + port() +
           "\nprotocol=tcp\n",
       {"user=@::" + db_.name()},
       0,
       "2\n"},
      {"charset= against a character set the library does not know",
       "password=opt-Pass1\ndefault-character-set=no_such_set\n",
       {"user=" + user_ + goodat, "charset=utf8mb4", charset},
       0,
       "utf8mb4 utf8mb4\n"},
      {"charset= against latin1",
       "password=opt-Pass1\ndefault-character-set=latin1\n",
       {"user=" + user_ + goodat, "charset=utf8mb4", charset},
       0,
       "utf8mb4 utf8mb4\n"},
      {"the file's character set where charset= is empty",
       "password=opt-Pass1\ndefault-character-set=latin1\n",
       {"user=" + user_ + goodat, "charset=", charset},
       0,
       "latin1 latin1\n"},
      {"the file's local-infile on a session without the program's callbacks",
       "local-infile=1\n",
       {"user=root" + goodat,
        "presql=LOAD DATA LOCAL INFILE '" + dir_.file("hosts") + "' INTO TABLE li (v)"},
       7,  // the presql statement fails: nothing is unloaded
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("o.cnf");
    rdtest::writeFile(file, "[client]\n" + c.file);
    std::vector<std::string> args = {"query=select count(*) from t", "file=" + dir_.file("out"),
                                     "optfile=" + file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::remove(dir_.file("out").c_str());
    RunResult r = runRowdrain(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(readFile(dir_.file("out")), c.out) << r.out;
    EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM li"), "0") << "a local file was sent";
    EXPECT_EQ(r.out.find("opt-Pass1"), std::string::npos) << "the password was shown";
  }
}

// The files are read ahead of the log-on without a connection to any place
// they name, and what else they say keeps its meaning: an init-command runs
// once, compress switches the compressed protocol on.
TEST_F(OptionFiles, ReadAheadConnectsNowhereAndKeepsTheOtherSettings) {
  FakeServer fake(Fake::kGreetNoTls, 5);
  const std::string elsewhere = "host=127.0.0.1\nport=" + std::to_string(fake.port()) +
                                "\nprotocol=tcp\nsocket=" + dir_.file("no.sock") + "\n";
  const std::string status =
      "(select variable_value from information_schema.session_status where variable_name = '";
  struct Case {
    std::string name, file, query, out;
  };
  const std::vector<Case> cases = {
      {"init-command", "init-command=SET @rd_init = CONCAT(IFNULL(@rd_init, ''), 'x')\n",
       "select @rd_init", "x\n"},
      {"compress", "compress=1\n", "select " + status + "Compression')", "ON\n"},
      {"no compress", "", "select " + status + "Compression')", "OFF\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("k.cnf");
    rdtest::writeFile(file, "[client]\npassword=opt-Pass1\n" + elsewhere + c.file);
    RunResult r = runRowdrain({"user=" + user_ + "@127.0.0.1:" + port() + ":" + db_.name(),
                               "query=" + c.query, "file=" + dir_.file("out"), "optfile=" + file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir_.file("out")), c.out) << r.out;
  }
  EXPECT_EQ(fake.connections(), 0) << "the read-ahead connected to the file's host";
}

// The password "?" is asked on the controlling terminal with echo off, for
// the source and the target; the process's terminal is a pseudo-terminal of
// the test's own, whose output shows the prompts and never the password.
class PasswordPrompt : public OptionFiles {
 protected:
  // Runs rowdrain with args in a new session whose controlling terminal is
  // a pseudo-terminal; answers each prompt with the next of answers. With a
  // signal, prompt number sigprompt (from 0) is not answered: the signal is
  // sent to the run instead. A run that stops is continued.
  RunResult runOnTerminal(const std::vector<std::string> &args,
                          const std::vector<std::string> &answers, std::string *screen,
                          bool *echo_after, int signal = 0, size_t sigprompt = 0) {
    RunResult r;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return r;
    }
    const std::string slave = ptsname(master);
    const std::string out = dir_.file("stdout");
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int s = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      int nul = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (s < 0 || nul < 0 || o < 0) _exit(126);
      dup2(nul, 0);
      dup2(o, 1);
      dup2(o, 2);
      std::vector<char *> av;
      av.push_back(const_cast<char *>(ROWDRAIN_BINARY));
      for (const auto &a : args) av.push_back(const_cast<char *>(a.c_str()));
      av.push_back(nullptr);
      execv(av[0], av.data());
      _exit(127);
    }
    size_t answered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int st = 0;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) == 1 && (p.revents & POLLIN)) {
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) screen->append(buf, n);
      }
      // Each prompt ends in ": "; answer the ones shown so far.
      size_t prompts = 0;
      for (size_t at = screen->find("log-on: "); at != std::string::npos;
           at = screen->find("log-on: ", at + 1))
        ++prompts;
      while (answered < prompts && answered < answers.size()) {
        if (signal != 0 && answered == sigprompt) {
          ++answered;
          kill(pid, signal);
          continue;
        }
        const std::string line = answers[answered++] + "\n";
        if (write(master, line.data(), line.size()) < 0) ADD_FAILURE() << "no answer sent";
      }
      done = waitpid(pid, &st, WNOHANG | WUNTRACED) == pid;
      if (done && WIFSTOPPED(st)) {
        kill(pid, SIGCONT);
        done = false;
      }
    }
    if (!done) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      ADD_FAILURE() << "the run did not end; terminal: " << *screen;
    }
    termios t{};
    *echo_after = tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
    close(master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = readFile(out);
    return r;
  }
};

TEST_F(PasswordPrompt, AsksOnTheTerminalWithoutEcho) {
  const std::string logon = user_ + "/?@127.0.0.1:" + port() + ":" + db_.name();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> answers;
    std::vector<std::string> prompts;
    int status;
    std::string message = "";
    int signal = 0;  // sent instead of the answer to prompt sigprompt
    size_t sigprompt = 0;
  };
  db_.sql().exec("CREATE TABLE c (id INT)");
  // LOCK TABLES for the split's snapshot.
  admin_.exec("GRANT INSERT, SELECT, LOCK TABLES ON `" + db_.name() + "`.* TO '" + user_ + "'@'%'");
  const std::vector<Case> cases = {
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {"opt-Pass1"},
       {"Password of the source log-on: "},
       0},
      {{"user=" + logon, "load=" + logon, "table=c", "query=select id from t"},
       {"opt-Pass1", "opt-Pass1"},
       {"Password of the source log-on: ", "Password of the target log-on: "},
       0},
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {"not-the-Pass1"},
       {"Password of the source log-on: "},
       1,
       "Access denied"},
      // Every worker of a split uses the password asked once.
      {{"user=" + logon, "split=t", "splitkey=id", "degree=2", "file=" + dir_.file("part%p")},
       {"opt-Pass1"},
       {"Password of the source log-on: "},
       0},
      // The erase key takes back what was typed, the kill key the line.
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {"opt-Pass1xy\x7f\x7f"},
       {"Password of the source log-on: "},
       0},
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {"wrong\x15opt-Pass1"},
       {"Password of the source log-on: "},
       0},
      // The interrupt key cancels the run, and echo is back on after it.
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {"opt-P\x03"},
       {"Password of the source log-on: "},
       1,
       "rowdrain: the source password was not given"},
      // The end-of-file key before anything was typed: the terminal is
      // there, the password is not.
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {"\x04"},
       {"Password of the source log-on: "},
       1,
       "rowdrain: no source password was typed\n"},
      {{"user=" + logon, "load=" + logon, "table=c", "query=select id from t"},
       {"opt-Pass1", "\x04"},
       {"Password of the source log-on: ", "Password of the target log-on: "},
       1,
       "rowdrain: no target password was typed\n"},
      // A stop signal at the prompt ends the run with its status and one
      // message, echo back on.
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {""},
       {"Password of the source log-on: "},
       16,
       "rowdrain: ended by signal 15 (Terminated) before the work was done; the source password "
       "was not given\n",
       SIGTERM},
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {""},
       {"Password of the source log-on: "},
       16,
       "rowdrain: ended by signal 1 (Hangup) before the work was done; the source password was "
       "not given\n",
       SIGHUP},
      {{"user=" + logon, "load=" + logon, "table=c", "query=select id from t"},
       {"opt-Pass1", ""},
       {"Password of the source log-on: ", "Password of the target log-on: "},
       16,
       "rowdrain: ended by signal 3 (Quit) before the work was done; the target password was not "
       "given\n",
       SIGQUIT,
       1},
      // The suspend key is no part of the password: it stops the run (a
      // process group that no shell controls is not stopped) and the prompt
      // starts over; so does SIGTSTP.
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {"wrong\x1a", "opt-Pass1"},
       {"Password of the source log-on: \r\nPassword of the source log-on: "},
       0},
      {{"user=" + logon, "query=select count(*) from t", "file=" + dir_.file("out")},
       {"", "opt-Pass1"},
       {"Password of the source log-on: \r\nPassword of the source log-on: "},
       0,
       "",
       SIGTSTP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::string screen;
    bool echo_after = false;
    RunResult r = runOnTerminal(c.args, c.answers, &screen, &echo_after, c.signal, c.sigprompt);
    EXPECT_EQ(r.status, c.status) << r.out << "\nterminal: " << screen;
    for (const std::string &p : c.prompts) EXPECT_NE(screen.find(p), std::string::npos) << screen;
    for (const std::string &a : c.answers) {
      if (a.empty()) continue;
      EXPECT_EQ(screen.find(a.substr(0, 5)), std::string::npos) << "the password was echoed";
      EXPECT_EQ(r.out.find(a.substr(0, 5)), std::string::npos) << "the password was shown";
    }
    EXPECT_TRUE(echo_after) << "echo was not switched back on";
    if (!c.message.empty()) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(readFile(dir_.file("out")), "2\n");
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM c"), "2");
  std::string parts;
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().rfind("part", 0) == 0) parts += readFile(entry.path());
  }
  EXPECT_EQ(rdtest::splitLines(parts).size(), 2u) << parts;
}

// Without a controlling terminal the password is never read from standard
// input, even when that holds it.
TEST_F(PasswordPrompt, NeverReadsFromANonTerminal) {
  const std::string logon = user_ + "/?@127.0.0.1:" + port() + ":" + db_.name();
  for (const std::string &which : {std::string("user="), std::string("load=")}) {
    SCOPED_TRACE(which);
    std::string cmd = "setsid " + std::string(ROWDRAIN_BINARY) + " user=" +
                      (which == "user=" ? logon : "root@127.0.0.1:" + port() + ":" + db_.name()) +
                      (which == "load=" ? " load=" + logon + " table=t" : "") +
                      " 'query=select count(*) from t' file=" + dir_.file("out") + " 2>&1";
    RunResult r = rdtest::runShell(cmd, "opt-Pass1\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("password \"?\" asks on a terminal, and there is none"), std::string::npos)
        << r.out;
    EXPECT_FALSE(rdtest::fileExists(dir_.file("out")));
  }
}

// The compressed protocol: the session says it is compressed, and the bytes
// are those of an uncompressed session.
TEST(Compression, SameBytesOverACompressedSession) {
  rdtest::TestDatabase db;
  db.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, v TEXT);"
      "INSERT INTO t SELECT seq, REPEAT(CONCAT('row ', seq, ' \\t\\\\ '), 20) FROM "
      "seq_1_to_3000");
  rdtest::TempDir dir;
  const std::string status =
      "query=select variable_value from information_schema.session_status"
      " where variable_name = 'Compression'";
  for (const char *mode : {"yes", "no"}) {
    RunResult r = runRowdrain(
        {"user=" + db.logon(), status, "file=" + dir.file("c"), std::string("compress=") + mode});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir.file("c")), std::string(mode) == "yes" ? "ON\n" : "OFF\n");
    r = runRowdrain({"user=" + db.logon(), "query=select * from t order by id", "text=MYSQL",
                     "file=" + dir.file(mode), std::string("compress=") + mode});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  const std::string plain = readFile(dir.file("no"));
  EXPECT_GT(plain.size(), 100000u);
  EXPECT_TRUE(plain == readFile(dir.file("yes"))) << "the compressed session gave other bytes";
}

}  // namespace
