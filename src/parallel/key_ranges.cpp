// Key-range splitting: the arithmetic of each kind of key and the reading of
// the extremes. Bounds never decrease, so that with the open-ended first and
// last range (workers.cpp) every row lands in exactly one range.
#include "parallel/key_ranges.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "db/columns.h"
#include "db/holders.h"
#include "db/sql_names.h"
#include "parallel/key_points.h"
#include "parallel/range_balance.h"

namespace {

// The n + 1 bounds of a split before they are laid into the ranges: bound i
// is the lower end of range i, bound n the upper end of the last range.
struct BOUNDLIST {
  int n;
  ub4 len[kMaxRanges + 1];
  text val[kMaxRanges + 1][kBoundBytes];
};

void setBound(BOUNDLIST *list, int i, const void *bytes, ub4 len) {
  std::memset(list->val[i], 0, kBoundBytes);
  std::memcpy(list->val[i], bytes, len);
  list->len[i] = len;
}

void layRanges(TABLESPLIT *split, const BOUNDLIST *list, ub4 dbtype) {
  ub4 dsize = 0;
  for (int i = 0; i <= list->n; ++i) dsize = list->len[i] > dsize ? list->len[i] : dsize;
  split->dbtype = dbtype;
  split->dsize = dsize;
  for (int i = 0; i < list->n; ++i) {
    ROWIDRANGE *r = &split->range[i];
    r->id = i;
    std::memcpy(r->minrid, list->val[i], kBoundBytes);
    std::memcpy(r->maxrid, list->val[i + 1], kBoundBytes);
    r->minlen = list->len[i];
    r->maxlen = list->len[i + 1];
  }
  split->count = list->n;
}

std::unique_ptr<BOUNDLIST> startBounds(TABLESPLIT *split, int splitcnt) {
  split->count = 0;
  if (splitcnt < 1 || splitcnt > kMaxRanges) return nullptr;
  auto list = std::make_unique<BOUNDLIST>();
  list->n = splitcnt;
  return list;
}

// ---- integers -------------------------------------------------------------

constexpr KEYINT kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr KEYINT kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr KEYINT kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr KEYINT kInt64Max = std::numeric_limits<std::int64_t>::max();

// ---- dates and times --------------------------------------------------------

// Orders two MYSQL_TIME records by their date and time-of-day members, as
// the server orders DATETIME values.
int compareDateTime(const MYSQL_TIME &a, const MYSQL_TIME &b) {
  const unsigned long fa[] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.second_part};
  const unsigned long fb[] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.second_part};
  for (int i = 0; i < 7; ++i) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  }
  return 0;
}

constexpr unsigned kDateTimeMaxYear = 9999;

// at plus secs seconds in calendar arithmetic; false when that leaves the
// DATETIME range. A zero month or day counts as the first.
bool addCivilSeconds(MYSQL_TIME *at, long long secs) {
  const long long days = daysFromCivil(at->year, at->month ? at->month : 1, at->day ? at->day : 1);
  long long t = days * 86400 + at->hour * 3600LL + at->minute * 60LL + at->second + secs;
  long long day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long sod = t - day * 86400;
  long long y;
  unsigned m, d;
  civilFromDays(day, &y, &m, &d);
  if (y < 0 || y > kDateTimeMaxYear) return false;
  at->year = static_cast<unsigned>(y);
  at->month = m;
  at->day = d;
  at->hour = static_cast<unsigned>(sod / 3600);
  at->minute = static_cast<unsigned>(sod / 60 % 60);
  at->second = static_cast<unsigned>(sod % 60);
  return true;
}

void setTimeBound(BOUNDLIST *list, int i, const MYSQL_TIME &t) {
  setBound(list, i, &t, sizeof(MYSQL_TIME));
  list->len[i] = kTimeBoundBytes;
}

// The server takes no TIME parameter beyond 838:59:59: larger ones are
// clamped to it, fraction and all.
constexpr long long kTimeMaxMicros = (838LL * 3600 + 59 * 60 + 59) * 1000000LL;

// ---- character keys ---------------------------------------------------------

text byteAt(const text *v, size_t len, size_t i) { return i < len ? v[i] : 0; }

// Adds add at position pos of a base-256 number of len bytes, carrying to the
// left; false when the carry runs out of the number.
bool addAt(text *num, ub4 pos, unsigned long long add) {
  unsigned long long carry = add;
  for (long long i = pos; i >= 0 && carry != 0; --i) {
    carry += num[i];
    num[i] = static_cast<text>(carry & 0xFF);
    carry >>= 8;
  }
  return carry == 0;
}

// The upper end of the last range: the first len bytes of v, zero-extended,
// plus 1 in their last byte with carries. When every byte is 0xFF there is
// no such number of len bytes: then the bytes with one more 0xFF after them.
void setTextUpper(BOUNDLIST *list, int i, const text *v, size_t vlen, ub4 len) {
  text buf[kBoundBytes] = {};
  for (ub4 j = 0; j < len; ++j) buf[j] = byteAt(v, vlen, j);
  if (len == 0 || !addAt(buf, len - 1, 1)) {
    for (ub4 j = 0; j < len; ++j) buf[j] = byteAt(v, vlen, j);
    if (len < kMaxBoundLength) buf[len++] = 0xFF;
  }
  setBound(list, i, buf, len);
}

// The placeholder split for the server to replace: every inner bound the
// minimum, the last range up to just above the maximum.
void setTextPlaceholder(BOUNDLIST *list, const text *minval, size_t minlen, const text *maxval,
                        size_t maxlen) {
  const ub4 lo = static_cast<ub4>(minlen < kMaxBoundLength ? minlen : kMaxBoundLength);
  for (int i = 0; i < list->n; ++i) setBound(list, i, minval, lo);
  const ub4 hi = static_cast<ub4>(maxlen < kMaxBoundLength ? maxlen : kMaxBoundLength);
  setTextUpper(list, list->n, maxval, maxlen, hi);
}

}  // namespace

long long mypower(long long x, long long y) {
  // Unsigned products wrap instead of overflowing.
  unsigned long long r = 1;
  for (long long i = 0; i < y; ++i) r *= static_cast<unsigned long long>(x);
  return static_cast<long long>(r);
}

time_t getMySQLTime(const MYSQL_TIME *mtm) {
  struct tm tmv {};
  tmv.tm_year = static_cast<int>(mtm->year) - 1900;
  tmv.tm_mon = static_cast<int>(mtm->month) - 1;
  tmv.tm_mday = static_cast<int>(mtm->day);
  tmv.tm_hour = static_cast<int>(mtm->hour);
  tmv.tm_min = static_cast<int>(mtm->minute);
  tmv.tm_sec = static_cast<int>(mtm->second);
  tmv.tm_isdst = -1;
  return mktime(&tmv);
}

void setMySQLTime(MYSQL_TIME *mtm, time_t utm) {
  struct tm tmv {};
  localtime_r(&utm, &tmv);
  mtm->year = static_cast<unsigned>(tmv.tm_year + 1900);
  mtm->month = static_cast<unsigned>(tmv.tm_mon + 1);
  mtm->day = static_cast<unsigned>(tmv.tm_mday);
  mtm->hour = static_cast<unsigned>(tmv.tm_hour);
  mtm->minute = static_cast<unsigned>(tmv.tm_min);
  mtm->second = static_cast<unsigned>(tmv.tm_sec);
}

void splitIntegerRange(TABLESPLIT *split, KEYINT minval, KEYINT maxval, int keybytes,
                       int splitcnt) {
  auto list = startBounds(split, splitcnt);
  if (!list || maxval < minval) return;
  const KEYINT step = (maxval - minval) / splitcnt;
  const KEYINT last = maxval + 1;
  // The key's own width where every bound fits it, else 64 bits, else (an
  // unsigned BIGINT above the signed range, or a maximum at the type's
  // largest value) decimal text, which the server compares exactly.
  ub4 dbtype = MYSQL_TYPE_NEWDECIMAL;
  if (keybytes == 4 && minval >= kInt32Min && last <= kInt32Max) {
    dbtype = MYSQL_TYPE_LONG;
  } else if (minval >= kInt64Min && last <= kInt64Max) {
    dbtype = MYSQL_TYPE_LONGLONG;
  }
  for (int i = 0; i <= splitcnt; ++i) {
    const KEYINT v = i == splitcnt ? last : minval + i * step;
    text buf[48];
    setBound(list.get(), i, buf, writeIntBound(v, dbtype, buf));
  }
  layRanges(split, list.get(), dbtype);
}

void splitYearRange(TABLESPLIT *split, KEYINT minval, KEYINT maxval, int splitcnt) {
  splitIntegerRange(split, minval, maxval, 4, splitcnt);
  if (split->count == 0 || split->dbtype != MYSQL_TYPE_LONG) return;
  constexpr std::int32_t kFirstYear = 1901;
  for (int i = 0; i < split->count; ++i) {
    for (text *b : {split->range[i].minrid, split->range[i].maxrid}) {
      std::int32_t v;
      std::memcpy(&v, b, sizeof v);
      if (v >= 1 && v < kFirstYear) std::memcpy(b, &kFirstYear, sizeof v);
    }
  }
}

namespace {

// The floating-point scheme in the key's own precision T. Rounding is
// monotonic, so k * step + min never decreases; the end of the last range is
// max + 1, or the next value above max where adding 1 changes nothing.
template <typename T>
void splitFloating(TABLESPLIT *split, T minval, T maxval, int splitcnt, ub4 dbtype) {
  auto list = startBounds(split, splitcnt);
  if (!list || !(minval <= maxval)) return;
  T step = (maxval - minval) / static_cast<T>(splitcnt);
  if (!std::isfinite(step))
    step = maxval / static_cast<T>(splitcnt) - minval / static_cast<T>(splitcnt);
  T prev = minval;
  setBound(list.get(), 0, &minval, sizeof(T));
  for (int i = 1; i < splitcnt; ++i) {
    T b = static_cast<T>(i) * step + minval;
    if (b < prev) b = prev;
    setBound(list.get(), i, &b, sizeof(T));
    prev = b;
  }
  T last = maxval + static_cast<T>(1);
  if (!(last > maxval)) last = std::nextafter(maxval, std::numeric_limits<T>::infinity());
  if (last < prev) last = prev;
  setBound(list.get(), splitcnt, &last, sizeof(T));
  layRanges(split, list.get(), dbtype);
}

}  // namespace

void splitFloatRange(TABLESPLIT *split, float minval, float maxval, int splitcnt) {
  splitFloating<float>(split, minval, maxval, splitcnt, MYSQL_TYPE_FLOAT);
}

void splitDoubleRange(TABLESPLIT *split, double minval, double maxval, int splitcnt) {
  splitFloating<double>(split, minval, maxval, splitcnt, MYSQL_TYPE_DOUBLE);
}

void splitDateTimeRange(TABLESPLIT *split, const MYSQL_TIME *minval, const MYSQL_TIME *maxval,
                        int splitcnt) {
  auto list = startBounds(split, splitcnt);
  if (!list || compareDateTime(*minval, *maxval) > 0) return;
  // DATE and TIMESTAMP bounds go as DATETIME values: a DATE parameter drops
  // the time of day (so max + 1000 s would be max again), and a TIMESTAMP
  // parameter beyond 2038-01-19 matches nothing.
  MYSQL_TIME work = *minval;
  work.time_type = MYSQL_TIMESTAMP_DATETIME;
  setTimeBound(list.get(), 0, work);
  MYSQL_TIME prev = work;
  const time_t tmin = getMySQLTime(minval);
  const time_t tmax = getMySQLTime(maxval);
  const time_t step = (tmax - tmin) / splitcnt;
  for (int i = 1; i < splitcnt; ++i) {
    // Local time can step back (the end of daylight saving) and can leave
    // the DATETIME range near its ends: such a bound keeps the one before.
    MYSQL_TIME b = work;
    setMySQLTime(&b, tmin + i * step);
    if (b.year > kDateTimeMaxYear || compareDateTime(b, prev) < 0) b = prev;
    setTimeBound(list.get(), i, b);
    prev = b;
  }
  MYSQL_TIME last = work;
  setMySQLTime(&last, tmax + 1000);
  if (last.year > kDateTimeMaxYear || compareDateTime(last, *maxval) <= 0) {
    // Calendar arithmetic instead, and at the end of the DATETIME range its
    // largest value (which still lies above every smaller maximum).
    last = *maxval;
    last.time_type = MYSQL_TIMESTAMP_DATETIME;
    if (!addCivilSeconds(&last, 1000)) {
      last.year = kDateTimeMaxYear;
      last.month = 12;
      last.day = 31;
      last.hour = 23;
      last.minute = 59;
      last.second = 59;
      last.second_part = 999999;
    }
  }
  if (compareDateTime(last, prev) < 0) last = prev;
  setTimeBound(list.get(), splitcnt, last);
  layRanges(split, list.get(), MYSQL_TYPE_DATETIME);
}

void splitTimeRange(TABLESPLIT *split, const MYSQL_TIME *minval, const MYSQL_TIME *maxval,
                    int splitcnt) {
  auto list = startBounds(split, splitcnt);
  const long long vmin = timeMicros(*minval);
  const long long vmax = timeMicros(*maxval);
  if (!list || vmin > vmax) return;
  // Whole seconds apart, each bound with the minimum's fraction, as for
  // date-time keys; the last range ends one second above the maximum. The
  // minimum itself is laid out anew (its hours above 255 would not pass).
  const long long step = (vmax - vmin) / splitcnt / 1000000 * 1000000;
  for (int i = 0; i < splitcnt; ++i) setTimeBound(list.get(), i, timeFromMicros(vmin + i * step));
  long long last = vmax + 1000000;
  if (last > kTimeMaxMicros) last = kTimeMaxMicros;
  if (last < vmin + (splitcnt - 1) * step) last = vmin + (splitcnt - 1) * step;
  setTimeBound(list.get(), splitcnt, timeFromMicros(last));
  layRanges(split, list.get(), MYSQL_TYPE_TIME);
}

int splitTextRange(TABLESPLIT *split, const text *minval, size_t minlen, const text *maxval,
                   size_t maxlen, int splitcnt) {
  auto list = startBounds(split, splitcnt);
  if (!list) return 0;
  const int n = splitcnt;
  if (minlen == maxlen && std::memcmp(minval, maxval, minlen) == 0) {
    // Equal extremes: one key value, nothing to split; the last range holds it.
    setTextPlaceholder(list.get(), minval, minlen, maxval, maxlen);
    layRanges(split, list.get(), MYSQL_TYPE_STRING);
    return 0;
  }
  // The common prefix, over the longer value: a byte past the end of the
  // shorter one counts as 0, so that a minimum that is a prefix of the
  // maximum still has a differing byte.
  const size_t longer = minlen > maxlen ? minlen : maxlen;
  const size_t limit = longer < kTextPrefixLimit ? longer : kTextPrefixLimit;
  size_t p = 0;
  while (p < limit && byteAt(minval, minlen, p) == byteAt(maxval, maxlen, p)) ++p;
  const int d = p < limit ? byteAt(maxval, maxlen, p) - byteAt(minval, minlen, p) : 0;
  if (d <= 0) {
    // Either more than kTextPrefixLimit shared bytes, or a maximum whose
    // first differing byte is below the minimum's: the key is ordered by a
    // collation that is not the byte order (or pads with spaces), and bytes
    // cannot place bounds.
    setTextPlaceholder(list.get(), minval, minlen, maxval, maxlen);
    layRanges(split, list.get(), MYSQL_TYPE_STRING);
    return kTextNeedsServer;
  }
  long long span = 0;
  int digits = 0;
  while (span < n) {
    span = span * n + d;
    ++digits;
  }
  const long long step = span / n;
  const ub4 dsize = static_cast<ub4>(p) + static_cast<ub4>(digits);

  // The bounds are the base-256 number of min's first dsize bytes plus the
  // offset of each digit, with carries instead of wrapping past 255, and
  // never above max's first dsize bytes: so they never decrease.
  text maxcut[kBoundBytes] = {};
  for (ub4 j = 0; j < dsize; ++j) maxcut[j] = byteAt(maxval, maxlen, j);
  const ub4 lo = static_cast<ub4>(minlen < dsize ? minlen : dsize);
  setBound(list.get(), 0, minval, lo);
  for (int i = 1; i < n; ++i) {
    const long long a = i * step;
    text b[kBoundBytes] = {};
    for (ub4 j = 0; j < dsize; ++j) b[j] = byteAt(minval, minlen, j);
    bool fits = true;
    for (int j = digits - 1; j >= 0 && fits; --j) {
      const long long add = a / mypower(n, digits - 1 - j);
      fits =
          addAt(b, static_cast<ub4>(p) + static_cast<ub4>(j), static_cast<unsigned long long>(add));
    }
    if (!fits || std::memcmp(b, maxcut, dsize) > 0) std::memcpy(b, maxcut, dsize);
    setBound(list.get(), i, b, dsize);
  }
  setTextUpper(list.get(), n, maxval, maxlen, dsize);
  layRanges(split, list.get(), MYSQL_TYPE_STRING);
  return 0;
}

// ---- reading the extremes and ordering text bounds through the server ------

namespace {

template <typename... Args>
bool formatSql(char (&sql)[1024], const char *format, Args... args) {
  const int len = std::snprintf(sql, sizeof sql, format, args...);
  return len > 0 && static_cast<size_t>(len) < sizeof sql;
}

// A small query's result holding exactly one row whose first value is set.
bool holdsOneValue(const TABLEDATA *data) {
  return data != nullptr && data->rows == 1 && data->colcount >= 1 && !data->cols[0]->is_null[0];
}

std::unique_ptr<BOUNDLIST> readBounds(const TABLESPLIT *split) {
  auto list = std::make_unique<BOUNDLIST>();
  list->n = split->count;
  for (int i = 0; i < split->count; ++i) {
    setBound(list.get(), i, split->range[i].minrid, split->range[i].minlen);
  }
  const ROWIDRANGE &last = split->range[split->count - 1];
  setBound(list.get(), split->count, last.maxrid, last.maxlen);
  return list;
}

// Compares key texts as the server compares the key column with a text
// parameter: IF(0, key, ?) gives each parameter the column's character set
// and collation by the same rules as a comparison, and refuses the same
// bytes (a lone lead byte, a character the column's set lacks).
struct TEXTORDER {
  MYDATABASE *db;
  MYSQL_STMT *stmt;
};

constexpr int kTextRefused = 1;  // the server takes one of the texts for no key value
constexpr int kTextFailed = -1;  // the statement failed otherwise (reported)

// Text ranges whose largest estimate lies within this factor of the mean
// keep the bounds the estimates placed.
constexpr double kTextKept = 1.1;
// Tables of up to this many rows have their text key's index walked.
constexpr double kTextWalkRows = 1000000;

bool isRefusal(unsigned int err) {
  return err == 1267 || err == 1270 || err == 1271 || err == 1366;  // collation mixes, bad string
}

int compareKeyTexts(TEXTORDER *o, const text *a, size_t alen, const text *b, size_t blen,
                    int *order) {
  MYSQL_BIND param[2] = {};
  unsigned long len[2] = {alen, blen};
  const text *val[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    param[i].buffer_type = MYSQL_TYPE_STRING;
    param[i].buffer = const_cast<text *>(val[i]);  // read only
    param[i].buffer_length = len[i];
    param[i].length = &len[i];
  }
  long long result = 0;
  my_bool isnull = 0;
  MYSQL_BIND res = {};
  res.buffer_type = MYSQL_TYPE_LONGLONG;
  res.buffer = &result;
  res.is_null = &isnull;
  if (mysql_stmt_bind_param(o->stmt, param) || mysql_stmt_bind_result(o->stmt, &res)) {
    myStmtError8(o->db, o->stmt);
    return kTextFailed;
  }
  if (mysql_stmt_execute(o->stmt) != 0) {
    if (isRefusal(mysql_stmt_errno(o->stmt))) return kTextRefused;
    myStmtError8(o->db, o->stmt);
    return kTextFailed;
  }
  const int rc = mysql_stmt_fetch(o->stmt);
  mysql_stmt_free_result(o->stmt);
  if (rc != 0 || isnull) {
    if (rc != MYSQL_NO_DATA) myStmtError8(o->db, o->stmt);
    return kTextFailed;
  }
  *order = result < 0 ? -1 : result > 0 ? 1 : 0;
  return 0;
}

// Makes the text bounds of list safe in the server's own order: every inner
// bound a value the server takes and none below the one before it; the first
// bound no higher than the minimum and the last above the maximum where any
// text found here is. Returns 0, or kTextFailed.
int orderTextBounds(MYDATABASE *db, const char *tname, const char *keycol, BOUNDLIST *list,
                    const text *minval, size_t minlen, const text *maxval, size_t maxlen) {
  char sql[1024];
  if (!formatSql(sql, "SELECT STRCMP(IF(0, %s, ?), IF(0, %s, ?)) FROM %s LIMIT 1", keycol, keycol,
                 tname)) {
    return kTextFailed;
  }
  StmtHolder stmt(myStmtPrepare(db, sql, std::strlen(sql)));
  if (!stmt) return kTextFailed;
  // compareKeyTexts binds two parameters and one result.
  if (checkStmtCounts(db, stmt.get(), 2, 1, "the key text comparison") != 0) return kTextFailed;
  TEXTORDER o{db, stmt.get()};
  const int n = list->n;
  int order = 0;

  // The first bound: min's leading bytes, else min itself, else ''.
  int rc = compareKeyTexts(&o, list->val[0], list->len[0], minval, minlen, &order);
  if (rc == kTextFailed) return rc;
  if (rc != 0 || order > 0) {
    rc = minlen <= kMaxBoundLength ? compareKeyTexts(&o, minval, minlen, minval, minlen, &order)
                                   : kTextRefused;
    if (rc == kTextFailed) return rc;
    setBound(list, 0, minval, rc == 0 ? static_cast<ub4>(minlen) : 0);
  }
  // Inner bounds: one the server refuses or orders below the bound before
  // it takes that bound instead (the range between is then empty).
  for (int i = 1; i < n; ++i) {
    rc =
        compareKeyTexts(&o, list->val[i - 1], list->len[i - 1], list->val[i], list->len[i], &order);
    if (rc == kTextFailed) return rc;
    if (rc != 0 || order > 0) setBound(list, i, list->val[i - 1], list->len[i - 1]);
  }
  // The last bound, for queries of the user's own: above the maximum and not
  // below the bound before it; else the maximum's leading bytes plus one.
  auto fitsLast = [&](const text *v, ub4 len, bool *fits) {
    *fits = false;
    int r = compareKeyTexts(&o, v, len, maxval, maxlen, &order);
    if (r != 0 || order <= 0) return r == kTextFailed ? r : 0;
    r = compareKeyTexts(&o, list->val[n - 1], list->len[n - 1], v, len, &order);
    if (r != 0) return r == kTextFailed ? r : 0;
    *fits = order <= 0;
    return 0;
  };
  bool fits = false;
  if (fitsLast(list->val[n], list->len[n], &fits) != 0) return kTextFailed;
  if (!fits) {
    BOUNDLIST alt;
    alt.n = 0;
    const ub4 cut = static_cast<ub4>(maxlen < kMaxBoundLength - 1 ? maxlen : kMaxBoundLength - 1);
    setTextUpper(&alt, 0, maxval, maxlen, cut);
    if (fitsLast(alt.val[0], alt.len[0], &fits) != 0) return kTextFailed;
    if (fits) setBound(list, n, alt.val[0], alt.len[0]);
  }
  if (!fits) {
    // No text above the maximum was found: at least keep the order. A
    // last bound the server refuses stays, so that a query of the user's
    // own fails rather than silently reading nothing.
    rc =
        compareKeyTexts(&o, list->val[n - 1], list->len[n - 1], list->val[n], list->len[n], &order);
    if (rc == kTextFailed) return rc;
    if (rc == 0 && order > 0) setBound(list, n, list->val[n - 1], list->len[n - 1]);
  }
  return 0;
}

// The table's rows with a key, into *rows. Returns 0, or kTextFailed.
int countKeys(MYDATABASE *db, const char *tname, const char *keycol, long long *rows) {
  char sql[1024];
  if (!formatSql(sql, "SELECT COUNT(%s) FROM %s", keycol, tname)) return kTextFailed;
  TableDataHolder counted(queryData(db, sql, 2, 1024));
  if (!holdsOneValue(counted.get()) || counted->cols[0]->dbtype != MYSQL_TYPE_LONGLONG) {
    return kTextFailed;
  }
  std::memcpy(rows, counted->cols[0]->colbuf, sizeof *rows);
  return 0;
}

// Inner bounds taken from the table itself, the key values at evenly spaced
// positions of the key's order; for keys whose bytes cannot place bounds.
// The leading 60 characters of a value fit a bound in any character set.
int readRowBounds(MYDATABASE *db, const char *tname, const char *keycol, BOUNDLIST *list) {
  char sql[1024];
  long long rows;
  if (countKeys(db, tname, keycol, &rows) != 0) return kTextFailed;
  for (int i = 1; i < list->n; ++i) {
    const long long offset = static_cast<long long>(static_cast<KEYINT>(rows) * i / list->n);
    if (!formatSql(
            sql, "SELECT LEFT(%s, 60) FROM %s WHERE %s IS NOT NULL ORDER BY %s LIMIT 1 OFFSET %lld",
            keycol, tname, keycol, keycol, offset)) {
      return kTextFailed;
    }
    TableDataHolder row(queryData(db, sql, 2, 1024));
    if (!row) return kTextFailed;
    if (holdsOneValue(row.get()) && row->cols[0]->dbtype == MYSQL_TYPE_STRING) {
      const unsigned long len = row->cols[0]->length[0];
      setBound(list, i, row->cols[0]->colbuf,
               static_cast<ub4>(len < kMaxBoundLength ? len : kMaxBoundLength));
    } else {
      setBound(list, i, list->val[i - 1], list->len[i - 1]);  // rows went meanwhile
    }
  }
  return 0;
}

// Inner bounds at equal row counts in the key's own order: the least key of
// each of n tiles of the ordered keys, found by the server in one sort. For
// text keys whose bytes place bounds badly (random or clustered texts) or
// cannot place them at all. Returns 0, or kTextFailed (a server without
// window functions, or a failed statement).
int readTileBounds(MYDATABASE *db, const char *tname, const char *keycol, BOUNDLIST *list) {
  char sql[1024];
  if (!formatSql(sql,
                 "SELECT LEFT(MIN(rd_key), 60) FROM (SELECT %s AS rd_key, NTILE(%d) OVER (ORDER "
                 "BY %s) AS rd_tile FROM %s WHERE %s IS NOT NULL) AS rd_tiles GROUP BY rd_tile "
                 "ORDER BY rd_tile",
                 keycol, list->n, keycol, tname, keycol)) {
    return kTextFailed;
  }
  TableDataHolder tiles(queryData(db, sql, kMaxRanges, 1024));
  if (!tiles || tiles->colcount < 1 || tiles->cols[0]->dbtype != MYSQL_TYPE_STRING) {
    return kTextFailed;
  }
  // Tile i starts bound i; fewer keys than tiles leave the last bounds where
  // the one before is (empty ranges).
  const COLUMN *col = tiles->cols[0];
  for (int i = 1; i < list->n; ++i) {
    const ub4 row = static_cast<ub4>(i);  // tile i + 1, the first row of range i
    if (row < static_cast<ub4>(tiles->rows) && !col->is_null[row]) {
      const unsigned long len = col->length[row];
      setBound(list, i, col->colbuf + static_cast<size_t>(row) * slotWidth(col),
               static_cast<ub4>(len < kMaxBoundLength ? len : kMaxBoundLength));
    } else {
      setBound(list, i, list->val[i - 1], list->len[i - 1]);
    }
  }
  return 0;
}

// Inner bounds at equal row counts along the key's index: each bound the key
// a range's share of rows past the bound before it, so that the server walks
// the index once in all. A key value heavier than a range's share ends the
// ranges at the next value after it. Returns 0, or kTextFailed.
int walkRowBounds(MYDATABASE *db, const char *tname, const char *keycol, BOUNDLIST *list) {
  char sql[1024];
  long long rows;
  if (countKeys(db, tname, keycol, &rows) != 0) return kTextFailed;
  StmtHolder stmt[2];
  for (int strict = 0; strict < 2; ++strict) {
    if (!formatSql(sql, "SELECT LEFT(%s, 60) FROM %s WHERE %s %s ? ORDER BY %s LIMIT 1 OFFSET ?",
                   keycol, tname, keycol, strict ? ">" : ">=", keycol)) {
      return kTextFailed;
    }
    stmt[strict].reset(myStmtPrepare(db, sql, std::strlen(sql)));
    if (!stmt[strict]) return kTextFailed;
    if (checkStmtCounts(db, stmt[strict].get(), 2, 1, "a key row position query") != 0)
      return kTextFailed;
  }
  text prev[kBoundBytes], got[kBoundBytes];
  unsigned long prevlen = list->len[0], gotlen = 0;
  std::memcpy(prev, list->val[0], kBoundBytes);
  long long offset = 0;
  my_bool isnull = 0;
  MYSQL_BIND param[2] = {}, res = {};
  param[0].buffer_type = MYSQL_TYPE_STRING;
  param[0].buffer = prev;
  param[0].buffer_length = kBoundBytes;
  param[0].length = &prevlen;
  param[1].buffer_type = MYSQL_TYPE_LONGLONG;
  param[1].buffer = &offset;
  res.buffer_type = MYSQL_TYPE_STRING;
  res.buffer = got;
  res.buffer_length = kMaxBoundLength;
  res.length = &gotlen;
  res.is_null = &isnull;
  long long at = 0;  // the row position of prev
  for (int i = 1; i < list->n; ++i) {
    const long long target = static_cast<long long>(static_cast<KEYINT>(rows) * i / list->n);
    offset = target > at ? target - at : 0;
    MYSQL_STMT *st = stmt[0].get();
    if (i > 1 && list->len[i - 1] == list->len[i - 2] &&
        std::memcmp(list->val[i - 1], list->val[i - 2], list->len[i - 1]) == 0) {
      st = stmt[1].get();  // a heavy value: go on after it
      offset = 0;
    }
    if (mysql_stmt_bind_param(st, param) || mysql_stmt_bind_result(st, &res) ||
        mysql_stmt_execute(st)) {
      myStmtError8(db, st);
      return kTextFailed;
    }
    const int rc = mysql_stmt_fetch(st);
    mysql_stmt_free_result(st);
    if (rc == 0 && !isnull) {
      const ub4 len = static_cast<ub4>(gotlen < kMaxBoundLength ? gotlen : kMaxBoundLength);
      setBound(list, i, got, len);
      std::memcpy(prev, got, len);
      prevlen = len;
      at = target;
    } else if (rc == MYSQL_NO_DATA || rc == 0) {
      setBound(list, i, list->val[i - 1], list->len[i - 1]);  // rows went meanwhile
    } else {
      myStmtError8(db, st);
      return kTextFailed;
    }
  }
  return 0;
}

// ---- TIMESTAMP keys in a time zone with transitions --------------------------
//
// A TIMESTAMP bound is a local time of the session's zone. Where the zone
// turns its clocks back, an hour of local times names two instants each:
// the index places such a bound at one of them, a comparison row by row in
// local time at neither, so a row could fall into two ranges or none. A
// local time that names exactly one instant is placed alike by both, and
// such bounds are ordered as their instants are. So the bounds are laid on
// instants, and each is moved to a local time that names one instant.

// Whether the session's zone may have transitions: any but a fixed offset
// (or a system zone that is UTC).
bool zoneMayRepeat(MYDATABASE *db) {
  const std::string zone = sessionTimeZone(db->conn);
  return zone.empty() || zoneMayRepeatTimes(zone);
}

// Microseconds since the epoch from the decimal text of UNIX_TIMESTAMP.
bool parseMicros(const text *v, unsigned long len, long long *us) {
  long long secs = 0, frac = 0;
  unsigned long i = 0;
  int fd = 0;
  if (len == 0) return false;
  for (; i < len && v[i] >= '0' && v[i] <= '9'; ++i) secs = secs * 10 + (v[i] - '0');
  if (i < len && v[i] == '.') {
    for (++i; i < len && v[i] >= '0' && v[i] <= '9'; ++i) {
      if (fd < 6) {
        frac = frac * 10 + (v[i] - '0');
        ++fd;
      }
    }
  }
  if (i != len || secs > 100000000000LL) return false;
  for (; fd < 6; ++fd) frac *= 10;
  *us = secs * 1000000 + frac;
  return true;
}

// Attempts of settleInstant; each moves past one transition.
constexpr int kSettleSteps = 4;

// The local time of the instant uexpr (an SQL expression of seconds since
// the epoch) moved, where it names more than one instant, to one that names
// one: *at gets it and 0 is returned. A local time L of the instant u
// names another instant when u + d, for d the change of the zone's offset
// between u and a day or three hours before or after it, reads L as well:
// then L lies in a repeated stretch of d seconds, and L + |d| lies past it.
// *raw gets the first local time read (even where none was settled);
// returns -1 when none names one instant within kSettleSteps moves or the
// server has no answer (nothing reported).
int settleInstant(MYDATABASE *db, std::string uexpr, MYSQL_TIME *at, MYSQL_TIME *raw, bool *moved) {
  *moved = false;
  for (int step = 0; step < kSettleSteps; ++step) {
    std::string off[5];
    const char *base[5] = {"", " - 86400", " - 10800", " + 10800", " + 86400"};
    for (int j = 0; j < 5; ++j) {
      off[j] = std::string("TO_SECONDS(FROM_UNIXTIME(FLOOR(rd_u)") + base[j] + ")) - (FLOOR(rd_u)" +
               base[j] + ")";
    }
    std::string shift = "GREATEST(0";
    for (int j = 1; j < 5; ++j) {
      const std::string d = "rd_d" + std::to_string(j);
      shift += ", IFNULL(IF(" + d + " <> 0 AND FROM_UNIXTIME(rd_u + " + d + ") = rd_l, IF(" + d +
               " > 0, 2 * " + d + ", -" + d + "), 0), 0)";
    }
    shift += ")";
    std::string sql =
        "SELECT rd_l, CAST(rd_u AS CHAR), CAST(" + shift + " AS CHAR) FROM (SELECT rd_u, rd_l";
    for (int j = 1; j < 5; ++j)
      sql += ", rd_o - rd_o" + std::to_string(j) + " AS rd_d" + std::to_string(j);
    sql += " FROM (SELECT rd_u, FROM_UNIXTIME(rd_u) AS rd_l, " + off[0] + " AS rd_o";
    for (int j = 1; j < 5; ++j) sql += ", " + off[j] + " AS rd_o" + std::to_string(j);
    sql += " FROM (SELECT " + uexpr + " AS rd_u) AS rd_a) AS rd_b) AS rd_c";
    MYDATABASE quiet = *db;  // a failure here is no failure of the run: nothing said
    quiet.msgfunc = nullptr;
    TableDataHolder got(queryData(&quiet, sql.c_str(), 2, 256));
    if (!got || got->rows != 1 || got->colcount != 3 || got->cols[0]->is_null[0] ||
        got->cols[0]->dbtype != MYSQL_TYPE_DATETIME || got->cols[1]->is_null[0] ||
        got->cols[2]->is_null[0]) {
      return -1;
    }
    MYSQL_TIME local;
    std::memcpy(&local, got->cols[0]->colbuf, sizeof local);
    local.time_type = MYSQL_TIMESTAMP_DATETIME;
    if (step == 0) *raw = local;
    const COLUMN *u = got->cols[1];
    const COLUMN *sh = got->cols[2];
    const std::string utext(reinterpret_cast<const char *>(u->colbuf), u->length[0]);
    const std::string stext(reinterpret_cast<const char *>(sh->colbuf), sh->length[0]);
    if (stext == "0") {
      *at = local;
      return 0;
    }
    *moved = true;
    uexpr = utext + " + " + stext;
  }
  return -1;
}

std::string instantText(long long us) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld.%06lld", us / 1000000, us % 1000000);
  return buf;
}

std::string localTimeInstant(const MYSQL_TIME &t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "UNIX_TIMESTAMP(TIMESTAMP'%04u-%02u-%02u %02u:%02u:%02u.%06lu')",
                t.year, t.month, t.day, t.hour, t.minute, t.second, t.second_part);
  return buf;
}

// Settles the bounds of list whose want[i] is set (their instants in
// uexpr[i]): an inner bound no local time could be settled for takes the
// next settled one after it (or before it), so that no range is ever
// bounded by a local time that names two instants; then no bound lies below
// the one before it. The outer bounds, which no range query compares
// with, keep the local time read where none was settled. Returns the
// inner bounds settled or kept, 0 when none is (the split then has no
// sound inner bound); *moved is set when a bound was moved.
int settleBounds(MYDATABASE *db, BOUNDLIST *list, const bool *want, const std::string *uexpr,
                 bool *moved) {
  const int n = list->n;
  bool ok[kMaxRanges + 1] = {};
  MYSQL_TIME b[kMaxRanges + 1];
  for (int i = 0; i <= n; ++i) {
    std::memcpy(&b[i], list->val[i], sizeof(MYSQL_TIME));
    if (!want[i]) {
      ok[i] = true;
      continue;
    }
    MYSQL_TIME raw = b[i];
    bool m = false;
    ok[i] = settleInstant(db, uexpr[i], &b[i], &raw, &m) == 0;
    if (!ok[i]) b[i] = raw;
    *moved = *moved || m || !ok[i];
  }
  int sound = 0;
  for (int i = 1; i < n; ++i) sound += ok[i] ? 1 : 0;
  if (n > 1 && sound == 0) return 0;
  for (int i = n - 1; i >= 1; --i) {
    if (ok[i]) continue;
    int j = i + 1;
    while (j < n && !ok[j]) ++j;
    if (j == n) {
      for (j = i - 1; j >= 1 && !ok[j]; --j) {
      }
    }
    b[i] = b[j];
    ok[i] = true;
  }
  for (int i = 2; i < n; ++i) {
    if (compareDateTime(b[i], b[i - 1]) < 0) b[i] = b[i - 1];
  }
  if (n > 1 && compareDateTime(b[0], b[1]) > 0) b[0] = b[1];
  if (n > 1 && compareDateTime(b[n], b[n - 1]) < 0) b[n] = b[n - 1];
  if (n == 1 && compareDateTime(b[1], b[0]) < 0) b[1] = b[0];
  for (int i = 0; i <= n; ++i) setTimeBound(list, i, b[i]);
  return n > 1 ? sound : 1;
}

// One range that reads the whole table, bounded by the outer bounds.
void layOneRange(TABLESPLIT *split, const BOUNDLIST *list) {
  BOUNDLIST one{};
  one.n = 1;
  setBound(&one, 0, list->val[0], list->len[0]);
  setBound(&one, 1, list->val[list->n], list->len[list->n]);
  layRanges(split, &one, MYSQL_TYPE_DATETIME);
}

void noteTimestampBounds(MYDATABASE *db, const char *keycol, bool oneRange) {
  char msg[kMaxNameBytes + 300];
  std::snprintf(msg, sizeof msg,
                oneRange ? "The split key %s is a TIMESTAMP in a time zone that repeats local "
                           "times, and no bound between its keys names one instant: the table is "
                           "read in one range."
                         : "The split key %s is a TIMESTAMP in a time zone that repeats local "
                           "times: bounds that named two instants were moved past them.",
                keycol);
  sendMessage(db, msg);
}

// A TIMESTAMP key in a zone with transitions: equal spans of instants
// between the extremes, each bound settled. Returns 0, or -1 when the
// instants of the extremes cannot be read (count stays 0).
int splitTimestampRange(TABLESPLIT *split, MYDATABASE *db, const char *t, const char *k,
                        int splitcnt, bool *moved) {
  auto list = startBounds(split, splitcnt);
  if (!list) return -1;
  long long ext[2];
  for (int i = 0; i < 2; ++i) {
    char sql[1024];
    if (!formatSql(sql,
                   "SELECT CAST(UNIX_TIMESTAMP(%s) AS CHAR) FROM %s WHERE %s IS NOT NULL ORDER BY "
                   "%s %s LIMIT 1",
                   k, t, k, k, i == 0 ? "ASC" : "DESC")) {
      return -1;
    }
    TableDataHolder got(queryData(db, sql, 2, 256));
    if (!holdsOneValue(got.get()) || got->cols[0]->dbtype != MYSQL_TYPE_STRING ||
        !parseMicros(got->cols[0]->colbuf, got->cols[0]->length[0], &ext[i])) {
      return -1;
    }
  }
  const long long step = (ext[1] - ext[0]) / splitcnt;
  std::string uexpr[kMaxRanges + 1];
  bool want[kMaxRanges + 1];
  for (int i = 0; i <= splitcnt; ++i) {
    // The last range ends 1000 s above the maximum, as for DATETIME keys.
    const long long us = i == splitcnt ? ext[1] + 1000000000LL : ext[0] + i * step;
    uexpr[i] = instantText(us);
    want[i] = true;
    MYSQL_TIME zero{};
    zero.time_type = MYSQL_TIMESTAMP_DATETIME;
    setTimeBound(list.get(), i, zero);
  }
  // The outer bounds: the extremes' own local times, or the maximum's.
  for (int i : {0, splitcnt}) {
    MYSQL_TIME raw{}, at{};
    bool m = false;
    if (settleInstant(db, uexpr[i], &at, &raw, &m) != 0 &&
        (i == 0 || settleInstant(db, instantText(ext[1]), &at, &raw, &m) != 0)) {
      at = raw;
      if (raw.year == 0) return -1;
    }
    setTimeBound(list.get(), i, at);
    want[i] = false;
  }
  if (settleBounds(db, list.get(), want, uexpr, moved) == 0) {
    layOneRange(split, list.get());
    return 0;
  }
  layRanges(split, list.get(), MYSQL_TYPE_DATETIME);
  return 0;
}

// After the balancing: the inner bounds it laid anew are settled in turn.
// false when none of them is sound (the caller lays one range).
bool settleBalancedBounds(TABLESPLIT *split, const TABLESPLIT &before, MYDATABASE *db,
                          bool *moved) {
  auto list = readBounds(split);
  const int n = list->n;
  if (n < 2) return true;
  std::string uexpr[kMaxRanges + 1];
  bool want[kMaxRanges + 1] = {};
  bool any = false;
  for (int i = 1; i < n; ++i) {
    if (std::memcmp(split->range[i].minrid, before.range[i].minrid, kBoundBytes) == 0) continue;
    MYSQL_TIME b;
    std::memcpy(&b, list->val[i], sizeof b);
    uexpr[i] = localTimeInstant(b);
    want[i] = true;
    any = true;
  }
  if (!any) return true;
  if (settleBounds(db, list.get(), want, uexpr, moved) == 0) return false;
  layRanges(split, list.get(), MYSQL_TYPE_DATETIME);
  return true;
}

bool parseYear(const text *v, unsigned long len, KEYINT *year) {
  if (len == 0 || len > 4) return false;
  KEYINT y = 0;
  for (unsigned long i = 0; i < len; ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    y = y * 10 + (v[i] - '0');
  }
  *year = y;
  return true;
}

KEYINT readKeyInt(const COLUMN *col) {
  if (col->dbtype == MYSQL_TYPE_LONG) {
    std::uint32_t u;
    std::memcpy(&u, col->colbuf, sizeof u);
    return col->is_unsigned ? KEYINT{u} : KEYINT{static_cast<std::int32_t>(u)};
  }
  std::uint64_t u;
  std::memcpy(&u, col->colbuf, sizeof u);
  return col->is_unsigned ? KEYINT{u} : KEYINT{static_cast<std::int64_t>(u)};
}

}  // namespace

void splitTableRange(TABLESPLIT *tabsplit, MYDATABASE *db, const text *tname, const text *keycol,
                     int splitcnt) {
  tabsplit->count = 0;
  tabsplit->zone[0] = 0;
  if (splitcnt < 1 || splitcnt > kMaxRanges) return;
  // The names go into every statement below quoted, as the user wrote them
  // or not; no name can end its quotes.
  const std::string quotedTable = mysqlUserName(reinterpret_cast<const char *>(tname));
  const std::string quotedKey = mysqlUserName(reinterpret_cast<const char *>(keycol));
  const char *t = quotedTable.c_str();
  const char *k = quotedKey.c_str();
  // NULL keys are no extremes; the first range takes them.
  char sql[1024];
  if (!formatSql(sql, "SELECT %s FROM %s WHERE %s IS NOT NULL ORDER BY %s ASC LIMIT 1", k, t, k,
                 k)) {
    return;
  }
  TableDataHolder lo(queryData(db, sql, 2, 1024));
  if (!formatSql(sql, "SELECT %s FROM %s WHERE %s IS NOT NULL ORDER BY %s DESC LIMIT 1", k, t, k,
                 k)) {
    return;
  }
  TableDataHolder hi(lo ? queryData(db, sql, 2, 1024) : nullptr);
  // An ENUM or SET key is sorted (and indexed) by its members' numbers, but
  // "KEY >= ?" compares its text: its extremes and bounds are found in the
  // order of its text, which CONCAT gives in the key's own collation.
  const std::string memberText = "CONCAT(" + quotedKey + ")";
  const bool member = holdsOneValue(lo.get()) && lo->cols[0]->ismember != 0;
  if (member) {
    const char *o = memberText.c_str();
    if (!formatSql(sql, "SELECT %s FROM %s WHERE %s IS NOT NULL ORDER BY %s ASC LIMIT 1", k, t, k,
                   o)) {
      return;
    }
    lo.reset(queryData(db, sql, 2, 1024));
    if (!formatSql(sql, "SELECT %s FROM %s WHERE %s IS NOT NULL ORDER BY %s DESC LIMIT 1", k, t, k,
                   o)) {
      return;
    }
    hi.reset(lo ? queryData(db, sql, 2, 1024) : nullptr);
  }
  if (lo && hi && lo->rows == 0 && hi->rows == 0) {
    // No key but NULL ones: a table of rows with NULL keys is one range,
    // which takes them all; an empty table has none.
    if (!formatSql(sql, "SELECT 1 FROM %s WHERE %s IS NULL LIMIT 1", t, k)) return;
    TableDataHolder nulls(queryData(db, sql, 2, 64));
    if (nulls && nulls->rows == 1) {
      BOUNDLIST list{};
      list.n = 1;
      layRanges(tabsplit, &list, MYSQL_TYPE_STRING);
    }
    return;
  }
  if (!holdsOneValue(lo.get()) || !holdsOneValue(hi.get())) return;
  const COLUMN *cmin = lo->cols[0];
  const COLUMN *cmax = hi->cols[0];

  switch (cmin->dbtype) {
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      splitIntegerRange(tabsplit, readKeyInt(cmin), readKeyInt(cmax),
                        cmin->dbtype == MYSQL_TYPE_LONG ? 4 : 8, splitcnt);
      break;
    case MYSQL_TYPE_FLOAT: {
      float a, b;
      std::memcpy(&a, cmin->colbuf, sizeof a);
      std::memcpy(&b, cmax->colbuf, sizeof b);
      splitFloatRange(tabsplit, a, b, splitcnt);
      break;
    }
    case MYSQL_TYPE_DOUBLE: {
      double a, b;
      std::memcpy(&a, cmin->colbuf, sizeof a);
      std::memcpy(&b, cmax->colbuf, sizeof b);
      splitDoubleRange(tabsplit, a, b, splitcnt);
      break;
    }
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIME: {
      // The zone the bounds are laid in, which the ranges must read them in.
      if (cmin->oldtype == MYSQL_TYPE_TIMESTAMP) {
        std::snprintf(tabsplit->zone, sizeof tabsplit->zone, "%s",
                      sessionTimeZone(db->conn).c_str());
      }
      if (cmin->oldtype == MYSQL_TYPE_TIMESTAMP && zoneMayRepeat(db)) {
        bool moved = false;
        if (splitTimestampRange(tabsplit, db, t, k, splitcnt, &moved) != 0) return;
        if (tabsplit->count > 1) {
          auto before = std::make_unique<TABLESPLIT>(*tabsplit);
          balanceKeyRanges(tabsplit, db, t, k, cmin->oldtype, nullptr);
          if (!settleBalancedBounds(tabsplit, *before, db, &moved)) *tabsplit = *before;
        }
        if (moved) {
          noteTimestampBounds(db, reinterpret_cast<const char *>(keycol), tabsplit->count == 1);
        }
        return;
      }
      MYSQL_TIME a, b;
      std::memcpy(&a, cmin->colbuf, sizeof a);
      std::memcpy(&b, cmax->colbuf, sizeof b);
      if (cmin->dbtype == MYSQL_TYPE_TIME) {
        splitTimeRange(tabsplit, &a, &b, splitcnt);
      } else {
        splitDateTimeRange(tabsplit, &a, &b, splitcnt);
      }
      break;
    }
    case MYSQL_TYPE_STRING:
      break;
    default: {
      // A type no arithmetic here can split (BIT, a spatial type): said, so
      // that the run's "no key range found" does not read as an empty table.
      char msg[kMaxNameBytes + 200];
      std::snprintf(msg, sizeof msg,
                    "ERROR -- the split key %s is of a type that cannot be cut into ranges; "
                    "split on a number, date, time or text key.",
                    reinterpret_cast<const char *>(keycol));
      sendMessage(db, msg);
      return;
    }
  }
  if (cmin->dbtype != MYSQL_TYPE_STRING) {
    // Equal value ranges; on a skewed key, bounds at equal row counts.
    if (tabsplit->count > 0) balanceKeyRanges(tabsplit, db, t, k, cmin->oldtype, nullptr);
    return;
  }

  if (cmin->oldtype == MYSQL_TYPE_YEAR) {
    KEYINT a, b;
    if (parseYear(cmin->colbuf, cmin->length[0], &a) &&
        parseYear(cmax->colbuf, cmax->length[0], &b)) {
      splitYearRange(tabsplit, a, b, splitcnt);
    }
    return;
  }
  int r = splitTextRange(tabsplit, cmin->colbuf, cmin->length[0], cmax->colbuf, cmax->length[0],
                         splitcnt);
  if (tabsplit->count == 0) return;
  if (member) {
    // The index cannot place text bounds of an ENUM or SET: the keys at
    // equal row counts in the order of their text (one sort).
    auto list = readBounds(tabsplit);
    tabsplit->count = 0;
    const char *o = memberText.c_str();
    if (splitcnt > 1 && readTileBounds(db, t, o, list.get()) != 0 &&
        readRowBounds(db, t, o, list.get()) != 0) {
      return;
    }
    if (orderTextBounds(db, t, k, list.get(), cmin->colbuf, cmin->length[0], cmax->colbuf,
                        cmax->length[0]) != 0) {
      return;
    }
    layRanges(tabsplit, list.get(), MYSQL_TYPE_STRING);
    return;
  }
  // Bounds of the bytes hold rows evenly only where the keys spread evenly
  // over the bytes. Where the key has an index, the bounds are laid on the
  // key's characters at equal estimated row counts; where that leaves the
  // ranges uneven (a long shared prefix, characters the line cannot place)
  // or no estimate tells (no index), they are the keys at equal row counts.
  const double tableRows = estimateTableRows(db, t);
  if (splitcnt < 2 || !worthBalancing(tableRows)) {
    auto list = readBounds(tabsplit);
    tabsplit->count = 0;
    if (r == kTextNeedsServer && readRowBounds(db, t, k, list.get()) != 0) return;
    if (orderTextBounds(db, t, k, list.get(), cmin->colbuf, cmin->length[0], cmax->colbuf,
                        cmax->length[0]) != 0) {
      return;
    }
    layRanges(tabsplit, list.get(), MYSQL_TYPE_STRING);
    return;
  }
  char collation[64] = "";
  if (formatSql(sql, "SELECT COLLATION(%s) FROM %s LIMIT 1", k, t)) {
    TableDataHolder coll(queryData(db, sql, 2, 256));
    if (holdsOneValue(coll.get()) && coll->cols[0]->dbtype == MYSQL_TYPE_STRING) {
      const unsigned long len = coll->cols[0]->length[0];
      const size_t n = len < sizeof collation - 1 ? len : sizeof collation - 1;
      std::memcpy(collation, coll->cols[0]->colbuf, n);
      collation[n] = 0;
    }
  }
  RANGEBALANCE info{};
  const bool estimated = balanceTextRanges(tabsplit, db, t, k, collation, tableRows, &info) == 0;
  if (estimated) r = 0;  // the line's bounds, in its own order
  auto list = readBounds(tabsplit);
  tabsplit->count = 0;
  bool tiled = false;
  if (r == kTextNeedsServer) {
    tiled = readTileBounds(db, t, k, list.get()) == 0;
    if (!tiled && readRowBounds(db, t, k, list.get()) != 0) return;
  }
  if (orderTextBounds(db, t, k, list.get(), cmin->colbuf, cmin->length[0], cmax->colbuf,
                      cmax->length[0]) != 0) {
    return;
  }
  layRanges(tabsplit, list.get(), MYSQL_TYPE_STRING);
  if (tiled) return;
  // The estimates of long text ranges err by a third either way: a table
  // whose index is cheap to walk is walked for exact counts.
  if (estimated && tableRows > kTextWalkRows &&
      (info.refined ? info.after : info.before) <= kTextKept) {
    return;
  }
  auto keys = readBounds(tabsplit);
  // With an index, positions in it are cheap to reach; without, one sort.
  if (estimated ? walkRowBounds(db, t, k, keys.get()) != 0
                : readTileBounds(db, t, k, keys.get()) != 0) {
    return;  // the bounds above serve
  }
  if (orderTextBounds(db, t, k, keys.get(), cmin->colbuf, cmin->length[0], cmax->colbuf,
                      cmax->length[0]) != 0) {
    return;
  }
  layRanges(tabsplit, keys.get(), MYSQL_TYPE_STRING);
}
