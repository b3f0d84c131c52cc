// Balancing key ranges by row estimates: EXPLAIN of a range query tells how
// many rows the key's index holds between two bounds. The ranges of the
// value arithmetic get one estimate each; on a skewed key the span is cut
// into finer pieces where the rows gather, and the inner bounds are laid at
// equal estimated row counts. The estimates of short and of long ranges are
// not alike (Regime below): what they mean is learnt on the way. Which
// bounds a key has is key_ranges.cpp's business, how a bound reads as a
// point on a line key_points.cpp's.
#include "parallel/range_balance.h"

#include <mysql.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "db/holders.h"
#include "parallel/key_points.h"

namespace {

// Ranges whose largest estimate lies within this factor of the mean stay;
// text keys, whose bounds cost nothing more to place, are held to a closer one.
constexpr double kEvenEnough = 1.5;
constexpr double kTextEvenEnough = 1.2;
// Fewer estimated rows than this in all are not worth the statements.
constexpr double kMinRows = 4096;
// A piece being refined is cut into this many.
constexpr int kFanout = 16;
// Parts whose estimates add up to this share of their whole's (about a
// half) were counted where the whole was a doubled guess (see Regime).
constexpr double kCountedShare = 0.3;
constexpr double kGuessedShare = 0.72;
// Parts whose estimates add up to within this factor of their whole's are
// estimated alike.
constexpr double kAlikeShare = 0.8;
// Pieces of more than 1/kGrain of one range's share are refined while the
// budget lasts, unless they came from a piece whose parts all held about
// as many rows.
constexpr int kGrain = 2;
// Refined cuts this even are kept; less even ones get at most kPasses - 1
// more passes that refine the ranges heavier than their share, when the
// estimates of the ranges can be compared.
constexpr double kEvenAfterRefining = 1.15;
constexpr int kPasses = 2;

// The statements one balancing may run on refining pieces, a few per
// range, and besides those the ones that weigh the ranges of the new bounds.
int refineBudget(int n) { return std::min(1024, 64 + 24 * n); }
int weighBudget(int n) { return 32 + 3 * n; }

// ---- estimates --------------------------------------------------------------

constexpr unsigned kExplainCols = 16;
constexpr unsigned long kExplainCell = 96;

// One prepared EXPLAIN with its result slots, every column as text; the
// columns "type" and "rows" are found by name on the first run (their
// places differ between servers).
struct Explain {
  StmtHolder stmt;
  bool bound = false;
  int typeCol = -1;
  int rowsCol = -1;
  char cell[kExplainCols][kExplainCell];
  unsigned long len[kExplainCols];
  my_bool isnull[kExplainCols];
  MYSQL_BIND res[kExplainCols];
};

// What an EXPLAIN must show for its rows to count.
enum ExplainKind {
  kRangeScan,   // a range of the key's index
  kNullLookup,  // a look-up of the key's index
  kAnyPlan      // any plan: the engine's count of the table's rows
};

std::unique_ptr<Explain> prepareExplain(MYSQL *conn, const char *sql) {
  auto e = std::make_unique<Explain>();
  e->stmt.reset(mysql_stmt_init(conn));
  if (!e->stmt || mysql_stmt_prepare(e->stmt.get(), sql, std::strlen(sql)) != 0) return nullptr;
  return e;
}

bool bindExplainResult(Explain *e) {
  MYSQL_RES *meta = mysql_stmt_result_metadata(e->stmt.get());
  if (meta == nullptr) return false;
  const unsigned ncols = mysql_num_fields(meta);
  for (unsigned i = 0; i < ncols && i < kExplainCols; ++i) {
    const char *name = mysql_fetch_field_direct(meta, i)->name;
    if (std::strcmp(name, "type") == 0) e->typeCol = static_cast<int>(i);
    if (std::strcmp(name, "rows") == 0) e->rowsCol = static_cast<int>(i);
  }
  mysql_free_result(meta);
  if (ncols == 0 || ncols > kExplainCols || e->typeCol < 0 || e->rowsCol < 0) return false;
  // The library reads one bind record per result column of the server's count.
  if (mysql_stmt_field_count(e->stmt.get()) != ncols) return false;
  std::memset(e->res, 0, sizeof e->res);
  for (unsigned i = 0; i < ncols; ++i) {
    e->res[i].buffer_type = MYSQL_TYPE_STRING;
    e->res[i].buffer = e->cell[i];
    e->res[i].buffer_length = kExplainCell - 1;
    e->res[i].length = &e->len[i];
    e->res[i].is_null = &e->isnull[i];
  }
  if (mysql_stmt_bind_result(e->stmt.get(), e->res) != 0) return false;
  e->bound = true;
  return true;
}

// Runs e and reads its estimate. Returns 0 with *rows set (0 when the
// server knows that nothing matches), or -1 when the statement failed or
// the plan is not of the kind wanted: then no estimate of this key counts.
int runExplain(Explain *e, ExplainKind kind, double *rows) {
  MYSQL_STMT *stmt = e->stmt.get();
  if (mysql_stmt_execute(stmt) != 0) return -1;
  if (!e->bound && !bindExplainResult(e)) {
    mysql_stmt_free_result(stmt);
    return -1;
  }
  int found = 0;
  char type[16] = "";
  bool typeNull = true, rowsNull = true, rowsBad = false;
  double r = 0;
  int rc;
  while ((rc = mysql_stmt_fetch(stmt)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
    if (++found != 1) continue;
    const int t = e->typeCol, c = e->rowsCol;
    typeNull = e->isnull[t] != 0;
    rowsNull = e->isnull[c] != 0;
    if (!typeNull) {
      const size_t n = std::min<size_t>(e->len[t], sizeof type - 1);
      std::memcpy(type, e->cell[t], n);
      type[n] = 0;
    }
    if (!rowsNull) {
      e->cell[c][std::min<unsigned long>(e->len[c], kExplainCell - 1)] = 0;
      char *end = nullptr;
      r = std::strtod(e->cell[c], &end);
      rowsBad = end == e->cell[c] || !(r >= 0);
    }
  }
  mysql_stmt_free_result(stmt);
  if (rc != MYSQL_NO_DATA || found != 1 || rowsBad) return -1;
  if (typeNull && rowsNull) {
    // No plan at all: the server proved that no row matches.
    *rows = 0;
    return 0;
  }
  if (typeNull || rowsNull) return -1;
  bool usable;
  switch (kind) {
    case kRangeScan:
      usable = std::strcmp(type, "range") == 0;
      break;
    case kNullLookup:
      usable = std::strcmp(type, "ref") == 0 || std::strcmp(type, "ref_or_null") == 0 ||
               std::strcmp(type, "range") == 0;
      break;
    default:
      usable = true;
  }
  if (!usable) return -1;
  *rows = r;
  return 0;
}

// The statements of one balancing and the bounds they are run with, bound
// in the split's own form as the workers bind them.
struct Estimator {
  std::unique_ptr<Explain> range;  // EXPLAIN SELECT 1 FROM t WHERE k >= ? AND k < ?
  std::unique_ptr<Explain> nulls;  // EXPLAIN SELECT 1 FROM t WHERE k IS NULL
  std::unique_ptr<Explain> table;  // EXPLAIN SELECT 1 FROM t, where tableRows is not known
  double tableRows = -1;           // the table's estimate when the caller had it
  alignas(MYSQL_TIME) text lo[kBoundBytes];
  alignas(MYSQL_TIME) text hi[kBoundBytes];
  unsigned long lolen = 0;
  unsigned long hilen = 0;
  MYSQL_BIND param[2];
  int queries = 0;  // statements run
  int budget = 0;   // statements allowed in all
  // InnoDB never estimates more than half the table's rows for a range:
  // an estimate this large may stand for many more rows. 0: no such limit known.
  double cap = 0;
  // The least and the largest key of a range (SELECT MIN(k) / MAX(k) ...
  // WHERE k >= ? AND k < ?), prepared when first wanted; their results in
  // the split's own form.
  MYSQL *conn = nullptr;
  char extentSql[2][1024] = {};
  StmtHolder extent[2];
  bool extentFailed = false;
  ub4 dbtype = 0;
  alignas(MYSQL_TIME) text got[kBoundBytes];
  unsigned long gotlen = 0;
  my_bool gotnull = 0;
};

bool openEstimator(Estimator *e, MYDATABASE *db, const char *t, const char *k, ub4 dbtype, int n,
                   double tableRows) {
  char sql[1024];
  const int len =
      std::snprintf(sql, sizeof sql, "EXPLAIN SELECT 1 FROM %s WHERE %s >= ? AND %s < ?", t, k, k);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof sql) return false;
  e->range = prepareExplain(db->conn, sql);
  if (!e->range || mysql_stmt_param_count(e->range->stmt.get()) != 2) return false;
  std::memset(e->param, 0, sizeof e->param);
  text *buf[2] = {e->lo, e->hi};
  unsigned long *lens[2] = {&e->lolen, &e->hilen};
  for (int i = 0; i < 2; ++i) {
    e->param[i].buffer_type = static_cast<enum_field_types>(dbtype);
    e->param[i].buffer = buf[i];
    e->param[i].buffer_length = kBoundBytes;
    e->param[i].length = lens[i];
  }
  if (mysql_stmt_bind_param(e->range->stmt.get(), e->param) != 0) return false;
  std::snprintf(sql, sizeof sql, "EXPLAIN SELECT 1 FROM %s WHERE %s IS NULL", t, k);
  e->nulls = prepareExplain(db->conn, sql);
  e->tableRows = tableRows;
  if (tableRows < 0) {
    std::snprintf(sql, sizeof sql, "EXPLAIN SELECT 1 FROM %s", t);
    e->table = prepareExplain(db->conn, sql);
  }
  e->budget = refineBudget(n) + 2 * weighBudget(n);
  e->conn = db->conn;
  e->dbtype = dbtype;
  for (int i = 0; i < 2; ++i) {
    const int m = std::snprintf(e->extentSql[i], sizeof e->extentSql[i],
                                "SELECT %s(%s) FROM %s WHERE %s >= ? AND %s < ?",
                                i == 0 ? "MIN" : "MAX", k, t, k, k);
    if (m <= 0 || static_cast<size_t>(m) >= sizeof e->extentSql[i]) e->extentFailed = true;
  }
  return e->nulls && (e->table || tableRows >= 0);
}

// The least (which 0) or largest (which 1) key with lo <= key < hi into
// out (room for kBoundBytes), in the split's form; *none when the range
// holds no key. Returns 0, or -1 when there is no answer (then none is
// asked again).
int keyExtent(Estimator *e, int which, const text *lo, ub4 lolen, const text *hi, ub4 hilen,
              text *out, ub4 *outlen, bool *none) {
  if (e->extentFailed || e->queries >= e->budget) return -1;
  StmtHolder &st = e->extent[which];
  if (!st) {
    st.reset(mysql_stmt_init(e->conn));
    const char *sql = e->extentSql[which];
    if (!st || mysql_stmt_prepare(st.get(), sql, std::strlen(sql)) != 0 ||
        mysql_stmt_param_count(st.get()) != 2 || mysql_stmt_field_count(st.get()) != 1) {
      st.reset();
      e->extentFailed = true;
      return -1;
    }
  }
  ++e->queries;
  std::memcpy(e->lo, lo, lolen);
  std::memcpy(e->hi, hi, hilen);
  e->lolen = lolen;
  e->hilen = hilen;
  MYSQL_BIND res = {};
  // Integers beyond 64 bits and texts come back as text, as their bounds are.
  const bool asText = e->dbtype == MYSQL_TYPE_NEWDECIMAL || e->dbtype == MYSQL_TYPE_STRING;
  res.buffer_type = static_cast<enum_field_types>(asText ? ub4{MYSQL_TYPE_STRING} : e->dbtype);
  res.buffer = e->got;
  res.buffer_length = kMaxBoundLength;
  res.length = &e->gotlen;
  res.is_null = &e->gotnull;
  std::memset(e->got, 0, sizeof e->got);
  e->gotlen = 0;
  if (mysql_stmt_bind_param(st.get(), e->param) != 0 ||
      mysql_stmt_bind_result(st.get(), &res) != 0 || mysql_stmt_execute(st.get()) != 0) {
    e->extentFailed = true;
    return -1;
  }
  const int rc = mysql_stmt_fetch(st.get());
  mysql_stmt_free_result(st.get());
  if (rc != 0) {
    e->extentFailed = true;
    return -1;
  }
  *none = e->gotnull != 0;
  if (!*none) {
    *outlen = asText ? static_cast<ub4>(std::min<unsigned long>(e->gotlen, kMaxBoundLength))
              : e->dbtype == MYSQL_TYPE_LONG || e->dbtype == MYSQL_TYPE_FLOAT ? 4
              : e->dbtype == MYSQL_TYPE_LONGLONG || e->dbtype == MYSQL_TYPE_DOUBLE
                  ? 8
                  : kTimeBoundBytes;
    std::memcpy(out, e->got, kBoundBytes);
  }
  return 0;
}

// Estimated rows with lo <= key < hi; -1 when there is no estimate.
int estimateRows(Estimator *e, const text *lo, ub4 lolen, const text *hi, ub4 hilen, double *rows) {
  if (lolen == hilen && std::memcmp(lo, hi, lolen) == 0) {
    *rows = 0;  // an empty range
    return 0;
  }
  if (e->queries >= e->budget) return -1;
  ++e->queries;
  std::memcpy(e->lo, lo, lolen);
  std::memcpy(e->hi, hi, hilen);
  e->lolen = lolen;
  e->hilen = hilen;
  return runExplain(e->range.get(), kRangeScan, rows);
}

bool mayBeCapped(const Estimator *e, double rows) { return e->cap > 0 && rows >= e->cap; }

// ---- the key as a line --------------------------------------------------------

long long floorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Integer keys and the microseconds of date-time and time keys: points are
// exact integers, and unit is the least step between bounds worth making.
struct IntLine {
  using Point = KEYINT;
  enum Form { kInteger, kDateTime, kTime };
  ub4 dbtype;
  Form form;
  KEYINT unit;

  bool read(const text *b, ub4 len, KEYINT *p) const {
    if (form == kInteger) return readIntBound(b, len, dbtype, p);
    if (len != kTimeBoundBytes) return false;
    MYSQL_TIME t;
    std::memcpy(&t, b, sizeof t);
    if (form == kTime) {
      *p = timeMicros(t);
      return true;
    }
    const long long days = daysFromCivil(t.year, t.month ? t.month : 1, t.day ? t.day : 1);
    *p = ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
    *p = *p * 1000000 + t.second_part;
    return true;
  }

  ub4 write(KEYINT p, text *out) const {
    if (form == kInteger) return writeIntBound(p, dbtype, out);
    MYSQL_TIME t{};
    if (form == kTime) {
      t = timeFromMicros(static_cast<long long>(p));
    } else {
      // Floor division: the days before 0000-03-01 count negative.
      const long long us = static_cast<long long>(p);
      const long long secs = floorDiv(us, 1000000);
      const long long day = floorDiv(secs, 86400);
      const long long sod = secs - day * 86400;
      long long y;
      civilFromDays(day, &y, &t.month, &t.day);
      t.year = static_cast<unsigned>(y);
      t.hour = static_cast<unsigned>(sod / 3600);
      t.minute = static_cast<unsigned>(sod / 60 % 60);
      t.second = static_cast<unsigned>(sod % 60);
      t.second_part = static_cast<unsigned long>(us - secs * 1000000);
      t.time_type = MYSQL_TIMESTAMP_DATETIME;
    }
    std::memset(out, 0, kTimeBoundBytes);
    std::memcpy(out, &t, sizeof t);
    return kTimeBoundBytes;
  }
};

// Floating-point keys, FLOAT ones held as doubles between the bounds.
struct FloatLine {
  using Point = double;
  ub4 dbtype;

  bool read(const text *b, ub4 len, double *p) const {
    if (dbtype == MYSQL_TYPE_FLOAT && len == sizeof(float)) {
      float f;
      std::memcpy(&f, b, sizeof f);
      *p = f;
    } else if (dbtype == MYSQL_TYPE_DOUBLE && len == sizeof(double)) {
      std::memcpy(p, b, sizeof *p);
    } else {
      return false;
    }
    return std::isfinite(*p);
  }

  ub4 write(double p, text *out) const {
    if (dbtype == MYSQL_TYPE_FLOAT) {
      const float f = static_cast<float>(p);
      std::memcpy(out, &f, sizeof f);
      return sizeof f;
    }
    std::memcpy(out, &p, sizeof p);
    return sizeof p;
  }
};

// Cuts [lo, hi) into at most k pieces of equal width, whole units each:
// fills pts[0] = lo < pts[1] < ... < pts[m] = hi and returns m, 1 when
// the piece cannot be cut.
int cutPiece(const IntLine &line, KEYINT lo, KEYINT hi, int k, KEYINT *pts) {
  const KEYINT units = (hi - lo) / line.unit;
  const int m = units < k ? static_cast<int>(units) : k;
  pts[0] = lo;
  if (m < 2) {
    pts[1] = hi;
    return 1;
  }
  for (int j = 1; j < m; ++j) pts[j] = lo + line.unit * (units * j / m);
  pts[m] = hi;
  return m;
}

double between(double lo, double hi, double f) {
  const double w = hi - lo;
  const double p = std::isfinite(w) ? lo + w * f : lo * (1 - f) + hi * f;
  return std::min(std::max(p, lo), hi);
}

int cutPiece(const FloatLine &, double lo, double hi, int k, double *pts) {
  int m = 0;
  pts[0] = lo;
  for (int j = 1; j < k; ++j) {
    const double p = between(lo, hi, static_cast<double>(j) / k);
    if (p > pts[m] && p < hi) pts[++m] = p;
  }
  pts[++m] = hi;
  return m;
}

// The point at fraction f of [lo, hi), rounded to whole units from lo.
KEYINT pointAt(const IntLine &line, KEYINT lo, KEYINT hi, double f) {
  const KEYINT units = (hi - lo) / line.unit;
  KEYINT m = static_cast<KEYINT>(std::llround(static_cast<long double>(units) * f));
  m = std::min(std::max(m, KEYINT{0}), units);
  return std::min(lo + m * line.unit, hi);
}

double pointAt(const FloatLine &, double lo, double hi, double f) { return between(lo, hi, f); }

// Text keys: a point is the number, in base radix, of the `digits`
// characters after the outer bounds' common prefix, each read as its place
// in an alphabet whose byte order is the key's collation order (with
// case-insensitive collations, lower-case letters read as upper-case ones).
// A character outside the alphabet reads as the nearest one below it, so
// points are a floor of the key's place; bounds written from points are
// plain ASCII after the prefix, which every character set takes.
struct TextLine {
  using Point = KEYINT;
  const char *alpha;  // the alphabet, ascending
  int radix;          // characters in it
  bool fold;          // lower-case letters read as upper-case
  int digits;         // characters a point stands for
  text prefix[kBoundBytes];
  ub4 plen;

  int foldByte(text c) const { return fold && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

  bool read(const text *b, ub4 len, KEYINT *p) const {
    if (len < plen) {
      // Only the empty lower bound below the prefix: the line's start.
      if (len != 0) return false;
      *p = -1;
      return true;
    }
    for (ub4 i = 0; i < plen; ++i) {
      if (foldByte(b[i]) != foldByte(prefix[i])) return false;
    }
    KEYINT v = 0;
    int j = 0;
    for (; j < digits && plen + static_cast<ub4>(j) < len; ++j) {
      const int c = foldByte(b[plen + static_cast<ub4>(j)]);
      int d = radix - 1;
      if (c < 0x80) {
        while (d >= 0 && static_cast<unsigned char>(alpha[d]) > c) --d;
      }
      if (d < 0) {
        // Below the whole alphabet: just below the digits read so far.
        for (int r = j; r < digits; ++r) v *= radix;
        *p = v - 1;
        return true;
      }
      v = v * radix + d;
      if (static_cast<unsigned char>(alpha[d]) != c) {
        // Between two characters: the highest point below the next one.
        for (++j; j < digits; ++j) v = v * radix + (radix - 1);
        *p = v;
        return true;
      }
    }
    for (; j < digits; ++j) v *= radix;
    *p = v;
    return true;
  }

  ub4 write(KEYINT p, text *out) const {
    std::memcpy(out, prefix, plen);
    if (p < 0) return plen;
    text d[kBoundBytes];
    for (int j = digits - 1; j >= 0; --j) {
      d[j] = static_cast<text>(alpha[static_cast<int>(p % radix)]);
      p /= radix;
    }
    int used = digits;
    while (used > 0 && d[used - 1] == static_cast<text>(alpha[0])) --used;  // "AB0" reads as "AB"
    std::memcpy(out + plen, d, static_cast<size_t>(used));
    return plen + static_cast<ub4>(used);
  }
};

int cutPiece(const TextLine &, KEYINT lo, KEYINT hi, int k, KEYINT *pts) {
  return cutPiece(IntLine{MYSQL_TYPE_STRING, IntLine::kInteger, 1}, lo, hi, k, pts);
}

// The point at fraction f of [lo, hi); spans of a text line pass the range
// of a long long.
KEYINT pointAt(const TextLine &, KEYINT lo, KEYINT hi, double f) {
  const KEYINT units = hi - lo;
  KEYINT m = static_cast<KEYINT>(static_cast<long double>(units) * f + 0.5L);
  m = std::min(std::max(m, KEYINT{0}), units);
  return lo + m;
}

// The alphabet of a collation: all of printable ASCII where the collation
// compares bytes; without the lower-case letters where it folds case the
// way the general collations do; digits and capitals alone for the
// collations of the Unicode algorithm, which order punctuation apart.
void chooseAlphabet(const char *collation, TextLine *line) {
  static const char kBytes[] =
      "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
      "abcdefghijklmnopqrstuvwxyz{|}~";
  static const char kGeneral[] =
      "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`{|}~";
  static const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const bool bytes = std::strcmp(collation, "binary") == 0 || std::strstr(collation, "_bin");
  const bool general = std::strstr(collation, "general") || std::strstr(collation, "swedish") ||
                       std::strstr(collation, "chinese") || std::strstr(collation, "japanese");
  line->alpha = bytes ? kBytes : general ? kGeneral : kAlnum;
  line->radix = static_cast<int>(std::strlen(line->alpha));
  line->fold = !bytes;
  // Points within 100 bits.
  line->digits = 0;
  KEYINT span = 1;
  while (span < (KEYINT{1} << 100) / line->radix) {
    span *= line->radix;
    ++line->digits;
  }
}

// ---- what the estimates mean ------------------------------------------------

// InnoDB counts the rows of a range over a few pages exactly but doubles its
// guess for a longer one, so the estimates of a short and of a long range
// are not alike. A piece whose parts add up to about half its estimate was
// guessed where its parts were counted; halving such a piece until its
// halves are counted brackets the length where counting ends. Estimates at
// or above `guessed` are then taken as guesses (divided by `ratio`), those
// at or below `counted` as counts, and the others by the nearer of the two.
// Until a piece shows it, estimates count as they are (as on engines that
// estimate every range alike).
struct Regime {
  double counted = 0;  // the largest estimate seen to be a count
  double guessed = 0;  // the smallest estimate seen to be a guess; 0: none seen
  double ratio = 1;    // a guess over the count of the same rows
  bool bracketed = false;

  double rowsOf(double e) const {
    if (guessed <= 0 || e <= counted) return e;
    return e >= guessed || e * e >= counted * guessed ? e / ratio : e;
  }
};

// Parts estimated at about half their whole: a guess cut into counts.
bool guessIntoCounts(double whole, double parts) {
  return whole >= 64 && parts >= kCountedShare * whole && parts <= kGuessedShare * whole;
}

// Parts estimated at about their whole: the same kind of estimate.
bool alike(double whole, double parts) {
  return parts >= kAlikeShare * whole && parts <= whole / kAlikeShare;
}

void noteGuess(Regime *r, double whole, double parts, double largestPart) {
  r->guessed = r->guessed > 0 ? std::min(r->guessed, whole) : whole;
  r->counted = std::max(r->counted, largestPart);
  r->ratio = std::clamp(whole / parts, 1.5, 3.0);
}

// ---- pieces and cuts --------------------------------------------------------

template <typename Point>
struct Piece {
  Point lo, hi;  // lo <= key < hi
  double est;    // its own estimate
  double root;   // the estimate of the piece whose rows it shares (its own, or an ancestor's)
  double share;  // the part of those rows it holds
  int top;       // the range it lies in
  bool capped;   // its estimate may stand for more rows
  bool settled;  // refined no further
  double rows;   // its weight: the root's rows as the regime reads them, times share
};

template <typename Line>
using PieceList = std::vector<Piece<typename Line::Point>>;

template <typename Point>
Piece<Point> ownPiece(Point lo, Point hi, double est, int top, const Estimator *e) {
  return {lo, hi, est, est, 1.0, top, mayBeCapped(e, est), false, est};
}

template <typename Line>
void reweigh(const Regime &regime, PieceList<Line> *pieces) {
  for (auto &p : *pieces) p.rows = regime.rowsOf(p.root) * p.share;
}

// Estimates the parts of [lo, hi) between the points pts[0..m].
template <typename Line>
int estimateParts(const Line &line, Estimator *est, const typename Line::Point *pts, int m,
                  double *rows) {
  for (int j = 0; j < m; ++j) {
    text lo[kBoundBytes], hi[kBoundBytes];
    const ub4 ll = line.write(pts[j], lo), hl = line.write(pts[j + 1], hi);
    if (estimateRows(est, lo, ll, hi, hl, &rows[j]) != 0) return -1;
  }
  return 0;
}

// After a guess was seen cut into counts: halves the piece [lo, hi) of
// estimate e, and then its larger half, while the halves are guesses too,
// so that the smallest guess and the largest count seen lie a few pages
// apart. Returns -1 when an estimate is missing.
template <typename Line>
int bracketCounting(const Line &line, Estimator *est, Regime *regime, typename Line::Point lo,
                    typename Line::Point hi, double e, int n) {
  using Point = typename Line::Point;
  regime->bracketed = true;
  while (est->queries + 2 <= est->budget - weighBudget(n)) {
    Point pts[3];
    if (cutPiece(line, lo, hi, 2, pts) != 2) return 0;
    double rows[2];
    if (estimateParts(line, est, pts, 2, rows) != 0) return -1;
    const double sum = rows[0] + rows[1], most = std::max(rows[0], rows[1]);
    if (most > kEvenEnough * std::min(rows[0], rows[1])) return 0;  // halves unlike
    if (guessIntoCounts(e, sum)) {
      noteGuess(regime, e, sum, most);
      return 0;
    }
    if (!alike(e, sum)) return 0;
    regime->guessed = std::min(regime->guessed, std::min(rows[0], rows[1]));  // both guesses
    const int j = rows[0] >= rows[1] ? 0 : 1;
    lo = pts[j];
    hi = pts[j + 1];
    e = rows[j];
  }
  return 0;
}

// The least point above the key value p, for the end of a piece that
// holds p; false for lines whose points are no key values.
bool pointAbove(const IntLine &line, KEYINT p, KEYINT *above) {
  *above = p + line.unit;
  return true;
}

bool pointAbove(const FloatLine &line, double p, double *above) {
  if (line.dbtype == MYSQL_TYPE_FLOAT) {
    *above = std::nextafter(static_cast<float>(p), std::numeric_limits<float>::infinity());
  } else {
    *above = std::nextafter(p, std::numeric_limits<double>::infinity());
  }
  return std::isfinite(*above);
}

bool pointAbove(const TextLine &, KEYINT, KEYINT *) { return false; }

// A piece that holds no key.
template <typename Point>
Piece<Point> emptyPiece(Point lo, Point hi, int top, const Estimator *e) {
  Piece<Point> p = ownPiece(lo, hi, 0.0, top, e);
  p.settled = true;
  return p;
}

// Narrows the capped piece p to the keys it holds: the empty stretches
// before its least and after its largest key become pieces of no rows, so
// that halving goes on where the rows are (a few keys far out, as the
// largest values of the type, leave the rows in a tiny part of the span,
// which halving by value would reach only after dozens of steps). Appends
// the pieces to out; false when the server gave no answer (p is appended
// as it is).
template <typename Line>
bool narrowToKeys(const Line &line, Estimator *est, const Piece<typename Line::Point> &p,
                  PieceList<Line> *out) {
  using Point = typename Line::Point;
  Point probe;
  if (!pointAbove(line, p.lo, &probe)) {
    out->push_back(p);
    return false;
  }
  text lo[kBoundBytes] = {}, hi[kBoundBytes] = {}, key[2][kBoundBytes] = {};
  const ub4 ll = line.write(p.lo, lo), hl = line.write(p.hi, hi);
  ub4 kl[2] = {0, 0};
  bool none = false;
  Point at[2];
  for (int which = 0; which < 2 && !none; ++which) {
    if (keyExtent(est, which, lo, ll, hi, hl, key[which], &kl[which], &none) != 0 ||
        (!none && !line.read(key[which], kl[which], &at[which]))) {
      out->push_back(p);
      return false;
    }
  }
  if (none) {
    out->push_back(emptyPiece(p.lo, p.hi, p.top, est));
    return true;
  }
  Point end;
  if (!pointAbove(line, at[1], &end) || end > p.hi) end = p.hi;
  Point start = at[0] < p.lo ? p.lo : at[0];
  if (start > end) start = end;
  if (start > p.lo) out->push_back(emptyPiece(p.lo, start, p.top, est));
  Piece<Point> keys = p;
  keys.lo = start;
  keys.hi = end;
  out->push_back(keys);
  if (end < p.hi) out->push_back(emptyPiece(end, p.hi, p.top, est));
  return true;
}

// A half whose estimate lies below this part of its capped sibling's
// holds next to nothing: the sibling is narrowed to its keys.
constexpr double kNearlyEmpty = 1.0 / 64;

// Estimates the ranges between the n + 1 points b (bytes bb, lens bl): one
// piece per range, a piece whose estimate may be capped halved until no
// half's is (at most four pieces of a table can be capped at once, so this
// stays cheap even where the rows gather in a millionth of the span; a
// capped half beside a nearly empty one is first narrowed to its keys).
// Returns 0, or -1 when any estimate is missing.
template <typename Line>
int estimatePieces(const Line &line, Estimator *est, const typename Line::Point *b,
                   text (*bb)[kBoundBytes], const ub4 *bl, int n, PieceList<Line> *out) {
  using Point = typename Line::Point;
  out->clear();
  for (int i = 0; i < n; ++i) {
    double rows;
    if (estimateRows(est, bb[i], bl[i], bb[i + 1], bl[i + 1], &rows) != 0) return -1;
    out->push_back(ownPiece(b[i], b[i + 1], rows, i, est));
  }
  for (;;) {
    PieceList<Line> next;
    bool any = false;
    for (const auto &p : *out) {
      Point pts[3];
      if (!p.capped || cutPiece(line, p.lo, p.hi, 2, pts) != 2) {
        next.push_back(p);
        continue;
      }
      any = true;
      double rows[2];
      if (estimateParts(line, est, pts, 2, rows) != 0) return -1;
      for (int j = 0; j < 2; ++j) {
        const Piece<Point> half = ownPiece(pts[j], pts[j + 1], rows[j], p.top, est);
        if (half.capped && rows[1 - j] < kNearlyEmpty * rows[j]) {
          narrowToKeys(line, est, half, &next);
        } else {
          next.push_back(half);
        }
      }
    }
    out->swap(next);
    if (!any) break;
  }
  return 0;
}

// The rows of each range (nulls go to the first) and how far the largest
// lies above the mean.
template <typename Line>
double unevenness(const PieceList<Line> &pieces, double nulls, int n, double *total) {
  std::vector<double> rows(static_cast<size_t>(n), 0.0);
  rows[0] = nulls;
  for (const auto &p : pieces) rows[static_cast<size_t>(p.top)] += p.rows;
  double sum = 0, most = 0;
  for (double r : rows) {
    sum += r;
    most = std::max(most, r);
  }
  *total = sum;
  return sum > 0 ? most / (sum / n) : 1.0;
}

// Cuts piece pick of pieces into parts (at most k): the parts of a capped
// piece count by their own estimates, those of another share its rows by
// theirs; with settle, parts of alike rows are refined no further. A guess
// cut into counts teaches the regime. Returns the number of parts (1 when
// the piece cannot be cut, which settles it), or -1 when an estimate is
// missing.
template <typename Line>
int splitPiece(const Line &line, Estimator *est, Regime *regime, PieceList<Line> *pieces,
               size_t pick, int k, int n, bool settle) {
  using Point = typename Line::Point;
  const Piece<Point> parent = (*pieces)[pick];
  Point pts[kFanout + 1];
  const int m = cutPiece(line, parent.lo, parent.hi, k, pts);
  if (m < 2) {
    (*pieces)[pick].settled = true;
    return 1;
  }
  double rows[kFanout];
  if (estimateParts(line, est, pts, m, rows) != 0) return -1;
  double sum = 0, least = rows[0], most = 0;
  bool anyCapped = false;
  for (int j = 0; j < m; ++j) {
    sum += rows[j];
    least = std::min(least, rows[j]);
    most = std::max(most, rows[j]);
    anyCapped = anyCapped || mayBeCapped(est, rows[j]);
  }
  const double mean = sum / m;
  const bool even =
      !anyCapped && sum > 0 && most <= mean * kEvenEnough && least >= mean / kEvenEnough;
  // Only parts of alike rows tell what the estimates are: a count among
  // guesses would pull their sum anywhere.
  if (even && !parent.capped && guessIntoCounts(parent.est, sum)) {
    noteGuess(regime, parent.est, sum, most);
    if (!regime->bracketed &&
        bracketCounting(line, est, regime, parent.lo, parent.hi, parent.est, n) != 0) {
      return -1;
    }
  }
  std::vector<Piece<Point>> parts;
  for (int j = 0; j < m; ++j) {
    Piece<Point> p = ownPiece(pts[j], pts[j + 1], rows[j], parent.top, est);
    if (!parent.capped) {
      p.root = parent.root;
      p.share = sum > 0 ? parent.share * rows[j] / sum : parent.share / m;
    }
    p.settled = even && settle;
    parts.push_back(p);
  }
  pieces->erase(pieces->begin() + static_cast<long>(pick));
  pieces->insert(pieces->begin() + static_cast<long>(pick), parts.begin(), parts.end());
  return m;
}

// Near the length where InnoDB stops counting, ranges of alike rows can be
// estimated a factor 2 apart. Halves each piece heavier than kEvenEnough
// times a range's share: halves adding up to about half its estimate show
// that it was a guess. Returns -1 when an estimate is missing.
template <typename Line>
int probeHeavyPieces(const Line &line, Estimator *est, Regime *regime, PieceList<Line> *pieces,
                     double nulls, int n) {
  double total = nulls;
  for (const auto &p : *pieces) total += p.rows;
  const double heavy = kEvenEnough * total / n;
  for (size_t i = 0; i < pieces->size(); ++i) {
    const auto &p = (*pieces)[i];
    if (p.capped || p.rows <= heavy) continue;
    const int m = splitPiece(line, est, regime, pieces, i, 2, n, false);
    if (m < 0) return -1;
    i += static_cast<size_t>(m) - 1;
  }
  return 0;
}

// The pieces of the ranges between the n + 1 bounds, how uneven their rows
// are (nulls, as estimated, in the first range) and their total. Returns -1
// when an estimate is missing.
template <typename Line>
int weighRanges(const Line &line, Estimator *est, Regime *regime, const typename Line::Point *b,
                text (*bb)[kBoundBytes], const ub4 *bl, int n, double nulls,
                PieceList<Line> *pieces, double *uneven, double *total) {
  if (estimatePieces(line, est, b, bb, bl, n, pieces) != 0) return -1;
  reweigh<Line>(*regime, pieces);
  *uneven = unevenness<Line>(*pieces, regime->rowsOf(nulls), n, total);
  if (*uneven <= kEvenEnough) return 0;
  if (probeHeavyPieces(line, est, regime, pieces, regime->rowsOf(nulls), n) != 0) return -1;
  reweigh<Line>(*regime, pieces);
  *uneven = unevenness<Line>(*pieces, regime->rowsOf(nulls), n, total);
  return 0;
}

// Whether every piece of weight is known to be estimated by a guess: only
// then do the estimates of ranges of about alike rows compare alike (near
// the length where counting ends, a count and a guess of alike rows lie a
// factor 2 apart, which no second pass should try to mend).
template <typename Line>
bool allGuesses(const Regime &regime, const PieceList<Line> &pieces, double total) {
  if (regime.guessed <= 0) return false;
  for (const auto &p : pieces) {
    if (p.rows >= total / 100 && p.est < regime.guessed) return false;
  }
  return true;
}

// Cuts the heaviest unsettled pieces of more than 1/grainDiv of a range's
// share finer while the budget lasts. Returns -1 when an estimate is missing.
template <typename Line>
int refinePieces(const Line &line, Estimator *est, Regime *regime, PieceList<Line> *pieces,
                 double nulls, int n, int grainDiv) {
  for (;;) {
    reweigh<Line>(*regime, pieces);
    double total = regime->rowsOf(nulls);
    for (const auto &p : *pieces) total += p.rows;
    const double grain = total / (static_cast<double>(n) * grainDiv);
    size_t pick = pieces->size();
    for (size_t i = 0; i < pieces->size(); ++i) {
      const auto &p = (*pieces)[i];
      if (p.settled || !(p.capped || p.rows > grain)) continue;
      if (pick == pieces->size() || (p.capped && !(*pieces)[pick].capped) ||
          (p.capped == (*pieces)[pick].capped && p.rows > (*pieces)[pick].rows)) {
        pick = i;
      }
    }
    if (pick == pieces->size()) return 0;
    if (est->queries + kFanout > est->budget - weighBudget(n)) return 0;
    if (splitPiece(line, est, regime, pieces, pick, kFanout, n, true) < 0) return -1;
  }
}

// Lays the n - 1 inner bounds so that each range takes an equal share of
// the rows not yet given to the ranges before it. The nulls, which go to
// the first range, and pieces of a single key value cannot be cut: such a
// piece ends its range before it or after it, whichever is nearer the
// share, and a share smaller than it leaves the ranges after it to split
// the rest (so thirty percent NULL keys make the first range hold them and
// no more). No bound lies below the one before it.
template <typename Line>
void placeCuts(const Line &line, const PieceList<Line> &pieces, double nulls, int n,
               typename Line::Point *cuts) {
  using Point = typename Line::Point;
  double left = nulls;
  for (const auto &p : pieces) left += p.rows;
  int k = 1;         // the next bound to lay
  double taken = 0;  // rows of the range being filled
  double share = left / n;
  Point prev = pieces.front().lo;
  auto endRange = [&](Point at) {
    if (at < prev) at = prev;
    cuts[k++] = at;
    prev = at;
    left -= taken;
    taken = 0;
    share = left / (n - k + 1);
  };
  // The nulls are an uncut block ahead of the first piece.
  taken = nulls;
  if (k < n && taken >= share) endRange(pieces.front().lo);
  for (const auto &p : pieces) {
    if (k >= n) break;
    Point pts[3];
    if (cutPiece(line, p.lo, p.hi, 2, pts) < 2) {
      if (taken > 0 && taken + p.rows > share && taken + p.rows - share > share - taken) {
        endRange(p.lo);
      }
      taken += p.rows;
      if (k < n && taken >= share) endRange(p.hi);
      continue;
    }
    double used = 0;  // the part of p already in ranges before
    while (k < n && p.rows > 0 && taken + (1 - used) * p.rows >= share) {
      used += (share - taken) / p.rows;
      taken = share;
      endRange(pointAt(line, p.lo, p.hi, std::min(used, 1.0)));
    }
    taken += (1 - used) * p.rows;
  }
  while (k < n) endRange(pieces.back().hi);
}

template <typename Line>
void balanceOn(const Line &line, Estimator *est, TABLESPLIT *split, RANGEBALANCE *info,
               double enough = kEvenEnough) {
  using Point = typename Line::Point;
  const int n = split->count;
  // The bounds as they stand: bytes and points.
  auto bb = std::make_unique<text[][kBoundBytes]>(static_cast<size_t>(n) + 1);
  std::vector<ub4> bl(static_cast<size_t>(n) + 1);
  std::vector<Point> b(static_cast<size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const ROWIDRANGE &r = split->range[i < n ? i : n - 1];
    const text *bytes = i < n ? r.minrid : r.maxrid;
    bl[static_cast<size_t>(i)] = i < n ? r.minlen : r.maxlen;
    std::memcpy(bb[static_cast<size_t>(i)], bytes, kBoundBytes);
    if (!line.read(bytes, bl[static_cast<size_t>(i)], &b[static_cast<size_t>(i)])) return;
    if (i > 0 && b[static_cast<size_t>(i)] < b[static_cast<size_t>(i) - 1]) return;
  }

  double tableRows = est->tableRows;
  if (tableRows < 0) {
    if (runExplain(est->table.get(), kAnyPlan, &tableRows) != 0) tableRows = 0;
    ++est->queries;
  }
  if (tableRows >= 2) est->cap = std::floor(tableRows / 2) - 1;
  double nulls = 0;
  ++est->queries;
  if (runExplain(est->nulls.get(), kNullLookup, &nulls) != 0) return;
  Regime regime;
  PieceList<Line> pieces;
  double before, total;
  if (weighRanges(line, est, &regime, b.data(), bb.get(), bl.data(), n, nulls, &pieces, &before,
                  &total) != 0) {
    return;
  }
  if (info) info->before = before;
  if (total < kMinRows || before <= enough) return;
  PieceList<Line> byValue = pieces;

  // Refined cuts are weighed again by estimates of their own ranges, which
  // hold alike rows and so are estimated alike: a second pass refines the
  // ranges still too heavy. Cuts stay only when they come out more even
  // than the value split, read with all that the estimates taught.
  auto nb = std::make_unique<text[][kBoundBytes]>(static_cast<size_t>(n) + 1);
  auto best = std::make_unique<text[][kBoundBytes]>(static_cast<size_t>(n) + 1);
  std::vector<ub4> nl(static_cast<size_t>(n) + 1), bestl;
  std::vector<Point> cuts(static_cast<size_t>(n) + 1);
  double bestUneven = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    if (refinePieces(line, est, &regime, &pieces, nulls, n, pass == 0 ? kGrain : 1) != 0) break;
    reweigh<Line>(regime, &pieces);
    cuts[0] = b[0];
    cuts[static_cast<size_t>(n)] = b[static_cast<size_t>(n)];
    placeCuts(line, pieces, regime.rowsOf(nulls), n, cuts.data());
    for (int i = 0; i <= n; ++i) {
      const size_t s = static_cast<size_t>(i);
      if (i == 0 || i == n) {
        std::memcpy(nb[s], bb[s], kBoundBytes);
        nl[s] = bl[s];
      } else {
        std::memset(nb[s], 0, kBoundBytes);
        nl[s] = line.write(cuts[s], nb[s]);
      }
    }
    double after;
    if (weighRanges(line, est, &regime, cuts.data(), nb.get(), nl.data(), n, nulls, &pieces, &after,
                    &total) != 0) {
      break;
    }
    if (!bestl.empty() && after >= bestUneven) break;
    bestUneven = after;
    std::memcpy(best.get(), nb.get(), (static_cast<size_t>(n) + 1) * kBoundBytes);
    bestl = nl;
    if (after <= kEvenAfterRefining || !allGuesses<Line>(regime, pieces, total)) break;
  }
  reweigh<Line>(regime, &byValue);
  before = unevenness<Line>(byValue, regime.rowsOf(nulls), n, &total);
  if (info) info->before = before;
  if (bestl.empty() || before <= enough || bestUneven >= before) return;
  if (info) info->after = bestUneven;

  ub4 dsize = 0;
  for (int i = 1; i < n; ++i) {
    const size_t s = static_cast<size_t>(i);
    ROWIDRANGE &r = split->range[i];
    ROWIDRANGE &q = split->range[i - 1];
    std::memcpy(r.minrid, best[s], kBoundBytes);
    std::memcpy(q.maxrid, best[s], kBoundBytes);
    r.minlen = bestl[s];
    q.maxlen = bestl[s];
  }
  for (int i = 0; i < n; ++i) {
    dsize = std::max({dsize, split->range[i].minlen, split->range[i].maxlen});
  }
  split->dsize = dsize;
  if (info) info->refined = 1;
}

}  // namespace

void balanceKeyRanges(TABLESPLIT *split, MYDATABASE *db, const char *tname, const char *keycol,
                      ub4 keytype, RANGEBALANCE *info) {
  if (info) *info = RANGEBALANCE{};
  if (split->count < 2 || db == nullptr || db->conn == nullptr) return;
  // A small table is not worth the statements of the weighing: the whole
  // table's estimate says so before they are prepared (a dozen round trips,
  // a third of the fixed cost of a split of a thousand rows).
  const double tableRows = estimateTableRows(db, tname);
  if (tableRows >= 0 && !worthBalancing(tableRows)) return;
  auto est = std::make_unique<Estimator>();
  if (!openEstimator(est.get(), db, tname, keycol, split->dbtype, split->count, tableRows)) {
    if (info) info->queries = est->queries;
    return;
  }
  switch (split->dbtype) {
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_NEWDECIMAL:
      if (keytype != MYSQL_TYPE_YEAR) {
        balanceOn(IntLine{split->dbtype, IntLine::kInteger, 1}, est.get(), split, info);
      }
      break;
    case MYSQL_TYPE_DATETIME: {
      // DATE keys hold whole days: finer bounds tell no rows apart.
      const KEYINT unit = keytype == MYSQL_TYPE_DATE ? KEYINT{86400} * 1000000 : 1;
      balanceOn(IntLine{split->dbtype, IntLine::kDateTime, unit}, est.get(), split, info);
      break;
    }
    case MYSQL_TYPE_TIME:
      balanceOn(IntLine{split->dbtype, IntLine::kTime, 1}, est.get(), split, info);
      break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      balanceOn(FloatLine{split->dbtype}, est.get(), split, info);
      break;
    default:
      break;
  }
  if (info) info->queries = est->queries;
}

int balanceTextRanges(TABLESPLIT *split, MYDATABASE *db, const char *tname, const char *keycol,
                      const char *collation, double tableRows, RANGEBALANCE *info) {
  if (info) *info = RANGEBALANCE{};
  const int n = split->count;
  if (n < 2 || db == nullptr || db->conn == nullptr) return -1;
  auto est = std::make_unique<Estimator>();
  if (!openEstimator(est.get(), db, tname, keycol, MYSQL_TYPE_STRING, n, tableRows)) return -1;
  auto line = std::make_unique<TextLine>();
  chooseAlphabet(collation, line.get());
  // The prefix the outer bounds share, case folded where the collation folds.
  const ROWIDRANGE &first = split->range[0];
  const ROWIDRANGE &last = split->range[n - 1];
  ub4 p = 0;
  while (p < first.minlen && p < last.maxlen &&
         line->foldByte(first.minrid[p]) == line->foldByte(last.maxrid[p])) {
    ++p;
  }
  // Stop before a multi-byte character the bounds only begin to share.
  while (p > 0 && first.minrid[p - 1] >= 0x80) --p;
  if (p + static_cast<ub4>(line->digits) > kMaxBoundLength) return -1;
  std::memcpy(line->prefix, first.minrid, p);
  line->plen = p;
  KEYINT lo, hi;
  if (!line->read(first.minrid, first.minlen, &lo) || !line->read(last.maxrid, last.maxlen, &hi) ||
      hi <= lo) {
    return -1;
  }
  // Equal widths of the line first; then the estimates weigh them.
  KEYINT pts[kMaxRanges + 1];
  if (cutPiece(*line, lo, hi, n, pts) != n) return -1;
  auto kept = std::make_unique<TABLESPLIT>(*split);
  for (int i = 1; i < n; ++i) {
    ROWIDRANGE &r = split->range[i];
    ROWIDRANGE &q = split->range[i - 1];
    std::memset(r.minrid, 0, kBoundBytes);
    r.minlen = line->write(pts[i], r.minrid);
    std::memcpy(q.maxrid, r.minrid, kBoundBytes);
    q.maxlen = r.minlen;
  }
  for (int i = 0; i < n; ++i) {
    split->dsize = std::max({split->dsize, split->range[i].minlen, split->range[i].maxlen});
  }
  RANGEBALANCE got{};
  balanceOn(*line, est.get(), split, &got, kTextEvenEnough);
  got.queries = est->queries;
  if (info) *info = got;
  if (got.before <= 0) {
    *split = *kept;  // no estimate weighed the ranges (no index): the bytes' bounds stay
    return -1;
  }
  return 0;
}

double estimateTableRows(MYDATABASE *db, const char *tname) {
  if (db == nullptr || db->conn == nullptr) return -1;
  char sql[1024];
  const int len = std::snprintf(sql, sizeof sql, "EXPLAIN SELECT 1 FROM %s", tname);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof sql) return -1;
  auto table = prepareExplain(db->conn, sql);
  double rows = 0;
  if (!table || runExplain(table.get(), kAnyPlan, &rows) != 0) return -1;
  return rows;
}

bool worthBalancing(double tableRows) { return tableRows >= kMinRows; }
