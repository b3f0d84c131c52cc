// Named query parameters: the ":name" placeholder scan that rewrites them into
// "?" markers, binding their values to a prepared statement, and the column
// list of a query's result. Where the values come from is the driver's affair.
#include "db/query_params.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "db/holders.h"
#include "db/sql_names.h"
#include "db/sql_text.h"
#include "rowdrain/result_codes.h"

namespace {

constexpr size_t kQueryBufferSize = 32768;
constexpr size_t kValueCapacity = 256;  // SQLPARAM::pval

bool isNameStart(text c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(text c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

text lowerAscii(text c) { return c >= 'A' && c <= 'Z' ? static_cast<text>(c - 'A' + 'a') : c; }

bool sameName(const text *a, const text *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

int usedParams(const CMDOPTIONS *data) {
  return data->sqlargc < 0 ? 0 : (data->sqlargc > kMaxSqlArgs ? kMaxSqlArgs : data->sqlargc);
}

int countMatches(const CMDOPTIONS *data, const text *name, size_t len) {
  int matches = 0;
  for (int p = 0; p < usedParams(data); ++p) {
    const SQLPARAM &param = data->sqlargv[p];
    if (param.nlen >= 0 && static_cast<size_t>(param.nlen) == len && len < sizeof param.pname &&
        sameName(param.pname, name, len))
      ++matches;
  }
  return matches;
}

}  // namespace

void getMySQLQueryParams(CMDOPTIONS *data, text *query, MYBINDLIST *bind, PLACEHOLDERCHECK *check) {
  bind->size = 0;
  if (check != nullptr) *check = PLACEHOLDERCHECK{};
  // The text is rewritten in place: ":name" shrinks to "?", so the write
  // position never passes the read position and no length limit applies.
  // Quoted texts and names and comments are copied as they are; what an
  // executable comment holds is statement text and scanned as such.
  // The text is read in the session's character set.
  const char *csname = reinterpret_cast<const char *>(data->charset);
  const size_t n = std::strlen(reinterpret_cast<const char *>(query));
  size_t in = 0, out = 0;
  while (in < n) {
    const SqlSpan span = sqlSpanAt(query, n, in, csname);
    if (span.kind != SqlSpanKind::kNone || query[in] != ':' || !isNameStart(query[in + 1])) {
      const size_t upto = span.kind == SqlSpanKind::kRunComment ? in + span.open : span.end;
      while (in < upto) query[out++] = query[in++];
      continue;
    }
    const text *name = query + in + 1;
    size_t len = 1;
    while (isNameChar(name[len])) ++len;
    int matches = 0;
    for (int p = 0; p < usedParams(data); ++p) {
      const SQLPARAM &param = data->sqlargv[p];
      if (param.nlen < 0 || static_cast<size_t>(param.nlen) != len || len >= sizeof param.pname ||
          !sameName(param.pname, name, len))
        continue;
      ++matches;
      // Past the list's end the entries are dropped; the statement then has
      // more markers than values and binding refuses it.
      if (bind->size < kMaxBinds) {
        bind->indx[bind->size] = p;
        bind->rows[bind->size] = 0;
        ++bind->size;
      }
    }
    if (check != nullptr) {
      ++check->placeholders;
      if (matches == 0) ++check->unmatched;
      if (matches > 1) ++check->ambiguous;
      if (matches != 1 && check->name[0] == 0) {
        size_t keep = len < sizeof check->name - 1 ? len : sizeof check->name - 1;
        std::memcpy(check->name, name, keep);
      }
    }
    query[out++] = '?';
    in += 1 + len;
  }
  std::memset(query + out, 0, in - out);
}

int bindQueryParams(MYDATABASE *db, MYSQL_STMT *stmt, CMDOPTIONS *cmdopts, MYBINDLIST *bind,
                    const PLACEHOLDERCHECK *check, MYSQL_BIND **bindarr) {
  *bindarr = nullptr;
  char message[384];
  if (check != nullptr && (check->unmatched > 0 || check->ambiguous > 0)) {
    const text *name = reinterpret_cast<const text *>(check->name);
    bool none = countMatches(cmdopts, name, std::strlen(check->name)) == 0;
    std::snprintf(message, sizeof message, "ERROR -- query parameter :%s %s", check->name,
                  none ? "has no value" : "is given more than once");
    sendMessage(db, message);
    return kResultParams;
  }
  // Every marker needs a value: a "?" written in the query itself has none.
  unsigned long markers = mysql_stmt_param_count(stmt);
  if (markers != static_cast<unsigned long>(bind->size)) {
    std::snprintf(message, sizeof message,
                  "ERROR -- the query has %lu parameter markers but %d parameter values", markers,
                  bind->size);
    sendMessage(db, message);
    return kResultParams;
  }
  if (bind->size == 0) return 0;

  for (int k = 0; k < bind->size; ++k) {
    int p = bind->indx[k];
    if (p < 0 || p >= usedParams(cmdopts) || cmdopts->sqlargv[p].vlen < 0 ||
        static_cast<size_t>(cmdopts->sqlargv[p].vlen) > kValueCapacity) {
      sendMessage(db, "ERROR -- a query parameter has no valid value");
      return kResultParams;
    }
    SQLPARAM &param = cmdopts->sqlargv[p];
    bind->buf_len[k] = kValueCapacity;
    bind->len[k] = static_cast<unsigned long>(param.vlen);
    bind->is_null[k] = 0;
    bind->buf[k] = param.pval;
    bind->dbtype[k] = param.dbtype;
  }
  auto *records = static_cast<MYSQL_BIND *>(std::calloc(bind->size, sizeof(MYSQL_BIND)));
  if (records == nullptr) {
    sendMessage(db, "ERROR -- cannot allocate memory for the parameter binds");
    return kResultMemory;
  }
  for (int k = 0; k < bind->size; ++k) {
    records[k].buffer = bind->buf[k];
    records[k].length = &bind->len[k];
    records[k].is_null = &bind->is_null[k];
    records[k].buffer_length = bind->buf_len[k];
    records[k].buffer_type = static_cast<enum_field_types>(bind->dbtype[k]);
  }
  if (mysql_stmt_bind_param(stmt, records) != 0) {
    myStmtError8(db, stmt);
    std::free(records);
    return kResultParams;
  }
  *bindarr = records;
  return 0;
}

void reportUnheldColumnName(MYDATABASE *db, const char *name, size_t len, const char *charset) {
  char msg[kMaxNameBytes + 256];
  std::snprintf(msg, sizeof msg,
                "ERROR -- the name of column %.*s cannot be held by the character set %s and "
                "would be written with \"?\"; use charset= with a set that holds it (utf8mb4 "
                "holds all).",
                static_cast<int>(std::min<size_t>(len, kMaxNameBytes)), name, charset);
  sendMessage(db, msg);
}

namespace {

size_t countMarks(const char *s, size_t n) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) k += s[i] == '?' ? 1 : 0;
  return k;
}

// A name that the session's character set cannot hold comes back with "?"
// for its characters. Only when a name holds "?" at all, the statement is
// described again with unconverted results, whose names are in the
// server's own set: more "?" delivered than held fail the copy.
int checkHeldNames(MYDATABASE *db, const char *sql, MYSQL_RES *meta, unsigned int fields) {
  bool marks = false;
  for (unsigned int i = 0; i < fields && !marks; ++i) {
    const MYSQL_FIELD *f = mysql_fetch_field_direct(meta, i);
    marks = countMarks(f->name, f->name_length) > 0;
  }
  if (!marks) return 0;
  MYSQL *conn = db->conn;
  char results[64] = "";
  if (mysql_query(conn, "SELECT @@character_set_results") == 0) {
    std::unique_ptr<MYSQL_RES, ResultFree> res(mysql_store_result(conn));
    MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
    if (row != nullptr && row[0] != nullptr) std::snprintf(results, sizeof results, "%s", row[0]);
  }
  for (const char *c = results; *c; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return 0;
  }
  if (results[0] == 0 || mysql_query(conn, "SET character_set_results = NULL") != 0) return 0;
  int rc = 0;
  {
    std::unique_ptr<MYSQL_STMT, StmtClose> plain(mysql_stmt_init(conn));
    std::unique_ptr<MYSQL_RES, ResultFree> own;
    if (plain && mysql_stmt_prepare(plain.get(), sql, std::strlen(sql)) == 0) {
      own.reset(mysql_stmt_result_metadata(plain.get()));
    }
    const unsigned int n = own ? std::min(fields, mysql_num_fields(own.get())) : 0;
    for (unsigned int i = 0; i < n; ++i) {
      const MYSQL_FIELD *got = mysql_fetch_field_direct(meta, i);
      const MYSQL_FIELD *held = mysql_fetch_field_direct(own.get(), i);
      if (countMarks(got->name, got->name_length) <= countMarks(held->name, held->name_length))
        continue;
      reportUnheldColumnName(db, held->name, held->name_length, results);
      rc = kResultConvert;
    }
  }
  char restore[128];
  std::snprintf(restore, sizeof restore, "SET character_set_results = '%s'", results);
  if (mysql_query(conn, restore) != 0) {
    myError8(db);
    return kResultConvert;
  }
  return rc;
}

}  // namespace

int getQueryColumns(MYDATABASE *db, CMDOPTIONS *cmdopts) {
  if (cmdopts->columns[0] != 0) return 0;
  auto query = std::make_unique<text[]>(kQueryBufferSize);  // zero-filled
  const char *source = reinterpret_cast<const char *>(cmdopts->query);
  std::memcpy(query.get(), source, strnlen(source, sizeof cmdopts->query - 1));
  // With no query the copy reads the split table or, without one, the
  // table named: its columns are named too, so that a target whose columns
  // stand in another order takes each value into its own column.
  const text *table = cmdopts->tabsplit[0] != 0 ? cmdopts->tabsplit : cmdopts->tabname;
  if (query[0] == 0 && table[0] != 0) {
    std::snprintf(reinterpret_cast<char *>(query.get()), kQueryBufferSize, "select * from %s",
                  mysqlUserName(reinterpret_cast<const char *>(table)).c_str());
  }
  if (query[0] == 0) return 0;

  // Described only, never executed: the values need not be bound.
  auto list = std::make_unique<MYBINDLIST>();
  getMySQLQueryParams(cmdopts, query.get(), list.get());
  const char *sql = reinterpret_cast<const char *>(query.get());
  std::unique_ptr<MYSQL_STMT, StmtClose> stmt(myStmtPrepare(db, sql, std::strlen(sql)));
  if (!stmt) return kResultPrepare;
  std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(stmt.get()));
  unsigned int fields = meta ? mysql_num_fields(meta.get()) : 0;
  if (fields == 0) {
    sendMessage(db, "ERROR -- the statement returns no result columns");
    return kResultDescribe;
  }
  int rc = checkHeldNames(db, sql, meta.get(), fields);
  if (rc != 0) return rc;
  mysql_field_seek(meta.get(), 0);
  // Names are taken whole from the result, quoted. A back quote that is the
  // second byte of a character of the session's set would end the quotes
  // for the target if it read the statement in another set.
  const char *csname = mysql_character_set_name(db->conn);
  std::string names;
  for (unsigned int i = 0; i < fields; ++i) {
    const MYSQL_FIELD *field = mysql_fetch_field(meta.get());
    if (backQuoteHidesInCharacter(field->name, field->name_length, csname)) {
      sendMessage(db,
                  "ERROR -- a column name holds a back quote inside a character of the "
                  "session's character set and cannot be quoted safely; use charset=utf8mb4.");
      return kResultConvert;
    }
    if (i > 0) names += ',';
    appendMysqlName(&names, field->name, field->name_length);
  }
  if (names.size() > sizeof cmdopts->columns - 1) {
    sendMessage(db, "ERROR -- the column list of the query is longer than 8191 bytes");
    return kResultDescribe;
  }
  std::memcpy(cmdopts->columns, names.data(), names.size());
  cmdopts->columns[names.size()] = 0;
  return 0;
}
