// Quoting and reading identifiers of composed SQL. Names are bytes: nothing
// here converts between character sets.
#include "db/sql_names.h"

#include <strings.h>

#include <cstring>

namespace {

// Writes the quote byte inside the name twice, so a reader that ends the identifier at a single
// quote takes the pair as one character: with back quotes, a`b becomes `a``b`. The test goes byte
// by byte and knows no character set.
void appendDoubled(std::string *out, const char *name, size_t len, char quote) {
  out->push_back(quote);
  for (size_t i = 0; i < len; ++i) {
    if (name[i] == quote) out->push_back(quote);
    out->push_back(name[i]);
  }
  out->push_back(quote);
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isNameByte(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

// A bare part of a user's name: not empty, and no quote in it that would
// make its reading doubtful.
bool isBarePart(const char *s, size_t len) {
  if (len == 0) return false;
  for (size_t i = 0; i < len; ++i) {
    if (s[i] == '`' || s[i] == '"') return false;
  }
  return true;
}

// Reads parts left to right until the text is used up exactly. On false, the parts read so far
// stay in *parts, so the caller has to clear them.
bool splitParts(const char *s, size_t len, std::vector<NamePart> *parts) {
  size_t pos = 0;
  for (;;) {
    NamePart part;
    if (pos < len && (s[pos] == '`' || s[pos] == '"')) {
      const size_t n = readQuotedName(s + pos, len - pos, &part.name);
      if (n == 0) return false;
      part.quoted = true;
      pos += n;
    } else {
      // An empty text finds no dot here and gives a part of length 0, which isBarePart refuses.
      const void *dot = std::memchr(s + pos, '.', len - pos);
      const size_t end = dot ? static_cast<size_t>(static_cast<const char *>(dot) - s) : len;
      if (!isBarePart(s + pos, end - pos)) return false;
      part.name.assign(s + pos, end - pos);
      part.quoted = false;
      pos = end;
    }
    parts->push_back(std::move(part));
    if (pos == len) return true;
    // After a part only a dot with more text behind it may follow: "a." and `a`b are both refused.
    if (s[pos] != '.' || pos + 1 == len) return false;
    ++pos;
  }
}

}  // namespace

bool isLeadByte(const char *csname, unsigned char c) {
  if (strcasecmp(csname, "gbk") == 0 || strcasecmp(csname, "gb18030") == 0) {
    return c >= 0x81 && c <= 0xFE;
  }
  if (strcasecmp(csname, "big5") == 0) return c >= 0xA1 && c <= 0xF9;
  if (strcasecmp(csname, "sjis") == 0 || strcasecmp(csname, "cp932") == 0) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  }
  return false;
}

void appendMysqlName(std::string *out, const char *name, size_t len) {
  appendDoubled(out, name, len, '`');
}

bool isRegularName(const char *name, size_t len) {
  if (len == 0 || !isAsciiLetter(name[0])) return false;
  for (size_t i = 1; i < len; ++i) {
    if (!isNameByte(name[i])) return false;
  }
  return true;
}

void appendPlainName(std::string *out, const char *name, size_t len) {
  if (len == 0) return;
  if (isRegularName(name, len)) {
    out->append(name, len);
  } else {
    appendDoubled(out, name, len, '"');
  }
}

// The count returned includes both outer quotes and both bytes of a doubled one: `a``b`.c returns
// 6 with the name a`b, so the caller goes on at the dot.
size_t readQuotedName(const char *s, size_t len, std::string *name) {
  name->clear();
  if (len < 2 || (s[0] != '`' && s[0] != '"')) return 0;
  const char quote = s[0];
  for (size_t i = 1; i < len; ++i) {
    if (s[i] != quote) {
      name->push_back(s[i]);
    } else if (i + 1 < len && s[i + 1] == quote) {
      name->push_back(quote);
      ++i;
    } else {
      return i + 1;
    }
  }
  // No closing quote was found, so the bytes collected so far are dropped.
  name->clear();
  return 0;
}

std::vector<NamePart> splitUserName(const char *s, size_t len) {
  std::vector<NamePart> parts;
  if (!splitParts(s, len, &parts)) {
    parts.clear();
    // The list always has at least one part: "a..b" comes back as the single unquoted name a..b,
    // and an empty text as one empty name.
    parts.push_back(NamePart{std::string(s, len), false});
  }
  return parts;
}

void appendMysqlUserName(std::string *out, const char *s, size_t len) {
  bool first = true;
  for (const NamePart &p : splitUserName(s, len)) {
    if (!first) out->push_back('.');
    appendMysqlName(out, p.name.data(), p.name.size());
    first = false;
  }
}

std::string mysqlUserName(const char *s) {
  std::string out;
  appendMysqlUserName(&out, s, std::strlen(s));
  return out;
}

void appendPlainUserName(std::string *out, const char *s, size_t len) {
  bool first = true;
  for (const NamePart &p : splitUserName(s, len)) {
    if (!first) out->push_back('.');
    // A quoted part skips the regular-name test of appendPlainName, so "T" keeps its quotes while
    // a bare T stays bare.
    if (p.quoted) {
      appendDoubled(out, p.name.data(), p.name.size(), '"');
    } else {
      appendPlainName(out, p.name.data(), p.name.size());
    }
    first = false;
  }
}

bool backQuoteHidesInCharacter(const char *name, size_t len, const char *csname) {
  // Two probes tell whether the set has lead bytes at all: 0x81 is one in GBK and Shift-JIS, 0xA1
  // in Big5.
  if (csname == nullptr || !(isLeadByte(csname, 0x81) || isLeadByte(csname, 0xA1))) return false;
  for (size_t i = 0; i + 1 < len; ++i) {
    if (!isLeadByte(csname, static_cast<unsigned char>(name[i]))) continue;
    if (name[i + 1] == '`') return true;
    // Without this step a second byte could pass for a lead byte: in GBK, the bytes 81 81 60 are
    // one character and then a back quote of its own, not a hidden one.
    ++i;  // the second byte of the character
  }
  return false;
}
