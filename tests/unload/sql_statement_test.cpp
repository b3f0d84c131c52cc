// Statement heads and duplicate-key clauses, byte for byte.
#include "unload/sql_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unload_fixtures.h"

namespace {

using unloadtest::T;
using unloadtest::TestTable;

// Builds tables from column descriptors in memory, with no server, and compares the text that
// getInsertSQL and getDuplicateSQL append with exact strings. Layout 1 puts names in backticks,
// while the plain form leaves simple names bare and uses double quotes where a name needs them.
// The descriptors' unique flag matters to the duplicate-key clause, which leaves flagged columns
// out as long as another column remains. A TestTable can be returned by value because its raw
// column pointers lead to heap objects that do not move with it.
TestTable threeColumns(bool idUnique = false) {
  TestTable t;
  t.add("id", MYSQL_TYPE_LONG, 16, idUnique);
  t.add("name", MYSQL_TYPE_VAR_STRING, 20);
  t.add("created", MYSQL_TYPE_DATETIME, 19);
  return t;
}

TEST(SqlStatement, InsertHeads) {
  struct Case {
    const char *what;
    int format;
    const char *tname, *hint, *expected;
  };
  // The hint's place stays in the text when the hint is empty, which is why two spaces follow
  // INSERT. An empty table name is likewise written as it is, as an empty pair of backticks or as
  // nothing.
  const Case cases[] = {
      {"MySQL, empty hint", 1, "t", "", "INSERT  INTO `t` (`id`,`name`,`created`) VALUES \n"},
      {"MySQL, hint", 1, "t", "IGNORE", "INSERT IGNORE INTO `t` (`id`,`name`,`created`) VALUES \n"},
      {"plain SQL", 2, "t", "", "INSERT  INTO t (id,name,created) VALUES \n"},
      {"plain SQL, hint", 2, "emp", "LOW_PRIORITY IGNORE",
       "INSERT LOW_PRIORITY IGNORE INTO emp (id,name,created) VALUES \n"},
      {"MySQL, empty table name", 1, "", "", "INSERT  INTO `` (`id`,`name`,`created`) VALUES \n"},
      {"plain SQL, empty table name", 2, "", "", "INSERT  INTO  (id,name,created) VALUES \n"},
      {"delimited layout gets the plain form", 0, "t", "",
       "INSERT  INTO t (id,name,created) VALUES \n"},
  };
  const TestTable t = threeColumns();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Text already in the string must survive: the functions append, and the count they return
    // covers the appended bytes alone, without these five.
    std::string sql = "kept|";
    const int n = getInsertSQL(&t.data, &sql, T(c.tname), c.format, T(c.hint));
    EXPECT_EQ(sql, std::string("kept|") + c.expected);
    EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
  }
}

TEST(SqlStatement, DuplicateClauses) {
  struct Case {
    const char *what;
    int columns;
    int uniqueMask;  // bit c: column c is named in unique
    const char *expected;
  };
  // Lines break after three written assignments, not after three table columns. With mask 0b01010,
  // columns 1 and 3 are keys, so c0, c2 and c4 share one line. When no column is left to update,
  // the clause still needs an assignment and sets c0 to itself.
  const Case cases[] = {
      {"one assignment", 1, 0, "\nON DUPLICATE KEY UPDATE \n    `c0`=VALUES(`c0`)"},
      {"three to a line", 3, 0,
       "\nON DUPLICATE KEY UPDATE \n    `c0`=VALUES(`c0`), `c1`=VALUES(`c1`), `c2`=VALUES(`c2`)"},
      {"fourth and seventh begin new lines; key column skipped", 8, 1,
       "\nON DUPLICATE KEY UPDATE \n"
       "    `c1`=VALUES(`c1`), `c2`=VALUES(`c2`), `c3`=VALUES(`c3`), \n"
       "    `c4`=VALUES(`c4`), `c5`=VALUES(`c5`), `c6`=VALUES(`c6`), \n"
       "    `c7`=VALUES(`c7`)"},
      {"key columns in the middle do not count", 5, 0b01010,
       "\nON DUPLICATE KEY UPDATE \n    `c0`=VALUES(`c0`), `c2`=VALUES(`c2`), `c4`=VALUES(`c4`)"},
      {"every column unique: the first set to itself", 3, 0b111,
       "\nON DUPLICATE KEY UPDATE \n    `c0`=`c0`"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestTable t;
    for (int i = 0; i < c.columns; ++i) {
      // Bit i of the mask becomes the flag of column i: mask 1 flags c0 only, 0b111 flags c0 to
      // c2.
      t.add("c" + std::to_string(i), MYSQL_TYPE_LONG, 16, (c.uniqueMask >> i) & 1);
    }
    std::string sql = "head";
    const int n = getDuplicateSQL(&t.data, &sql);
    EXPECT_EQ(sql, std::string("head") + c.expected);
    EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
  }
}

// Names from the table and from table= never end their quotes: a name that
// tries becomes a longer name, never code.
TEST(SqlStatement, NamesCannotEndTheirQuotes) {
  struct Case {
    const char *what;
    int format;
    const char *tname;
    std::vector<std::string> columns;  // the first one is the unique key
    const char *head;
    const char *clause;  // layout 1 only
  };
  const std::string hostile = "v`) VALUES (0,0);DROP TABLE victim;# ";
  // The quote character is doubled inside a quoted name, so v` becomes `v``...` and a"b becomes
  // "a""b". In plain SQL only the name that needs quotes gets them; id stays bare. Table names are
  // handled by parts: db.t is quoted on both sides of the dot, and parts that come already quoted
  // are not quoted again.
  const Case cases[] = {
      {"hostile column, MySQL",
       1,
       "t",
       {"id", hostile},
       "INSERT  INTO `t` (`id`,`v``) VALUES (0,0);DROP TABLE victim;# `) VALUES \n",
       "\nON DUPLICATE KEY UPDATE \n    `v``) VALUES (0,0);DROP TABLE victim;# `=VALUES(`v``) "
       "VALUES (0,0);DROP TABLE victim;# `)"},
      {"hostile column, plain SQL",
       2,
       "t",
       {"id", "v) VALUES (0,0);DROP TABLE victim;--"},
       "INSERT  INTO t (id,\"v) VALUES (0,0);DROP TABLE victim;--\") VALUES \n",
       ""},
      {"double quote in a plain SQL name",
       2,
       "t",
       {"id", "a\"b"},
       "INSERT  INTO t (id,\"a\"\"b\") VALUES \n",
       ""},
      {"hostile table name",
       1,
       "t` (id) VALUES (1);DROP TABLE victim;#",
       {"id"},
       "INSERT  INTO `t`` (id) VALUES (1);DROP TABLE victim;#` (`id`) VALUES \n",
       ""},
      {"table already quoted", 1, "`db`.`t`", {"id"}, "INSERT  INTO `db`.`t` (`id`) VALUES \n", ""},
      {"table with its database", 1, "db.t", {"id"}, "INSERT  INTO `db`.`t` (`id`) VALUES \n", ""},
      {"plain SQL table with its schema",
       2,
       "scott.emp",
       {"id"},
       "INSERT  INTO scott.emp (id) VALUES \n",
       ""},
      {"plain SQL table quoted by the user",
       2,
       "\"Scott\".\"emp\"",
       {"id"},
       "INSERT  INTO \"Scott\".\"emp\" (id) VALUES \n",
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestTable t;
    for (size_t i = 0; i < c.columns.size(); ++i) {
      t.add(c.columns[i], MYSQL_TYPE_VAR_STRING, 20, i == 0);
    }
    std::string head;
    getInsertSQL(&t.data, &head, T(c.tname), c.format, T(""));
    EXPECT_EQ(head, c.head);
    // Layout 2 cases carry no clause to compare. In a table of one column that column is the key,
    // so the clause would only set it to itself, which DuplicateClauses covers.
    if (c.format == 1 && c.columns.size() > 1) {
      std::string clause;
      getDuplicateSQL(&t.data, &clause);
      EXPECT_EQ(clause, c.clause);
    }
  }
}

TEST(SqlStatement, ExampleWithUniqueId) {
  const TestTable t = threeColumns(true);
  std::string sql;
  // Both calls append to the same string. The head ends with a line feed and the clause begins
  // with one, so an empty line shows where the rows would stand.
  getInsertSQL(&t.data, &sql, T("t"), 1, T(""));
  getDuplicateSQL(&t.data, &sql);
  EXPECT_EQ(sql,
            "INSERT  INTO `t` (`id`,`name`,`created`) VALUES \n"
            "\nON DUPLICATE KEY UPDATE \n    `name`=VALUES(`name`), `created`=VALUES(`created`)");
}

// 1023 columns of 63-byte names need far more than 16384 bytes.
TEST(SqlStatement, WidestTableFits) {
  TestTable t;
  for (int i = 0; i < kMaxColumns; ++i) {
    std::string name = "col" + std::to_string(i);
    // The number stands before the padding, so names stay distinct: col0 is followed by 59 x,
    // col1022 by 56.
    name.resize(63, 'x');
    t.add(name, MYSQL_TYPE_VAR_STRING, 10);
  }
  const std::string last = std::string("col1022").append(63 - 7, 'x');

  std::string head;
  const int n = getInsertSQL(&t.data, &head, T("t"), 1, T(""));
  // 18 bytes of opening, 1023 names of 65 bytes with their backticks, 1022 commas and 10 bytes of
  // ending: 18 + 66495 + 1022 + 10 = 67545.
  const size_t headSize = std::string("INSERT  INTO `t` (").size() + kMaxColumns * (63 + 2) +
                          (kMaxColumns - 1) + std::string(") VALUES \n").size();
  EXPECT_EQ(head.size(), headSize);
  EXPECT_EQ(n, static_cast<int>(headSize));
  const std::string headEnd = ",`" + last + "`) VALUES \n";
  EXPECT_EQ(head.substr(head.size() - headEnd.size()), headEnd);

  std::string clause;
  const int m = getDuplicateSQL(&t.data, &clause);
  // The name stands twice, in backticks both times: 2 * 65 + 9 = 139 bytes.
  const size_t assignment = 2 * (63 + 2) + std::string("=VALUES()").size();
  const size_t breaks = (kMaxColumns + 2) / 3;  // one per started line of three
  // 25 bytes of opening, 1023 * 139 of assignments, 1022 separators of two bytes, and 341 breaks
  // of a line feed with four spaces: 25 + 142197 + 2044 + 1705 = 145971. The comma and space
  // before a break are counted as a separator, not as part of the break.
  const size_t clauseSize = std::string("\nON DUPLICATE KEY UPDATE ").size() +
                            kMaxColumns * assignment + (kMaxColumns - 1) * 2 + breaks * 5;
  EXPECT_EQ(clause.size(), clauseSize);
  EXPECT_EQ(m, static_cast<int>(clauseSize));
  // Column 1022 is the third of its line, which began with column 1020.
  const std::string clauseEnd = ", `" + last + "`=VALUES(`" + last + "`)";
  EXPECT_EQ(clause.substr(clause.size() - clauseEnd.size()), clauseEnd);
  // The last line takes 3 * 139 + 2 * 2 + 5 = 426 bytes, so its line feed must stand at 145971 -
  // 426 = 145545. This catches a break that has shifted even if the total size is right.
  EXPECT_EQ(clause.find("\n    `col1020"), clause.size() - 3 * assignment - 2 * 2 - 5);
}

}  // namespace
