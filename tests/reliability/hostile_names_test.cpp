// Column, table and key names that try to become code in the SQL the program
// composes: the INSERT statements with their duplicate-key clause, the range
// queries of a split and the copy's LOAD DATA. Every run reads back the rows
// as they are, and the table that the names try to drop is still there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/test_support.h"

namespace {

using rdtest::runRowdrain;
using rdtest::runShell;

// A column name that would close the column list and run a statement of its
// own, one with a double quote, a key column with a back quote, and names
// of the server's full 64 characters, one of them 128 bytes long in UTF-8.
std::string tableSql() {
  std::string e64;
  for (int i = 0; i < 64; ++i) e64 += "\xc3\xa9";
  return "CREATE TABLE h (`k``k` INT PRIMARY KEY,"
         " `v``) VALUES (0,0);DROP TABLE victim;#` VARCHAR(20),"
         " `x\"y` VARCHAR(20), `" +
         std::string(64, 'L') + "` INT, `" + e64 + "` INT) CHARACTER SET utf8mb4";
}

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    for (rdtest::TestDatabase *d : {&src_, &dst_}) {
      d->sql().exec("CREATE TABLE victim (id INT)");
      d->sql().exec(tableSql());
    }
    src_.sql().exec(
        "INSERT INTO h VALUES (1,'one','a',1,1),(2,'two','b',2,NULL),(3,NULL,'c',NULL,3),"
        "(4,'four',NULL,4,4)");
  }
  static std::string rowsOf(rdtest::SqlClient &sql, const std::string &table) {
    std::string s;
    for (auto &row : sql.query("SELECT * FROM " + table + " ORDER BY 1")) {
      for (size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + row[i].value_or("NULL");
      s += ";";
    }
    return s;
  }
  rdtest::TestDatabase src_;
  rdtest::TestDatabase dst_{2};
  rdtest::TempDir dir_;
};

TEST_F(HostileNames, RowsTravelAndNoNameRunsAsCode) {
  const std::string all = "1|one|a|1|1;2|two|b|2|NULL;3|NULL|c|NULL|3;4|four|NULL|4|4;";
  struct Case {
    const char *what;
    std::vector<std::string> options;
    bool statements;  // the output is SQL that the client runs on the target
    bool copy;        // the rows are copied into the target's h
  };
  const Case cases[] = {
      {"INSERT statements with the duplicate-key clause",
       {"query=select * from h", "text=MYSQLINS", "table=h", "update=yes", "unique=k`k"},
       true,
       false},
      {"INSERT statements, the table given quoted with its database",
       {"query=select * from h", "text=MYSQLINS", "table=`" + dst_.name() + "`.`h`"},
       true,
       false},
      {"split on the key with a back quote",
       {"split=h", "splitkey=k`k", "degree=3", "text=MYSQLINS", "table=h",
        "file=" + dir_.file("split_%p.sql")},
       true,
       false},
      {"copy into the target",
       {"query=select * from h", "table=h", "load=" + dst_.logon()},
       false,
       true},
      {"copy of a split table",
       {"split=h", "splitkey=`k``k`", "degree=2", "load=" + dst_.logon()},
       false,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dst_.sql().exec("DELETE FROM h");
    std::vector<std::string> args = {"user=" + src_.logon(), "charset=utf8mb4"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string out = dir_.file("out.sql");
    bool split = false;
    for (const std::string &o : c.options) split = split || o.rfind("split=", 0) == 0;
    if (c.statements && !split) args.push_back("file=" + out);
    std::remove(out.c_str());
    auto r = runRowdrain(args, "", dir_.path());
    ASSERT_EQ(r.status, 0) << r.out;
    if (c.statements) {
      const std::string files = split ? dir_.file("split_*.sql") : out;
      auto load = runShell("cat " + files +
                           " | mariadb --no-defaults -uroot --default-character-set=utf8mb4 "
                           "--socket=" +
                           rdtest::testServer(2).socket + " " + dst_.name());
      ASSERT_EQ(load.status, 0) << load.err;
    }
    EXPECT_EQ(dst_.sql().scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'victim'"),
              "1");
    EXPECT_EQ(rowsOf(dst_.sql(), "h"), all);
    if (split) std::system(("rm -f " + dir_.file("split_*.sql")).c_str());
  }
}

// In GBK and Big5 a back quote can be the second byte of a character: a
// reader in the session's set and one in another set would end the quotes
// of such a name at different places, so no statement may name it.
TEST_F(HostileNames, BackQuoteInsideACharacterIsRefused) {
  struct Case {
    const char *charset;  // charset=, "" for the default gbk
    const char *layout;
    int status;
  };
  const Case cases[] = {
      {"", "text=MYSQLINS", 15},
      {"utf8mb4", "text=MYSQLINS", 0},
      {"", "text=ORACLEINS", 0},
      {"", "text=CSV", 0},
  };
  // U+4E63 is 0x81 0x60 in GBK.
  src_.sql().exec("CREATE TABLE g (id INT, `a\xe4\xb9\xa3` INT); INSERT INTO g VALUES (1, 2)");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.layout);
    std::vector<std::string> args = {"user=" + src_.logon(), "query=select * from g", c.layout,
                                     "table=g", "file=" + dir_.file("g.sql")};
    if (*c.charset) args.push_back(std::string("charset=") + c.charset);
    auto r = runRowdrain(args, "", dir_.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status != 0) {
      EXPECT_NE(r.out.find("cannot be quoted safely"), std::string::npos) << r.out;
    }
  }
  // A table name the program quotes: the statements' table, a split's
  // range queries, a copy's query and LOAD DATA, the query of a run with
  // none. GBK 0x81 0x60 is U+4E63.
  const std::string gbkName = "t\x81\x60";
  src_.sql().exec(
      "CREATE TABLE `t\xe4\xb9\xa3` (id INT, v INT); INSERT INTO `t\xe4\xb9\xa3` VALUES (1, 2)");
  const struct {
    const char *what;
    std::vector<std::string> args;
    int status;
  } tables[] = {
      {"table= of INSERT statements",
       {"text=MYSQLINS", "query=select * from `" + gbkName + "`", "table=" + gbkName},
       15},
      {"table= of a run with no query", {"text=MYSQLINS", "table=" + gbkName}, 15},
      {"split=",
       {"split=" + gbkName, "splitkey=id", "degree=2", "file=" + dir_.file("s_%p.txt")},
       15},
      {"table= of a copy",
       {"load=" + dst_.logon(), "query=select 1 AS id, 2 AS v", "table=" + gbkName},
       15},
      {"table= of the plain SQL layout, in double quotes",
       {"text=ORACLEINS", "query=select * from `" + gbkName + "`", "table=" + gbkName},
       0},
  };
  for (const auto &c : tables) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"user=" + src_.logon(), "charset=gbk",
                                     "file=" + dir_.file("t.sql")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runRowdrain(args, "", dir_.path());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("holds a back quote inside a character of the character set gbk and "
                           "cannot be quoted safely"),
                std::string::npos)
          << r.err;
    }
  }
  std::remove(dir_.file("t.sql").c_str());

  // A copy names the columns in its LOAD DATA statement.
  dst_.sql().exec("CREATE TABLE g (id INT, `a\xe4\xb9\xa3` INT)");
  auto r = runRowdrain(
      {"user=" + src_.logon(), "load=" + dst_.logon(), "query=select * from g", "table=g"}, "",
      dir_.path());
  EXPECT_EQ(r.status, 15) << r.out;
  EXPECT_EQ(dst_.sql().scalar("SELECT COUNT(*) FROM g"), "0");
}

}  // namespace
