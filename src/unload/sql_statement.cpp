// The INSERT statement head and the duplicate-key update clause, built once
// per unload. Rendering values into statements is the row writer's work.
// Both grow a std::string, so any number of columns of any name length fits.
// Names are quoted as the layout's reader needs (db/sql_names.h), so that no
// name can end its quotes and become code.
#include "unload/sql_statement.h"

#include <cstring>
#include <memory>
#include <vector>

#include "db/holders.h"
#include "db/session.h"
#include "db/sql_names.h"

namespace {

void appendPlainColumn(std::string *out, const COLUMN *col) {
  appendPlainName(out, col->buf, col->buflen);
}

void appendQuotedName(std::string *out, const COLUMN *col) {
  appendMysqlName(out, col->buf, col->buflen);
}

}  // namespace

bool insertColumnList(MYDATABASE *db, const char *table, std::string *list, bool *differs,
                      std::string *why, bool keepGenerated, std::string *invisibles) {
  list->clear();
  *differs = false;
  MYSQL *conn = db->conn;
  if (conn == nullptr) {
    *why = "no session";
    return false;
  }
  const std::vector<NamePart> parts = splitUserName(table, std::strlen(table));
  if (parts.empty() || parts.size() > 2) {
    *why = "the name is no table name";
    return false;
  }
  std::string sql =
      "SELECT COLUMN_NAME, GENERATION_EXPRESSION, EXTRA FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = ";
  sql += parts.size() == 2 ? sqlLiteral(conn, parts[0].name) : std::string("DATABASE()");
  sql += " AND TABLE_NAME = " + sqlLiteral(conn, parts.back().name);
  sql += " ORDER BY ORDINAL_POSITION";
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
    *why = mysql_error(conn);
    return false;
  }
  std::unique_ptr<MYSQL_RES, ResultFree> res(mysql_store_result(conn));
  if (!res) {
    *why = mysql_error(conn);
    return false;
  }
  const char *csname = mysql_character_set_name(conn);
  int columns = 0;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const unsigned long *len = mysql_fetch_lengths(res.get());
    if (row[0] == nullptr) continue;
    // MariaDB gives NULL, MySQL an empty text for a column that is not
    // generated; the row start and end of a versioned table are generated.
    const bool generated = row[1] != nullptr && len[1] > 0;
    const bool invisible = row[2] != nullptr && std::strstr(row[2], "INVISIBLE") != nullptr;
    if (invisible || (generated && !keepGenerated)) *differs = true;
    if (generated && !keepGenerated) continue;
    if (invisible && invisibles != nullptr) {
      if (!invisibles->empty()) invisibles->append(", ");
      invisibles->append(row[0], len[0]);
    }
    // Sent in that set, a back quote inside a character ends the quotes.
    if (backQuoteHidesInCharacter(row[0], len[0], csname)) {
      *why = "a column name holds a back quote inside a character of the session's set";
      return false;
    }
    if (columns++ > 0) list->push_back(',');
    appendMysqlName(list, row[0], len[0]);
  }
  if (columns == 0) {
    *why = "information_schema.COLUMNS lists no column of it that an INSERT can name";
    return false;
  }
  return true;
}

bool wholeTableColumns(MYDATABASE *db, const char *table, const char *fallback, bool keepGenerated,
                       std::string *list, std::string *invisibles) {
  std::string why;
  bool differs = false;
  if (!insertColumnList(db, table, list, &differs, &why, keepGenerated, invisibles)) {
    const std::string msg = std::string("WARNING -- the columns of table ") + table +
                            " could not be looked up (" + why + "); " + fallback +
                            ", generated ones included and invisible ones left out.";
    sendMessage(db, msg.c_str());
    return false;
  }
  return differs;
}

int getInsertSQL(const TABLEDATA *data, std::string *sqlbuf, const text *tname, int format,
                 const text *sqlhint) {
  const size_t start = sqlbuf->size();
  const char *hint = reinterpret_cast<const char *>(sqlhint);
  const char *table = reinterpret_cast<const char *>(tname);
  const bool mysql = format == 1;
  sqlbuf->append("INSERT ");
  sqlbuf->append(hint);
  sqlbuf->append(" INTO ");
  if (mysql) {
    appendMysqlUserName(sqlbuf, table, std::strlen(table));
  } else {
    appendPlainUserName(sqlbuf, table, std::strlen(table));
  }
  sqlbuf->append(" (");
  for (int c = 0; c < data->colcount; ++c) {
    if (c > 0) sqlbuf->push_back(',');
    if (mysql) {
      appendQuotedName(sqlbuf, data->cols[c]);
    } else {
      appendPlainColumn(sqlbuf, data->cols[c]);
    }
  }
  sqlbuf->append(") VALUES \n");
  return static_cast<int>(sqlbuf->size() - start);
}

int getDuplicateSQL(const TABLEDATA *data, std::string *sqlbuf) {
  const size_t start = sqlbuf->size();
  sqlbuf->append("\nON DUPLICATE KEY UPDATE ");
  int n = 0;  // assignments written so far
  for (int c = 0; c < data->colcount; ++c) {
    const COLUMN *col = data->cols[c];
    if (col->ispk) continue;
    if (n == 0) {
      sqlbuf->append("\n    ");
    } else {
      sqlbuf->append(", ");
      if (n % 3 == 0) sqlbuf->append("\n    ");
    }
    appendQuotedName(sqlbuf, col);
    sqlbuf->append("=VALUES(");
    appendQuotedName(sqlbuf, col);
    sqlbuf->push_back(')');
    ++n;
  }
  // Every column is a key column: nothing to update, and an empty list is no
  // statement. The first column set to itself keeps the row as it is.
  if (n == 0 && data->colcount > 0) {
    sqlbuf->append("\n    ");
    appendQuotedName(sqlbuf, data->cols[0]);
    sqlbuf->push_back('=');
    appendQuotedName(sqlbuf, data->cols[0]);
  }
  return static_cast<int>(sqlbuf->size() - start);
}
