// TLS on every kind of session, run with the built binary against the TLS
// test server: each session reads its own Ssl_cipher from the server and
// writes it out as a column (the single unload, the split's workers, the
// copy's source; the copy's target and the split's own session log on as an
// account that REQUIRE SSL, which the server refuses without TLS). Then the
// refusals: a CA that signed nothing, a host name the certificate does not
// name, REQUIRED against the server without TLS, a client certificate that
// is missing; and the bytes over TLS equal those without it. Sessions that
// check no certificate never read the system's CA store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/awkward_table.h"
#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::RunResult;
using rdtest::runRowdrain;
using rdtest::splitLines;

// The session's own TLS cipher, empty without TLS.
const char kCipher[] =
    "(SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
    " WHERE VARIABLE_NAME = 'Ssl_cipher')";

class TlsSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_ = rdtest::tlsTestServer();
    if (tls_ == nullptr) GTEST_SKIP() << "ROWDRAIN_TEST_TLS_SERVER_DIR is not set: no TLS server";
    db_ = std::make_unique<rdtest::TestDatabase>(rdtest::kTlsServer);
    db_->sql().exec(
        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20));"
        "INSERT INTO t SELECT seq, CONCAT('v', seq) FROM seq_1_to_40");
    db_->sql().exec("CREATE TABLE tc (id INT PRIMARY KEY, v VARCHAR(200))");
  }
  // A log-on string to the TLS server's TCP port as user, into database.
  std::string logon(const std::string &user, const std::string &password,
                    const std::string &database, const std::string &host = "127.0.0.1") const {
    return user + "/" + password + "@" + host + ":" + std::to_string(tls_->server.port) + ":" +
           database;
  }
  // The source test server, which offers no TLS.
  static std::string plainLogon() {
    return "root@127.0.0.1:" + std::to_string(rdtest::testServer(1).port) + ":mysql";
  }
  std::string tlsLogon(const rdtest::TestDatabase &d) const {
    return logon(tls_->tlsuser, tls_->tlspass, d.name());
  }
  // Every line of the file holds a cipher after its last comma.
  void expectCipherOnEveryLine(const std::string &content, size_t lines) {
    auto got = splitLines(content);
    EXPECT_EQ(got.size(), lines) << content;
    for (const std::string &l : got) {
      const std::string cipher = l.substr(l.rfind(',') + 1);
      EXPECT_FALSE(cipher.empty()) << "a session without TLS: " << l;
    }
  }

  const rdtest::TlsServerInfo *tls_ = nullptr;
  std::unique_ptr<rdtest::TestDatabase> db_;  // the copies go into tables of their own
  rdtest::TempDir dir_;
};

// The single unload's session, by TLS mode; the account REQUIRE SSL logs on
// with every mode but OFF.
TEST_F(TlsSessions, SingleUnloadReportsItsCipherInEveryMode) {
  struct Mode {
    std::vector<std::string> args;
    bool encrypted;
  };
  const std::vector<Mode> modes = {
      {{}, true},
      {{"tls=preferred"}, true},
      {{"tls=required"}, true},
      {{"tls=verifyca", "tlsca=" + tls_->ca}, true},
      {{"tls=verifyid", "tlsca=" + tls_->ca}, true},
      {{"tls=verifyid", "tlsca=" + tls_->ca, "tlscrl=" + tls_->crl}, true},
      {{"tlsca=" + tls_->ca}, true},
      {{"tls=off"}, false},
  };
  for (const Mode &m : modes) {
    const std::string label = m.args.empty() ? "(default)" : m.args[0];
    SCOPED_TRACE(label);
    const std::string out = dir_.file("single.txt");
    std::vector<std::string> args = {"user=" + tlsLogon(*db_),
                                     std::string("query=select ") + kCipher, "file=" + out};
    args.insert(args.end(), m.args.begin(), m.args.end());
    RunResult r = runRowdrain(args);
    if (!m.encrypted) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("Access denied for user 'tlsuser'"), std::string::npos) << r.out;
      // root may log on in clear, and its session says so.
      args[0] = "user=" + logon("root", "", db_->name());
      r = runRowdrain(args);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(readFile(out), "\n");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string cipher = readFile(out);
    EXPECT_GT(cipher.size(), 1u) << "no TLS cipher";
    EXPECT_EQ(cipher.back(), '\n');
  }
}

TEST_F(TlsSessions, SplitWorkersUseTls) {
  for (const char *mode : {"required", "verifyid"}) {
    SCOPED_TRACE(mode);
    RunResult r = runRowdrain({"user=" + tlsLogon(*db_), "split=t", "splitkey=id", "degree=3",
                               std::string("tls=") + mode, "tlsca=" + tls_->ca,
                               std::string("query=select id, ") + kCipher +
                                   " from t where id >= :minrid and id < :maxrid",
                               "file=" + dir_.file("part_%p.txt")});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string all;
    int parts = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().rfind("part_", 0) != 0) continue;
      all += readFile(entry.path().string());
      ++parts;
      std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(parts, 3);
    expectCipherOnEveryLine(all, 40);
  }
}

// The copy's source session writes its cipher into the target rows; the
// target session logs on as the account that REQUIRE SSL. Once in one
// statement, once per key range, and once with a worker per range.
TEST_F(TlsSessions, CopySourceAndTargetUseTls) {
  const std::vector<std::vector<std::string>> shapes = {
      {},
      {"split=t", "splitkey=id", "degree=2"},
      {"split=t", "splitkey=id", "degree=2", "parallel=yes"},
  };
  for (const auto &shape : shapes) {
    for (const char *mode : {"required", "verifyid"}) {
      SCOPED_TRACE(std::string(shape.empty() ? "one statement" : shape.back()) + " tls=" + mode);
      db_->sql().exec("TRUNCATE TABLE tc");
      std::string query = std::string("query=select id, ") + kCipher + " AS v from t";
      if (!shape.empty()) query += " where id >= :minrid and id < :maxrid";
      std::vector<std::string> args = {
          "user=" + tlsLogon(*db_),   "load=" + tlsLogon(*db_), "table=tc", query,
          std::string("tls=") + mode, "tlsca=" + tls_->ca};
      args.insert(args.end(), shape.begin(), shape.end());
      RunResult r = runRowdrain(args);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(db_->sql().scalar("SELECT COUNT(*) FROM tc"), "40");
      EXPECT_EQ(db_->sql().scalar("SELECT COUNT(*) FROM tc WHERE v = '' OR v IS NULL"), "0");
    }
  }
}

TEST_F(TlsSessions, RefusedLogOnsSayWhy) {
  struct Refusal {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> messages;
  };
  std::vector<Refusal> cases = {
      {"a CA that signed nothing",
       {"user=" + tlsLogon(*db_), "tls=verifyca", "tlsca=" + tls_->otherca},
       {"TLS/SSL error", "ERROR -- the server's TLS certificate did not verify",
        "cannot connect to source database"}},
      {"a CA that signed nothing, mode preferred",
       {"user=" + tlsLogon(*db_), "tlsca=" + tls_->otherca},
       {"ERROR -- the server's TLS certificate did not verify"}},
      {"no client certificate for REQUIRE X509",
       {"user=" + logon(tls_->x509user, tls_->x509pass, db_->name()), "tls=required"},
       {"Access denied for user 'x509user'"}},
      // A database that exists: a plain session would log on and succeed.
      {"REQUIRED against the server without TLS",
       {"user=" + plainLogon(), "tls=required"},
       {"ERROR -- TLS is required, but the server does not offer it; nothing was sent"}},
      {"VERIFYID against the server without TLS",
       {"user=" + plainLogon(), "tls=verifyid", "tlsca=" + tls_->ca},
       {"ERROR -- TLS is required, but the server does not offer it; nothing was sent"}},
      // A CA given is always checked: no plain session instead.
      {"a CA given in the default mode, against the server without TLS",
       {"user=" + plainLogon(), "tlsca=" + tls_->ca},
       {"ERROR -- TLS is required, but the server does not offer it; nothing was sent"}},
      {"a CA given with tls=PREFERRED, against the server without TLS",
       {"user=" + plainLogon(), "tls=preferred", "tlsca=" + tls_->ca},
       {"ERROR -- TLS is required, but the server does not offer it; nothing was sent"}},
      {"a CA folder given, against the server without TLS",
       {"user=" + plainLogon(), "tlscadir=" + dir_.path()},
       {"ERROR -- TLS is required, but the server does not offer it; nothing was sent"}},
      {"an option file's CA, against the server without TLS",
       {"user=" + plainLogon(), "optfile=" + dir_.file("ca.cnf")},
       {"ERROR -- TLS is required, but the server does not offer it; nothing was sent"}},
      {"an option file's host check, against the server without TLS",
       {"user=" + plainLogon(), "optfile=" + dir_.file("verify.cnf")},
       {"ERROR -- TLS is required, but the server does not offer it; nothing was sent"}},
  };
  // (The client library reads a bare ssl-verify-server-cert as off; the
  // file's CA is checked all the same.)
  rdtest::writeFile(dir_.file("ca.cnf"),
                    "[client]\nssl-ca=" + tls_->ca + "\nssl-verify-server-cert\n");
  rdtest::writeFile(dir_.file("verify.cnf"), "[client]\nssl-verify-server-cert=1\n");
  if (!tls_->host6.empty()) {
    // The certificate names localhost and 127.0.0.1, not ::1.
    cases.push_back({"a host name the certificate does not name",
                     {"user=" + logon(tls_->tlsuser, tls_->tlspass, db_->name(), "[::1]"),
                      "tls=verifyid", "tlsca=" + tls_->ca},
                     {"ERROR -- the server's TLS certificate did not verify"}});
  }
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("query=select 1");
    args.push_back("file=" + dir_.file("refused.txt"));
    RunResult r = runRowdrain(args);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string &m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << r.out;
    EXPECT_FALSE(rdtest::fileExists(dir_.file("refused.txt")));
  }
}

TEST_F(TlsSessions, AccountsThatRequireTlsOrACertificateLogOn) {
  struct Account {
    std::string logon;
    std::vector<std::string> args;
  };
  const std::vector<Account> accounts = {
      {tlsLogon(*db_), {}},
      {logon(tls_->x509user, tls_->x509pass, db_->name()),
       {"tlscert=" + tls_->cert, "tlskey=" + tls_->key}},
      {logon(tls_->x509user, tls_->x509pass, db_->name()),
       {"tls=verifyid", "tlsca=" + tls_->ca, "tlscert=" + tls_->cert, "tlskey=" + tls_->key}},
  };
  for (const Account &a : accounts) {
    SCOPED_TRACE(a.logon.substr(0, a.logon.find('/')));
    std::vector<std::string> args = {"user=" + a.logon, "query=select count(*) from t",
                                     "file=" + dir_.file("count.txt")};
    args.insert(args.end(), a.args.begin(), a.args.end());
    RunResult r = runRowdrain(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir_.file("count.txt")), "40\n");
  }
}

// [::1] as the host of a log-on string, where the server listens there: an
// account of host ::1 logs on through it, and not through 127.0.0.1.
TEST_F(TlsSessions, BracketedIpv6Host) {
  if (tls_->host6.empty()) GTEST_SKIP() << "the machine has no IPv6 loopback";
  const std::string user = "rdv6_" + std::to_string(getpid());
  db_->sql().exec("DROP USER IF EXISTS '" + user + "'@'::1'");
  db_->sql().exec("CREATE USER '" + user + "'@'::1' IDENTIFIED BY 'v6-Pass1'");
  db_->sql().exec("GRANT SELECT ON `" + db_->name() + "`.* TO '" + user + "'@'::1'");
  struct Host {
    std::string host;
    int status;
  };
  for (const Host &h : {Host{"[::1]", 0}, Host{"127.0.0.1", 1}}) {
    SCOPED_TRACE(h.host);
    RunResult r = runRowdrain({"user=" + logon(user, "v6-Pass1", db_->name(), h.host),
                               "tls=verifyca", "tlsca=" + tls_->ca, "query=select count(*) from t",
                               "file=" + dir_.file("v6.txt")});
    EXPECT_EQ(r.status, h.status) << r.out;
    if (h.status == 0) {
      EXPECT_EQ(readFile(dir_.file("v6.txt")), "40\n");
    }
  }
  db_->sql().exec("DROP USER '" + user + "'@'::1'");
}

// The awkward rows unloaded and copied over TLS are the bytes they are in
// clear (the account root may log on either way).
// Sessions that check no certificate (the default mode, and REQUIRED) never
// read the system's CA store, which the library would load for each of them
// (25 ms a session, one session at a time): the store is a FIFO here, whose
// every opening the test sees. So do the sessions of verify=. Commands the
// run starts still see the user's own SSL_CERT_FILE.
TEST_F(TlsSessions, SessionsThatCheckNoCertificateNeverReadTheCaStore) {
  const std::string fifo = dir_.file("store.pem");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A command as the output file (one per worker of a split: %p): it notes
  // the environment it was given.
  const std::string seen = dir_.file("seen");
  auto command = [&seen](const char *worker) {
    return "-sh -c 'echo \"$SSL_CERT_FILE|${SSL_CERT_DIR-unset}\" > " + seen + worker +
           "; cat > /dev/null'";
  };
  const struct {
    const char *what;
    const char *worker;
    std::vector<std::string> args;
  } cases[] = {
      {"single, default mode", "0", {std::string("query=select ") + kCipher}},
      {"single, required", "0", {"tls=required", std::string("query=select ") + kCipher}},
      {"split in a snapshot",
       "%p",
       {"split=t", "splitkey=id", "degree=3",
        std::string("query=select id, ") + kCipher +
            " from t where id >= :minrid and id < :maxrid"}},
      // A run record cannot go to a command: files, then verify= of them.
      {"split with a run record",
       nullptr,
       {"split=t", "splitkey=id", "degree=3", "file=" + dir_.file("rec_%p.txt"),
        "manifest=" + dir_.file("rec.json")}},
      {"verify= of that record", nullptr, {"verify=" + dir_.file("rec.json")}},
  };
  setenv("SSL_CERT_FILE", fifo.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> released{false};
    std::atomic<bool> readByRun{false};
    // Each opening of the store to read it meets a writer that writes
    // nothing, so that a reader goes on; the last one is the test's own.
    std::thread writer([&] {
      for (;;) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
        if (released.load()) return;
        readByRun.store(true);
      }
    });
    std::vector<std::string> args = {"user=" + tlsLogon(*db_)};
    if (c.worker != nullptr) args.push_back("file=" + command(c.worker));
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runRowdrain(args);
    released.store(true);
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0) close(unblock);
    EXPECT_FALSE(readByRun.load()) << "a session read the CA store";
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (c.worker != nullptr) {
      EXPECT_EQ(readFile(seen + "0"), fifo + "|unset\n");
    }
  }
  unsetenv("SSL_CERT_FILE");
}

TEST_F(TlsSessions, RowsOverTlsAreTheSameBytes) {
  rdtest::fillAwkward(db_->sql());
  db_->sql().exec(rdtest::awkwardTableSql("aw2"));
  const std::string root = logon("root", "", db_->name());
  for (const char *text : {"CSV", "MYSQL", "MYSQLINS"}) {
    SCOPED_TRACE(text);
    // INSERT statements of a query need the table they insert into.
    const std::vector<std::string> common = {"user=" + root, "query=select * from aw order by id",
                                             "table=aw", std::string("text=") + text,
                                             "charset=utf8mb4"};
    auto run = [&](const std::string &mode, const std::string &file) {
      std::vector<std::string> args = common;
      args.push_back("tls=" + mode);
      args.push_back("tlsca=" + tls_->ca);
      args.push_back("file=" + file);
      RunResult r = runRowdrain(args);
      EXPECT_EQ(r.status, 0) << r.out;
      return readFile(file);
    };
    const std::string clear = run("off", dir_.file("clear.txt"));
    const std::string secure = run("verifyid", dir_.file("tls.txt"));
    EXPECT_GT(clear.size(), 1000u);
    EXPECT_TRUE(clear == secure) << "the unload over TLS differs";
  }
  RunResult r = runRowdrain({"user=" + root, "load=" + root, "table=aw2", "charset=utf8mb4",
                             "query=select * from aw", "tls=verifyid", "tlsca=" + tls_->ca});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(db_->sql().scalar("SELECT COUNT(*) FROM aw2"), std::to_string(rdtest::kAwkwardRows));
  EXPECT_EQ(rdtest::tableChecksum(db_->sql(), "aw"), rdtest::tableChecksum(db_->sql(), "aw2"));
  for (const std::string &id : rdtest::awkwardDifferences(db_->sql(), "aw2"))
    ADD_FAILURE() << "row " << id << " differs after the copy over TLS";
}

}  // namespace
