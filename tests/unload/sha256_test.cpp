// SHA-256 of the run record: the FIPS 180 examples, every length around the
// block edges against sha256sum, and updates in any cut against one update;
// each through the processor's instructions (where present) and the
// portable rounds.
#include "unload/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

// Hashes known inputs and compares the lowercase hex text with published digests or with what
// sha256sum prints. hexOf runs a fresh context through init, updates of at most step bytes, final
// and hex, so one input can be cut in different ways. step must not be zero, or the loop would not
// advance; empty input makes no update call at all. The parameterized fixture picks the hardware
// or portable rounds before a test body runs, and both test bodies go through hexOf.
std::string hexOf(const std::string &data, size_t step) {
  SHA256CTX ctx;
  sha256Init(&ctx);
  for (size_t off = 0; off < data.size(); off += step) {
    sha256Update(&ctx, data.data() + off, std::min(step, data.size() - off));
  }
  unsigned char d[32];
  char hex[65];
  sha256Final(&ctx, d);
  sha256Hex(d, hex);
  return hex;
}

class Sha256 : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const int present = sha256UseHardware(GetParam());
    if (GetParam() == 1 && !present) GTEST_SKIP() << "no SHA instructions on this processor";
  }
  // The choice is not tied to a context, so it would outlast the test; hardware use is asked for
  // again here.
  void TearDown() override { sha256UseHardware(1); }
};

TEST_P(Sha256, FipsExamples) {
  struct Case {
    std::string input;
    const char *digest;
  };
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    // One more than the size keeps the step above zero for the empty input and still passes the
    // whole text in one update.
    EXPECT_EQ(hexOf(c.input, c.input.size() + 1), c.digest);
    // 7 does not divide 64, so updates straddle block edges.
    EXPECT_EQ(hexOf(c.input, 7), c.digest);
    EXPECT_EQ(hexOf(c.input, 64), c.digest);
  }
}

TEST_P(Sha256, EveryLengthAroundTheBlockEdgesAgreesWithSha256sum) {
  rdtest::TempDir dir;
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>((i * 131 + 7) & 0xff));
  // Padding takes at least 9 bytes: 55 + 9 fills one block exactly, while 56 needs a second; 119
  // and 120 do the same one block later.
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 200, 300}) {
    SCOPED_TRACE(n);
    const std::string part = data.substr(0, n);
    const std::string f = dir.file("d" + std::to_string(n));
    rdtest::writeFile(f, part);
    // cut keeps the 64 digits and the line feed, hence the "\n" added to the results below.
    const std::string ref = rdtest::runShell("sha256sum " + f + " | cut -c1-64").out;
    EXPECT_EQ(hexOf(part, n + 1) + "\n", ref);
    for (size_t step : {1, 3, 63, 65}) EXPECT_EQ(hexOf(part, step) + "\n", ref) << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, Sha256, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(i.param ? "Instructions" : "Portable");
                         });

}  // namespace
