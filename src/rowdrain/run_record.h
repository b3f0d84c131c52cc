// The run record (manifest=): a JSON file that describes a run while it goes
// and after it ended: the options that shape the bytes, the key ranges with
// their states, their files (size and SHA-256) and the server's checksum of
// their rows. The parent process owns and writes it; a forked worker leaves
// its range's result in a part file beside it, which the parent merges.
// Checking a record (verify=) and finishing a run (resume=) are in
// run_check.h.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/session.h"
#include "db/snapshot_position.h"
#include "parallel/key_ranges.h"
#include "parallel/workers.h"
#include "rowdrain/cmd_options.h"
#include "rowdrain/version.h"
#include "unload/range_result.h"

struct RANGEREC {
  int id = 0;
  std::string state = "planned";  // planned, running, done, failed
  ub8 rows = 0;
  std::vector<FILEENTRY> files;
  bool haslower = false, hasupper = false;  // open-ended ranges have none
  std::string lowerhex, upperhex;           // bound bytes as bound, hexadecimal
  std::string query;                        // the range's query as run
  std::string checksum, checksum_sql, checksum_error;
  std::string cutkey;             // a result column verify= may cut the range's rows on
  int checksumform = 0;           // the row form of checksum_sql; 1 when the record names none
  int attempts = 0;               // workers started for the range by this record
  int resumed = 0;                // times the range was run again by resume=
  std::string snapshot = "null";  // position of the snapshot its rows were read in
  bool hastarget = false;         // a copy: what the target reported
  ub8 target_records = 0, target_skipped = 0, target_warnings = 0;
};

// The lock a run holds on the file "<record>.lock" beside its record while
// it runs (its workers share it), so that no second run writes the same
// record and files meanwhile; released when the record is freed and the
// workers have ended.
struct RecordLock {
  int fd = -1;
  RecordLock() = default;
  RecordLock(const RecordLock &) = delete;
  RecordLock &operator=(const RecordLock &) = delete;
  ~RecordLock();
};

// The form of a new record's crack_check (see crackKeyCheck).
constexpr int kCrackCheckForm = 2;

struct RUNRECORD {
  std::string path;     // the record file
  std::string mode;     // "single", "split" or "copy"
  std::string created;  // UTC time the run began
  std::string query;    // after presets and the composition of a bare table name
  std::string table, key;
  int degree = 1;
  std::vector<std::pair<std::string, std::string>> params;   // command-line parameters
  std::vector<std::pair<std::string, std::string>> options;  // byte-shaping settings
  std::string compression;                                   // "gzip" or "none"
  bool scrambled = false;  // crack= was given; the key itself is never kept
  std::string crackSalt;   // hexadecimal: the salt of crackCheck
  std::string crackCheck;  // what crackKeyCheck makes of the key and the salt; "" none
  int crackCheckForm = kCrackCheckForm;  // the bytes of the key crackCheck covers
  int boundtype = 0, boundbytes = 0;
  std::string snapshot = "null";        // the run's snapshot position, JSON
  std::vector<std::string> resumes;     // one JSON object per earlier resume= run
  std::string resumeAt, resumeIds;      // this resume= run: its time and ranges ("" none)
  std::string resumeSnapshot = "null";  // and the position its ranges read
  std::vector<RANGEREC> ranges;
  std::vector<bool> wanted;  // resume=: ranges to run again; empty: all
  int status = -1;           // exit status once ended
  bool writefailed = false;  // a write of the record failed (and was reported)
  pid_t owner = 0;           // the process that writes the record
  RecordLock lock;           // held by the run that writes the record
};

// A slow salted digest of a scramble key (PBKDF2 with HMAC-SHA-256), in
// hexadecimal: it tells whether a key given again is the one the files
// were scrambled with, without keeping the key.
constexpr int kKeyCheckRounds = 100000;
std::string keyCheck(const std::string &salthex, const char *key, size_t keylen,
                     int rounds = kKeyCheckRounds);
// The keyCheck of the crack= key field key (keysize bytes, zero-padded) in
// the form of a record: form 2 covers the kScrambleKeyBytes bytes that
// scramble, zero bytes among them included; form 1, the form of records
// that have no crack_check_form, the bytes before the first zero byte.
std::string crackKeyCheck(const std::string &salthex, const text *key, size_t keysize, int form);

// Takes rec->lock for rec->path: 0; kResultOptions when another run holds
// it, kResultOpen when the lock file cannot be opened; *why says which.
int lockRunRecord(RUNRECORD *rec, std::string *why);

// Builds the record of a run about to start from its options and writes it
// (kResultOpen when it cannot be written); refuses
// (message on standard error, kResultOptions) an output a record cannot
// describe: standard output, a command, an append file (a split whose file
// pattern lacks %p is refused before, for every run). 0 on success.
int startRunRecord(CMDOPTIONS *cmdopts, std::unique_ptr<RUNRECORD> *rec);

// The position of a split run's snapshot as JSON (lock, its hold time,
// sessions, binary log file and offset, GTID position); null without one
// (snapshot=no, a single unload).
std::string snapshotJson(const SNAPSHOTPOS *pos);

// Writes the record to its path through a temporary name and a rename, so
// that it is never seen half written. 0, or errno after a message.
int writeRunRecord(RUNRECORD *rec, MYDATABASE *db);
// Reads a record; 0, or -1 with the reason in *why.
int readRunRecord(const char *path, RUNRECORD *rec, std::string *why);

// The JSON of the byte-shaping settings of cmdopts, in record order, and
// their application to cmdopts.
std::vector<std::pair<std::string, std::string>> shapingOptions(const CMDOPTIONS *cmdopts);
void applyShapingOption(CMDOPTIONS *cmdopts, const std::string &name, const std::string &value);

// Hooks of the paths of work. The ranges of a split, planned (written before
// the first worker starts); a split rebuilt from a record for resume=.
// pos is the snapshot the ranges read, or null: the run's position for a
// first run, the resumed ranges' own for resume=.
void noteSplitRanges(CMDOPTIONS *cmdopts, const TABLESPLIT *split, const SNAPSHOTPOS *pos,
                     MYDATABASE *db);
int restoreRecordedSplit(const CMDOPTIONS *cmdopts, TABLESPLIT *split);
// In the parent: whether range i runs this time; a worker started; a worker
// collected (its part file merged, the record written again).
int rangeWanted(const CMDOPTIONS *cmdopts, int i);
void noteRangeStarted(CMDOPTIONS *cmdopts, int i);
// A worker that ended well but left no part file is marked failed in split,
// so that it is run again.
void noteRangeCollected(CMDOPTIONS *cmdopts, TABLESPLIT *split, int i, MYDATABASE *db);
// In a worker: set up the range's result before the unload (the worker also
// ends when its parent does, since nobody would collect what it writes), and
// leave it in the part file afterwards.
void beginRangePart(CMDOPTIONS *cmdopts, RANGERESULT *res);
// 0, or kResultWrite after a message when the part file cannot be written,
// or when the range's result is failed (a file the record cannot vouch for).
int writeRangePart(const CMDOPTIONS *cmdopts, int id, const RANGERESULT *res, int rc);
// A single unload or copy: the one range before and after its run.
void noteSingleStart(CMDOPTIONS *cmdopts, MYDATABASE *db);
// The status of the run: kResultWrite instead of 0 when a file of the
// result is one the record cannot vouch for.
int noteSingleEnd(CMDOPTIONS *cmdopts, int status, MYDATABASE *db);
// A range run in this process (the copy over one connection): its result.
void noteRangeResult(CMDOPTIONS *cmdopts, int i, const RANGERESULT *res, int rc, MYDATABASE *db);
// The end of a copy whose ranges share one transaction: when it failed,
// every range is rolled back and recorded failed.
void noteCopyEnd(CMDOPTIONS *cmdopts, int rc, MYDATABASE *db);
// The last write of the record with the run's exit status; nothing in a
// worker. Returns the status, kResultWrite instead of 0 when a write of the
// record failed.
int finishRunRecord(CMDOPTIONS *cmdopts, int status);

// The hooks above as the workers of a split call them.
const RANGEHOOKS *runRecordHooks();

// Bound bytes of a range as hexadecimal and back.
std::string toHex(const text *p, size_t n);
int fromHex(const std::string &hex, text *out, size_t cap, size_t *len);
