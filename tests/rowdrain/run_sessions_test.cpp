// The sessions a run opens at the same time, seen through a user whom the
// server allows only so many: the single unload works on the one session
// it logged on with, and a split needs one session per range beside the
// driver's (plus one per spare in a snapshot), never more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using rdtest::runRowdrain;
using rdtest::SqlClient;

struct SessionCase {
  const char *what;
  int allowed;  // MAX_USER_CONNECTIONS of the user
  std::vector<std::string> args;
  int files;  // data files written, named out_0 ...
};

TEST(RunSessions, RunsWithinTheSessionsItNeeds) {
  rdtest::TestDatabase db;
  rdtest::TempDir dir;
  db.sql().exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10))");
  db.sql().exec("INSERT INTO t SELECT seq, CONCAT('v', seq) FROM seq_1_to_400");
  const std::string user = "rd_sessions";
  SqlClient admin;
  const SessionCase cases[] = {
      {"single unload, one session", 1, {"query=select * from t", "file=" + dir.file("s_0")}, 1},
      {"split of 4 in a snapshot without spares, five sessions",
       5,
       {"split=t", "splitkey=id", "degree=4", "retry=0", "file=" + dir.file("a_%p")},
       4},
      {"split of 4 without a snapshot, five sessions",
       5,
       {"split=t", "splitkey=id", "degree=4", "retry=0", "snapshot=no", "file=" + dir.file("b_%p")},
       4},
  };
  for (const SessionCase &c : cases) {
    SCOPED_TRACE(c.what);
    admin.exec("DROP USER IF EXISTS " + user + "@'%'");
    admin.exec("CREATE USER " + user + "@'%' IDENTIFIED BY 'pw' WITH MAX_USER_CONNECTIONS " +
               std::to_string(c.allowed));
    admin.exec("GRANT SELECT, LOCK TABLES ON `" + db.name() + "`.* TO " + user + "@'%'");
    std::vector<std::string> args = {"user=" + user + "/pw@127.0.0.1:" +
                                     std::to_string(rdtest::testServer(1).port) + ":" + db.name()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runRowdrain(args, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("max_user_connections"), std::string::npos) << r.out;
    size_t rows = 0;
    const std::string prefix = c.args.back().substr(c.args.back().rfind('/') + 1, 2);
    for (int i = 0; i < c.files; ++i) {
      rows += rdtest::splitLines(rdtest::readFile(dir.file(prefix + std::to_string(i)))).size();
    }
    EXPECT_EQ(rows, 400u);
  }
  admin.exec("DROP USER IF EXISTS " + user + "@'%'");
}

}  // namespace
