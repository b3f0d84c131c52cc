// Fuzzes the keyword parser: option texts split into keyword and value, the
// coded-value decoder against a model written from its rules, and whole
// sequences of option texts parsed into one record, whose text fields must
// stay terminated, whose lengths must stay within their fields, and where
// parsing a text twice must leave what parsing it once left.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rowdrain/cmd_options.h"
#include "rowdrain/keyword_parser.h"

namespace {

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The decoding rules of a coded value, step by step: "0x" and two digits is
// one byte, "0" before another character drops out, a "0" or "0x" at the
// very end writes nothing at its position, which keeps its zero byte.
std::string modelConvert(const unsigned char *src, int mlen) {
  const int L = static_cast<int>(std::strlen(reinterpret_cast<const char *>(src)));
  const int n = std::min(mlen, L);
  std::string out;
  int i = 0;
  while (i < n) {
    const unsigned char c = src[i];
    if (c != '0') {
      out += static_cast<char>(c);
      i += 1;
    } else if (i == L - 1) {
      out += '\0';
      i += 1;
    } else if (src[i + 1] != 'x' && src[i + 1] != 'X') {
      out += static_cast<char>(src[i + 1]);
      i += 2;
    } else if (i < L - 3) {
      out += static_cast<char>(hexValue(src[i + 2]) << 4 | hexValue(src[i + 3]));
      i += 4;
    } else if (i == L - 3) {
      out += static_cast<char>(src[i + 2]);
      i += 3;
    } else {
      out += '\0';
      i += 2;
    }
  }
  return out;
}

void checkConvert(const rdfuzz::CText &value, int mlen) {
  // Exactly the room the interface asks for, so that ASan sees one byte more.
  auto dst = std::make_unique<unsigned char[]>(static_cast<size_t>(mlen) + 1);
  std::memset(dst.get(), 0, static_cast<size_t>(mlen) + 1);
  const int k = convertOption(value.get(), dst.get(), mlen);
  const std::string want = modelConvert(value.get(), mlen);
  FUZZ_CHECK(k == static_cast<int>(want.size()));
  FUZZ_CHECK(std::memcmp(dst.get(), want.data(), want.size()) == 0);
  FUZZ_CHECK(dst[k] == 0);
}

void checkSplit(const rdfuzz::CText &t) {
  OPTIONPOS pos;
  getCommandValue(t.get(), &pos);
  const unsigned char *begin = t.get(), *end = t.get() + t.len;
  FUZZ_CHECK(pos.nlen >= 0 && pos.vlen >= 0);
  FUZZ_CHECK(pos.name >= begin && pos.name + pos.nlen <= end);
  FUZZ_CHECK(pos.val >= pos.name + pos.nlen && pos.val + pos.vlen == end);
  const void *eq = std::memchr(begin, '=', t.len);
  if (eq != nullptr) {
    // The keyword ends before the first "="; the value runs to the end.
    FUZZ_CHECK(pos.name + pos.nlen <= static_cast<const unsigned char *>(eq));
  }
}

template <size_t N>
bool terminated(const text (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

void checkRecord(const CMDOPTIONS &o) {
  FUZZ_CHECK(terminated(o.username) && terminated(o.loaduser) && terminated(o.tabname));
  FUZZ_CHECK(terminated(o.tabmode) && terminated(o.query) && terminated(o.logfile));
  FUZZ_CHECK(terminated(o.sqlfname) && terminated(o.fname) && terminated(o.ctlfname));
  FUZZ_CHECK(terminated(o.width) && terminated(o.altses) && terminated(o.presql));
  FUZZ_CHECK(terminated(o.postsql) && terminated(o.partition) && terminated(o.tabsplit));
  FUZZ_CHECK(terminated(o.splitkey) && terminated(o.charset) && terminated(o.ncharset));
  FUZZ_CHECK(terminated(o.sqlhint) && terminated(o.unique) && terminated(o.columns));
  FUZZ_CHECK(terminated(o.keyfile) && terminated(o.quote) && terminated(o.crackkey));
  FUZZ_CHECK(terminated(o.uncrackkey) && terminated(o.sedf) && terminated(o.sedt));
  FUZZ_CHECK(terminated(o.escf) && terminated(o.esct));
  // A companion length never reaches past its field, terminator included.
  FUZZ_CHECK(o.flen >= 0 && o.flen < static_cast<int>(sizeof o.field));
  FUZZ_CHECK(o.rlen >= 0 && o.rlen < static_cast<int>(sizeof o.record));
  FUZZ_CHECK(o.rplen >= 0 && o.rplen < static_cast<int>(sizeof o.rowpre));
  FUZZ_CHECK(o.rslen >= 0 && o.rslen < static_cast<int>(sizeof o.rowsuf));
  FUZZ_CHECK(o.colseplen >= 0 && o.colseplen < static_cast<int>(sizeof o.colsep));
  FUZZ_CHECK(o.preheadlen >= 0 && o.preheadlen < static_cast<int>(sizeof o.prehead));
  FUZZ_CHECK(o.lnull >= 0 && o.lnull < static_cast<int>(sizeof o.snull));
  FUZZ_CHECK(o.execlen >= 0 && o.execlen < static_cast<int>(sizeof o.exec));
  // The clamps the other parts rely on.
  FUZZ_CHECK(o.rows >= 1000);
  FUZZ_CHECK(o.degree >= 1 && o.degree <= 128);
  FUZZ_CHECK(o.pretry <= 128 && o.sleep <= 180);
  FUZZ_CHECK(o.DEFAULT_ARRAY_SIZE >= 5 && o.DEFAULT_ARRAY_SIZE <= 2000);
  FUZZ_CHECK(o.DEFAULT_LONG_SIZE <= kMaxLongSize);
  FUZZ_CHECK(o.oerrcount >= 0 && o.oerrcount <= 32);
  FUZZ_CHECK(o.format >= 0 && o.format <= 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  rdfuzz::Reader r{data, size};
  const int mlen = r.byte() % 140;

  // The whole rest as one value for the decoder.
  const rdfuzz::CText value(r.data, r.size);
  checkConvert(value, mlen);

  // The rest as option texts, one per line, parsed in order.
  auto rec = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(rec.get());
  auto once = std::make_unique<CMDOPTIONS>();
  auto twice = std::make_unique<CMDOPTIONS>();
  const uint8_t *p = r.data, *end = r.data + r.size;
  while (p < end) {
    const uint8_t *nl = static_cast<const uint8_t *>(std::memchr(p, '\n', end - p));
    const uint8_t *stop = nl ? nl : end;
    const rdfuzz::CText line(p, stop - p);
    checkSplit(line);
    std::memcpy(once.get(), rec.get(), sizeof *rec);
    const int r1 = parseCommandOption(once.get(), line.get());
    std::memcpy(twice.get(), once.get(), sizeof *rec);
    const int r2 = parseCommandOption(twice.get(), line.get());
    FUZZ_CHECK(r1 == 0 || r1 == 1);
    FUZZ_CHECK(r1 == r2);
    FUZZ_CHECK(std::memcmp(once.get(), twice.get(), sizeof *rec) == 0);
    // An unknown keyword changes nothing.
    if (r1 == 0) FUZZ_CHECK(std::memcmp(once.get(), rec.get(), sizeof *rec) == 0);
    // Noting does not change what is stored; every note is one line.
    auto noted = std::make_unique<CMDOPTIONS>();
    std::memcpy(noted.get(), rec.get(), sizeof *rec);
    auto notes = std::make_unique<OPTIONNOTES>();
    FUZZ_CHECK(parseNotedOption(noted.get(), line.get(), notes.get()) == r1);
    if (r1 == 0) noteUnknownOption(line.get(), notes.get());
    FUZZ_CHECK(std::memcmp(noted.get(), once.get(), sizeof *rec) == 0);
    FUZZ_CHECK(notes->lines.empty() || notes->lines.back() == '\n');
    // No control byte of the input reaches the terminal.
    for (unsigned char c : notes->lines) FUZZ_CHECK(c == '\n' || (c >= 0x20 && c != 0x7f));
    checkRecord(*once);
    std::memcpy(rec.get(), once.get(), sizeof *rec);
    p = stop + (nl ? 1 : 0);
  }
  return 0;
}
