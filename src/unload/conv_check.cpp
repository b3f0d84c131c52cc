// The check for characters that the session's character set cannot hold:
// which result columns the server converts, the "?" delivered in them, and
// the count of the "?" their source values hold, from a second run of the
// statement without conversion. The values themselves are never changed.
#include "unload/conv_check.h"

#include <mariadb_ctype.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/holders.h"
#include "db/query_params.h"
#include "rowdrain/result_codes.h"

namespace {

constexpr unsigned kBinaryCollation = 63;

bool isTextType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_JSON:
      return true;
    default:
      return false;
  }
}

// Character set names go into a SET statement: letters, digits and "_" only.
bool isPlainName(const char *s) {
  if (*s == 0) return false;
  for (; *s; ++s) {
    const char c = *s;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// First column of the first row of a small query; false when it failed.
// A NULL value gives an empty text.
bool queryText(MYSQL *conn, const char *sql, char *out, size_t outlen) {
  out[0] = 0;
  if (mysql_query(conn, sql) != 0) return false;
  std::unique_ptr<MYSQL_RES, ResultFree> res(mysql_store_result(conn));
  if (!res) return false;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (row != nullptr && row[0] != nullptr) std::snprintf(out, outlen, "%s", row[0]);
  return true;
}

// A statement that begins as a plain query (SELECT, WITH or "("), so that
// SET STATEMENT put before it is the only one: a statement of its own SET
// STATEMENT would be described with its own settings, converted.
bool isPlainQuery(const char *sql) {
  while (*sql == ' ' || *sql == '\t' || *sql == '\n' || *sql == '\r') ++sql;
  if (*sql == '(') return true;
  for (const char *word : {"select", "with"}) {
    const size_t n = std::strlen(word);
    if (strncasecmp(sql, word, n) != 0) continue;
    const char next = sql[n];
    if (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '(' || next == '*' ||
        next == '`' || next == '\'' || next == '"')
      return true;
  }
  return false;
}

bool setResults(MYSQL *conn, const char *csname) {
  char sql[128];
  if (csname == nullptr) {
    std::snprintf(sql, sizeof sql, "SET character_set_results = NULL");
  } else {
    std::snprintf(sql, sizeof sql, "SET character_set_results = '%s'", csname);
  }
  return mysql_query(conn, sql) == 0;
}

// The units of the wide sets, in which one "?" is more than one byte.
void setUnit(CONVCHECK *cc, int c, const char *csname) {
  cc->unit[c] = 1;
  cc->lowfirst[c] = 0;
  if (strcasecmp(csname, "ucs2") == 0 || strcasecmp(csname, "utf16") == 0) {
    cc->unit[c] = 2;
  } else if (strcasecmp(csname, "utf16le") == 0) {
    cc->unit[c] = 2;
    cc->lowfirst[c] = 1;
  } else if (strcasecmp(csname, "utf32") == 0) {
    cc->unit[c] = 4;
  }
}

ub8 countMarks(const text *p, size_t n) {
  ub8 k = 0;
  const text *end = p + n;
  while ((p = static_cast<const text *>(std::memchr(p, '?', static_cast<size_t>(end - p))))) {
    ++k;
    ++p;
  }
  return k;
}

// "?" characters of a value in its own set.
ub8 countSourceMarks(const CONVCHECK *cc, int c, const text *p, size_t n) {
  const ub1 unit = cc->unit[c];
  if (unit == 1) return countMarks(p, n);
  // One unit holding the code 0x3F: zero bytes and '?' in the low byte.
  const size_t low = cc->lowfirst[c] ? 0 : unit - 1;
  ub8 k = 0;
  for (size_t i = 0; i + unit <= n; i += unit) {
    bool mark = true;
    for (size_t b = 0; b < unit && mark; ++b) mark = p[i + b] == (b == low ? '?' : 0);
    k += mark ? 1 : 0;
  }
  return k;
}

// The source character sets of the columns, by collation number, asked of
// information_schema (a table the server builds anew for every query).
void askCollations(MYSQL *conn, CONVCHECK *cc, const unsigned *ids) {
  std::string sql =
      "SELECT ID, CHARACTER_SET_NAME FROM information_schema.COLLATIONS WHERE ID IN (";
  bool first = true;
  for (int c = 0; c < cc->ncols; ++c) {
    if (!cc->converted[c] || cc->csname[c][0] != 0) continue;
    if (!first) sql += ',';
    sql += std::to_string(ids[c]);
    first = false;
  }
  sql += ')';
  if (first || mysql_query(conn, sql.c_str()) != 0) return;
  std::unique_ptr<MYSQL_RES, ResultFree> res(mysql_store_result(conn));
  if (!res) return;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    if (row[0] == nullptr || row[1] == nullptr) continue;
    const unsigned id = static_cast<unsigned>(std::strtoul(row[0], nullptr, 10));
    for (int c = 0; c < cc->ncols; ++c) {
      if (cc->converted[c] && ids[c] == id)
        std::snprintf(cc->csname[c], sizeof cc->csname[c], "%s", row[1]);
    }
  }
}

// The source character sets of the columns, by collation number. The client
// library's tables name most numbers, but they can differ from the server's:
// one prepared statement asks the server for the numbers of the collations
// by the names the library gives, and only a name whose number comes back
// the same is taken. The rest is asked of information_schema.
void nameCollations(MYSQL *conn, CONVCHECK *cc, const unsigned *ids) {
  std::vector<unsigned> asked;
  std::vector<const MARIADB_CHARSET_INFO *> claims;
  std::string sql = "SET STATEMENT character_set_results = NULL FOR SELECT ";
  for (int c = 0; c < cc->ncols; ++c) {
    if (!cc->converted[c]) continue;
    if (const char *known = wellKnownCharset(ids[c])) {
      std::snprintf(cc->csname[c], sizeof cc->csname[c], "%s", known);
      continue;
    }
    if (std::find(asked.begin(), asked.end(), ids[c]) != asked.end()) continue;
    const MARIADB_CHARSET_INFO *cs = mariadb_get_charset_by_nr(ids[c]);
    if (cs == nullptr || cs->nr != ids[c] || cs->csname == nullptr || cs->name == nullptr ||
        !isPlainName(cs->csname) || !isPlainName(cs->name) ||
        std::strlen(cs->csname) >= sizeof cc->csname[c])
      continue;
    if (!asked.empty()) sql += ", ";
    sql += std::string("CONVERT('' USING ") + cs->csname + ") COLLATE " + cs->name;
    asked.push_back(ids[c]);
    claims.push_back(cs);
  }
  if (!asked.empty()) {
    std::unique_ptr<MYSQL_STMT, StmtClose> probe(mysql_stmt_init(conn));
    std::unique_ptr<MYSQL_RES, ResultFree> meta;
    if (probe && mysql_stmt_prepare(probe.get(), sql.data(), sql.size()) == 0) {
      meta.reset(mysql_stmt_result_metadata(probe.get()));
    }
    const size_t n = meta ? std::min<size_t>(asked.size(), mysql_num_fields(meta.get())) : 0;
    for (size_t k = 0; k < n; ++k) {
      const MYSQL_FIELD *f = mysql_fetch_field_direct(meta.get(), static_cast<unsigned>(k));
      if (f->charsetnr != asked[k]) continue;
      for (int c = 0; c < cc->ncols; ++c) {
        if (cc->converted[c] && ids[c] == asked[k])
          std::snprintf(cc->csname[c], sizeof cc->csname[c], "%s", claims[k]->csname);
      }
    }
  }
  askCollations(conn, cc, ids);
}

// The same set under two names: utf8 is utf8mb3.
bool sameCharset(const char *a, const char *b) {
  auto canonical = [](const char *s) { return strcasecmp(s, "utf8") == 0 ? "utf8mb3" : s; };
  return strcasecmp(canonical(a), canonical(b)) == 0;
}

// A set whose every character has a Unicode one, and whose columns hold no
// bytes that stand for no character: converted to utf8mb4, nothing becomes
// "?". Sets with bytes of no character (cp1250's 0x81) and sets whose
// characters may have no Unicode form are not among them.
bool hasEveryByteInUnicode(const char *csname) {
  for (const char *name :
       {"utf8mb4", "utf8mb3", "utf8", "ascii", "latin1", "ucs2", "utf16", "utf16le", "utf32"}) {
    if (strcasecmp(csname, name) == 0) return true;
  }
  return false;
}

// A name that the session's set cannot hold reaches the header line and the
// statements with "?" for its characters: more "?" in the name delivered
// than in the name itself fail the run.
int checkNames(MYDATABASE *db, MYSQL_STMT *stmt, const CONVCHECK *cc,
               const std::vector<std::string> &names) {
  std::unique_ptr<MYSQL_RES, ResultFree> meta(stmt ? mysql_stmt_result_metadata(stmt) : nullptr);
  if (!meta) return 0;
  const int n = std::min<int>(cc->ncols, static_cast<int>(mysql_num_fields(meta.get())));
  int rc = 0;
  for (int c = 0; c < n; ++c) {
    const MYSQL_FIELD *f = mysql_fetch_field_direct(meta.get(), static_cast<unsigned>(c));
    const std::string &own = names[static_cast<size_t>(c)];
    const text *got = reinterpret_cast<const text *>(f->name);
    if (countMarks(got, f->name_length) <=
        countMarks(reinterpret_cast<const text *>(own.data()), own.size()))
      continue;
    reportUnheldColumnName(db, own.data(), own.size(), cc->results);
    rc = kResultConvert;
  }
  return rc;
}

}  // namespace

const char *wellKnownCharset(unsigned id) {
  switch (id) {
    case 8:   // latin1_swedish_ci
    case 47:  // latin1_bin
      return "latin1";
    case 11:  // ascii_general_ci
    case 65:  // ascii_bin
      return "ascii";
    case 28:  // gbk_chinese_ci
    case 87:  // gbk_bin
      return "gbk";
    case 33:   // utf8mb3_general_ci
    case 83:   // utf8mb3_bin
    case 192:  // utf8mb3_unicode_ci
      return "utf8mb3";
    case 45:   // utf8mb4_general_ci
    case 46:   // utf8mb4_bin
    case 224:  // utf8mb4_unicode_ci
      return "utf8mb4";
    default:
      return nullptr;
  }
}

bool isWideCharset(const char *csname) {
  return strcasecmp(csname, "ucs2") == 0 || strcasecmp(csname, "utf16") == 0 ||
         strcasecmp(csname, "utf16le") == 0 || strcasecmp(csname, "utf32") == 0;
}

int planConvCheck(MYDATABASE *db, const char *sql, MYSQL_STMT *stmt, int owncharsets,
                  CONVCHECK *cc) {
  std::memset(cc, 0, sizeof *cc);
  MYSQL *conn = db->conn;
  if (conn == nullptr) return 0;
  // Results in utf8mb4 hold every character; unconverted ones lose none.
  // Read with the packet size just before, when nothing ran since.
  if (db->results[0] != 0) {
    std::snprintf(cc->results, sizeof cc->results, "%s", db->results);
    db->results[0] = 0;
  } else if (!queryText(conn, "SELECT @@character_set_results", cc->results, sizeof cc->results)) {
    return 0;
  }
  if (!isPlainName(cc->results) || strcasecmp(cc->results, "binary") == 0) return 0;
  // utf8mb4 holds every character, but not bytes that stand for none in
  // the column's own set (0x81 in cp1250): the server sends "?" for them
  // too. Only columns of such sets are counted then.
  const bool lossy = strcasecmp(cc->results, "utf8mb4") != 0;

  // Described without conversion, the columns show their own sets and their
  // names in the server's own set, which holds every character. Prepared
  // under SET STATEMENT, the session's setting is never changed; a server
  // without that form has it switched off around the prepare and back on.
  std::vector<unsigned> ids(kMaxColumns, 0);
  std::vector<std::string> names(kMaxColumns);
  {
    const std::string unconverted =
        std::string("SET STATEMENT character_set_results = NULL FOR ") + sql;
    std::unique_ptr<MYSQL_STMT, StmtClose> plain(mysql_stmt_init(conn));
    bool switched = false;
    bool prepared = isPlainQuery(sql) && plain &&
                    mysql_stmt_prepare(plain.get(), unconverted.data(), unconverted.size()) == 0;
    if (!prepared) {
      if (!setResults(conn, nullptr)) return 0;
      switched = true;
      plain.reset(mysql_stmt_init(conn));
      prepared = plain && mysql_stmt_prepare(plain.get(), sql, std::strlen(sql)) == 0;
    }
    // Were the results left unconverted, every value would arrive in its
    // own set instead of the session's: the unload must not go on.
    if (switched && !setResults(conn, cc->results)) {
      myError8(db);
      sendMessage(db, "ERROR -- cannot set the character set of the results back.");
      cc->active = 0;
      return kResultConvert;
    }
    if (prepared) {
      std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(plain.get()));
      const unsigned n = meta ? mysql_num_fields(meta.get()) : 0;
      cc->ncols = static_cast<int>(std::min<unsigned>(n, kMaxColumns));
      for (int c = 0; c < cc->ncols; ++c) {
        const MYSQL_FIELD *f = mysql_fetch_field_direct(meta.get(), static_cast<unsigned>(c));
        names[c].assign(f->name, f->name_length);
        if (!isTextType(f->type) || f->charsetnr == kBinaryCollation) continue;
        ids[c] = f->charsetnr;
        cc->converted[c] = 1;
      }
    }
  }
  nameCollations(conn, cc, ids.data());
  for (int c = 0; c < cc->ncols; ++c) {
    if (!cc->converted[c]) continue;
    // A column in the session's own set, or in ASCII, loses nothing. One
    // whose set could not be named is counted all the same.
    if (sameCharset(cc->csname[c], cc->results) || strcasecmp(cc->csname[c], "ascii") == 0) {
      cc->converted[c] = 0;
      continue;
    }
    setUnit(cc, c, cc->csname[c]);
    if (owncharsets && cc->csname[c][0] != 0) cc->foreign[c] = 1;
    if (!lossy && hasEveryByteInUnicode(cc->csname[c])) {
      cc->converted[c] = 0;
      continue;
    }
    cc->active = 1;
  }
  // Names come in the server's own set, which utf8mb4 holds whole.
  return lossy ? checkNames(db, stmt, cc, names) : 0;
}

bool planConvCheckOnce(MYDATABASE *db, const char *sql, int owncharsets, CONVCHECK *cc,
                       ub4 *longmax) {
  MYDATABASE quiet = *db;
  quiet.msgfunc = nullptr;
  *longmax = readLongMax(&quiet);
  if (quiet.results[0] == 0) return false;  // the packet size was not read
  std::unique_ptr<MYSQL_STMT, StmtClose> stmt(myStmtPrepare(&quiet, sql, std::strlen(sql)));
  return stmt && planConvCheck(&quiet, sql, stmt.get(), owncharsets, cc) == 0;
}

void countConvMarks(CONVCHECK *cc, const TABLEDATA *data) {
  if (!cc->active) return;
  const int ncols = std::min(cc->ncols, data->colcount);
  for (int c = 0; c < ncols; ++c) {
    if (!cc->converted[c]) continue;
    const COLUMN *col = data->cols[c];
    const size_t width = slotWidth(col);  // text columns: dsize
    ub8 k = 0;
    for (int r = 0; r < data->rows; ++r) {
      if (col->is_null[r]) continue;
      const size_t n = std::min<size_t>(col->length[r], col->dsize);
      k += countMarks(col->colbuf + static_cast<size_t>(r) * width, n);
    }
    cc->delivered[c] += k;
  }
}

int finishConvCheck(MYDATABASE *db, MYSQL_STMT *stmt, CONVCHECK *cc) {
  if (!cc->active) return 0;
  ub8 delivered = 0;
  for (int c = 0; c < cc->ncols; ++c) delivered += cc->converted[c] ? cc->delivered[c] : 0;
  if (delivered == 0) return 0;

  // The same statement again, with the same parameters, unconverted.
  MYSQL *conn = db->conn;
  mysql_stmt_free_result(stmt);
  const int ncols = cc->ncols;
  std::vector<MYSQL_BIND> binds(static_cast<size_t>(ncols));
  std::vector<unsigned long> lengths(static_cast<size_t>(ncols));
  std::vector<my_bool> nulls(static_cast<size_t>(ncols));
  std::vector<ub8> held(static_cast<size_t>(ncols), 0);
  std::vector<text> value(256);
  text none = 0;
  for (int c = 0; c < ncols; ++c) {
    MYSQL_BIND &b = binds[static_cast<size_t>(c)];
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = &none;  // lengths only; the values come by mysql_stmt_fetch_column
    b.buffer_length = 0;
    b.length = &lengths[static_cast<size_t>(c)];
    b.is_null = &nulls[static_cast<size_t>(c)];
  }
  const char *failed = nullptr;
  // The library reads one bind record per result column of the server's count.
  if (mysql_stmt_field_count(stmt) != static_cast<unsigned int>(ncols))
    failed = "the server describes the statement with other result columns";
  if (!failed && !setResults(conn, nullptr)) failed = mysql_error(conn);
  if (!failed && (mysql_stmt_bind_result(stmt, binds.data()) != 0 || mysql_stmt_execute(stmt) != 0))
    failed = mysql_stmt_error(stmt);
  while (!failed) {
    const int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) {
      failed = mysql_stmt_error(stmt);
      break;
    }
    for (int c = 0; c < ncols && !failed; ++c) {
      const size_t i = static_cast<size_t>(c);
      if (!cc->converted[c] || cc->delivered[c] == 0 || nulls[i] || lengths[i] == 0) continue;
      if (value.size() < lengths[i]) value.resize(lengths[i]);
      MYSQL_BIND b;
      std::memset(&b, 0, sizeof b);
      unsigned long got = 0;
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = value.data();
      b.buffer_length = lengths[i];
      b.length = &got;
      if (mysql_stmt_fetch_column(stmt, &b, static_cast<unsigned>(c), 0) != 0) {
        failed = mysql_stmt_error(stmt);
        break;
      }
      held[i] += countSourceMarks(cc, c, value.data(), std::min(got, lengths[i]));
    }
  }
  std::string why = failed ? failed : "";
  mysql_stmt_free_result(stmt);
  if (!setResults(conn, cc->results) && why.empty()) why = mysql_error(conn);

  char msg[768];
  if (!why.empty()) {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- %llu \"?\" were written into text converted to the character set %s, "
                  "and the check whether they stand for characters it cannot hold failed: %s",
                  static_cast<unsigned long long>(delivered), cc->results, why.c_str());
    sendMessage(db, msg);
    return kResultConvert;
  }
  std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(stmt));
  int rc = 0;
  for (int c = 0; c < ncols; ++c) {
    const size_t i = static_cast<size_t>(c);
    if (!cc->converted[c] || cc->delivered[c] <= held[i]) continue;
    const MYSQL_FIELD *f =
        meta ? mysql_fetch_field_direct(meta.get(), static_cast<unsigned>(c)) : nullptr;
    if (strcasecmp(cc->results, "utf8mb4") == 0) {
      // utf8mb4 holds every character: the bytes stand for none.
      std::snprintf(msg, sizeof msg,
                    "ERROR -- %llu characters of column %s are bytes that its character set %s "
                    "has no character for, and were written as \"?\"; unload its bytes with "
                    "CAST(... AS BINARY) or with charset=%s.",
                    static_cast<unsigned long long>(cc->delivered[c] - held[i]),
                    f != nullptr && f->name != nullptr ? f->name : "?", cc->csname[c],
                    cc->csname[c]);
      sendMessage(db, msg);
      rc = kResultConvert;
      continue;
    }
    std::snprintf(msg, sizeof msg,
                  "ERROR -- %llu characters of column %s cannot be held by the character set %s "
                  "and were written as \"?\"; use charset= with a set that holds them (utf8mb4 "
                  "holds all).",
                  static_cast<unsigned long long>(cc->delivered[c] - held[i]),
                  f != nullptr && f->name != nullptr ? f->name : "?", cc->results);
    sendMessage(db, msg);
    rc = kResultConvert;
  }
  return rc;
}
