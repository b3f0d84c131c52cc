// Guards of a run: refusals of outputs that would collide and of split
// queries that would drop or double rows, the shared log of a split, and
// the message stream beside data on standard output.
#include "rowdrain/run_guards.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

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
  return outputFilePath(pattern, 1, slaveid, time(nullptr), path);
}

// A path made absolute, its links resolved as far as they lead (a link to
// a file not there yet too) and its "." and ".." taken out.
std::string resolvedPath(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  const fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

// The names a pattern can make, as a chain of bytes and numbers: the worker
// number of a split, the piece number of pieces and the clock of %t stand
// for any number (no leading zero; a worker's may be 0). A chain of bytes
// only is one name.
struct NameShape {
  struct Part {
    char c;      // the byte, when number is 0
    int number;  // 0 a byte; 1 a number from 1 on; 2 a number from 0 on
  };
  std::vector<Part> parts;
  std::string fixed;  // the name itself, when it has no numbers
  bool hasNumbers() const {
    for (const Part &p : parts)
      if (p.number != 0) return true;
    return false;
  }
};

// The shape of what a pattern (expanded as expandFileName does) names:
// %p stands for any worker number when anyWorker, else for slaveid; %b for
// any piece number when anyPiece, else for batch; %t for any clock
// reading. Its first directory (before the first number) is resolved as a
// path, so that another spelling of it or a link to it meets the names
// there.
NameShape shapeOf(const char *pattern, bool anyWorker, int slaveid, bool anyPiece, int batch) {
  std::vector<NameShape::Part> raw;
  const time_t now = time(nullptr);
  for (size_t i = 0; pattern[i] != 0; ++i) {
    if (pattern[i] != '%') {
      raw.push_back({pattern[i], 0});
      continue;
    }
    if (pattern[i + 1] == 0) break;
    const char t = static_cast<char>(pattern[++i] | 0x20);
    if ((t == 'p' && anyWorker) || (t == 'b' && anyPiece) || t == 't') {
      raw.push_back({0, t == 'p' ? 2 : 1});
      continue;
    }
    const text token[3] = {'%', static_cast<text>(pattern[i]), 0};
    text out[kNameMax];
    expandFileName(token, out, batch, slaveid, now);
    for (const text *o = out; *o != 0; ++o) raw.push_back({static_cast<char>(*o), 0});
  }
  size_t firstNumber = raw.size();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].number != 0) {
      firstNumber = i;
      break;
    }
  }
  NameShape shape;
  if (firstNumber == raw.size()) {
    std::string name;
    for (const auto &p : raw) name += p.c;
    shape.fixed = resolvedPath(name);
    for (char c : shape.fixed) shape.parts.push_back({c, 0});
    return shape;
  }
  // The directory before the first number, resolved; the rest as it stands.
  size_t slash = firstNumber;
  while (slash > 0 && raw[slash - 1].c != '/') --slash;
  std::string dir;
  for (size_t i = 0; i < slash; ++i) dir += raw[i].c;
  dir = resolvedPath(dir.empty() ? std::string(".") : dir);
  if (dir.empty() || dir.back() != '/') dir += '/';
  for (char c : dir) shape.parts.push_back({c, 0});
  shape.parts.insert(shape.parts.end(), raw.begin() + static_cast<long>(slash), raw.end());
  return shape;
}

// Whether two shapes make a name in common, and one such name: a walk over
// the pairs of places in both, a number being a digit 1-9 (or a lone 0)
// followed by any digits.
bool shapesMeet(const NameShape &a, const NameShape &b, std::string *common) {
  // Places of a shape: 2 per part (before it, and inside a number after
  // its first digit), then its end.
  struct Step {
    char lo, hi;
    size_t to;
  };
  auto steps = [](const NameShape &s, size_t place, std::vector<Step> *out) {
    out->clear();
    const size_t part = place / 2;
    if (part >= s.parts.size()) return;
    const NameShape::Part &p = s.parts[part];
    if (p.number == 0) {
      out->push_back({p.c, p.c, 2 * (part + 1)});
    } else if (place % 2 == 0) {
      out->push_back({'1', '9', place + 1});
      if (p.number == 2) out->push_back({'0', '0', 2 * (part + 1)});
    } else {
      out->push_back({'0', '9', place});
    }
  };
  // Inside a number, its end may come at any time: the place after it.
  auto closure = [](const NameShape &s, size_t place) {
    return place % 2 == 1 && place / 2 < s.parts.size() ? 2 * (place / 2 + 1) : place;
  };
  const size_t na = 2 * a.parts.size() + 1, nb = 2 * b.parts.size() + 1;
  std::vector<long> from(na * nb, -2);  // the pair each pair was reached from; -2 unseen
  std::vector<char> by(na * nb, 0);
  std::vector<size_t> queue;
  auto reach = [&](size_t pa, size_t pb, long prev, char c) {
    const size_t k = pa * nb + pb;
    if (from[k] != -2) return;
    from[k] = prev;
    by[k] = c;
    queue.push_back(k);
  };
  reach(0, 0, -1, 0);
  std::vector<Step> sa, sb;
  for (size_t q = 0; q < queue.size(); ++q) {
    const size_t k = queue[q];
    const size_t pa = k / nb, pb = k % nb;
    // An end of a number on either side moves on without a byte.
    if (closure(a, pa) != pa) reach(closure(a, pa), pb, static_cast<long>(k), 0);
    if (closure(b, pb) != pb) reach(pa, closure(b, pb), static_cast<long>(k), 0);
    if (pa == na - 1 && pb == nb - 1) {
      common->clear();
      for (long at = static_cast<long>(k); at >= 0; at = from[static_cast<size_t>(at)]) {
        if (by[static_cast<size_t>(at)] != 0)
          common->insert(common->begin(), by[static_cast<size_t>(at)]);
      }
      return true;
    }
    steps(a, pa, &sa);
    steps(b, pb, &sb);
    for (const Step &x : sa) {
      for (const Step &y : sb) {
        const char lo = std::max(x.lo, y.lo), hi = std::min(x.hi, y.hi);
        if (lo <= hi) reach(x.to, y.to, static_cast<long>(k), lo);
      }
    }
  }
  return false;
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

// A file a run writes or reads, by the names it can take.
struct RunName {
  const char *keyword;
  bool output;       // written by the run (else read)
  std::string path;  // the name as given, expanded for the first file
  NameShape shape;
  bool known = false;  // the file is there: its identity
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

void noteIdentity(RunName *n) {
  struct stat st;
  if (stat(n->path.c_str(), &st) != 0) return;
  n->known = true;
  n->regular = S_ISREG(st.st_mode);
  n->dev = st.st_dev;
  n->ino = st.st_ino;
}

// A name of one file, taken as it stands (no pattern).
RunName fixedName(const char *keyword, bool output, const std::string &path) {
  RunName n{keyword, output, path, {}};
  n.shape.fixed = resolvedPath(path);
  for (char c : n.shape.fixed) n.shape.parts.push_back({c, 0});
  noteIdentity(&n);
  return n;
}

// The names of one worker's output: none for standard output and
// commands; an append file without its "+".
bool workerName(const char *keyword, const text *pattern, int slaveid, bool anyPiece, int batch,
                std::vector<RunName> *names) {
  std::string first;
  if (!outputPath(pattern, slaveid, &first)) return false;
  const char *p = asChars(pattern);
  if (p[0] == '+') ++p;
  RunName n{keyword, true, first, shapeOf(p, false, slaveid, anyPiece, batch)};
  if (!n.shape.hasNumbers()) noteIdentity(&n);
  names->push_back(std::move(n));
  return true;
}

// A name pattern of an output: in a split, the names of every worker the
// degree makes (and of the parent, whose own number the pattern may take),
// each known by its identity where it has no piece number; else the run's.
void patternName(const char *keyword, const text *pattern, const CMDOPTIONS *cmdopts, bool split,
                 bool anyPiece, int batch, std::vector<RunName> *names) {
  if (!split || !nameHasToken(pattern, 'p')) {
    workerName(keyword, pattern, cmdopts->slaveid, anyPiece, batch, names);
    return;
  }
  const int workers = std::max(cmdopts->degree, 1);
  for (int k = 0; k < workers; ++k) workerName(keyword, pattern, k, anyPiece, batch, names);
  if (cmdopts->slaveid < 0 || cmdopts->slaveid >= workers) {
    workerName(keyword, pattern, cmdopts->slaveid, anyPiece, batch, names);
  }
}

// The files a run record keeps beside itself: each worker's part of it
// (RECORD.rangeN, written through RECORD.rangeN.tmp), its lock and its
// temporary names; none of them may be a file of the run's.
void recordCompanions(const char *keyword, const std::string &record, std::vector<RunName> *names) {
  std::string literal;  // the record's name, its % bytes taken as they are
  for (char c : record) {
    literal += c;
    if (c == '%') literal += '%';
  }
  for (const char *tail : {".range%p", ".range%p.tmp", ".tmp%p"}) {
    const std::string pattern = literal + tail;
    names->push_back(
        RunName{keyword, true, record + tail, shapeOf(pattern.c_str(), true, 0, false, 0)});
  }
  names->push_back(fixedName(keyword, true, record + ".lock"));
}

// Whether two names of the run can be one file; *which is a name of it.
bool nameOneFile(const RunName &a, const RunName &b, std::string *which) {
  const bool fixedA = !a.shape.hasNumbers(), fixedB = !b.shape.hasNumbers();
  if (fixedA && fixedB) {
    *which = a.path.empty() ? b.path : a.path;
    if (a.known && b.known) return a.regular && a.dev == b.dev && a.ino == b.ino;
    return !a.path.empty() && !b.path.empty() && a.shape.fixed == b.shape.fixed;
  }
  // A device or a FIFO of that name takes both.
  const RunName &f = fixedA ? a : b;
  // A device or a FIFO of that name takes both; a parameter file whose
  // path did not fit is known by its identity only.
  if ((fixedA || fixedB) && ((f.known && !f.regular) || f.path.empty())) return false;
  std::string common;
  if (!shapesMeet(a.shape, b.shape, &common)) return false;
  *which = fixedA || fixedB ? f.path : common;
  return true;
}

// A run whose data file, log, control file and run record are not all
// different files, or one of which is a file the run reads (its SQL file,
// a parameter file, the key file, the option file): one would overwrite
// the other. Every name a pattern can make counts: the pieces, the files
// and logs of every worker.
int refuseSharedOutputs(const CMDOPTIONS *cmdopts) {
  const int split = splitKind(cmdopts);
  const bool pieces = cutsIntoPieces(cmdopts);
  std::vector<RunName> names;
  if (writesFiles(cmdopts)) {
    patternName("file", cmdopts->fname, cmdopts, split == 1, pieces, 1, &names);
  }
  patternName("log", cmdopts->logfile, cmdopts, split == 1, false, 0, &names);
  // The control file of a delimited unload with table= (or a copy) is
  // written under its own name, or the table's: with no query of its own,
  // the split table names it.
  const text *table =
      cmdopts->tabname[0] == 0 && cmdopts->query[0] == 0 ? cmdopts->tabsplit : cmdopts->tabname;
  if (cmdopts->ctlfname[0] != 0) {
    names.push_back(fixedName("control", true, asChars(cmdopts->ctlfname)));
  } else if (table[0] != 0 && cmdopts->format == 0) {
    names.push_back(fixedName("control", true, std::string(asChars(table)) + "_sqlldr.ctl"));
  }
  const char *record = cmdopts->manifest[0] != 0 ? "manifest" : "resume";
  const char *recordPath = asChars(cmdopts->manifest[0] != 0 ? cmdopts->manifest : cmdopts->resume);
  if (recordPath[0] != 0) {
    names.push_back(fixedName(record, true, recordPath));
    recordCompanions(record, recordPath, &names);
  }
  const char *sql = asChars(cmdopts->sqlfname);
  if (sql[0] != 0 && std::strcmp(sql, "-") != 0) names.push_back(fixedName("sql", false, sql));
  for (int i = 0; i < cmdopts->parfilec && i < kMaxNotedParFiles; ++i) {
    const PARFILE &pf = cmdopts->parfiles[i];
    RunName n = fixedName("parfile", false, pf.path);
    n.known = n.regular = true;
    n.dev = pf.dev;
    n.ino = pf.ino;
    names.push_back(std::move(n));
  }
  if (cmdopts->keyfile[0] != 0)
    names.push_back(fixedName("keyfile", false, asChars(cmdopts->keyfile)));
  const char *optfile = asChars(cmdopts->conn.optfile);
  if (optfile[0] != 0 && strcasecmp(optfile, "YES") != 0)
    names.push_back(fixedName("optfile", false, optfile));
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      std::string which;
      if ((!names[i].output && !names[j].output) || !nameOneFile(names[i], names[j], &which))
        continue;
      std::fprintf(stderr,
                   "rowdrain: %s= and %s= name one file, %s: the one would overwrite the "
                   "other. Give each its own name.\n",
                   names[i].keyword, names[j].keyword, which.c_str());
      return kResultOptions;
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

const char *otherFileOfRun(const CMDOPTIONS *cmdopts, FILE *log, const struct stat &st) {
  auto same = [&st](const struct stat &o) {
    return S_ISREG(o.st_mode) && o.st_dev == st.st_dev && o.st_ino == st.st_ino;
  };
  struct stat o;
  if (cmdopts->logfile[0] != 0 && log != nullptr && fstat(fileno(log), &o) == 0 && same(o))
    return "log";
  std::string control = asChars(cmdopts->ctlfname);
  if (control.empty() && cmdopts->tabname[0] != 0 && cmdopts->format == 0)
    control = std::string(asChars(cmdopts->tabname)) + "_sqlldr.ctl";
  const char *optfile = asChars(cmdopts->conn.optfile);
  const struct {
    const char *keyword;
    const char *path;
  } named[] = {
      {"control", control.c_str()},
      {"manifest", asChars(cmdopts->manifest)},
      {"resume", asChars(cmdopts->resume)},
      {"sql", std::strcmp(asChars(cmdopts->sqlfname), "-") == 0 ? "" : asChars(cmdopts->sqlfname)},
      {"keyfile", asChars(cmdopts->keyfile)},
      {"optfile", strcasecmp(optfile, "YES") == 0 ? "" : optfile},
  };
  for (const auto &n : named) {
    if (n.path[0] != 0 && stat(n.path, &o) == 0 && same(o)) return n.keyword;
  }
  for (int i = 0; i < cmdopts->parfilec && i < kMaxNotedParFiles; ++i) {
    if (cmdopts->parfiles[i].dev == st.st_dev && cmdopts->parfiles[i].ino == st.st_ino)
      return "parfile";
  }
  return nullptr;
}

FILE *messageStream(const CMDOPTIONS *cmdopts) {
  const bool dataOnStdout =
      writesFiles(cmdopts) && (toStdout(cmdopts) || dataIsStandardOutput(cmdopts));
  return dataOnStdout ? stderr : stdout;
}
