// Passwords given on the command line do not stay visible in the process list.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(HiddenPassword, ProcessListShowsNoPasswordOnceTheOptionsAreRead) {
  rdtest::TestDatabase db;
  rdtest::SqlClient admin;
  admin.exec(
      "DROP USER IF EXISTS 'rdhide'@'%'; CREATE USER 'rdhide'@'%' IDENTIFIED BY 'Sekr1tPw';"
      "GRANT ALL ON *.* TO 'rdhide'@'%'");
  db.sql().exec("CREATE TABLE hid (a INT)");
  rdtest::TempDir dir;
  const std::string port = std::to_string(rdtest::testServer().port);
  const std::string bin = ROWDRAIN_BINARY;
  // Each form holds the password once: the keyword, the bare first argument,
  // and the target log-on string of a copy; the scrambling keys of an unload
  // and of an unscramble run (which waits for its input) are secrets too.
  struct Form {
    std::string args, secret, shown, input;
  };
  const std::string query = " 'query=select sleep(1.5) as a' file=" + dir.file("o.txt");
  const Form forms[] = {
      {"'user=rdhide/Sekr1tPw@127.0.0.1:" + port + "'" + query, "Sekr1tPw", "rdhide/", ""},
      {"'rdhide/Sekr1tPw@127.0.0.1:" + port + "'" + query, "Sekr1tPw", "rdhide/", ""},
      {"'user=rdhide/Sekr1tPw@127.0.0.1:" + port + "' 'load=rdhide/Sekr1tPw@127.0.0.1:" + port +
           ":" + db.name() + "' table=hid" + query,
       "Sekr1tPw", "rdhide/", ""},
      // A log-on string given again in the wrong place is ignored, and not
      // shown either.
      {"'user=rdhide/Sekr1tPw@127.0.0.1:" + port + "'" + query + " 'rdhide/Sekr1tPw@127.0.0.1'",
       "Sekr1tPw", "rdhide/", ""},
      {"'user=rdhide/Sekr1tPw@127.0.0.1:" + port + "' crack=Scr4mbleKey" + query, "Scr4mbleKey",
       " crack=xxxxxxxxxxx ", ""},
      {"uncrack=Scr4mbleKey file=-", "Scr4mbleKey", " uncrack=xxxxxxxxxxx ", "sleep 1.5 | "},
      // Options still being read from standard input: the secrets are gone
      // before the first byte of it is read.
      {"'user=rdhide/Sekr1tPw@127.0.0.1:" + port + ":" + db.name() +
           "' sql=- file=" + dir.file("s.txt"),
       "Sekr1tPw", "rdhide/", "(sleep 1.5; echo 'select 1 as a'; echo /) | "},
      {"'user=rdhide/Sekr1tPw@127.0.0.1:" + port + ":" + db.name() + "' parfile=-", "Sekr1tPw",
       "rdhide/",
       "(sleep 1.5; echo 'query=select 1 as a'; echo file=" + dir.file("p.txt") + ") | "},
      {"'rdhide/Sekr1tPw@127.0.0.1:" + port + ":" + db.name() +
           "' crack=Scr4mbleKey sql=- file=" + dir.file("c.txt"),
       "Scr4mbleKey", " crack=xxxxxxxxxxx ", "(sleep 1.5; echo 'select 1 as a'; echo /) | "},
  };
  for (const Form &f : forms) {
    SCOPED_TRACE(f.args);
    auto r = rdtest::runShell("cd " + dir.path() + "; " + f.input + bin + " " + f.args +
                              " >/dev/null 2>&1 & pid=$!; sleep 0.7;"
                              " tr '\\0' ' ' < /proc/$pid/cmdline; wait $pid");
    EXPECT_NE(r.out.find(f.shown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(f.secret), std::string::npos) << r.out;
  }
  admin.exec("DROP USER 'rdhide'@'%'");
}

}  // namespace
