// Balancing of numeric and temporal key ranges by the server's row
// estimates: the bounds of the value arithmetic (key_ranges.cpp) stay where
// the ranges hold about as many rows each; on a skewed key the inner bounds
// are cut anew at equal estimated row counts. The estimates come from
// EXPLAIN, which the server answers from the key's index without reading
// the rows.
#pragma once

#include "db/session.h"
#include "parallel/key_ranges.h"

// What balanceKeyRanges did, for callers that want to know.
struct RANGEBALANCE {
  int queries;    // EXPLAIN statements run
  int refined;    // 1 when the inner bounds were cut anew
  double before;  // the largest range's estimated rows over the mean, as split by value
  double after;   // the same for the new bounds (0 when none were cut)
};

// Re-cuts the inner bounds of split, a split of tname on keycol whose key
// has the server type keytype, when the estimated rows of its ranges are far
// from even. split stays as it is when its bounds are no numbers, dates or
// times, when the key has no index to estimate from, when the table is
// small or the ranges are even enough, and when any statement fails
// (nothing is reported: the value bounds serve). The outer bounds never
// change and the inner ones never decrease, so every row stays in exactly
// one range. info may be null.
void balanceKeyRanges(TABLESPLIT *split, MYDATABASE *db, const char *tname, const char *keycol,
                      ub4 keytype, RANGEBALANCE *info);

// For a split of tname on a text key of the given collation: lays the inner
// bounds at equal widths of a line of the characters after the outer bounds'
// common prefix, then, where the estimates are uneven, at equal estimated
// row counts. The outer bounds stay; the inner ones are ordered by the
// characters' places, which follow the collation only for the characters
// of its alphabet: callers order them through the server. Returns 0 with
// info filled (info->after, or info->before where nothing was cut anew, is
// how uneven the estimates still find the ranges), or -1 when the key has
// no index to estimate from or its bounds fit no line (split is then
// unchanged). tableRows: estimateTableRows of tname, -1 when not known.
int balanceTextRanges(TABLESPLIT *split, MYDATABASE *db, const char *tname, const char *keycol,
                      const char *collation, double tableRows, RANGEBALANCE *info);

// The engine's estimate of tname's rows, -1 when there is none; and whether
// a table of that many rows is worth the statements of a balancing.
double estimateTableRows(MYDATABASE *db, const char *tname);
bool worthBalancing(double tableRows);
