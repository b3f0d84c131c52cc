// Input that would make the program run what the user did not write: closed
// standard streams that a server session takes over, session statements
// longer than their field, queries read in a character set nobody chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/openssl_des3.h"
#include "support/test_support.h"

namespace {

using rdtest::runRowdrain;
using rdtest::runShell;

std::string shellArgs(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) {
    s += " '";
    for (char c : a) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    s += "'";
  }
  return s;
}

bool contains(const std::string &s, const std::string &part) {
  return s.find(part) != std::string::npos;
}

// A client protocol packet (sequence 0) that asks the server to run sql.
std::string queryPacket(const std::string &sql) {
  const size_t n = sql.size() + 1;
  std::string p;
  p += static_cast<char>(n & 0xff);
  p += static_cast<char>((n >> 8) & 0xff);
  p += static_cast<char>((n >> 16) & 0xff);
  p += '\0';
  p += '\x03';  // COM_QUERY
  return p + sql;
}

class HostileInput : public ::testing::Test {
 protected:
  bool victimExists() {
    return db_.sql().scalar(
               "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
               db_.name() + "' AND TABLE_NAME = 'victim'") == "1";
  }
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

TEST_F(HostileInput, ClosedStandardStreamsNeverCarryRowsIntoASession) {
  // The value is a whole request to drop a table: were the rows written into
  // a server session, the server would run it.
  const std::string packet = queryPacket("DROP TABLE `" + db_.name() + "`.victim");
  db_.sql().exec("CREATE TABLE carrier (v VARBINARY(200))");
  db_.sql().exec("INSERT INTO carrier VALUES (unhex('" + rdtest::toHex(packet) + "'))");
  struct Case {
    const char *label;
    const char *redirect;  // the descriptors closed for the run
    bool fails;            // the rows cannot be written
    std::string err;       // in standard error when it is open
  };
  const Case cases[] = {
      {"standard output", ">&-", true,
       "ERROR -- Write to standard output failed : Bad file descriptor"},
      {"all three", "<&- >&- 2>&-", true, ""},
      {"standard output and input", "<&- >&-", true,
       "ERROR -- Write to standard output failed : Bad file descriptor"},
      {"standard input", "<&-", false, ""},
      {"standard error", "2>&-", false, ""},
  };
  const std::vector<std::string> args = {"user=" + db_.logon(), "query=select v from carrier",
                                         "file=-"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    db_.sql().exec("CREATE TABLE IF NOT EXISTS victim (a INT)");
    // Standard error, when left open, is read through a file: the shell's
    // own is the test's pipe.
    const std::string errfile = dir_.file("err.txt");
    rdtest::writeFile(errfile, "");
    const bool errOpen = !contains(c.redirect, "2>&-");
    auto r = runShell(std::string(ROWDRAIN_BINARY) + shellArgs(args) + " " +
                      (errOpen ? "2>" + errfile + " " : "") + c.redirect);
    const std::string err = rdtest::readFile(errfile);
    EXPECT_TRUE(victimExists()) << "the rows ran in a server session";
    if (c.fails) {
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.status, 0) << err;
      EXPECT_EQ(r.out, packet + "\n");
    }
    if (!c.err.empty()) {
      EXPECT_TRUE(contains(err, c.err)) << err;
    }
  }
}

TEST_F(HostileInput, LongSessionStatementsRunWhole) {
  // Cut at any length, the statement would delete every row.
  db_.sql().exec("CREATE TABLE victim (id INT PRIMARY KEY)");
  db_.sql().exec("CREATE TABLE t (a INT); INSERT INTO t VALUES (7)");
  struct Case {
    const char *keyword;
    size_t pad;  // bytes of the selected text before the DELETE
  };
  const Case cases[] = {
      {"presql", 994},
      {"postsql", 994},
      {"presql", 20000},
      {"postsql", 30000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.pad));
    db_.sql().exec("DELETE FROM victim; INSERT INTO victim VALUES (1), (2), (100), (200)");
    const std::string stmt =
        "SELECT '" + std::string(c.pad, 'x') + "'; DELETE FROM victim WHERE id > 99";
    auto r = runRowdrain({"user=" + db_.logon(), "query=select a from t",
                          "file=" + dir_.file("t.txt"), std::string(c.keyword) + "=" + stmt});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(rdtest::readFile(dir_.file("t.txt")), "7\n");
    EXPECT_EQ(db_.sql().scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM victim"), "1,2");
  }
}

// Standard error without the summary lines that end every run.
std::string withoutSummary(const std::string &err) {
  std::string kept;
  for (const std::string &line : rdtest::splitLines(err))
    if (line.rfind("Summary: ", 0) != 0) kept += line + "\n";
  return kept;
}

TEST_F(HostileInput, NonAsciiQueryInAUtf8LocaleNeedsACharacterSet) {
  db_.sql().exec(
      "CREATE TABLE names (id INT PRIMARY KEY, name VARCHAR(20) CHARACTER SET utf8mb4 COLLATE "
      "utf8mb4_bin);"
      "INSERT INTO names VALUES (1, 'Jos\xc3\xa9'), (2, 'Jos\xc3\xa9'), (3, 'Jose');"
      "CREATE TABLE nk (`\xc3\xa9` INT PRIMARY KEY, v INT) CHARACTER SET utf8mb4;"
      "INSERT INTO nk VALUES (1, 10), (2, 20)");
  // Names of tables and columns are read in the session's set as well.
  auto refusedName = [](const std::string &keyword) {
    return "rowdrain: " + keyword +
           "= holds characters beyond ASCII in a UTF-8 locale, but the session's character set "
           "would be the default gbk; give charset= (charset=utf8mb4 for UTF-8 text)\n";
  };
  const std::string refused =
      "rowdrain: the query, a presql= or postsql= statement or a parameter value holds "
      "characters beyond ASCII in a UTF-8 locale, but the session's character set would be the "
      "default gbk; give charset= "
      "(charset=utf8mb4 for UTF-8 text)\n";
  const std::string out = dir_.file("names.txt");
  const std::string byName = "query=select id from names where name = 'Jos\xc3\xa9' order by id";
  const std::string byParam = "query=select id from names where name = :n order by id";
  struct Case {
    const char *label;
    const char *locale;  // LC_ALL of the run
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string rows;  // the output file, when the run goes on
  };
  const Case cases[] = {
      {"query, UTF-8 locale", "C.UTF-8", {byName}, 14, refused, ""},
      {"parameter, UTF-8 locale", "C.UTF-8", {byParam, ":n=Jos\xc3\xa9"}, 14, refused, ""},
      {"SQL file, UTF-8 locale", "C.UTF-8", {"sql=" + dir_.file("q.sql")}, 14, refused, ""},
      // Read as gbk, the user variable would find no row, without an error.
      {"presql, UTF-8 locale",
       "C.UTF-8",
       {"presql=SET @n = 'Jos\xc3\xa9'", "query=select id from names where name = @n order by id"},
       14,
       refused,
       ""},
      {"postsql, UTF-8 locale",
       "C.UTF-8",
       {byParam, ":n=Jose", "postsql=DO 'Jos\xc3\xa9'"},
       14,
       refused,
       ""},
      {"presql, charset given",
       "C.UTF-8",
       {"presql=SET @n = 'Jos\xc3\xa9'", "query=select id from names where name = @n order by id",
        "charset=utf8mb4"},
       0,
       "",
       "1\n2\n"},
      {"charset given", "C.UTF-8", {byName, "charset=utf8mb4"}, 0, "", "1\n2\n"},
      {"parameter, charset given",
       "C.UTF-8",
       {byParam, ":n=Jos\xc3\xa9", "charset=utf8mb4"},
       0,
       "",
       "1\n2\n"},
      {"split key, UTF-8 locale",
       "C.UTF-8",
       {"split=nk", "splitkey=\xc3\xa9", "degree=2", "file=" + dir_.file("nk_%p.txt")},
       14,
       refusedName("splitkey"),
       ""},
      {"split table, UTF-8 locale",
       "C.UTF-8",
       {"split=n\xc3\xa9", "splitkey=v", "degree=2", "file=" + dir_.file("nk_%p.txt")},
       14,
       refusedName("split"),
       ""},
      {"statements' table, UTF-8 locale",
       "C.UTF-8",
       {"query=select v from nk", "text=MYSQLINS", "table=n\xc3\xa9", "file=" + out},
       14,
       refusedName("table"),
       ""},
      {"unique column, UTF-8 locale",
       "C.UTF-8",
       {"query=select v from nk", "text=MYSQLINS", "table=nk", "update=yes", "unique=\xc3\xa9",
        "file=" + out},
       14,
       refusedName("unique"),
       ""},
      {"copy's columns, UTF-8 locale",
       "C.UTF-8",
       {"query=nk", "load=" + db_.logon(), "column=\xc3\xa9,v"},
       14,
       refusedName("column"),
       ""},
      {"statements' table, charset given",
       "C.UTF-8",
       {"query=select v from nk", "text=MYSQLINS", "table=n\xc3\xa9", "file=" + out,
        "charset=utf8mb4"},
       0,
       "",
       "INSERT  INTO `n\xc3\xa9` (`v`) VALUES \n(10),\n(20);\n"},
      {"gbk chosen by the user", "C.UTF-8", {byName, "charset=gbk"}, 0, "", ""},
      {"ASCII only, UTF-8 locale", "C.UTF-8", {byParam, ":n=Jose"}, 0, "", "3\n"},
      {"not a UTF-8 locale", "C", {byName}, 0, "", ""},
  };
  rdtest::writeFile(dir_.file("q.sql"), "select id from names where name = 'Jos\xc3\xa9'\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(out.c_str());
    // A case that names its own output file (behind a text= preset, which
    // would replace an earlier one) gets no other.
    std::vector<std::string> args = {"user=" + db_.logon()};
    if (std::none_of(c.args.begin(), c.args.end(),
                     [](const std::string &a) { return a.rfind("file=", 0) == 0; }))
      args.push_back("file=" + out);
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runShell("LC_ALL=" + std::string(c.locale) + " " + ROWDRAIN_BINARY + shellArgs(args));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Besides the closing summary of a run that went on, nothing.
    EXPECT_EQ(withoutSummary(r.err), c.err) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(rdtest::readFile(out), c.rows);
    } else {
      EXPECT_FALSE(rdtest::fileExists(out));
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
