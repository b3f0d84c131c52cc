// Server connections that end in the middle of the work: killed from another
// session (KILL CONNECTION) or by the end of the server process, for a
// single unload and for a copy (its source side and its target side). The
// query stops at row 1500 on a lock that the test holds, so that the fault
// strikes while rows are flowing. Every case must end with a non-zero status
// and a message, never status 0 with fewer rows; an unload's file keeps
// whole rows only, a copy's target keeps none.
#include <gtest/gtest.h>
#include <unistd.h>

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
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 0)"), "1");
  const std::string out = dir_.file("out");
  BackgroundRun run({"user=" + db_.logon(), "query=" + query(), "file=" + out});
  const unsigned long id = waitForLockWait(admin, lock_);
  ASSERT_NE(id, 0u) << "the unload never reached row 1500";
  admin.exec("KILL CONNECTION " + std::to_string(id));
  auto r = run.wait();
  expectFetchFailure(r);
  expectWholeRows(out);
}

TEST_F(ConnectionFaults, CopySourceSessionKilled) {
  rdtest::TestDatabase target(2);
  fill(target.sql());
  target.sql().exec("DELETE FROM big");
  SqlClient admin;
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 0)"), "1");
  BackgroundRun run(
      {"user=" + db_.logon(), "load=" + target.logon(), "table=big", "query=" + query()},
      dir_.path());
  const unsigned long id = waitForLockWait(admin, lock_);
  ASSERT_NE(id, 0u) << "the copy never reached row 1500";
  admin.exec("KILL CONNECTION " + std::to_string(id));
  auto r = run.wait();
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ERROR -- the copy stopped: reading the source failed after "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ERROR -- the copy into big was rolled back."), std::string::npos) << r.out;
  EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM big"), "0");
}

TEST_F(ConnectionFaults, CopyTargetSessionKilled) {
  rdtest::TestDatabase target(2);
  fill(target.sql());
  target.sql().exec("DELETE FROM big");
  SqlClient admin;
  SqlClient targetAdmin(2);
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 0)"), "1");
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
  EXPECT_NE(r.out.find("ERROR -- the copy into big was rolled back."), std::string::npos) << r.out;
  EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM big"), "0");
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
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 0)"), "1");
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
  ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock_ + "', 0)"), "1");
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
