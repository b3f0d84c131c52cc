// The run record's JSON: a recursive reader over the whole text, and the
// string writer that keeps every byte. Numbers stay text; the record's
// counts are read with strtoll where they are needed.
#include "rowdrain/json_text.h"

#include <cstdlib>

namespace {

struct Reader {
  const std::string &s;
  size_t pos = 0;
  int depth = 0;

  void skipSpace() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
      ++pos;
  }
  bool take(char c) {
    skipSpace();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool word(const char *w) {
    size_t n = 0;
    while (w[n] != 0) ++n;
    if (s.compare(pos, n, w) != 0) return false;
    pos += n;
    return true;
  }
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Code points above 255 do not occur in what the writer writes; one that
  // is met is kept as UTF-8.
  static void putCodePoint(std::string *out, unsigned cp) {
    if (cp < 0x100) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  bool readString(std::string *out) {
    if (!take('"')) return false;
    while (pos < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[pos++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        // A UTF-8 sequence of a code point up to 255 is that byte.
        if ((c == 0xc2 || c == 0xc3) && pos < s.size()) {
          const unsigned char d = static_cast<unsigned char>(s[pos]);
          if ((d & 0xc0) == 0x80) {
            ++pos;
            out->push_back(static_cast<char>(((c & 0x03) << 6) | (d & 0x3f)));
            continue;
          }
        }
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (pos >= s.size()) return false;
      const char e = s[pos++];
      switch (e) {
        case '"':
          out->push_back('"');
          break;
        case '\\':
          out->push_back('\\');
          break;
        case '/':
          out->push_back('/');
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          if (pos + 4 > s.size()) return false;
          unsigned cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int v = hexValue(s[pos++]);
            if (v < 0) return false;
            cp = cp * 16 + static_cast<unsigned>(v);
          }
          putCodePoint(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool readValue(JSONVALUE *v) {
    if (++depth > 64) return false;
    skipSpace();
    if (pos >= s.size()) return false;
    const char c = s[pos];
    bool ok = true;
    if (c == '{') {
      ++pos;
      v->kind = JSONVALUE::kObject;
      if (!take('}')) {
        do {
          std::string key;
          skipSpace();
          if (!readString(&key) || !take(':')) return false;
          JSONVALUE member;
          if (!readValue(&member)) return false;
          v->members.push_back(JSONMEMBER{std::move(key), std::move(member)});
        } while (take(','));
        ok = take('}');
      }
    } else if (c == '[') {
      ++pos;
      v->kind = JSONVALUE::kArray;
      if (!take(']')) {
        do {
          JSONVALUE item;
          if (!readValue(&item)) return false;
          v->items.push_back(std::move(item));
        } while (take(','));
        ok = take(']');
      }
    } else if (c == '"') {
      v->kind = JSONVALUE::kString;
      ok = readString(&v->text);
    } else if (word("null")) {
      v->kind = JSONVALUE::kNull;
    } else if (word("true")) {
      v->kind = JSONVALUE::kBool;
      v->boolean = true;
    } else if (word("false")) {
      v->kind = JSONVALUE::kBool;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v->kind = JSONVALUE::kNumber;
      const size_t start = pos;
      while (pos < s.size() && (s[pos] == '-' || s[pos] == '+' || s[pos] == '.' || s[pos] == 'e' ||
                                s[pos] == 'E' || (s[pos] >= '0' && s[pos] <= '9')))
        ++pos;
      v->text = s.substr(start, pos - start);
    } else {
      ok = false;
    }
    --depth;
    return ok;
  }
};

}  // namespace

const JSONVALUE *JSONVALUE::member(const char *key) const {
  if (kind != kObject) return nullptr;
  for (const auto &m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

std::string JSONVALUE::str(const char *key, const std::string &dflt) const {
  const JSONVALUE *m = member(key);
  return m != nullptr && m->kind == kString ? m->text : dflt;
}

long long JSONVALUE::num(const char *key, long long dflt) const {
  const JSONVALUE *m = member(key);
  if (m == nullptr || m->kind != kNumber) return dflt;
  return std::strtoll(m->text.c_str(), nullptr, 10);
}

bool JSONVALUE::isNull(const char *key) const {
  const JSONVALUE *m = member(key);
  return m == nullptr || m->kind == kNull;
}

int parseJson(const std::string &textin, JSONVALUE *out, size_t *where) {
  Reader r{textin};
  *out = JSONVALUE{};
  if (!r.readValue(out)) {
    *where = r.pos;
    return -1;
  }
  r.skipSpace();
  if (r.pos != textin.size()) {
    *where = r.pos;
    return -1;
  }
  return 0;
}

void appendJsonString(std::string *out, const std::string &s) {
  static const char kDigits[] = "0123456789abcdef";
  out->push_back('"');
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      *out += "\\u00";
      out->push_back(kDigits[c >> 4]);
      out->push_back(kDigits[c & 15]);
    } else {
      out->push_back(ch);
    }
  }
  out->push_back('"');
}
