// Guards of a run, taken before any log-on: the refusal of runs whose
// outputs would collide or whose split would drop or double rows, the log
// that the workers of a split share, and the message stream of a run whose
// data goes to standard output. The paths of work are the driver's.
#pragma once

#include <sys/stat.h>

#include <cstdio>

#include "rowdrain/cmd_options.h"

// 1 when the run takes the parallel path (workers), 2 when it copies the
// ranges of a split over one connection, 0 when it does not split.
int splitKind(const CMDOPTIONS *cmdopts);

// Refuses, with a message on standard error that names the keyword and the
// way out: a split whose file names do not differ from worker to worker or
// that writes to standard output; pieces whose names do not differ from
// piece to piece; a split with a query of the user's own that does not
// compare the split key with both :minrid and :maxrid; a header line in a
// file of INSERT statements; a data file name or a mode= word that the
// control file cannot hold. Returns 0 or kResultOptions.
int checkRunOptions(const CMDOPTIONS *cmdopts);

// Refuses (kResultConvert, with a message on standard error) a table=,
// split= or splitkey= that the program puts between back quotes and that
// holds a back quote inside a character of the session's set (GBK, Big5,
// Shift-JIS): a reader in another set would end the quotes elsewhere.
int refuseUnquotableNames(const CMDOPTIONS *cmdopts);

// A split whose log= pattern has no %p: the log is emptied here once (unless
// it is an append log or a command) and the workers append to it, so that
// every worker's lines are kept.
void shareSplitLog(CMDOPTIONS *cmdopts);

// The keyword of another file of the run that a piece at st (a regular
// file) is as well: the log= file open as log, the control file, the run
// record, or a file the run reads (sql=, parfile=, keyfile=, optfile=).
// Null when it is none of them. The last guard of a piece's open, for
// names that the run's refusal cannot see (a link made beforehand).
const char *otherFileOfRun(const CMDOPTIONS *cmdopts, FILE *log, const struct stat &st);

// Where messages go when no log= is given: standard error when the data
// goes to standard output, so that no message is mixed into the data;
// otherwise standard output.
FILE *messageStream(const CMDOPTIONS *cmdopts);
