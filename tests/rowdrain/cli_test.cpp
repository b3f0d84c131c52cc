// The command line through the built binary: refusals of texts that do not
// fit, over-long values, the enciphering and unscramble runs, and writes
// into a dead pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rowdrain/cmd_options.h"
#include "rowdrain/logon_cipher.h"
#include "rowdrain/run_modes.h"
#include "support/openssl_des3.h"
#include "support/test_support.h"
#include "tarndes3/scramble.h"

namespace {

using rdtest::runRowdrain;

struct CliCase {
  const char *label;
  std::vector<std::string> args;
  std::string stdin_text;
  int status;
  std::string out;  // expected standard output, whole
  std::string err;  // expected standard error, whole
};

TEST(Cli, TextsThatDoNotFitAreRefused) {
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("long.par"),
                    "table=t\nquery=select '" + std::string(40000, 'x') + "'\nfield=;\n");
  const CliCase cases[] = {
      {"query argument",
       {"table=t", "query=" + std::string(40000, 'q')},
       "",
       14,
       "",
       "rowdrain: the query text on the command line is 40000 bytes long; at most 32767 fit\n"},
      {"parameter-file line",
       {"parfile=" + dir.file("long.par")},
       "",
       14,
       "",
       "rowdrain: an option in parameter file " + dir.file("long.par") +
           " is longer than 32767 characters\n"},
      {"SQL file",
       {"query=select 1", "sql=-"},
       std::string(33000, 's') + "\n",
       14,
       "",
       "rowdrain: the query text with SQL file - is longer than 32767 bytes\n"},
      {"parameter value",
       {"table=t", ":id=" + std::string(200, '9')},
       "",
       14,
       "",
       "rowdrain: the value of parameter :id is longer than 127 bytes\n"},
      {"parameter name",
       {"table=t", ":" + std::string(40, 'n') + "=1"},
       "",
       14,
       "",
       "rowdrain: the name of parameter :" + std::string(30, 'n') +
           "... is longer than 30 characters\n"},
  };
  for (const CliCase &c : cases) {
    auto r = runRowdrain(c.args, c.stdin_text);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}

TEST(Cli, PiecesOfStatementsThatDoNotFitAreRefused) {
  // A cut session statement, table, key, hint or column list would run or
  // write another statement than the one given.
  struct Case {
    const char *keyword;
    int limit;
  };
  const Case cases[] = {
      {"presql", 32767}, {"postsql", 32767}, {"table", 128},  {"split", 128},
      {"splitkey", 128}, {"hint", 254},      {"unique", 254}, {"column", 8191},
  };
  rdtest::TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keyword);
    const std::string kw = c.keyword;
    const std::string value = std::string(c.limit + 1, 'x');
    auto r = runRowdrain({"user=a/b@h", "query=select 1", kw + "=" + value});
    EXPECT_EQ(r.status, 14);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rowdrain: the " + kw + "= text on the command line is " +
                         std::to_string(c.limit + 1) + " bytes long; at most " +
                         std::to_string(c.limit) + " fit\n");
    // (A parameter-file option as long as presql's limit is refused as such.)
    if (c.limit < 32767) {
      rdtest::writeFile(dir.file("p.par"), kw + "=" + value + "\n");
      r = runRowdrain({"user=a/b@h", "query=select 1", "parfile=" + dir.file("p.par")});
      EXPECT_EQ(r.status, 14);
      EXPECT_EQ(r.err, "rowdrain: the " + kw + "= text in parameter file " + dir.file("p.par") +
                           " is " + std::to_string(c.limit + 1) + " bytes long; at most " +
                           std::to_string(c.limit) + " fit\n");
    }
    // A value that fits is taken: the run goes on to the usage text (a
    // table would be unloaded).
    if (kw == "table" || kw == "split") continue;
    r = runRowdrain({kw + "=" + std::string(c.limit, 'x'), "help=yes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Valid Keywords:"), std::string::npos);
  }
}

TEST(Cli, OverlongValuesAreCutQuietly) {
  // The scrambling key and number values far beyond their fields: the run
  // goes on to the usage text. (Text values, separators, NULL texts,
  // quotes, file names and the log-on string are refused instead of cut:
  // see below, the keyword pass's and the run guards' tests.)
  const std::string big(5000, '7');
  std::vector<std::string> args = {"user=u"};
  // (presql is taken whole.)
  for (const char *kw : {"presql", "crack", "rows", "long", "error", "text"}) {
    args.push_back(std::string(kw) + "=" + big);
  }
  args.push_back("table=");
  args.push_back("split=");
  args.push_back("help=yes");
  auto plain = runRowdrain({"help=yes"});
  auto r = runRowdrain(args);
  EXPECT_EQ(r.status, 1);
  // The key is cut without a word; numbers out of range and an unknown
  // preset are named, with the value shown cut.
  const std::string shown = std::string(40, '7') + "...";
  EXPECT_EQ(r.err,
            std::string("rowdrain: rows=") + shown + " is out of range; set to 2147483647\n" +
                "rowdrain: long=" + shown + " is out of range; set to 1073741824\n" +
                "rowdrain: error=" + shown + " is out of range; set to 2147483647\n" +
                "rowdrain: error= is read but changes nothing\n" + "rowdrain: text=" + shown +
                " is not one of MYSQL, CSV, MYSQLINS, ORACLEINS, FORM, SEARCH; ignored\n");
  EXPECT_EQ(r.out, plain.out);
  EXPECT_NE(r.out.find("uncrack = The uncrack key"), std::string::npos);
}

TEST(Cli, TextValuesThatACutWouldChangeAreRefused) {
  // A log-on string one byte beyond what user= keeps, whose first 128 bytes
  // name another database that exists; and a run record whose first 255
  // bytes name the data file. Cut, the one would read the other database's
  // rows, the other would write the record over the data.
  rdtest::SqlClient admin;
  admin.exec(
      "DROP DATABASE IF EXISTS rdcut; DROP DATABASE IF EXISTS rdcutarchive;"
      "CREATE DATABASE rdcut; CREATE DATABASE rdcutarchive;"
      "CREATE TABLE rdcut.t (v VARCHAR(20)); INSERT INTO rdcut.t VALUES ('current');"
      "CREATE TABLE rdcutarchive.t (v VARCHAR(20)); INSERT INTO rdcutarchive.t VALUES ('archive')");
  const std::string host = "@127.0.0.1:" + std::to_string(rdtest::testServer().port) + ":rdcut";
  const std::string password(128 - std::string("rdcut/").size() - host.size(), 'Q');
  admin.exec("DROP USER IF EXISTS 'rdcut'@'%'; CREATE USER 'rdcut'@'%' IDENTIFIED BY '" + password +
             "'; GRANT ALL ON *.* TO 'rdcut'@'%'");
  const std::string logon = "rdcut/" + password + host + "archive";
  ASSERT_EQ(logon.size(), 135u);
  const std::string query = "query=select v, database() from t";
  // The data file, named over and over by "./" to 255 bytes.
  std::string record;
  while (record.size() < 250) record += "./";
  record += "o.txt";
  ASSERT_EQ(record.size(), 255u);
  record += ".json";
  rdtest::TempDir dir;
  const CliCase cases[] = {
      {"user=",
       {"user=" + logon, query, "file=-"},
       "",
       14,
       "",
       "rowdrain: the value of user= on the command line is 135 bytes long; at most 128 fit\n"},
      {"the first argument",
       {logon, query, "file=-"},
       "",
       14,
       "",
       "rowdrain: the log-on string (the first argument) is 135 bytes long; at most 128 fit\n"},
      {"load=",
       {"user=" + rdtest::testServer().logon + ":rdcut", "load=" + logon, query, "table=t"},
       "",
       14,
       "",
       "rowdrain: the value of load= on the command line is 135 bytes long; at most 128 fit\n"},
      {"manifest=",
       {"user=" + rdtest::testServer().logon + ":rdcut", query, "file=o.txt", "manifest=" + record},
       "",
       14,
       "",
       "rowdrain: the value of manifest= on the command line is 260 bytes long; at most 255 "
       "fit\n"},
  };
  for (const CliCase &c : cases) {
    auto r = runRowdrain(c.args, c.stdin_text, dir.path());
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_FALSE(rdtest::fileExists(dir.file("o.txt"))) << c.label;
  }
  // Within the limit the same log-on string reads its own database.
  auto r = runRowdrain({"user=rdcut/" + password + host, query, "file=-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "current,rdcut\n");
  admin.exec("DROP USER 'rdcut'@'%'; DROP DATABASE rdcut; DROP DATABASE rdcutarchive");
}

// A key file in dir with two known keys, mode 0600.
struct KeyFile {
  std::string path, k1, k2;
  explicit KeyFile(const rdtest::TempDir &dir) : path(dir.file("keys")) {
    for (int i = 0; i < 24; ++i) k1 += static_cast<char>(0x10 + 7 * i);
    for (int i = 0; i < 24; ++i) k2 += static_cast<char>(0xe1 - 5 * i);
    rdtest::writeFile(path, rdtest::toHex(k1) + "\n" + rdtest::toHex(k2) + "\n");
    chmod(path.c_str(), 0600);
  }
};

TEST(Cli, CryptPrintsTheEncipheredLogonString) {
  rdtest::TempDir dir;
  KeyFile keys(dir);
  const std::string logon = "scott/tiger@db";  // 14 bytes: two blocks
  std::string plain = logon + std::string(2, '\0');
  std::string expected = rdtest::opensslDes3Ecb(keys.k1, plain.substr(0, 8), false) +
                         rdtest::opensslDes3Ecb(keys.k2, plain.substr(8, 8), false);
  auto r = runRowdrain({logon, "crypt=yes", "keyfile=" + keys.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "user=" + rdtest::toHex(expected) + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(Cli, CryptWithoutAKeyFileFails) {
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("open"), std::string(48, 'a') + "\n" + std::string(48, 'b') + "\n");
  chmod(dir.file("open").c_str(), 0644);
  const CliCase cases[] = {
      {"missing",
       {"user=a/b@h", "crypt=yes", "keyfile=" + dir.file("none")},
       "",
       13,
       "",
       "rowdrain: cannot encipher the log-on string: key file " + dir.file("none") +
           " cannot be opened: No such file or directory\n"},
      {"readable by others",
       {"user=a/b@h", "crypt=yes", "keyfile=" + dir.file("open")},
       "",
       13,
       "",
       "rowdrain: cannot encipher the log-on string: key file " + dir.file("open") +
           " is open to others than its owner (mode 0644); only its owner may read or write it "
           "(chmod 600)\n"},
  };
  for (const CliCase &c : cases) {
    auto r = runRowdrain(c.args);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}

// crypt=yes prints a form only when giving it back logs on with the very
// string: a string its form cannot carry is refused (status 14), and a form
// that could not be written fails the run (status 2). Status 1 stays the
// one of a form printed.
TEST(Cli, CryptPrintsOnlyAFormThatComesBack) {
  rdtest::TempDir dir;
  KeyFile keys(dir);
  const std::string tooLong = "root/pw@127.0.0.1:3306:" + std::string(42, 'd');  // 65 bytes
  const std::string control =
      "rowdrain: the log-on string holds a control character or a byte that is no part of a "
      "UTF-8 character (byte ";
  struct Case {
    const char *label;
    std::string logon;
    const char *redirect;  // of standard output, "" for none
    int status;
    std::string err;  // the start of standard error; "" for none at all
  };
  const Case cases[] = {
      {"longer than the form carries", tooLong, "", 14,
       "rowdrain: the log-on string is longer than 64 bytes, more than its enciphered form can "
       "carry\n"},
      {"a tab in the password", "root/p\tw@127.0.0.1:3306:db", "", 14, control + "7)"},
      {"a byte that is no UTF-8", "root/p\xe9w@127.0.0.1:3306:db", "", 14, control + "7)"},
      {"a C1 control character", "root/p\xc2\x85w@h", "", 14, control + "7)"},
      {"a UTF-8 password", "root/p\xc3\xa4ssw\xc3\xb6rd@127.0.0.1:3306:db", "", 1, ""},
      {"a form that cannot be written", "root/pw@h", " >/dev/full", 2,
       "rowdrain: cannot write to standard output: No space left on device\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    auto r = rdtest::runShell(std::string(ROWDRAIN_BINARY) + " 'user=" + c.logon +
                              "' crypt=yes 'keyfile=" + keys.path + "'" + c.redirect);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
      EXPECT_EQ(r.err.find(c.logon), std::string::npos) << r.err;
    }
    if (c.status != 1) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    // The printed digits give back the plain string.
    ASSERT_EQ(r.out.rfind("user=", 0), 0u) << r.out;
    std::string digits = r.out.substr(5);
    std::erase(digits, '\n');
    auto o = std::make_unique<CMDOPTIONS>();
    resetCommandOptions(o.get());
    std::strcpy(reinterpret_cast<char *>(o->username), digits.c_str());
    std::strcpy(reinterpret_cast<char *>(o->keyfile), keys.path.c_str());
    EXPECT_EQ(decipherLogon(o.get()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(o->username)), c.logon);
  }
}

TEST(Cli, DecipherLogonRestoresThePlainString) {
  rdtest::TempDir dir;
  KeyFile keys(dir);
  auto r = runRowdrain({"user=root/pw@127.0.0.1:3306:db", "crypt=yes", "keyfile=" + keys.path});
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.out.rfind("user=", 0), 0u);
  std::string digits = r.out.substr(5);
  std::erase(digits, '\n');

  // The source's log-on string (user=) and a copy's target's (load=).
  struct Decipher {
    std::string username, loaduser, keyfile, want, wantload;
  };
  std::string upper = digits;
  for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string plain = "root/pw@127.0.0.1:3306:db";
  const Decipher cases[] = {
      {digits, "", keys.path, plain, ""},
      {upper, "", keys.path, plain, ""},
      {digits, "", dir.file("none"), digits, ""},  // no key file: left as it is
      {"root/pw@h", "", dir.file("none"), "root/pw@h", ""},
      {"", "", keys.path, "", ""},
      {"root/pw@h", digits, keys.path, "root/pw@h", plain},
      {digits, upper, keys.path, plain, plain},
      {"root/pw@h", "u/p@t", dir.file("none"), "root/pw@h", "u/p@t"},
      {"root/pw@h", digits, dir.file("none"), "root/pw@h", digits},
  };
  for (const Decipher &c : cases) {
    SCOPED_TRACE(c.username + " " + c.loaduser);
    auto o = std::make_unique<CMDOPTIONS>();
    resetCommandOptions(o.get());
    std::strcpy(reinterpret_cast<char *>(o->username), c.username.c_str());
    std::strcpy(reinterpret_cast<char *>(o->loaduser), c.loaduser.c_str());
    std::strcpy(reinterpret_cast<char *>(o->keyfile), c.keyfile.c_str());
    decipherLogon(o.get());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(o->username)), c.want);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(o->loaduser)), c.wantload);
  }
}

// A log-on string of hexadecimal digits only is enciphered: it is never sent
// to a server as it is, nor as the bytes it deciphers into when those are no
// log-on string, which may hold a piece of a password made under other keys.
TEST(Cli, EncipheredLogonStringThatCannotBeDecipheredIsRefused) {
  rdtest::TempDir dir;
  KeyFile keys(dir);
  const std::string other = dir.file("other");
  rdtest::writeFile(other, rdtest::toHex(keys.k2) + "\n" + rdtest::toHex(keys.k1) + "\n");
  chmod(other.c_str(), 0600);
  rdtest::writeFile(dir.file("bad"), "0123\n");
  chmod(dir.file("bad").c_str(), 0600);
  const std::string secret = "Sekr1tLongPassword";
  auto c =
      runRowdrain({"user=root/" + secret + "@127.0.0.1:1", "crypt=yes", "keyfile=" + keys.path});
  ASSERT_EQ(c.status, 1);
  std::string digits = c.out.substr(5);
  std::erase(digits, '\n');
  const std::string refused =
      "rowdrain: the enciphered log-on string does not decipher with this key file\n";
  const std::string cannot =
      "rowdrain: the log-on string is in enciphered form (hexadecimal digits only) and cannot be "
      "deciphered: key file ";
  const CliCase cases[] = {
      {"other keys", {"user=" + digits, "keyfile=" + other, "query=select 1"}, "", 1, "", refused},
      {"damaged digits",
       {"user=" + digits.substr(0, 40) + "00" + digits.substr(42), "keyfile=" + keys.path,
        "query=select 1"},
       "",
       1,
       "",
       refused},
      {"as the first argument", {digits, "keyfile=" + other, "table=t"}, "", 1, "", refused},
      {"a copy's target under other keys",
       {"user=root@127.0.0.1:1", "load=" + digits, "keyfile=" + other, "query=select 1", "table=t"},
       "",
       1,
       "",
       refused},
      {"a copy's target, no key file",
       {"user=root@127.0.0.1:1", "load=" + digits, "keyfile=" + dir.file("none"), "query=select 1",
        "table=t"},
       "",
       13,
       "",
       cannot + dir.file("none") + " cannot be opened: No such file or directory\n"},
      {"no key file",
       {"user=" + digits, "keyfile=" + dir.file("none"), "query=select 1"},
       "",
       13,
       "",
       cannot + dir.file("none") + " cannot be opened: No such file or directory\n"},
      {"a malformed key file",
       {"user=" + digits, "keyfile=" + dir.file("bad"), "query=select 1"},
       "",
       13,
       "",
       cannot + dir.file("bad") +
           " is malformed at line 1: it must hold two lines of 48 hexadecimal digits each and "
           "nothing else\n"},
  };
  for (const CliCase &cc : cases) {
    auto r = runRowdrain(cc.args);
    EXPECT_EQ(r.status, cc.status) << cc.label;
    EXPECT_EQ(r.out, cc.out) << cc.label;
    EXPECT_EQ(r.err, cc.err) << cc.label;
  }
}

// The enciphered log-on strings of a copy's source and target: each is
// deciphered before its log-on, and neither the digits nor the password
// are shown.
TEST(Cli, EncipheredLogonStringsOfACopyLogOn) {
  rdtest::TempDir dir;
  KeyFile keys(dir);
  rdtest::SqlClient source(1), target(2);
  source.exec(
      "DROP DATABASE IF EXISTS rdcrypt; CREATE DATABASE rdcrypt;"
      "CREATE TABLE rdcrypt.t (id INT PRIMARY KEY, v VARCHAR(10));"
      "INSERT INTO rdcrypt.t VALUES (1, 'a'), (2, 'b'), (3, 'c');"
      "DROP USER IF EXISTS 'rdcrypt'@'%'; CREATE USER 'rdcrypt'@'%' IDENTIFIED BY 'Cr1ptPw';"
      "GRANT ALL ON rdcrypt.* TO 'rdcrypt'@'%'");
  target.exec(
      "DROP DATABASE IF EXISTS rdcrypt; CREATE DATABASE rdcrypt;"
      "CREATE TABLE rdcrypt.t (id INT PRIMARY KEY, v VARCHAR(10));"
      "DROP USER IF EXISTS 'rdcrypt'@'%'; CREATE USER 'rdcrypt'@'%' IDENTIFIED BY 'Cr1ptPw';"
      "GRANT ALL ON rdcrypt.* TO 'rdcrypt'@'%'");
  auto logon = [](int which) {
    return "rdcrypt/Cr1ptPw@127.0.0.1:" + std::to_string(rdtest::testServer(which).port) +
           ":rdcrypt";
  };
  auto encipher = [&keys](const std::string &plain) {
    auto r = runRowdrain({"user=" + plain, "crypt=yes", "keyfile=" + keys.path});
    EXPECT_EQ(r.status, 1) << r.err;
    std::string digits = r.out.substr(r.out.rfind("user=", 0) == 0 ? 5 : 0);
    std::erase(digits, '\n');
    return digits;
  };
  const std::string src = logon(1), dst = logon(2);
  const std::string srcDigits = encipher(src), dstDigits = encipher(dst);
  struct Form {
    const char *label;
    std::string user, load;
  };
  const Form forms[] = {
      {"source enciphered", srcDigits, dst},
      {"target enciphered", src, dstDigits},
      {"both enciphered", srcDigits, dstDigits},
  };
  for (const Form &f : forms) {
    SCOPED_TRACE(f.label);
    target.exec("TRUNCATE TABLE rdcrypt.t");
    auto r = runRowdrain({"user=" + f.user, "load=" + f.load, "keyfile=" + keys.path,
                          "query=select * from t", "table=t"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(target.scalar("SELECT GROUP_CONCAT(id, v ORDER BY id) FROM rdcrypt.t"), "1a,2b,3c");
    for (const std::string &secret : {srcDigits, dstDigits, std::string("Cr1ptPw")}) {
      EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << r.out << r.err;
    }
  }
  source.exec("DROP USER 'rdcrypt'@'%'; DROP DATABASE rdcrypt");
  target.exec("DROP USER 'rdcrypt'@'%'; DROP DATABASE rdcrypt");
}

TEST(Cli, UncrackRestoresAScrambledFile) {
  rdtest::TempDir dir;
  std::string plain;
  for (int i = 0; i < 40000; ++i) plain += static_cast<char>('a' + i % 26);
  plain += "tail";
  std::string scrambled = plain;
  ub1 key[32] = {'s', 'e', 'c', 'r', 'e', 't', '4', '2'};
  int done = doCrackBuffer(reinterpret_cast<ub1 *>(scrambled.data()),
                           static_cast<int>(scrambled.size()), key);
  ASSERT_GT(done, 0);
  ASSERT_NE(scrambled, plain);
  rdtest::writeFile(dir.file("data.txt"), scrambled);

  auto r = runRowdrain({"uncrack=secret42", "file=" + dir.file("data.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == plain) << "restored text differs";
  EXPECT_EQ(r.err, "");

  auto s = runRowdrain({"uncrack=secret42", "file=-"}, scrambled);
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.out == plain) << "restored standard input differs";

  // A run that could not give the text back does not end as one that did.
  struct Failed {
    std::string file, redirect;
    int status;
    std::string errHas;
  };
  const Failed failed[] = {
      {dir.file("none.txt"), "", 6, "cannot open " + dir.file("none.txt")},
      {dir.path(), "", 6, "Is a directory"},
      {dir.file("data.txt"), " > /dev/full", 2, "No space left on device"},
  };
  for (const Failed &f : failed) {
    auto u = rdtest::runShell(std::string(ROWDRAIN_BINARY) + " uncrack=secret42 'file=" + f.file +
                              "'" + f.redirect);
    EXPECT_EQ(u.status, f.status) << f.file << f.redirect << u.err;
    EXPECT_NE(u.err.find(f.errHas), std::string::npos) << u.err;
  }
}

// Runs rowdrain with standard output on a pipe whose reader is gone, and
// SIGPIPE at its default as a shell would leave it.
rdtest::RunResult runIntoDeadPipe(const std::vector<std::string> &args) {
  int out[2], err[2];
  rdtest::RunResult r;
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    std::vector<char *> av{const_cast<char *>(ROWDRAIN_BINARY)};
    for (auto &a : args) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, n);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

TEST(Cli, WriteIntoADeadPipeIsReported) {
  auto r = runIntoDeadPipe({"help=yes"});
  EXPECT_EQ(r.status, 1);  // not 128 + SIGPIPE
  EXPECT_EQ(r.err, "rowdrain: cannot write to standard output: Broken pipe\n");
}

}  // namespace
