// Text and character sets end to end: list escaping that keeps two-byte
// characters whole only where the session's set has them, and characters
// that the session's set cannot hold, which the server turns into "?"
// without a word: the run must say so and fail, for an unload and a copy.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using rdtest::runRowdrain;

class Charsets : public ::testing::Test {
 protected:
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

// A value whose bytes hold a field separator or a backslash right behind a
// high byte: in UTF-8 that byte ends a character, in GBK it may be the second
// half of one (0x81 0x5C is one GBK character).
TEST_F(Charsets, ListEscapingRoundTripsThroughLoadDataInTheSessionsSet) {
  db_.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40)) CHARACTER SET utf8mb4;"
      "INSERT INTO t VALUES (1, '\xe6\x97\xa5|x'), (2, '\xe6\x97\xa5\\\\'), (3, '\xe4\xb9\x97|'),"
      " (4, '\xe4\xb9\x97\\\\|\xe6\x9c\xac'), (5, 'a\\nb|c\\\\'), (6, '\xe6\x97\xa5\\n|')");
  for (const char *cs : {"utf8mb4", "gbk"}) {
    SCOPED_TRACE(cs);
    const std::string out = dir_.file(std::string("t_") + cs + ".txt");
    auto r = runRowdrain({"user=" + db_.logon(), std::string("charset=") + cs,
                          "query=select id, s from t", "field=|", "record=0x0a", "escape=0x5c",
                          "escf=|0x0a", "esct=|n", "file=" + out});
    ASSERT_EQ(r.status, 0) << r.out;
    db_.sql().exec("DROP TABLE IF EXISTS back; CREATE TABLE back LIKE t");
    db_.sql().exec("LOAD DATA INFILE '" + out + "' INTO TABLE back CHARACTER SET " + cs +
                   " FIELDS TERMINATED BY '|' ESCAPED BY '\\\\' LINES TERMINATED BY '\\n'");
    auto diff = db_.sql().query(
        "SELECT t.id, HEX(t.s), HEX(b.s) FROM t LEFT JOIN back b ON b.id = t.id"
        " WHERE NOT (BINARY t.s <=> BINARY b.s)");
    for (auto &row : diff)
      ADD_FAILURE() << "row " << *row[0] << ": " << *row[1] << " came back as "
                    << row[2].value_or("nothing");
    EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM back"), "6");
  }
}

struct ConvCase {
  const char *charset;  // the session's set; empty for the default (gbk)
  const char *rows;     // VALUES of t (id, s)
  int status;           // expected exit status
  const char *message;  // expected in the output; empty for none
};

TEST_F(Charsets, CharactersTheSessionCannotHoldFailTheUnload) {
  const ConvCase cases[] = {
      // An emoji has no GBK form; the default session is gbk.
      {"", "(1, 'a\xf0\x9f\x98\x80' 'b'), (2, '\xe6\x97\xa5')", 15,
       "1 characters of column s cannot be held by the character set gbk"},
      {"latin1", "(1, '\xe6\x97\xa5\xe6\x9c\xac'), (2, 'caf\xc3\xa9')", 15,
       "2 characters of column s cannot be held by the character set latin1"},
      // Real question marks are no loss, converted or not.
      {"", "(1, 'why?'), (2, '\xe6\x97\xa5?')", 0, ""},
      {"latin1", "(1, '?' '?'), (2, 'caf\xc3\xa9?')", 0, ""},
      // One real "?" and one made by the conversion in the same value.
      {"latin1", "(1, '?\xe6\x97\xa5')", 15, "1 characters of column s"},
      {"utf8mb4", "(1, 'a\xf0\x9f\x98\x80' 'b')", 0, ""},
  };
  for (const ConvCase &c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.rows);
    db_.sql().exec(
        "DROP TABLE IF EXISTS t;"
        "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40), b VARBINARY(10))"
        " CHARACTER SET utf8mb4");
    db_.sql().exec(std::string("INSERT INTO t (id, s) VALUES ") + c.rows);
    // A binary column's "?" bytes are never converted.
    db_.sql().exec("UPDATE t SET b = '?' '?'");
    std::vector<std::string> args = {"user=" + db_.logon(), "query=select * from t order by id",
                                     "file=" + dir_.file("t.txt")};
    if (*c.charset) args.push_back(std::string("charset=") + c.charset);
    auto r = runRowdrain(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (*c.message) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("were written as \"?\""), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    }
  }
}

TEST_F(Charsets, CharactersTheSourceSessionCannotHoldFailTheCopy) {
  rdtest::TestDatabase target(2);
  db_.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40)) CHARACTER SET utf8mb4;"
      "INSERT INTO t VALUES (1, 'ok?'), (2, 'a\xf0\x9f\x98\x80' 'b'), (3, 'z')");
  target.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40)) CHARACTER SET utf8mb4 ENGINE=InnoDB");
  // Run in the temporary folder, where the copy's control file goes.
  auto r = runRowdrain({"user=" + db_.logon(), "load=" + target.logon(), "table=t",
                        "query=select id, s from t order by id"},
                       "", dir_.path());
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("1 characters of column s cannot be held by the character set gbk"),
            std::string::npos)
      << r.out;
  // The failed statement took nothing in.
  EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM t"), "0");

  // In a session that holds every character the copy is exact.
  r = runRowdrain({"user=" + db_.logon(), "load=" + target.logon(), "table=t", "charset=utf8mb4",
                   "query=select id, s from t order by id"},
                  "", dir_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(target.sql().scalar("SELECT HEX(s) FROM t WHERE id = 2"), "61F09F988062");
}

}  // namespace
