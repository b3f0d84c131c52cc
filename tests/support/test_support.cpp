// Test helpers: server discovery, process runs, SQL client, files.
#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace rdtest {
namespace {

// What scripts/testserver.sh wrote into dir/server.env; false when unread.
// In a forked child: enters cwd, when given, and runs argv; never returns.
[[noreturn]] void execInChild(const std::vector<std::string> &argv, const std::string &cwd) {
  // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
  // parent. Status 126 means the directory could not be entered, 127 that the command could not be
  // started.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char *> av;
  for (auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  // execv finds the end of the arguments by this null pointer.
  av.push_back(nullptr);
  execv(av[0], av.data());
  _exit(127);
}

bool readEnvFile(const std::string &dir, std::map<std::string, std::string> *kv) {
  std::ifstream in(dir + "/server.env");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    // Splits at the first "=", so a value may contain more of them: "A=b=c" stores "b=c" under A.
    // Lines without "=" are skipped.
    if (eq != std::string::npos) (*kv)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

bool readServerEnv(const std::string &dir, ServerInfo *out) {
  std::map<std::string, std::string> kv;
  if (!readEnvFile(dir, &kv)) return false;
  // A key missing from the file reads as "", and the port then becomes 0; only an unreadable file
  // makes this return false.
  out->socket = kv["SOCKET"];
  out->port = std::atoi(kv["PORT"].c_str());
  out->logon = kv["LOGON"];
  out->socklogon = kv["SOCKLOGON"];
  return true;
}

ServerInfo loadServer(const char *envname) {
  const char *dir = std::getenv(envname);
  if (dir == nullptr || *dir == 0) {
    std::fprintf(stderr,
                 "%s is not set: run the tests through scripts/test.sh, which "
                 "starts the test servers\n",
                 envname);
    // Ends the whole test program, not just the current test.
    std::exit(2);
  }
  ServerInfo s;
  if (!readServerEnv(dir, &s)) {
    std::fprintf(stderr, "cannot read %s/server.env\n", dir);
    std::exit(2);
  }
  return s;
}

// Runs a command to its end and collects its status and both outputs. One poll loop serves the
// three pipes, so neither side can block the other however much text passes.
RunResult runArgv(const std::vector<std::string> &argv, const std::string &stdin_text,
                  const std::string &cwd) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    return {};  // status -1: the command never ran
  }
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1]; while it held that write end, its own standard input
    // would never reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execInChild(argv, cwd);
  }
  // The parent gives up the child's ends. With out[1] or err[1] still open here, the reads below
  // would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed stdin and read both outputs without blocking on either.
  RunResult r;
  size_t off = 0;
  bool inOpen = true;
  if (stdin_text.empty()) {
    // Closing at once gives the command an empty standard input instead of one that waits.
    close(in[1]);
    inOpen = false;
  } else {
    // A blocking write of a text larger than the pipe could wait for a child that is itself
    // waiting for its output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  // The poll set is rebuilt each round from the pipes still open. Output ends only when every
  // process holding the write end has closed it, including children the command left running.
  while (outOpen || errOpen || inOpen) {
    pollfd fds[3];
    int nf = 0;
    if (outOpen) fds[nf++] = {out[0], POLLIN, 0};
    if (errOpen) fds[nf++] = {err[0], POLLIN, 0};
    if (inOpen) fds[nf++] = {in[1], POLLOUT, 0};
    if (poll(fds, nf, -1) < 0) break;
    for (int i = 0; i < nf; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        ssize_t n = write(in[1], stdin_text.data() + off, stdin_text.size() - off);
        if (n > 0) off += n;
        // Closing after the last byte tells the command that its input is complete; a failed write
        // ends the feeding too.
        if (n < 0 || off == stdin_text.size()) {
          close(in[1]);
          inOpen = false;
        }
        continue;
      }
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      std::string &dst = fds[i].fd == out[0] ? r.out : r.err;
      if (n > 0) {
        dst.append(buf, n);
      } else {
        close(fds[i].fd);
        (fds[i].fd == out[0] ? outOpen : errOpen) = false;
      }
    }
  }
  int st = 0;
  // A command ended by a signal reports 128 plus the signal number, as a shell does: signal 9
  // gives 137.
  if (waitpid(pid, &st, 0) == pid) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Makes a database name from the running test and the process id: Usage.OwnKeywordsMatchTheReadme
// in process 4321 gives rdt_usage_ownkeywordsmatchthereadme_4321. Other characters become "_", so
// the name can stand between backquotes.
std::string currentTestName() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string n = info ? std::string(info->test_suite_name()) + "_" + info->name() : "t";
  std::string out;
  for (char c : n) out += std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_';
  // The cut keeps the name below the server's limit of 64 characters once prefix and process id
  // are added. Tests that agree in their first 40 characters share a name within one process.
  if (out.size() > 40) out = out.substr(0, 40);
  return "rdt_" + out + "_" + std::to_string(getpid());
}

// An unset variable means that there is no TLS server, which callers can handle; a variable that
// names an unusable directory ends the program.
std::optional<TlsServerInfo> loadTlsServer() {
  const char *dir = std::getenv("ROWDRAIN_TEST_TLS_SERVER_DIR");
  if (dir == nullptr || *dir == 0) return std::nullopt;
  std::map<std::string, std::string> kv;
  TlsServerInfo t;
  if (!readEnvFile(dir, &kv) || !readServerEnv(dir, &t.server) || kv["TLS"] != "1") {
    std::fprintf(stderr, "cannot read the TLS server's %s/server.env\n", dir);
    std::exit(2);
  }
  t.ca = kv["CA"];
  t.otherca = kv["OTHERCA"];
  t.cert = kv["CERT"];
  t.key = kv["KEY"];
  t.crl = kv["CRL"];
  t.host6 = kv["HOST6"];
  t.tlsuser = kv["TLSUSER"];
  t.tlspass = kv["TLSPASS"];
  t.x509user = kv["X509USER"];
  t.x509pass = kv["X509PASS"];
  return t;
}

}  // namespace

const TlsServerInfo *tlsTestServer() {
  // Read once, on the first call. The pointer returned stays valid until the program ends.
  static const std::optional<TlsServerInfo> t = loadTlsServer();
  return t ? &*t : nullptr;
}

const ServerInfo &testServer(int which) {
  // Loaded on the first call whichever server is asked for, so its variable must be set even for
  // the others.
  static const ServerInfo s1 = loadServer("ROWDRAIN_TEST_SERVER_DIR");
  if (which == 1) return s1;
  if (which == kTlsServer) {
    if (tlsTestServer() == nullptr) {
      std::fprintf(stderr, "ROWDRAIN_TEST_TLS_SERVER_DIR is not set\n");
      std::exit(2);
    }
    return tlsTestServer()->server;
  }
  // Reached for values other than 1 and kTlsServer, so the second server's variable is needed only
  // when a test asks for that server.
  static const ServerInfo s2 = loadServer("ROWDRAIN_TEST_SERVER2_DIR");
  return s2;
}

RunResult runRowdrain(const std::vector<std::string> &args, const std::string &stdin_text,
                      const std::string &cwd) {
  // The binary's path comes first as argv[0]; execv takes it as a path and does not search PATH.
  std::vector<std::string> argv{ROWDRAIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runArgv(argv, stdin_text, cwd);
}

// Starts the program and returns at once. Its outputs go to temporary files rather than pipes,
// because nobody reads them until wait() and a full pipe would stop the program.
BackgroundRun::BackgroundRun(const std::vector<std::string> &args, const std::string &cwd) {
  char outTmpl[] = "/tmp/rowdrain-bg-out-XXXXXX";
  char errTmpl[] = "/tmp/rowdrain-bg-err-XXXXXX";
  const int outFd = mkstemp(outTmpl);
  const int errFd = mkstemp(errTmpl);
  // mkstemp has replaced the X characters in the arrays by now, so the real names are copied.
  out_ = outTmpl;
  err_ = errTmpl;
  std::vector<std::string> argv{ROWDRAIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    const int nullFd = open("/dev/null", O_RDONLY);
    dup2(nullFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    execInChild(argv, cwd);
  }
  close(outFd);
  close(errFd);
}

// Collects the child and removes the output files even when the test never called wait(). It
// blocks until the program ends.
BackgroundRun::~BackgroundRun() { wait(); }

RunResult BackgroundRun::wait() {
  // The first call reaps the child and deletes the files, so later calls can only return the
  // stored result.
  if (waited_) return result_;
  waited_ = true;
  // A run that never started or cannot be collected keeps the status -1.
  int st = 0;
  // The test for pid_ > 0 matters after a failed fork: waitpid with -1 would collect any other
  // child.
  if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) {
    result_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  result_.out = readFile(out_);
  result_.err = readFile(err_);
  unlink(out_.c_str());
  unlink(err_.c_str());
  return result_;
}

// Returns a listening socket that the caller must close, or -1 after recording a failure; *port is
// set on success only.
int listenOnLoopback(int *port, int backlog, int rcvbuf) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The buffer size is set before listen() so that accepted connections inherit it.
  if (fd >= 0 && rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is still 0 here, so bind() lets the system pick a free one, and getsockname() reads
  // it back into a.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(fd, backlog) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    ADD_FAILURE() << "cannot listen on loopback";
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

RunResult runShell(const std::string &command, const std::string &stdin_text) {
  return runArgv({"/bin/sh", "-c", command}, stdin_text, "");
}

SqlClient::SqlClient(int which, const std::string &database)
    : SqlClient(testServer(which), database) {}

// Connects as root through the server's Unix socket. A failed connection is recorded as a test
// failure, and the object still exists, so later statements fail in turn.
SqlClient::SqlClient(const ServerInfo &s, const std::string &database) {
  conn_ = mysql_init(nullptr);
  unsigned int off = 0;
  mysql_options(conn_, MYSQL_OPT_LOCAL_INFILE, &off);
  // CLIENT_MULTI_STATEMENTS lets one exec() carry several statements separated by semicolons.
  if (!mysql_real_connect(conn_, nullptr, "root", "", database.empty() ? nullptr : database.c_str(),
                          0, s.socket.c_str(), CLIENT_MULTI_STATEMENTS)) {
    ADD_FAILURE() << "cannot connect to test server " << s.socket << ": " << mysql_error(conn_);
  }
  mysql_set_character_set(conn_, "utf8mb4");
}

SqlClient::~SqlClient() { mysql_close(conn_); }

// Returns the server's error number, or 0, without failing the test. The results of every
// statement are fetched and freed, since the connection refuses a new command while some are
// pending.
unsigned SqlClient::tryExec(const std::string &sql) {
  unsigned rc = 0;
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) return mysql_errno(conn_);
  do {
    MYSQL_RES *res = mysql_store_result(conn_);
    if (res) mysql_free_result(res);
  } while (mysql_next_result(conn_) == 0);
  // The loop also stops when a later statement fails; the error number tells that from the normal
  // end.
  rc = mysql_errno(conn_);
  return rc;
}

void SqlClient::exec(const std::string &sql) {
  unsigned rc = tryExec(sql);
  // ASSERT leaves this function only; the calling test carries on unless it checks for failures
  // itself.
  ASSERT_EQ(rc, 0u) << sql << ": " << mysql_error(conn_);
}

// Returns the rows of the first result. An error gives no rows and a recorded failure.
std::vector<Row> SqlClient::query(const std::string &sql) {
  std::vector<Row> rows;
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(conn_);
    return rows;
  }
  MYSQL_RES *res = mysql_store_result(conn_);
  // A statement that yields no result set, such as an INSERT, ends here with no rows.
  if (!res) return rows;
  unsigned n = mysql_num_fields(res);
  while (MYSQL_ROW r = mysql_fetch_row(res)) {
    // The lengths are needed because a value may contain zero bytes. NULL becomes nullopt and so
    // stays distinct from an empty string.
    unsigned long *len = mysql_fetch_lengths(res);
    Row row;
    for (unsigned i = 0; i < n; ++i) {
      if (r[i])
        row.emplace_back(std::string(r[i], len[i]));
      else
        row.emplace_back(std::nullopt);
    }
    rows.push_back(std::move(row));
  }
  mysql_free_result(res);
  while (mysql_next_result(conn_) == 0) {
  }
  return rows;
}

// No row, NULL and an empty value all come back as "", so use query() where the difference
// matters.
std::string SqlClient::scalar(const std::string &sql) {
  auto rows = query(sql);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "";
  return *rows[0][0];
}

// Drops a database of the same name before creating it, so the test starts empty even if an
// earlier one left its tables. The client connects last, as its default database must exist by
// then.
TestDatabase::TestDatabase(int which) : which_(which), name_(currentTestName()) {
  SqlClient admin(which);
  admin.exec("DROP DATABASE IF EXISTS `" + name_ + "`; CREATE DATABASE `" + name_ +
             "` CHARACTER SET utf8mb4");
  client_ = std::make_unique<SqlClient>(which, name_);
}

TestDatabase::~TestDatabase() {
  // The test's connection closes first: an open transaction on it could hold table locks that make
  // the DROP wait.
  client_.reset();
  SqlClient admin(which_);
  admin.tryExec("DROP DATABASE IF EXISTS `" + name_ + "`");
}

std::string TestDatabase::logon() const {
  return "root@127.0.0.1:" + std::to_string(testServer(which_).port) + ":" + name_;
}

std::string TestDatabase::socklogon() const {
  // The host and port fields stay empty and the socket path follows the database.
  return "root@::" + name_ + ":" + testServer(which_).socket;
}

// The options are pasted into the shell command unquoted, so one string may hold several. Both
// outputs are joined, so r.out explains a failed start.
PrivateServer::PrivateServer(const std::string &dir, const std::string &options) : dir_(dir) {
  RunResult r =
      runShell(sourceDir() + "/scripts/testserver.sh start " + dir + " " + options + " 2>&1");
  if (r.status != 0) {
    ADD_FAILURE() << "cannot start a private server in " << dir << ": " << r.out;
    return;
  }
  // Set before the settings are read, so the destructor stops a running server even if its
  // server.env cannot be read.
  started_ = true;
  if (!readServerEnv(dir, &info_)) ADD_FAILURE() << "cannot read " << dir << "/server.env";
}

PrivateServer::~PrivateServer() {
  if (started_) runShell(sourceDir() + "/scripts/testserver.sh stop " + dir_);
}

std::string PrivateServer::logon(const std::string &database) const {
  return "root@127.0.0.1:" + std::to_string(info_.port) + ":" + database;
}

// SIGKILL gives the server no chance to shut down cleanly. started_ is left alone, so the
// destructor still runs the stop script.
void PrivateServer::kill() { runShell("kill -9 $(cat " + dir_ + "/server.pid)"); }

// Starts one primary and two replicas with a single script call. servers_[0] is the primary and 1
// and 2 are the replicas, an order that waitCaughtUp() relies on.
ReplicaServers::ReplicaServers(const std::string &dir, int delay) : dir_(dir) {
  RunResult r = runShell(sourceDir() + "/scripts/testserver.sh start-replicas " + dir +
                         " --delay " + std::to_string(delay) + " 2>&1");
  if (r.status != 0) {
    ADD_FAILURE() << "cannot start a primary and two replicas in " << dir << ": " << r.out;
    return;
  }
  started_ = true;
  const char *names[] = {"primary", "replica1", "replica2"};
  for (int i = 0; i < 3; ++i) {
    if (!readServerEnv(dir + "/" + names[i], &servers_[i]))
      ADD_FAILURE() << "cannot read " << dir << "/" << names[i] << "/server.env";
  }
  port_ = servers_[0].port;
}

ReplicaServers::~ReplicaServers() {
  if (started_) runShell(sourceDir() + "/scripts/testserver.sh stop " + dir_);
}

std::string ReplicaServers::logon(const std::string &hosts, const std::string &database,
                                  const std::string &user) const {
  // hosts goes in as given and the primary's port follows it once, for whatever hosts it names.
  return user + "@" + hosts + ":" + std::to_string(port_) + ":" + database;
}

// Reads the primary's position once and waits for each replica to reach it; later writes are not
// covered. The replicas are asked in turn with the full time each, so the call can take about
// twice the given seconds.
bool ReplicaServers::waitCaughtUp(int seconds) const {
  SqlClient primary(servers_[0], "");
  const std::string pos = primary.scalar("SELECT @@GLOBAL.gtid_binlog_pos");
  for (int i = 1; i <= 2; ++i) {
    SqlClient replica(servers_[i], "");
    // The server function returns 0 when the position is reached and -1 on a timeout. An empty
    // answer also counts as not caught up.
    if (replica.scalar("SELECT MASTER_GTID_WAIT('" + pos + "', " + std::to_string(seconds) + ")") !=
        "0")
      return false;
  }
  return true;
}

TempDir::TempDir() {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/rowdrain-test-XXXXXX";
  char *p = mkdtemp(tmpl);
  path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Reads the bytes unchanged. A file that cannot be opened gives "", the same as an empty one;
// fileExists() tells them apart.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

bool fileExists(const std::string &path) { return std::filesystem::exists(path); }

// A final line break adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives no lines.
std::vector<std::string> splitLines(const std::string &s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string sourceDir() { return ROWDRAIN_SOURCE_DIR; }

std::string everyByte() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// All 65536 ordered pairs of byte values, 131072 bytes in total, so each two-byte sequence occurs
// at an even offset.
std::string everyPair() {
  std::string s;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      s += static_cast<char>(a);
      s += static_cast<char>(b);
    }
  }
  return s;
}

}  // namespace rdtest
