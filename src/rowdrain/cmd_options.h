// The options record: every setting of one run, its field widths and defaults.
// The keyword parser fills it; every other part reads it through a pointer.
#pragma once

#include <sys/types.h>

#include <ctime>

#include "rowdrain/conn_options.h"
#include "rowdrain/types.h"

struct RUNSTATS;
struct STOPWATCH;
struct st_mysql;     // the client library's MYSQL
struct RANGERESULT;  // files and checksum of one unload, for the run record
struct RUNRECORD;    // the run record (manifest=, verify=, resume=)
struct RANGEHOOKS;   // what the workers of a split tell the run record
struct CONVCHECK;    // the plan of the check of the results' conversion

// One named query parameter (":name=value" on the command line, or a key
// range bound of a parallel run).
struct SQLPARAM {
  ub4 dbtype;      // buffer type of the value (enum_field_types); 254 = string
  text pname[31];  // name without the colon, at most 30 bytes, zero-terminated
  sb4 nlen;        // name bytes, 0..30
  text pval[256];  // value bytes (binary for range bounds)
  sb4 vlen;        // value bytes, 0..255
};

// How a split unload or split copy is made consistent (keyword "snapshot").
constexpr int kSnapshotNone = 0;    // every session reads at READ COMMITTED on its own
constexpr int kSnapshotTable = 1;   // one snapshot, taken under a read lock on the split table
constexpr int kSnapshotServer = 2;  // one snapshot, taken under a global read lock
constexpr int kSnapshotBad = -1;    // a value the keyword does not know

// Binary columns of delimited text (keyword "binary").
constexpr int kBinaryRaw = 0;     // the bytes as they are
constexpr int kBinaryHex = 1;     // hexadecimal digits
constexpr int kBinaryBase64 = 2;  // base64
constexpr int kBinaryBad = -1;    // a value the keyword does not know: refused

// The live progress line (keyword "progress").
constexpr int kLiveOff = 0;
constexpr int kLiveOn = 1;
constexpr int kLiveAuto = -1;  // when standard error is a terminal (the default)
constexpr int kLiveBad = -2;   // a value the keyword does not know: refused

constexpr int kMaxSqlArgs = 20;         // sqlargv entries
constexpr int kMaxCommandSqlArgs = 18;  // entries the command line may fill

// The widest long value the program fetches (long=), whatever the server
// allows.
constexpr ub4 kMaxLongSize = 1073741824;  // 1 GiB

// A parameter file the run read, which no output of the run may overwrite.
constexpr int kMaxNotedParFiles = 16;  // noted; the run's outputs are checked against these
struct PARFILE {
  dev_t dev;
  ino_t ino;
  char path[256];  // its absolute path with links resolved, or "" when longer
};

struct CMDOPTIONS {
  // Text fields: zero-terminated, capacity includes the terminator.
  text username[132];   // source log-on string (maybe enciphered)
  text loaduser[132];   // target log-on string; non-empty selects the copy
  text tabname[132];    // table of generated statements and control file
  text tabmode[132];    // control file loading mode word, default "INSERT"
  text query[32768];    // query text; the SQL file is appended
  text field[132];      // field separator bytes (flen valid)
  text logfile[256];    // log file pattern; leading "+" appends
  text record[132];     // record separator bytes (rlen valid)
  text sqlfname[255];   // SQL file name; "-" is standard input
  text fname[255];      // output file pattern, default "rowdraindata.%p.txt"
  text ctlfname[255];   // loader control file name
  text width[2048];     // keyword "width"; read by nothing
  text altses[2048];    // keyword "alter"; read by nothing
  text sedf[64];        // translate from
  text sedt[64];        // translate to
  text escf[64];        // escape from
  text esct[64];        // escape to
  text exec[64];        // statement end text (execlen valid), default ";"
  text quote[64];       // optional quote string
  text rowpre[64];      // row prefix (rplen valid)
  text rowsuf[64];      // row suffix (rslen valid)
  text snull[128];      // NULL text (lnull valid)
  text colsep[64];      // name-value separator (colseplen valid)
  char escape;          // escape character; a blank switches escaping off
  text presql[32768];   // statements run before the work (as long as a query)
  text postsql[32768];  // statements run after it
  text prehead[64];     // header name prefix (preheadlen valid)
  text owner[132];      // set by nothing, read by nothing
  text partition[132];  // keyword "part"; read by nothing
  text tabsplit[132];   // table to split for parallel work
  text splitkey[132];   // key column of the split
  text charset[64];     // session character set, default "gbk"
  int charsetgiven;     // 1: the keyword "charset" was given (not only the default)
  ub1 presetkeys[128];  // by keyword: 1 when its value came from the last text= preset
  text ncharset[64];    // keyword "ncharset"; read by nothing
  text sqlhint[256];    // hint words for INSERT / LOAD DATA
  text unique[256];     // unique column list of the target table
  text crackkey[32];    // key that scrambles the output
  text uncrackkey[32];  // key of an unscramble run
  text columns[8192];   // LOAD DATA column list
  text socket[512];     // keyword "sock": the socket of a log-on string that names none
  text keyfile[256];    // file holding the two log-on cipher keys (keyword "keyfile")
  text manifest[256];   // run record written by this run (keyword "manifest")
  text verify[256];     // run record to check against files and source (keyword "verify")
  text resume[256];     // run record of a run to finish (keyword "resume")

  // Numeric fields.
  ub4 rows;                       // progress interval in rows, >= 1000, default 1000000
  int data;                       // 1 fetch and write rows, 0 describe only
  int flen;                       // bytes in field, default 1
  int rlen;                       // bytes in record, default 1
  int rplen;                      // bytes in rowpre
  int rslen;                      // bytes in rowsuf
  int buffer;                     // control file BINDSIZE/READSIZE in bytes, default 2 MiB
  int hsize;                      // keyword "hash", 0..512; read by nothing
  int ssize;                      // keyword "sort", 0..512; read by nothing
  int bsize;                      // keyword "read", 0..512; read by nothing
  int serial;                     // keyword "serial"; read by nothing
  int trace;                      // keyword "trace"; read by nothing
  int batch;                      // 1: new output file at every progress point
  int header;                     // 1: header line of column names
  int safemode;                   // keyword "safe"; read by nothing
  int crypt;                      // 1: print the enciphered log-on string and stop
  int lnull;                      // bytes in snull
  int format;                     // 0 delimited, 1 MySQL INSERT, 2 SQL INSERT, 3 MySQL tab text
  int update;                     // 1: ON DUPLICATE KEY UPDATE clause with format 1
  int piece;                      // piece size in MB, default 268435455
  int colseplen;                  // bytes in colsep
  int execlen;                    // bytes in exec, default 1
  int preheadlen;                 // bytes in prehead
  int lobstorage;                 // keyword "lob"; read by nothing
  int lobdirs;                    // keyword "lobdir", 8..1024; read by nothing
  int degree;                     // key ranges / workers, 1..128
  int parallel;                   // 1: a copy also forks one worker per range
  int nativefetch;                // 1: fetch numbers and dates in binary and format them here
                                  //    (keyword "native", default 1); 0 fetches all as text
  int zthreads;                   // gzip compression threads, 0 = one per usable core up to 32
                                  //    (keyword "threads", 0..64)
  int fetchahead;                 // 1: a helper thread fetches the next batch while the last
                                  //    is formatted (default); 0: one thread does both, as in
                                  //    the workers of a split, whose cores serve other ranges
  int binmode;                    // binary columns in delimited text: kBinaryRaw (default),
                                  //    kBinaryHex, kBinaryBase64; kBinaryBad refused
  int liveprog;                   // live progress line on standard error: kLiveAuto (default),
                                  //    kLiveOn, kLiveOff; kLiveBad refused
  int zlevel;                     // compression level, 0 = the format's default (gzip 6,
                                  //    zstd 3); keyword "level", 0..22, gzip takes at most 9
  int snapshot;                   // split runs read one snapshot: kSnapshotTable (default),
                                  //    kSnapshotServer, kSnapshotNone; kSnapshotBad refused
  int lockwait;                   // seconds the snapshot's read lock is waited for, 1..3600,
                                  //    default 5
  ub8 rowsdone;                   // rows the last unload wrote or the last copy sent
  int maxlag;                     // seconds a replica of a split run over several hosts may lag
                                  //    behind its primary, 0..86400, default 60
  st_mysql *snapconn;             // an open source session in the run's snapshot that the
                                  //    next source log-on takes instead of connecting; or null
  st_mysql *logonconn;            // the driver's fresh source session, which the single
                                  //    unload takes instead of logging on again; or null
  st_mysql *loadconn;             // a copy's target session while its LOAD DATA runs, for the
                                  //    local-infile callbacks; or null
  ub4 knownlongmax;               // the server's packet size cap as the parent of a split
                                  //    read it for every worker; 0: each reads its own
  const CONVCHECK *knownconv;     // the conversion check planned so for every worker's
                                  //    query; null: each plans its own
  ub2 charsetid;                  // never set or read
  ub2 ncharsetid;                 // never set or read
  ub1 clientnum;                  // keyword "client"; read by nothing
  ub2 pretry;                     // retry budget for failed workers, 0..128, default 3
  ub2 sleep;                      // pause before a retry in 1/10 s, 0..180, default 3
  ub4 DEFAULT_ARRAY_SIZE;         // rows per array fetch, 5..2000, default 1000
  ub4 DEFAULT_LONG_SIZE;          // bytes kept of a long value, <= 1 GiB, default 32768
  ub1 help;                       // 1: long usage text
  int rtncode;                    // result code of the run, default 1
  int postfail;                   // 1: a postsql statement of a copy's source failed
  int streamfail;                 // the result code a copy's source stream stopped with, or 0
  char streamwhy[1280];           // its "ERROR -- the copy stopped: ..." line, or empty
  ub1 *committed;                 // set to 1 once this process's copy is committed (a worker's
                                  //    flag, which its parent reads); or null; kCopyUnknown
                                  //    or kCopyKept when it failed with rows maybe in the target
  int targetkeeps;                // 1: the copy's target table knows no transactions
  int copyleft;                   // kCopyUnknown or kCopyKept after a failed copy, else 0
  int slaveid;                    // worker number: 1 single run, range id in a worker
  int sqlargc;                    // used entries of sqlargv
  SQLPARAM sqlargv[kMaxSqlArgs];  // named parameters; not reset
  int oerrcount;                  // used entries of oerrorno
  int oerrorno[32];               // keyword "error" numbers, each once; not reset
  time_t filetime;                // the clock reading that %t, %d, ... of the first output
                                  //    file's name stand for, read once per unload; 0: now
  int tablequery;                 // 1: query was made from a bare table name, the split table
  char splitzone[130];            // a range of a split on a TIMESTAMP key: the time zone its
                                  //    bounds were laid in ("zone|system zone"); else empty
  text wholetable[132];           // the table that a query of the program's own reads whole
                                  //    ("select * from NAME"), as the user named it; or empty
  STOPWATCH *stopwatch;           // watcher of the stop signals in this process, or null
  int fileledger;                 // a split's ledger of the files its workers open, or -1
  int verifyfiles;                // 1: verify= checks the files only, not the source
                                  //    (keyword "fileonly")
  RUNRECORD *runrec;              // the run record being written; null without one
  RANGERESULT *rangeres;          // what this process's unload adds to the record
  const RANGEHOOKS *rangehooks;   // the run record's view of the workers; null without one
  void *context;                  // argument handed to msgfunc
  MessageFunc msgfunc;            // message sink; null routes to the session default
  RUNSTATS *runstats;             // counters shared with the workers, or null; the driver's
  CONNOPTIONS conn;               // TLS, timeouts, compression, option files, asked passwords
  int parfilec;                   // parameter files noted in parfiles
  PARFILE parfiles[kMaxNotedParFiles];  // the parameter files read (the first 16)
};

void resetCommandOptions(CMDOPTIONS *cmdopts);

// The default size=: no cut by size.
constexpr int kNoPieces = 268435455;

// Whether the output is cut into pieces (batch=yes, or size=).
inline bool cutsIntoPieces(const CMDOPTIONS *o) { return o->batch == 1 || o->piece < kNoPieces; }

// What a failed copy may have left in its target, in CMDOPTIONS::copyleft
// and a split copy's committed flags: a range marked so is not run again.
constexpr int kCopyUnknown = 3;  // the answer to COMMIT was lost with the connection
constexpr int kCopyKept = 4;     // a table without transactions kept rows of it
