// Content scrambling: the block transformation, files scrambled the way the
// row writer does it, and the unscramble run restoring them on standard output.
#include "tarndes3/scramble.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rowdrain/result_codes.h"
#include "support/test_support.h"

namespace {

// A key field as the options record holds it: 32 bytes, zero behind the text.
struct KeyField {
  ub1 b[32] = {};
  explicit KeyField(const std::string &s) {
    std::memcpy(b, s.data(), std::min<size_t>(s.size(), 31));
  }
};

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// The row writer's rule: every write-out passes its buffer through
// doCrackBuffer and writes the prefix it returns, moving the rest to the
// front; the final write-out writes everything. Write-outs happen after
// pieces of uneven sizes.
std::string scrambleLikeRowWriter(const std::string &plain, const KeyField &key) {
  static const size_t kPieces[] = {1, 3, 8, 13, 100, 4096, 5000, 7};
  std::vector<ub1> buf(8192);
  std::string out;
  size_t len = 0, off = 0, piece = 0;
  while (off < plain.size()) {
    size_t take =
        std::min({kPieces[piece++ % std::size(kPieces)], plain.size() - off, buf.size() - len});
    std::memcpy(buf.data() + len, plain.data() + off, take);
    len += take;
    off += take;
    if (off == plain.size()) break;
    int ready = doCrackBuffer(buf.data(), static_cast<int>(len), key.b);
    out.append(reinterpret_cast<char *>(buf.data()), ready);
    std::memmove(buf.data(), buf.data() + ready, len - ready);
    len -= ready;
  }
  doCrackBuffer(buf.data(), static_cast<int>(len), key.b);
  out.append(reinterpret_cast<char *>(buf.data()), len);
  return out;
}

// What a scrambled file holds by definition: byte i is plain[i] ^ key[i % 8]
// except in the tail, the bytes from the largest multiple of 8 below the
// length onwards (all of a file of 8 bytes or less).
std::string expectedScrambled(const std::string &plain, const KeyField &key) {
  if (key.b[0] == 0) return plain;
  size_t tail = plain.size() <= 8 ? 0 : (plain.size() - 1) / 8 * 8;
  std::string s = plain;
  for (size_t i = 0; i < tail; ++i) s[i] = static_cast<char>(s[i] ^ key.b[i % 8]);
  return s;
}

struct Uncracked {
  int rc = -1;
  std::string out, err;
};

// Runs doUncrackFile in a child process with standard output and error in
// files (or standard output on outPath), feeding stdinData through a pipe
// in small writes when given.
Uncracked runUncrack(const std::string &fname, const KeyField &key,
                     const std::string *stdinData = nullptr, const char *outPath = nullptr) {
  rdtest::TempDir dir;
  std::string outFile = outPath ? outPath : dir.file("out"), errFile = dir.file("err");
  std::fflush(nullptr);  // the child must not write our buffered output again
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) _exit(100);
    dup2(o, 1);
    dup2(e, 2);
    if (stdinData != nullptr) {
      int p[2];
      if (pipe(p) != 0) _exit(101);
      if (fork() == 0) {
        close(p[0]);
        for (size_t off = 0; off < stdinData->size(); off += 1000) {
          size_t n = std::min<size_t>(1000, stdinData->size() - off);
          if (write(p[1], stdinData->data() + off, n) != static_cast<ssize_t>(n)) _exit(1);
        }
        _exit(0);
      }
      close(p[1]);
      dup2(p[0], 0);
      close(p[0]);
    }
    int rc = doUncrackFile(reinterpret_cast<const ub1 *>(fname.c_str()), key.b);
    std::fflush(stdout);
    _exit(rc);
  }
  Uncracked u;
  int st = 0;
  waitpid(pid, &st, 0);
  u.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (outPath == nullptr) u.out = rdtest::readFile(outFile);
  u.err = rdtest::readFile(errFile);
  return u;
}

TEST(Scramble, BufferReturnsTheScrambledPrefix) {
  KeyField key("secret!?");
  const std::pair<int, int> cases[] = {{0, 0},  {1, 0},   {7, 0},   {8, 0},   {9, 8},    {15, 8},
                                       {16, 8}, {17, 16}, {24, 16}, {25, 24}, {100, 96}, {104, 96}};
  for (auto [len, ready] : cases) {
    SCOPED_TRACE(len);
    std::string plain = randomBytes(len, len);
    std::string buf = plain;
    EXPECT_EQ(doCrackBuffer(reinterpret_cast<ub1 *>(buf.data()), len, key.b), ready);
    EXPECT_EQ(buf.substr(ready), plain.substr(ready));  // the rest is left alone
    EXPECT_EQ(doUncrackBuffer(reinterpret_cast<ub1 *>(buf.data()), len, key.b), ready);
    EXPECT_EQ(buf, plain);
  }
  // A key whose first byte is zero scrambles nothing, whatever follows it.
  KeyField off(std::string("\0abcdefg", 8));
  std::string buf = randomBytes(40, 1), before = buf;
  EXPECT_EQ(doCrackBuffer(reinterpret_cast<ub1 *>(buf.data()), 40, off.b), 40);
  EXPECT_EQ(buf, before);
}

struct KeyCase {
  const char *name;
  std::string key;
};

TEST(Scramble, FilesRoundTripThroughTheUnscrambler) {
  const KeyCase keys[] = {
      {"eight bytes", "k3Y#9x!Q"},  {"three bytes: positions 3 to 7 stay plain", "abc"},
      {"one byte", "\xff"},         {"zero byte inside", std::string("Z\0Z\0Z\0ZZ", 8)},
      {"empty: no scrambling", ""}, {"first byte zero: no scrambling", std::string("\0nothing", 8)},
  };
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 40; ++n) sizes.push_back(n);
  for (size_t n : {16375, 16376, 16377, 16383, 16384, 16385, 16392, 16393, 32768, 32769, 40000}) {
    sizes.push_back(n);
  }
  rdtest::TempDir dir;
  for (const auto &k : keys) {
    SCOPED_TRACE(k.name);
    KeyField key(k.key);
    for (size_t n : sizes) {
      SCOPED_TRACE("size " + std::to_string(n));
      std::string plain = randomBytes(n, static_cast<unsigned>(n) + 17);
      std::string scrambled = scrambleLikeRowWriter(plain, key);
      ASSERT_EQ(scrambled, expectedScrambled(plain, key));
      std::string path = dir.file("data");
      rdtest::writeFile(path, scrambled);
      Uncracked u = runUncrack(path, key);
      EXPECT_EQ(u.rc, 0) << u.err;
      ASSERT_EQ(u.out, plain);
      EXPECT_EQ(u.err, "");
    }
  }
}

TEST(Scramble, KeyBytesPastSevenHaveNoEffect) {
  std::string plain = randomBytes(1000, 5);
  EXPECT_EQ(scrambleLikeRowWriter(plain, KeyField("12345678")),
            scrambleLikeRowWriter(plain, KeyField("12345678abcdefghijklmnop")));
}

TEST(Scramble, StandardInputFedThroughAPipe) {
  KeyField key("pipe-key");
  for (size_t n : {0, 5, 9, 16384, 16385, 40000}) {
    SCOPED_TRACE("size " + std::to_string(n));
    std::string plain = randomBytes(n, static_cast<unsigned>(n));
    std::string scrambled = scrambleLikeRowWriter(plain, key);
    Uncracked u = runUncrack("-", key, &scrambled);
    EXPECT_EQ(u.rc, 0) << u.err;
    EXPECT_EQ(u.out, plain);
  }
}

TEST(Scramble, UnreadableInputIsReportedWithoutOutput) {
  rdtest::TempDir dir;
  std::string missing = dir.file("missing.txt");
  Uncracked u = runUncrack(missing, KeyField("key"));
  EXPECT_EQ(u.rc, kResultOpen);
  EXPECT_EQ(u.out, "");
  EXPECT_NE(u.err.find(missing), std::string::npos) << u.err;
  // A directory opens but cannot be read.
  u = runUncrack(dir.path(), KeyField("key"));
  EXPECT_EQ(u.rc, kResultOpen);
  EXPECT_EQ(u.out, "");
  EXPECT_NE(u.err.find(dir.path()), std::string::npos) << u.err;
}

TEST(Scramble, FailedWriteToStandardOutputIsReported) {
  rdtest::TempDir dir;
  KeyField key("key");
  for (size_t n : {20, 40000}) {
    SCOPED_TRACE("size " + std::to_string(n));
    std::string path = dir.file("data");
    rdtest::writeFile(path, scrambleLikeRowWriter(randomBytes(n, 3), key));
    Uncracked u = runUncrack(path, key, nullptr, "/dev/full");
    EXPECT_EQ(u.rc, kResultWrite);
    EXPECT_NE(u.err.find("standard output"), std::string::npos) << u.err;
  }
}

}  // namespace
