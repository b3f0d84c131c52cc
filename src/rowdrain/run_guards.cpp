// Guards of a run: refusals of outputs that would collide and of split
// queries that would drop or double rows, the shared log of a split, and
// the message stream beside data on standard output.
#include "rowdrain/run_guards.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "db/sql_names.h"
#include "parallel/range_query.h"
#include "rowdrain/result_codes.h"
#include "unload/output_file.h"

namespace {

const char *asChars(const text *s) { return reinterpret_cast<const char *>(s); }

bool toStdout(const CMDOPTIONS *cmdopts) { return std::strcmp(asChars(cmdopts->fname), "-") == 0; }

bool writesFiles(const CMDOPTIONS *cmdopts) { return cmdopts->loaduser[0] == 0 && cmdopts->data; }

// True when the worker number (%p) and the piece number (%b) of a pattern
// stand in one run of digits (only digits, or tokens that expand to
// digits, between them): worker 1's piece 11 and worker 11's piece 1 would
// then get one name.
bool workerAndPieceRunTogether(const text *fname) {
  bool worker = false, piece = false;
  for (size_t i = 0; fname[i] != 0; ++i) {
    const char c = static_cast<char>(fname[i]);
    if (c >= '0' && c <= '9') continue;
    if (c != '%' || fname[i + 1] == 0) {
      worker = piece = false;
      continue;
    }
    const char t = static_cast<char>(fname[++i] | 0x20);
    if (t == 'p') worker = true;
    if (t == 'b') piece = true;
    if (worker && piece) return true;
    // Date, time and day tokens expand to digits; any other stands for itself.
    if (std::strchr("pbdmtwy", t) == nullptr) worker = piece = false;
  }
  return false;
}

// The file a name pattern writes first, as a path: null for standard
// output and commands; an append file without its "+".
bool outputPath(const text *pattern, int slaveid, std::string *path) {
  if (pattern[0] == 0 || pattern[0] == '-') return false;
  text name[kNameMax];
  if (expandFileName(pattern, name, 1, slaveid, time(nullptr)) < 0) return false;
  const char *p = asChars(name);
  *path = p[0] == '+' ? p + 1 : p;
  return !path->empty();
}

// Two paths of one file that one output would overwrite with another: the
// same regular file where both exist (links included), else the same path
// once made absolute and its links resolved. A device (/dev/null) or a
// FIFO takes both outputs without either losing the other.
bool sameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
  return !ea && !eb && ca == cb;
}

// The data file is standard output itself under another name
// (file=/dev/stdout), where messages would be mixed into the data.
bool dataIsStandardOutput(const CMDOPTIONS *cmdopts) {
  std::string path;
  if (!outputPath(cmdopts->fname, 1, &path)) return false;
  struct stat so, sf;
  return fstat(STDOUT_FILENO, &so) == 0 && stat(path.c_str(), &sf) == 0 && so.st_dev == sf.st_dev &&
         so.st_ino == sf.st_ino;
}

// A run whose data file, log, control file and run record are not all
// different files: one would overwrite the other.
int refuseSharedOutputs(const CMDOPTIONS *cmdopts) {
  struct Output {
    const char *keyword;
    const text *pattern;
  };
  const Output outputs[] = {
      {"file", writesFiles(cmdopts) ? cmdopts->fname : reinterpret_cast<const text *>("")},
      {"log", cmdopts->logfile},
      {"control", cmdopts->ctlfname},
      {"manifest", cmdopts->manifest},
  };
  const size_t n = sizeof outputs / sizeof outputs[0];
  // Worker 0 and a single run (1): names with %p differ by worker.
  for (int slave : {0, 1}) {
    for (size_t i = 0; i < n; ++i) {
      std::string a;
      if (!outputPath(outputs[i].pattern, slave, &a)) continue;
      for (size_t j = i + 1; j < n; ++j) {
        std::string b;
        if (!outputPath(outputs[j].pattern, slave, &b) || !sameFile(a, b)) continue;
        std::fprintf(stderr,
                     "rowdrain: %s= and %s= name one file, %s: the one would overwrite the "
                     "other. Give each its own name.\n",
                     outputs[i].keyword, outputs[j].keyword, a.c_str());
        return kResultOptions;
      }
    }
  }
  return 0;
}

// A scrambled run whose output could not be unscrambled as one: each piece
// is scrambled from its own first byte and keeps its last 1 to 8 bytes
// plain, so pieces in one append file or one command, or scrambled bytes
// behind earlier bytes of a file, no longer line up with the words of an
// unscramble run.
int refuseScrambledStreams(const CMDOPTIONS *cmdopts, int split, bool pieces) {
  if (cmdopts->crackkey[0] == 0 || !writesFiles(cmdopts) || toStdout(cmdopts)) return 0;
  const char *fname = asChars(cmdopts->fname);
  if (fname[0] != '+' && fname[0] != '-') return 0;
  if (pieces && !nameHasToken(cmdopts->fname, 'b')) {
    std::fprintf(stderr,
                 "rowdrain: crack= scrambles each piece (%s) on its own, so the pieces that "
                 "file=%s puts into one %s could not be unscrambled as one. Put %%b (the piece "
                 "number) into the name, as in %s, or give no pieces.\n",
                 cmdopts->batch == 1 ? "batch=yes" : "size=", fname,
                 fname[0] == '+' ? "file" : "command",
                 fname[0] == '+' ? "file=+t_%b.txt" : "file=\"-gzip > t_%b.gz\"");
    return kResultOptions;
  }
  if (fname[0] != '+') return 0;
  // The first file of every worker (of the run when it does not split);
  // the writer refuses a later piece that holds bytes already.
  const int first = split == 1 ? 0 : cmdopts->slaveid;
  const int last = split == 1 ? cmdopts->degree - 1 : cmdopts->slaveid;
  for (int slave = first; slave <= last; ++slave) {
    std::string path;
    struct stat st;
    if (!outputPath(cmdopts->fname, slave, &path) || stat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) continue;
    std::fprintf(stderr,
                 "rowdrain: crack= with file=%s would append scrambled bytes to %s, which holds "
                 "%lld bytes already: the file could not be unscrambled. Name a new or empty "
                 "file, or write a file of its own without the +.\n",
                 fname, path.c_str(), static_cast<long long>(st.st_size));
    return kResultOptions;
  }
  return 0;
}

// The data file's name goes into the control file between quotes: single
// ones, or double ones when it holds a single quote. A name with both, or
// with a line break, cannot stand there.
int refuseControlFileName(const CMDOPTIONS *cmdopts) {
  if (cmdopts->tabname[0] == 0 || cmdopts->format != 0) return 0;
  const char *name = asChars(cmdopts->fname);
  const bool both = std::strchr(name, '\'') != nullptr && std::strchr(name, '"') != nullptr;
  if (!both && std::strpbrk(name, "\r\n") == nullptr) return 0;
  std::fprintf(stderr,
               "rowdrain: file=%s cannot be named in the control file, whose loader reads it "
               "between quotes: it holds %s. Choose a name without them.\n",
               name, both ? "both a single and a double quote" : "a line break");
  return kResultOptions;
}

// The loading mode of the control file is a word of the loader's.
int refuseModeWord(const CMDOPTIONS *cmdopts) {
  if (cmdopts->tabname[0] == 0 || cmdopts->format != 0) return 0;
  const char *mode = asChars(cmdopts->tabmode);
  for (const char *word : {"INSERT", "APPEND", "REPLACE", "TRUNCATE"}) {
    if (strcasecmp(mode, word) == 0) return 0;
  }
  std::fprintf(stderr,
               "rowdrain: mode=%s is no loading mode of the control file; give INSERT, APPEND, "
               "REPLACE or TRUNCATE.\n",
               mode);
  return kResultOptions;
}

}  // namespace

int refuseUnquotableNames(const CMDOPTIONS *cmdopts) {
  const char *csname = asChars(cmdopts->charset);
  const bool split = splitKind(cmdopts) != 0;
  const bool whole = cmdopts->query[0] == 0;
  // Where the program puts each name between back quotes: the statements,
  // a copy's LOAD DATA and query, a split's range queries, the query of a
  // run with none.
  const struct {
    const char *keyword;
    const text *name;
    bool quoted;
  } names[] = {
      {"table", cmdopts->tabname,
       (cmdopts->format == 1 && cmdopts->data != 0) || cmdopts->loaduser[0] != 0 ||
           (whole && cmdopts->tabsplit[0] == 0)},
      {"split", cmdopts->tabsplit, split || whole},
      {"splitkey", cmdopts->splitkey, split},
  };
  for (const auto &n : names) {
    const char *s = asChars(n.name);
    if (!n.quoted || !backQuoteHidesInCharacter(s, std::strlen(s), csname)) continue;
    std::fprintf(stderr,
                 "rowdrain: the name %s of %s= holds a back quote inside a character "
                 "of the character set %s and cannot be quoted safely; use charset=utf8mb4.\n",
                 s, n.keyword, csname);
    return kResultConvert;
  }
  return 0;
}

int splitKind(const CMDOPTIONS *cmdopts) {
  if (cmdopts->degree <= 1 || cmdopts->tabsplit[0] == 0 || cmdopts->splitkey[0] == 0) return 0;
  return cmdopts->loaduser[0] == 0 || cmdopts->parallel == 1 ? 1 : 2;
}

int checkRunOptions(const CMDOPTIONS *cmdopts) {
  const int split = splitKind(cmdopts);
  const char *fname = asChars(cmdopts->fname);
  if (split == 1 && writesFiles(cmdopts)) {
    if (toStdout(cmdopts)) {
      std::fprintf(stderr,
                   "rowdrain: a split (degree=%d) cannot write to standard output (file=-): the "
                   "workers' rows would mix. Name one file per worker with %%p (file=t_%%p.txt), "
                   "or give each worker a command (file=\"-gzip > t_%%p.gz\").\n",
                   cmdopts->degree);
      return kResultOptions;
    }
    if (!nameHasToken(cmdopts->fname, 'p')) {
      std::fprintf(stderr,
                   "rowdrain: file=%s has no %%p: the %d workers of the split would write into "
                   "the same file. Put %%p (the worker number) into the name, as in "
                   "file=t_%%p.txt.\n",
                   fname, cmdopts->degree);
      return kResultOptions;
    }
  }
  const bool pieces = cutsIntoPieces(cmdopts);
  if (writesFiles(cmdopts) && pieces && !toStdout(cmdopts) && fname[0] != '+' && fname[0] != '-' &&
      !nameHasToken(cmdopts->fname, 'b')) {
    // A scrambled run's pieces cannot share an append file or a command.
    std::fprintf(stderr,
                 "rowdrain: file=%s has no %%b, so each piece (%s) would overwrite the one "
                 "before. Put %%b (the piece number) into the name, as in file=t_%%b.txt%s.\n",
                 fname, cmdopts->batch == 1 ? "batch=yes" : "size=",
                 cmdopts->crackkey[0] != 0
                     ? ""
                     : ", or append (file=+NAME) or pipe into a command (file=-COMMAND)");
    return kResultOptions;
  }
  if (refuseScrambledStreams(cmdopts, split, pieces) != 0) return kResultOptions;
  if (split == 1 && writesFiles(cmdopts) && pieces && workerAndPieceRunTogether(cmdopts->fname)) {
    std::fprintf(stderr,
                 "rowdrain: file=%s puts the worker number %%p and the piece number %%b into one "
                 "run of digits, so two files could get one name (worker 1's piece 11 and worker "
                 "11's piece 1). Put a separator between them, as in file=t_%%p_%%b.txt.\n",
                 fname);
    return kResultOptions;
  }
  if (refuseSharedOutputs(cmdopts) != 0) return kResultOptions;
  // A file of statements is SQL from its first line on: a line of bare
  // column names is none (a client stops at it), and a name in it could
  // run as SQL.
  if (writesFiles(cmdopts) && cmdopts->header == 1 &&
      (cmdopts->format == 1 || cmdopts->format == 2)) {
    std::fprintf(
        stderr,
        "rowdrain: head=yes would begin the INSERT statements (%s) with a line of "
        "column names, which is no SQL: a client stops at it, and a name in it could "
        "run as SQL. Leave head= out (or give head=no).\n",
        cmdopts->format == 1 ? "text=MYSQLINS, format=MYSQL" : "text=ORACLEINS, format=SQL");
    return kResultOptions;
  }
  if (refuseControlFileName(cmdopts) != 0) return kResultOptions;
  if (refuseModeWord(cmdopts) != 0) return kResultOptions;
  // Delimited text and MySQL tab text with no separator between values, or
  // none between rows, could not be read back.
  if (writesFiles(cmdopts) && (cmdopts->format == 0 || cmdopts->format == 3)) {
    if (cmdopts->flen == 0) {
      std::fprintf(stderr,
                   "rowdrain: field= is empty, so the values of a row would run together; give "
                   "a field separator (field=0x09 for a tab).\n");
      return kResultOptions;
    }
    if (cmdopts->rlen == 0 && cmdopts->rplen == 0 && cmdopts->rslen == 0) {
      std::fprintf(stderr,
                   "rowdrain: record= is empty, so the rows would run together; give a record "
                   "separator (record=0x0a for a line feed).\n");
      return kResultOptions;
    }
  }
  // Each range of a split binds its bounds as :minrid and :maxrid; a
  // parameter of the user's of either name would be given twice.
  for (int i = 0; split != 0 && i < cmdopts->sqlargc; ++i) {
    const SQLPARAM &p = cmdopts->sqlargv[i];
    const std::string name(asChars(p.pname), static_cast<size_t>(p.nlen));
    if (strcasecmp(name.c_str(), "minrid") == 0 || strcasecmp(name.c_str(), "maxrid") == 0) {
      std::fprintf(stderr,
                   "rowdrain: :%s is the name a split gives the bounds of each key range; give "
                   "the parameter another name\n",
                   name.c_str());
      return kResultOptions;
    }
  }
  // gzip knows no level above 9.
  if (writesFiles(cmdopts) && cmdopts->zlevel > 9 && isGzipName(cmdopts->fname)) {
    std::fprintf(stderr, "rowdrain: level=%d is beyond gzip's levels 1 to 9; 9 is used\n",
                 cmdopts->zlevel);
  }
  // A split asked for by half does not split: say what is missing before
  // one process reads the whole table.
  const bool keyOnly = cmdopts->splitkey[0] != 0 && cmdopts->degree <= 1;
  const bool degreeOnly = cmdopts->splitkey[0] == 0 && cmdopts->degree > 1;
  if (split == 0 && cmdopts->tabsplit[0] != 0 && (keyOnly || degreeOnly)) {
    std::fprintf(stderr, "rowdrain: split=%s without %s reads the table in one process\n",
                 asChars(cmdopts->tabsplit), degreeOnly ? "splitkey=KEY" : "degree= above 1");
  }
  if (split != 0 && cmdopts->query[0] != 0) {
    char why[400];
    if (checkRangeQuery(cmdopts->query, cmdopts->splitkey, asChars(cmdopts->charset), why,
                        sizeof why) != 0) {
      const char *k = asChars(cmdopts->splitkey);
      std::fprintf(stderr,
                   "rowdrain: a split runs query= once for every key range, so it must read the "
                   "range's rows only, but %s. Compare the split key with both markers, as in "
                   "\"... WHERE %s >= :minrid AND %s < :maxrid\", or leave query= out to read the "
                   "whole table.\n",
                   why, k, k);
      return kResultOptions;
    }
  }
  return 0;
}

void shareSplitLog(CMDOPTIONS *cmdopts) {
  text *log = cmdopts->logfile;
  if (log[0] == 0 || log[0] == '+' || log[0] == '-' || nameHasToken(log, 'p')) return;
  const size_t n = std::strlen(asChars(log));
  if (n + 2 > sizeof cmdopts->logfile) return;
  text name[kNameMax];
  if (expandFileName(log, name, 0, 0, time(nullptr)) < 0) return;
  // Emptied once, as one log opened for writing would be; the workers then
  // add their lines to it. A log that cannot be made here is reported by
  // every worker when it cannot open it either.
  FILE *fp = std::fopen(asChars(name), "wb");
  if (fp == nullptr) return;
  std::fclose(fp);
  std::memmove(log + 1, log, n + 1);
  log[0] = '+';
}

FILE *messageStream(const CMDOPTIONS *cmdopts) {
  const bool dataOnStdout =
      writesFiles(cmdopts) && (toStdout(cmdopts) || dataIsStandardOutput(cmdopts));
  return dataOnStdout ? stderr : stdout;
}
