// A copy whose target changes or refuses the rows: a column too narrow, a
// NULL for a NOT NULL column, a text for a number, duplicate keys, with and
// without the hints IGNORE and REPLACE. After its LOAD DATA the program
// reports the server's record, skip and warning counts and the first
// warnings; rows changed or dropped fail the run and leave the target as it
// was, while the duplicate keys that IGNORE skips and REPLACE replaces are
// what the user asked for and succeed.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using rdtest::runRowdrain;

struct TargetCase {
  const char *name;
  const char *target;    // CREATE TABLE t ... on the target
  const char *existing;  // rows the target holds before, or ""
  const char *hint;      // hint=, or ""
  int status;            // 0, 12 (rows changed), or -1 for a failure of the statement
  std::vector<std::string> messages;
  const char *after;  // the target's rows afterwards (rowsOf)
  const char *query = "select id, v, n from t order by id";  // "": the split table's own
  const char *optfile = "";  // an option file for both sessions, or ""
  std::vector<std::string> extra = {};
};

class CopyTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec(
        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(50), n VARCHAR(10));"
        "INSERT INTO t VALUES (1, 'short', '1'), (2, 'a value longer than ten', '2'),"
        " (3, NULL, 'x3'), (4, 'four', NULL)");
  }
  // The rows as "a|b|c;" in key order, NULL written out.
  std::string rowsOf(rdtest::SqlClient &sql) {
    std::string s;
    for (auto &row : sql.query("SELECT * FROM t ORDER BY id")) {
      for (size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + row[i].value_or("NULL");
      s += ";";
    }
    return s;
  }
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

TEST_F(CopyTarget, ChangedOrRefusedRowsFailAndAskedForSkipsSucceed) {
  const std::string all = "1|short|1;2|a value longer than ten|2;3|NULL|x3;4|four|NULL;";
  const char *narrow = "(id INT PRIMARY KEY, v VARCHAR(10), n VARCHAR(10))";
  const char *same = "(id INT PRIMARY KEY, v VARCHAR(50), n VARCHAR(10))";
  const char *notnull = "(id INT PRIMARY KEY, v VARCHAR(50) NOT NULL, n VARCHAR(10))";
  const char *numeric = "(id INT PRIMARY KEY, v VARCHAR(50), n INT)";
  const char *two = "(2, 'old', 'o'), (9, 'nine', '9')";
  const std::string changed = "ERROR -- the target changed or dropped rows of the copy";
  const std::string rolledBack = "ERROR -- the copy into t was rolled back.";
  // LOAD DATA LOCAL takes every refused value as a warning, hint or not: the
  // server cannot stop the client's stream.
  // clang-format off
  const TargetCase cases[] = {
      {"same shape", same, "", "", 0,
       {"LOAD DATA into t: 4 records, 0 deleted, 0 skipped, 0 warnings."}, all.c_str()},
      {"narrow column", narrow, "", "", 12,
       {"LOAD DATA into t: 4 records, 0 deleted, 0 skipped, 1 warnings.",
        "Warning 1265: Data truncated for column 'v' at row 2", changed, rolledBack}, ""},
      {"narrow column, IGNORE", narrow, "", "IGNORE", 12,
       {"Warning 1265: Data truncated for column 'v' at row 2", changed, rolledBack}, ""},
      {"NULL into NOT NULL", notnull, "", "", 12,
       {"Warning 1263: Column set to default value; NULL supplied to NOT NULL column 'v' at row 3",
        changed, rolledBack}, ""},
      {"text into a number, IGNORE", numeric, "", "IGNORE", 12,
       {"Warning 1366", changed, rolledBack}, ""},
      // Skips nobody asked for are lost rows.
      {"duplicate keys", same, two, "", 12,
       {"LOAD DATA into t: 4 records, 0 deleted, 1 skipped, 1 warnings.",
        "Warning 1062: Duplicate entry '2' for key 'PRIMARY'", changed, rolledBack},
       "2|old|o;9|nine|9;"},
      {"duplicate keys, IGNORE", same, two, "IGNORE", 0,
       {"LOAD DATA into t: 4 records, 0 deleted, 1 skipped, 1 warnings.",
        "Warning 1062: Duplicate entry '2' for key 'PRIMARY'"},
       "1|short|1;2|old|o;3|NULL|x3;4|four|NULL;9|nine|9;"},
      {"duplicate keys, REPLACE", same, two, "REPLACE", 0,
       {"LOAD DATA into t: 4 records, 1 deleted, 0 skipped, 0 warnings."},
       "1|short|1;2|a value longer than ten|2;3|NULL|x3;4|four|NULL;9|nine|9;"},
      // Skips the user asked for do not excuse other changes.
      {"duplicates and a narrow column, IGNORE", narrow, "(1, 'old', 'o')", "IGNORE", 12,
       {"1 skipped, 2 warnings.", "Warning 1062", "Warning 1265", changed, rolledBack},
       "1|old|o;"},
      // A statement the server refuses leaves the target as it was.
      {"missing column", "(id INT PRIMARY KEY, v VARCHAR(50))", "(7, 'seven')", "", -1,
       {"Unknown column 'n'", "ERROR -- the copy's target refused the LOAD DATA statement for t (error 1054).",
        rolledBack}, "7|seven;"},
      // A table without transactions keeps what it took, and the run says so.
      {"duplicate keys into MyISAM", "(id INT PRIMARY KEY, v VARCHAR(50), n VARCHAR(10)) ENGINE=MyISAM",
       two, "", 12,
       {"Warning 1062", changed,
        "ERROR -- the copy into t could not be rolled back: the table does not know transactions,"
        " and the rows it took stay in it."},
       "1|short|1;2|old|o;3|NULL|x3;4|four|NULL;9|nine|9;"},
      // Every warning of an IGNORE copy must be a duplicate, not only the
      // first five: rows that no partition takes are lost rows.
      {"six duplicates, then keys no partition takes, IGNORE",
       "(id INT PRIMARY KEY, v VARCHAR(50), n VARCHAR(10))"
       " PARTITION BY RANGE (id) (PARTITION p0 VALUES LESS THAN (10))",
       "(1,'o','o'),(2,'o','o'),(3,'o','o'),(4,'o','o'),(5,'o','o'),(6,'o','o')", "IGNORE", 12,
       {"12 records, 0 deleted, 9 skipped, 9 warnings.", "Warning 1062", "Warning 1526", changed,
        rolledBack},
       "1|o|o;2|o|o;3|o|o;4|o|o;5|o|o;6|o|o;", "select seq AS id, 'x' AS v, 'y' AS n from seq_1_to_12"},
      // A range of a parallel copy whose rows a table without transactions
      // kept is not run again: its rows would be there twice.
      {"a failed range of a parallel copy into MyISAM",
       "(id INT, v VARCHAR(10), n VARCHAR(10)) ENGINE=MyISAM", "", "", -1,
       {"could not be rolled back: the table does not know transactions",
        "ERROR -- range 1 is not run again: the target table does not know transactions and keeps"
        " the rows of the failed run.", "ERROR -- range 1 failed and is not done."},
       "1|short|1;2|a value lo|2;3|NULL|x3;4|four|NULL;", "", "",
       {"split=t", "splitkey=id", "degree=2", "parallel=yes", "sleep=0"}},
      // Over one connection the copy stops at the failed range, and says
      // that what the table took stays rather than that nothing is kept.
      {"a failed range of a split copy over one connection into MyISAM",
       "(id INT, v VARCHAR(10), n VARCHAR(10)) ENGINE=MyISAM", "", "", 12,
       {"ERROR -- key range 2 of 2 failed; the copy stops here.",
        "could not be rolled back: the table does not know transactions"},
       "1|short|1;2|a value lo|2;3|NULL|x3;4|four|NULL;", "", "",
       {"split=t", "splitkey=id", "degree=2", "sleep=0"}},
      {"many duplicates, IGNORE", same, "", "IGNORE", 0,
       {"LOAD DATA into t: 80 records, 0 deleted, 79 skipped, 79 warnings."}, "1|x|y;",
       "select 1 AS id, 'x' AS v, 'y' AS n from seq_1_to_80"},
      // The statement's '\t' and '\n' stay escapes in a target session
      // that takes backslashes literally.
      {"NO_BACKSLASH_ESCAPES", same, "", "", 0,
       {"LOAD DATA into t: 3 records, 0 deleted, 0 skipped, 0 warnings."},
       "1|a\nb|\t;2|c\\d|n;3|e|NULL;",
       "select seq AS id, ELT(seq, CONCAT('a', CHAR(10), 'b'), CONCAT('c', CHAR(92), 'd'), 'e')"
       " AS v, ELT(seq, CHAR(9), 'n', NULL) AS n from seq_1_to_3",
       "[client]\ninit-command=SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')\n"},
  };
  // clang-format on
  rdtest::TestDatabase target(2);
  for (const TargetCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string ddl = c.target;
    const size_t partitions = ddl.find(" PARTITION BY");
    if (ddl.find("ENGINE=") == std::string::npos)
      ddl.insert(partitions == std::string::npos ? ddl.size() : partitions, " ENGINE=InnoDB");
    target.sql().exec("DROP TABLE IF EXISTS t; CREATE TABLE t " + ddl);
    if (*c.existing) target.sql().exec(std::string("INSERT INTO t VALUES ") + c.existing);
    std::vector<std::string> args = {"user=" + db_.logon(), "load=" + target.logon(), "table=t",
                                     "charset=utf8mb4"};
    if (*c.query) args.push_back(std::string("query=") + c.query);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    if (*c.hint) args.push_back(std::string("hint=") + c.hint);
    if (*c.optfile) {
      rdtest::writeFile(dir_.file("opt.cnf"), c.optfile);
      args.push_back("optfile=" + dir_.file("opt.cnf"));
    }
    auto r = runRowdrain(args, "", dir_.path());
    if (c.status == -1) {
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.status, 12) << r.out;
    } else {
      EXPECT_EQ(r.status, c.status) << r.out;
    }
    for (const std::string &m : c.messages)
      EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r.out;
    EXPECT_EQ(rowsOf(target.sql()), c.after);
  }
}

}  // namespace
