// The awkward table of the round-trip tests.
#include "support/awkward_table.h"

#include <cstdio>
#include <sstream>

namespace rdtest {

namespace {

// Builds the table aw, fills it with values that are hard to carry through a text file, and
// reports which rows of a copy differ. A test calls fillAwkward() first, loads a copy by its own
// means, then asks awkwardDifferences() for the ids that do not match. This list repeats the
// columns of awkwardTableSql() and must follow it, or a new column goes uncompared by default.
const char kAllColumns[] = "id,s,b,t,d,dt,n,f,tm,y,e,big,ti";

}  // namespace

std::string awkwardTableSql(const std::string &name) {
  return "CREATE TABLE " + name +
         " (id INT PRIMARY KEY, s VARCHAR(200), b VARBINARY(300), t MEDIUMTEXT,"
         " d DATE, dt DATETIME(6), n DECIMAL(30,10), f DOUBLE, tm TIME, y YEAR,"
         " e ENUM('a','b,c'), big BIGINT UNSIGNED, ti TINYINT) CHARACTER SET utf8mb4";
}

void fillAwkward(SqlClient &sql) {
  sql.exec(awkwardTableSql("aw"));
  sql.exec(
      "INSERT INTO aw (id) VALUES (1);"
      "INSERT INTO aw VALUES (2, '', '', '', '1000-01-01', '1000-01-01 00:00:00', 0, 0,"
      " '00:00:00', 1901, 'a', 0, -128);"
      "INSERT INTO aw VALUES (3, 'tab\\there\\nline\\rcr back\\\\slash ''single'' \"double\" a,b "
      "\\\\N',"
      " 'x\\0y', 'semi;colon', '2020-02-29', '2020-01-02 03:04:05.123456',"
      " -12345678901234567890.1234567890, -1.7976931348623157e308, '-838:59:59', 2155, 'b,c',"
      " 18446744073709551615, 127);"
      "INSERT INTO aw VALUES (5, 'h\xc3\xa9llo w\xc3\xb6rld \xe6\x97\xa5\xe6\x9c\xac\\\\ "
      "\xf0\x9f\x98\x80',"
      " NULL, '\xe6\x97\xa5\\\\', '9999-12-31', '9999-12-31 23:59:59.999999',"
      " 99999999999999999999.9999999999, 2.2250738585072014e-308, '838:59:59', 2000, NULL,"
      " 9223372036854775808, 0);"
      "INSERT INTO aw (id, t, f) VALUES (6, REPEAT('long text \\\\ with \\t tab\\n', 1000), 0.1)");
  // Every byte value in the binary column.
  std::string hex;
  // Two digits per byte, 00 to FF, give UNHEX 512 digits for 256 bytes.
  for (int i = 0; i < 256; ++i) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", i);
    hex += h;
  }
  sql.exec("INSERT INTO aw (id, b, s) VALUES (4, UNHEX('" + hex + "'), '\\\\')");
}

std::string tableChecksum(SqlClient &sql, const std::string &table) {
  auto rows = sql.query("CHECKSUM TABLE " + table);
  // Column 0 is the table name and column 1 the checksum, which is NULL for a table that does not
  // exist and then gives "".
  return rows.empty() || !rows[0][1] ? "" : *rows[0][1];
}

std::vector<std::string> awkwardDifferences(SqlClient &sql, const std::string &copy,
                                            const std::string &columns) {
  std::stringstream list(columns.empty() ? kAllColumns : columns);
  std::string on = "a.id = c.id", col;
  while (std::getline(list, col, ',')) {
    // With columns "s,n" the condition becomes a.id = c.id AND a.s <=> c.s AND a.n <=> c.n. The
    // operator <=> holds for two NULLs, where = would not.
    if (col != "id") on += " AND a." + col + " <=> c." + col;
  }
  std::vector<std::string> ids;
  // A row of aw with no fully equal partner gets NULLs from the left join, so the WHERE clause
  // keeps just those. Extra rows in the copy are not reported.
  for (auto &r : sql.query("SELECT a.id FROM aw a LEFT JOIN " + copy + " c ON " + on +
                           " WHERE c.id IS NULL ORDER BY a.id")) {
    ids.push_back(r[0].value_or("?"));
  }
  return ids;
}

}  // namespace rdtest
