// The key-range arithmetic of every kind of key, given the extremes: the
// documented examples, the type limits, and the orders that bytes and local
// time get wrong. Bounds are shown as text to keep the tables readable.
#include "parallel/key_ranges.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Bound i of a split: the lower end of range i, or for i == count the upper
// end of the last range.
std::string boundBytes(const TABLESPLIT &s, int i) {
  // Needs a split of at least one range, because the last bound is read from range[count - 1].
  // With four ranges, i = 0 to 3 reads minrid of range i and i = 4 reads maxrid of range 3.
  const ROWIDRANGE &r = i < s.count ? s.range[i] : s.range[s.count - 1];
  const text *b = i < s.count ? r.minrid : r.maxrid;
  const ub4 len = i < s.count ? r.minlen : r.maxlen;
  // The length is given explicitly because binary bounds hold zero bytes: the INT bound 25 has
  // three of them, and a copy that stopped at the first zero would lose part of it.
  return std::string(reinterpret_cast<const char *>(b), len);
}

// Takes a bound that holds a whole MYSQL_TIME, so it is only for splits of type DATETIME or TIME.
// The bytes are copied out rather than cast, since a byte buffer need not be aligned for the
// struct.
MYSQL_TIME timeBound(const TABLESPLIT &s, int i) {
  MYSQL_TIME t;
  std::memcpy(&t, boundBytes(s, i).data(), sizeof t);
  return t;
}

// Keeps printable ASCII and writes every other byte as \xNN. The backslash is escaped too, so a
// shown \x18 can only mean the byte 0x18 and never four literal characters.
std::string showText(const std::string &b) {
  std::string out;
  // As unsigned char, 0xFF prints as \xFF; a negative char would be widened to an int and print as
  // \xFFFFFFFF.
  for (unsigned char c : b) {
    char buf[8];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Writes a duration as sign and total hours, and any other time type as date and time. A duration
// of 250 hours, held as day 10 and hour 10, shows as 250:00:00.
std::string showTime(const MYSQL_TIME &t) {
  char buf[64];
  if (t.time_type == MYSQL_TIMESTAMP_TIME) {
    EXPECT_LT(t.hour, 24u);  // days go into the day member
    std::snprintf(buf, sizeof buf, "%s%u:%02u:%02u", t.neg ? "-" : "", t.day * 24 + t.hour,
                  t.minute, t.second);
  } else {
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  }
  std::string s = buf;
  // The fraction appears only when it is not zero, so expected texts for whole seconds carry none.
  if (t.second_part != 0) {
    std::snprintf(buf, sizeof buf, ".%06lu", t.second_part);
    s += buf;
  }
  return s;
}

// Every bound of a split as text in its own form.
std::vector<std::string> showBounds(const TABLESPLIT &s) {
  std::vector<std::string> out;
  // A split of n ranges has n + 1 bounds, hence <= here: the extra one is the upper end of the
  // last range.
  for (int i = 0; i <= s.count; ++i) {
    const std::string b = boundBytes(s, i);
    char buf[64];
    // The split's own dbtype decides how the bytes are read. NEWDECIMAL and STRING bounds are
    // already text and take the default branch.
    switch (s.dbtype) {
      case MYSQL_TYPE_LONG: {
        std::int32_t v;
        std::memcpy(&v, b.data(), sizeof v);
        out.push_back(std::to_string(v));
        break;
      }
      case MYSQL_TYPE_LONGLONG: {
        std::int64_t v;
        std::memcpy(&v, b.data(), sizeof v);
        out.push_back(std::to_string(v));
        break;
      }
      case MYSQL_TYPE_FLOAT: {
        float v;
        std::memcpy(&v, b.data(), sizeof v);
        // Nine significant digits tell any two floats apart, as seventeen do for doubles below, so
        // bounds that differ in their last bit cannot show as equal.
        std::snprintf(buf, sizeof buf, "%.9g", v);
        out.push_back(buf);
        break;
      }
      case MYSQL_TYPE_DOUBLE: {
        double v;
        std::memcpy(&v, b.data(), sizeof v);
        std::snprintf(buf, sizeof buf, "%.17g", v);
        out.push_back(buf);
        break;
      }
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIME:
        out.push_back(showTime(timeBound(s, i)));
        break;
      default:
        out.push_back(showText(b));
    }
  }
  return out;
}

// What every split must keep: count ranges numbered from 0, each starting
// where the one before ends, bounds zero-filled past their length.
void expectChained(const TABLESPLIT &s, int n) {
  // Fatal, because the loop indexes range[] up to n. It returns from this helper only: the calling
  // test goes on with its own checks.
  ASSERT_EQ(s.count, n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(s.range[i].id, i);
    EXPECT_LE(s.range[i].minlen, kMaxBoundLength);
    EXPECT_LE(s.range[i].maxlen, kMaxBoundLength);
    // Checked to the end of the buffer, not just to the length. This works because newSplit()
    // fills the struct with a byte that is not zero, so a tail left unwritten shows up.
    for (ub4 j = s.range[i].minlen; j < kBoundBytes; ++j) ASSERT_EQ(s.range[i].minrid[j], 0);
    for (ub4 j = s.range[i].maxlen; j < kBoundBytes; ++j) ASSERT_EQ(s.range[i].maxrid[j], 0);
    if (i + 1 < n) {
      EXPECT_EQ(s.range[i].maxlen, s.range[i + 1].minlen);
      // Whole buffers are compared, so neighbouring ranges share the bound byte for byte: no key
      // falls between two ranges and none belongs to both.
      EXPECT_EQ(0, std::memcmp(s.range[i].maxrid, s.range[i + 1].minrid, kBoundBytes)) << i;
    }
  }
}

std::unique_ptr<TABLESPLIT> newSplit() {
  auto s = std::make_unique<TABLESPLIT>();
  std::memset(s.get(), 0xAB, sizeof(TABLESPLIT));  // nothing may be left unset
  return s;
}

// KEYINT has to hold both -2^63 and 2^64 - 1, and also the bound one above the latter,
// 18446744073709551616, which no 64-bit type can represent.
constexpr KEYINT kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr KEYINT kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr KEYINT kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr KEYINT kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr KEYINT kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr KEYINT kU64Max = std::numeric_limits<std::uint64_t>::max();

// One integer split: keybytes is the width of the key column, dbtype the expected type of the
// bounds, and bounds lists n + 1 values.
struct IntCase {
  const char *what;
  int keybytes;
  KEYINT minval, maxval;
  int n;
  ub4 dbtype;
  std::vector<std::string> bounds;
};

// The step is (max - min) / n, rounded down, and the last bound is max + 1. For 1..100 in four
// ranges the step is 99 / 4 = 24, giving 1, 25, 49, 73 and then 101. For 0..2 the step is 0, so
// the first three ranges are empty and the last takes all keys.
TEST(SplitIntegerRange, BoundsOfEveryWidth) {
  const IntCase cases[] = {
      {"1..100 four ways", 4, 1, 100, 4, MYSQL_TYPE_LONG, {"1", "25", "49", "73", "101"}},
      {"-10..10 four ways", 4, -10, 10, 4, MYSQL_TYPE_LONG, {"-10", "-5", "0", "5", "11"}},
      {"min = max", 4, 7, 7, 4, MYSQL_TYPE_LONG, {"7", "7", "7", "7", "8"}},
      {"span below the count", 4, 0, 2, 4, MYSQL_TYPE_LONG, {"0", "0", "0", "0", "3"}},
      {"BIGINT 1..100", 8, 1, 100, 4, MYSQL_TYPE_LONGLONG, {"1", "25", "49", "73", "101"}},
      {"INT at its largest value",
       4,
       kI32Max - 3,
       kI32Max,
       2,
       MYSQL_TYPE_LONGLONG,
       {"2147483644", "2147483645", "2147483648"}},
      {"INT over its whole range",
       4,
       kI32Min,
       kI32Max,
       2,
       MYSQL_TYPE_LONGLONG,
       {"-2147483648", "-1", "2147483648"}},
      {"INT UNSIGNED above the signed maximum",
       4,
       0,
       kU32Max,
       2,
       MYSQL_TYPE_LONGLONG,
       {"0", "2147483647", "4294967296"}},
      {"INT UNSIGNED below the signed maximum",
       4,
       3,
       2000000000,
       2,
       MYSQL_TYPE_LONG,
       {"3", "1000000001", "2000000001"}},
      {"BIGINT at its largest value",
       8,
       1,
       kI64Max,
       2,
       MYSQL_TYPE_NEWDECIMAL,
       {"1", "4611686018427387904", "9223372036854775808"}},
      {"BIGINT over its whole range",
       8,
       kI64Min,
       kI64Max,
       4,
       MYSQL_TYPE_NEWDECIMAL,
       {"-9223372036854775808", "-4611686018427387905", "-2", "4611686018427387901",
        "9223372036854775808"}},
      {"BIGINT UNSIGNED above the signed maximum",
       8,
       1,
       kU64Max,
       2,
       MYSQL_TYPE_NEWDECIMAL,
       {"1", "9223372036854775808", "18446744073709551616"}},
      {"BIGINT UNSIGNED small", 8, 5, 9, 2, MYSQL_TYPE_LONGLONG, {"5", "7", "10"}},
  };
  for (const IntCase &c : cases) {
    SCOPED_TRACE(c.what);
    auto s = newSplit();
    splitIntegerRange(s.get(), c.minval, c.maxval, c.keybytes, c.n);
    expectChained(*s, c.n);
    // The type follows from the last bound as well as the key width. A 4-byte key stays LONG while
    // max + 1 fits in 32 signed bits; at 2147483647 the bound 2147483648 needs LONGLONG. An 8-byte
    // key uses LONGLONG until max + 1 passes 2^63 - 1, then NEWDECIMAL.
    EXPECT_EQ(s->dbtype, c.dbtype);
    EXPECT_EQ(showBounds(*s), c.bounds);
    // Decimal bounds are digits whose number varies with the value, so a fixed size is checked for
    // the binary types only.
    if (c.dbtype != MYSQL_TYPE_NEWDECIMAL) {
      EXPECT_EQ(s->dsize, c.dbtype == MYSQL_TYPE_LONG ? 4u : 8u);
      EXPECT_EQ(s->range[0].minlen, s->dsize);
    }
  }
}

// A refused split reports count 0, overwriting the filler or the count of an earlier call. The
// final call shows that kMaxRanges itself is still accepted and that the same struct can be used
// again after refusals.
TEST(SplitIntegerRange, RefusesCountsOutsideOneTo128AndExtremesOutOfOrder) {
  auto s = newSplit();
  splitIntegerRange(s.get(), 1, 100, 4, 0);
  EXPECT_EQ(s->count, 0);
  splitIntegerRange(s.get(), 1, 100, 4, kMaxRanges + 1);
  EXPECT_EQ(s->count, 0);
  splitIntegerRange(s.get(), 5, 4, 4, 2);
  EXPECT_EQ(s->count, 0);
  splitIntegerRange(s.get(), 1, 1000, 4, kMaxRanges);
  expectChained(*s, kMaxRanges);
}

TEST(SplitFloatingRange, StepsPlusOneOrTheNextValueAbove) {
  auto s = newSplit();
  splitDoubleRange(s.get(), 0.0, 1.0, 4);
  expectChained(*s, 4);
  EXPECT_EQ(s->dbtype, static_cast<ub4>(MYSQL_TYPE_DOUBLE));
  EXPECT_EQ(s->dsize, 8u);
  // The step is 1.0 / 4 = 0.25, and the last bound is the maximum plus one, 2, not the next step,
  // 1.
  EXPECT_EQ(showBounds(*s), (std::vector<std::string>{"0", "0.25", "0.5", "0.75", "2"}));

  splitFloatRange(s.get(), -2.0f, 2.0f, 4);
  expectChained(*s, 4);
  EXPECT_EQ(s->dbtype, static_cast<ub4>(MYSQL_TYPE_FLOAT));
  EXPECT_EQ(s->dsize, 4u);
  EXPECT_EQ(showBounds(*s), (std::vector<std::string>{"-2", "-1", "0", "1", "3"}));

  // Too large for "+ 1" to change it, and a span that overflows.
  struct {
    double minval, maxval, middle;
  } big[] = {{0.0, 1e300, 1e300 / 2}, {-DBL_MAX, DBL_MAX, 0.0}, {1e300, 1e300, 1e300}};
  // At 1e300 adding 1 changes nothing, so the last bound must come from the next representable
  // value. From -DBL_MAX to DBL_MAX the difference itself overflows to infinity, yet the middle
  // bound must still be 0.
  for (auto &c : big) {
    splitDoubleRange(s.get(), c.minval, c.maxval, 2);
    expectChained(*s, 2);
    double b[3];
    for (int i = 0; i < 3; ++i) std::memcpy(&b[i], boundBytes(*s, i).data(), sizeof(double));
    EXPECT_EQ(b[0], c.minval);
    EXPECT_EQ(b[1], c.middle);
    // Strictly above, since a range excludes its upper end. For a maximum of DBL_MAX only infinity
    // satisfies this.
    EXPECT_GT(b[2], c.maxval);
  }
  splitFloatRange(s.get(), 0.0f, FLT_MAX, 2);
  expectChained(*s, 2);
  float flast;
  std::memcpy(&flast, s->range[1].maxrid, sizeof flast);
  EXPECT_GT(flast, FLT_MAX);
}

// The time zone belongs to the whole process, so the fixture saves TZ, starts each test in UTC and
// puts the old value back for the tests that follow.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tz = std::getenv("TZ");
    // Copied at once, because a later setenv may invalidate the pointer from getenv. had_ keeps an
    // unset TZ apart from an empty one, which the C library can treat differently.
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    use("UTC0");
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use(const char *tz) {
    setenv("TZ", tz, 1);
    // Makes the C library read the changed TZ now; localtime_r, for one, need not do so by itself.
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

MYSQL_TIME dateTime(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0,
                    unsigned s = 0, enum_mysql_timestamp_type type = MYSQL_TIMESTAMP_DATETIME) {
  MYSQL_TIME t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.time_type = type;
  return t;
}

// The sign is a separate flag and the other members are magnitudes. Hours are not carried into
// days: 500 hours go in as hour 500, while the split's bounds come back with hours below 24.
MYSQL_TIME duration(bool neg, unsigned h, unsigned mi, unsigned s, unsigned long us = 0) {
  MYSQL_TIME t{};
  t.neg = neg;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.second_part = us;
  t.time_type = MYSQL_TIMESTAMP_TIME;
  return t;
}

TEST_F(LocalTime, WallClockConversionsBothWays) {
  MYSQL_TIME t = dateTime(2020, 1, 1);
  EXPECT_EQ(getMySQLTime(&t), static_cast<time_t>(1577836800));
  // New York keeps daylight saving time in July: 12:00 EDT is 16:00 UTC.
  use("EST5EDT,M3.2.0,M11.1.0");
  t = dateTime(2020, 7, 1, 12);
  EXPECT_EQ(getMySQLTime(&t), static_cast<time_t>(1593619200));
  t = dateTime(2020, 1, 1, 12);
  // Winter time is five hours behind UTC, so noon is 17:00 UTC: 1577836800 + 17 * 3600 =
  // 1577898000.
  EXPECT_EQ(getMySQLTime(&t), static_cast<time_t>(1577898000));

  // Starts from unrelated values to show which members are replaced: all date and time parts are,
  // while the fraction, the sign and the time type stay as they were.
  MYSQL_TIME w = dateTime(1999, 9, 9, 9, 9, 9);
  w.second_part = 123;
  w.neg = 1;
  setMySQLTime(&w, 1593619200 + 61);
  EXPECT_EQ(showTime(w), "2020-07-01 12:01:01.000123");
  EXPECT_EQ(w.neg, 1);
  EXPECT_EQ(w.time_type, MYSQL_TIMESTAMP_DATETIME);
}

// An exponent of zero or below leaves the result at 1, so the negative case gives 1 and not a
// fraction.
TEST(MyPower, RepeatedMultiplication) {
  EXPECT_EQ(mypower(2, 10), 1024);
  EXPECT_EQ(mypower(128, 2), 16384);
  EXPECT_EQ(mypower(7, 0), 1);
  EXPECT_EQ(mypower(7, -3), 1);
  EXPECT_EQ(mypower(-3, 3), -27);
}

// Shared by the date and the duration tests; the duration test leaves tz empty and does not apply
// it.
struct TimeCase {
  const char *what;
  const char *tz;
  MYSQL_TIME minval, maxval;
  int n;
  std::vector<std::string> bounds;
};

// The step is the elapsed seconds divided by n, and the last bound is the maximum plus 1000 s,
// which is the 00:16:40 seen in the table. Where that would pass the year 9999, the bound is held
// at 23:59:59.999999. Across the end of daylight saving, 00:00 to 03:00 is four elapsed hours, so
// eight ranges step by 1800 s.
TEST_F(LocalTime, DateTimeBounds) {
  const TimeCase cases[] = {
      {"DATETIME four days four ways",
       "UTC0",
       dateTime(2020, 1, 1),
       dateTime(2020, 1, 5),
       4,
       {"2020-01-01 00:00:00", "2020-01-02 00:00:00", "2020-01-03 00:00:00", "2020-01-04 00:00:00",
        "2020-01-05 00:16:40"}},
      {"DATE bounds keep their time of day",
       "UTC0",
       dateTime(2020, 1, 1, 0, 0, 0, MYSQL_TIMESTAMP_DATE),
       dateTime(2020, 1, 11, 0, 0, 0, MYSQL_TIMESTAMP_DATE),
       4,
       {"2020-01-01 00:00:00", "2020-01-03 12:00:00", "2020-01-06 00:00:00", "2020-01-08 12:00:00",
        "2020-01-11 00:16:40"}},
      {"DATE at its largest value",
       "UTC0",
       dateTime(9999, 12, 30, 0, 0, 0, MYSQL_TIMESTAMP_DATE),
       dateTime(9999, 12, 31, 0, 0, 0, MYSQL_TIMESTAMP_DATE),
       2,
       {"9999-12-30 00:00:00", "9999-12-30 12:00:00", "9999-12-31 00:16:40"}},
      {"DATETIME less than 1000 s below its largest value",
       "UTC0",
       dateTime(9999, 12, 31),
       dateTime(9999, 12, 31, 23, 59),
       2,
       {"9999-12-31 00:00:00", "9999-12-31 11:59:30", "9999-12-31 23:59:59.999999"}},
      {"zero dates",
       "UTC0",
       dateTime(0, 0, 0),
       dateTime(0, 0, 0),
       2,
       {"0000-00-00 00:00:00", "0000-00-00 00:00:00", "0000-01-01 00:16:40"}},
      // Local time steps back an hour at 02:00 EDT on 2020-11-01: the bound
      // that falls to 01:00 EST keeps the 01:30 EDT one before it.
      {"end of daylight saving",
       "EST5EDT,M3.2.0,M11.1.0",
       dateTime(2020, 11, 1),
       dateTime(2020, 11, 1, 3),
       8,
       {"2020-11-01 00:00:00", "2020-11-01 00:30:00", "2020-11-01 01:00:00", "2020-11-01 01:30:00",
        "2020-11-01 01:30:00", "2020-11-01 01:30:00", "2020-11-01 02:00:00", "2020-11-01 02:30:00",
        "2020-11-01 03:16:40"}},
  };
  for (const TimeCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before the split, which converts between local time and seconds in the current
    // zone.
    use(c.tz);
    auto s = newSplit();
    splitDateTimeRange(s.get(), &c.minval, &c.maxval, c.n);
    expectChained(*s, c.n);
    EXPECT_EQ(s->dbtype, static_cast<ub4>(MYSQL_TYPE_DATETIME));
    EXPECT_EQ(s->dsize, kTimeBoundBytes);
    EXPECT_EQ(showBounds(*s), c.bounds);
    // DATE extremes also give DATETIME bounds: ten days in four ranges step by two and a half
    // days, and a DATE could not hold the 12:00 of the second bound.
    for (int i = 0; i <= c.n; ++i) EXPECT_EQ(timeBound(*s, i).time_type, MYSQL_TIMESTAMP_DATETIME);
  }
}

// The step is in whole seconds and the last bound is the maximum plus one second. From -1.5 s to
// 1.5 s in two ranges, 3 / 2 gives 1, so the bounds are -0.5 s and then 2.5 s. At 838:59:59 the
// last bound stays at that value. Durations do not depend on a zone, so no fixture is needed.
TEST(SplitTimeRange, SignedDurations) {
  const TimeCase cases[] = {
      {"negative to positive",
       "",
       duration(true, 10, 0, 0),
       duration(false, 10, 0, 0),
       4,
       {"-10:00:00", "-5:00:00", "0:00:00", "5:00:00", "10:00:01"}},
      {"hours above 24",
       "",
       duration(false, 0, 0, 0),
       duration(false, 500, 0, 0),
       2,
       {"0:00:00", "250:00:00", "500:00:01"}},
      {"whole-second steps keep the minimum's fraction",
       "",
       duration(true, 0, 0, 1, 500000),
       duration(false, 0, 0, 1, 500000),
       2,
       {"-0:00:01.500000", "-0:00:00.500000", "0:00:02.500000"}},
      {"at the largest TIME the server takes",
       "",
       duration(false, 0, 0, 0),
       duration(false, 838, 59, 59),
       2,
       {"0:00:00", "419:29:59", "838:59:59"}},
  };
  for (const TimeCase &c : cases) {
    SCOPED_TRACE(c.what);
    auto s = newSplit();
    splitTimeRange(s.get(), &c.minval, &c.maxval, c.n);
    expectChained(*s, c.n);
    EXPECT_EQ(s->dbtype, static_cast<ub4>(MYSQL_TYPE_TIME));
    EXPECT_EQ(showBounds(*s), c.bounds);
  }
}

struct TextCase {
  const char *what;
  std::string minval, maxval;
  int n;
  int result;
  std::vector<std::string> bounds;  // empty: only the general properties
};

// The bounds keep the common prefix and step through the first differing byte. From a (0x61) to z
// (0x7A) the distance is 25, so four ranges step by 6: a, g, m, s, and the last is z + 1, the
// brace. A distance smaller than the count, as from a to b, brings in a second byte. A final 0xFF
// cannot be raised, so another 0xFF is appended.
TEST(SplitTextRange, BoundsFromTheBytes) {
  const std::string x150(150, 'x');
  const std::string x300(300, 'x');
  const TextCase cases[] = {
      {"apple to zebra", "apple", "zebra", 4, 0, {"a", "g", "m", "s", "{"}},
      {"apple to banana", "apple", "banana", 4, 0, {"ap", "aq", "ar", "as", "bb"}},
      {"second digit carries instead of wrapping", "a\xF0", "b\x10", 32, 0, {}},
      {"second digit capped at the maximum", "a\xF0", "b\x01", 32, 0, {}},
      {"large offsets in both digits", "a\xFF", "p", 20, 0, {}},
      {"minimum a prefix of the maximum",
       "ab",
       "abc",
       4,
       0,
       {"ab", "ab\\x18", "ab0", "abH", "abd"}},
      {"empty minimum", "", "b", 2, 0, {"", "1", "c"}},
      {"maximum byte 0xFF", "a", "\xFF", 2, 0, {"a", "\\xB0", "\\xFF\\xFF"}},
      {"prefix longer than 100 bytes", x150 + "a", x150 + "z", 4, 0, {}},
      {"equal values", "same", "same", 4, 0, {"same", "same", "same", "same", "samf"}},
      {"prefix longer than a bound can hold", x300 + "a", x300 + "b", 4, kTextNeedsServer, {}},
      {"first differing byte of the maximum below the minimum's",
       "apple",
       "Zebra",
       4,
       kTextNeedsServer,
       {"apple", "apple", "apple", "apple", "Zebrb"}},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.what);
    auto s = newSplit();
    const int r =
        splitTextRange(s.get(), reinterpret_cast<const text *>(c.minval.data()), c.minval.size(),
                       reinterpret_cast<const text *>(c.maxval.data()), c.maxval.size(), c.n);
    EXPECT_EQ(r, c.result);
    // Holds for kTextNeedsServer as well: the ranges are already numbered and chained, with
    // provisional bounds, before the server places them.
    expectChained(*s, c.n);
    EXPECT_EQ(s->dbtype, static_cast<ub4>(MYSQL_TYPE_STRING));
    if (!c.bounds.empty()) {
      EXPECT_EQ(showBounds(*s), c.bounds);
    }
    if (r != 0) continue;  // the server places these bounds
    // In byte order: the first bound no higher than the minimum, the bounds
    // never decreasing, the last one above the maximum.
    EXPECT_LE(boundBytes(*s, 0), c.minval);
    // std::string compares bytes as unsigned, so 0xFF sorts above every letter here, in line with
    // the byte order being tested. Equal neighbours are allowed: they are empty ranges.
    for (int i = 1; i <= c.n; ++i) {
      EXPECT_LE(boundBytes(*s, i - 1), boundBytes(*s, i)) << i;
    }
    EXPECT_GT(boundBytes(*s, c.n), c.maxval);
  }
}

TEST(SplitTextRange, CarriedBoundsExactly) {
  auto s = newSplit();
  // d = 1 and 32 ranges: two digits, step 1, the second byte 0xF0 + i.
  splitTextRange(s.get(), reinterpret_cast<const text *>("a\xF0"), 2,
                 reinterpret_cast<const text *>("b\x10"), 2, 32);
  std::vector<std::string> b = showBounds(*s);
  // The two bytes act as one number in base 256. Bound 15 is 0xF0 + 15 = 0xFF; bound 16 carries
  // into the first byte and gives b, 0x00; bound 31 is 0xF0 + 31 = 0x10F, so b, 0x0F. The last
  // bound is the maximum's second byte plus one, 0x11.
  EXPECT_EQ(b[15], "a\\xFF");
  EXPECT_EQ(b[16], "b\\x00");
  EXPECT_EQ(b[31], "b\\x0F");
  EXPECT_EQ(b[32], "b\\x11");
  // Past the maximum's first two bytes the bounds stay there.
  splitTextRange(s.get(), reinterpret_cast<const text *>("a\xF0"), 2,
                 reinterpret_cast<const text *>("b\x01"), 2, 32);
  b = showBounds(*s);
  // Bound 17 reaches the maximum exactly, 0xF0 + 17 = 0x101. Bounds 18 to 31 would pass it and are
  // held there, leaving empty ranges, and only the last bound goes one higher.
  EXPECT_EQ(b[17], "b\\x01");
  EXPECT_EQ(b[31], "b\\x01");
  EXPECT_EQ(b[32], "b\\x02");
  // A common prefix of 150 bytes is kept whole.
  const std::string x150(150, 'x');
  const std::string lo = x150 + "a", hi = x150 + "z";
  splitTextRange(s.get(), reinterpret_cast<const text *>(lo.data()), lo.size(),
                 reinterpret_cast<const text *>(hi.data()), hi.size(), 4);
  // The size is the 150 prefix bytes plus one stepping byte, enough because the distance from a to
  // z, 25, is not below the four ranges.
  EXPECT_EQ(s->dsize, 151u);
  EXPECT_EQ(boundBytes(*s, 1), x150 + "g");
  EXPECT_EQ(boundBytes(*s, 4), x150 + "{");
}

}  // namespace
