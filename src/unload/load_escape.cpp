// Escaping of values for LOAD DATA's default text format.
#include "unload/load_escape.h"

#include <array>
#include <cstring>

namespace {

// The letter after the backslash for each byte that LOAD DATA must not see
// raw, 0 for bytes that go as they are.
constexpr std::array<ub1, 256> makeEscapeLetters() {
  std::array<ub1, 256> t{};
  t[0] = '0';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t[26] = 'Z';
  t['\\'] = '\\';
  t['\''] = '\'';
  t['"'] = '"';
  return t;
}
constexpr std::array<ub1, 256> kEscapeLetter = makeEscapeLetters();

void markRange(ub1 *table, int from, int to) {
  for (int c = from; c <= to; ++c) table[c] = 1;
}

}  // namespace

void chooseLoadEscape(MYSQL *conn, LOADESCAPE *esc) {
  std::memset(esc, 0, sizeof *esc);
  std::memcpy(esc->letter, kEscapeLetter.data(), sizeof esc->letter);
  const char *name = conn != nullptr ? mysql_character_set_name(conn) : nullptr;
  if (name == nullptr) return;
  if (std::strcmp(name, "gbk") == 0 || std::strcmp(name, "gb18030") == 0) {
    markRange(esc->lead, 0x81, 0xFE);
    markRange(esc->trail, 0x40, 0x7E);
    markRange(esc->trail, 0x80, 0xFE);
  } else if (std::strcmp(name, "big5") == 0) {
    markRange(esc->lead, 0xA1, 0xF9);
    markRange(esc->trail, 0x40, 0x7E);
    markRange(esc->trail, 0xA1, 0xFE);
  } else if (std::strcmp(name, "sjis") == 0 || std::strcmp(name, "cp932") == 0) {
    markRange(esc->lead, 0x81, 0x9F);
    markRange(esc->lead, 0xE0, 0xFC);
    markRange(esc->trail, 0x40, 0x7E);
    markRange(esc->trail, 0x80, 0xFC);
  } else {
    // Single-byte sets and those whose second bytes all lie above 0x7F
    // (UTF-8, EUC): every special byte stands alone.
    return;
  }
  esc->asciitrail = true;
}

size_t escapeForLoadData(const LOADESCAPE *esc, text *dst, const text *src, size_t len) {
  text *out = dst;
  if (!esc->asciitrail) {
    for (size_t i = 0; i < len; ++i) {
      const ub1 c = src[i];
      const ub1 letter = esc->letter[c];
      if (letter == 0) {
        *out++ = c;
      } else {
        *out++ = '\\';
        *out++ = letter;
      }
    }
    *out = 0;
    return static_cast<size_t>(out - dst);
  }
  // MariaDB reads a binary column byte by byte, so a byte of a two-byte
  // character that is a backslash, a separator or a quote would act as one;
  // a text column's first byte takes the byte after it raw, escape or not.
  // An escaped byte is always taken alone, so both read "\<first>\<letter>"
  // as the character. A second byte above 0x7F behind an escaped first byte
  // is escaped too, lest it be taken as the first byte of another one.
  for (size_t i = 0; i < len; ++i) {
    const ub1 c = src[i];
    if (esc->lead[c]) {
      if (i + 1 < len && esc->trail[src[i + 1]]) {
        const ub1 second = src[++i];
        const ub1 letter = esc->letter[second];
        if (letter == 0 && esc->letter[c] == 0) {
          out[0] = c;
          out[1] = second;
          out += 2;
        } else {
          out[0] = '\\';
          out[1] = c;
          out += 2;
          if (letter != 0) {
            out[0] = '\\';
            out[1] = letter;
            out += 2;
          } else if (second > 0x7F) {
            out[0] = '\\';
            out[1] = second;
            out += 2;
          } else {
            *out++ = second;
          }
        }
      } else {
        out[0] = '\\';
        out[1] = c;
        out += 2;
      }
      continue;
    }
    const ub1 letter = esc->letter[c];
    if (letter == 0) {
      *out++ = c;
    } else {
      *out++ = '\\';
      *out++ = letter;
    }
  }
  *out = 0;
  return static_cast<size_t>(out - dst);
}

void escapeSeparatorForLoadData(LOADESCAPE *esc, const text *sep, int len) {
  if (len > 0 && esc->letter[sep[0]] == 0) esc->letter[sep[0]] = sep[0];
}

bool numbersNeedLoadEscape(const LOADESCAPE *esc) {
  for (int c = 0; c < 256; ++c) {
    if (inNumberText(static_cast<text>(c)) && esc->letter[c] != 0) return true;
  }
  return false;
}
