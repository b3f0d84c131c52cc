// Key-range splitting: the arithmetic of each kind of key and the reading of
// the extremes. Bounds never decrease, so that with the open-ended first and
// last range (workers.cpp) every row lands in exactly one range.
#include "parallel/key_ranges.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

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

ub4 formatKeyInt(KEYINT v, char *out) {
  char digits[48];
  int nd = 0;
  bool neg = v < 0;
  // Negate digit by digit: -v would overflow for no value here, but keep the
  // loop sign-agnostic anyway.
  do {
    int d = static_cast<int>(v % 10);
    digits[nd++] = static_cast<char>('0' + (d < 0 ? -d : d));
    v /= 10;
  } while (v != 0);
  ub4 len = 0;
  if (neg) out[len++] = '-';
  while (nd > 0) out[len++] = digits[--nd];
  return len;
}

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

// Days from 0000-03-01 based proleptic Gregorian arithmetic, free of time
// zones and daylight saving.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe);
}

void civilFromDays(long long z, long long *y, unsigned *m, unsigned *d) {
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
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

// A TIME value as signed microseconds.
long long timeMicros(const MYSQL_TIME &t) {
  long long us = (((t.day * 24LL + t.hour) * 60 + t.minute) * 60 + t.second) * 1000000LL +
                 static_cast<long long>(t.second_part);
  return t.neg ? -us : us;
}

MYSQL_TIME timeFromMicros(long long us) {
  MYSQL_TIME t{};
  t.time_type = MYSQL_TIMESTAMP_TIME;
  t.neg = us < 0;
  unsigned long long a =
      us < 0 ? 0ULL - static_cast<unsigned long long>(us) : static_cast<unsigned long long>(us);
  t.second_part = static_cast<unsigned long>(a % 1000000);
  a /= 1000000;
  t.second = static_cast<unsigned>(a % 60);
  t.minute = static_cast<unsigned>(a / 60 % 60);
  t.hour = static_cast<unsigned>(a / 3600);
  return t;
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
    if (dbtype == MYSQL_TYPE_LONG) {
      const std::int32_t b = static_cast<std::int32_t>(v);
      setBound(list.get(), i, &b, sizeof b);
    } else if (dbtype == MYSQL_TYPE_LONGLONG) {
      const std::int64_t b = static_cast<std::int64_t>(v);
      setBound(list.get(), i, &b, sizeof b);
    } else {
      char buf[48];
      setBound(list.get(), i, buf, formatKeyInt(v, buf));
    }
  }
  layRanges(split, list.get(), dbtype);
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
  // date-time keys; the last range ends one second above the maximum.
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
