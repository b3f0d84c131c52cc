// The warnings after a result that tell of values cut or replaced.
#include "db/result_warnings.h"

#include <cstdlib>

#include "db/holders.h"

bool warningChangesValue(unsigned code) { return code == 1260 || code == 1301 || code == 1256; }

unsigned findValueWarning(MYSQL *conn, MYSQL_STMT *stmt, std::string *what) {
  // The client library keeps no count of the warnings that come with the
  // end of a prepared statement's rows (it reads 0 there): the server is
  // asked every time.
  if (conn == nullptr || stmt == nullptr) return 0;
  if (mysql_query(conn, "SHOW WARNINGS LIMIT 100") != 0) return 0;
  ResultHolder res(mysql_store_result(conn));
  if (!res) return 0;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const unsigned code = row[1] != nullptr ? static_cast<unsigned>(std::atoi(row[1])) : 0;
    if (!warningChangesValue(code)) continue;
    *what = std::string("warning ") + row[1] + ": " + (row[2] != nullptr ? row[2] : "");
    return code;
  }
  return 0;
}
