// The two run modes over a run record: verify= checks the files of a record
// (existence, size, SHA-256, pieces that are not in it) and the server's
// checksum of every range against the source now; resume= prepares a run
// that does again only the ranges that are not done or whose files differ,
// with the record's own options.
#pragma once

#include <memory>

#include "rowdrain/cmd_options.h"
#include "rowdrain/run_record.h"

// The verify= run: a line per finding and a summary on standard error.
// Returns 0 when everything matches, kResultMismatch otherwise, or
// kResultOptions / kResultLogon when the record or the source cannot be read.
int runVerify(CMDOPTIONS *cmdopts);

// Reads the record of resume=, refuses keywords that would change its bytes
// (kResultOptions), applies its options to cmdopts and marks the ranges to
// run again, removing their old files. Returns 0 with *rec set, -1 when
// nothing is left to do (already said), or a status.
int prepareResume(CMDOPTIONS *cmdopts, std::unique_ptr<RUNRECORD> *rec);
