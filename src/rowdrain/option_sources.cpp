// Gathering option texts from the command line, parameter files and the SQL
// file, collecting named query parameters, and composing the query from a
// bare table name. The meaning of each keyword is the keyword parser's.
//
// Nothing here is ever cut silently where a cut would change what runs: a
// query, a parameter-file option or a named parameter that does not fit is
// refused with a message, and the run ends.
#include "rowdrain/option_sources.h"

#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "db/query_params.h"
#include "db/sql_text.h"
#include "rowdrain/keyword_parser.h"
#include "rowdrain/result_codes.h"
#include "unload/field_escape.h"

namespace {

struct FileCloser {
  void operator()(FILE *fp) const { std::fclose(fp); }
};
using FileHolder = std::unique_ptr<FILE, FileCloser>;

bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The characters dropped from the end of a parameter-file line.
bool isTrailTrim(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool beginsWithIgnoreCase(const char *s, const char *prefix) {
  for (; *prefix != 0; ++s, ++prefix) {
    if (*s == 0) return false;
    char a = (*s >= 'A' && *s <= 'Z') ? static_cast<char>(*s - 'A' + 'a') : *s;
    if (a != *prefix) return false;
  }
  return true;
}

const text *asText(const char *s) { return reinterpret_cast<const text *>(s); }
char *asChars(text *s) { return reinterpret_cast<char *>(s); }
const char *asCharsConst(const text *s) { return reinterpret_cast<const char *>(s); }

// Shows the notes gathered so far on standard error, and forgets them.
void showNotes(OPTIONNOTES *notes) {
  if (notes->lines.empty()) return;
  std::fputs(notes->lines.c_str(), stderr);
  notes->lines.clear();
}

// Keywords whose values become part of a statement that the program runs or
// writes: cut, they would run or write another statement.
const char *const kStatementKeywords[] = {
    "presql", "postsql", "table", "split", "splitkey", "hint", "unique", "column",
};

// Hands one option text to the keyword parser, refusing a query text, a
// piece of a statement or any other text value that its field cannot hold
// whole. *recognised gets the parser's result; notes gathers what the
// parser ignored or changed of the value.
int parseCheckedOption(CMDOPTIONS *cmdopts, const text *line, const char *where, int *recognised,
                       OPTIONNOTES *notes) {
  OPTIONPOS pos;
  getCommandValue(line, &pos);
  if (matchKeyword(&pos, "query") && pos.vlen > kMaxQueryLen) {
    std::fprintf(stderr, "rowdrain: the query text %s is %d bytes long; at most %d fit\n", where,
                 pos.vlen, kMaxQueryLen);
    return kResultOptions;
  }
  for (const char *kw : kStatementKeywords) {
    if (!matchKeyword(&pos, kw)) continue;
    const int limit = plainValueLimit(&pos);
    if (pos.vlen > limit) {
      std::fprintf(stderr, "rowdrain: the %s= text %s is %d bytes long; at most %d fit\n", kw,
                   where, pos.vlen, limit);
      return kResultOptions;
    }
  }
  if (matchKeyword(&pos, "charset")) cmdopts->charsetgiven = 1;
  // A cut file name would name another file, and a cut pattern could lose
  // the token that keeps the files of workers or pieces apart.
  for (const char *kw : {"file", "log", "control", "sql"}) {
    if (matchKeyword(&pos, kw) && pos.vlen > kMaxFileNameLen) {
      std::fprintf(stderr,
                   "rowdrain: the value of %s= %s is %d bytes long; at most %d fit. Use a "
                   "shorter path (a relative one, or a link to the folder).\n",
                   kw, where, pos.vlen, kMaxFileNameLen);
      return kResultOptions;
    }
  }
  // Any other text value is as much a setting: a cut log-on string logs on
  // to another database, a cut path names another file (a run record over
  // the data file, say), a cut word is another word.
  const int limit = plainValueLimit(&pos);
  if (limit >= 0 && pos.vlen > limit) {
    std::string kw(reinterpret_cast<const char *>(pos.name), static_cast<size_t>(pos.nlen));
    for (char &c : kw) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::fprintf(stderr, "rowdrain: the value of %s= %s is %d bytes long; at most %d fit\n",
                 kw.c_str(), where, pos.vlen, limit);
    return kResultOptions;
  }
  // A separator, NULL text or quote cut short reads back otherwise than
  // it was written; an escape is one character.
  const int coded = codedValueLimit(&pos);
  if (coded >= 0) {
    std::string kw(reinterpret_cast<const char *>(pos.name), static_cast<size_t>(pos.nlen));
    for (char &c : kw) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int bytes = decodedValueLength(&pos, coded);
    if (bytes < 0) {
      std::fprintf(stderr, "rowdrain: the value of %s= %s is %d characters long; at most %d fit\n",
                   kw.c_str(), where, pos.vlen, coded);
      return kResultOptions;
    }
    if (kw == "escape" && bytes > 1) {
      std::fprintf(stderr,
                   "rowdrain: the value of escape= %s is %d bytes; an escape is one character\n",
                   where, bytes);
      return kResultOptions;
    }
  }
  int r = parseNotedOption(cmdopts, line, notes);
  if (recognised != nullptr) *recognised = r;
  return 0;
}

bool beyondAscii(const text *s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (s[i] >= 0x80) return true;
  }
  return false;
}

// True when the user's locale (LC_CTYPE from the environment) encodes text
// in UTF-8. The process itself stays in the C locale.
bool localeIsUtf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char *codeset = nl_langinfo(CODESET);
  const bool utf8 =
      codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

// Where the parameter files of one keyword pass come from: standard input,
// which holds one file at most, and the files being read now, which may
// name further ones.
struct ParSources {
  FILE *in;        // standard input; null where no file may come from it
  bool stdinRead;  // a parameter file came from standard input
  int depth;       // parameter files being read now
};

constexpr int kMaxParDepth = 8;

// The file name of a parfile= option text (blanks around the keyword and
// any case, as every keyword), or null for any other text.
const char *parfileName(const char *option) {
  OPTIONPOS pos;
  getCommandValue(asText(option), &pos);
  if (!matchKeyword(&pos, "parfile") || std::strchr(option, '=') == nullptr) return nullptr;
  return asCharsConst(pos.val);
}

int openParameterFile(CMDOPTIONS *cmdopts, const char *name, ParSources *src, OPTIONNOTES *notes);

// The option being joined from the lines of one parameter file.
struct OptionJoin {
  CMDOPTIONS *cmdopts;
  OPTIONNOTES *notes;
  ParSources *src;   // null: parfile= names no further file
  const char *name;  // parameter file name, for messages
  std::string where;
  int len;
  char buf[kMaxOptionLen + 1];
};

int flushOption(OptionJoin *j) {
  if (j->len == 0) return 0;
  j->buf[j->len] = 0;
  j->len = 0;
  // A parameter file may name another, read in its place.
  if (const char *inner = j->src != nullptr ? parfileName(j->buf) : nullptr) {
    const std::string name(inner);
    return openParameterFile(j->cmdopts, name.c_str(), j->src, j->notes);
  }
  int recognised = 0;
  int rc = parseCheckedOption(j->cmdopts, asText(j->buf), j->where.c_str(), &recognised, j->notes);
  // Named parameters are taken from the command line only; here a ":"
  // line is as unknown as any other.
  if (rc == 0 && !recognised) noteUnknownOption(asText(j->buf), j->notes);
  showNotes(j->notes);
  return rc;
}

int addOptionChar(OptionJoin *j, int c) {
  if (c == 0) {
    std::fprintf(stderr, "rowdrain: parameter file %s holds a zero byte\n", j->name);
    return kResultOptions;
  }
  if (j->len < kMaxOptionLen) {
    j->buf[j->len++] = static_cast<char>(c);
    return 0;
  }
  // White space behind the limit may still turn out to end the line and be
  // dropped; anything else would have to be kept.
  if (isTrailTrim(c)) return 0;
  std::fprintf(stderr, "rowdrain: an option in parameter file %s is longer than %d characters\n",
               j->name, kMaxOptionLen);
  return kResultOptions;
}

void endOptionLine(OptionJoin *j) {
  while (j->len > 0 && isTrailTrim(static_cast<unsigned char>(j->buf[j->len - 1]))) --j->len;
}

// true when the option joined so far is a statement (query=, presql=,
// postsql=) whose text ends inside a "--" or "#" comment: joined without
// its line feed, the next line would become part of that comment.
bool endsInLineComment(const OptionJoin *j) {
  const std::string line(j->buf, static_cast<size_t>(j->len));
  OPTIONPOS pos;
  getCommandValue(asText(line.c_str()), &pos);
  if (!matchKeyword(&pos, "query") && !matchKeyword(&pos, "presql") &&
      !matchKeyword(&pos, "postsql"))
    return false;
  const size_t n = static_cast<size_t>(pos.vlen);
  const char *cs = asCharsConst(j->cmdopts->charset);
  for (size_t i = 0; i < n;) {
    const SqlSpan span = sqlSpanAt(pos.val, n, i, cs);
    if (span.kind == SqlSpanKind::kComment && span.end >= n && pos.val[i] != '/') return true;
    i = span.end > i ? span.end : i + 1;
  }
  return false;
}

int readNotedParameterFile(CMDOPTIONS *cmdopts, FILE *fp, const char *name, OPTIONNOTES *notes,
                           ParSources *src) {
  // The join buffer is 32 KiB; keep it off the stack.
  auto j = std::make_unique<OptionJoin>();
  j->cmdopts = cmdopts;
  j->notes = notes;
  j->src = src;
  j->name = name;
  j->where = std::string("in parameter file ") + name;
  j->len = 0;
  bool line_start = true;
  int rc = 0;
  int c;
  // A line is taken whole, however long: its pieces never become options of
  // their own, and white space is dropped only at its real end.
  while ((c = std::getc(fp)) != EOF) {
    if (line_start) {
      line_start = false;
      // A line that begins with white space (an empty line too) continues
      // the option; any other line begins a new one.
      if (!isBlank(c) && (rc = flushOption(j.get())) != 0) return rc;
      // A line comment ends at its line, as the server reads it.
      if (isBlank(c) && j->len > 0 && endsInLineComment(j.get()) &&
          (rc = addOptionChar(j.get(), '\n')) != 0)
        return rc;
    }
    if (c == '\n') {
      endOptionLine(j.get());
      line_start = true;
      continue;
    }
    if ((rc = addOptionChar(j.get(), c)) != 0) return rc;
  }
  if (std::ferror(fp)) {
    std::fprintf(stderr, "rowdrain: cannot read parameter file %s: %s\n", name,
                 std::strerror(errno));
    return kResultOptions;
  }
  endOptionLine(j.get());
  return flushOption(j.get());
}

// Notes the parameter file open on fd, so that the run refuses an output
// that would overwrite it.
void noteParameterFile(CMDOPTIONS *cmdopts, int fd, const char *name) {
  struct stat st;
  if (cmdopts->parfilec >= kMaxNotedParFiles || fstat(fd, &st) != 0) return;
  PARFILE &pf = cmdopts->parfiles[cmdopts->parfilec++];
  pf.dev = st.st_dev;
  pf.ino = st.st_ino;
  pf.path[0] = 0;
  char *real = realpath(name, nullptr);
  if (real != nullptr && std::strlen(real) < sizeof pf.path) std::strcpy(pf.path, real);
  std::free(real);
}

int openParameterFile(CMDOPTIONS *cmdopts, const char *name, ParSources *src, OPTIONNOTES *notes) {
  showNotes(notes);
  // Files that name each other would be read without end.
  if (src->depth >= kMaxParDepth) {
    std::fprintf(stderr,
                 "rowdrain: parameter file %s lies more than %d parameter files deep; do they "
                 "name each other?\n",
                 name, kMaxParDepth);
    return kResultOptions;
  }
  struct Depth {
    int *d;
    ~Depth() { --*d; }
  } depth{&++src->depth};
  if (name[0] == '-') {
    // A second file from standard input would be empty: its settings lost.
    if (src->in == nullptr || src->stdinRead) {
      std::fprintf(stderr,
                   "rowdrain: parfile=- is given more than once; standard input holds one "
                   "parameter file\n");
      return kResultOptions;
    }
    src->stdinRead = true;
    return readNotedParameterFile(cmdopts, src->in, "-", notes, src);
  }
  // Read access is all a parameter file needs; it often holds a password
  // and is kept read-only.
  FileHolder fp(std::fopen(name, "rb"));
  if (!fp) {
    // Skipping it would run with other settings than the user wrote.
    std::fprintf(stderr, "rowdrain: cannot open parameter file %s: %s\n", name,
                 std::strerror(errno));
    return kResultOptions;
  }
  noteParameterFile(cmdopts, fileno(fp.get()), name);
  return readNotedParameterFile(cmdopts, fp.get(), name, notes, src);
}

int appendQueryByte(CMDOPTIONS *cmdopts, size_t *qlen, int c, const char *sqlname) {
  if (*qlen >= static_cast<size_t>(kMaxQueryLen)) {
    std::fprintf(stderr, "rowdrain: the query text with SQL file %s is longer than %d bytes\n",
                 sqlname, kMaxQueryLen);
    return kResultOptions;
  }
  cmdopts->query[(*qlen)++] = static_cast<text>(c);
  return 0;
}

// Appends the lines of fp, each followed by one space. With stop_at_slash a
// line beginning with "/" ends the reading and is not added.
int appendSqlLines(CMDOPTIONS *cmdopts, FILE *fp, bool stop_at_slash, const char *sqlname) {
  size_t qlen = std::strlen(asChars(cmdopts->query));
  bool line_start = true;
  int rc = 0;
  int c;
  while ((c = std::getc(fp)) != EOF) {
    if (line_start && stop_at_slash && c == '/') break;
    line_start = false;
    if (c == 0) {
      std::fprintf(stderr, "rowdrain: SQL file %s holds a zero byte\n", sqlname);
      return kResultOptions;
    }
    if ((rc = appendQueryByte(cmdopts, &qlen, c, sqlname)) != 0) return rc;
    if (c == '\n') {
      if ((rc = appendQueryByte(cmdopts, &qlen, ' ', sqlname)) != 0) return rc;
      line_start = true;
    }
  }
  if (std::ferror(fp)) {
    std::fprintf(stderr, "rowdrain: cannot read SQL file %s: %s\n", sqlname, std::strerror(errno));
    return kResultOptions;
  }
  if (!line_start) return appendQueryByte(cmdopts, &qlen, ' ', sqlname);  // last line had no "\n"
  return 0;
}

template <size_t N>
void storeText(text (&field)[N], const char *s, size_t n) {
  std::memset(field, 0, N);
  std::memcpy(field, s, n < N - 1 ? n : N - 1);
}

}  // namespace

int readParameterFile(CMDOPTIONS *cmdopts, FILE *fp, const char *name) {
  auto notes = std::make_unique<OPTIONNOTES>();
  return readNotedParameterFile(cmdopts, fp, name, notes.get(), nullptr);
}

int runKeywordPass(CMDOPTIONS *cmdopts, int argc, const char *const *args, FILE *in) {
  auto notes = std::make_unique<OPTIONNOTES>();
  ParSources src{in, false, 0};
  for (int i = 0; i < argc; ++i) {
    const char *arg = args[i];
    int rc = 0;
    if (const char *name = parfileName(arg)) {
      if ((rc = openParameterFile(cmdopts, name, &src, notes.get())) != 0) return rc;
      continue;
    }
    int recognised = 0;
    if ((rc = parseCheckedOption(cmdopts, asText(arg), "on the command line", &recognised,
                                 notes.get())) != 0)
      return rc;
    if (!recognised) {
      if (i == 0) {
        // The log-on string may stand first without its keyword "user", and
        // holds no more than user= does: cut, it would log on elsewhere. A
        // first ":name=value" is a named parameter as well, checked by the
        // parameter pass, and kept here as far as it fits, as always.
        noteLogonArgument(asText(arg), notes.get());
        size_t len = std::strlen(arg);
        if (arg[0] == ':') {
          len = std::min<size_t>(len, kMaxLogonArgLen);
        } else if (len > static_cast<size_t>(kMaxLogonArgLen)) {
          showNotes(notes.get());
          std::fprintf(stderr,
                       "rowdrain: the log-on string (the first argument) is %zu bytes long; at "
                       "most %d fit\n",
                       len, kMaxLogonArgLen);
          return kResultOptions;
        }
        storeText(cmdopts->username, arg, len);
      } else if (arg[0] != ':') {  // ":name=value" is a named parameter
        noteUnknownOption(asText(arg), notes.get());
      }
    }
    showNotes(notes.get());
  }
  if (src.stdinRead && std::strcmp(asChars(cmdopts->sqlfname), "-") == 0) {
    std::fprintf(stderr,
                 "rowdrain: standard input holds the parameter file (parfile=-) and cannot also "
                 "hold the SQL file (sql=-)\n");
    return kResultOptions;
  }
  return 0;
}

int runParameterPass(CMDOPTIONS *cmdopts, int argc, const char *const *args) {
  for (int i = 0; i < argc; ++i) {
    const char *arg = args[i];
    if (arg[0] != ':') continue;
    const char *name = arg + 1;
    const char *eq = std::strchr(name, '=');
    size_t nlen = eq ? static_cast<size_t>(eq - name) : std::strlen(name);
    if (nlen == 0) continue;  // ":=..." defines nothing
    // One more, dropped, would leave its placeholder without a value or
    // bind an earlier value of the same name.
    if (cmdopts->sqlargc >= kMaxCommandSqlArgs) {
      std::fprintf(stderr, "rowdrain: at most %d named parameters fit; :%.*s is one more\n",
                   kMaxCommandSqlArgs, static_cast<int>(std::min<size_t>(nlen, kMaxParamNameLen)),
                   name);
      return kResultOptions;
    }
    const char *value = eq ? eq + 1 : name + nlen;
    size_t vlen = std::strlen(value);
    // A cut name could bind another placeholder, a cut value would select
    // other rows: refuse both.
    if (nlen > static_cast<size_t>(kMaxParamNameLen)) {
      std::fprintf(stderr,
                   "rowdrain: the name of parameter :%.*s... is longer than %d characters\n",
                   kMaxParamNameLen, name, kMaxParamNameLen);
      return kResultOptions;
    }
    if (vlen > static_cast<size_t>(kMaxParamValueLen)) {
      std::fprintf(stderr, "rowdrain: the value of parameter :%.*s is longer than %d bytes\n",
                   static_cast<int>(nlen), name, kMaxParamValueLen);
      return kResultOptions;
    }
    SQLPARAM *p = &cmdopts->sqlargv[cmdopts->sqlargc];
    std::memset(p, 0, sizeof *p);
    p->dbtype = 254;  // MYSQL_TYPE_STRING
    std::memcpy(p->pname, name, nlen);
    p->nlen = static_cast<sb4>(nlen);
    std::memcpy(p->pval, value, vlen);
    p->vlen = static_cast<sb4>(vlen);
    cmdopts->sqlargc++;
  }
  return 0;
}

int readSqlFile(CMDOPTIONS *cmdopts, FILE *in) {
  const char *sqlname = asChars(cmdopts->sqlfname);
  if (sqlname[0] == 0) return 0;
  if (std::strcmp(sqlname, "-") == 0) return appendSqlLines(cmdopts, in, true, sqlname);
  FileHolder fp(std::fopen(sqlname, "r"));
  if (!fp) {
    // Without it the query would be another one than the user wrote.
    std::fprintf(stderr, "rowdrain: cannot open SQL file %s: %s\n", sqlname, std::strerror(errno));
    return kResultOptions;
  }
  return appendSqlLines(cmdopts, fp.get(), false, sqlname);
}

namespace {

// The translation and escape lists work in pairs, position by position: a
// list of another length than its partner, a pair that ends the list early
// and pairs past the tenth do other than the lists seem to say. Each is
// named once on standard error; the lists stay as given.
void noteListPairs(const CMDOPTIONS *cmdopts) {
  const size_t from = strnlen(asCharsConst(cmdopts->sedf), sizeof cmdopts->sedf);
  const size_t to = strnlen(asCharsConst(cmdopts->sedt), sizeof cmdopts->sedt);
  if (from > 0 || to > 0) {
    const size_t pairs = static_cast<size_t>(countReplacePairs(cmdopts->sedf, cmdopts->sedt));
    const size_t shorter = std::min(from, to);
    if (pairs < shorter) {
      std::fprintf(stderr,
                   "rowdrain: sedf= and sedt= hold the same byte at position %zu, which ends "
                   "the translation pairs: the ones after it are not used\n",
                   pairs + 1);
    } else if (from > to) {
      std::fprintf(stderr,
                   "rowdrain: sedf= has %zu bytes and sedt= %zu: the bytes of sedf= without a "
                   "partner become zero bytes\n",
                   from, to);
    } else if (to > from) {
      std::fprintf(stderr,
                   "rowdrain: sedt= has %zu bytes and sedf= %zu: the extra bytes of sedt= "
                   "replace zero bytes of the values\n",
                   to, from);
    }
    if (std::min(pairs, shorter) > 10) {
      std::fprintf(stderr,
                   "rowdrain: sedf= and sedt= hold %zu pairs; only the first 10 translate\n",
                   std::min(pairs, shorter));
    }
  }
  const size_t ef = strnlen(asCharsConst(cmdopts->escf), sizeof cmdopts->escf);
  const size_t et = strnlen(asCharsConst(cmdopts->esct), sizeof cmdopts->esct);
  if (ef != et && (ef > 0 || et > 0)) {
    std::fprintf(stderr,
                 "rowdrain: escf= has %zu bytes and esct= %zu: only the first %zu are escaped\n",
                 ef, et, std::min(ef, et));
  }
}

}  // namespace

int gatherOptions(CMDOPTIONS *cmdopts, int argc, const char *const *args, FILE *in) {
  int rc = 0;
  if (argc > 0) {
    if ((rc = runKeywordPass(cmdopts, argc, args, in)) != 0) return rc;
    if ((rc = runParameterPass(cmdopts, argc, args)) != 0) return rc;
    noteListPairs(cmdopts);
  }
  return readSqlFile(cmdopts, in);
}

int composeQuery(CMDOPTIONS *cmdopts) {
  const char *t = asChars(cmdopts->query);
  while (*t != 0 && isBlank(static_cast<unsigned char>(*t))) ++t;
  if (*t == 0) return 0;
  if (beginsWithIgnoreCase(t, "with") || beginsWithIgnoreCase(t, "select")) return 0;
  // A bare table name. White space behind it (a SQL file's line feed and
  // space) is no part of the name, nor is the ";" or "/" that ends a
  // statement, which the query loses before it runs.
  size_t n = std::strlen(t);
  while (n > 0 &&
         (isBlank(static_cast<unsigned char>(t[n - 1])) || t[n - 1] == ';' || t[n - 1] == '/'))
    --n;
  std::string name(t, n);
  std::string sql = "select * from " + name;
  if (sql.size() > static_cast<size_t>(kMaxQueryLen)) {
    std::fprintf(stderr, "rowdrain: the query for table %.30s... is longer than %d bytes\n",
                 name.c_str(), kMaxQueryLen);
    return kResultOptions;
  }
  if (cmdopts->tabname[0] == 0 && n <= 30) storeText(cmdopts->tabname, name.data(), n);
  if (cmdopts->tabsplit[0] == 0 && n <= 30) storeText(cmdopts->tabsplit, name.data(), n);
  storeText(cmdopts->query, sql.data(), sql.size());
  if (n < sizeof cmdopts->wholetable) storeText(cmdopts->wholetable, name.data(), n);
  // A split of that very table reads it through its own range queries.
  cmdopts->tablequery = n <= 30 && std::strlen(asChars(cmdopts->tabsplit)) == n &&
                        std::memcmp(cmdopts->tabsplit, name.data(), n) == 0;
  return 0;
}

namespace {

// The keywords that choose a layout other than the delimited one.
const char *layoutName(int format) {
  switch (format) {
    case 1:
      return "text=MYSQLINS, format=MYSQL";
    case 2:
      return "text=ORACLEINS, format=SQL";
    default:
      return "text=MYSQL";
  }
}

}  // namespace

int refuseUnsoundMix(const CMDOPTIONS *cmdopts) {
  // A copy writes its own tab-separated rows; layouts matter to unloads only.
  if (cmdopts->loaduser[0] != 0) return 0;
  const bool statements = cmdopts->format == 1 || cmdopts->format == 2;
  // A split with no query of its own takes the split table's name.
  const bool splitName = cmdopts->query[0] == 0 && cmdopts->tabsplit[0] != 0;
  if (statements && cmdopts->data != 0 && cmdopts->tabname[0] == 0 && !splitName) {
    std::fprintf(stderr,
                 "rowdrain: INSERT statements (%s) need the name of the table to insert "
                 "into, and a query does not give one: add table=NAME\n",
                 layoutName(cmdopts->format));
    return kResultOptions;
  }
  // In MySQL tab text a separator's or quote's first byte inside a value
  // is written after a backslash; after a backslash LOAD DATA reads these
  // letters as other bytes (\t a tab, \N a NULL), so no escape keeps them.
  if (cmdopts->format == 3) {
    const struct {
      const char *keyword;
      text first;
    } seps[] = {{"field", cmdopts->flen > 0 ? cmdopts->field[0] : text{0}},
                {"record", cmdopts->rlen > 0 ? cmdopts->record[0] : text{0}},
                {"quote", cmdopts->quote[0]}};
    for (const auto &sep : seps) {
      if (sep.first == 0 || std::strchr("0bnrtZN\\", sep.first) == nullptr) continue;
      if (sep.first == '\\') {
        std::fprintf(stderr,
                     "rowdrain: with text=MYSQL, %s= may not begin with a backslash, the escape "
                     "of that layout; choose another %s=\n",
                     sep.keyword, sep.keyword);
      } else {
        std::fprintf(stderr,
                     "rowdrain: with text=MYSQL, %s= may not begin with %c: inside a value it "
                     "would be written \\%c, which LOAD DATA reads as another byte; choose "
                     "another %s=\n",
                     sep.keyword, sep.first, sep.first, sep.keyword);
      }
      return kResultOptions;
    }
  }
  // A blank first byte of the field separator asks for fixed width, which
  // only the delimited layout pads: the others would run their values
  // together without any separator.
  if (cmdopts->format != 0 && cmdopts->field[0] == ' ') {
    std::fprintf(stderr,
                 "rowdrain: a field separator that begins with a blank asks for fixed width, "
                 "which only the delimited layout writes; with %s give another field=\n",
                 layoutName(cmdopts->format));
    return kResultOptions;
  }
  return 0;
}

void noteUnusedParams(CMDOPTIONS *cmdopts) {
  if (cmdopts->sqlargc == 0) return;
  // The placeholders of the query, matched by name as the session will.
  auto query = std::make_unique<text[]>(sizeof cmdopts->query);
  std::memcpy(query.get(), cmdopts->query, sizeof cmdopts->query);
  auto bind = std::make_unique<MYBINDLIST>();
  getMySQLQueryParams(cmdopts, query.get(), bind.get());
  if (bind->size >= kMaxBinds) return;
  bool used[kMaxSqlArgs] = {};
  for (int k = 0; k < bind->size; ++k) used[bind->indx[k]] = true;
  for (int p = 0; p < cmdopts->sqlargc && p < kMaxSqlArgs; ++p) {
    if (used[p]) continue;
    const SQLPARAM &param = cmdopts->sqlargv[p];
    std::fprintf(stderr, "rowdrain: parameter :%.*s is not used by the query\n", param.nlen,
                 asCharsConst(param.pname));
  }
}

int checkQueryCharset(const CMDOPTIONS *cmdopts) {
  if (cmdopts->charsetgiven) return 0;
  // The statements run before and after the query are read in the same
  // session character set.
  bool beyond = false;
  for (const text *sql : {cmdopts->query, cmdopts->presql, cmdopts->postsql}) {
    beyond = beyond || beyondAscii(sql, std::strlen(reinterpret_cast<const char *>(sql)));
  }
  for (int i = 0; i < cmdopts->sqlargc && !beyond; ++i) {
    const SQLPARAM &p = cmdopts->sqlargv[i];
    beyond = beyondAscii(p.pval, static_cast<size_t>(p.vlen));
  }
  if (!localeIsUtf8()) return 0;
  if (beyond) {
    // The server would read the UTF-8 bytes as gbk and compare with other
    // characters than the ones written: the rows found would not be those
    // meant, without any error.
    std::fprintf(stderr,
                 "rowdrain: the query, a presql= or postsql= statement or a parameter value holds "
                 "characters beyond ASCII in a UTF-8 locale, but the session's character set "
                 "would be the default gbk; give "
                 "charset= (charset=utf8mb4 for UTF-8 text)\n");
    return kResultOptions;
  }
  // Names of tables and columns go into the statements the program runs or
  // writes in the session's set too: read as gbk they would name others.
  const struct {
    const char *keyword;
    const text *value;
  } names[] = {{"table", cmdopts->tabname},
               {"split", cmdopts->tabsplit},
               {"splitkey", cmdopts->splitkey},
               {"unique", cmdopts->unique},
               {"column", cmdopts->columns}};
  for (const auto &name : names) {
    if (!beyondAscii(name.value, std::strlen(reinterpret_cast<const char *>(name.value)))) {
      continue;
    }
    std::fprintf(stderr,
                 "rowdrain: %s= holds characters beyond ASCII in a UTF-8 locale, but the "
                 "session's character set would be the default gbk; give charset= "
                 "(charset=utf8mb4 for UTF-8 text)\n",
                 name.keyword);
    return kResultOptions;
  }
  return 0;
}
