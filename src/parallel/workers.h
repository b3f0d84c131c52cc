// Worker processes of a parallel run: one forked copy of the process per key
// range, the re-runs of failed ranges and their combined status; and the
// binding of one range to the query, shared with the one-connection copy.
#pragma once

#include <cstddef>

#include "db/session.h"
#include "parallel/key_ranges.h"
#include "rowdrain/cmd_options.h"

// Appends the bounds of range i to sqlargv as the parameters minrid and
// maxrid, in the split's binary form. Returns 0, or -1 (nothing appended)
// when sqlargv has no room for two more.
int appendRangeParams(CMDOPTIONS *cmdopts, const TABLESPLIT *split, int i);

// Writes into query (cap bytes) the query of range i over table tname when
// the user gave none. The first range has no lower bound and also takes the
// NULL keys, the last has no upper bound, the others run from :minrid up to
// below :maxrid: so every row is read by exactly one range. Returns 0, or -1
// when the text does not fit (query then empty).
int composeRangeQuery(text *query, size_t cap, const TABLESPLIT *split, int i, const text *tname,
                      const text *keycol);

// The work of the worker of range i, without the fork: the range query
// composed when cmdopts holds none, the range's parameters appended, slaveid
// set to the range's id, one unload. Returns the unload's result as an exit
// status (0 to 255, never 0 for a failure).
int runRangeUnload(TABLESPLIT *split, int i, CMDOPTIONS *cmdopts);

// Runs one worker per range of split, all at once; re-runs failed ranges
// (not when none or all failed) one at a time, each after `sleep` tenths of
// a second, while fewer than `pretry` re-runs were made; returns the number
// of ranges whose last worker failed. A worker that could not be started, or
// whose end could not be collected, counts as failed; db carries the message.
//
// The function also returns in each worker process: there *isworker is 1
// and the result is the worker's unload result, which the caller returns
// from main at once as the exit status, leaving db (the parent's session)
// untouched. In the parent *isworker is 0.
int runWorkers(TABLESPLIT *split, CMDOPTIONS *cmdopts, MYDATABASE *db, int *isworker);
