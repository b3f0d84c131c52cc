// Key-range splitting: reads the smallest and largest value of a table's key
// column and cuts the span between them into ranges whose bounds are held in
// a binary form the server compares with the key. Running the ranges is left
// to workers.h.
#pragma once

#include <mysql.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

#include "db/session.h"
#include "rowdrain/types.h"

constexpr int kMaxRanges = 128;
constexpr ub4 kBoundBytes = 256;      // room of one bound
constexpr ub4 kMaxBoundLength = 255;  // bytes a range parameter value can carry
constexpr ub4 kTimeBoundBytes = 48;   // a MYSQL_TIME record, zero-padded
static_assert(sizeof(MYSQL_TIME) <= kTimeBoundBytes);

// Every row of the table belongs to exactly one range: range 0 also takes
// the keys below its lower bound and the NULL keys, the last range every key
// from its lower bound up (see composeRangeQuery in workers.h). The bounds
// never decrease in the server's own comparison of the key, so that promise
// needs nothing else; the outer bounds still enclose every key where the key's
// type allows it, for queries of the user's own that use both markers.
struct ROWIDRANGE {
  int id;                    // range number from 0; the worker number of its worker
  text minrid[kBoundBytes];  // lower bound (inclusive), minlen bytes, rest zero
  text maxrid[kBoundBytes];  // upper bound (exclusive), maxlen bytes, rest zero
  ub4 minlen;                // bytes of minrid in use: dsize, or fewer for text bounds
  ub4 maxlen;                // bytes of maxrid in use
};

struct SNAPSHOTSET;  // parallel/snapshot.h

struct TABLESPLIT {
  int count;                     // ranges, 0 when the split failed
  ub4 dbtype;                    // buffer type the bounds are held and bound in
  ub4 dsize;                     // bytes of a bound; the longest one for text forms
  ROWIDRANGE range[kMaxRanges];  // in ascending key order
  pid_t thid[kMaxRanges];        // process id of the worker of each range
  int status[kMaxRanges];        // wait status of that worker
  SNAPSHOTSET *snap;             // the sessions of the run's one snapshot, or null for none
  ub8 *rows;                     // rows of each range's last run, in memory the workers share
                                 //    with the parent; or null
  ub1 *committed;                // a copy: 1 once a range's rows are committed, in memory the
                                 //    workers share with the parent; or null
  char zone[130];                // a TIMESTAMP key: the session time zone its bounds were laid
                                 //    in ("zone|system zone"); empty for any other key
};

// Splits tname on keycol into splitcnt ranges. count is splitcnt; 1 when
// every key is NULL (the one range reads the whole table); 0 when the table
// holds no row, a query failed (reported through db) or the key's type
// cannot be split.
void splitTableRange(TABLESPLIT *tabsplit, MYDATABASE *db, const text *tname, const text *keycol,
                     int splitcnt);

// Local wall-clock time of mtm as seconds since the epoch, the daylight
// saving state taken for that date and time itself.
time_t getMySQLTime(const MYSQL_TIME *mtm);
// Writes the local wall-clock time of utm into the date and time-of-day
// members of mtm; the others stay as they were.
void setMySQLTime(MYSQL_TIME *mtm, time_t utm);
// x to the power y by repeated multiplication (wrapping at 64 bits); 1 for y <= 0.
long long mypower(long long x, long long y);

// The arithmetic of each kind of key, given its extremes; each fills count,
// dbtype, dsize and the ranges, or leaves count 0 for extremes out of order.
using KEYINT = __int128;  // wide enough for every signed and unsigned key and their span
// keybytes is the width of the key's fetch buffer, 4 or 8.
void splitIntegerRange(TABLESPLIT *split, KEYINT minval, KEYINT maxval, int keybytes, int splitcnt);
// YEAR keys: integers, with bounds from 1 to 1900 raised to 1901: the server
// reads 1 to 99 compared with a YEAR as two-digit years, and no YEAR lies
// between 0 and 1901.
void splitYearRange(TABLESPLIT *split, KEYINT minval, KEYINT maxval, int splitcnt);
void splitFloatRange(TABLESPLIT *split, float minval, float maxval, int splitcnt);
void splitDoubleRange(TABLESPLIT *split, double minval, double maxval, int splitcnt);
// DATE, DATETIME and TIMESTAMP keys; the bounds are bound as DATETIME values.
void splitDateTimeRange(TABLESPLIT *split, const MYSQL_TIME *minval, const MYSQL_TIME *maxval,
                        int splitcnt);
// TIME keys: signed durations.
void splitTimeRange(TABLESPLIT *split, const MYSQL_TIME *minval, const MYSQL_TIME *maxval,
                    int splitcnt);
// Character and binary keys by the bytes of their extremes. Returns 0, or
// kTextNeedsServer when the bytes cannot place the bounds (the extremes'
// first differing bytes disagree with their order, or they share more than
// kTextPrefixLimit bytes); the ranges then hold a placeholder split (every
// inner bound the minimum) for the server to replace.
constexpr int kTextNeedsServer = 1;
constexpr ub4 kTextPrefixLimit = kMaxBoundLength - 2;
int splitTextRange(TABLESPLIT *split, const text *minval, size_t minlen, const text *maxval,
                   size_t maxlen, int splitcnt);
