// What one unload leaves for the run record: every output file it finished
// (name, bytes, rows, SHA-256 of the bytes on disk) and a checksum of its
// rows summed from the very rows fetched, in a form the server computes
// again from the source with one aggregate statement. The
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

// How a column enters the row checksum.
// Every value is one item of the row's form, "N" for NULL.
enum CheckKind : ub1 {
  kCheckPlain = 0,  // numbers and dates: their text
  kCheckText,       // CRC-32C of the text in the session's result character set
  kCheckBinary,     // CRC-32C of the bytes as they are
  kCheckDouble,     // a DOUBLE fetched in binary: "whole:fraction" or its text
};

// The form of the row checksum a record's checksum_sql computes; records
// without the field have form 1 (texts whole, lengths first).
constexpr int kChecksumForm = 2;

// What the checksum's row loop reads of one column of a batch.
struct CHECKVIEW {
  const COLUMN *col;
  const text *buf;
  const unsigned long *length;
  const my_bool *isnull;
  size_t width;
  ub1 kind;
  bool native;
};

struct RANGERESULT {
  std::vector<FILEENTRY> files;  // in the order they were closed
  std::string query;             // the query as run, placeholders as given
  std::string checksum;          // "ROWS:SUM", empty when none
  std::string checksum_sql;      // the statement that computes it from the source
  std::string checksum_error;    // why there is no checksum
  std::string cutkey;            // a result column that verify= may cut the rows on
  int failed = 0;                // an output file could not be read back
  // A copy: what the target's LOAD DATA reported.
  bool hastarget = false;
  ub8 target_records = 0, target_skipped = 0, target_warnings = 0;
  ub8 source_rows = 0;  // rows the copy's callbacks sent
  // The running checksum over the rows as fetched.
  bool summing = false;
  std::vector<ub1> kinds;          // CheckKind per column
  std::vector<std::string> names;  // quoted column names
  std::vector<ub1> notnull;        // 1: the server describes the column as NOT NULL
  std::vector<ub1> outside;        // a DOUBLE: a value read lay outside its exact form
  std::string charset, zone;       // the session's result character set and time zone
  std::string form;                // room for one row's form, reused
  std::vector<CHECKVIEW> views;    // the row loop's view of the columns, reused
  ub8 sumrows = 0;
  unsigned __int128 crcsum = 0;
};

// SHA-256 and size of the file at path; 0, or errno when it cannot be read.
int hashFile(const char *path, ub8 *bytes, std::string *sha256);

// A finished output file with the digest and size of the bytes written to
// it. Without a digest it is read back for one. A file on disk of another
// size than was written (changed or removed meanwhile), or one that cannot
// be read back, is reported through db and marks the result failed.
void noteOutputFile(MYDATABASE *db, RANGERESULT *res, const char *name, ub8 rows,
                    const char *sha256, ub8 bytes);

// Before the placeholders of the query are rewritten: the query as given.
void noteRangeQuery(RANGERESULT *res, const text *query);

// After the statement is prepared and described, before it runs: how each
// column enters the checksum, and the statement by which the server computes
// the same value from the source (its session's result character set and
// time zone fixed in it, since the values' texts depend on them).
void planRangeChecksum(MYDATABASE *db, MYSQL_STMT *stmt, const TABLEDATA *data, RANGERESULT *res);

// Adds the rows of a batch, as fetched and before any translation, to the
// checksum: per row the CRC-32C of the bytes CONCAT_WS(0x1f, ...) gives on
// the server for every value in column order ("N" for NULL; numbers and
// dates as their text, a DOUBLE's whole part and fraction as two integers,
// texts and bytes as their own CRC-32C in decimal), summed over the rows.
// Every item is an integer or a text without the separator, so the form
// reads back one way only.
void sumBatchChecksum(RANGERESULT *res, const TABLEDATA *batch);

// After the last row: "ROWS:SUM" as the checksum, when the rows summed are
// the rows written into the files.
void finishRangeChecksum(MYDATABASE *db, RANGERESULT *res);
// Rows written into the files of res.
ub8 rangeRows(const RANGERESULT *res);

// One row of runRowsQuery's result: the values as text.
struct QUERYROW {
  std::vector<std::string> values;
  std::vector<bool> isnull;
};

// Runs sql (":name" placeholders bound from cmdopts' parameters) and gives
// every row of its result (values longer than 127 bytes cut). 0, or a result
// code after a message through db.
int runRowsQuery(MYDATABASE *db, const CMDOPTIONS *cmdopts, const std::string &sql,
                 std::vector<QUERYROW> *rows);

// Runs sql as runRowsQuery does and gives its "ROWS:SUM" value.
int runChecksumQuery(MYDATABASE *db, const CMDOPTIONS *cmdopts, const std::string &sql,
                     std::string *value);
