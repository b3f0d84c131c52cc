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
  // and the target log-on string of a copy.
  const std::vector<std::string> forms = {
      "'user=rdhide/Sekr1tPw@127.0.0.1:" + port + "'",
      "'rdhide/Sekr1tPw@127.0.0.1:" + port + "'",
      "'user=rdhide/Sekr1tPw@127.0.0.1:" + port + "' 'load=rdhide/Sekr1tPw@127.0.0.1:" + port +
          ":" + db.name() + "' table=hid",
  };
  for (const auto &logon : forms) {
    SCOPED_TRACE(logon);
    auto r = rdtest::runShell("cd " + dir.path() + " && " + bin + " " + logon +
                              " 'query=select sleep(1.5) as a' file=" + dir.file("o.txt") +
                              " >/dev/null 2>&1 & pid=$!; sleep 0.7;"
                              " tr '\\0' ' ' < /proc/$pid/cmdline; wait $pid");
    EXPECT_NE(r.out.find("rdhide/"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Sekr1tPw"), std::string::npos) << r.out;
  }
  admin.exec("DROP USER 'rdhide'@'%'");
}

}  // namespace
