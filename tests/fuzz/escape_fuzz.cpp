// Fuzzes the value escaping: list escaping (with and without the double-byte
// rule) and its lookup-table form, byte translation and its table form, and
// the LOAD DATA escaping of the tab layout and the copy. The property is the
// reader's: the escaped form, unescaped as a reader of that format reads it
// (written here), gives back the value. Where the escape lists themselves
// are ambiguous (two bytes escaped alike), no reader could, and the value
// only has to keep its escaped length.
#include <mysql.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "unload/field_escape.h"
#include "unload/load_escape.h"

namespace {

bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

struct Lists {
  text escf[64] = {};
  text esct[64] = {};
  int esclen = 0;
  char escape = ' ';
};

// The pairs that take effect: the first pair of each byte, and none for the
// escape character, which is doubled whatever its pair says.
bool effectivePair(const Lists &l, int k) {
  if (l.escf[k] == static_cast<unsigned char>(l.escape)) return false;
  for (int j = 0; j < k; ++j) {
    if (l.escf[j] == l.escf[k]) return false;
  }
  return true;
}

// The lists can be read back when every escaped byte has its own to-byte,
// none of them the escape character, and the escape character cannot open
// a double-byte character.
bool readable(const Lists &l, bool dbcs) {
  const unsigned char esc = static_cast<unsigned char>(l.escape);
  if (dbcs && isLead(esc)) return false;
  bool used[256] = {};
  for (int k = 0; k < l.esclen; ++k) {
    if (!effectivePair(l, k)) continue;
    if (l.esct[k] == esc || used[l.esct[k]]) return false;
    used[l.esct[k]] = true;
  }
  return true;
}

// A value in which the double-byte walk never stands on an opening byte
// that is followed by something else than a closing byte: well-formed
// double-byte text (and any value without bytes above 0x80).
bool wellFormedPairs(const std::string &v) {
  size_t i = 0;
  while (i < v.size()) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if (i + 1 < v.size() && isLead(c)) {
      if (!isTrail(static_cast<unsigned char>(v[i + 1]))) return false;
      i += 2;
    } else {
      ++i;
    }
  }
  return true;
}

// Reads an escaped value back: the escape character and the byte after it
// stand for one byte; with the double-byte rule, a double-byte character
// is taken whole.
std::string unescapeList(const std::string &e, const Lists &l, bool dbcs) {
  const unsigned char esc = static_cast<unsigned char>(l.escape);
  std::string v;
  size_t i = 0;
  while (i < e.size()) {
    const unsigned char c = static_cast<unsigned char>(e[i]);
    if (c == esc && i + 1 < e.size()) {
      const unsigned char t = static_cast<unsigned char>(e[i + 1]);
      unsigned char from = t;
      if (t != esc) {
        for (int k = 0; k < l.esclen; ++k) {
          if (effectivePair(l, k) && l.esct[k] == t) from = l.escf[k];
        }
      }
      v += static_cast<char>(from);
      i += 2;
    } else if (dbcs && i + 1 < e.size() && isLead(c) &&
               isTrail(static_cast<unsigned char>(e[i + 1]))) {
      v += e.substr(i, 2);
      i += 2;
    } else {
      v += static_cast<char>(c);
      ++i;
    }
  }
  return v;
}

// LOAD DATA's reading of its default text format, escape by escape, byte by
// byte (as the server reads it whatever the character set).
std::string unescapeLoadData(const std::string &e) {
  std::string v;
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i] != '\\' || i + 1 == e.size()) {
      v += e[i];
      continue;
    }
    const char t = e[++i];
    switch (t) {
      case '0':
        v += '\0';
        break;
      case 'b':
        v += '\b';
        break;
      case 'n':
        v += '\n';
        break;
      case 'r':
        v += '\r';
        break;
      case 't':
        v += '\t';
        break;
      case 'Z':
        v += '\032';
        break;
      default:
        v += t;
        break;
    }
  }
  return v;
}

void checkListEscape(const std::string &value, const Lists &l, bool dbcs) {
  const int len = static_cast<int>(value.size());
  const text *src = reinterpret_cast<const text *>(value.data());
  const int count = countBufferEscape(src, len, l.escape, l.escf, l.esclen, dbcs ? 1 : 0);
  FUZZ_CHECK(count >= 0 && count <= len);
  // Exactly the room the caller provides.
  auto dst = std::make_unique<text[]>(static_cast<size_t>(len + count) + 1);
  const int n =
      copyBufferEscape(dst.get(), src, len, l.escape, l.escf, l.esct, l.esclen, dbcs ? 1 : 0);
  FUZZ_CHECK(n == len + count);
  const std::string escaped(reinterpret_cast<const char *>(dst.get()), static_cast<size_t>(n));

  ESCAPETABLE table;
  buildEscapeTable(&table, l.escape, l.escf, l.esct, l.esclen, dbcs ? 1 : 0);
  FUZZ_CHECK(countTableEscape(&table, src, len) == count);
  auto dst2 = std::make_unique<text[]>(static_cast<size_t>(len + count) + 1);
  FUZZ_CHECK(copyTableEscape(&table, dst2.get(), src, len) == n);
  FUZZ_CHECK(std::memcmp(dst2.get(), dst.get(), static_cast<size_t>(n)) == 0);

  if (readable(l, dbcs) && (!dbcs || wellFormedPairs(value))) {
    FUZZ_CHECK(unescapeList(escaped, l, dbcs) == value);
  }
}

void checkReplace(const std::string &value, const text *sedf, const text *sedt) {
  std::string a = value, b = value;
  replaceBuffer(reinterpret_cast<text *>(a.data()), static_cast<int>(a.size()), sedf, sedt);
  REPLACETABLE table;
  buildReplaceTable(&table, sedf, sedt);
  replaceTableBuffer(&table, reinterpret_cast<text *>(b.data()), static_cast<int>(b.size()));
  FUZZ_CHECK(a == b);
}

void checkLoadData(const LOADESCAPE *esc, const std::string &value) {
  auto dst = std::make_unique<text[]>(2 * value.size() + 1);
  const size_t n =
      escapeForLoadData(esc, dst.get(), reinterpret_cast<const text *>(value.data()), value.size());
  FUZZ_CHECK(n <= 2 * value.size());
  const std::string escaped(reinterpret_cast<const char *>(dst.get()), n);
  // Nothing in the field can end it or the line early.
  FUZZ_CHECK(escaped.find('\t') == std::string::npos);
  FUZZ_CHECK(escaped.find('\n') == std::string::npos);
  FUZZ_CHECK(unescapeLoadData(escaped) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An unconnected handle has the library's default character set (a UTF-8
  // one, escaped byte by byte); GBK's two-byte characters have tables.
  static MYSQL *conn = mysql_init(nullptr);
  static LOADESCAPE plain;
  static LOADESCAPE gbk;
  static bool ready = false;
  if (!ready) {
    chooseLoadEscape(conn, &plain);
    gbk = plain;  // the same escaped bytes
    std::memset(gbk.lead, 0, sizeof gbk.lead);
    std::memset(gbk.trail, 0, sizeof gbk.trail);
    gbk.asciitrail = true;
    for (int c = 0x81; c <= 0xFE; ++c) gbk.lead[c] = 1;
    for (int c = 0x40; c <= 0xFE; ++c) gbk.trail[c] = c != 0x7F;
    ready = true;
  }
  rdfuzz::Reader r{data, size};
  Lists l;
  l.escape = static_cast<char>(r.byte());
  const int pairs = r.byte() % 8;
  for (int k = 0; k < pairs; ++k) {
    l.escf[k] = r.byte();
    l.esct[k] = r.byte();
  }
  l.esclen = countEscapePairs(l.escf, l.esct);
  const std::string value(reinterpret_cast<const char *>(r.data), r.size);

  checkListEscape(value, l, true);
  checkListEscape(value, l, false);
  // The escape lists, read as translation lists.
  checkReplace(value, l.escf, l.esct);
  checkLoadData(&plain, value);
  checkLoadData(&gbk, value);
  return 0;
}
