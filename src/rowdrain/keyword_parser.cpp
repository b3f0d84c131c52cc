// The keyword vocabulary: one table of keywords with the field each sets and
// how its value is converted, clamped or cut, and the preset expansions.
// Where option texts come from (arguments, parameter files) is the driver's.
#include "rowdrain/keyword_parser.h"

#include <cstddef>
#include <cstring>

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

void parseList(CMDOPTIONS *cmdopt, const char *const *options, int count) {
  for (int i = 0; i < count; ++i) {
    parseCommandOption(cmdopt, reinterpret_cast<const text *>(options[i]));
  }
}

void addErrorNumber(CMDOPTIONS *cmdopt, int v) {
  for (int i = 0; i < cmdopt->oerrcount; ++i) {
    if (cmdopt->oerrorno[i] == v) return;
  }
  constexpr int kMaxErrors = static_cast<int>(sizeof cmdopt->oerrorno / sizeof cmdopt->oerrorno[0]);
  // A full list keeps what it holds; further numbers are ignored.
  if (cmdopt->oerrcount >= kMaxErrors) return;
  cmdopt->oerrorno[cmdopt->oerrcount++] = v;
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

void applySpecial(CMDOPTIONS *cmdopt, Special s, const OPTIONPOS &pos) {
  switch (s) {
    case Special::kNone:
      break;
    case Special::kRows: {
      ub4 v = static_cast<ub4>(readNumber(pos));
      cmdopt->rows = v < 1000 ? 1000 : v;
      break;
    }
    case Special::kBuffer:
      cmdopt->buffer = clampInt(readNumber(pos), 8, 100) * 1048576;
      break;
    case Special::kLong: {
      ub4 v = static_cast<ub4>(readNumber(pos));
      if (v <= 1023) {
        cmdopt->DEFAULT_LONG_SIZE = v * 1024;
      } else {
        cmdopt->DEFAULT_LONG_SIZE = v > 2097152 ? 2097152 : v;
      }
      break;
    }
    case Special::kArray: {
      ub4 v = static_cast<ub4>(readNumber(pos));
      cmdopt->DEFAULT_ARRAY_SIZE = v <= 4 ? 5 : (v > 2000 ? 2000 : v);
      break;
    }
    case Special::kHash:
      cmdopt->hsize = clampInt(readNumber(pos), 0, 512);
      break;
    case Special::kRead:
      cmdopt->bsize = clampInt(readNumber(pos), 0, 512);
      break;
    case Special::kSort:
      cmdopt->ssize = clampInt(readNumber(pos), 0, 512);
      break;
    case Special::kDegree:
      cmdopt->degree = clampInt(readNumber(pos), 1, 128);
      break;
    case Special::kRetry: {
      ub2 v = static_cast<ub2>(static_cast<unsigned>(readNumber(pos)) & 0xffffu);
      cmdopt->pretry = v > 128 ? 128 : v;
      break;
    }
    case Special::kSleep: {
      ub2 v = static_cast<ub2>(static_cast<unsigned>(readNumber(pos)) & 0xffffu);
      cmdopt->sleep = v > 180 ? 180 : v;
      break;
    }
    case Special::kSize: {
      int v = readNumber(pos);
      cmdopt->piece = v < 0 ? 268435455 : v;
      break;
    }
    case Special::kLobdir:
      cmdopt->lobdirs = clampInt(readNumber(pos), 8, 1024);
      break;
    case Special::kTrace:
      cmdopt->trace = readNumber(pos);
      break;
    case Special::kError:
      addErrorNumber(cmdopt, readNumber(pos));
      break;
    case Special::kThreads:
      cmdopt->zthreads = clampInt(readNumber(pos), 0, 64);
      break;
    case Special::kLevel:
      cmdopt->zlevel = clampInt(readNumber(pos), 0, 22);
      break;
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
    case Special::kLockwait:
      cmdopt->lockwait = clampInt(readNumber(pos), 1, 3600);
      break;
    case Special::kMaxlag:
      cmdopt->maxlag = clampInt(readNumber(pos), 0, 86400);
      break;
    case Special::kClient:
      cmdopt->clientnum = static_cast<ub1>(readYesNo(pos));
      break;
    case Special::kHelp:
      cmdopt->help = beginsWith(pos, "YES") ? 1 : 0;
      break;
    case Special::kData:
      cmdopt->data = (beginsWith(pos, "NO") || beginsWith(pos, "OFF")) ? 0 : 1;
      break;
    case Special::kFormat:
      cmdopt->format = 0;
      if (beginsWith(pos, "MYSQL")) cmdopt->format = 1;
      if (beginsWith(pos, "SQ")) cmdopt->format = 2;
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
      if (beginsWith(pos, "YES")) parseList(cmdopt, kPresetFast, countOf(kPresetFast));
      break;
    case Special::kForm:
      if (beginsWith(pos, "YES")) parseList(cmdopt, kPresetFormYes, countOf(kPresetFormYes));
      break;
    case Special::kText:
      for (const TextPreset &p : kTextPresets) {
        if (!equalsIgnoreCase(pos.val, pos.vlen, p.name)) continue;
        parseList(cmdopt, p.options, p.count);
        if (p.options == kPresetMysql) cmdopt->format = 3;
        break;
      }
      break;
    case Special::kTls:
      cmdopt->conn.tlsmode = readTlsMode(pos);
      break;
    case Special::kConTime:
      cmdopt->conn.contime = clampInt(readNumber(pos), 1, 3600);
      break;
    case Special::kRdTime:
      cmdopt->conn.rdtime = clampInt(readNumber(pos), 0, 86400);
      break;
    case Special::kWrTime:
      cmdopt->conn.wrtime = clampInt(readNumber(pos), 0, 86400);
      break;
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

int convertOption(const ub1 *src, ub1 *dst, int mlen) {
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
  return k;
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

int parseCommandOption(CMDOPTIONS *cmdopt, const text *line) {
  OPTIONPOS pos;
  getCommandValue(line, &pos);
  // Keywords are 3 to 8 characters long; nothing else can match.
  if (pos.nlen < 3 || pos.nlen > 8) return 0;
  for (const KeywordEntry &e : kKeywords) {
    if (!matchKeyword(&pos, e.name)) continue;
    switch (e.kind) {
      case Kind::kPlain:
        storePlain(textField(cmdopt, e), e.capacity, e.limit, pos);
        break;
      case Kind::kCoded: {
        text *field = textField(cmdopt, e);
        std::memset(field, 0, e.capacity);
        int n = convertOption(pos.val, field, e.limit);
        if (e.lenoffset != kNoLen) *intField(cmdopt, static_cast<size_t>(e.lenoffset)) = n;
        break;
      }
      case Kind::kYesNo:
        *intField(cmdopt, e.offset) = readYesNo(pos);
        break;
      case Kind::kSpecial:
        applySpecial(cmdopt, e.special, pos);
        break;
    }
    return 1;
  }
  return 0;
}
