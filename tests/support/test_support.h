// Helpers shared by the tests: the private test servers, running the built
// rowdrain binary, a small SQL client, files and temporary folders.
#pragma once

#include <mysql.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

struct ServerInfo {
  std::string socket;     // unix socket path
  int port = 0;           // loopback TCP port
  std::string logon;      // "root@127.0.0.1:PORT"
  std::string socklogon;  // "root@::mysql:SOCKET"
};

// which = 1: the source test server, 2: the second (target) server. The test
// command starts both and names their folders in ROWDRAIN_TEST_SERVER_DIR and
// ROWDRAIN_TEST_SERVER2_DIR; a missing server ends the test program.
// which = kTlsServer: the TLS server below (check tlsTestServer() first).
const ServerInfo &testServer(int which = 1);

constexpr int kTlsServer = 3;

// The test server with TLS (scripts/testserver.sh start DIR --tls), whose
// folder the test command names in ROWDRAIN_TEST_TLS_SERVER_DIR: its CA,
// a CA that signed nothing of it, the client certificate and key, an empty
// revocation list of the CA, "::1" when it listens there too, and the
// accounts that REQUIRE SSL and REQUIRE X509. Null when it is not named.
struct TlsServerInfo {
  ServerInfo server;
  std::string ca, otherca, cert, key, crl;
  std::string host6;
  std::string tlsuser, tlspass;
  std::string x509user, x509pass;
};
const TlsServerInfo *tlsTestServer();

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs build/rowdrain with args (argv[1..]), feeding stdin_text, in cwd
// (the current folder when empty).
RunResult runRowdrain(const std::vector<std::string> &args, const std::string &stdin_text = "",
                      const std::string &cwd = "");
// Runs build/rowdrain with args in the background (standard input empty),
// so that a test can do something to it while it runs; wait() collects it.
class BackgroundRun {
 public:
  explicit BackgroundRun(const std::vector<std::string> &args, const std::string &cwd = "");
  ~BackgroundRun();  // waits when wait() was not called
  BackgroundRun(const BackgroundRun &) = delete;
  BackgroundRun &operator=(const BackgroundRun &) = delete;
  int pid() const { return pid_; }
  RunResult wait();

 private:
  int pid_ = -1;
  std::string out_, err_;
  bool waited_ = false;
  RunResult result_;
};

// A socket listening on an unused port of 127.0.0.1 for a fake server of a
// test; *port gets the port. rcvbuf > 0 sets a receive buffer that small
// first (accepted sockets take it). Returns -1 after a test failure.
int listenOnLoopback(int *port, int backlog = 8, int rcvbuf = 0);

// Runs any command through /bin/sh -c.
RunResult runShell(const std::string &command, const std::string &stdin_text = "");

using Row = std::vector<std::optional<std::string>>;

class SqlClient {
 public:
  explicit SqlClient(int which = 1, const std::string &database = "");
  SqlClient(const ServerInfo &server, const std::string &database);
  ~SqlClient();
  SqlClient(const SqlClient &) = delete;
  SqlClient &operator=(const SqlClient &) = delete;
  // Runs statements (several, separated by ";"); a failure fails the test.
  void exec(const std::string &sql);
  // Runs a statement, returning its error number (0 on success).
  unsigned tryExec(const std::string &sql);
  std::vector<Row> query(const std::string &sql);
  std::string scalar(const std::string &sql);  // first column of first row
  MYSQL *handle() { return conn_; }

 private:
  MYSQL *conn_ = nullptr;
};

// A fresh database named after the running test, dropped at the end.
class TestDatabase {
 public:
  explicit TestDatabase(int which = 1);
  ~TestDatabase();
  const std::string &name() const { return name_; }
  // Log-on strings that select this database.
  std::string logon() const;      // over TCP
  std::string socklogon() const;  // over the unix socket
  SqlClient &sql() { return *client_; }

 private:
  int which_;
  std::string name_;
  std::unique_ptr<SqlClient> client_;
};

// A private server of the test's own in dir (scripts/testserver.sh), for
// faults that end the server process; never kill the shared test servers.
// Stopped at the end. options go to testserver.sh start (as "--binlog").
class PrivateServer {
 public:
  explicit PrivateServer(const std::string &dir, const std::string &options = "");
  ~PrivateServer();
  PrivateServer(const PrivateServer &) = delete;
  PrivateServer &operator=(const PrivateServer &) = delete;
  bool started() const { return started_; }
  const ServerInfo &info() const { return info_; }
  std::string logon(const std::string &database) const;  // over TCP
  void kill();                                           // SIGKILL to the server process

 private:
  std::string dir_;
  ServerInfo info_;
  bool started_ = false;
};

// A primary and two replicas of the test's own in dir (testserver.sh
// start-replicas): one port, the loopback addresses 127.0.0.1 (primary),
// 127.0.0.2 and 127.0.0.3 (replicas, the second delayed by delay seconds).
// Stopped at the end.
class ReplicaServers {
 public:
  explicit ReplicaServers(const std::string &dir, int delay = 1);
  ~ReplicaServers();
  ReplicaServers(const ReplicaServers &) = delete;
  ReplicaServers &operator=(const ReplicaServers &) = delete;
  bool started() const { return started_; }
  int port() const { return port_; }
  // which = 0: the primary, 1 and 2: the replicas.
  const ServerInfo &server(int which) const { return servers_[which]; }
  // A log-on string over TCP listing hosts ("127.0.0.1,127.0.0.2").
  std::string logon(const std::string &hosts, const std::string &database,
                    const std::string &user = "root") const;
  // Waits until both replicas have applied all the primary has written.
  bool waitCaughtUp(int seconds = 30) const;

 private:
  std::string dir_;
  int port_ = 0;
  ServerInfo servers_[3];
  bool started_ = false;
};

// A temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
bool fileExists(const std::string &path);
std::vector<std::string> splitLines(const std::string &s);  // keeps no "\n"
std::string sourceDir();

// Every byte value once, and every pair of byte values once: a lead byte of
// a multi-byte character set followed by every possible next byte.
std::string everyByte();
std::string everyPair();  // the project's top folder

}  // namespace rdtest
