// No password shows in the program's messages, in its log file or in any
// file it leaves behind, whether the log-on works or fails: for the source
// and the target log-on string, given with the keyword, as the bare first
// argument, in a parameter file and in enciphered form. (The process list is
// hidden_password_test's.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::runRowdrain;

const char kPassword[] = "Pw_Sekr1t_9";
const char kWrong[] = "Wrong_Sekr1t_1";
const char kQuoted[] = "\"q@Sekr1t\"";             // the quotes are part of the password
const char kUtf8[] = "P\xc3\xa4ss_w\xc3\xb6rd_7";  // UTF-8, as the servers' users are made

class Passwords : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names of this process's own: the test programs run side by side.
    for (rdtest::SqlClient *admin : {&admin_, &admin2_}) {
      admin->exec("DROP USER IF EXISTS '" + pw_ + "'@'%', '" + q_ + "'@'%', '" + u8_ + "'@'%';");
      admin->exec("CREATE USER '" + pw_ + "'@'%' IDENTIFIED BY '" + kPassword + "'");
      admin->exec("CREATE USER '" + q_ + "'@'%' IDENTIFIED BY '" + kQuoted + "'");
      admin->exec("CREATE USER '" + u8_ + "'@'%' IDENTIFIED BY '" + kUtf8 + "'");
      admin->exec("GRANT ALL ON *.* TO '" + pw_ + "'@'%'; GRANT ALL ON *.* TO '" + q_ +
                  "'@'%'; GRANT ALL ON *.* TO '" + u8_ + "'@'%'");
    }
    db_.sql().exec(
        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO t VALUES (1, 'a')");
    target_.sql().exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10))");
    keyfile_ = keys_.file("keys");
    rdtest::writeFile(keyfile_, std::string(48, 'a') + "\n" + std::string(48, 'b') + "\n");
    rdtest::runShell("chmod 600 " + keyfile_);
  }
  void TearDown() override {
    for (rdtest::SqlClient *admin : {&admin_, &admin2_})
      admin->exec("DROP USER '" + pw_ + "'@'%', '" + q_ + "'@'%', '" + u8_ + "'@'%'");
  }

  // With the test's database, or none (short enough for the enciphered form).
  std::string logon(const std::string &user, const std::string &password, int which = 1,
                    bool database = true) {
    const rdtest::TestDatabase &d = which == 1 ? db_ : target_;
    return user + "/" + password + "@127.0.0.1:" + std::to_string(rdtest::testServer(which).port) +
           (database ? ":" + d.name() : "");
  }
  std::string encipher(const std::string &plain) {
    auto r = runRowdrain({"user=" + plain, "crypt=yes", "keyfile=" + keyfile_});
    EXPECT_EQ(r.status, 1) << r.err;
    std::string digits;
    for (char c : r.out.substr(5)) {
      if (c != '\n') digits += c;
    }
    return digits;
  }
  // Nothing the run printed or left in its folder holds the secret.
  void expectHidden(const rdtest::RunResult &r, const rdtest::TempDir &dir,
                    const std::string &secret) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string content = readFile(entry.path().string());
      EXPECT_EQ(content.find(secret), std::string::npos) << entry.path() << ":\n" << content;
    }
  }

  const std::string pw_ = "rdpw_" + std::to_string(getpid());
  const std::string q_ = "rdq_" + std::to_string(getpid());
  const std::string u8_ = "rdu8_" + std::to_string(getpid());
  rdtest::SqlClient admin_;
  rdtest::SqlClient admin2_{2};
  rdtest::TestDatabase db_;
  rdtest::TestDatabase target_{2};
  rdtest::TempDir keys_;
  std::string keyfile_;
};

struct PasswordCase {
  const char *name;
  std::vector<std::string> args;  // besides the query, the log and the output
  std::string parfile;            // content of a parameter file, when not empty
  int status;
  std::vector<std::string> secrets;
};

TEST_F(Passwords, NeverInMessagesLogsOrFiles) {
  const std::string good = logon(pw_, kPassword), bad = logon(pw_, kWrong);
  const std::string quoted = logon(q_, kQuoted);
  const std::string goodTarget = logon(pw_, kPassword, 2);
  const std::string badTarget = logon(pw_, kWrong, 2);
  const std::string query = "query=select * from " + db_.name() + ".t";
  const PasswordCase cases[] = {
      {"log-on works", {"user=" + good}, "", 0, {kPassword}},
      {"log-on fails", {"user=" + bad}, "", 1, {kWrong}},
      {"bare first argument fails", {bad}, "", 1, {kWrong}},
      {"parameter file", {}, "user=" + bad + "\n", 1, {kWrong}},
      {"quoted password with @", {"user=" + quoted}, "", 0, {"q@Sekr1t"}},
      {"copy works", {"user=" + good, "load=" + goodTarget, "table=t"}, "", 0, {kPassword}},
      {"copy target log-on fails",
       {"user=" + good, "load=" + badTarget, "table=t"},
       "",
       1,
       {kPassword, kWrong}},
      {"enciphered, works",
       {"user=" + encipher(logon(pw_, kPassword, 1, false)), "keyfile=" + keyfile_},
       "",
       0,
       {kPassword}},
      {"enciphered, a UTF-8 password, works",
       {"user=" + encipher(logon(u8_, kUtf8, 1, false)), "keyfile=" + keyfile_},
       "",
       0,
       {kUtf8}},
      {"enciphered, fails",
       {"user=" + encipher(logon(pw_, kWrong, 1, false)), "keyfile=" + keyfile_},
       "",
       1,
       {kWrong}},
  };
  for (const PasswordCase &c : cases) {
    SCOPED_TRACE(c.name);
    rdtest::TempDir dir;
    std::vector<std::string> args = c.args;
    if (!c.parfile.empty()) {
      // Beside the key file: the run's own folder is searched below.
      rdtest::writeFile(keys_.file("par"), c.parfile);
      args.push_back("parfile=" + keys_.file("par"));
    }
    args.push_back(query);
    args.push_back("log=" + dir.file("run.log"));
    args.push_back("file=" + dir.file("out.txt"));
    auto r = runRowdrain(args, "", dir.path());
    EXPECT_EQ(r.status, c.status) << r.out << readFile(dir.file("run.log"));
    const std::string said = r.out + readFile(dir.file("run.log"));
    if (c.status == 1) {
      EXPECT_NE(said.find("cannot connect to source database"), std::string::npos) << said;
      EXPECT_NE(said.find("Access denied for user '" + pw_ + "'"), std::string::npos) << said;
    }
    for (const std::string &secret : c.secrets) expectHidden(r, dir, secret);
  }
}

TEST_F(Passwords, EncipheredFormDoesNotShowThePassword) {
  auto r =
      runRowdrain({"user=" + logon(pw_, kPassword, 1, false), "crypt=yes", "keyfile=" + keyfile_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("user=", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
}

// The user keyword keeps 128 digits: the form of a longer log-on string
// would come back cut and log on to another database or host.
TEST_F(Passwords, LogonStringTooLongForTheEncipheredFormIsRefused) {
  const std::string prefix = pw_ + "/" + kPassword + "@127.0.0.1:3306:";
  const std::string logon65 = prefix + std::string(65 - prefix.size(), 'd');
  ASSERT_EQ(logon65.size(), 65u);
  auto r = runRowdrain({"user=" + logon65, "crypt=yes", "keyfile=" + keyfile_});
  EXPECT_EQ(r.status, 14);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "rowdrain: the log-on string is longer than 64 bytes, more than its enciphered form "
            "can carry\n");
  // 64 bytes still travel whole.
  const std::string logon64 = logon65.substr(0, 64);
  const std::string digits = encipher(logon64);
  EXPECT_EQ(digits.size(), 128u);
}

}  // namespace
