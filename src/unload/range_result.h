// What one unload leaves for the run record: every output file it finished
// (name, bytes, rows, SHA-256 of the bytes on disk) and the server's checksum
// of its rows, taken in the same transaction as the rows themselves. The
// record itself, its JSON and the workers' part files are the driver's.
#pragma once

#include <string>
#include <vector>

#include "db/columns.h"
#include "db/query_params.h"
#include "db/session.h"
#include "rowdrain/cmd_options.h"

struct FILEENTRY {
  std::string name;    // expanded name as opened
  ub8 bytes = 0;       // size on disk after the close
  ub8 rows = 0;        // rows written into it
  std::string sha256;  // 64 hexadecimal digits
};

struct RANGERESULT {
  std::vector<FILEENTRY> files;  // in the order they were closed
  std::string query;             // the query as run, placeholders as given
  std::string checksum;          // "ROWS:SUM" from the server, empty when none
  std::string checksum_sql;      // the statement that computes it
  std::string checksum_error;    // why there is no checksum
  int snapshot = 0;              // 1: the rows were read in a consistent snapshot
  int failed = 0;                // an output file could not be read back
  // A copy: what the target's LOAD DATA reported.
  bool hastarget = false;
  ub8 target_records = 0, target_skipped = 0, target_warnings = 0;
};

// SHA-256 and size of the file at path; 0, or errno when it cannot be read.
int hashFile(const char *path, ub8 *bytes, std::string *sha256);

// A finished output file, read back from disk for its digest. A file that
// cannot be read back is reported through db and marks the result failed.
void noteOutputFile(MYDATABASE *db, RANGERESULT *res, const char *name, ub8 rows);

// Before the query runs: a transaction with a consistent snapshot on the
// unload's own session, so that the checksum afterwards sees the same rows.
void beginRangeSnapshot(MYDATABASE *db, RANGERESULT *res, const text *query);

// After the last row: the checksum statement over the described columns,
// run with the same parameters in the same transaction, which then ends.
// A server count that differs from the rows written into the files is
// reported and leaves no checksum.
void finishRangeChecksum(MYDATABASE *db, const TABLEDATA *data, const CMDOPTIONS *cmdopts,
                         RANGERESULT *res);
// Rows written into the files of res.
ub8 rangeRows(const RANGERESULT *res);

// The checksum statement over the result columns of query: the row count
// and the sum of a CRC32 per row over a fixed, self-delimiting form of the
// row (NULL flags, the lengths of text values, then the values; TIMESTAMP
// values as seconds since the epoch, free of the session's time zone).
std::string buildChecksumSql(const TABLEDATA *data, const char *query);

// Runs sql (":name" placeholders bound from cmdopts' parameters) and gives
// its "ROWS:SUM" value. 0, or a result code after a message through db.
int runChecksumQuery(MYDATABASE *db, const CMDOPTIONS *cmdopts, const std::string &sql,
                     std::string *value);
