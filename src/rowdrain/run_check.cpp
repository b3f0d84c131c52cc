// verify= and resume=: both start from the files a record names and what is
// on disk now; verify= then asks the source for each range's checksum, on
// as many sessions side by side as the record's degree, and resume= hands a
// prepared options record to the ordinary paths of work.
#include "rowdrain/run_check.h"

#include <dirent.h>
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

#include "db/session.h"
#include "rowdrain/result_codes.h"
#include "unload/range_result.h"

namespace {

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

// Files that the pattern could have made and the record does not name.
std::vector<std::string> extraPieces(const RUNRECORD &rec) {
  std::vector<std::string> extra;
  std::string pattern;
  for (const auto &o : rec.options) {
    if (o.first == "file") pattern = o.second;
  }
  const size_t slash = pattern.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (base.empty() || dir.find('%') != std::string::npos) return extra;
  std::set<std::string> known;
  for (const RANGEREC &r : rec.ranges) {
    for (const FILEENTRY &f : r.files) known.insert(f.name);
  }
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return extra;
  while (struct dirent *e = readdir(d)) {
    const std::string full = dir + e->d_name;
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || std::strcmp(e->d_name, "..") == 0)) continue;
    if (full.compare(0, rec.path.size(), rec.path) == 0) continue;  // the record and its parts
    if (known.count(full) == 0 && matchPattern(base.c_str(), e->d_name)) extra.push_back(full);
  }
  closedir(d);
  std::sort(extra.begin(), extra.end());
  return extra;
}

// The options record a range's checksum statement runs with: the record's
// parameters, the range's bounds, the record's character set.
void rangeOptions(const RUNRECORD &rec, const RANGEREC &r, CMDOPTIONS *o) {
  o->sqlargc = 0;
  for (const auto &p : rec.params) {
    if (o->sqlargc >= kMaxCommandSqlArgs) break;
    SQLPARAM &s = o->sqlargv[o->sqlargc++];
    std::memset(&s, 0, sizeof s);
    s.dbtype = MYSQL_TYPE_STRING;
    s.nlen = static_cast<sb4>(std::min<size_t>(p.first.size(), 30));
    std::memcpy(s.pname, p.first.data(), static_cast<size_t>(s.nlen));
    s.vlen = static_cast<sb4>(std::min<size_t>(p.second.size(), 255));
    std::memcpy(s.pval, p.second.data(), static_cast<size_t>(s.vlen));
  }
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
    if (opt.first == "charset") applyShapingOption(o, opt.first, opt.second);
  }
}

struct CHECKWORK {
  const RUNRECORD *rec;
  const CMDOPTIONS *base;
  std::vector<size_t> todo;  // indexes of ranges with a checksum
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<std::string> findings;
  int failures = 0;  // statements that could not run
};

void runChecksums(CHECKWORK *w, int slot) {
  mysql_thread_init();
  auto o = std::make_unique<CMDOPTIONS>(*w->base);
  MYDATABASE db;
  initMYDB(&db);
  db.context = &db;
  db.fp_log = stderr;
  db.msgfunc = defaultMyMessageFunc;
  bool connected = false;
  for (size_t k; (k = w->next.fetch_add(1)) < w->todo.size();) {
    const RANGEREC &r = w->rec->ranges[w->todo[k]];
    rangeOptions(*w->rec, r, o.get());
    if (!connected) {
      std::snprintf(db.charset, sizeof db.charset, "%s", reinterpret_cast<char *>(o->charset));
      useConnOptions(&db, o.get(), 0);
      if (LogonMYDB(&db, o->username, slot) != 0) {
        std::lock_guard<std::mutex> lock(w->mu);
        w->findings.push_back("cannot connect to the source to check range " +
                              std::to_string(r.id));
        w->failures += 1;
        continue;
      }
      connected = true;
    }
    std::string now;
    const int rc = runChecksumQuery(&db, o.get(), r.checksum_sql, &now);
    std::lock_guard<std::mutex> lock(w->mu);
    if (rc != 0) {
      w->findings.push_back("range " + std::to_string(r.id) + ": the checksum statement failed");
      w->failures += 1;
    } else if (now != r.checksum) {
      w->findings.push_back("range " + std::to_string(r.id) +
                            ": the rows in the source changed since the unload (checksum " +
                            r.checksum + ", now " + now + ")");
    }
  }
  if (connected) disconnectMYDB(&db);
  mysql_thread_end();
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
  size_t files = 0;
  if (rec.ranges.empty()) {
    say("the record lists no ranges: its run ended before it split the table");
    differences += 1;
  }
  for (const RANGEREC &r : rec.ranges) {
    if (r.state != "done") {
      say("range " + std::to_string(r.id) + " is " + r.state + ", not done");
      differences += 1;
    }
    for (const FILEENTRY &f : r.files) {
      ++files;
      const std::string bad = checkFile(f);
      if (!bad.empty()) {
        say(bad + " (range " + std::to_string(r.id) + ")");
        differences += 1;
      }
    }
  }
  for (const std::string &name : extraPieces(rec)) {
    say("file " + name + " is not in the record (an extra piece)");
    differences += 1;
  }
  int checked = 0;
  int failures = 0;
  if (withSource) {
    CHECKWORK w;
    w.rec = &rec;
    w.base = cmdopts;
    for (size_t i = 0; i < rec.ranges.size(); ++i) {
      const RANGEREC &r = rec.ranges[i];
      if (r.state != "done") continue;
      if (r.checksum.empty() || r.checksum_sql.empty()) {
        say("range " + std::to_string(r.id) + " has no checksum" +
            (r.checksum_error.empty() ? std::string() : " (" + r.checksum_error + ")") +
            "; only its files were checked");
        continue;
      }
      w.todo.push_back(i);
    }
    checked = static_cast<int>(w.todo.size());
    // The client library is set up once before the threads use it.
    mysql_library_init(0, nullptr, nullptr);
    const int threads = std::max(1, std::min<int>(rec.degree, static_cast<int>(w.todo.size())));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads && !w.todo.empty(); ++t) pool.emplace_back(runChecksums, &w, t);
    for (std::thread &t : pool) t.join();
    for (const std::string &f : w.findings) say(f);
    differences += static_cast<int>(w.findings.size()) - w.failures;
    failures = w.failures;
  }
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "verify of %s: %zu ranges, %zu files, %d range checksums checked against the "
                "source: %s",
                rec.path.c_str(), rec.ranges.size(), files, checked,
                differences == 0 && failures == 0
                    ? "all match."
                    : (std::to_string(differences + failures) + " differences.").c_str());
  say(summary);
  if (failures > 0 && differences == 0) return kResultMismatch;
  return differences == 0 && failures == 0 ? kResultOk : kResultMismatch;
}

int prepareResume(CMDOPTIONS *cmdopts, std::unique_ptr<RUNRECORD> *out) {
  auto rec = std::make_unique<RUNRECORD>();
  std::string why;
  const char *path = reinterpret_cast<const char *>(cmdopts->resume);
  if (readRunRecord(path, rec.get(), &why) != 0) {
    say("resume= refused: " + why + ".");
    return kResultOptions;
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
      (cmdopts->sqlargc != 0 && static_cast<size_t>(cmdopts->sqlargc) != rec->params.size())) {
    say("resume= refused: the query, table, key, degree or parameters given differ from the "
        "record's.");
    return kResultOptions;
  }
  if (rec->scrambled != (cmdopts->crackkey[0] != 0)) {
    say(rec->scrambled ? "resume= refused: the record's files are scrambled: give crack= again."
                       : "resume= refused: the record's files are not scrambled (crack= given).");
    return kResultOptions;
  }
  for (const auto &o : rec->options) applyShapingOption(cmdopts, o.first, o.second);
  std::memset(cmdopts->query, 0, sizeof cmdopts->query);
  std::snprintf(reinterpret_cast<char *>(cmdopts->query), sizeof cmdopts->query, "%s",
                rec->query.c_str());
  std::snprintf(reinterpret_cast<char *>(cmdopts->tabsplit), sizeof cmdopts->tabsplit, "%s",
                rec->table.c_str());
  std::snprintf(reinterpret_cast<char *>(cmdopts->splitkey), sizeof cmdopts->splitkey, "%s",
                rec->key.c_str());
  cmdopts->degree = rec->degree;
  CMDOPTIONS *o = cmdopts;
  o->sqlargc = 0;
  for (const auto &p : rec->params) {
    if (o->sqlargc >= kMaxCommandSqlArgs) break;
    SQLPARAM &s = o->sqlargv[o->sqlargc++];
    std::memset(&s, 0, sizeof s);
    s.dbtype = MYSQL_TYPE_STRING;
    s.nlen = static_cast<sb4>(std::min<size_t>(p.first.size(), 30));
    std::memcpy(s.pname, p.first.data(), static_cast<size_t>(s.nlen));
    s.vlen = static_cast<sb4>(std::min<size_t>(p.second.size(), 127));
    std::memcpy(s.pval, p.second.data(), static_cast<size_t>(s.vlen));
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
  for (size_t i = 0; i < rec->ranges.size(); ++i) {
    if (!rec->wanted[i]) continue;
    RANGEREC &r = rec->ranges[i];
    for (const FILEENTRY &f : r.files) ::unlink(f.name.c_str());
    r.files.clear();
    r.rows = 0;
    r.state = "planned";
    r.checksum.clear();
    r.checksum_sql.clear();
    r.checksumform = 0;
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
