// Numeric and temporal key values as points on a line and back; see
// key_points.h.
#include "parallel/key_points.h"

#include <cstdint>
#include <cstring>

ub4 formatKeyInt(KEYINT v, char *out) {
  char digits[48];
  int nd = 0;
  bool neg = v < 0;
  // Negate digit by digit: -v would overflow for no value here, but keep the
  // loop sign-agnostic anyway.
  do {
    // Division truncates toward zero, so a negative v leaves negative remainders: -12 gives -2,
    // then -1, and each is flipped here.
    int d = static_cast<int>(v % 10);
    digits[nd++] = static_cast<char>('0' + (d < 0 ? -d : d));
    v /= 10;
  } while (v != 0);
  ub4 len = 0;
  if (neg) out[len++] = '-';
  while (nd > 0) out[len++] = digits[--nd];
  return len;
}

bool parseKeyInt(const text *v, ub4 len, KEYINT *out) {
  ub4 i = len > 0 && v[0] == '-' ? 1 : 0;
  // Refuses both empty text and a lone '-', since i then already equals len.
  if (i == len || len > 40) return false;
  KEYINT r = 0;
  for (; i < len; ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    r = r * 10 + (v[i] - '0');
  }
  *out = v[0] == '-' ? -r : r;
  return true;
}

// The casts narrow without a check; splitIntegerRange picks a binary form only after testing that
// the minimum and the maximum plus one fit it.
ub4 writeIntBound(KEYINT v, ub4 dbtype, text *out) {
  if (dbtype == MYSQL_TYPE_LONG) {
    const std::int32_t b = static_cast<std::int32_t>(v);
    std::memcpy(out, &b, sizeof b);
    return sizeof b;
  }
  if (dbtype == MYSQL_TYPE_LONGLONG) {
    const std::int64_t b = static_cast<std::int64_t>(v);
    std::memcpy(out, &b, sizeof b);
    return sizeof b;
  }
  return formatKeyInt(v, reinterpret_cast<char *>(out));
}

bool readIntBound(const text *b, ub4 len, ub4 dbtype, KEYINT *out) {
  // A 4- or 8-byte bound is signed: the width is chosen so that every bound
  // fits it signed, else the bounds are decimal text.
  if (dbtype == MYSQL_TYPE_LONG && len == 4) {
    std::int32_t v;
    std::memcpy(&v, b, sizeof v);
    *out = v;
    return true;
  }
  if (dbtype == MYSQL_TYPE_LONGLONG && len == 8) {
    std::int64_t v;
    std::memcpy(&v, b, sizeof v);
    *out = v;
    return true;
  }
  return dbtype == MYSQL_TYPE_NEWDECIMAL && parseKeyInt(b, len, out);
}

// Years start in March here, so January and February belong to the year before and a leap day
// falls at the year's end. 2000-03-01 is era 5, day 0, giving 730485.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Rounds down for negative years too, keeping yoe within 0..399: y = -1 gives era -1 and yoe
  // 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 and February 11; (153 * month + 2) / 5 is the days before it, 31 for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe);
}

void civilFromDays(long long z, long long *y, unsigned *m, unsigned *d) {
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing. On the era's last day, 146096, the final
  // term makes it 145999 / 365 = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

long long timeMicros(const MYSQL_TIME &t) {
  long long us = (((t.day * 24LL + t.hour) * 60 + t.minute) * 60 + t.second) * 1000000LL +
                 static_cast<long long>(t.second_part);
  return t.neg ? -us : us;
}

MYSQL_TIME timeFromMicros(long long us) {
  MYSQL_TIME t{};
  t.time_type = MYSQL_TIMESTAMP_TIME;
  t.neg = us < 0;
  // Negating as unsigned keeps the most negative value from overflowing.
  unsigned long long a =
      us < 0 ? 0ULL - static_cast<unsigned long long>(us) : static_cast<unsigned long long>(us);
  t.second_part = static_cast<unsigned long>(a % 1000000);
  a /= 1000000;
  t.second = static_cast<unsigned>(a % 60);
  t.minute = static_cast<unsigned>(a / 60 % 60);
  t.hour = static_cast<unsigned>(a / 3600 % 24);
  // Days are not reduced further: 838:59:59 becomes 34 days and 22:59:59.
  t.day = static_cast<unsigned>(a / 86400);
  return t;
}
