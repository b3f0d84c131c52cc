// Text and character sets end to end: list escaping that keeps two-byte
// characters whole only where the session's set has them.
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

}  // namespace
