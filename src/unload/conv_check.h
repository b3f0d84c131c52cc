// Text that the session's character set cannot hold. The server writes "?"
// for every such character when it converts a result into the session's set,
// and it says nothing about it. The check learns which result columns are
// converted, counts the "?" delivered in them, and when there are any, runs
// the statement once more without conversion to count the "?" that the
// source values really hold; more delivered than held means lost characters.
#pragma once

#include <mysql.h>

#include "db/columns.h"
#include "db/session.h"

struct CONVCHECK {
  int active;                    // some result column is converted into a narrower set
  char results[64];              // the session's result character set
  int ncols;                     // result columns described
  ub1 converted[kMaxColumns];    // the text of column c is converted on delivery
  ub1 unit[kMaxColumns];         // bytes of one character "?" in column c's own set
  ub1 lowfirst[kMaxColumns];     // that set stores its units low byte first
  char csname[kMaxColumns][32];  // column c's own character set
  ub8 delivered[kMaxColumns];    // "?" delivered in column c so far
  // With the own sets asked for: column c holds text of a known set other
  // than the session's, so its bytes stand for other characters when read
  // as bytes of the column's own set (an INSERT of unhex('...')).
  ub1 foreign[kMaxColumns];
};

// Before the statement sql (prepared as stmt) executes on db: finds the
// converted columns, and fails the run (kResultConvert, reported, naming the
// column) when a column's name holds characters that the session's set
// cannot hold. With owncharsets set, also learns which text columns are in
// another set than the session's (cc->foreign), whatever the session's set.
// Needs the connection free (no result pending). A session whose results
// are unconverted leaves the check off, and one whose results are utf8mb4
// checks only columns of a set with bytes that stand for no character
// (cp1250) or characters without a Unicode form; cc->active tells.
// Returns 0, or kResultConvert (reported) when the session could not be
// set back to converting its results.
int planConvCheck(MYDATABASE *db, const char *sql, MYSQL_STMT *stmt, int owncharsets,
                  CONVCHECK *cc);
// For the workers of a split, once, on the parent's own session of their
// server, set up as theirs: the packet size cap (readLongMax) and the plan of
// sql, whose result columns every range's query shares. Messages are
// dropped. False on any failure: each worker then reads and reports its own.
bool planConvCheckOnce(MYDATABASE *db, const char *sql, int owncharsets, CONVCHECK *cc,
                       ub4 *longmax);
// Counts the "?" of the batch in data (call after every fetched batch).
void countConvMarks(CONVCHECK *cc, const TABLEDATA *data);
// After the whole result of stmt was fetched: 0 when no character was lost,
// else kResultConvert after a message for every column that lost some (or
// that could not be checked). Runs stmt again when "?" were delivered.
int finishConvCheck(MYDATABASE *db, MYSQL_STMT *stmt, CONVCHECK *cc);
// The set of a collation number that every MySQL and MariaDB server has
// given the same set for two decades, the ones most columns use; null for
// any other number (the server is asked then).
const char *wellKnownCharset(unsigned id);
// A character set whose characters take 2 or 4 bytes each, so that ASCII
// bytes stand for other characters in it (ucs2, utf16, utf16le, utf32).
bool isWideCharset(const char *csname);
