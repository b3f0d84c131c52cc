// The run record's view of one unload: output files read back for their
// SHA-256, and the server-side checksum of the rows in the unload's own
// transaction. Writing the record is left to the driver.
#include "unload/range_result.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "db/holders.h"
#include "rowdrain/result_codes.h"
#include "unload/crc32c.h"
#include "unload/output_file.h"
#include "unload/sha256.h"

namespace {

constexpr size_t kReadBlock = 1 << 20;

// The bounds of a DOUBLE's exact two-number form in the checksum (2^62) and
// the scale of its fraction (2^52), as the statement writes them.
constexpr char kDoubleSplitMax[] = "4611686018427387904";
constexpr char kDoubleFractionScale[] = "4503599627370496";

bool isNumberType(ub4 t) {
  return t <= MYSQL_TYPE_DOUBLE || t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_NEWDECIMAL || t == MYSQL_TYPE_YEAR || t == MYSQL_TYPE_NULL;
}

bool isTimeType(ub4 t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_TIME || t == MYSQL_TYPE_DATETIME ||
         t == MYSQL_TYPE_NEWDATE;
}

std::string quotedName(const COLUMN *col) {
  std::string s = "`";
  for (ub2 i = 0; i < col->buflen; ++i) {
    if (col->buf[i] == '`') s += '`';
    s += col->buf[i];
  }
  return s + "`";
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr ub8 kPowersOfTen[20] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull,
                                  1000000000000000000ull,
                                  10000000000000000000ull};

// The count of decimal digits of v, from its bit length (log10(2) is about
// 1233 / 4096), without a loop in the row loop: t is the count or one less.
// v | 1 gives 0 its one digit and compares as v does with every other power.
size_t decimalDigits(ub8 v) {
  const unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(v | 1));
  const size_t t = (bits * 1233) >> 12;
  return t + ((v | 1) >= kPowersOfTen[t] ? 1 : 0);
}

// A number in decimal, without printf in the row loop: written from its
// last digit back, two digits a step, in 32-bit steps once the value fits
// (a text's checksum always does).
size_t putDecimal(ub8 v, text *dst) {
  const size_t n = decimalDigits(v);
  text *p = dst + n;
  while (v > 0xffffffffu) {
    const size_t pair = static_cast<size_t>(v % 100) * 2;
    v /= 100;
    *--p = static_cast<text>(kDigitPairs[pair + 1]);
    *--p = static_cast<text>(kDigitPairs[pair]);
  }
  uint32_t w = static_cast<uint32_t>(v);
  while (w >= 100) {
    const size_t pair = static_cast<size_t>(w % 100) * 2;
    w /= 100;
    *--p = static_cast<text>(kDigitPairs[pair + 1]);
    *--p = static_cast<text>(kDigitPairs[pair]);
  }
  if (w >= 10) {
    *--p = static_cast<text>(kDigitPairs[w * 2 + 1]);
    *--p = static_cast<text>(kDigitPairs[w * 2]);
  } else {
    *--p = static_cast<text>('0' + w);
  }
  return n;
}

size_t putSigned(long long v, text *dst) {
  if (v >= 0) return putDecimal(static_cast<ub8>(v), dst);
  dst[0] = '-';
  return 1 + putDecimal(0 - static_cast<ub8>(v), dst + 1);
}

// What the server's form of a DOUBLE gives: the whole part and the
// fraction in 2^-52 steps when 1 <= |x| <= 2^62 (there both are exact:
// such a value has no bits below 2^-52, and trunc, the difference and the scaling by
// a power of two round nothing), else the value's shortest digits.
size_t putDoubleForm(const COLUMN *col, const text *value, text *dst, bool *outside) {
  double x;
  std::memcpy(&x, value, sizeof x);
  const double a = std::fabs(x);
  if (!(a >= 1.0 && a <= 4611686018427387904.0)) {
    *outside = true;
    return renderNativeValue(col, value, dst);
  }
  const double whole = std::trunc(x);
  size_t n = putSigned(static_cast<long long>(whole), dst);
  dst[n++] = ':';
  // x - trunc(x), as the server computes it, is exact here.
  n += putSigned(static_cast<long long>((x - whole) * 4503599627370496.0), dst + n);
  return n;
}

// The column of a result read from one table whose integer primary key is
// one of the columns: verify= can cut the rows on it (the sum of the parts
// is the whole whatever the key's values; only its speed needs the index).
// Empty when there is none.
std::string cutKeyOf(const TABLEDATA *data, const MYSQL_FIELD *fields) {
  int key = -1;
  for (int i = 0; i < data->colcount; ++i) {
    const MYSQL_FIELD &f = fields[i];
    if (f.org_table == nullptr || f.org_table[0] == 0 || f.db == nullptr ||
        std::strcmp(f.org_table, fields[0].org_table) != 0 ||
        std::strcmp(f.db, fields[0].db) != 0) {
      return "";
    }
    if ((f.flags & PRI_KEY_FLAG) == 0) continue;
    if (key >= 0) return "";  // a key of several columns
    key = i;
  }
  if (key < 0) return "";
  switch (fields[key].type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      return std::string(data->cols[key]->buf, data->cols[key]->buflen);
    default:
      return "";
  }
}

}  // namespace

int hashFile(const char *path, ub8 *bytes, std::string *sha256) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kReadBlock]);
  SHA256CTX ctx;
  sha256Init(&ctx);
  ub8 total = 0;
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), kReadBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    sha256Update(&ctx, buf.get(), static_cast<size_t>(n));
    total += static_cast<ub8>(n);
  }
  ::close(fd);
  if (err != 0) return err;
  unsigned char digest[32];
  char hex[65];
  sha256Final(&ctx, digest);
  sha256Hex(digest, hex);
  *bytes = total;
  *sha256 = hex;
  return 0;
}

void noteOutputFile(MYDATABASE *db, RANGERESULT *res, const char *name, ub8 rows,
                    const char *sha256, ub8 bytes) {
  FILEENTRY entry;
  entry.name = name;
  entry.rows = rows;
  struct stat st;
  int err = 0;
  if (sha256 != nullptr && sha256[0] != 0) {
    // The digest is of the bytes written: a file of another size on disk
    // was changed (or removed) by someone else while the run wrote it, and
    // its bytes are not the ones the record would vouch for.
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<ub8>(st.st_size) != bytes) {
      reportChangedFile(db, name, static_cast<unsigned long long>(bytes));
      res->failed = 1;
      return;
    }
    entry.bytes = bytes;
    entry.sha256 = sha256;
  } else {
    err = hashFile(name, &entry.bytes, &entry.sha256);
  }
  if (err != 0) {
    char msg[kNameMax + 256];
    std::snprintf(msg, sizeof msg, "ERROR -- cannot read back %s for the run record: %s", name,
                  std::strerror(err));
    sendMessage(db, msg);
    res->failed = 1;
    return;
  }
  // A pattern without a piece number opens the same name again at a cut
  // and empties it: only the last content is on disk, and only its rows
  // count (the checksum then tells that rows are missing).
  for (FILEENTRY &f : res->files) {
    if (f.name == entry.name) {
      f = entry;
      return;
    }
  }
  res->files.push_back(entry);
}

void noteRangeQuery(RANGERESULT *res, const text *query) {
  res->query = reinterpret_cast<const char *>(query);
}

namespace {

// The statement of the checksum from the columns planned. A DOUBLE column
// whose values read all lie between 1 and 2^62 in magnitude is written
// without the test for it: a value outside gives another whole part than
// any value inside, so a changed value still changes the form. A column
// the server describes as NOT NULL needs no "N".
void buildChecksumSql(RANGERESULT *res) {
  std::string values;
  for (size_t i = 0; i < res->kinds.size(); ++i) {
    const std::string &name = res->names[i];
    std::string item;
    switch (res->kinds[i]) {
      case kCheckPlain:
        item = name;
        break;
      case kCheckDouble: {
        // Whole part and fraction in 2^-52 steps, both exact, where the
        // value has no bits below 2^-52 and its whole part fits a BIGINT;
        // its shortest digits (slow to make) elsewhere. The colon keeps the
        // two forms apart.
        // The fraction as x - TRUNCATE(x, 0), which is exact here and
        // cheaper for the server than MOD(x, 1).
        const std::string whole = "TRUNCATE(" + name + ",0)";
        const std::string split = "CONCAT(CAST(" + whole + " AS SIGNED),':',CAST((" + name + "-" +
                                  whole + ")*" + kDoubleFractionScale + " AS SIGNED))";
        item = res->outside[i] ? "IF(ABS(" + name + ") BETWEEN 1 AND " + kDoubleSplitMax + "," +
                                     split + "," + name + ")"
                               : split;
        break;
      }
      case kCheckText:
        item = "CRC32C(CONVERT(" + name + " USING " + res->charset + "))";
        break;
      default:
        item = "CRC32C(" + name + ")";
        break;
    }
    values += i == 0 ? "" : ",";
    values += res->notnull[i] ? item : "IFNULL(" + item + ",'N')";
  }
  std::string quotedZone;
  for (const char c : res->zone) {
    if (c == '\\' || c == '\'') quotedZone += '\\';
    quotedZone += c;
  }
  res->checksum_sql = "SET STATEMENT time_zone='" + quotedZone +
                      "' FOR SELECT COUNT(*), SUM(CRC32C(CONCAT_WS(0x1f," + values + "))) FROM (" +
                      res->query + ") AS rowdrain_range";
}

}  // namespace

void planRangeChecksum(MYDATABASE *db, MYSQL_STMT *stmt, const TABLEDATA *data, RANGERESULT *res) {
  res->summing = false;
  res->kinds.clear();
  std::string charset, zone;
  {
    if (mysql_query(db->conn, "SELECT @@character_set_results, @@time_zone") != 0) {
      myError8(db);
      res->checksum_error = "the session's character set could not be read";
      return;
    }
    ResultHolder rs(mysql_store_result(db->conn));
    MYSQL_ROW row = rs ? mysql_fetch_row(rs.get()) : nullptr;
    if (row == nullptr || row[1] == nullptr) {
      res->checksum_error = "the session's character set could not be read";
      return;
    }
    charset = row[0] != nullptr ? row[0] : "";
    zone = row[1];
  }
  ResultHolder meta(mysql_stmt_result_metadata(stmt));
  if (!meta || static_cast<int>(mysql_num_fields(meta.get())) != data->colcount) {
    res->checksum_error = "the result columns could not be described";
    return;
  }
  const MYSQL_FIELD *fields = mysql_fetch_fields(meta.get());
  // The statement reads the query as a derived table, whose columns must
  // have names of their own (a join's two "id" columns have not).
  for (int i = 0; i < data->colcount; ++i) {
    for (int j = 0; j < i; ++j) {
      const COLUMN *a = data->cols[i];
      const COLUMN *b = data->cols[j];
      if (a->buflen == b->buflen && strncasecmp(a->buf, b->buf, a->buflen) == 0) {
        res->checksum_error =
            "two result columns share a name, which the server's checksum "
            "statement cannot tell apart (give them aliases)";
        return;
      }
    }
  }
  res->cutkey = cutKeyOf(data, fields);
  res->names.clear();
  res->notnull.clear();
  for (int i = 0; i < data->colcount; ++i) {
    const COLUMN *col = data->cols[i];
    const ub4 t = col->oldtype;
    ub1 kind;
    if (col->nsize != 0 && col->ntext == kNativeDouble) {
      kind = kCheckDouble;  // its bits as fetched, not its digits
    } else if (isNumberType(t) || isTimeType(t) || t == MYSQL_TYPE_TIMESTAMP) {
      kind = kCheckPlain;
    } else if (fields[i].charsetnr == 63 || charset.empty() || charset == "binary") {
      kind = kCheckBinary;  // binary values, or a session that converts nothing
    } else {
      kind = kCheckText;
    }
    res->kinds.push_back(kind);
    res->names.push_back(quotedName(col));
    res->notnull.push_back((fields[i].flags & NOT_NULL_FLAG) != 0 ? 1 : 0);
  }
  // The statement as it stands before any row (every test kept); the
  // rows then tell which DOUBLE columns need none.
  res->outside.assign(static_cast<size_t>(data->colcount), 1);
  res->charset = charset;
  res->zone = zone;
  buildChecksumSql(res);
  res->outside.assign(static_cast<size_t>(data->colcount), 0);
  res->summing = true;
}

void sumBatchChecksum(RANGERESULT *res, const TABLEDATA *batch) {
  if (!res->summing) return;
  const int ncols = batch->colcount;
  // What the row loop reads of each column, side by side: the column
  // records are large, and reading a field of each for every row costs
  // more than the form itself.
  res->views.resize(static_cast<size_t>(ncols));
  CHECKVIEW *views = res->views.data();
  // Room for the longest row: every value at its slot's width (a double's
  // two numbers, a text's checksum in fewer), a separator each.
  size_t room = 0;
  for (int c = 0; c < ncols; ++c) {
    const COLUMN *col = batch->cols[c];
    room += col->dsize + 48;
    views[c] = {col,
                col->colbuf,
                col->length,
                col->is_null,
                slotWidth(col),
                res->kinds[static_cast<size_t>(c)],
                col->nsize != 0};
  }
  if (res->form.size() < room) res->form.resize(room);
  text *f = reinterpret_cast<text *>(res->form.data());
  unsigned __int128 sum = 0;
  for (int r = 0; r < batch->rows; ++r) {
    size_t used = 0;
    for (int c = 0; c < ncols; ++c) {
      const CHECKVIEW &v = views[c];
      if (v.isnull[r]) {
        f[used++] = 'N';
      } else {
        const text *value = v.buf + static_cast<size_t>(r) * v.width;
        switch (v.kind) {
          case kCheckText:
          case kCheckBinary:
            used += putDecimal(crc32cUpdate(0, value, v.length[r]), f + used);
            break;
          case kCheckDouble: {
            bool out = false;
            used += putDoubleForm(v.col, value, f + used, &out);
            if (out) res->outside[static_cast<size_t>(c)] = 1;
            break;
          }
          default:
            if (v.native) {
              used += renderNativeValue(v.col, value, f + used);
            } else {
              // Short texts (decimals) byte by byte: a call of memcpy costs
              // more than the copy.
              const unsigned long len = v.length[r];
              for (unsigned long i = 0; i < len; ++i) f[used + i] = value[i];
              used += len;
            }
            break;
        }
      }
      f[used++] = 0x1f;
    }
    // CONCAT_WS puts separators only between the items.
    if (used > 0) --used;
    sum += crc32cUpdate(0, f, used);
  }
  res->crcsum += sum;
  res->sumrows += static_cast<ub8>(batch->rows);
}

void finishRangeChecksum(MYDATABASE *db, RANGERESULT *res) {
  res->checksum.clear();
  if (!res->summing) {
    if (res->checksum_error.empty()) res->checksum_error = "no checksum was planned";
    return;
  }
  const ub8 rows = rangeRows(res);
  if (rows != res->sumrows) {
    // Rows read that are not in the files: a pattern that opened one name
    // again at a cut. The checksum would not describe the files.
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "WARNING -- the files hold %llu of the %llu rows read; the range keeps no "
                  "checksum.",
                  static_cast<unsigned long long>(rows),
                  static_cast<unsigned long long>(res->sumrows));
    sendMessage(db, msg);
    res->checksum_error = "the files do not hold every row read";
    return;
  }
  // The sum in decimal: 128 bits hold it for any count of rows.
  char digits[48];
  int n = 0;
  unsigned __int128 v = res->crcsum;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  std::string sum(digits, static_cast<size_t>(n));
  std::reverse(sum.begin(), sum.end());
  res->checksum = std::to_string(rows) + ":" + sum;
  buildChecksumSql(res);
}

int runRowsQuery(MYDATABASE *db, const CMDOPTIONS *cmdopts, const std::string &sql,
                 std::vector<QUERYROW> *rows) {
  auto scratch = std::make_unique<CMDOPTIONS>(*cmdopts);
  if (sql.size() >= sizeof scratch->query) {
    sendMessage(db, "ERROR -- the checksum statement is longer than a query can be.");
    return kResultPrepare;
  }
  std::memcpy(scratch->query, sql.c_str(), sql.size() + 1);
  auto bind = std::make_unique<MYBINDLIST>();
  bind->size = 0;
  PLACEHOLDERCHECK check{};
  getMySQLQueryParams(scratch.get(), scratch->query, bind.get(), &check);
  const char *sqltext = reinterpret_cast<const char *>(scratch->query);
  StmtHolder stmt(myStmtPrepare(db, sqltext, std::strlen(sqltext)));
  if (!stmt) {
    myError8(db);
    return kResultPrepare;
  }
  MYSQL_BIND *rawbind = nullptr;
  int rc = bindQueryParams(db, stmt.get(), scratch.get(), bind.get(), &check, &rawbind);
  std::unique_ptr<MYSQL_BIND, MemFree> bindarr(rawbind);
  if (rc != 0) return rc;
  if (mysql_stmt_execute(stmt.get()) != 0) {
    myStmtError8(db, stmt.get());
    return kResultExecute;
  }
  // Short values only: numbers and the words of a plan; a longer one is cut.
  const unsigned ncols = mysql_stmt_field_count(stmt.get());
  constexpr size_t kWidth = 128;
  std::vector<char> out(ncols * kWidth);
  std::vector<unsigned long> len(ncols);
  std::unique_ptr<my_bool[]> isnull(new my_bool[ncols]());
  std::vector<MYSQL_BIND> res(ncols);
  std::memset(res.data(), 0, ncols * sizeof(MYSQL_BIND));
  for (unsigned i = 0; i < ncols; ++i) {
    res[i].buffer_type = MYSQL_TYPE_STRING;
    res[i].buffer = out.data() + i * kWidth;
    res[i].buffer_length = kWidth - 1;
    res[i].length = &len[i];
    res[i].is_null = &isnull[i];
  }
  if (ncols == 0 || mysql_stmt_bind_result(stmt.get(), res.data()) != 0) {
    myStmtError8(db, stmt.get());
    return kResultFetch;
  }
  for (;;) {
    const int f = mysql_stmt_fetch(stmt.get());
    if (f == MYSQL_NO_DATA) break;
    if (f != 0 && f != MYSQL_DATA_TRUNCATED) {
      myStmtError8(db, stmt.get());
      return kResultFetch;
    }
    QUERYROW row;
    for (unsigned i = 0; i < ncols; ++i) {
      row.isnull.push_back(isnull[i] != 0);
      row.values.emplace_back(out.data() + i * kWidth, std::min<size_t>(len[i], kWidth - 1));
    }
    rows->push_back(std::move(row));
  }
  return 0;
}

int runChecksumQuery(MYDATABASE *db, const CMDOPTIONS *cmdopts, const std::string &sql,
                     std::string *value) {
  std::vector<QUERYROW> rows;
  const int rc = runRowsQuery(db, cmdopts, sql, &rows);
  if (rc != 0) return rc;
  if (rows.size() != 1 || rows[0].values.size() != 2 || rows[0].isnull[0]) {
    sendMessage(db, "ERROR -- the checksum statement gave no count and sum.");
    return kResultFetch;
  }
  *value = rows[0].values[0] + ":" + (rows[0].isnull[1] ? std::string("0") : rows[0].values[1]);
  return 0;
}

ub8 rangeRows(const RANGERESULT *res) {
  ub8 rows = 0;
  for (const FILEENTRY &f : res->files) rows += f.rows;
  return rows;
}
