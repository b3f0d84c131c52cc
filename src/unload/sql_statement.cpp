// The INSERT statement head and the duplicate-key update clause, built once
// per unload. Rendering values into statements is the row writer's work.
// Both grow a std::string, so any number of columns of any name length fits.
// Names are quoted as the layout's reader needs (db/sql_names.h), so that no
// name can end its quotes and become code.
#include "unload/sql_statement.h"

#include <cstring>

#include "db/sql_names.h"

namespace {

void appendPlainColumn(std::string *out, const COLUMN *col) {
  appendPlainName(out, col->buf, col->buflen);
}

void appendQuotedName(std::string *out, const COLUMN *col) {
  appendMysqlName(out, col->buf, col->buflen);
}

}  // namespace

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
