// Text and character sets end to end: list escaping that keeps two-byte
// characters whole only where the session's set has them, and characters
// that the session's set cannot hold, which the server turns into "?"
// without a word: the run must say so and fail, for an unload and a copy.
#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.h"
#include "unload/conv_check.h"

namespace {

using rdtest::runRowdrain;

class Charsets : public ::testing::Test {
 protected:
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

// A value whose bytes hold a field separator or a backslash right behind a
// high byte: in UTF-8 that byte ends a character, in GBK it may be the second
// half of one (0x81 0x5C is one GBK character), in Shift-JIS a half-width
// katakana (0xB1) is a character of one byte and the byte after it is the
// next character, while 0x95 0x5C is one.
TEST_F(Charsets, ListEscapingRoundTripsThroughLoadDataInTheSessionsSet) {
  db_.sql().exec(
      "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40)) CHARACTER SET utf8mb4;"
      "INSERT INTO t VALUES (1, '\xe6\x97\xa5|x'), (2, '\xe6\x97\xa5\\\\'), (3, '\xe4\xb9\x97|'),"
      " (4, '\xe4\xb9\x97\\\\|\xe6\x9c\xac'), (5, 'a\\nb|c\\\\'), (6, '\xe6\x97\xa5\\n|');"
      "CREATE TABLE kana (id INT PRIMARY KEY, s VARCHAR(40)) CHARACTER SET utf8mb4;"
      "INSERT INTO kana VALUES (1, '\xef\xbd\xb1|x'), (2, '\xef\xbd\xb1\\\\'), (3, "
      "'\xef\xbd\xb1\\n'),"
      " (4, '\xe8\xa1\xa8\\\\|'), (5, '\xe8\xa1\xa8|\xef\xbe\x9f|'), (6, 'a|b')");
  struct Case {
    const char *table, *charset;
  };
  const Case cases[] = {
      {"t", "utf8mb4"}, {"t", "gbk"}, {"kana", "sjis"}, {"kana", "cp932"}, {"kana", "utf8mb4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.table) + " in " + c.charset);
    const std::string table = c.table;
    const std::string out = dir_.file(table + "_" + c.charset + ".txt");
    auto r = runRowdrain({"user=" + db_.logon(), std::string("charset=") + c.charset,
                          "query=select id, s from " + table, "field=|", "record=0x0a",
                          "escape=0x5c", "escf=|0x0a", "esct=|n", "file=" + out});
    ASSERT_EQ(r.status, 0) << r.out;
    db_.sql().exec("DROP TABLE IF EXISTS back; CREATE TABLE back LIKE " + table);
    db_.sql().exec("LOAD DATA INFILE '" + out + "' INTO TABLE back CHARACTER SET " + c.charset +
                   " FIELDS TERMINATED BY '|' ESCAPED BY '\\\\' LINES TERMINATED BY '\\n'");
    auto diff = db_.sql().query("SELECT t.id, HEX(t.s), HEX(b.s) FROM " + table +
                                " t LEFT JOIN back b ON b.id = t.id"
                                " WHERE NOT (BINARY t.s <=> BINARY b.s)");
    for (auto &row : diff)
      ADD_FAILURE() << "row " << *row[0] << ": " << *row[1] << " came back as "
                    << row[2].value_or("nothing");
    EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM back"), "6");
  }
}

// MySQL tab text with a separator or quote of the user's own, in sessions
// whose two-byte characters may end in that byte: a binary value holding a
// first byte followed by it (0xB4 0x7C in GBK), read back byte by byte, and
// the text character of the same bytes, read back whole, must both load as
// they were, each row on its own. So must a first byte that is itself a
// separator.
TEST_F(Charsets, SeparatorsOfTheUsersOwnBesideAFirstByteLoadBackWithLoadData) {
  struct Case {
    const char *charset;
    const char *lead;       // a first byte of the set, in hex
    const char *sep;        // a second byte that is a separator or quote, in hex
    const char *options;    // separated by blanks
    const char *clauses;    // of LOAD DATA
    const char *pair = "";  // the text, in hex, of a separator that is a first byte
  };
  const Case cases[] = {
      {"gbk", "B4", "7C", "field=0x2c quote=0x7c",
       " FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '|'"},
      {"gbk", "B4", "7C", "field=0x7c", " FIELDS TERMINATED BY '|'"},
      {"gbk", "B4", "7C", "record=0x7c", " LINES TERMINATED BY '|'"},
      {"gbk", "81", "40", "field=0x40 record=0x7e",
       " FIELDS TERMINATED BY '@' LINES TERMINATED BY '~'"},
      {"gbk", "C1", "B4", "field=0xb4", " FIELDS TERMINATED BY 0xB4", "C1B4B4C1"},
      {"big5", "A4", "7C", "field=0x2c quote=0x7c",
       " FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '|'"},
      {"big5", "A4", "7C", "field=0x7c", " FIELDS TERMINATED BY '|'"},
      {"sjis", "95", "7C", "field=0x7c", " FIELDS TERMINATED BY '|'"},
      {"sjis", "95", "7C", "field=0x2c quote=0x7c",
       " FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '|'"},
      {"cp932", "95", "7C", "record=0x7c", " LINES TERMINATED BY '|'"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.options);
    const std::string L = c.lead, S = c.sep, cs = c.charset;
    const std::string table = "sep" + std::to_string(n), back = "sep_back" + std::to_string(n);
    ++n;
    auto text = [&](const std::string &hex) { return "CONVERT(x'" + hex + "' USING " + cs + ")"; };
    // The pair alone, twice, at the end and before a backslash; a first byte
    // alone at the end; the second byte before a pair; the pair as one
    // character of the text column.
    db_.sql().exec("CREATE TABLE " + table +
                   " (id INT PRIMARY KEY, b VARBINARY(10), s VARCHAR(10) CHARACTER SET utf8mb4,"
                   " n INT)");
    db_.sql().exec("INSERT INTO " + table + " VALUES (1, x'" + L + S + "', " + text(L + S) +
                   ", 5), (2, x'" + L + S + L + S + "', " + text("61" + L + S + "62") +
                   ", 6), (3, x'61" + L + S + "5C', 'x', 7), (4, x'61" + L + "', " +
                   text(L + S + L + S) + ", 8), (5, x'" + S + L + "41', " +
                   (*c.pair ? text(c.pair) : "'z'") + ", 9), (6, 'y', 'z', 10)");
    const std::string out = dir_.file(table + ".txt");
    std::vector<std::string> args = {"user=" + db_.logon(), "charset=" + cs,
                                     "query=select * from " + table, "text=MYSQL", "file=" + out};
    std::istringstream options(c.options);
    for (std::string o; options >> o;) args.push_back(o);
    auto r = runRowdrain(args);
    ASSERT_EQ(r.status, 0) << r.out;
    db_.sql().exec("CREATE TABLE " + back + " LIKE " + table);
    db_.sql().exec("LOAD DATA INFILE '" + out + "' INTO TABLE " + back + " CHARACTER SET " + cs +
                   c.clauses);
    const std::string rows =
        "SELECT GROUP_CONCAT(CONCAT_WS(':', id, HEX(b), HEX(s), n) ORDER BY id) FROM ";
    EXPECT_EQ(db_.sql().scalar(rows + back), db_.sql().scalar(rows + table));
  }
}

TEST_F(Charsets, WellKnownCollationNumbersNameTheServersSets) {
  // The numbers the conversion check names without asking are the server's.
  int named = 0;
  for (unsigned id = 0; id < 256; ++id) {
    const char *known = wellKnownCharset(id);
    if (known == nullptr) continue;
    ++named;
    SCOPED_TRACE(id);
    std::string server = db_.sql().scalar(
        "SELECT CHARACTER_SET_NAME FROM information_schema.COLLATIONS WHERE ID = " +
        std::to_string(id));
    if (server == "utf8") server = "utf8mb3";
    EXPECT_EQ(server, known);
  }
  EXPECT_EQ(named, 12);
}

struct ConvCase {
  const char *charset;          // the session's set; empty for the default (gbk)
  const char *rows;             // VALUES of t (id, s)
  int status;                   // expected exit status
  const char *message;          // expected in the output; empty for none
  const char *set = "utf8mb4";  // the table's set and collation
  const char *query = "select * from t order by id";  // the statement unloaded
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
      // Bytes that stand for no character of the column's own set become
      // "?" in utf8mb4 too (0x81 and 0x83 in cp1250).
      {"utf8mb4", "(1, CONVERT(UNHEX('61818362') USING cp1250)), (2, 'why?')", 15,
       "2 characters of column s are bytes that its character set cp1250 has no character for",
       "cp1250"},
      {"utf8mb4", "(1, CONVERT(UNHEX('618a62') USING cp1250)), (2, 'why?')", 0, "", "cp1250"},
      // A wide set whose collation number the client library's own table
      // gives to another set: U+013F is the unit 01 3F, one "?" byte that is
      // no "?" character, and has no GBK form.
      {"", "(1, '?\xc4\xbf')", 15,
       "1 characters of column s cannot be held by the character set gbk",
       "utf16 COLLATE utf16_hungarian_ci"},
      // A statement that does not begin with its query is described all
      // the same.
      {"latin1", "(1, '?\xe6\x97\xa5')", 15, "1 characters of column s", "utf8mb4",
       "select/**/* from t order by id"},
      {"", "(1, 'a\xf0\x9f\x98\x80' 'b')", 15, "1 characters of column s", "utf8mb4",
       "  WITH w AS (select * from t) select * from w order by id"},
  };
  for (const ConvCase &c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.rows);
    db_.sql().exec(std::string("DROP TABLE IF EXISTS t;"
                               "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40), b VARBINARY(10))"
                               " CHARACTER SET ") +
                   c.set);
    db_.sql().exec(std::string("INSERT INTO t (id, s) VALUES ") + c.rows);
    // A binary column's "?" bytes are never converted.
    db_.sql().exec("UPDATE t SET b = '?' '?'");
    std::vector<std::string> args = {"user=" + db_.logon(), std::string("query=") + c.query,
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

// A split reads every range with the check the parent planned once on its
// own session for the whole table: a lost character in any range, or a
// column name the session cannot hold, still fails the run; a set that holds
// everything, or a table in the session's own set, does not.
TEST_F(Charsets, CharactersTheSessionCannotHoldFailASplit) {
  struct Case {
    const char *charset;  // charset=, "" for the default gbk
    const char *set;      // the table's set
    const char *name;     // of the text column, in UTF-8
    const char *value;    // of the text column in row 7 of 9, in UTF-8
    bool fails;           // a split's status counts its failed ranges
    const char *message;  // expected in the output; empty for none
  };
  const Case cases[] = {
      {"", "utf8mb4", "s",
       "a\xf0\x9f\x98\x80"
       "b",
       true, "1 characters of column s cannot be held by the character set gbk"},
      {"latin1", "utf8mb4", "s", "\xe6\x97\xa5\xe6\x9c\xac", true,
       "2 characters of column s cannot be held by the character set latin1"},
      {"", "utf8mb4",
       "gr\xc3\xb6\xc3\x9f"
       "e",
       "x", true,
       "the name of column gr\xc3\xb6\xc3\x9f"
       "e cannot be held"},
      {"", "utf8mb4", "s", "why?", false, ""},
      {"utf8mb4", "utf8mb4", "s",
       "a\xf0\x9f\x98\x80"
       "b",
       false, ""},
      {"latin1", "latin1", "s", "caf\xc3\xa9", false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.set + " " + c.value);
    db_.sql().exec(std::string("DROP TABLE IF EXISTS t; CREATE TABLE t (id INT PRIMARY KEY, `") +
                   c.name + "` VARCHAR(40)) CHARACTER SET " + c.set);
    for (int id = 1; id <= 9; ++id) {
      db_.sql().exec("INSERT INTO t VALUES (" + std::to_string(id) + ", '" +
                     (id == 7 ? c.value : "plain") + "')");
    }
    std::vector<std::string> args = {"user=" + db_.logon(), "split=t", "splitkey=id", "degree=3",
                                     "file=" + dir_.file("t_%p.txt")};
    if (*c.charset) args.push_back(std::string("charset=") + c.charset);
    auto r = runRowdrain(args, "", dir_.path());
    EXPECT_EQ(r.status != 0, c.fails) << r.status << "\n" << r.out;
    if (*c.message) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    }
  }
}

// Column names are text the session converts like values: a name it cannot
// hold fails the run, naming the column, in every layout and in a copy.
TEST_F(Charsets, ColumnNamesTheSessionCannotHoldFailTheRun) {
  struct Case {
    const char *charset;               // charset=, "" for the default gbk
    const char *name;                  // of the second column, in UTF-8
    std::vector<std::string> options;  // layout, header
    int status;
  };
  const char *grosse =
      "gr\xc3\xb6\xc3\x9f"
      "e";
  const std::vector<std::string> csv = {"text=CSV"};
  const std::vector<std::string> ins = {"text=MYSQLINS", "table=t"};
  const std::vector<std::string> ora = {"text=ORACLEINS", "table=t"};
  const Case cases[] = {
      {"", grosse, csv, 15},
      {"", grosse, ins, 15},
      {"", grosse, ora, 15},
      {"", "\xe6\x97\xa5", csv, 0},  // gbk holds it
      {"latin1", grosse, csv, 0},
      {"latin1", "\xe6\x97\xa5\xe6\x9c\xac", ins, 15},
      {"utf8mb4", "\xf0\x9f\x98\x80", csv, 0},  // not an identifier character of the server
      {"latin1", "why?", csv, 0},               // a real question mark
      {"", "a?\xc3\x9f", csv, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.name + " " + c.options[0]);
    db_.sql().exec("DROP TABLE IF EXISTS t");
    if (db_.sql().tryExec(std::string("CREATE TABLE t (id INT, `") + c.name +
                          "` VARCHAR(10)) CHARACTER SET utf8mb4") != 0) {
      continue;  // a name the server does not take
    }
    db_.sql().exec("INSERT INTO t VALUES (1, 'a')");
    // The presets name standard output: the file comes after them.
    std::vector<std::string> args = {"user=" + db_.logon(), "query=select * from t"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("file=" + dir_.file("t.txt"));
    args.push_back("header=yes");
    if (*c.charset) args.push_back(std::string("charset=") + c.charset);
    auto r = runRowdrain(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status != 0) {
      EXPECT_NE(r.out.find(std::string("the name of column ") + c.name + " cannot be held"),
                std::string::npos)
          << r.out;
    }
  }
  // The copy takes the column list from the source session's names.
  rdtest::TestDatabase target(2);
  db_.sql().exec("DROP TABLE IF EXISTS t");
  db_.sql().exec(std::string("CREATE TABLE t (id INT, `") + grosse +
                 "` VARCHAR(10));"
                 "INSERT INTO t VALUES (1, 'a')");
  target.sql().exec(std::string("CREATE TABLE t (id INT, `") + grosse + "` VARCHAR(10))");
  auto r = runRowdrain(
      {"user=" + db_.logon(), "load=" + target.logon(), "table=t", "query=select * from t"}, "",
      dir_.path());
  EXPECT_EQ(r.status, 15) << r.out;
  EXPECT_NE(r.out.find(std::string("the name of column ") + grosse + " cannot be held"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM t"), "0");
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
  EXPECT_EQ(r.status, 15) << r.out;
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
