// Fuzzes the decoder of the enciphered log-on string form: any text in the
// 132-byte field is either left alone (it is not hexadecimal digits only) or
// deciphered into a terminated text with zero bytes behind it; and any
// log-on string of up to 64 bytes, printed in enciphered form and given
// back in lower or upper case, deciphers to itself.
#include <cctype>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "rowdrain/logon_cipher.h"

namespace {

constexpr size_t kField = 132;

// Any two keys will do: the property holds for every key pair.
const TARNKEYS kKeys = {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
                         0x76, 0x54, 0x32, 0x10, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78},
                        {0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce, 0xf1, 0xe2, 0xd3, 0xc4,
                         0xb5, 0xa6, 0x97, 0x88, 0x79, 0x6a, 0x5b, 0x4c, 0x3d, 0x2e, 0x1f, 0x00}};

bool hexOnly(const text *s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!std::isxdigit(s[i])) return false;
  }
  return true;
}

void checkDecoder(const uint8_t *data, size_t size) {
  text field[kField] = {};
  std::memcpy(field, data, std::min(size, kField));
  text before[kField];
  std::memcpy(before, field, kField);
  const size_t t = strnlen(reinterpret_cast<const char *>(field), kField);
  autoDecryptPassword(field, &kKeys);
  if (!hexOnly(before, t)) {
    FUZZ_CHECK(std::memcmp(field, before, kField) == 0);
    return;
  }
  // The text ends right after the decoded bytes; behind the last deciphered
  // block the field holds nothing but zero bytes.
  FUZZ_CHECK(field[t / 2] == 0);
  for (size_t i = (t / 2 + 7) / 8 * 8; i < kField; ++i) FUZZ_CHECK(field[i] == 0);
}

// Whether the n bytes at s are printable characters: printable ASCII, or
// UTF-8 sequences in their shortest form of code points beyond the C1
// controls, no surrogates, at most U+10FFFF.
bool printableText(const text *s, size_t n) {
  for (size_t i = 0; i < n;) {
    const unsigned c = s[i];
    size_t len = c < 0x80             ? 1
                 : (c & 0xe0) == 0xc0 ? 2
                 : (c & 0xf0) == 0xe0 ? 3
                 : (c & 0xf8) == 0xf0 ? 4
                                      : 0;
    if (len == 0 || i + len > n) return false;
    unsigned cp = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
      return false;
    i += len;
  }
  return true;
}

void checkRoundTrip(const uint8_t *data, size_t size) {
  const rdfuzz::CText plain(data, std::min<size_t>(size, 64));
  text field[kField] = {};
  std::memcpy(field, plain.get(), plain.len);

  char *printed = nullptr;
  size_t printedLen = 0;
  FILE *out = open_memstream(&printed, &printedLen);
  FUZZ_CHECK(out != nullptr);
  encryptPassword(out, "user=", field, &kKeys);
  std::fclose(out);
  std::string form(printed, printedLen);
  std::free(printed);
  FUZZ_CHECK(form.compare(0, 5, "user=") == 0 && form.back() == '\n');
  std::string digits;
  for (size_t i = 5; i < form.size(); ++i) {
    if (form[i] != '\n') digits += form[i];
  }
  FUZZ_CHECK(digits.size() == (plain.len + 7) / 8 * 16);

  for (int upper = 0; upper < 2; ++upper) {
    text back[kField] = {};
    for (size_t i = 0; i < digits.size(); ++i) {
      back[i] = static_cast<text>(upper ? std::toupper(digits[i]) : digits[i]);
    }
    // The form of a text of printable characters (UTF-8 beyond ASCII too)
    // is taken; any other text's form is refused as no log-on string.
    const bool printable = printableText(plain.get(), plain.len);
    FUZZ_CHECK(autoDecryptPassword(back, &kKeys) == (printable ? 0 : -1));
    FUZZ_CHECK(std::memcmp(back, plain.get(), plain.len) == 0);
    for (size_t i = plain.len; i < kField; ++i) FUZZ_CHECK(back[i] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  checkDecoder(data, size);
  checkRoundTrip(data, size);
  return 0;
}
