// The usage text, short and long. The classic keyword lists come first, as
// scripts and users know them; the long text then lists this program's own
// keywords.
#include <cstdio>

#include "rowdrain/driver.h"

namespace {

// Keywords of this program beyond the classic list, one line each, in
// alphabetical order, and notes on classic keywords.
const char *const kOwnKeywords[] = {
    "   charset = (classic) the session's character set, default gbk: the query",
    "             is read in it and the rows are written in it (utf8mb4 for UTF-8)",
    "   compress= compressed protocol on every session (YES/NO, default NO)",
    "   contime = seconds a log-on may take, greeting and authentication included",
    "             (default 30)",
    "   crypt   = (classic) a long enciphered form prints on two lines: give user=",
    "             the digits of both lines joined, without the line break",
    "   fileonly= verify= checks the files only, not the source (YES/NO)",
    "   keyfile = file of the two keys of the enciphered log-on string",
    "             (default " ROWDRAIN_KEYFILE ")",
    "   lockwait= seconds the read lock of a split run's snapshot is waited for (default 5)",
    "   manifest= run record (JSON) of files, ranges and checksums to write",
    "   maxlag  = seconds a listed replica may lag behind its primary for a split run over",
    "             several hosts at one replication position (default 60)",
    "   native  = fetch numbers and dates in binary (YES) or all as text (NO)",
    "   optfile = read option files: YES the standard ones, or one file; their groups",
    "             [client] and [rowdrain] fill what the log-on string leaves empty",
    "   rdtime  = seconds a read from the server may wait (default 0 = no limit)",
    "   resume  = run record of a run to finish: only ranges not done or not whole",
    "   snapshot= a split run reads one snapshot under a read lock on the table (TABLE,",
    "             default) or the server (SERVER), or each range its own moment (NO)",
    "   threads = gzip compression threads, 0 = one per core up to 32 (default 0)",
    "   tls     = OFF, PREFERRED (default: TLS when the server offers it), REQUIRED,",
    "             VERIFYCA (and the certificate chain), VERIFYID (and the host name)",
    "   tlsca   = CA certificate file that the server's certificate must lead to",
    "   tlscadir= folder of CA certificates",
    "   tlscert = client certificate file",
    "   tlscrl  = certificate revocation list file",
    "   tlskey  = private key file of the client certificate",
    "   verify  = run record to check against its files and the source",
    "   wrtime  = seconds a write to the server may wait (default 0 = no limit)",
};

void printOwnKeywords(FILE *out) {
  std::fputs("Keywords of this program:\n", out);
  for (const char *line : kOwnKeywords) std::fprintf(out, "%s\n", line);
  std::fputs("\n", out);
}

// What the program refuses before any data is written, and how it ends on
// a stop signal; after the keywords of the long text.
const char *const kRunRules[] = {
    "Refused before any data is written (exit status 14):",
    "   a split whose file has no %p (worker number), or file=- (standard output);",
    "   pieces (size, batch) whose file has no %b (piece number), unless the",
    "   file is +name (append) or -command;",
    "   a split whose query does not read its range only, as in",
    "   \"... WHERE splitkey >= :minrid AND splitkey < :maxrid\";",
    "   a file, log, control or sql name longer than 254 bytes.",
    "With file=- every message goes to standard error.",
    "SIGTERM or SIGINT ends the run and its workers with exit status 16; the file",
    "being written is removed, a copy not yet committed is rolled back.",
};

void printRunRules(FILE *out) {
  for (const char *line : kRunRules) std::fprintf(out, "%s\n", line);
  std::fputs("\n", out);
}

}  // namespace

void printUsage(FILE *out, int long_list) {
  static const char *const kShort[] = {
      "Usage: ROWDRAIN keyword=value [,keyword=value,...]",
      "",
      "Valid Keywords:",
      "   user    = username/password@tnsname",
      "   sql     = SQL file name",
      "   query   = select statement",
      "   field   = separator string between fields",
      "   record  = separator string between records",
      "   rows    = print progress for every given rows (default, 1000000) ",
      "   file    = output file name(default: rowdraindata.txt)",
      "   log     = log file name, prefix with + to append mode",
      "   fast    = auto tuning the session level parameters(YES)",
      "   text    = output type (MYSQL, CSV, MYSQLINS, ORACLEINS, FORM, SEARCH).",
      "   charset = character set name of the target database.",
      "   ncharset= national character set name of the target database.",
      "   parfile = read command option from parameter file ",
  };
  static const char *const kLong[] = {
      "   head    = print row header(Yes|No)",
      "   batch   = save to new file for every rows batch (Yes/No)",
      "   size    = maximum output file piece size (UNIB:MB)",
      "   table   = table name in the sqlldr control file",
      "   control = sqlldr control file and path.",
      "   mode    = sqlldr option, INSERT or APPEND or REPLACE or TRUNCATE ",
      "   buffer  = sqlldr READSIZE and BINDSIZE, default 16 (MB)",
      "   long    = maximum long field size",
      "   width   = customized max column width (w1:w2:...) ",
      "   quote   = optional quote string ",
      "   data    = disable real data unload (NO, OFF) ",
      "   alter   = alter session SQLs to be execute before unload ",
      "   safe    = use large buffer to avoid ORA-24345 error (Yes|No) ",
      "   crypt   = encrypted user information only (Yes|No) ",
      "   sedf/t  = enable character translation function ",
      "   null    = replace null with given value ",
      "   escape  = escape character for special characters",
      "   escf/t  = escape from/to characters list ",
      "   format  = MYSQL: MySQL Insert SQLs, SQL: Insert SQLs.",
      "   exec    = the command to execute the SQLs.",
      "   prehead = column name prefix for head line.",
      "   rowpre  = row prefix string for each line.",
      "   rowsuf  = row sufix string for each line.",
      "   colsep  = separator string between column name and value.",
      "   split   = table name for automatically parallelization.",
      "   splitkey= key column name for automatically parallelization.",
      "   degree  = parallelize data copy degree (2-128).",
      "   hint    = MySQL SQL hint for the Insert, for example IGNORE.",
      "   unique  = Unique Column List for the MySQL target table.",
      "   update  = Enable MySQL ON DUPLICATE SQL statement(YES/NO).",
      "   crack   = The crack key for the content protection.",
      "   uncrack = The uncrack key for the content protection.",
  };
  std::fputs("\n", out);
  std::fputs("ROWDRAIN: Fast Text Unloader (GZIP) for MySQL, Release 3.0.1\n", out);
  std::fputs(
      "  unloads a query or a table into flat text files, in parallel or into another server\n",
      out);
  std::fputs("\n", out);
  for (const char *line : kShort) std::fprintf(out, "%s\n", line);
  if (long_list) {
    for (const char *line : kLong) std::fprintf(out, "%s\n", line);
  }
  std::fputs("\n", out);
  std::fputs("  for field and record, you can use '0x' to specify hex character code,\n", out);
  std::fprintf(out,
               "  \\r=0x%02x \\n=0x%02x |=0x%0x ,=0x%02x, \\t=0x%02x, :=0x%02x, #=0x%02x, "
               "\"=0x%02x '=0x%02x \n",
               13, 10, 124, 44, 9, 58, 35, 34, 39);
  std::fputs("\n", out);
  if (long_list) {
    printOwnKeywords(out);
    printRunRules(out);
  }
}
