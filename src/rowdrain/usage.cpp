// The usage text, short and long. The classic keyword lists come first, as
// scripts and users know them; the long text then lists this program's own
// keywords and teaches the whole tool by examples.
#include <cstdio>

#include "rowdrain/driver.h"
#include "rowdrain/version.h"

namespace {

// Keywords of this program beyond the classic list, one line each, in
// alphabetical order, and notes on classic keywords.
const char *const kOwnKeywords[] = {
    "   binary  = binary columns in delimited/CSV text: RAW (default), HEX or BASE64",
    "   charset = (classic) the session's character set, default gbk: the query",
    "             is read in it and the rows are written in it (utf8mb4 for UTF-8);",
    "             a set the server does not have fails the log-on",
    "   compress= compressed protocol on every session (YES/NO, default NO)",
    "   contime = seconds each wait of a log-on may take: the connect, each read of",
    "             the greeting and of the authentication (default 30)",
    "   crypt   = (classic) a long enciphered form prints on two lines: give user=",
    "             the digits of both lines joined, without the line break; a log-on",
    "             string of up to 64 bytes, printable ASCII or UTF-8 (status 14 else)",
    "   fileonly= verify= checks the files only, not the source (YES/NO)",
    "   keyfile = file of the two keys of the enciphered log-on string",
    "             (default " ROWDRAIN_KEYFILE ")",
    "   level   = compression level: .gz 1-9 (default 6), .zst 1-19 (default 3)",
    "   lockwait= seconds the read lock of a split run's snapshot is waited for (default 5),",
    "             and a table kept locked till every range is read, by its sessions",
    "   manifest= run record (JSON) of files, ranges and checksums to write",
    "   maxlag  = seconds a listed replica may lag behind its primary for a split run over",
    "             several hosts at one replication position (default 60)",
    "   native  = fetch numbers and dates in binary (YES) or all as text (NO)",
    "   optfile = read option files: YES the standard ones, or one file; their groups",
    "             [client] and [rowdrain] fill what the log-on string and keywords leave",
    "             empty",
    "   progress= live progress line on stderr: YES, NO (default: YES on a terminal)",
    "   rdtime  = seconds a read from the server may wait (default 0 = no limit)",
    "   resume  = run record of a run to finish: only ranges not done or not whole",
    "   snapshot= a split run reads one snapshot under a read lock on the table (TABLE,",
    "             default) or the server (SERVER), or each range its own moment (NO)",
    "   threads = gzip/zstd threads, 0 = one per core up to 32 (default 0)",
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

// What the keywords do together, one example each, for a user who has only
// this text: log-on strings, outputs and their names, pieces, splits,
// parameters, copies, long values and the exit statuses.
const char *const kExamples[] = {
    "How to use it, by example:",
    "",
    "  The log-on string: user/password@hostlist:port:database:socket",
    "    user=app/pw@db1:3306:sales          TCP to db1, port 3306, database sales",
    "    user=app/pw@db1,db2::sales          workers of a split take the hosts",
    "                                        in turn (worker number modulo 2)",
    "    user=app/pw@::sales:/run/mysqld/mysqld.sock   the local unix socket",
    "    user=app/?@db1::sales               asks for the password on the terminal",
    "    ... tls=VERIFYID tlsca=ca.pem       TLS, the server's certificate and name",
    "                                        checked (default: TLS when offered)",
    "  The query: a select, or a bare table name (query=emp unloads emp and",
    "    names the control file's table); sql=FILE appends a file's text, sql=-",
    "    reads standard input up to a line that begins with \"/\".",
    "    query=\"select * from emp where dept = :dept\" :dept=SALES",
    "                                        :name=value binds the marker :name",
    "",
    "  Outputs:",
    "    file=-                    standard output (never compressed or cut)",
    "    file=+all.txt             appends to all.txt",
    "    file=\"-wc -l\"             pipes the rows into the command wc -l",
    "    file=emp.txt.gz           gzip, by the suffix .gz (level=1-9, default 6)",
    "    file=emp.txt.zst          zstd, by the suffix .zst (level=1-19, default 3)",
    "                              both compress with threads= threads",
    "    file=emp_%y%m%d_%b.txt    name tokens, upper or lower case:",
    "        %y year (4 digits)    %m month (01-12)   %d day (01-31)",
    "        %w weekday (0 = Sunday)                  %t seconds since 1970",
    "        %b file number: 1, then 2, 3 ... at each cut into pieces",
    "        %p worker number: 1 in a single run, 0 to degree-1 in a split",
    "        %% a percent sign",
    "    log=run_%p.log            messages into a file (log=+FILE appends)",
    "  Pieces:",
    "    size=512 file=emp_%b.txt.gz        a new file after each 512 MB of text",
    "    rows=100000 batch=yes file=emp_%b.txt   a new file every 100000 rows",
    "",
    "  Parallel unload: the table split on a key column, one worker per range:",
    "    split=emp splitkey=id degree=8 file=emp_%p.txt",
    "    split=emp splitkey=id degree=4 file=emp_%p.txt",
    "      query=\"select id, name from emp where id >= :minrid and id < :maxrid\"",
    "                              a query of your own marks each worker's range",
    "                              with :minrid (included) and :maxrid (excluded)",
    "    ... snapshot=server       every range read at one moment under a global",
    "                              read lock (default: a read lock on the table)",
    "",
    "  Copy into another server through LOAD DATA LOCAL INFILE (no file):",
    "    user=app/pw@src::sales load=app/pw@dst::sales query=emp",
    "    ... split=emp splitkey=id degree=4 parallel=yes   one worker per range",
    "                              (without parallel=yes the ranges go one after",
    "                              the other over one connection)",
    "",
    "  Long values: long= is the most bytes kept of one TEXT or BLOB value,",
    "    default 32768; up to 1023 it counts kilobytes (long=1000 is 1024000",
    "    bytes), above that bytes, at most 1 GiB (and the server's",
    "    max_allowed_packet). A longer value stops the unload with status 8",
    "    rather than cut it.",
    "",
    "  Keywords of this program, for example:",
    "    progress=no   no live progress line on the terminal",
    "    binary=hex    binary columns (BLOB, GEOMETRY) of CSV as hexadecimal digits",
    "    level=19      a smaller zstd file, slower",
    "    native=no     every value fetched as text",
    "    manifest=run.json   a record of the files, ranges and checksums; then",
    "                  verify=run.json checks them, resume=run.json finishes a run",
    "",
    "  Exit status:",
    "    0  done",
    "    1  usage text, crypt= form printed, uncrack= text given back; log-on",
    "       failed; a copy's LOAD DATA statement failed",
    "    2  an output could not be written or closed    3  prepare failed",
    "    4  :name markers and parameters do not match   5  describe failed",
    "    6  an output file could not be opened          7  execute failed, or a",
    "       presql or postsql statement failed",
    "    8  a fetch failed or a value was longer than long=, or than its fixed width",
    "    9  out of memory                               11 a split found no range",
    "    12 a copy's target changed or dropped rows     13 no usable key file",
    "    14 an option, parameter file or SQL file was refused",
    "    15 characters that charset= cannot hold would have become \"?\"",
    "    16 ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT (the file being written is",
    "       removed)",
    "    17 a split's snapshot could not be taken; nothing was read or written",
    "    18 verify= found a file or range that differs from the record",
    "    19 the hosts of a split over several hosts cannot be read at one",
    "       replication position; nothing was read or written",
    "    N  a split: the number of ranges that still failed after the retries",
};

void printExamples(FILE *out) {
  for (const char *line : kExamples) std::fprintf(out, "%s\n", line);
  std::fputs("\n", out);
}

// What the program refuses before any data is written, and how it ends on
// a stop signal; after the keywords of the long text.
const char *const kRunRules[] = {
    "Refused before any data is written (exit status 14):",
    "   a split whose file has no %p (worker number), or file=- (standard output);",
    "   pieces (size, batch) whose file has no %b (piece number), unless the",
    "   file is +name (append) or -command;",
    "   crack= with pieces into one +name or one -command, or with a +name that",
    "   holds bytes already: the scrambled output could not be unscrambled;",
    "   pieces of a split whose %p and %b stand in one run of digits (t_%p%b.txt);",
    "   a file, log, control or manifest name of one file with another of them",
    "   (any piece of %b, any worker of %p), or with the sql, parfile, keyfile or",
    "   optfile file;",
    "   an empty field= or record= in delimited or MySQL tab text;",
    "   text=MYSQL with a field, record or quote that begins with 0 b n r t Z N or \\;",
    "   a split whose query does not read its range only, as in",
    "   \"... WHERE splitkey >= :minrid AND splitkey < :maxrid\";",
    "   a file, log, control or sql name longer than 254 bytes;",
    "   any other text value longer than its field: a log-on string (user, load,",
    "   the first argument) longer than 128 bytes, a path (keyfile, optfile, tls...,",
    "   manifest, verify, resume) longer than 255 bytes, ...;",
    "   text=MYSQLINS or ORACLEINS with a query and no table=;",
    "   a field separator beginning with a blank (fixed width) with text=MYSQL,",
    "   MYSQLINS or ORACLEINS;",
    "   an optfile= file (not YES), a tlsca=, tlscert=, tlskey= or tlscrl= file or a",
    "   tlscadir= folder that cannot be opened for reading;",
    "   a parfile= or sql= file that cannot be opened.",
    "Fixed width never cuts a value: a longer one fails the run (status 8).",
    "A failing presql stops the run before any data, a failing postsql fails it",
    "after the data (status 7). Unknown keywords and values, stray words, clamped",
    "numbers and keywords a preset replaces are named on standard error.",
    "A piece (size=) may pass its size by up to one 4 MiB buffer: the size is",
    "seen when the buffer is written out. long= goes up to 1 GiB (at most the",
    "server's max_allowed_packet); very long rows are fetched one at a time.",
    "With file=- every message goes to standard error.",
    "SIGTERM, SIGINT, SIGHUP or SIGQUIT ends the run and its workers with exit",
    "status 16; the file being written is removed, a copy not yet committed is",
    "rolled back. Workers end with their parent.",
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
  std::fprintf(out, "ROWDRAIN: Fast Text Unloader (GZIP) for MySQL, Release %s\n",
               kRowdrainVersion);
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
    printExamples(out);
  }
}
