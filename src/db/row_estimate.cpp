// The server's row estimate of a table, read from its statistics.
#include "db/row_estimate.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "db/holders.h"
#include "db/session.h"

namespace {

// The name as a quoted string literal of the session, without backquotes
// around it: names never become SQL text of their own.
std::string quotedName(MYSQL *conn, const std::string &name) {
  std::string bare = name;
  if (bare.size() >= 2 && bare.front() == '`' && bare.back() == '`') {
    bare = bare.substr(1, bare.size() - 2);
  }
  return sqlLiteral(conn, bare);
}

}  // namespace

int estimateTableRows(MYDATABASE *db, const text *tname, ub8 *rows) {
  *rows = 0;
  if (db == nullptr || db->conn == nullptr || tname == nullptr || tname[0] == 0) return -1;
  const std::string full(reinterpret_cast<const char *>(tname));
  const size_t dot = full.find('.');
  std::string sql = "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = ";
  if (dot == std::string::npos) {
    sql += "DATABASE() AND TABLE_NAME = " + quotedName(db->conn, full);
  } else {
    sql += quotedName(db->conn, full.substr(0, dot)) +
           " AND TABLE_NAME = " + quotedName(db->conn, full.substr(dot + 1));
  }
  if (mysql_real_query(db->conn, sql.data(), sql.size()) != 0) return -1;
  ResultHolder res(mysql_store_result(db->conn));
  if (!res) return -1;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (row == nullptr || row[0] == nullptr) return -1;
  *rows = std::strtoull(row[0], nullptr, 10);
  return 0;
}
