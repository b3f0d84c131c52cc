// Translation and list escaping of single values: awkward bytes against the
// expected output, for the plain functions and their lookup-table forms.
#include "unload/field_escape.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using List = std::array<text, 64>;  // the zero-filled 64-byte option fields

// Runs single values through list escaping and byte translation and compares the bytes with
// expected ones. Both jobs exist as a plain function that reads the option lists directly and as a
// form that first builds a lookup table from them; the tests demand the same result from both.
// makeList turns a string into the zero-filled 64-byte field the functions expect, and hexOf makes
// results readable when they differ. For escaping, the pairs are counted first, and that count
// goes into the counting, copying and table-building calls. A last test repeats the comparison on
// random input.
List makeList(const std::string &s) {
  List l{};
  for (size_t i = 0; i < s.size() && i < l.size(); ++i) l[i] = static_cast<text>(s[i]);
  return l;
}

// The pointer borrows the string's own memory and carries no length, so callers pass the size
// separately and keep the string alive.
const text *bytes(const std::string &s) { return reinterpret_cast<const text *>(s.data()); }

std::string hexOf(const std::string &s) {
  static const char kHex[] = "0123456789abcdef";
  std::string h;
  // The bytes are taken as unsigned because a negative char would index outside the digits: 0xB5
  // gives 11 and 5, written as "b5 ".
  for (unsigned char c : s) {
    h += kHex[c >> 4];
    h += kHex[c & 15];
    h += ' ';
  }
  return h;
}

// A byte found at a position of escf is written as the escape character and the byte at the same
// position of esct. The escape character itself is doubled without being listed.
struct EscapeCase {
  const char *what;
  std::string value;
  char escape;
  std::string escf, esct;
  std::string expected;
  int dbcs = kDoubleByteGbk;  // the session character set's double-byte rule
};

const std::vector<EscapeCase> &escapeCases() {
  // Under the GBK rule, bytes are paired from the left and a pair is copied untouched. In E4 B8 AD
  // 5C the pairs are E4 B8 and AD 5C, so the backslash stays single; in C3 A9 5C the pair is C3 A9
  // and the backslash is left alone and doubled. Several cases use a high byte as the escape
  // character or list byte to show whether it was paired.
  static const std::vector<EscapeCase> cases = {
      {"empty value", "", '\\', "\n", "n", ""},
      {"nothing to escape", "plain text 123", '\\', "\r\n\"'", "rn\"'", "plain text 123"},
      {"CSV quote doubled", "say \"hi\"", '"', "", "", "say \"\"hi\"\""},
      {"MYSQLINS lists", "a\\b\nc'd\re\"", '\\', "\r\n\"'", "rn\"'", "a\\\\b\\nc\\'d\\re\\\""},
      {"escape char in the from-list is still doubled", "x\\y", '\\', "\\", "X", "x\\\\y"},
      {"first matching from-list position wins", "a", '\\', "aa", "12", "\\1"},
      {"0xB5 0x5C is one character", "\xB5\x5C", '\\', "", "", "\xB5\x5C"},
      {"GBK pair then a lone backslash", "\xB5\x5C\\", '\\', "", "", "\xB5\x5C\\\\"},
      {"UTF-8: continuation byte pairs with the next ASCII byte", "\xE4\xB8\xAD\\", '\\', "", "",
       "\xE4\xB8\xAD\\"},
      {"UTF-8: two-byte character, then a backslash", "\xC3\xA9\\", '\\', "", "", "\xC3\xA9\\\\"},
      {"trailing high byte is a single byte", "x\xB5", static_cast<char>(0xB5), "", "",
       "x\xB5\xB5"},
      {"high byte followed by ASCII pairs with it", "\xB5x", static_cast<char>(0xB5), "", "",
       "\xB5x"},
      {"0x80 cannot open a pair", "\x80\\", '\\', "", "", "\x80\\\\"},
      {"0xFF cannot open a pair", "\xFF\\", '\\', "", "", "\xFF\\\\"},
      {"0xFE 0xFE is a pair", "\xFE\xFE\\", '\\', "", "", "\xFE\xFE\\\\"},
      {"0x7F cannot close a pair", "\x81\x7F", '\\', "\x7F", "D", "\x81\\D"},
      {"0x3F cannot close a pair", "\x81?", '\\', "?", "Q", "\x81\\Q"},
      {"0x40 and 0x7E close a pair", "\x81\x40\x81\x7E", '\\', "\x40\x7E", "ab",
       "\x81\x40\x81\x7E"},
      {"lists of different lengths: extra from-bytes ignored", "\n\r\t", '\\', "\n\r\t", "n",
       "\\n\r\t"},
      {"lists of different lengths: extra to-bytes ignored", "\n\r", '\\', "\n", "nrt", "\\n\r"},
      {"lead byte at the end after a pair", "\xB5\x41\xB5", '\\', "\xB5", "B", "\xB5\x41\\B"},
      {"GBK: 0xB1 0x7C is one character", "\xB1|", '\\', "|", "|", "\xB1|"},
      // Shift-JIS: the half-width katakana 0xA1..0xDF are one byte each.
      {"Shift-JIS: katakana, then a separator", "\xB1|x", '\\', "|", "|", "\xB1\\|x",
       kDoubleByteShiftJis},
      {"Shift-JIS: katakana, then a backslash", "\xB1\\", '\\', "", "", "\xB1\\\\",
       kDoubleByteShiftJis},
      {"Shift-JIS: katakana, then a line feed", "\xDF\n", '\\', "\n", "n", "\xDF\\n",
       kDoubleByteShiftJis},
      {"Shift-JIS: a character whose second byte is a backslash", "\x95\x5C\\", '\\', "", "",
       "\x95\x5C\\\\", kDoubleByteShiftJis},
      {"Shift-JIS: 0xE0 opens a pair", "\xE0|", '\\', "|", "|", "\xE0|", kDoubleByteShiftJis},
      {"Shift-JIS: 0xFD opens no pair", "\xFD\\", '\\', "", "", "\xFD\\\\", kDoubleByteShiftJis},
      {"Shift-JIS: 0xFD closes no pair", "\x81\xFD", '\\', "\xFD", "D", "\x81\\D",
       kDoubleByteShiftJis},
      {"no rule: a high byte pairs with nothing", "\xB5\x5C", '\\', "", "", "\xB5\\\\",
       kDoubleByteNone},
  };
  return cases;
}

TEST(FieldEscape, ListEscapingCases) {
  for (const EscapeCase &c : escapeCases()) {
    SCOPED_TRACE(c.what);
    const List escf = makeList(c.escf), esct = makeList(c.esct);
    // Taken once from the lists and handed on, so that plain and table forms work with the same
    // number of pairs.
    const int esclen = countEscapePairs(escf.data(), esct.data());
    const int len = static_cast<int>(c.value.size());

    const int count = countBufferEscape(bytes(c.value), len, c.escape, escf.data(), esclen, c.dbcs);
    // An escaped byte turns into two, so twice the length is the most the copy can write.
    std::string out(c.value.size() * 2 + 1, '\0');
    const int wrote = copyBufferEscape(reinterpret_cast<text *>(out.data()), bytes(c.value), len,
                                       c.escape, escf.data(), esct.data(), esclen, c.dbcs);
    out.resize(static_cast<size_t>(wrote));
    EXPECT_EQ(hexOf(out), hexOf(c.expected));
    // The count is the growth alone, not the full length: say "hi" has 8 bytes and 2 quotes, so 2
    // is counted and 10 are written.
    EXPECT_EQ(count, wrote - len);

    ESCAPETABLE table;
    buildEscapeTable(&table, c.escape, escf.data(), esct.data(), esclen, c.dbcs);
    EXPECT_EQ(countTableEscape(&table, bytes(c.value), len), count);
    std::string tout(c.value.size() * 2 + 1, '\0');
    const int twrote =
        copyTableEscape(&table, reinterpret_cast<text *>(tout.data()), bytes(c.value), len);
    tout.resize(static_cast<size_t>(twrote));
    EXPECT_EQ(hexOf(tout), hexOf(c.expected));
  }
}

TEST(FieldEscape, DoubleByteRanges) {
  struct Pair {
    ub1 head, tail;
    int expected;
  };
  // The values sit on both sides of the limits: the first byte may be 0x81 to 0xFE, the second
  // 0x40 to 0x7E or 0x80 to 0xFE. The order matters too, as B5 5C is a pair and 5C B5 is not.
  const Pair pairs[] = {
      {0x80, 0x40, 0}, {0x81, 0x40, 1}, {0x81, 0x3F, 0}, {0xFE, 0x7E, 1},
      {0xFF, 0x40, 0}, {0x81, 0x7F, 0}, {0x81, 0x80, 1}, {0x81, 0xFE, 1},
      {0x81, 0xFF, 0}, {0xB5, 0x5C, 1}, {0x41, 0x41, 0}, {0x5C, 0xB5, 0},
  };
  for (const Pair &p : pairs) {
    EXPECT_EQ(isChinese(p.head, p.tail), p.expected)
        << std::hex << int(p.head) << " " << int(p.tail);
  }
}

TEST(FieldEscape, DoubleByteRuleOfEachCharacterSet) {
  struct Set {
    const char *name;
    int rule;
  };
  // The lookup ignores case for gbk. A character set can have several bytes a character and still
  // follow no such rule, as utf8mb4 and ujis do, and a null name counts as none.
  const Set sets[] = {
      {"gbk", kDoubleByteGbk},      {"GBK", kDoubleByteGbk},       {"big5", kDoubleByteGbk},
      {"gb18030", kDoubleByteGbk},  {"sjis", kDoubleByteShiftJis}, {"cp932", kDoubleByteShiftJis},
      {"utf8mb4", kDoubleByteNone}, {"latin1", kDoubleByteNone},   {"ujis", kDoubleByteNone},
      {nullptr, kDoubleByteNone},
  };
  for (const Set &s : sets) {
    // A null name must not reach the stream, so a text stands in for it.
    EXPECT_EQ(usesDoubleByteRule(s.name), s.rule) << (s.name ? s.name : "(none)");
  }
}

TEST(FieldEscape, PairCounts) {
  struct Case {
    const char *what;
    std::string from, to;
    int escapePairs, replacePairs;
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The two counts differ when the lists do: escaping stops at the shorter list, translation goes
  // on to the longer one, so abc against x gives 1 and 3. Translation also ends at a pair of equal
  // bytes: in abc against xbz the b meets b, which leaves 1.
  const Case cases[] = {
      {"both empty", "", "", 0, 0},
      {"equal lengths", "\r\n", "rn", 2, 2},
      {"from longer", "abc", "x", 1, 3},
      {"to longer", "a", "xyz", 1, 3},
      {"equal pair ends the translation list", "abc", "xbz", 3, 1},
      {"capped at 20", letters, upper, 20, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const List f = makeList(c.from), t = makeList(c.to);
    EXPECT_EQ(countEscapePairs(f.data(), t.data()), c.escapePairs);
    EXPECT_EQ(countReplacePairs(f.data(), t.data()), c.replacePairs);
  }
}

struct ReplaceCase {
  const char *what;
  std::string value, sedf, sedt, expected;
};

TEST(FieldEscape, TranslationCases) {
  // A byte is looked up once and its replacement is not looked up again: with a to b and b to c,
  // abab becomes bcbc, not cccc. Where the target list is shorter, its zero filling is used as the
  // replacement.
  const ReplaceCase cases[] = {
      {"dates", "2020-01-02", "-", "/", "2020/01/02"},
      {"pairs do not chain", "abab", "ab", "bc", "bcbc"},
      {"first pair for a byte wins", "a", "aa", "xy", "x"},
      {"from longer: extra bytes become zero bytes", "abc", "ab", "x", std::string("x\0c", 3)},
      {"to longer: zero bytes become its extra bytes", std::string("a\0", 2), "a", "xy", "xy"},
      {"an equal pair ends the list", "abc", "abc", "xbz", "xbc"},
      {"only the first 10 pairs act", "abcdefghijkl", "abcdefghijkl", "ABCDEFGHIJKL",
       "ABCDEFGHIJkl"},
      {"empty lists change nothing", "abc", "", "", "abc"},
      {"double-byte characters are not kept together", "\xB5\x5C", "\\", "/", "\xB5/"},
  };
  for (const ReplaceCase &c : cases) {
    SCOPED_TRACE(c.what);
    const List f = makeList(c.sedf), t = makeList(c.sedt);
    // Translation overwrites the buffer in place and keeps its length, so each form needs a copy
    // of its own.
    std::string v = c.value;
    replaceBuffer(reinterpret_cast<text *>(v.data()), static_cast<int>(v.size()), f.data(),
                  t.data());
    EXPECT_EQ(hexOf(v), hexOf(c.expected));

    REPLACETABLE table;
    buildReplaceTable(&table, f.data(), t.data());
    std::string tv = c.value;
    replaceTableBuffer(&table, reinterpret_cast<text *>(tv.data()), static_cast<int>(tv.size()));
    EXPECT_EQ(hexOf(tv), hexOf(c.expected));
  }
}

// Random values over bytes that matter (lead and trail ranges, list bytes,
// the escape character) with random lists: the table forms agree with the
// plain ones, and the count is exactly the growth of the copy.
TEST(FieldEscape, TableFormsAgreeWithPlainFunctions) {
  // The fixed seed yields the same values on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  // The explicit 16 is the number of bytes in the literal; the zero byte is appended on its own to
  // make 17.
  const std::string alphabet =
      std::string("\\\"'\n\r ,a@~\x7f\x80\x81\xb5\xfe\xff", 16) + std::string(1, '\0');
  auto pick = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const char escape = alphabet[rng() % alphabet.size()];
    // Picked lists can hold a zero byte early on, which tests how both forms treat a list that
    // ends before its picked length.
    const List escf = makeList(pick(rng() % 6)), esct = makeList(pick(rng() % 6));
    // Up to 11 bytes are picked, one past the 10 pairs that act in a translation.
    const List sedf = makeList(pick(rng() % 12)), sedt = makeList(pick(rng() % 12));
    const int esclen = countEscapePairs(escf.data(), esct.data());
    const std::string value = pick(rng() % 24);
    const int len = static_cast<int>(value.size());

    std::string plain = value, tabled = value;
    replaceBuffer(reinterpret_cast<text *>(plain.data()), len, sedf.data(), sedt.data());
    REPLACETABLE rt;
    buildReplaceTable(&rt, sedf.data(), sedt.data());
    replaceTableBuffer(&rt, reinterpret_cast<text *>(tabled.data()), len);
    ASSERT_EQ(hexOf(plain), hexOf(tabled)) << "value " << hexOf(value);

    ESCAPETABLE et;
    buildEscapeTable(&et, escape, escf.data(), esct.data(), esclen);
    // Escaping works on the translated value, so bytes produced by the translation are escaped as
    // well.
    const int count = countBufferEscape(bytes(plain), len, escape, escf.data(), esclen);
    ASSERT_EQ(countTableEscape(&et, bytes(plain), len), count) << "value " << hexOf(plain);
    std::string a(2 * value.size(), '\0'), b(2 * value.size(), '\0');
    const int na = copyBufferEscape(reinterpret_cast<text *>(a.data()), bytes(plain), len, escape,
                                    escf.data(), esct.data(), esclen);
    const int nb = copyTableEscape(&et, reinterpret_cast<text *>(b.data()), bytes(plain), len);
    ASSERT_EQ(na, len + count);
    ASSERT_EQ(nb, na);
    // The whole buffers are compared, not just the na bytes written, so a stray byte left past the
    // end by one form would show against the zeros of the other.
    ASSERT_EQ(a, b) << "value " << hexOf(plain);
  }
}

}  // namespace
