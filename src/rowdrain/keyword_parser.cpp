// The keyword vocabulary: one table of keywords with the field each sets and
// how its value is converted, clamped or cut, and the preset expansions.
// Where option texts come from (arguments, parameter files) is the driver's.
#include "rowdrain/keyword_parser.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

enum class Kind : unsigned char {
  kPlain,    // bytes copied unchanged into a cleared field
  kCoded,    // decoded by convertOption into a cleared field
  kYesNo,    // int field: 1 when the value begins with YES or ON
  kSpecial,  // handled one by one in applySpecial
};

enum class Special : unsigned char {
  kNone,
  kRows,
  kBuffer,
  kLong,
  kArray,
  kHash,
  kRead,
  kSort,
  kDegree,
  kRetry,
  kSleep,
  kSize,
  kLobdir,
  kTrace,
  kError,
  kThreads,
  kLevel,
  kProgress,
  kBinary,
  kSnapshot,
  kLockwait,
  kMaxlag,
  kHelp,
  kData,
  kFormat,
  kLob,
  kClient,
  kUnique,
  kEscape,
  kFast,
  kForm,
  kText,
  kTls,
  kConTime,
  kRdTime,
  kWrTime,
};

struct KeywordEntry {
  const char *name;
  Kind kind;
  size_t offset;    // field inside CMDOPTIONS (text, coded and yes/no kinds)
  size_t capacity;  // bytes of a text field
  int limit;        // plain: bytes kept; coded: characters read at most
  long lenoffset;   // companion int length field of a coded field, or -1
  Special special;
};

constexpr long kNoLen = -1;
constexpr int kUniqueLimit = 254;  // bytes kept of the unique column list

#define RD_TEXT(f) offsetof(CMDOPTIONS, f), sizeof(CMDOPTIONS::f)
#define RD_PLAIN(kw, f, n) \
  { kw, Kind::kPlain, RD_TEXT(f), n, kNoLen, Special::kNone }
#define RD_CODED(kw, f, n, len) \
  { kw, Kind::kCoded, RD_TEXT(f), n, static_cast<long>(offsetof(CMDOPTIONS, len)), Special::kNone }
#define RD_CODED_NOLEN(kw, f, n) \
  { kw, Kind::kCoded, RD_TEXT(f), n, kNoLen, Special::kNone }
#define RD_YESNO(kw, f) \
  { kw, Kind::kYesNo, offsetof(CMDOPTIONS, f), 0, 0, kNoLen, Special::kNone }
#define RD_SPECIAL(kw, s) \
  { kw, Kind::kSpecial, 0, 0, 0, kNoLen, Special::s }

// Every keyword the program knows. Keywords are matched whole, ignoring case;
// there are no abbreviations.
constexpr KeywordEntry kKeywords[] = {
    RD_PLAIN("user", username, 128),
    RD_PLAIN("load", loaduser, 128),
    RD_PLAIN("table", tabname, 128),
    RD_PLAIN("mode", tabmode, 128),
    RD_PLAIN("split", tabsplit, 128),
    RD_PLAIN("splitkey", splitkey, 128),
    RD_PLAIN("part", partition, 131),
    // The whole field: a cut query would run another statement. The driver
    // refuses longer query texts before they get here.
    RD_PLAIN("query", query, kMaxQueryLen),
    RD_PLAIN("column", columns, 8191),
    RD_PLAIN("sql", sqlfname, 254),
    RD_PLAIN("file", fname, 254),
    RD_PLAIN("control", ctlfname, 254),
    RD_PLAIN("log", logfile, 254),
    RD_PLAIN("sock", socket, 254),
    RD_PLAIN("hint", sqlhint, 254),
    RD_PLAIN("width", width, 2047),
    RD_PLAIN("alter", altses, 2047),
    // Whole statements, as long as a query; the driver refuses longer ones.
    RD_PLAIN("presql", presql, kMaxQueryLen),
    RD_PLAIN("postsql", postsql, kMaxQueryLen),
    RD_PLAIN("charset", charset, 63),
    RD_PLAIN("ncharset", ncharset, 63),
    RD_PLAIN("keyfile", keyfile, 255),
    RD_PLAIN("tlsca", conn.tlsca, 255),
    RD_PLAIN("tlscadir", conn.tlscadir, 255),
    RD_PLAIN("tlscert", conn.tlscert, 255),
    RD_PLAIN("tlskey", conn.tlskey, 255),
    RD_PLAIN("tlscrl", conn.tlscrl, 255),
    RD_PLAIN("optfile", conn.optfile, 255),
    RD_PLAIN("manifest", manifest, 255),
    RD_PLAIN("verify", verify, 255),
    RD_PLAIN("resume", resume, 255),
    RD_CODED("field", field, 131, flen),
    RD_CODED("record", record, 131, rlen),
    RD_CODED("rowpre", rowpre, 63, rplen),
    RD_CODED("rowsuf", rowsuf, 63, rslen),
    RD_CODED("colsep", colsep, 63, colseplen),
    RD_CODED("prehead", prehead, 63, preheadlen),
    RD_CODED("null", snull, 127, lnull),
    RD_CODED("exec", exec, 60, execlen),
    RD_CODED_NOLEN("sedf", sedf, 60),
    RD_CODED_NOLEN("sedt", sedt, 60),
    RD_CODED_NOLEN("escf", escf, 60),
    RD_CODED_NOLEN("esct", esct, 60),
    RD_CODED_NOLEN("quote", quote, 40),
    RD_CODED_NOLEN("crack", crackkey, 31),
    RD_CODED_NOLEN("uncrack", uncrackkey, 31),
    RD_YESNO("head", header),
    RD_YESNO("batch", batch),
    RD_YESNO("crypt", crypt),
    RD_YESNO("parallel", parallel),
    RD_YESNO("update", update),
    RD_YESNO("safe", safemode),
    RD_YESNO("serial", serial),
    RD_YESNO("native", nativefetch),
    RD_YESNO("compress", conn.compress),
    RD_YESNO("fileonly", verifyfiles),
    RD_SPECIAL("unique", kUnique),
    RD_SPECIAL("escape", kEscape),
    RD_SPECIAL("rows", kRows),
    RD_SPECIAL("buffer", kBuffer),
    RD_SPECIAL("long", kLong),
    RD_SPECIAL("array", kArray),
    RD_SPECIAL("hash", kHash),
    RD_SPECIAL("read", kRead),
    RD_SPECIAL("sort", kSort),
    RD_SPECIAL("degree", kDegree),
    RD_SPECIAL("retry", kRetry),
    RD_SPECIAL("sleep", kSleep),
    RD_SPECIAL("size", kSize),
    RD_SPECIAL("lobdir", kLobdir),
    RD_SPECIAL("trace", kTrace),
    RD_SPECIAL("error", kError),
    RD_SPECIAL("threads", kThreads),
    RD_SPECIAL("level", kLevel),
    RD_SPECIAL("progress", kProgress),
    RD_SPECIAL("binary", kBinary),
    RD_SPECIAL("snapshot", kSnapshot),
    RD_SPECIAL("lockwait", kLockwait),
    RD_SPECIAL("maxlag", kMaxlag),
    RD_SPECIAL("client", kClient),
    RD_SPECIAL("help", kHelp),
    RD_SPECIAL("data", kData),
    RD_SPECIAL("format", kFormat),
    RD_SPECIAL("lob", kLob),
    RD_SPECIAL("fast", kFast),
    RD_SPECIAL("form", kForm),
    RD_SPECIAL("text", kText),
    RD_SPECIAL("tls", kTls),
    RD_SPECIAL("contime", kConTime),
    RD_SPECIAL("rdtime", kRdTime),
    RD_SPECIAL("wrtime", kWrTime),
};

// Every value, and for coded values its terminator, must fit its field.
constexpr bool limitsFitFields() {
  for (const KeywordEntry &e : kKeywords) {
    if (e.kind == Kind::kPlain && static_cast<size_t>(e.limit) >= e.capacity) return false;
    if (e.kind == Kind::kCoded && static_cast<size_t>(e.limit) + 1 > e.capacity) return false;
  }
  return true;
}
static_assert(limitsFitFields());

#undef RD_TEXT
#undef RD_PLAIN
#undef RD_CODED
#undef RD_CODED_NOLEN
#undef RD_YESNO
#undef RD_SPECIAL

// The six presets of the keyword "text", each a list of option texts.
struct TextPreset {
  const char *name;
  const char *const *options;
  int count;
};

const char *const kPresetMysql[] = {
    "ESCAPE=0x5c",      "FIELD=0x09", "RECORD=0x0a", "ESCF=0x0d0x0a0x220x270x09",
    "ESCT=rn0x220x27t", "NULL=0x5cN",
};
const char *const kPresetCsv[] = {
    "ESCAPE=0x22", "FIELD=0x2c", "RECORD=0x0a", "QUOTE=0x22", "HEAD=YES",
};
const char *const kPresetMysqlIns[] = {
    "ESCAPE=0x5c",     "FIELD=0x2c", "RECORD=0x0a", "ESCF=0x0d0x0a0x220x27",
    "ESCT=rn0x220x27", "NULL=null",  "QUOTE=0x27",  "FORMAT=mysql",
    "FILE=-",
};
const char *const kPresetOracleIns[] = {
    "ESCAPE=0x27", "FIELD=0x2c", "RECORD=0x0a", "NULL=null", "QUOTE=0x27", "FORMAT=SQL", "FILE=-",
};
const char *const kPresetForm[] = {
    "COLSEP=0x20:0x20", "FIELD=0x0a", "RECORD=0x0a0x0a", "NULL=(null)", "FILE=-",
};
const char *const kPresetSearch[] = {
    "COLSEP==",
    "FIELD=0x010x0a",
    "RECORD=0x010x0a",
    "ROWPRE=<DOC>0x010x0a",
    "ROWSUF=0x010x0a</DOC>",
};
const char *const kPresetFast[] = {
    "READ=128", "HASH=128", "SORT=128", "ARRAY=2000", "SERIAL=YES",
};
const char *const kPresetFormYes[] = {
    "COLSEP=0x20:0x20",
    "FIELD=0x0a",
    "RECORD=0x0a0x0a",
    "FILE=-",
};

template <size_t N>
constexpr int countOf(const char *const (&)[N]) {
  return static_cast<int>(N);
}

const TextPreset kTextPresets[] = {
    {"MYSQL", kPresetMysql, countOf(kPresetMysql)},
    {"CSV", kPresetCsv, countOf(kPresetCsv)},
    {"MYSQLINS", kPresetMysqlIns, countOf(kPresetMysqlIns)},
    {"ORACLEINS", kPresetOracleIns, countOf(kPresetOracleIns)},
    {"FORM", kPresetForm, countOf(kPresetForm)},
    {"SEARCH", kPresetSearch, countOf(kPresetSearch)},
};

const char *const kTextPresetNames[] = {"MYSQL", "CSV", "MYSQLINS", "ORACLEINS", "FORM", "SEARCH"};

constexpr int kKeywordCount = static_cast<int>(sizeof kKeywords / sizeof kKeywords[0]);
static_assert(kKeywordCount <= kMaxKeywords);
static_assert(sizeof(CMDOPTIONS::presetkeys) >= kMaxKeywords);

// White space as isspace accepts it in the C locale.
bool isBlank(text c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

text toUpperAscii(text c) { return (c >= 'a' && c <= 'z') ? static_cast<text>(c - 'a' + 'A') : c; }

// 1 when the n bytes at s equal word (upper case) ignoring case.
bool equalsIgnoreCase(const text *s, int n, const char *word) {
  int wlen = static_cast<int>(std::strlen(word));
  if (n != wlen) return false;
  for (int i = 0; i < n; ++i) {
    if (toUpperAscii(s[i]) != toUpperAscii(static_cast<text>(word[i]))) return false;
  }
  return true;
}

bool beginsWith(const OPTIONPOS &pos, const char *prefix) {
  int plen = static_cast<int>(std::strlen(prefix));
  return pos.vlen >= plen && equalsIgnoreCase(pos.val, plen, prefix);
}

int readYesNo(const OPTIONPOS &pos) {
  return (beginsWith(pos, "YES") || beginsWith(pos, "ON")) ? 1 : 0;
}

// The value as atoi reads it, from its first 254 bytes. Out-of-range numbers
// saturate at the int range instead of wrapping.
int readNumber(const OPTIONPOS &pos) {
  int n = pos.vlen < 254 ? pos.vlen : 254;
  int i = 0;
  while (i < n && isBlank(pos.val[i])) ++i;
  bool negative = false;
  if (i < n && (pos.val[i] == '+' || pos.val[i] == '-')) {
    negative = pos.val[i] == '-';
    ++i;
  }
  long long v = 0;
  constexpr long long kCap = 1LL << 40;  // far beyond int, far below overflow
  for (; i < n && pos.val[i] >= '0' && pos.val[i] <= '9'; ++i) {
    if (v < kCap) v = v * 10 + (pos.val[i] - '0');
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return 2147483647;
  if (v < -2147483648LL) return -2147483647 - 1;
  return static_cast<int>(v);
}

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

text *textField(CMDOPTIONS *cmdopt, const KeywordEntry &e) {
  return reinterpret_cast<text *>(reinterpret_cast<char *>(cmdopt) + e.offset);
}

int *intField(CMDOPTIONS *cmdopt, size_t offset) {
  return reinterpret_cast<int *>(reinterpret_cast<char *>(cmdopt) + offset);
}

void storePlain(text *field, size_t capacity, int limit, const OPTIONPOS &pos) {
  std::memset(field, 0, capacity);
  int n = pos.vlen < limit ? pos.vlen : limit;
  std::memcpy(field, pos.val, static_cast<size_t>(n));
}

int parseOption(CMDOPTIONS *cmdopt, const text *line, OPTIONNOTES *out, bool preset);

// Parses the option texts of a preset; those of a text= preset mark their
// keywords, so that a later text= can take them back.
void parseList(CMDOPTIONS *cmdopt, const char *const *options, int count, bool textPreset) {
  for (int i = 0; i < count; ++i) {
    parseOption(cmdopt, reinterpret_cast<const text *>(options[i]), nullptr, textPreset);
  }
}

// The notes of one option text; null when nobody listens.
struct Notes {
  OPTIONNOTES *out;
  const char *keyword;  // the keyword as the table spells it
};

constexpr int kShownValue = 40;  // bytes of a value shown in a note

void addNote(Notes *n, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void addNote(Notes *n, const char *fmt, ...) {
  if (n == nullptr || n->out == nullptr) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  n->out->lines += "rowdrain: ";
  n->out->lines += line;
  n->out->lines += '\n';
}

// The value as a note shows it: cut, and with "..." when it was.
std::string shownValue(const OPTIONPOS &pos) {
  std::string v(reinterpret_cast<const char *>(pos.val),
                static_cast<size_t>(pos.vlen < kShownValue ? pos.vlen : kShownValue));
  for (char &c : v) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (pos.vlen > kShownValue) v += "...";
  return v;
}

// A coded value that holds a 0 not followed by x reads otherwise than it
// is written: the 0 takes the character after it as it is ("00" is one 0),
// and a last 0 gives a zero byte, so null=-100 writes "-10". Said once,
// with what it reads as; the keys of crack= and uncrack= are not shown.
void noteBareZero(Notes *n, const char *keyword, const OPTIONPOS &pos, const text *decoded,
                  int len) {
  if (n == nullptr || std::strcmp(keyword, "crack") == 0 || std::strcmp(keyword, "uncrack") == 0)
    return;
  bool bare = false;
  for (int i = 0; i < pos.vlen && !bare; ++i) {
    if (pos.val[i] != '0') continue;
    if (i + 1 < pos.vlen && (pos.val[i + 1] | 0x20) == 'x') {
      i += 3;  // a byte code: 0x and two digits
      continue;
    }
    bare = true;
  }
  if (!bare) return;
  std::string shown;
  for (int i = 0; i < len && shown.size() < static_cast<size_t>(kShownValue); ++i) {
    const unsigned char c = decoded[i];
    char hex[8];
    if (c < 0x20 || c >= 0x7f) {
      std::snprintf(hex, sizeof hex, "0x%02x", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  addNote(n,
          "%s=%s reads as \"%s\": a 0 takes the character after it as it is (00 is one 0, a "
          "last 0 a zero byte); write 00 or 0x30 for each digit 0",
          keyword, shownValue(pos).c_str(), shown.c_str());
}

// The keyword of an option text as a note shows it.
std::string shownName(const OPTIONPOS &pos) {
  OPTIONPOS name{pos.name, pos.nlen, pos.name, pos.nlen};
  return shownValue(name);
}

// true when the whole value is one decimal integer (blanks around it
// allowed); *v gets it, saturated far beyond the int range.
bool readWholeNumber(const OPTIONPOS &pos, long long *v) {
  int i = 0;
  const int n = pos.vlen;
  while (i < n && isBlank(pos.val[i])) ++i;
  bool negative = false;
  if (i < n && (pos.val[i] == '+' || pos.val[i] == '-')) negative = pos.val[i++] == '-';
  const int digits = i;
  long long x = 0;
  for (; i < n && pos.val[i] >= '0' && pos.val[i] <= '9'; ++i) {
    if (x < (1LL << 40)) x = x * 10 + (pos.val[i] - '0');
  }
  *v = negative ? -x : x;
  if (i == digits) return false;
  while (i < n && isBlank(pos.val[i])) ++i;
  return i == n;
}

// Notes a number value that was not a plain number, or that was stored as
// another number than the one given (clamped, or read in another unit):
// asked is what the value was read as, kept what was stored in its unit.
void noteNumber(Notes *n, const OPTIONPOS &pos, long long asked, long long kept) {
  if (n == nullptr || n->out == nullptr) return;
  const std::string v = shownValue(pos);
  long long given = 0;
  if (!readWholeNumber(pos, &given)) {
    addNote(n, "%s=%s is not a number; read as %lld%s, set to %lld", n->keyword, v.c_str(), asked,
            asked == kept ? "" : " and out of range", kept);
  } else if (given != kept) {
    addNote(n, "%s=%s is out of range; set to %lld", n->keyword, v.c_str(), kept);
  }
}

bool equalsWord(const OPTIONPOS &pos, const char *word) {
  return equalsIgnoreCase(pos.val, pos.vlen, word);
}

// A yes/no value other than yes, no, on, off or empty is noted with what it
// was taken as.
void noteYesNo(Notes *n, const OPTIONPOS &pos, int taken) {
  if (n == nullptr || n->out == nullptr || pos.vlen == 0) return;
  if (equalsWord(pos, "YES") || equalsWord(pos, "NO") || equalsWord(pos, "ON") ||
      equalsWord(pos, "OFF")) {
    // "help=on" is the one known word that does not mean what it says.
    if (!(taken == 0 && (equalsWord(pos, "YES") || equalsWord(pos, "ON")))) return;
  }
  addNote(n, "%s=%s is taken as %s (the values are yes and no)", n->keyword,
          shownValue(pos).c_str(), taken ? "yes" : "no");
}

// Edit distance with transpositions, for the nearest keyword or value.
int editDistance(const text *a, int alen, const char *b) {
  const int blen = static_cast<int>(std::strlen(b));
  if (alen > 32 || blen > 32) return 99;
  int d[34][34];
  for (int i = 0; i <= alen; ++i) d[i][0] = i;
  for (int j = 0; j <= blen; ++j) d[0][j] = j;
  for (int i = 1; i <= alen; ++i) {
    for (int j = 1; j <= blen; ++j) {
      const int cost = toUpperAscii(a[i - 1]) == toUpperAscii(static_cast<text>(b[j - 1])) ? 0 : 1;
      int v = std::min(std::min(d[i - 1][j] + 1, d[i][j - 1] + 1), d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && toUpperAscii(a[i - 1]) == toUpperAscii(static_cast<text>(b[j - 2])) &&
          toUpperAscii(a[i - 2]) == toUpperAscii(static_cast<text>(b[j - 1]))) {
        v = std::min(v, d[i - 2][j - 2] + 1);
      }
      d[i][j] = v;
    }
  }
  return d[alen][blen];
}

// The nearest of count words to the n bytes at s, or null when none is
// near enough to be a slip of the keyboard.
const char *nearestWord(const text *s, int n, const char *const *words, int count) {
  const char *best = nullptr;
  int bestd = 99;
  for (int i = 0; i < count; ++i) {
    const int d = editDistance(s, n, words[i]);
    if (d < bestd) {
      bestd = d;
      best = words[i];
    }
  }
  const int allowed = n <= 4 ? 1 : 2;
  return bestd <= allowed ? best : nullptr;
}

// Position of the keyword in the table, or -1.
int keywordIndex(const text *name, int nlen) {
  for (int i = 0; i < kKeywordCount; ++i) {
    if (equalsIgnoreCase(name, nlen, kKeywords[i].name)) return i;
  }
  return -1;
}

// The value a keyword's field holds after resetCommandOptions, back in
// cmdopt.
void restoreDefault(CMDOPTIONS *cmdopt, const CMDOPTIONS &defaults, const KeywordEntry &e) {
  const char *from = reinterpret_cast<const char *>(&defaults);
  char *to = reinterpret_cast<char *>(cmdopt);
  switch (e.kind) {
    case Kind::kPlain:
    case Kind::kCoded:
      std::memcpy(to + e.offset, from + e.offset, e.capacity);
      if (e.lenoffset != kNoLen) {
        std::memcpy(to + e.lenoffset, from + e.lenoffset, sizeof(int));
      }
      break;
    case Kind::kYesNo:
      std::memcpy(to + e.offset, from + e.offset, sizeof(int));
      break;
    case Kind::kSpecial:
      if (e.special == Special::kEscape) cmdopt->escape = defaults.escape;
      if (e.special == Special::kFormat) cmdopt->format = defaults.format;
      break;
  }
}

// A later text= replaces an earlier one whole: what the earlier preset set
// goes back to its default, unless a keyword of the user's own set it since.
void takeBackPreset(CMDOPTIONS *cmdopt) {
  bool any = false;
  for (int i = 0; i < kKeywordCount && !any; ++i) any = cmdopt->presetkeys[i] != 0;
  if (!any) return;
  auto defaults = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(defaults.get());
  for (int i = 0; i < kKeywordCount; ++i) {
    if (cmdopt->presetkeys[i] == 0) continue;
    restoreDefault(cmdopt, *defaults, kKeywords[i]);
    cmdopt->presetkeys[i] = 0;
  }
}

// A preset sets its keywords anew: those given earlier lose their values.
// Notes which of them were given before, in the order of the preset.
void noteReplaced(Notes *n, const OPTIONPOS &pos, const char *const *options, int count,
                  bool setsFormat) {
  if (n == nullptr || n->out == nullptr) return;
  std::string names;
  bool listed[kMaxKeywords] = {};
  auto take = [&](const char *name, int len) {
    const int idx = keywordIndex(reinterpret_cast<const text *>(name), len);
    if (idx < 0 || !n->out->seen[idx] || listed[idx]) return;
    listed[idx] = true;
    if (!names.empty()) names += ", ";
    names += kKeywords[idx].name;
    names += '=';
  };
  for (int i = 0; i < count; ++i) {
    const char *eq = std::strchr(options[i], '=');
    take(options[i], static_cast<int>(eq - options[i]));
  }
  if (setsFormat) take("format", 6);
  if (names.empty()) return;
  const std::string v = shownValue(pos);
  addNote(n, "%s=%s replaces the earlier %s; give them after %s=%s to keep them", n->keyword,
          v.c_str(), names.c_str(), n->keyword, v.c_str());
}

// false when the list was full and v was not kept.
bool addErrorNumber(CMDOPTIONS *cmdopt, int v) {
  for (int i = 0; i < cmdopt->oerrcount; ++i) {
    if (cmdopt->oerrorno[i] == v) return true;
  }
  constexpr int kMaxErrors = static_cast<int>(sizeof cmdopt->oerrorno / sizeof cmdopt->oerrorno[0]);
  // A full list keeps what it holds; further numbers are ignored.
  if (cmdopt->oerrcount >= kMaxErrors) return false;
  cmdopt->oerrorno[cmdopt->oerrcount++] = v;
  return true;
}

// The TLS mode a value of the keyword "tls" names, in this program's words
// or the standard client's; kTlsUnknown for any other value, which the
// driver refuses before a log-on.
int readTlsMode(const OPTIONPOS &pos) {
  struct ModeName {
    const char *name;
    int mode;
  };
  static const ModeName kModes[] = {
      {"OFF", kTlsOff},
      {"DISABLED", kTlsOff},
      {"PREFERRED", kTlsPreferred},
      {"REQUIRED", kTlsRequired},
      {"VERIFYCA", kTlsVerifyCa},
      {"VERIFY_CA", kTlsVerifyCa},
      {"VERIFYID", kTlsVerifyHost},
      {"VERIFY_IDENTITY", kTlsVerifyHost},
  };
  for (const ModeName &m : kModes) {
    if (equalsIgnoreCase(pos.val, pos.vlen, m.name)) return m.mode;
  }
  return kTlsUnknown;
}

void applySpecial(CMDOPTIONS *cmdopt, Special s, const OPTIONPOS &pos, Notes *n) {
  switch (s) {
    case Special::kNone:
      break;
    case Special::kRows: {
      const int v = readNumber(pos);
      ub4 u = static_cast<ub4>(v);
      cmdopt->rows = u < 1000 ? 1000 : u;
      noteNumber(n, pos, v, cmdopt->rows);
      break;
    }
    case Special::kBuffer: {
      const int v = readNumber(pos);
      cmdopt->buffer = clampInt(v, 8, 100) * 1048576;
      noteNumber(n, pos, v, clampInt(v, 8, 100));
      break;
    }
    case Special::kLong: {
      const int asked = readNumber(pos);
      ub4 v = static_cast<ub4>(asked);
      if (v <= 1023) {
        cmdopt->DEFAULT_LONG_SIZE = v * 1024;
      } else {
        cmdopt->DEFAULT_LONG_SIZE = v > kMaxLongSize ? kMaxLongSize : v;
      }
      // Up to 1023 the value counts kilobytes: that is no change.
      noteNumber(n, pos, asked, asked >= 0 && asked <= 1023 ? asked : cmdopt->DEFAULT_LONG_SIZE);
      break;
    }
    case Special::kArray: {
      const int asked = readNumber(pos);
      ub4 v = static_cast<ub4>(asked);
      cmdopt->DEFAULT_ARRAY_SIZE = v <= 4 ? 5 : (v > 2000 ? 2000 : v);
      noteNumber(n, pos, asked, cmdopt->DEFAULT_ARRAY_SIZE);
      break;
    }
    case Special::kHash: {
      const int v = readNumber(pos);
      cmdopt->hsize = clampInt(v, 0, 512);
      noteNumber(n, pos, v, cmdopt->hsize);
      break;
    }
    case Special::kRead: {
      const int v = readNumber(pos);
      cmdopt->bsize = clampInt(v, 0, 512);
      noteNumber(n, pos, v, cmdopt->bsize);
      break;
    }
    case Special::kSort: {
      const int v = readNumber(pos);
      cmdopt->ssize = clampInt(v, 0, 512);
      noteNumber(n, pos, v, cmdopt->ssize);
      break;
    }
    case Special::kDegree: {
      const int v = readNumber(pos);
      cmdopt->degree = clampInt(v, 1, 128);
      noteNumber(n, pos, v, cmdopt->degree);
      break;
    }
    case Special::kRetry: {
      const int asked = readNumber(pos);
      ub2 v = static_cast<ub2>(static_cast<unsigned>(asked) & 0xffffu);
      cmdopt->pretry = v > 128 ? 128 : v;
      noteNumber(n, pos, asked, cmdopt->pretry);
      break;
    }
    case Special::kSleep: {
      const int asked = readNumber(pos);
      ub2 v = static_cast<ub2>(static_cast<unsigned>(asked) & 0xffffu);
      cmdopt->sleep = v > 180 ? 180 : v;
      noteNumber(n, pos, asked, cmdopt->sleep);
      break;
    }
    case Special::kSize: {
      int v = readNumber(pos);
      cmdopt->piece = v < 0 ? kNoPieces : v;
      noteNumber(n, pos, v, cmdopt->piece);
      break;
    }
    case Special::kLobdir: {
      const int v = readNumber(pos);
      cmdopt->lobdirs = clampInt(v, 8, 1024);
      noteNumber(n, pos, v, cmdopt->lobdirs);
      break;
    }
    case Special::kTrace:
      cmdopt->trace = readNumber(pos);
      noteNumber(n, pos, cmdopt->trace, cmdopt->trace);
      break;
    case Special::kError: {
      const int v = readNumber(pos);
      noteNumber(n, pos, v, v);
      if (!addErrorNumber(cmdopt, v)) {
        addNote(n, "error=%d not kept: the list holds 32 numbers already", v);
      }
      break;
    }
    case Special::kThreads: {
      const int v = readNumber(pos);
      cmdopt->zthreads = clampInt(v, 0, 64);
      noteNumber(n, pos, v, cmdopt->zthreads);
      break;
    }
    case Special::kLevel: {
      const int v = readNumber(pos);
      cmdopt->zlevel = clampInt(v, 0, 22);
      noteNumber(n, pos, v, cmdopt->zlevel);
      break;
    }
    case Special::kBinary:
      // A misspelt value is refused by the driver rather than taken for raw
      // bytes, which it was meant to avoid.
      cmdopt->binmode = equalsIgnoreCase(pos.val, pos.vlen, "raw")      ? kBinaryRaw
                        : equalsIgnoreCase(pos.val, pos.vlen, "hex")    ? kBinaryHex
                        : equalsIgnoreCase(pos.val, pos.vlen, "base64") ? kBinaryBase64
                                                                        : kBinaryBad;
      break;
    case Special::kProgress:
      cmdopt->liveprog =
          (equalsIgnoreCase(pos.val, pos.vlen, "yes") || equalsIgnoreCase(pos.val, pos.vlen, "on"))
              ? kLiveOn
          : (equalsIgnoreCase(pos.val, pos.vlen, "no") ||
             equalsIgnoreCase(pos.val, pos.vlen, "off"))
              ? kLiveOff
              : kLiveBad;
      break;
    case Special::kSnapshot:
      if (equalsIgnoreCase(pos.val, pos.vlen, "table")) {
        cmdopt->snapshot = kSnapshotTable;
      } else if (equalsIgnoreCase(pos.val, pos.vlen, "server")) {
        cmdopt->snapshot = kSnapshotServer;
      } else if (equalsIgnoreCase(pos.val, pos.vlen, "no")) {
        cmdopt->snapshot = kSnapshotNone;
      } else {
        // Refused by the driver: a typing error must not quietly lose the
        // consistency it asked for, nor take a lock it did not ask for.
        cmdopt->snapshot = kSnapshotBad;
      }
      break;
    case Special::kLockwait: {
      const int v = readNumber(pos);
      cmdopt->lockwait = clampInt(v, 1, 3600);
      noteNumber(n, pos, v, cmdopt->lockwait);
      break;
    }
    case Special::kMaxlag: {
      const int v = readNumber(pos);
      cmdopt->maxlag = clampInt(v, 0, 86400);
      noteNumber(n, pos, v, cmdopt->maxlag);
      break;
    }
    case Special::kClient:
      cmdopt->clientnum = static_cast<ub1>(readYesNo(pos));
      noteYesNo(n, pos, cmdopt->clientnum);
      break;
    case Special::kHelp:
      cmdopt->help = beginsWith(pos, "YES") ? 1 : 0;
      noteYesNo(n, pos, cmdopt->help);
      break;
    case Special::kData:
      cmdopt->data = (beginsWith(pos, "NO") || beginsWith(pos, "OFF")) ? 0 : 1;
      noteYesNo(n, pos, cmdopt->data);
      break;
    case Special::kFormat:
      cmdopt->format = 0;
      if (beginsWith(pos, "MYSQL")) cmdopt->format = 1;
      if (beginsWith(pos, "SQ")) cmdopt->format = 2;
      if (pos.vlen > 0 && !equalsWord(pos, "MYSQL") && !equalsWord(pos, "SQL")) {
        addNote(n, "format=%s is neither MYSQL nor SQL; taken as %s", shownValue(pos).c_str(),
                cmdopt->format == 1   ? "MYSQL"
                : cmdopt->format == 2 ? "SQL"
                                      : "the delimited layout");
      }
      break;
    case Special::kLob:
      cmdopt->lobstorage = beginsWith(pos, "FILE") ? 1 : 0;
      break;
    case Special::kUnique:
      storePlain(cmdopt->unique, sizeof cmdopt->unique, kUniqueLimit, pos);
      if (pos.vlen > 0) cmdopt->update = 1;
      break;
    case Special::kEscape: {
      // Decoded into blanks: "0" alone leaves the blank, an empty value
      // leaves the terminator as the escape character.
      ub1 scratch[132];
      std::memset(scratch, ' ', sizeof scratch);
      convertOption(pos.val, scratch, 131);
      cmdopt->escape = static_cast<char>(scratch[0]);
      break;
    }
    case Special::kFast:
    case Special::kForm: {
      const bool fast = s == Special::kFast;
      if (beginsWith(pos, "YES")) {
        const char *const *list = fast ? kPresetFast : kPresetFormYes;
        const int count = fast ? countOf(kPresetFast) : countOf(kPresetFormYes);
        noteReplaced(n, pos, list, count, false);
        parseList(cmdopt, list, count, false);
      } else if (pos.vlen > 0 && !equalsWord(pos, "NO") && !equalsWord(pos, "OFF")) {
        addNote(n, "%s=%s is not yes; nothing was done", n ? n->keyword : "",
                shownValue(pos).c_str());
      }
      break;
    }
    case Special::kText: {
      bool known = false;
      for (const TextPreset &p : kTextPresets) {
        if (!equalsIgnoreCase(pos.val, pos.vlen, p.name)) continue;
        noteReplaced(n, pos, p.options, p.count, p.options == kPresetMysql);
        takeBackPreset(cmdopt);
        parseList(cmdopt, p.options, p.count, true);
        if (p.options == kPresetMysql) {
          cmdopt->format = 3;
          cmdopt->presetkeys[keywordIndex(reinterpret_cast<const text *>("format"), 6)] = 1;
        }
        known = true;
        break;
      }
      if (!known) {
        const char *near =
            nearestWord(pos.val, pos.vlen, kTextPresetNames, countOf(kTextPresetNames));
        char hint[64] = "";
        if (near != nullptr) std::snprintf(hint, sizeof hint, " (did you mean %s?)", near);
        addNote(n, "text=%s is not one of MYSQL, CSV, MYSQLINS, ORACLEINS, FORM, SEARCH; ignored%s",
                shownValue(pos).c_str(), hint);
      }
      break;
    }
    case Special::kTls:
      cmdopt->conn.tlsmode = readTlsMode(pos);
      cmdopt->conn.given |= kGivenTls;
      break;
    case Special::kConTime: {
      const int v = readNumber(pos);
      cmdopt->conn.contime = clampInt(v, 1, 3600);
      cmdopt->conn.given |= kGivenConTime;
      noteNumber(n, pos, v, cmdopt->conn.contime);
      break;
    }
    case Special::kRdTime: {
      const int v = readNumber(pos);
      cmdopt->conn.rdtime = clampInt(v, 0, 86400);
      cmdopt->conn.given |= kGivenRdTime;
      noteNumber(n, pos, v, cmdopt->conn.rdtime);
      break;
    }
    case Special::kWrTime: {
      const int v = readNumber(pos);
      cmdopt->conn.wrtime = clampInt(v, 0, 86400);
      cmdopt->conn.given |= kGivenWrTime;
      noteNumber(n, pos, v, cmdopt->conn.wrtime);
      break;
    }
  }
}

}  // namespace

ub1 getHexIndex(text c) {
  if (c >= '0' && c <= '9') return static_cast<ub1>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<ub1>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<ub1>(c - 'A' + 10);
  return 0;
}

void getCommandValue(const text *buf, OPTIONPOS *optpos) {
  const text *p = buf;
  while (*p != 0 && isBlank(*p)) ++p;
  optpos->name = p;
  const text *eq = p;
  while (*eq != 0 && *eq != '=') ++eq;
  int nlen = static_cast<int>(eq - p);
  while (nlen > 0 && isBlank(p[nlen - 1])) --nlen;
  optpos->nlen = nlen;
  if (*eq == 0) {
    // No "=": the value is empty and lies at the terminator, so nothing
    // behind the text is ever read.
    optpos->val = eq;
    optpos->vlen = 0;
    return;
  }
  const text *v = eq + 1;
  while (*v != 0 && isBlank(*v)) ++v;
  optpos->val = v;
  optpos->vlen = static_cast<int>(std::strlen(reinterpret_cast<const char *>(v)));
}

namespace {

// convertOption that also gives, in *read, how many characters of src it
// took: fewer than src holds when the value was cut at mlen.
int decodeOption(const ub1 *src, ub1 *dst, int mlen, int *read) {
  // The end tests use the whole length len: a code that starts before the
  // limit is completed from the characters after it.
  int len = static_cast<int>(std::strlen(reinterpret_cast<const char *>(src)));
  int n = mlen < len ? mlen : len;
  int i = 0;
  int k = 0;
  while (i < n) {
    if (src[i] != '0') {
      dst[k] = src[i];
      i += 1;
    } else if (i == len - 1) {
      i += 1;  // a trailing "0": position k keeps what dst held
    } else if (src[i + 1] != 'x' && src[i + 1] != 'X') {
      dst[k] = src[i + 1];
      i += 2;
    } else if (i < len - 3) {
      dst[k] = static_cast<ub1>((getHexIndex(src[i + 2]) << 4) | getHexIndex(src[i + 3]));
      i += 4;
    } else if (i == len - 3) {
      dst[k] = src[i + 2];
      i += 3;
    } else {
      i += 2;  // "0x" at the very end: position k keeps what dst held
    }
    ++k;
  }
  dst[k] = 0;
  *read = i;
  return k;
}

}  // namespace

int convertOption(const ub1 *src, ub1 *dst, int mlen) {
  int read = 0;
  return decodeOption(src, dst, mlen, &read);
}

int codedValueLimit(const OPTIONPOS *optpos) {
  for (const KeywordEntry &e : kKeywords) {
    if (!matchKeyword(optpos, e.name)) continue;
    if (e.special == Special::kEscape) return 131;
    // The scrambling keys keep their documented cut at 31 characters.
    if (e.kind != Kind::kCoded || std::strcmp(e.name, "crack") == 0 ||
        std::strcmp(e.name, "uncrack") == 0)
      return -1;
    return e.limit;
  }
  return -1;
}

int decodedValueLength(const OPTIONPOS *optpos, int limit) {
  if (limit < 0) return -1;
  std::string scratch(static_cast<size_t>(limit) + 1, '\0');
  int read = 0;
  const int len = decodeOption(optpos->val, reinterpret_cast<ub1 *>(scratch.data()), limit, &read);
  return read < optpos->vlen ? -1 : len;
}

int plainValueLimit(const OPTIONPOS *optpos) {
  for (const KeywordEntry &e : kKeywords) {
    if (!matchKeyword(optpos, e.name)) continue;
    if (e.kind == Kind::kPlain) return e.limit;
    return e.special == Special::kUnique ? kUniqueLimit : -1;
  }
  return -1;
}

int matchKeyword(const OPTIONPOS *optpos, const char *keyword) {
  return equalsIgnoreCase(optpos->name, optpos->nlen, keyword) ? 1 : 0;
}

namespace {

// Keywords of the classic list that are read and kept but change nothing,
// with what to use instead (or nothing).
struct UnusedKeyword {
  const char *name;
  const char *instead;
};
constexpr UnusedKeyword kUnusedKeywords[] = {
    {"alter", "; use presql= for session statements"},
    {"width", ""},
    {"part", "; name the partition in the query, as in query=\"select * from t PARTITION (p1)\""},
    {"ncharset", ""},
    {"safe", ""},
    {"serial", ""},
    {"lob", ""},
    {"lobdir", ""},
    {"trace", ""},
    {"error", ""},
    {"client", ""},
    {"hash", ""},
    {"read", ""},
    {"sort", ""},
};

// Notes, once per run, a keyword that changes nothing.
void noteUnused(Notes *n, int idx) {
  if (n == nullptr || n->out == nullptr || n->out->seen[idx]) return;
  for (const UnusedKeyword &u : kUnusedKeywords) {
    if (std::strcmp(u.name, n->keyword) == 0) {
      addNote(n, "%s= is read but changes nothing%s", u.name, u.instead);
    }
  }
}

int parseOption(CMDOPTIONS *cmdopt, const text *line, OPTIONNOTES *out, bool preset) {
  OPTIONPOS pos;
  getCommandValue(line, &pos);
  // Keywords are 3 to 8 characters long; nothing else can match.
  if (pos.nlen < 3 || pos.nlen > 8) return 0;
  const int idx = keywordIndex(pos.name, pos.nlen);
  if (idx < 0) return 0;
  const KeywordEntry &e = kKeywords[idx];
  Notes notes{out, e.name};
  Notes *n = out != nullptr ? &notes : nullptr;
  switch (e.kind) {
    case Kind::kPlain:
      storePlain(textField(cmdopt, e), e.capacity, e.limit, pos);
      break;
    case Kind::kCoded: {
      text *field = textField(cmdopt, e);
      std::memset(field, 0, e.capacity);
      int len = convertOption(pos.val, field, e.limit);
      if (e.lenoffset != kNoLen) *intField(cmdopt, static_cast<size_t>(e.lenoffset)) = len;
      noteBareZero(n, e.name, pos, field, len);
      // A key whose first byte is zero asks for no scrambling at all; the
      // key itself is not shown.
      if (pos.vlen > 0 && field[0] == 0 &&
          (std::strcmp(e.name, "crack") == 0 || std::strcmp(e.name, "uncrack") == 0)) {
        addNote(n, "%s= gives a key whose first byte is zero, which %s nothing", e.name,
                e.name[0] == 'c' ? "scrambles" : "unscrambles");
      }
      break;
    }
    case Kind::kYesNo:
      *intField(cmdopt, e.offset) = readYesNo(pos);
      noteYesNo(n, pos, *intField(cmdopt, e.offset));
      break;
    case Kind::kSpecial:
      applySpecial(cmdopt, e.special, pos, n);
      break;
  }
  noteUnused(n, idx);
  if (out != nullptr) out->seen[idx] = true;
  // A keyword of the user's own stays when a later text= takes back what
  // an earlier one set.
  if (e.special != Special::kText) cmdopt->presetkeys[idx] = preset ? 1 : 0;
  return 1;
}

}  // namespace

int parseCommandOption(CMDOPTIONS *cmdopt, const text *line) {
  return parseOption(cmdopt, line, nullptr, false);
}

int parseNotedOption(CMDOPTIONS *cmdopt, const text *line, OPTIONNOTES *notes) {
  return parseOption(cmdopt, line, notes, false);
}

void noteLogonArgument(const text *line, OPTIONNOTES *notes) {
  OPTIONPOS pos;
  getCommandValue(line, &pos);
  const char *text_ = reinterpret_cast<const char *>(line);
  const char *eq = std::strchr(text_, '=');
  // A log-on string has "/" or "@" before any "=" its password may hold.
  if (eq == nullptr || pos.nlen == 0) return;
  for (const char *c = text_; c < eq; ++c) {
    if (*c == '/' || *c == '@') return;
  }
  const char *names[kKeywordCount];
  for (int i = 0; i < kKeywordCount; ++i) names[i] = kKeywords[i].name;
  const char *near = nearestWord(pos.name, pos.nlen, names, kKeywordCount);
  if (near == nullptr) return;
  Notes n{notes, ""};
  addNote(&n,
          "the first argument, unknown keyword %s=, is taken as the log-on string; did you mean "
          "%s=?",
          shownName(pos).c_str(), near);
}

void noteUnknownOption(const text *line, OPTIONNOTES *notes) {
  OPTIONPOS pos;
  getCommandValue(line, &pos);
  const char *text_ = reinterpret_cast<const char *>(line);
  Notes n{notes, ""};
  if (std::strchr(text_, '=') == nullptr) {
    // A word that may be a log-on string shows no more than its kind.
    if (std::strchr(text_, '/') != nullptr || std::strchr(text_, '@') != nullptr) {
      addNote(&n,
              "a word without \"=\" that looks like a log-on string is ignored; a log-on "
              "string stands first or after user=");
      return;
    }
    OPTIONPOS word{line, 0, line, static_cast<int>(std::strlen(text_))};
    addNote(&n, "the word %s is no keyword=value option; ignored", shownValue(word).c_str());
    return;
  }
  const char *names[kKeywordCount];
  for (int i = 0; i < kKeywordCount; ++i) names[i] = kKeywords[i].name;
  const char *near = nearestWord(pos.name, pos.nlen, names, kKeywordCount);
  const std::string name = shownName(pos);
  if (near != nullptr) {
    addNote(&n, "unknown keyword %s= ignored; did you mean %s=?", name.c_str(), near);
  } else {
    addNote(&n, "unknown keyword %s= ignored", name.c_str());
  }
}
