// Copies split into key ranges: one LOAD DATA statement per range over one
// connection, or one worker process per range; a failing range statement
// stops the one-connection copy with its own result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using rdtest::RunResult;
using rdtest::runRowdrain;

size_t countOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SplitCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys 1 to 300 and two NULL keys, which the first range takes.
    src_.sql().exec(
        "CREATE TABLE t (id INT PRIMARY KEY, k INT, s VARCHAR(20));"
        "INSERT INTO t SELECT seq, seq, CONCAT('s\\t', seq) FROM seq_1_to_300;"
        "INSERT INTO t VALUES (301, NULL, 'null key'), (302, NULL, NULL)");
    dst_.sql().exec("CREATE TABLE t (id INT PRIMARY KEY, k INT, s VARCHAR(20))");
  }
  RunResult copy(const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"user=" + src_.logon(),
                                     "load=" + dst_.logon(),
                                     "split=t",
                                     "splitkey=k",
                                     "degree=3",
                                     "table=t"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runRowdrain(args);
  }
  void expectSameTable() {
    const std::string select = "SELECT * FROM t ORDER BY id";
    EXPECT_EQ(dst_.sql().query(select), src_.sql().query(select));
    EXPECT_EQ(dst_.sql().query("CHECKSUM TABLE t")[0][1],
              src_.sql().query("CHECKSUM TABLE t")[0][1]);
  }

  rdtest::TestDatabase src_{1};
  rdtest::TestDatabase dst_{2};
};

TEST_F(SplitCopy, ThreeRangesOverOneConnection) {
  auto r = copy({});
  EXPECT_EQ(r.status, 0) << r.out;
  expectSameTable();
  // One statement, and one source stream, per range.
  EXPECT_EQ(countOf(r.out, "LOAD DATA into t: "), 3u) << r.out;
  EXPECT_EQ(countOf(r.out, "           0 rows loaded at "), 3u) << r.out;
}

TEST_F(SplitCopy, ThreeWorkerProcessesWithParallel) {
  auto r = copy({"parallel=yes"});
  EXPECT_EQ(r.status, 0) << r.out;
  expectSameTable();
  EXPECT_EQ(countOf(r.out, "LOAD DATA into t: "), 3u) << r.out;
}

TEST_F(SplitCopy, AFailingSecondRangeStopsTheCopyWithItsResult) {
  // The target refuses key 150, which lies in the second of three ranges.
  dst_.sql().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON t FOR EACH ROW BEGIN"
      " IF NEW.k = 150 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'key 150 refused'; END IF;"
      " END");
  auto r = copy({});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("key 150 refused"), std::string::npos) << r.out;
  // The first range arrived whole and the second failed; the third was
  // never asked for: its source stream never started. All ranges share one
  // transaction, so the first is rolled back with the second.
  EXPECT_EQ(countOf(r.out, "LOAD DATA into t: "), 1u) << r.out;
  EXPECT_EQ(countOf(r.out, "           0 rows loaded at "), 2u) << r.out;
  EXPECT_NE(r.out.find("key range 2 of 3 failed; no range of the copy is kept."), std::string::npos)
      << r.out;
  EXPECT_EQ(dst_.sql().scalar("SELECT COUNT(*) FROM t"), "0");
}

TEST_F(SplitCopy, ARangeWhoseRowsTheTargetCommittedIsNotCopiedAgain) {
  // The first postsql to run fails, after its range's rows were sent: the
  // target commits them, and the range fails. Run again, its rows would be
  // in the target twice (it has no key that refuses them).
  src_.sql().exec(
      "CREATE TABLE tries (id INT PRIMARY KEY);"
      "CREATE PROCEDURE failonce() BEGIN INSERT IGNORE INTO tries VALUES (1);"
      " IF ROW_COUNT() = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'first postsql';"
      " END IF; END");
  dst_.sql().exec("CREATE TABLE bag (id INT, k INT, s VARCHAR(20))");
  auto r = runRowdrain({"user=" + src_.logon(), "load=" + dst_.logon(), "split=t", "splitkey=k",
                        "degree=3", "table=bag", "parallel=yes", "postsql=call failonce()"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("first postsql"), std::string::npos) << r.out;
  EXPECT_EQ(countOf(r.out, "is not run again: the target has committed its rows"), 1u) << r.out;
  EXPECT_EQ(countOf(r.out, "LOAD DATA into bag: "), 3u) << r.out;
  EXPECT_EQ(dst_.sql().scalar("SELECT COUNT(*) FROM bag"), "302");
  EXPECT_EQ(dst_.sql().scalar("SELECT COUNT(DISTINCT id) FROM bag"), "302");
}

// The sessions of a split's snapshot wait while the ranges before them are
// read, and its spares until a range runs again: the server's idle timeout
// (2 s here, set by an option file's init-command for every session) must
// not end them meanwhile. The first range sleeps 4 s; a range whose first
// run fails (its presql, once) runs again after a pause of 4 s.
TEST_F(SplitCopy, SessionsKeptForLaterRangesOutlastTheIdleTimeout) {
  src_.sql().exec(
      // Without transactions: the failed statement keeps its row.
      "CREATE TABLE tries (id INT PRIMARY KEY) ENGINE=MyISAM;"
      "CREATE PROCEDURE failonce() BEGIN INSERT IGNORE INTO tries VALUES (1);"
      " IF ROW_COUNT() = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'first presql';"
      " END IF; END");
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("idle.cnf"), "[client]\ninit-command=SET SESSION wait_timeout = 2\n");
  const std::string sleepy =
      "query=select id, k, s from t where k >= :minrid and k < :maxrid and sleep(if(id = 5, 4, "
      "0)) = 0";
  const struct {
    const char *what;
    std::vector<std::string> extra;
    std::vector<std::string> messages;
  } cases[] = {
      {"a copy over one connection", {sleepy}, {}},
      {"an unload whose range runs again on a spare session",
       {"load=", "file=" + dir.file("w_%p.txt"), "presql=call failonce()", "sleep=40"},
       {"first presql", "failed (status 7); it is run again."}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dst_.sql().exec("DELETE FROM t");
    src_.sql().exec("DELETE FROM tries");
    std::vector<std::string> args = {"optfile=" + dir.file("idle.cnf")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = copy(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("gone away"), std::string::npos) << r.out;
    for (const std::string &m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << r.out;
    // The query's rows: the keys that are not NULL.
    if (c.extra[0] == sleepy) {
      EXPECT_EQ(dst_.sql().scalar("SELECT COUNT(*) FROM t"), "300");
    }
  }
}

TEST_F(SplitCopy, TheSplitTableNamesTheTargetWhenNoneIsGiven) {
  // Three statements, one worker per range, and one statement when degree
  // is 1: each goes into the table the split names.
  for (const char *how : {"degree=3", "parallel=yes", "degree=1"}) {
    SCOPED_TRACE(how);
    dst_.sql().exec("DELETE FROM t");
    auto r = runRowdrain(
        {"user=" + src_.logon(), "load=" + dst_.logon(), "split=t", "splitkey=k", "degree=3", how});
    EXPECT_EQ(r.status, 0) << r.out;
    expectSameTable();
  }
}

}  // namespace
