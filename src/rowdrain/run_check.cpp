// verify= and resume=: both start from the files a record names and what is
// on disk now; verify= then asks the source for each range's checksum, on
// as many sessions side by side as the record's degree, and resume= hands a
// prepared options record to the ordinary paths of work.
#include "rowdrain/run_check.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/conn_setup.h"
#include "db/session.h"
#include "db/sql_names.h"
#include "rowdrain/result_codes.h"
#include "unload/output_file.h"
#include "unload/range_result.h"

namespace {

// Sessions of verify= side by side at most, and parts of one range.
constexpr int kMaxVerifySessions = 64;
constexpr int kMaxRangeParts = 64;

void say(const std::string &line) { std::fprintf(stderr, "rowdrain: %s\n", line.c_str()); }

// What is wrong with a recorded file now, or empty when it matches.
std::string checkFile(const FILEENTRY &f) {
  ub8 bytes = 0;
  std::string sha;
  const int err = hashFile(f.name.c_str(), &bytes, &sha);
  if (err == ENOENT) return "file " + f.name + " is missing";
  if (err != 0) return "file " + f.name + " cannot be read: " + std::strerror(err);
  if (bytes != f.bytes) {
    return "file " + f.name + " has " + std::to_string(bytes) + " bytes, the record says " +
           std::to_string(f.bytes);
  }
  if (sha != f.sha256) return "file " + f.name + " is damaged: its SHA-256 differs from the record";
  return "";
}

// Matches a file name against the base of a name pattern: every token that
// expands to a number matches one or more digits.
bool matchPattern(const char *pat, const char *name) {
  while (*pat != 0) {
    if (*pat != '%') {
      if (*name != *pat) return false;
      ++pat;
      ++name;
      continue;
    }
    const char t = static_cast<char>(pat[1] | 0x20);
    if (pat[1] == 0) {
      ++pat;
      continue;
    }
    if (t == 'b' || t == 'd' || t == 'm' || t == 'p' || t == 't' || t == 'w' || t == 'y') {
      if (*name < '0' || *name > '9') return false;
      while (*name >= '0' && *name <= '9') {
        ++name;
        if (matchPattern(pat + 2, name)) return true;
      }
      return false;
    }
    if (*name != pat[1]) return false;
    pat += 2;
    ++name;
  }
  return *name == 0;
}

// The record's file pattern, "" when it has none.
std::string filePattern(const RUNRECORD &rec) {
  std::string pattern;
  for (const auto &o : rec.options) {
    if (o.first == "file") pattern = o.second;
  }
  return pattern;
}

// Every file the record names.
std::set<std::string> recordedFiles(const RUNRECORD &rec) {
  std::set<std::string> known;
  for (const RANGEREC &r : rec.ranges) {
    for (const FILEENTRY &f : r.files) known.insert(f.name);
  }
  return known;
}

// Files in the pattern's folder that the pattern could have made and the
// record does not name, in name order; the record's own files (itself, its
// parts, temporary copies and lock file) aside.
// The pattern with every %p given as the number id.
std::string withWorker(const std::string &pattern, int id) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] | 0x20) == 'p') {
      out += std::to_string(id);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::vector<std::string> unnamedPieces(const RUNRECORD &rec, const std::string &pattern) {
  std::vector<std::string> found;
  const size_t slash = pattern.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (base.empty()) return found;
  // A folder named by the worker number (o%p/x_%b.txt) is one folder per
  // range; a folder with any other token is not looked into.
  std::set<std::string> dirs;
  if (dir.find('%') == std::string::npos) {
    dirs.insert(dir);
  } else {
    const std::string plain = withWorker(dir, 0);
    if (plain.find('%') != std::string::npos) return found;
    for (const RANGEREC &r : rec.ranges) dirs.insert(withWorker(dir, r.id));
  }
  const std::set<std::string> known = recordedFiles(rec);
  for (const std::string &folder : dirs) {
    DIR *d = opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr) continue;
    while (struct dirent *e = readdir(d)) {
      const std::string full = folder + e->d_name;
      if (e->d_name[0] == '.' && (e->d_name[1] == 0 || std::strcmp(e->d_name, "..") == 0)) continue;
      if (full == rec.path || full.compare(0, rec.path.size() + 1, rec.path + ".") == 0) continue;
      if (known.count(full) == 0 && matchPattern(base.c_str(), e->d_name)) found.push_back(full);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Seconds since 1970 of a record's UTC time ("2026-12-31T23:59:59Z"), or -1.
long long recordSeconds(const std::string &utc) {
  struct tm t = {};
  const char *end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t);
  if (end == nullptr || *end != 0) return -1;
  return static_cast<long long>(timegm(&t));
}

// Whether the file name was written since the record's run began: a file
// older than the run is no piece of it, whatever its name.
bool writtenSinceRun(const RUNRECORD &rec, const std::string &name) {
  const long long since = recordSeconds(rec.created);
  struct stat st;
  if (since < 0 || stat(name.c_str(), &st) != 0) return false;
  return static_cast<long long>(st.st_mtime) >= since;
}

// What makes a hand-edited or damaged record disagree with itself, or ""
// when nothing does: a split lists each range of its degree once, in
// order, and names for each range only files its pattern makes for that
// range.
std::string recordInconsistency(const RUNRECORD &rec) {
  if (rec.mode != "split" || rec.ranges.empty()) return "";
  if (static_cast<int>(rec.ranges.size()) != rec.degree) {
    return "it lists " + std::to_string(rec.ranges.size()) + " ranges of a split at degree " +
           std::to_string(rec.degree);
  }
  const std::string pattern = filePattern(rec);
  for (size_t i = 0; i < rec.ranges.size(); ++i) {
    const RANGEREC &r = rec.ranges[i];
    if (r.id != static_cast<int>(i)) {
      return "range " + std::to_string(i) + " is missing or out of order (range " +
             std::to_string(r.id) + " stands in its place)";
    }
    const std::string mine = withWorker(pattern, r.id);
    for (const FILEENTRY &f : r.files) {
      if (!pattern.empty() && !matchPattern(mine.c_str(), f.name.c_str())) {
        return "range " + std::to_string(r.id) + " names file " + f.name +
               ", which its file pattern does not make for that range";
      }
    }
  }
  return "";
}

// Files that the pattern could have made and the record does not name.
std::vector<std::string> extraPieces(const RUNRECORD &rec) {
  return unnamedPieces(rec, filePattern(rec));
}

// Pieces that an interrupted run left of range id (the record names no
// file of a range that did not end): the unnamed names the pattern makes
// with the range's %p and any piece number. None when the pattern holds a
// part that varies with the time of a run (%d, %m, %y, %t, %w): files of
// other runs could then match it too.
std::vector<std::string> strayPieces(const RUNRECORD &rec, int id) {
  const std::string pattern = filePattern(rec);
  std::string mine;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      mine += pattern[i];
      continue;
    }
    const char t = static_cast<char>(pattern[i + 1] | 0x20);
    if (t == 'd' || t == 'm' || t == 'y' || t == 't' || t == 'w') return {};
    mine += t == 'p' ? std::to_string(id) : pattern.substr(i, 2);
    ++i;
  }
  return unnamedPieces(rec, mine);
}

// Whether the :name parameters given are the record's, names and values.
bool sameParams(const RUNRECORD &rec, const CMDOPTIONS *o) {
  if (static_cast<size_t>(o->sqlargc) != rec.params.size()) return false;
  for (int i = 0; i < o->sqlargc; ++i) {
    const SQLPARAM &p = o->sqlargv[i];
    const std::string name(reinterpret_cast<const char *>(p.pname), static_cast<size_t>(p.nlen));
    const std::string value(reinterpret_cast<const char *>(p.pval), static_cast<size_t>(p.vlen));
    bool found = false;
    // Names match as the placeholders bind them, without regard to case.
    for (const auto &q : rec.params) {
      found = found || (strcasecmp(q.first.c_str(), name.c_str()) == 0 && q.second == value);
    }
    if (!found) return false;
  }
  return true;
}

// The record's :name parameters as the command line gave them.
void restoreRecordParams(const RUNRECORD &rec, CMDOPTIONS *o) {
  o->sqlargc = 0;
  for (const auto &p : rec.params) {
    if (o->sqlargc >= kMaxCommandSqlArgs) break;
    SQLPARAM &s = o->sqlargv[o->sqlargc++];
    std::memset(&s, 0, sizeof s);
    s.dbtype = MYSQL_TYPE_STRING;
    s.nlen = static_cast<sb4>(std::min(p.first.size(), sizeof s.pname - 1));
    std::memcpy(s.pname, p.first.data(), static_cast<size_t>(s.nlen));
    s.vlen = static_cast<sb4>(std::min(p.second.size(), sizeof s.pval - 1));
    std::memcpy(s.pval, p.second.data(), static_cast<size_t>(s.vlen));
  }
}

// The options record a range's checksum statement runs with: the record's
// parameters, the range's bounds, the record's character set.
void rangeOptions(const RUNRECORD &rec, const RANGEREC &r, CMDOPTIONS *o) {
  restoreRecordParams(rec, o);
  if (rec.mode == "split") {
    const char *names[2] = {"minrid", "maxrid"};
    const std::string *hex[2] = {&r.lowerhex, &r.upperhex};
    for (int k = 0; k < 2; ++k) {
      SQLPARAM &s = o->sqlargv[o->sqlargc++];
      std::memset(&s, 0, sizeof s);
      s.dbtype = static_cast<ub4>(rec.boundtype);
      s.nlen = 6;
      std::memcpy(s.pname, names[k], 6);
      size_t len = 0;
      if (fromHex(*hex[k], s.pval, sizeof s.pval - 1, &len) != 0) len = 0;
      s.vlen = static_cast<sb4>(len);
    }
  }
  for (const auto &opt : rec.options) {
    if (opt.first == "charset" || opt.first == "presql")
      applyShapingOption(o, opt.first, opt.second);
  }
}

// A session of verify=: logged on, with the record's presql run as the
// unload ran it before its query. 0, or -1 after a message.
int openCheckSession(MYDATABASE *db, CMDOPTIONS *o, int slot) {
  std::snprintf(db->charset, sizeof db->charset, "%s", reinterpret_cast<char *>(o->charset));
  useConnOptions(db, o, 0);
  if (LogonMYDB(db, o->username, slot) != 0) {
    disconnectMYDB(db);  // the handle of the failed log-on
    return -1;
  }
  if (alterMYDB(db, o->presql) != 0) {
    disconnectMYDB(db);
    return -1;
  }
  return 0;
}

// A session of verify= that logs on at its first use (openCheckSession),
// its messages on standard error, and logs off with the holder.
struct CheckSession {
  MYDATABASE db;
  bool connected = false;
  bool refused = false;  // a log-on failed: not tried again for the next parts
  CheckSession() {
    initMYDB(&db);
    db.context = &db;
    db.fp_log = stderr;
    db.msgfunc = defaultMyMessageFunc;
  }
  CheckSession(const CheckSession &) = delete;
  CheckSession &operator=(const CheckSession &) = delete;
  ~CheckSession() {
    if (connected) disconnectMYDB(&db);
  }
  // 0 when logged on (now or before), or -1 after a message.
  int open(CMDOPTIONS *o, int slot) {
    if (!connected && !refused) {
      connected = openCheckSession(&db, o, slot) == 0;
      refused = !connected;
    }
    return connected ? 0 : -1;
  }
};

// One statement of verify=: a range's checksum whole, or one part of it cut
// on an integer key. The parts of a range share its bounds' parameters and
// add up: the first part also takes the keys below its cut and the NULL
// keys, the last every key from its cut, so that every row of the range is
// in exactly one part whatever the cuts are.
struct CHECKPART {
  size_t range;              // index into the record's ranges
  int part = 0;              // 0 .. parts-1
  int parts = 1;             // 1: the range's own statement
  long long lo = 0, hi = 0;  // the part's cuts (parts > 1)
};

// How a range's rows may be cut: the key of the derived table (quoted) and
// the span of its values to cut between.
struct CUTPLAN {
  std::string key;  // empty: the range is checked whole
  long long lo = 0, hi = 0;
};

struct RANGESUM {
  ub8 rows = 0;
  unsigned __int128 sum = 0;
  bool failed = false;
};

struct CHECKWORK {
  const RUNRECORD *rec;
  const CMDOPTIONS *base;
  std::vector<CHECKPART> todo;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<RANGESUM> sums;         // per range of the record
  std::vector<CUTPLAN> cuts;          // per range of the record
  std::vector<std::string> failures;  // ranges that could not be checked
  bool logonfailed = false;           // among them, for want of a session
  // The files, checked beside the statements.
  std::vector<const FILEENTRY *> files;   // in the record's order
  std::vector<std::string> fileFindings;  // per file, empty when it matches
  std::atomic<size_t> nextFile{0};
};

// Bytes of an integer bound type as the split binds it, or 0.
size_t intBoundBytes(int type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
      return 1;
    case MYSQL_TYPE_SHORT:
      return 2;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
      return 4;
    case MYSQL_TYPE_LONGLONG:
      return 8;
    default:
      return 0;
  }
}

// A bound's bytes as the signed value the server compares.
bool boundValue(const std::string &hex, size_t width, long long *v) {
  text b[16];
  size_t len = 0;
  if (fromHex(hex, b, sizeof b, &len) != 0 || len != width) return false;
  switch (width) {
    case 1:
      *v = static_cast<signed char>(b[0]);
      return true;
    case 2: {
      int16_t x;
      std::memcpy(&x, b, 2);
      *v = x;
      return true;
    }
    case 4: {
      int32_t x;
      std::memcpy(&x, b, 4);
      *v = x;
      return true;
    }
    default: {
      int64_t x;
      std::memcpy(&x, b, 8);
      *v = x;
      return true;
    }
  }
}

std::string quotedColumn(const std::string &name) {
  std::string s = "`";
  for (const char c : name) {
    if (c == '`') s += '`';
    s += c;
  }
  return s + "`";
}

// A split over the program's own range queries on an integer key is cut
// between each range's recorded bounds (the outer ranges' bounds are the
// keys the split found; rows beyond them fall into the outer parts). Two
// more parameters must fit beside the record's and the bounds.
CUTPLAN splitCut(const RUNRECORD &rec, const RANGEREC &r) {
  CUTPLAN c;
  const size_t width = intBoundBytes(rec.boundtype);
  if (rec.mode != "split" || !rec.query.empty() || rec.key.empty() || width == 0 ||
      rec.params.size() + 4 > static_cast<size_t>(kMaxSqlArgs)) {
    return c;
  }
  if (boundValue(r.lowerhex, width, &c.lo) && boundValue(r.upperhex, width, &c.hi) && c.hi > c.lo)
    c.key = "rowdrain_range." + mysqlUserName(rec.key.c_str());
  return c;
}

// A range read from one table with an integer primary key among its
// columns (a single unload's query): cut between the smallest and largest
// key the query gives now, when the server reads the query in place (no
// derived table of its own, which every part would build again).
CUTPLAN probedCut(MYDATABASE *db, CMDOPTIONS *o, const RANGEREC &r) {
  CUTPLAN c;
  if (r.cutkey.empty() || r.query.empty() || static_cast<size_t>(o->sqlargc) + 2 > kMaxSqlArgs)
    return c;
  const std::string key = "rowdrain_range." + quotedColumn(r.cutkey);
  const std::string from = " FROM (" + r.query + ") AS rowdrain_range";
  std::vector<QUERYROW> plan;
  if (runRowsQuery(db, o, "EXPLAIN SELECT COUNT(*)" + from + " WHERE " + key + " >= 0", &plan) !=
          0 ||
      plan.empty()) {
    return c;
  }
  for (const QUERYROW &row : plan) {
    if (row.values.size() < 2 || row.values[1] != "SIMPLE") return c;
  }
  std::vector<QUERYROW> span;
  if (runRowsQuery(db, o, "SELECT MIN(" + key + "), MAX(" + key + ")" + from, &span) != 0 ||
      span.size() != 1 || span[0].values.size() != 2 || span[0].isnull[0] || span[0].isnull[1]) {
    return c;
  }
  char *end = nullptr;
  errno = 0;
  const long long lo = std::strtoll(span[0].values[0].c_str(), &end, 10);
  if (errno != 0 || *end != 0) return c;
  const long long hi = std::strtoll(span[0].values[1].c_str(), &end, 10);
  if (errno != 0 || *end != 0 || hi <= lo) return c;
  c.lo = lo;
  c.hi = hi;
  c.key = key;
  return c;
}

// The statements of a range: `want` parts when it can be cut, else one.
void planParts(size_t i, const CUTPLAN &cut, int want, std::vector<CHECKPART> *out) {
  int parts = 1;
  if (!cut.key.empty() && want > 1) {
    const __int128 span = static_cast<__int128>(cut.hi) - cut.lo;
    parts = static_cast<int>(std::min<__int128>(want, span));
  }
  for (int p = 0; p < parts; ++p) {
    CHECKPART c;
    c.range = i;
    c.part = p;
    c.parts = parts;
    if (parts > 1) {
      const __int128 span = static_cast<__int128>(cut.hi) - cut.lo;
      c.lo = static_cast<long long>(cut.lo + span * p / parts);
      c.hi = static_cast<long long>(cut.lo + span * (p + 1) / parts);
    }
    out->push_back(c);
  }
}

void appendCut(CMDOPTIONS *o, const char *name, long long v) {
  SQLPARAM &s = o->sqlargv[o->sqlargc++];
  std::memset(&s, 0, sizeof s);
  s.dbtype = MYSQL_TYPE_LONGLONG;
  s.nlen = static_cast<sb4>(std::strlen(name));
  std::memcpy(s.pname, name, static_cast<size_t>(s.nlen));
  std::memcpy(s.pval, &v, sizeof v);
  s.vlen = static_cast<sb4>(sizeof v);
}

// The statement of one part: the range's own, with the part's cuts on the
// key of the derived table.
std::string partSql(const RANGEREC &r, const CUTPLAN &cut, const CHECKPART &c, CMDOPTIONS *o) {
  if (c.parts == 1) return r.checksum_sql;
  const std::string &key = cut.key;
  if (c.part > 0) appendCut(o, "rdcutlo", c.lo);
  if (c.part + 1 < c.parts) appendCut(o, "rdcuthi", c.hi);
  if (c.part == 0) return r.checksum_sql + " WHERE (" + key + " < :rdcuthi OR " + key + " IS NULL)";
  if (c.part + 1 == c.parts) return r.checksum_sql + " WHERE " + key + " >= :rdcutlo";
  return r.checksum_sql + " WHERE " + key + " >= :rdcutlo AND " + key + " < :rdcuthi";
}

// "ROWS:SUM" as two numbers.
bool parseChecksum(const std::string &v, ub8 *rows, unsigned __int128 *sum) {
  const size_t colon = v.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == v.size()) return false;
  ub8 n = 0;
  for (size_t i = 0; i < colon; ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    n = n * 10 + static_cast<ub8>(v[i] - '0');
  }
  unsigned __int128 s = 0;
  for (size_t i = colon + 1; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    s = s * 10 + static_cast<unsigned>(v[i] - '0');
  }
  *rows = n;
  *sum = s;
  return true;
}

std::string checksumText(ub8 rows, unsigned __int128 sum) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(sum % 10)));
    sum /= 10;
  } while (sum != 0);
  std::reverse(digits.begin(), digits.end());
  return std::to_string(rows) + ":" + digits;
}

void runChecksums(CHECKWORK *w, int slot) {
  mysql_thread_init();
  auto o = std::make_unique<CMDOPTIONS>(*w->base);
  {
    CheckSession session;
    for (size_t k; (k = w->next.fetch_add(1)) < w->todo.size();) {
      const CHECKPART &c = w->todo[k];
      const RANGEREC &r = w->rec->ranges[c.range];
      rangeOptions(*w->rec, r, o.get());
      const std::string sql = partSql(r, w->cuts[c.range], c, o.get());
      if (session.open(o.get(), slot) != 0) {
        std::lock_guard<std::mutex> lock(w->mu);
        if (!w->sums[c.range].failed) {
          w->failures.push_back("cannot connect to the source to check range " +
                                std::to_string(r.id));
        }
        w->sums[c.range].failed = true;
        w->logonfailed = true;
        continue;
      }
      std::string now;
      const int rc = runChecksumQuery(&session.db, o.get(), sql, &now);
      ub8 rows = 0;
      unsigned __int128 sum = 0;
      const bool ok = rc == 0 && parseChecksum(now, &rows, &sum);
      std::lock_guard<std::mutex> lock(w->mu);
      RANGESUM &t = w->sums[c.range];
      if (!ok) {
        if (!t.failed) {
          w->failures.push_back("range " + std::to_string(r.id) +
                                ": the checksum statement failed");
        }
        t.failed = true;
      } else {
        t.rows += rows;
        t.sum += sum;
      }
    }
  }  // logged off before the thread's end
  mysql_thread_end();
}

void checkFiles(CHECKWORK *w) {
  for (size_t k; (k = w->nextFile.fetch_add(1)) < w->files.size();) {
    w->fileFindings[k] = checkFile(*w->files[k]);
  }
}

}  // namespace

int runVerify(CMDOPTIONS *cmdopts) {
  RUNRECORD rec;
  std::string why;
  if (readRunRecord(reinterpret_cast<const char *>(cmdopts->verify), &rec, &why) != 0) {
    say("verify= refused: " + why + ".");
    return kResultOptions;
  }
  const bool withSource = !cmdopts->verifyfiles && rec.mode != "copy";
  if (withSource && cmdopts->username[0] == 0) {
    say("verify= needs the log-on string of the source again (user=), or fileonly=yes.");
    return kResultOptions;
  }
  int differences = 0;
  if (rec.ranges.empty()) {
    say("the record lists no ranges: its run ended before it split the table");
    differences += 1;
  }
  if (const std::string bad = recordInconsistency(rec); !bad.empty()) {
    say("the record does not agree with itself: " + bad);
    differences += 1;
  }
  CHECKWORK w;
  w.rec = &rec;
  w.base = cmdopts;
  w.sums.resize(rec.ranges.size());
  std::vector<std::string> noChecksum;
  std::vector<size_t> checkedRanges;
  for (size_t i = 0; i < rec.ranges.size(); ++i) {
    const RANGEREC &r = rec.ranges[i];
    for (const FILEENTRY &f : r.files) {
      w.files.push_back(&f);
    }
    if (!withSource || r.state != "done") continue;
    if (r.checksum.empty() || r.checksum_sql.empty()) {
      noChecksum.push_back(
          "range " + std::to_string(r.id) + " has no checksum" +
          (r.checksum_error.empty() ? std::string() : " (" + r.checksum_error + ")") +
          "; only its files were checked");
      continue;
    }
    checkedRanges.push_back(i);
  }
  w.fileFindings.resize(w.files.size());
  // Statements side by side: degree= when given, else as many as this
  // machine has processors (the record's degree at least). Each range is
  // cut into about eight times as many parts as its share of them: the
  // sessions take the next part as they finish one, so all of them stay
  // busy to the end, and a part costs only one more statement.
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  int sessions = cmdopts->degree > 1
                     ? cmdopts->degree
                     : std::max<int>(rec.degree, cpus > 0 ? static_cast<int>(cpus) : 1);
  sessions = std::max(1, std::min(sessions, kMaxVerifySessions));
  w.cuts.resize(rec.ranges.size());
  bool probe = false;
  for (const size_t i : checkedRanges) {
    w.cuts[i] = splitCut(rec, rec.ranges[i]);
    probe = probe || (w.cuts[i].key.empty() && !rec.ranges[i].cutkey.empty());
  }
  if (!checkedRanges.empty()) mysql_library_init(0, nullptr, nullptr);
  // Sessions that check no certificate skip the system's CA store while
  // they open (no command runs here meanwhile); back after the threads.
  CaStoreHolder castore(new CASTOREHOLD);
  holdCaStore(castore.get(), &cmdopts->conn);
  if (probe && sessions > 1) {
    // One session asks for the keys of the ranges that the split does not cut.
    auto o = std::make_unique<CMDOPTIONS>(*cmdopts);
    CheckSession session;
    for (const size_t i : checkedRanges) {
      if (!w.cuts[i].key.empty() || rec.ranges[i].cutkey.empty()) continue;
      rangeOptions(rec, rec.ranges[i], o.get());
      if (session.open(o.get(), 0) != 0) break;  // the statements will say so
      w.cuts[i] = probedCut(&session.db, o.get(), rec.ranges[i]);
    }
  }
  if (!checkedRanges.empty()) {
    const int n = static_cast<int>(checkedRanges.size());
    const int want = std::min((8 * sessions + n - 1) / n, kMaxRangeParts);
    for (const size_t i : checkedRanges) planParts(i, w.cuts[i], want, &w.todo);
  }
  // The files are read beside the statements, by a few threads of their own.
  const int fileThreads = static_cast<int>(
      std::min<size_t>(w.files.size(), static_cast<size_t>(std::max(1, sessions / 4))));
  std::vector<std::thread> pool;
  if (!w.todo.empty()) {
    const int threads = std::min<int>(sessions, static_cast<int>(w.todo.size()));
    for (int t = 0; t < threads; ++t) pool.emplace_back(runChecksums, &w, t);
  }
  for (int t = 0; t < fileThreads; ++t) pool.emplace_back(checkFiles, &w);
  for (std::thread &t : pool) t.join();
  castore.reset();

  // Findings in the record's order: each range's state, then its files.
  size_t k = 0;
  for (const RANGEREC &r : rec.ranges) {
    if (r.state != "done") {
      say("range " + std::to_string(r.id) + " is " + r.state + ", not done");
      differences += 1;
    }
    for (size_t n = 0; n < r.files.size(); ++n, ++k) {
      if (w.fileFindings[k].empty()) continue;
      say(w.fileFindings[k] + " (range " + std::to_string(r.id) + ")");
      differences += 1;
    }
  }
  for (const std::string &name : extraPieces(rec)) {
    say("file " + name + " is not in the record (an extra piece)");
    differences += 1;
  }
  for (const std::string &line : noChecksum) say(line);
  for (const std::string &f : w.failures) say(f);
  const int failures = static_cast<int>(w.failures.size());
  for (const size_t i : checkedRanges) {
    const RANGEREC &r = rec.ranges[i];
    if (w.sums[i].failed) continue;
    const std::string now = checksumText(w.sums[i].rows, w.sums[i].sum);
    if (now != r.checksum) {
      say("range " + std::to_string(r.id) +
          ": the rows in the source changed since the unload (checksum " + r.checksum + ", now " +
          now + ")");
      differences += 1;
    }
  }
  const int checked = static_cast<int>(checkedRanges.size());
  const size_t files = w.files.size();
  // A range that could not be checked is no difference found: the run says
  // so and ends with the status of what failed, unless a difference was
  // found besides.
  std::string outcome = differences == 0 && failures == 0
                            ? "all match."
                            : std::to_string(differences) + " differences.";
  if (failures > 0) {
    outcome += " " + std::to_string(failures) + (failures == 1 ? " range" : " ranges") +
               " could not be checked against the source.";
  }
  char summary[512];
  std::snprintf(summary, sizeof summary,
                "verify of %s: %zu ranges, %zu files, %d range checksums checked against the "
                "source: %s",
                rec.path.c_str(), rec.ranges.size(), files, checked - failures, outcome.c_str());
  say(summary);
  if (differences > 0) return kResultMismatch;
  if (failures > 0) return w.logonfailed ? kResultLogon : kResultExecute;
  return kResultOk;
}

int prepareResume(CMDOPTIONS *cmdopts, std::unique_ptr<RUNRECORD> *out) {
  auto rec = std::make_unique<RUNRECORD>();
  std::string why;
  const char *path = reinterpret_cast<const char *>(cmdopts->resume);
  if (readRunRecord(path, rec.get(), &why) != 0) {
    say("resume= refused: " + why + ".");
    return kResultOptions;
  }
  // Before anything is removed: the run that wrote the record, or another
  // resume of it, may still be writing its files.
  if (const int rc = lockRunRecord(rec.get(), &why); rc != 0) {
    say("resume= refused: " + why + ".");
    return rc;
  }
  if (rec->mode == "copy") {
    say("resume= refused: a copy cannot be resumed: the rows the target has committed cannot be "
        "told apart from those still missing.");
    return kResultOptions;
  }
  if (cmdopts->manifest[0] != 0 && std::strcmp(reinterpret_cast<char *>(cmdopts->manifest), path)) {
    say("resume= refused: it updates its own record; manifest= names another.");
    return kResultOptions;
  }
  // A keyword given now that differs from its default and from the record
  // would give the resumed files other bytes than the others.
  auto dflt = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(dflt.get());
  const auto given = shapingOptions(cmdopts);
  const auto plain = shapingOptions(dflt.get());
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i].second == plain[i].second) continue;
    // Statements after the data change no byte: another postsql may run.
    if (given[i].first == "postsql") continue;
    for (const auto &o : rec->options) {
      if (o.first == given[i].first && o.second != given[i].second) {
        say("resume= refused: " + o.first +
            "= differs from the record's; the resumed files must be written as the others were.");
        return kResultOptions;
      }
    }
  }
  const std::string query = reinterpret_cast<const char *>(cmdopts->query);
  if ((!query.empty() && query != rec->query) ||
      (cmdopts->tabsplit[0] != 0 && rec->table != reinterpret_cast<char *>(cmdopts->tabsplit)) ||
      (cmdopts->splitkey[0] != 0 && rec->key != reinterpret_cast<char *>(cmdopts->splitkey)) ||
      (cmdopts->degree != 1 && cmdopts->degree != rec->degree) ||
      (cmdopts->sqlargc != 0 && !sameParams(*rec, cmdopts))) {
    say("resume= refused: the query, table, key, degree or parameters given differ from the "
        "record's.");
    return kResultOptions;
  }
  if (rec->scrambled != (cmdopts->crackkey[0] != 0)) {
    say(rec->scrambled ? "resume= refused: the record's files are scrambled: give crack= again."
                       : "resume= refused: the record's files are not scrambled (crack= given).");
    return kResultOptions;
  }
  if (rec->scrambled && !rec->crackCheck.empty()) {
    if (crackKeyCheck(rec->crackSalt, cmdopts->crackkey, sizeof cmdopts->crackkey,
                      rec->crackCheckForm) != rec->crackCheck) {
      say("resume= refused: crack= is not the key the record's files were scrambled with.");
      return kResultOptions;
    }
  }
  for (const auto &o : rec->options) {
    if (o.first == "postsql" && cmdopts->postsql[0] != 0) continue;  // the one given now
    applyShapingOption(cmdopts, o.first, o.second);
  }
  std::memset(cmdopts->query, 0, sizeof cmdopts->query);
  std::snprintf(reinterpret_cast<char *>(cmdopts->query), sizeof cmdopts->query, "%s",
                rec->query.c_str());
  std::snprintf(reinterpret_cast<char *>(cmdopts->tabsplit), sizeof cmdopts->tabsplit, "%s",
                rec->table.c_str());
  std::snprintf(reinterpret_cast<char *>(cmdopts->splitkey), sizeof cmdopts->splitkey, "%s",
                rec->key.c_str());
  cmdopts->degree = rec->degree;
  restoreRecordParams(*rec, cmdopts);

  if (const std::string bad = recordInconsistency(*rec); !bad.empty()) {
    say("resume= refused: the record does not agree with itself: " + bad +
        "; nothing was removed.");
    return kResultOptions;
  }
  // Ranges to run again: not done, or a file that is not as recorded.
  std::string ids;
  rec->wanted.assign(rec->ranges.size(), false);
  for (size_t i = 0; i < rec->ranges.size(); ++i) {
    RANGEREC &r = rec->ranges[i];
    std::string reason = r.state != "done" ? "it is " + r.state + ", not done" : "";
    for (const FILEENTRY &f : r.files) {
      if (!reason.empty()) break;
      reason = checkFile(f);
    }
    if (reason.empty()) continue;
    say("range " + std::to_string(r.id) + ": " + reason + "; it is run again.");
    rec->wanted[i] = true;
    ids += (ids.empty() ? "" : ", ") + std::to_string(r.id);
  }
  // A file the pattern could have made that the record does not name is
  // an extra piece (its rows would be there twice), unless it is what an
  // interrupted range left since the run began, which goes below. A resume
  // removes no file it cannot tell as the run's own: it names them.
  {
    std::set<std::string> strays;
    for (size_t i = 0; i < rec->ranges.size(); ++i) {
      if (!rec->wanted[i] || rec->ranges[i].state == "done") continue;
      for (const std::string &name : strayPieces(*rec, rec->ranges[i].id)) {
        if (writtenSinceRun(*rec, name)) strays.insert(name);
      }
    }
    int extra = 0;
    for (const std::string &name : extraPieces(*rec)) {
      if (strays.count(name) != 0) continue;
      say("file " + name + " is not in the record (an extra piece, or a file of another run).");
      ++extra;
    }
    if (extra > 0) {
      say("resume= refused: remove or move away the files named above, whose rows could be there "
          "twice; nothing was removed.");
      return kResultMismatch;
    }
  }
  if (!rec->ranges.empty() && ids.empty()) {
    say("every range of " + rec->path + " is done and its files match it; nothing to resume.");
    return -1;
  }
  char at[32];
  const time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  std::strftime(at, sizeof at, "%Y-%m-%dT%H:%M:%SZ", &t);
  // The first run's position stays in "snapshot"; this run's entry in
  // "resumes" and each resumed range get the position they read.
  rec->resumeAt = at;
  rec->resumeIds = ids;
  // The old files of those ranges are removed: only names that the
  // record's own file pattern makes, never another file the record names.
  const std::string pattern = filePattern(*rec);
  for (size_t i = 0; i < rec->ranges.size(); ++i) {
    if (!rec->wanted[i]) continue;
    for (const FILEENTRY &f : rec->ranges[i].files) {
      if (matchPattern(pattern.c_str(), f.name.c_str())) continue;
      say("resume= refused: the record names file " + f.name + ", which its file pattern " +
          pattern + " does not make; nothing was removed.");
      return kResultOptions;
    }
  }
  // What an interrupted run left of a range beside the files the record
  // names (those go below).
  for (size_t i = 0; i < rec->ranges.size(); ++i) {
    if (!rec->wanted[i] || rec->ranges[i].state == "done") continue;
    for (const std::string &name : strayPieces(*rec, rec->ranges[i].id)) {
      if (!writtenSinceRun(*rec, name) || removeOutputFile(name.c_str()) != 0) continue;
      say("range " + std::to_string(rec->ranges[i].id) + ": removed " + name +
          ", which the interrupted run left.");
    }
  }
  for (size_t i = 0; i < rec->ranges.size(); ++i) {
    if (!rec->wanted[i]) continue;
    RANGEREC &r = rec->ranges[i];
    for (const FILEENTRY &f : r.files) removeOutputFile(f.name.c_str());
    r.files.clear();
    r.rows = 0;
    r.state = "planned";
    r.checksum.clear();
    r.checksum_sql.clear();
    r.checksumform = 0;
    r.cutkey.clear();
    r.checksum_error.clear();
    r.resumed += 1;
    r.snapshot = "null";
  }
  if (rec->ranges.empty()) {
    say("the record lists no ranges: the whole run is done again.");
    rec->wanted.clear();
  } else {
    say("resuming range" + std::string(ids.find(',') == std::string::npos ? " " : "s ") + ids +
        ": they read a new snapshot, not the one the first run read (both positions are in the "
        "record).");
  }
  rec->status = -1;
  rec->owner = getpid();
  *out = std::move(rec);
  return 0;
}
