// The run record: its fields, its JSON, its atomic writes, the part files of
// the workers, and the hooks by which the paths of work report to it.
#include "rowdrain/run_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "rowdrain/json_text.h"
#include "rowdrain/result_codes.h"
#include "tarndes3/scramble.h"
#include "unload/output_file.h"
#include "unload/sha256.h"

namespace {

enum class Shape { kBytes, kText, kChar, kInt, kUb4 };

struct SHAPINGFIELD {
  const char *name;  // the keyword that sets it
  Shape kind;
  size_t offset;
  size_t lenoffset;  // kBytes: the int holding the length
  size_t capacity;   // text fields: bytes including the terminator
};

#define RD_FIELD(f) offsetof(CMDOPTIONS, f), 0, sizeof(CMDOPTIONS::f)
// Every setting that changes the bytes of the output files. A setting that
// only changes how they are fetched (native=, array=, threads=) is left out.
const SHAPINGFIELD kShaping[] = {
    {"file", Shape::kText, RD_FIELD(fname)},
    {"field", Shape::kBytes, offsetof(CMDOPTIONS, field), offsetof(CMDOPTIONS, flen),
     sizeof(CMDOPTIONS::field)},
    {"record", Shape::kBytes, offsetof(CMDOPTIONS, record), offsetof(CMDOPTIONS, rlen),
     sizeof(CMDOPTIONS::record)},
    {"rowpre", Shape::kBytes, offsetof(CMDOPTIONS, rowpre), offsetof(CMDOPTIONS, rplen),
     sizeof(CMDOPTIONS::rowpre)},
    {"rowsuf", Shape::kBytes, offsetof(CMDOPTIONS, rowsuf), offsetof(CMDOPTIONS, rslen),
     sizeof(CMDOPTIONS::rowsuf)},
    {"colsep", Shape::kBytes, offsetof(CMDOPTIONS, colsep), offsetof(CMDOPTIONS, colseplen),
     sizeof(CMDOPTIONS::colsep)},
    {"prehead", Shape::kBytes, offsetof(CMDOPTIONS, prehead), offsetof(CMDOPTIONS, preheadlen),
     sizeof(CMDOPTIONS::prehead)},
    {"null", Shape::kBytes, offsetof(CMDOPTIONS, snull), offsetof(CMDOPTIONS, lnull),
     sizeof(CMDOPTIONS::snull)},
    {"exec", Shape::kBytes, offsetof(CMDOPTIONS, exec), offsetof(CMDOPTIONS, execlen),
     sizeof(CMDOPTIONS::exec)},
    {"quote", Shape::kText, RD_FIELD(quote)},
    {"escape", Shape::kChar, offsetof(CMDOPTIONS, escape), 0, 1},
    {"escf", Shape::kText, RD_FIELD(escf)},
    {"esct", Shape::kText, RD_FIELD(esct)},
    {"sedf", Shape::kText, RD_FIELD(sedf)},
    {"sedt", Shape::kText, RD_FIELD(sedt)},
    {"format", Shape::kInt, offsetof(CMDOPTIONS, format), 0, 0},
    {"head", Shape::kInt, offsetof(CMDOPTIONS, header), 0, 0},
    {"update", Shape::kInt, offsetof(CMDOPTIONS, update), 0, 0},
    {"unique", Shape::kText, RD_FIELD(unique)},
    {"table", Shape::kText, RD_FIELD(tabname)},
    {"hint", Shape::kText, RD_FIELD(sqlhint)},
    {"charset", Shape::kText, RD_FIELD(charset)},
    {"batch", Shape::kInt, offsetof(CMDOPTIONS, batch), 0, 0},
    {"rows", Shape::kUb4, offsetof(CMDOPTIONS, rows), 0, 0},
    {"size", Shape::kInt, offsetof(CMDOPTIONS, piece), 0, 0},
    {"data", Shape::kInt, offsetof(CMDOPTIONS, data), 0, 0},
    {"binary", Shape::kInt, offsetof(CMDOPTIONS, binmode), 0, 0},
    {"level", Shape::kInt, offsetof(CMDOPTIONS, zlevel), 0, 0},
    // The statements around the query: presql sets up what it reads (a time
    // zone, a character set, variables the query uses); postsql is kept
    // beside it, though it changes no byte of the files.
    {"presql", Shape::kText, RD_FIELD(presql)},
    {"postsql", Shape::kText, RD_FIELD(postsql)},
};
#undef RD_FIELD

std::string asString(const text *s) { return reinterpret_cast<const char *>(s); }

std::string nowUtc() {
  const time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

void sayError(MYDATABASE *db, const std::string &msg) {
  if (db != nullptr) {
    sendMessage(db, msg.c_str());
  } else {
    std::fprintf(stderr, "rowdrain: %s\n", msg.c_str());
  }
}

// A bound in words for the reader of the record; the hexadecimal bytes
// beside it are what resume= and verify= bind.
std::string boundText(ub4 dbtype, const text *p, size_t n) {
  char buf[96];
  switch (dbtype) {
    case MYSQL_TYPE_LONG: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      return std::to_string(v);
    }
    case MYSQL_TYPE_LONGLONG: {
      long long v;
      std::memcpy(&v, p, sizeof v);
      return std::to_string(v);
    }
    case MYSQL_TYPE_FLOAT: {
      float v;
      std::memcpy(&v, p, sizeof v);
      std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
      return buf;
    }
    case MYSQL_TYPE_DOUBLE: {
      double v;
      std::memcpy(&v, p, sizeof v);
      std::snprintf(buf, sizeof buf, "%.17g", v);
      return buf;
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME: {
      MYSQL_TIME t;
      std::memcpy(&t, p, sizeof t);
      if (dbtype == MYSQL_TYPE_TIME) {
        std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u.%06lu", t.neg ? "-" : "",
                      t.day * 24 + t.hour, t.minute, t.second, t.second_part);
      } else {
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%06lu", t.year, t.month,
                      t.day, t.hour, t.minute, t.second, t.second_part);
      }
      return buf;
    }
    default:
      return std::string(reinterpret_cast<const char *>(p), n);
  }
}

void appendKey(std::string *out, const char *key, int indent) {
  out->append(static_cast<size_t>(indent), ' ');
  appendJsonString(out, key);
  *out += ": ";
}

void appendFiles(std::string *out, const std::vector<FILEENTRY> &files, int indent) {
  *out += "[";
  for (size_t i = 0; i < files.size(); ++i) {
    const FILEENTRY &f = files[i];
    *out += i == 0 ? "\n" : ",\n";
    out->append(static_cast<size_t>(indent + 2), ' ');
    *out += "{\"name\": ";
    appendJsonString(out, f.name);
    *out += ", \"bytes\": " + std::to_string(f.bytes) + ", \"rows\": " + std::to_string(f.rows) +
            ", \"sha256\": ";
    appendJsonString(out, f.sha256);
    *out += "}";
  }
  if (!files.empty()) {
    *out += "\n";
    out->append(static_cast<size_t>(indent), ' ');
  }
  *out += "]";
}

void appendOptString(std::string *out, const std::string &s, bool present) {
  if (present) {
    appendJsonString(out, s);
  } else {
    *out += "null";
  }
}

std::string recordJson(const RUNRECORD *rec) {
  std::string o = "{\n";
  auto str = [&](const char *key, const std::string &v) {
    appendKey(&o, key, 2);
    appendJsonString(&o, v);
    o += ",\n";
  };
  str("program", "rowdrain");
  str("version", kRowdrainVersion);
  str("mode", rec->mode);
  str("created", rec->created);
  str("query", rec->query);
  str("table", rec->table);
  str("key", rec->key);
  appendKey(&o, "degree", 2);
  o += std::to_string(rec->degree) + ",\n";
  appendKey(&o, "params", 2);
  o += "[";
  for (size_t i = 0; i < rec->params.size(); ++i) {
    o += i == 0 ? "" : ", ";
    o += "{\"name\": ";
    appendJsonString(&o, rec->params[i].first);
    o += ", \"value\": ";
    appendJsonString(&o, rec->params[i].second);
    o += "}";
  }
  o += "],\n";
  appendKey(&o, "options", 2);
  o += "{";
  for (size_t i = 0; i < rec->options.size(); ++i) {
    o += i == 0 ? "\n" : ",\n";
    appendKey(&o, rec->options[i].first.c_str(), 4);
    appendJsonString(&o, rec->options[i].second);
  }
  o += "\n  },\n";
  str("compression", rec->compression);
  appendKey(&o, "scrambled", 2);
  o += rec->scrambled ? "true,\n" : "false,\n";
  if (!rec->crackCheck.empty()) {
    str("crack_salt", rec->crackSalt);
    str("crack_check", rec->crackCheck);
    appendKey(&o, "crack_check_form", 2);
    o += std::to_string(rec->crackCheckForm) + ",\n";
  }
  appendKey(&o, "bound_type", 2);
  o += std::to_string(rec->boundtype) + ",\n";
  appendKey(&o, "snapshot", 2);
  o += rec->snapshot + ",\n";
  appendKey(&o, "resumes", 2);
  o += "[";
  for (size_t i = 0; i < rec->resumes.size(); ++i) o += (i == 0 ? "" : ", ") + rec->resumes[i];
  if (!rec->resumeAt.empty()) {
    o += rec->resumes.empty() ? "" : ", ";
    o += "{\"at\": ";
    appendJsonString(&o, rec->resumeAt);
    o += ", \"ranges\": [" + rec->resumeIds + "], \"snapshot\": " + rec->resumeSnapshot + "}";
  }
  o += "],\n";
  appendKey(&o, "status", 2);
  o += rec->status < 0 ? "null" : std::to_string(rec->status);
  o += ",\n";
  appendKey(&o, "ranges", 2);
  o += "[";
  for (size_t i = 0; i < rec->ranges.size(); ++i) {
    const RANGEREC &r = rec->ranges[i];
    o += i == 0 ? "\n    {\n" : ",\n    {\n";
    appendKey(&o, "id", 6);
    o += std::to_string(r.id) + ",\n";
    appendKey(&o, "state", 6);
    appendJsonString(&o, r.state);
    o += ",\n";
    appendKey(&o, "lower", 6);
    appendOptString(&o, r.haslower ? r.lowerhex : "", r.haslower);
    o += ",\n";
    appendKey(&o, "upper", 6);
    appendOptString(&o, r.hasupper ? r.upperhex : "", r.hasupper);
    o += ",\n";
    if (rec->boundtype != 0) {
      // The bounds in words: range 0 also takes every key below its upper
      // bound and the NULL keys, the last range every key from its lower.
      text b[kBoundBytes];
      size_t len = 0;
      const ub4 bt = static_cast<ub4>(rec->boundtype);
      appendKey(&o, "lower_text", 6);
      const bool lo = i > 0 && fromHex(r.lowerhex, b, sizeof b, &len) == 0;
      appendOptString(&o, lo ? boundText(bt, b, len) : "", lo);
      o += ",\n";
      appendKey(&o, "upper_text", 6);
      const bool hi = i + 1 < rec->ranges.size() && fromHex(r.upperhex, b, sizeof b, &len) == 0;
      appendOptString(&o, hi ? boundText(bt, b, len) : "", hi);
      o += ",\n";
    }
    appendKey(&o, "query", 6);
    appendJsonString(&o, r.query);
    o += ",\n";
    appendKey(&o, "rows", 6);
    o += std::to_string(r.rows) + ",\n";
    appendKey(&o, "files", 6);
    appendFiles(&o, r.files, 6);
    o += ",\n";
    appendKey(&o, "checksum", 6);
    appendOptString(&o, r.checksum, !r.checksum.empty());
    o += ",\n";
    appendKey(&o, "checksum_sql", 6);
    appendOptString(&o, r.checksum_sql, !r.checksum_sql.empty());
    if (!r.checksum_sql.empty()) {
      o += ",\n";
      appendKey(&o, "checksum_form", 6);
      o += std::to_string(r.checksumform);
    }
    if (!r.cutkey.empty()) {
      o += ",\n";
      appendKey(&o, "cut_key", 6);
      appendJsonString(&o, r.cutkey);
    }
    if (!r.checksum_error.empty()) {
      o += ",\n";
      appendKey(&o, "checksum_error", 6);
      appendJsonString(&o, r.checksum_error);
    }
    if (r.hastarget) {
      o += ",\n";
      appendKey(&o, "target", 6);
      o += "{\"records\": " + std::to_string(r.target_records) +
           ", \"skipped\": " + std::to_string(r.target_skipped) +
           ", \"warnings\": " + std::to_string(r.target_warnings) + "}";
    }
    o += ",\n";
    appendKey(&o, "attempts", 6);
    o += std::to_string(r.attempts) + ",\n";
    appendKey(&o, "resumed", 6);
    o += std::to_string(r.resumed) + ",\n";
    appendKey(&o, "snapshot", 6);
    o += r.snapshot + "\n    }";
  }
  o += rec->ranges.empty() ? "]\n" : "\n  ]\n";
  o += "}\n";
  return o;
}

std::string rawJson(const JSONVALUE *v);

std::string rawJson(const JSONVALUE *v) {
  if (v == nullptr) return "null";
  std::string o;
  switch (v->kind) {
    case JSONVALUE::kNull:
      return "null";
    case JSONVALUE::kBool:
      return v->boolean ? "true" : "false";
    case JSONVALUE::kNumber:
      return v->text;
    case JSONVALUE::kString:
      appendJsonString(&o, v->text);
      return o;
    case JSONVALUE::kArray:
      o = "[";
      for (size_t i = 0; i < v->items.size(); ++i) o += (i ? ", " : "") + rawJson(&v->items[i]);
      return o + "]";
    case JSONVALUE::kObject:
      o = "{";
      for (size_t i = 0; i < v->members.size(); ++i) {
        if (i) o += ", ";
        appendJsonString(&o, v->members[i].first);
        o += ": " + rawJson(&v->members[i].second);
      }
      return o + "}";
  }
  return "null";
}

std::vector<FILEENTRY> readFiles(const JSONVALUE *arr) {
  std::vector<FILEENTRY> files;
  if (arr == nullptr || arr->kind != JSONVALUE::kArray) return files;
  for (const JSONVALUE &f : arr->items) {
    FILEENTRY e;
    e.name = f.str("name");
    e.bytes = static_cast<ub8>(f.num("bytes"));
    e.rows = static_cast<ub8>(f.num("rows"));
    e.sha256 = f.str("sha256");
    files.push_back(e);
  }
  return files;
}

std::string partPath(const RUNRECORD *rec, int id) {
  return rec->path + ".range" + std::to_string(id);
}

RANGEREC *findRange(RUNRECORD *rec, int id) {
  for (RANGEREC &r : rec->ranges) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// The range's result out of a part file; 0, or -1 when there is none.
int readPart(const std::string &path, RANGEREC *r) {
  FILE *fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return -1;
  std::string textin;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) textin.append(buf, n);
  std::fclose(fp);
  JSONVALUE v;
  size_t where = 0;
  if (parseJson(textin, &v, &where) != 0) return -1;
  r->state = v.str("state", "failed");
  r->files = readFiles(v.member("files"));
  r->rows = 0;
  for (const FILEENTRY &f : r->files) r->rows += f.rows;
  r->query = v.str("query", r->query);
  r->checksum = v.str("checksum");
  r->checksum_sql = v.str("checksum_sql");
  r->checksumform = static_cast<int>(v.num("checksum_form", 1));
  r->cutkey = v.str("cut_key");
  r->checksum_error = v.str("checksum_error");
  if (const JSONVALUE *t = v.member("target")) {
    r->hastarget = true;
    r->target_records = static_cast<ub8>(t->num("records"));
    r->target_skipped = static_cast<ub8>(t->num("skipped"));
    r->target_warnings = static_cast<ub8>(t->num("warnings"));
    r->rows = static_cast<ub8>(v.num("rows"));
  }
  return 0;
}

void fillRangeResult(RANGEREC *r, const RANGERESULT *res, int rc) {
  r->state = rc == 0 && !res->failed ? "done" : "failed";
  r->files = res->files;
  r->rows = rangeRows(res);
  if (!res->query.empty()) r->query = res->query;
  r->checksum = res->checksum;
  r->checksum_sql = res->checksum_sql;
  r->checksumform = res->checksum_sql.empty() ? 0 : kChecksumForm;
  r->cutkey = res->checksum_sql.empty() ? "" : res->cutkey;
  r->checksum_error = res->checksum_error;
  if (res->hastarget) {
    r->hastarget = true;
    r->target_records = res->target_records;
    r->target_skipped = res->target_skipped;
    r->target_warnings = res->target_warnings;
    r->rows = res->source_rows;  // the target's own count stays beside it
  }
}

}  // namespace

std::string toHex(const text *p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

int fromHex(const std::string &hex, text *out, size_t cap, size_t *len) {
  if (hex.size() % 2 != 0 || hex.size() / 2 > cap) return -1;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[i + static_cast<size_t>(k)];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    out[i / 2] = static_cast<text>(v);
  }
  *len = hex.size() / 2;
  return 0;
}

std::vector<std::pair<std::string, std::string>> shapingOptions(const CMDOPTIONS *cmdopts) {
  std::vector<std::pair<std::string, std::string>> out;
  const char *base = reinterpret_cast<const char *>(cmdopts);
  for (const SHAPINGFIELD &f : kShaping) {
    std::string v;
    switch (f.kind) {
      case Shape::kBytes: {
        int len;
        std::memcpy(&len, base + f.lenoffset, sizeof len);
        if (len < 0) len = 0;
        if (static_cast<size_t>(len) > f.capacity) len = static_cast<int>(f.capacity);
        v.assign(base + f.offset, static_cast<size_t>(len));
        break;
      }
      case Shape::kText:
        v.assign(base + f.offset, strnlen(base + f.offset, f.capacity));
        break;
      case Shape::kChar:
        v.assign(base + f.offset, 1);
        break;
      case Shape::kInt: {
        int x;
        std::memcpy(&x, base + f.offset, sizeof x);
        v = std::to_string(x);
        break;
      }
      case Shape::kUb4: {
        ub4 x;
        std::memcpy(&x, base + f.offset, sizeof x);
        v = std::to_string(x);
        break;
      }
    }
    out.emplace_back(f.name, v);
  }
  return out;
}

void applyShapingOption(CMDOPTIONS *cmdopts, const std::string &name, const std::string &value) {
  char *base = reinterpret_cast<char *>(cmdopts);
  for (const SHAPINGFIELD &f : kShaping) {
    if (name != f.name) continue;
    switch (f.kind) {
      case Shape::kBytes: {
        const size_t n = value.size() < f.capacity ? value.size() : f.capacity - 1;
        std::memset(base + f.offset, 0, f.capacity);
        std::memcpy(base + f.offset, value.data(), n);
        const int len = static_cast<int>(n);
        std::memcpy(base + f.lenoffset, &len, sizeof len);
        break;
      }
      case Shape::kText: {
        const size_t n = value.size() < f.capacity ? value.size() : f.capacity - 1;
        std::memset(base + f.offset, 0, f.capacity);
        std::memcpy(base + f.offset, value.data(), n);
        break;
      }
      case Shape::kChar:
        base[f.offset] = value.empty() ? ' ' : value[0];
        break;
      case Shape::kInt: {
        const int x = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        std::memcpy(base + f.offset, &x, sizeof x);
        break;
      }
      case Shape::kUb4: {
        const ub4 x = static_cast<ub4>(std::strtoul(value.c_str(), nullptr, 10));
        std::memcpy(base + f.offset, &x, sizeof x);
        break;
      }
    }
    return;
  }
}

std::string snapshotJson(const SNAPSHOTPOS *pos) {
  if (pos == nullptr) return "null";
  std::string o = "{\"lock\": ";
  appendJsonString(&o, pos->lock == 2 ? "server" : (pos->lock == 1 ? "table" : "none"));
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.3f", pos->lockms);
  o += std::string(", \"lock_ms\": ") + ms + ", \"sessions\": " + std::to_string(pos->sessions);
  if (pos->hosts > 1) {
    std::snprintf(ms, sizeof ms, "%.3f", pos->stopms);
    o += ", \"hosts\": " + std::to_string(pos->hosts) + ", \"applier_stop_ms\": " + ms;
  }
  if (pos->binlog) {
    o += ", \"binlog_file\": ";
    appendJsonString(&o, pos->file);
    o += ", \"binlog_offset\": " + std::to_string(pos->offset);
  } else {
    o += ", \"binlog_file\": null, \"binlog_offset\": null";
  }
  o += ", \"gtid\": ";
  appendOptString(&o, pos->gtid, pos->gtid[0] != 0);
  if (pos->why[0] != 0) {
    o += ", \"why\": ";
    appendJsonString(&o, pos->why);
  }
  return o + "}";
}

namespace {

// HMAC-SHA-256 with the key's inner and outer states taken once.
struct HmacKey {
  SHA256CTX inner, outer;
};

void hmacInit(HmacKey *k, const unsigned char *key, size_t len) {
  unsigned char block[64] = {};
  if (len > sizeof block) {
    SHA256CTX c;
    sha256Init(&c);
    sha256Update(&c, key, len);
    sha256Final(&c, block);
  } else {
    std::memcpy(block, key, len);
  }
  unsigned char pad[64];
  for (size_t i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
  sha256Init(&k->inner);
  sha256Update(&k->inner, pad, 64);
  for (size_t i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
  sha256Init(&k->outer);
  sha256Update(&k->outer, pad, 64);
}

void hmac(const HmacKey &k, const unsigned char *msg, size_t len, unsigned char out[32]) {
  SHA256CTX c = k.inner;
  sha256Update(&c, msg, len);
  unsigned char inner[32];
  sha256Final(&c, inner);
  c = k.outer;
  sha256Update(&c, inner, sizeof inner);
  sha256Final(&c, out);
}

}  // namespace

std::string keyCheck(const std::string &salthex, const char *key, size_t keylen, int rounds) {
  HmacKey k;
  hmacInit(&k, reinterpret_cast<const unsigned char *>(key), keylen);
  // PBKDF2, one block: U1 = HMAC(salt || 1), Ui = HMAC(Ui-1), T = xor of all.
  text salt[64 + 4];
  size_t len = 0;
  if (fromHex(salthex, salt, 64, &len) != 0) return "";  // matches no check
  const text one[4] = {0, 0, 0, 1};
  std::memcpy(salt + len, one, sizeof one);
  unsigned char u[32], t[32];
  hmac(k, salt, len + sizeof one, u);
  std::memcpy(t, u, sizeof t);
  for (int i = 1; i < rounds; ++i) {
    hmac(k, u, sizeof u, u);
    for (size_t j = 0; j < sizeof t; ++j) t[j] ^= u[j];
  }
  return toHex(t, sizeof t);
}

std::string crackKeyCheck(const std::string &salthex, const text *key, size_t keysize, int form) {
  // Form 1 stopped at a zero byte, so keys that differ only behind one got
  // one check although they scramble differently.
  const char *k = reinterpret_cast<const char *>(key);
  const size_t n = form == 1 ? strnlen(k, keysize) : std::min<size_t>(kScrambleKeyBytes, keysize);
  return keyCheck(salthex, k, n);
}

RecordLock::~RecordLock() {
  if (fd >= 0) ::close(fd);
}

int lockRunRecord(RUNRECORD *rec, std::string *why) {
  const std::string name = rec->path + ".lock";
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = "cannot open " + name + ": " + std::strerror(errno);
    return kResultOpen;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    *why = err == EWOULDBLOCK ? "another run is writing " + rec->path + " (it holds " + name + ")"
                              : "cannot lock " + name + ": " + std::strerror(err);
    return err == EWOULDBLOCK ? kResultOptions : kResultOpen;
  }
  // The file stays: removing it would let a run that opened it before
  // lock a name that a third run no longer sees.
  rec->lock.fd = fd;
  return 0;
}

int startRunRecord(CMDOPTIONS *cmdopts, std::unique_ptr<RUNRECORD> *out) {
  const char *fn = reinterpret_cast<const char *>(cmdopts->fname);
  const char *why = nullptr;
  if (std::strcmp(fn, "-") == 0) {
    why = "standard output leaves no file to describe";
  } else if (fn[0] == '-') {
    why = "the output of a command leaves no file to describe";
  } else if (fn[0] == '+') {
    why = "an append file holds bytes of other runs";
  }
  if (why != nullptr && cmdopts->loaduser[0] == 0) {
    std::fprintf(stderr, "rowdrain: manifest= refused: %s.\n", why);
    return kResultOptions;
  }
  auto rec = std::make_unique<RUNRECORD>();
  rec->path = asString(cmdopts->manifest[0] != 0 ? cmdopts->manifest : cmdopts->resume);
  rec->mode = cmdopts->loaduser[0] != 0 ? "copy" : "single";
  rec->created = nowUtc();
  rec->query = asString(cmdopts->query);
  rec->table = asString(cmdopts->tabsplit);
  rec->key = asString(cmdopts->splitkey);
  rec->degree = cmdopts->degree;
  for (int i = 0; i < cmdopts->sqlargc && i < kMaxSqlArgs; ++i) {
    const SQLPARAM &p = cmdopts->sqlargv[i];
    rec->params.emplace_back(
        std::string(reinterpret_cast<const char *>(p.pname), static_cast<size_t>(p.nlen)),
        std::string(reinterpret_cast<const char *>(p.pval), static_cast<size_t>(p.vlen)));
  }
  rec->options = shapingOptions(cmdopts);
  const int kind = compressionOf(cmdopts->fname);
  rec->compression = kind == kCompressGzip ? "gzip" : kind == kCompressZstd ? "zstd" : "none";
  rec->scrambled = cmdopts->crackkey[0] != 0;
  if (rec->scrambled) {
    unsigned char salt[16];
    if (getrandom(salt, sizeof salt, 0) == static_cast<ssize_t>(sizeof salt)) {
      rec->crackSalt = toHex(salt, sizeof salt);
      rec->crackCheck = crackKeyCheck(rec->crackSalt, cmdopts->crackkey, sizeof cmdopts->crackkey,
                                      kCrackCheckForm);
    }
  }
  rec->snapshot = "null";  // a split run's snapshot fills it in noteSplitRanges
  rec->owner = getpid();
  std::string lockwhy;
  const int locked = lockRunRecord(rec.get(), &lockwhy);
  if (locked == kResultOptions) {
    std::fprintf(stderr, "rowdrain: manifest= refused: %s.\n", lockwhy.c_str());
    return locked;
  }
  // Written before anything else: a record that cannot be kept stops the
  // run before it writes a file.
  if (writeRunRecord(rec.get(), nullptr) != 0) return kResultOpen;
  if (locked != 0) {
    std::fprintf(stderr, "rowdrain: %s.\n", lockwhy.c_str());
    return locked;
  }
  *out = std::move(rec);
  return 0;
}

int writeRunRecord(RUNRECORD *rec, MYDATABASE *db) {
  const std::string json = recordJson(rec);
  const std::string tmp = rec->path + ".tmp" + std::to_string(getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    size_t off = 0;
    while (off < json.size()) {
      const ssize_t w = ::write(fd, json.data() + off, json.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      off += static_cast<size_t>(w);
    }
    // No fsync: the rename alone makes the new record appear whole or not
    // at all to every reader, and a sync per finished range would cost more
    // than the unload of a small range.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && std::rename(tmp.c_str(), rec->path.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(tmp.c_str());
  }
  if (err != 0) {
    sayError(db, "ERROR -- cannot write the run record " + rec->path + ": " + std::strerror(err));
    rec->writefailed = true;
  }
  return err;
}

int readRunRecord(const char *path, RUNRECORD *rec, std::string *why) {
  FILE *fp = std::fopen(path, "rb");
  if (fp == nullptr) {
    *why = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return -1;
  }
  std::string textin;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) textin.append(buf, n);
  std::fclose(fp);
  JSONVALUE v;
  size_t where = 0;
  if (parseJson(textin, &v, &where) != 0 || v.kind != JSONVALUE::kObject ||
      v.str("program") != "rowdrain") {
    *why =
        std::string(path) + " is no run record of rowdrain (at byte " + std::to_string(where) + ")";
    return -1;
  }
  rec->path = path;
  rec->mode = v.str("mode");
  rec->created = v.str("created");
  rec->query = v.str("query");
  rec->table = v.str("table");
  rec->key = v.str("key");
  rec->degree = static_cast<int>(v.num("degree", 1));
  if (const JSONVALUE *p = v.member("params"); p != nullptr && p->kind == JSONVALUE::kArray) {
    for (const JSONVALUE &e : p->items) rec->params.emplace_back(e.str("name"), e.str("value"));
  }
  if (const JSONVALUE *o = v.member("options"); o != nullptr && o->kind == JSONVALUE::kObject) {
    for (const auto &m : o->members) rec->options.emplace_back(m.first, m.second.text);
  }
  rec->compression = v.str("compression");
  const JSONVALUE *s = v.member("scrambled");
  rec->scrambled = s != nullptr && s->kind == JSONVALUE::kBool && s->boolean;
  rec->crackSalt = v.str("crack_salt");
  rec->crackCheck = v.str("crack_check");
  rec->crackCheckForm = static_cast<int>(v.num("crack_check_form", 1));
  rec->boundtype = static_cast<int>(v.num("bound_type"));
  rec->snapshot = rawJson(v.member("snapshot"));
  if (const JSONVALUE *r = v.member("resumes"); r != nullptr && r->kind == JSONVALUE::kArray) {
    for (const JSONVALUE &e : r->items) rec->resumes.push_back(rawJson(&e));
  }
  const JSONVALUE *ranges = v.member("ranges");
  if (ranges == nullptr || ranges->kind != JSONVALUE::kArray) {
    *why = std::string(path) + " has no list of ranges";
    return -1;
  }
  for (const JSONVALUE &e : ranges->items) {
    RANGEREC r;
    r.id = static_cast<int>(e.num("id"));
    r.state = e.str("state", "planned");
    r.rows = static_cast<ub8>(e.num("rows"));
    r.files = readFiles(e.member("files"));
    r.haslower = !e.isNull("lower");
    r.lowerhex = e.str("lower");
    r.hasupper = !e.isNull("upper");
    r.upperhex = e.str("upper");
    r.query = e.str("query");
    r.checksum = e.str("checksum");
    r.checksum_sql = e.str("checksum_sql");
    r.checksumform = r.checksum_sql.empty() ? 0 : static_cast<int>(e.num("checksum_form", 1));
    r.cutkey = e.str("cut_key");
    r.checksum_error = e.str("checksum_error");
    r.attempts = static_cast<int>(e.num("attempts"));
    r.resumed = static_cast<int>(e.num("resumed"));
    r.snapshot = rawJson(e.member("snapshot"));
    if (const JSONVALUE *t = e.member("target"); t != nullptr && t->kind == JSONVALUE::kObject) {
      r.hastarget = true;
      r.target_records = static_cast<ub8>(t->num("records"));
      r.target_skipped = static_cast<ub8>(t->num("skipped"));
      r.target_warnings = static_cast<ub8>(t->num("warnings"));
    }
    rec->ranges.push_back(r);
  }
  // A run has at most kMaxRanges ranges, each once: the workers, the
  // files and the record's own updates are kept by range.
  if (rec->ranges.size() > static_cast<size_t>(kMaxRanges)) {
    *why = std::string(path) + " holds " + std::to_string(rec->ranges.size()) +
           " ranges, more than a run can have (" + std::to_string(kMaxRanges) + ")";
    return -1;
  }
  std::set<int> ids;
  for (const RANGEREC &r : rec->ranges) {
    if (!ids.insert(r.id).second) {
      *why = std::string(path) + " holds range " + std::to_string(r.id) + " twice";
      return -1;
    }
  }
  return 0;
}

void noteSplitRanges(CMDOPTIONS *cmdopts, const TABLESPLIT *split, const SNAPSHOTPOS *pos,
                     MYDATABASE *db) {
  RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr) return;
  rec->boundtype = static_cast<int>(split->dbtype);
  if (rec->mode == "single") rec->mode = "split";
  if (!rec->wanted.empty()) {
    // resume=: the ranges are the record's own; the first run's position
    // stays, the resumed ranges get the one they read.
    rec->resumeSnapshot = snapshotJson(pos);
    for (size_t i = 0; i < rec->ranges.size() && i < rec->wanted.size(); ++i) {
      if (rec->wanted[i]) rec->ranges[i].snapshot = rec->resumeSnapshot;
    }
    writeRunRecord(rec, db);
    return;
  }
  if (rec->resumeIds.empty()) rec->snapshot = snapshotJson(pos);
  rec->ranges.clear();
  for (int i = 0; i < split->count; ++i) {
    const ROWIDRANGE &sr = split->range[i];
    RANGEREC r;
    r.id = sr.id;
    // The outer ranges are open-ended in the range queries; their bounds
    // still bind the markers of a query of the user's own.
    r.haslower = true;
    r.hasupper = true;
    r.lowerhex = toHex(sr.minrid, sr.minlen);
    r.upperhex = toHex(sr.maxrid, sr.maxlen);
    rec->ranges.push_back(r);
  }
  writeRunRecord(rec, db);
}

int restoreRecordedSplit(const CMDOPTIONS *cmdopts, TABLESPLIT *split) {
  const RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr || rec->wanted.empty() || rec->mode == "single") return 0;
  split->count = static_cast<int>(rec->ranges.size());
  split->dbtype = static_cast<ub4>(rec->boundtype);
  split->dsize = 0;
  for (int i = 0; i < split->count; ++i) {
    const RANGEREC &r = rec->ranges[static_cast<size_t>(i)];
    ROWIDRANGE &sr = split->range[i];
    std::memset(&sr, 0, sizeof sr);
    sr.id = r.id;
    size_t len = 0;
    if (fromHex(r.lowerhex, sr.minrid, kMaxBoundLength, &len) != 0) return -1;
    sr.minlen = static_cast<ub4>(len);
    if (fromHex(r.upperhex, sr.maxrid, kMaxBoundLength, &len) != 0) return -1;
    sr.maxlen = static_cast<ub4>(len);
    if (sr.minlen > split->dsize) split->dsize = sr.minlen;
    if (sr.maxlen > split->dsize) split->dsize = sr.maxlen;
    split->thid[i] = 0;
    split->status[i] = 0;
  }
  return 1;
}

int rangeWanted(const CMDOPTIONS *cmdopts, int i) {
  const RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr || rec->wanted.empty()) return 1;
  return i >= 0 && static_cast<size_t>(i) < rec->wanted.size() &&
                 rec->wanted[static_cast<size_t>(i)]
             ? 1
             : 0;
}

void noteRangeStarted(CMDOPTIONS *cmdopts, int i) {
  RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr || i < 0 || static_cast<size_t>(i) >= rec->ranges.size()) return;
  RANGEREC &r = rec->ranges[static_cast<size_t>(i)];
  r.state = "running";
  r.attempts += 1;
  ::unlink(partPath(rec, r.id).c_str());
}

void noteRangeCollected(CMDOPTIONS *cmdopts, TABLESPLIT *split, int i, MYDATABASE *db) {
  RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr || !rangeWanted(cmdopts, i)) return;
  RANGEREC *r = findRange(rec, split->range[i].id);
  if (r == nullptr) return;
  const std::string part = partPath(rec, r->id);
  const bool ok = WIFEXITED(split->status[i]) && WEXITSTATUS(split->status[i]) == 0;
  if (readPart(part, r) != 0) {
    // A worker that ended well but left no result: run the range again.
    r->state = "failed";
    if (ok) split->status[i] = kResultWrite << 8;
  } else if (!ok) {
    r->state = "failed";
  }
  ::unlink(part.c_str());
  writeRunRecord(rec, db);
}

void beginRangePart(CMDOPTIONS *cmdopts, RANGERESULT *res) {
  if (cmdopts->runrec == nullptr) return;
  cmdopts->rangeres = res;
  // Nobody would merge what a worker of a dead parent leaves, and resume=
  // must not meet it still writing the range's files.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != cmdopts->runrec->owner) _exit(kResultSignal);
}

int writeRangePart(const CMDOPTIONS *cmdopts, int id, const RANGERESULT *res, int rc) {
  const RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr) return 0;
  const std::string path = partPath(rec, id);
  RANGEREC r;
  r.id = id;
  fillRangeResult(&r, res, rc);
  // The part file is a record of one range, read back by readPart.
  std::string o = "{\"state\": ";
  appendJsonString(&o, r.state);
  o += ", \"query\": ";
  appendJsonString(&o, r.query);
  o += ", \"rows\": " + std::to_string(r.rows) + ", \"files\": ";
  appendFiles(&o, r.files, 0);
  o += ", \"checksum\": ";
  appendJsonString(&o, r.checksum);
  o += ", \"checksum_sql\": ";
  appendJsonString(&o, r.checksum_sql);
  o += ", \"checksum_form\": " + std::to_string(r.checksumform) + ", \"cut_key\": ";
  appendJsonString(&o, r.cutkey);
  o += ", \"checksum_error\": ";
  appendJsonString(&o, r.checksum_error);
  if (r.hastarget) {
    o += ", \"target\": {\"records\": " + std::to_string(r.target_records) +
         ", \"skipped\": " + std::to_string(r.target_skipped) +
         ", \"warnings\": " + std::to_string(r.target_warnings) + "}";
  }
  o += "}\n";
  const std::string tmp = path + ".tmp";
  FILE *fp = std::fopen(tmp.c_str(), "wb");
  bool ok = fp != nullptr && std::fwrite(o.data(), 1, o.size(), fp) == o.size();
  if (fp != nullptr && std::fclose(fp) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  // A file the record cannot vouch for fails the range, so that it runs
  // again.
  if (ok) return rc == 0 && res->failed ? kResultWrite : 0;
  const int err = errno;
  ::unlink(tmp.c_str());
  std::fprintf(stderr, "rowdrain: cannot leave the result of range %d in %s: %s\n", id,
               path.c_str(), std::strerror(err));
  return kResultWrite;
}

void noteSingleStart(CMDOPTIONS *cmdopts, MYDATABASE *db) {
  RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr) return;
  if (rec->ranges.empty()) {
    RANGEREC r;
    r.id = cmdopts->slaveid;
    rec->ranges.push_back(r);
  }
  RANGEREC &r = rec->ranges[0];
  r.state = "running";
  r.attempts += 1;
  writeRunRecord(rec, db);
  auto *res = new RANGERESULT;
  cmdopts->rangeres = res;
}

int noteSingleEnd(CMDOPTIONS *cmdopts, int status, MYDATABASE *db) {
  RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr || rec->ranges.empty()) return status;
  std::unique_ptr<RANGERESULT> res(cmdopts->rangeres);
  cmdopts->rangeres = nullptr;
  if (res) fillRangeResult(&rec->ranges[0], res.get(), status);
  writeRunRecord(rec, db);
  // A file the record cannot vouch for is no success.
  return status == 0 && res && res->failed ? kResultWrite : status;
}

void noteRangeResult(CMDOPTIONS *cmdopts, int i, const RANGERESULT *res, int rc, MYDATABASE *db) {
  RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr || i < 0 || static_cast<size_t>(i) >= rec->ranges.size()) return;
  RANGEREC &r = rec->ranges[static_cast<size_t>(i)];
  r.attempts += 1;
  fillRangeResult(&r, res, rc);
  writeRunRecord(rec, db);
}

void noteCopyEnd(CMDOPTIONS *cmdopts, int rc, MYDATABASE *db) {
  RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr || rc == 0) return;
  for (RANGEREC &r : rec->ranges) r.state = "failed";
  writeRunRecord(rec, db);
}

int finishRunRecord(CMDOPTIONS *cmdopts, int status) {
  RUNRECORD *rec = cmdopts->runrec;
  if (rec == nullptr || rec->owner != getpid()) return status;
  rec->status = status;
  writeRunRecord(rec, nullptr);
  // A run whose record could not be kept is no success.
  return status == 0 && rec->writefailed ? kResultWrite : status;
}

const RANGEHOOKS *runRecordHooks() {
  static const RANGEHOOKS hooks = {rangeWanted, noteRangeStarted, noteRangeCollected,
                                   beginRangePart, writeRangePart};
  return &hooks;
}
