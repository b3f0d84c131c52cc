// The enciphered log-on string form: its printed layout, the bytes printed
// (against openssl), deciphering in place, and the key file.
#include "rowdrain/logon_cipher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>

#include "rowdrain/result_codes.h"
#include "support/openssl_des3.h"
#include "support/test_support.h"

namespace {

using rdtest::fromHex;
using rdtest::toHex;

// The size of the fields built here. The longest text of kLayouts, 131 bytes, leaves just the one
// byte its terminator needs, and the 128 digits printed for 64 bytes of text fit as well.
constexpr size_t kField = 132;

// Holds the same two 24-byte keys twice: in keys for the code under test, and in k1 and k2 for the
// openssl reference. Both copies must stay equal, or the two sides encipher under different keys.
struct Keys {
  TARNKEYS keys;
  std::string k1, k2;
  // The fixed seed gives the same keys in every run and in every Keys object, so a failure can be
  // repeated. A test that needs other keys has to change them after construction.
  Keys() {
    std::mt19937 rng(424242);
    for (int i = 0; i < 24; ++i) k1 += static_cast<char>(rng() & 0xff);
    for (int i = 0; i < 24; ++i) k2 += static_cast<char>(rng() & 0xff);
    std::memcpy(keys.tarndeskey1, k1.data(), 24);
    std::memcpy(keys.tarndeskey2, k2.data(), 24);
  }
};

// A username field holding text, cleared behind it as every writer does.
std::string makeField(const std::string &text, char fill = '\0') {
  // The fill goes in first, then the text over its start, then the terminator, so the bytes behind
  // the terminator keep the fill. A text longer than the field would make the string grow instead
  // of being cut.
  std::string f(kField, fill);
  f.replace(0, text.size(), text);
  if (text.size() < kField) f[text.size()] = '\0';
  return f;
}

// Gives the string's own buffer, not a copy, so deciphering through it changes the string that the
// test compares afterwards.
text *fieldBytes(std::string &f) { return reinterpret_cast<text *>(f.data()); }

// Catches what encryptPassword writes to a stream in a memory buffer and gives it back as a
// string, the "user=" label included; callers cut the label off with substr(5).
std::string printed(const std::string &field, const TARNKEYS *keys) {
  char *mem = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&mem, &len);
  encryptPassword(out, "user=", reinterpret_cast<const text *>(field.data()), keys);
  // mem and len are only brought up to date by a flush or a close, so the stream must be closed
  // before they are read.
  std::fclose(out);
  std::string s(mem, len);
  // The buffer of open_memstream belongs to the caller once the stream is closed; the string above
  // holds its own copy.
  std::free(mem);
  return s;
}

// Our own reading of the layout: digits become 'x'; anything but lower-case
// digits and line feeds is kept and shows up in the comparison.
std::string layoutOf(const std::string &body) {
  std::string shape;
  for (char c : body) shape += ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) ? 'x' : c;
  return shape;
}

// Joins the printed lines into the single run of digits that autoDecryptPassword is given and that
// toHex of the reference is compared with.
std::string withoutLineFeeds(std::string s) {
  std::erase(s, '\n');
  return s;
}

// Blocks of data through openssl, block i under k1 when i is even, k2 when odd.
std::string alternateEcb(const Keys &k, const std::string &data, bool decipher) {
  // No data means no blocks, so the answer is known without running openssl.
  if (data.empty()) return "";
  // Each key deciphers or enciphers the whole data, although only half of each result is used. In
  // ECB mode a block's result does not depend on its neighbours, so block i can be picked from
  // either output as if it had been done alone.
  std::string a = rdtest::opensslDes3Ecb(k.k1, data, decipher);
  std::string b = rdtest::opensslDes3Ecb(k.k2, data, decipher);
  // The data must be whole 8-byte blocks and come back at the same length. Any other length
  // returns this text in place of the bytes, which makes the caller's comparison fail.
  if (a.size() != data.size() || b.size() != data.size()) return "openssl failed";
  std::string out;
  // Offsets 0 and 16 take their block from a, offsets 8 and 24 from b: i / 8 is the block number
  // and % 2 picks the key.
  for (size_t i = 0; i < data.size(); i += 8) out += (i / 8 % 2 == 0 ? a : b).substr(i, 8);
  return out;
}

// Repeats the 57-byte pattern until it is long enough and cuts it to n bytes: 5 gives "scott", 64
// gives the pattern followed by "scott/t", and 0 gives an empty text without entering the loop.
std::string logonText(size_t n) {
  const std::string pattern = "scott/tiger@db1.example.org:3306:sales::/run/mysqld.sock;";
  std::string s;
  while (s.size() < n) s += pattern;
  return s.substr(0, n);
}

// One plain text length with the digits expected for it. A line2 of 0 differs from -1: it stands
// for a second line that is there but empty.
struct LayoutCase {
  size_t n;   // plain text length
  int line1;  // digits on the first line
  int line2;  // digits on the second line, -1 when there is none
};

// Text is rounded up to 8-byte blocks of 16 digits each, and the first line takes at most 64. So 5
// bytes give 16 digits, 33 bytes give 5 blocks or 80 digits, split 64 and 16, and 131 bytes give
// 17 blocks or 272 digits, split 64 and 208. At 31 and 32 bytes the first line is exactly full and
// an empty line follows.
const LayoutCase kLayouts[] = {
    {0, 0, -1},     {1, 16, -1},    {5, 16, -1},    {8, 16, -1},  {9, 32, -1},
    {31, 64, 0},    {32, 64, 0},    {33, 64, 16},   {40, 64, 16}, {64, 64, 64},
    {100, 64, 144}, {128, 64, 192}, {131, 64, 208},
};

TEST(LogonCipher, PrintedLayoutAndBytes) {
  Keys k;
  for (const auto &c : kLayouts) {
    SCOPED_TRACE("length " + std::to_string(c.n));
    std::string plain = logonText(c.n);
    std::string out = printed(makeField(plain), &k.keys);
    // The checks below skip these five characters, so with another label they would compare the
    // wrong part of the output.
    ASSERT_EQ(out.substr(0, 5), "user=");
    std::string shape = std::string(c.line1, 'x') + "\n";
    if (c.line2 >= 0) shape += std::string(c.line2, 'x') + "\n";
    // Checked apart from the bytes, since the comparison after it drops the line feeds and would
    // not notice a break in the wrong place.
    EXPECT_EQ(layoutOf(out.substr(5)), shape);
    // Every printed byte is enciphered, the zero bytes filling the last
    // block included.
    std::string padded = plain + std::string((8 - c.n % 8) % 8, '\0');
    EXPECT_EQ(withoutLineFeeds(out.substr(5)), toHex(alternateEcb(k, padded, false)));
  }
}

// The text has 4 bytes, so the other half of its block must be filled. Behind the terminator the
// clean field holds zeros and the dirty one 'Z'; equal output shows that the fill is not read from
// the field.
TEST(LogonCipher, BytesBehindTheTerminatorAreNotEnciphered) {
  Keys k;
  std::string clean = makeField("ab/c");
  std::string dirty = makeField("ab/c", 'Z');
  EXPECT_EQ(printed(dirty, &k.keys), printed(clean, &k.keys));
}

TEST(LogonCipher, PrintedFormDeciphersToThePlainText) {
  Keys k;
  // 64 bytes is the largest block-sized text whose form fits back into a field: it prints 128
  // digits, while one block more would print 144, beyond the 132 bytes.
  for (size_t n : {0, 1, 5, 8, 31, 32, 40, 64}) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::string plain = logonText(n);
    std::string digits = withoutLineFeeds(printed(makeField(plain), &k.keys).substr(5));
    // The printed form is lower-case, but digits in capitals must decipher to the same text.
    std::string upper = digits;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string &given : {digits, upper}) {
      std::string field = makeField(given);
      autoDecryptPassword(fieldBytes(field), &k.keys);
      // Compares one byte more than the text, so the terminator is checked too. For length 0 that
      // is the only byte compared.
      EXPECT_EQ(field.substr(0, n + 1), plain + '\0');
    }
  }
}

// Digit strings of every shape against a reference built from openssl: the
// decoded bytes (an odd last digit dropped), zero-filled to whole blocks,
// deciphered block by block, a zero byte right after the decoded bytes, and
// zero bytes up to the end of the field.
TEST(LogonCipher, DecipheringMatchesReference) {
  Keys k;
  std::mt19937 rng(99);
  auto randomDigits = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "0123456789abcdef"[rng() % 16];
    return s;
  };
  // The 15-digit and the 17-digit case share these digits, so they fall just below and just above
  // one whole block of 16.
  std::string d16 = randomDigits(16);
  // In decoded bytes: 2, 7, 8, 11, 24, 63 and 64. They cover less than a block, a whole block with
  // and without a dropped digit, digits in mixed case, and the longest run a field is given here.
  const std::string cases[] = {
      "cafe",           d16.substr(0, 15), d16 + "7",        "0123456789ABCDEFabcdef",
      randomDigits(48), randomDigits(127), randomDigits(128)};
  for (const auto &digits : cases) {
    SCOPED_TRACE(digits);
    // Integer division drops an odd last digit: 17 / 2 * 2 is 16.
    std::string decoded = fromHex(digits.substr(0, digits.size() / 2 * 2));
    // The outer % 8 matters when the bytes already fill their blocks: 2 bytes get 6 zeros, while 8
    // bytes get 0 and not 8.
    std::string padded = decoded + std::string((8 - decoded.size() % 8) % 8, '\0');
    std::string expected = alternateEcb(k, padded, true);
    // For 2 decoded bytes this clears byte 2 of the deciphered block, and bytes 3 to 7 keep what
    // deciphering gave. When the bytes fill their blocks the index equals the string's size, where
    // writing a zero character is allowed; the resize then adds the zeros behind.
    expected[decoded.size()] = '\0';
    expected.resize(kField, '\0');

    std::string field = makeField(digits);
    autoDecryptPassword(fieldBytes(field), &k.keys);
    // Compares all 132 bytes. The return value is not looked at, as these random digits are about
    // the bytes left in the field and not about their being accepted.
    EXPECT_EQ(toHex(field), toHex(expected));
  }
}

TEST(LogonCipher, OddDigitCountLosesTheLastDigit) {
  Keys k;
  std::string plain = "root/pw@h";  // 9 bytes, two blocks
  std::string digits = withoutLineFeeds(printed(makeField(plain), &k.keys).substr(5));
  // 32 digits and one more: the 33rd has no partner to make a byte with, so the same 16 bytes are
  // deciphered as without it.
  std::string extra = makeField(digits + "5");
  autoDecryptPassword(fieldBytes(extra), &k.keys);
  EXPECT_STREQ(reinterpret_cast<char *>(fieldBytes(extra)), plain.c_str());
  // 31 digits decode to 15 bytes, so the last byte of the second block is filled with zero and
  // that block deciphers differently. The first block still gives "root/pw@"; the difference must
  // show in the 'h'.
  std::string shortened = makeField(digits.substr(0, digits.size() - 1));
  autoDecryptPassword(fieldBytes(shortened), &k.keys);
  EXPECT_NE(shortened.substr(0, plain.size()), plain);
}

// Only bytes that the printed form of a log-on string under these keys can
// decipher into are taken: printable characters (ASCII, and well-formed
// UTF-8 beyond it) in whole blocks, the last one filled with zero bytes. Digits made under other
// keys, damaged or cut digits give bytes that must never be used as a log-on.
TEST(LogonCipher, DigitsThatDoNotDecipherIntoALogonStringAreRefused) {
  // Both start with equal keys. The copies below swap the two keys in other, so its forms are made
  // with the right keys in the wrong order.
  Keys k, other;
  std::memcpy(other.keys.tarndeskey1, k.k2.data(), 24);
  std::memcpy(other.keys.tarndeskey2, k.k1.data(), 24);
  auto form = [&](const std::string &plain, const TARNKEYS *keys) {
    return withoutLineFeeds(printed(makeField(plain), keys).substr(5));
  };
  // Five blocks print 80 digits, which the cases below cut to 79 and to 72.
  const std::string logon = "scott/tiger@db1.example.org:3306:sales";  // 38 bytes, 5 blocks
  std::string damaged = form(logon, &k.keys);
  // Digit 20 belongs to byte 10, in the second block. The choice of the new digit makes sure that
  // it differs from the old one, whatever that was.
  damaged[20] = damaged[20] == '0' ? '1' : '0';
  std::string lastDamaged = form(logon, &k.keys);
  // Digit 77 of 80 belongs to byte 38, in the fifth block, which holds the last 6 bytes of the
  // text and 2 zero bytes of fill.
  lastDamaged[lastDamaged.size() - 3] = lastDamaged[lastDamaged.size() - 3] == 'a' ? 'b' : 'a';
  struct Case {
    const char *label;
    std::string digits;
    int result;
  };
  // A result of 0 stands both for digits that decipher to a log-on string and for a field that is
  // no digit string, such as the last two. In the case across two blocks the euro sign's first
  // byte is the 8th of the text and its other two open the next block, so the characters must be
  // judged over the joined text and not block by block.
  const Case cases[] = {
      {"its own form", form(logon, &k.keys), 0},
      {"its own form, 8 bytes", form("root@h:1", &k.keys), 0},
      {"its own form, 64 bytes", form(logonText(64), &k.keys), 0},
      {"made under other keys", form(logon, &other.keys), -1},
      {"a damaged digit", damaged, -1},
      {"a damaged digit in the last block", lastDamaged, -1},
      {"last digit missing", form(logon, &k.keys).substr(0, 79), -1},
      {"half a block missing", form(logon, &k.keys).substr(0, 72), -1},
      {"not a whole block", "cafe", -1},
      {"a control character in the text", form("root/p\tw@h", &k.keys), -1},
      {"a byte above ASCII", form("root/p\xe9w@h", &k.keys), -1},
      {"a UTF-8 password", form("root/p\xc3\xa4ssw\xc3\xb6rd@h", &k.keys), 0},
      {"a UTF-8 character across two blocks", form("root/pw\xe2\x82\xac@h", &k.keys), 0},
      {"a four-byte UTF-8 character", form("root/\xf0\x9f\x94\x91@h", &k.keys), 0},
      {"a C1 control character", form("root/p\xc2\x85w@h", &k.keys), -1},
      {"an overlong UTF-8 sequence", form("root/p\xc0\xafw@h", &k.keys), -1},
      {"a UTF-16 surrogate in UTF-8", form("root/p\xed\xa0\x80w@h", &k.keys), -1},
      {"a code point above U+10FFFF", form("root/\xf4\x90\x80\x80@h", &k.keys), -1},
      {"a UTF-8 sequence cut at the end", form("root/pw@h\xc3", &k.keys), -1},
      {"a lone continuation byte", form("root/p\x80w@h", &k.keys), -1},
      {"a DEL character", form("root/p\x7fw@h", &k.keys), -1},
      // (No printed form holds one; made block by block here.)
      {"a zero byte inside",
       toHex(alternateEcb(k, std::string("root\0/pw@h\0\0\0\0\0\0", 16), false)), -1},
      {"an empty text", "", 0},
      {"a plain log-on string", "root/pw@h", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string field = makeField(c.digits);
    EXPECT_EQ(autoDecryptPassword(fieldBytes(field), &k.keys), c.result);
  }
}

TEST(LogonCipher, PlainLogonStringsAreUntouched) {
  Keys k;
  // Each has at least one byte that is no hexadecimal digit, and one is enough to leave the field
  // alone: the final g, the blank, the x, the line feed or the hyphen. The literal with "ab" is
  // split because a \x escape takes in every hexadecimal digit that follows it.
  const std::string plains[] = {"scott/tiger@dbhost:3306:sales",
                                "root@127.0.0.1:3306:db",
                                "root@::db:/tmp/s.sock",
                                "deadbeefg",
                                "DEAD BEEF",
                                "0x1f2e",
                                "abc\n",
                                "\xc3\xa9"
                                "ab",
                                "cafe-babe"};
  for (const auto &p : plains) {
    SCOPED_TRACE(p);
    std::string field = makeField(p, 'Q');  // the bytes behind stay too
    std::string before = field;
    autoDecryptPassword(fieldBytes(field), &k.keys);
    EXPECT_EQ(field, before);
  }
  std::string empty = makeField("", 'Q');
  autoDecryptPassword(fieldBytes(empty), &k.keys);
  EXPECT_EQ(empty[0], '\0');
}

TEST(LogonCipher, HexDigitValues) {
  // Besides digits, these are the neighbours of the digit ranges ('/', ':', '@', 'g', 'G', '`')
  // and bytes above 0x7f; 0xb0 is '0' with the top bit set. A byte that is no digit gives 0, just
  // as '0' does, so the value alone does not tell them apart.
  const std::pair<int, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                       {'F', 15}, {'c', 12}, {'D', 13}, {'g', 0},  {'G', 0},
                                       {'/', 0},  {':', 0},  {'@', 0},  {'`', 0},  {0, 0},
                                       {0xff, 0}, {0xb0, 0}};
  for (auto [c, v] : cases) EXPECT_EQ(getAsciiHexValue(static_cast<text>(c)), v) << c;
}

// --- the key file ---

const std::string kLine1 = "00112233445566778899aabbccddeeff0011223344556677";
// Mixed case on purpose: the key bytes must come out the same whichever case the digits have. Like
// kLine1 it has 48 digits for 24 bytes.
const std::string kLine2 = "FEDCBA9876543210fedcba9876543210F0E1D2C3B4A59687";

// One file content and mode; reason is a piece of the message that a refusal must hold.
struct KeyFileCase {
  const char *name;
  std::string content;
  mode_t mode;
  const char *reason;  // nullptr: accepted
};

TEST(KeyFile, AcceptsTwoLinesOfDigitsAndRefusesTheRest) {
  const KeyFileCase cases[] = {
      {"good", kLine1 + "\n" + kLine2 + "\n", 0600, nullptr},
      {"no final line feed, read-only", kLine1 + "\n" + kLine2, 0400, nullptr},
      {"group readable", kLine1 + "\n" + kLine2 + "\n", 0640, "open to others"},
      {"group writable", kLine1 + "\n" + kLine2 + "\n", 0620, "open to others"},
      {"world readable", kLine1 + "\n" + kLine2 + "\n", 0604, "open to others"},
      {"world writable", kLine1 + "\n" + kLine2 + "\n", 0602, "open to others"},
      {"short line 1", kLine1.substr(1) + "\n" + kLine2 + "\n", 0600, "line 1"},
      {"long line 2", kLine1 + "\n" + kLine2 + "0\n", 0600, "line 2"},
      {"not hex", kLine1 + "\n" + kLine2.substr(0, 47) + "g\n", 0600, "line 2"},
      {"one line", kLine1 + "\n", 0600, "line 2"},
      {"one line, no line feed", kLine1, 0600, "line 2"},
      {"three lines", kLine1 + "\n" + kLine2 + "\n" + kLine1 + "\n", 0600, "follows line 2"},
      {"empty line behind", kLine1 + "\n" + kLine2 + "\n\n", 0600, "follows line 2"},
      {"CRLF", kLine1 + "\r\n" + kLine2 + "\r\n", 0600, "line 1"},
      {"one long line", kLine1 + kLine2 + "\n", 0600, "line 1"},
      {"blank", "", 0600, "line 1"},
      {"spaces", " " + kLine1 + "\n" + kLine2 + "\n", 0600, "line 1"},
  };
  rdtest::TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("keys");
    // An earlier case can leave the file read-only (0400), and writing over it could then fail.
    std::remove(path.c_str());
    rdtest::writeFile(path, c.content);
    // Set explicitly, since the umask may take bits away from a file when it is created.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    TARNKEYS keys;
    char why[512] = "";
    int rc = loadTarnKeys(path.c_str(), &keys, why, sizeof why);
    if (c.reason == nullptr) {
      ASSERT_EQ(rc, 0) << why;
      EXPECT_EQ(toHex(std::string(reinterpret_cast<char *>(keys.tarndeskey1), 24)), kLine1);
      EXPECT_EQ(toHex(std::string(reinterpret_cast<char *>(keys.tarndeskey2), 24)),
                "fedcba9876543210fedcba9876543210f0e1d2c3b4a59687");
      continue;
    }
    EXPECT_EQ(rc, kResultKeyFile);
    std::string w = why;
    EXPECT_NE(w.find(path), std::string::npos) << w;
    EXPECT_NE(w.find(c.reason), std::string::npos) << w;
    // No key material in the reason.
    EXPECT_EQ(w.find(kLine1.substr(0, 8)), std::string::npos) << w;
    EXPECT_EQ(w.find(kLine2.substr(0, 8)), std::string::npos) << w;
  }
}

TEST(KeyFile, MissingFileOrDirectoryIsRefused) {
  rdtest::TempDir dir;
  TARNKEYS keys;
  char why[512] = "";
  std::string missing = dir.file("none");
  EXPECT_EQ(loadTarnKeys(missing.c_str(), &keys, why, sizeof why), kResultKeyFile);
  EXPECT_NE(std::string(why).find(missing + " cannot be opened"), std::string::npos) << why;
  // The owner may read and enter the folder, so the refusal has to come from its not being a
  // regular file.
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(loadTarnKeys(dir.path().c_str(), &keys, why, sizeof why), kResultKeyFile);
  EXPECT_NE(std::string(why).find("not a regular file"), std::string::npos) << why;
  // A caller may leave out the reason, or give too little room for it.
  EXPECT_EQ(loadTarnKeys(missing.c_str(), &keys, nullptr, 0), kResultKeyFile);
  char tiny[6];
  EXPECT_EQ(loadTarnKeys(missing.c_str(), &keys, tiny, sizeof tiny), kResultKeyFile);
  // Room for 6 bytes takes 5 characters and the terminator. tiny starts uninitialised, so strlen
  // also relies on the terminator having been written.
  EXPECT_EQ(std::strlen(tiny), sizeof tiny - 1);
}

TEST(KeyFile, EmptyPathMeansTheBuiltInDefault) {
  // With a key file at the default place the result would depend on this machine, so the test is
  // skipped.
  if (rdtest::fileExists(ROWDRAIN_KEYFILE)) GTEST_SKIP() << ROWDRAIN_KEYFILE << " exists here";
  TARNKEYS keys;
  char why[512] = "";
  EXPECT_EQ(loadTarnKeys("", &keys, why, sizeof why), kResultKeyFile);
  EXPECT_NE(std::string(why).find(ROWDRAIN_KEYFILE), std::string::npos) << why;
  EXPECT_EQ(loadTarnKeys(nullptr, &keys, why, sizeof why), kResultKeyFile);
  EXPECT_NE(std::string(why).find(ROWDRAIN_KEYFILE), std::string::npos) << why;
}

TEST(KeyFile, ScriptMakesAUsableKeyFile) {
  rdtest::TempDir dir;
  // The folder "sub" does not exist yet; the script has to make it.
  std::string path = dir.file("sub/keys");
  std::string script = rdtest::sourceDir() + "/scripts/make-keyfile.sh";
  rdtest::RunResult r = rdtest::runShell(script + " " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  // The script may say what it did, but the start of the first key must not appear in its output.
  EXPECT_EQ(r.out.find(rdtest::readFile(path).substr(0, 8)), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type. The loader refuses a file open to
  // others, so the script must create it with 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TARNKEYS keys;
  char why[512] = "";
  EXPECT_EQ(loadTarnKeys(path.c_str(), &keys, why, sizeof why), 0) << why;
  // The two keys differ from each other, and from a second file's.
  EXPECT_NE(std::memcmp(keys.tarndeskey1, keys.tarndeskey2, 24), 0);
  std::string second = dir.file("keys2");
  ASSERT_EQ(rdtest::runShell(script + " " + second).status, 0);
  EXPECT_NE(rdtest::readFile(path), rdtest::readFile(second));
  // An existing key file is never overwritten: strings enciphered under it
  // would be lost.
  std::string before = rdtest::readFile(path);
  // The second run on the same path must fail and leave the bytes as they were.
  r = rdtest::runShell(script + " " + path);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(rdtest::readFile(path), before);
}

}  // namespace
