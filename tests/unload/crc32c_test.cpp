// CRC-32C of the run record's row checksum: the check value of the
// Castagnoli polynomial, pieces against one run, and the server's own
// CRC32C() over every byte value and over texts cut at every length, each
// through the SSE4.2 instruction (where present) and the table.
#include "unload/crc32c.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

class Crc32c : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const int present = crc32cUseHardware(GetParam());
    if (GetParam() == 1 && !present) GTEST_SKIP() << "no SSE4.2 on this processor";
  }
  void TearDown() override { crc32cUseHardware(1); }
};

TEST_P(Crc32c, CheckValueAndPieces) {
  EXPECT_EQ(crc32cUpdate(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(crc32cUpdate(0, "", 0), 0u);
  const std::string s = rdtest::everyPair().substr(0, 1000);
  const uint32_t whole = crc32cUpdate(0, s.data(), s.size());
  for (size_t cut : {0, 1, 7, 8, 9, 500, 999, 1000}) {
    uint32_t c = crc32cUpdate(0, s.data(), cut);
    c = crc32cUpdate(c, s.data() + cut, s.size() - cut);
    EXPECT_EQ(c, whole) << cut;
  }
}

TEST_P(Crc32c, AgreesWithTheServer) {
  rdtest::SqlClient sql;
  const std::string bytes = rdtest::everyByte();
  for (size_t n : {0, 1, 3, 8, 15, 16, 17, 63, 64, 255, 256}) {
    SCOPED_TRACE(n);
    std::string hex;
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
      hex.push_back(kDigits[static_cast<unsigned char>(bytes[i]) >> 4]);
      hex.push_back(kDigits[static_cast<unsigned char>(bytes[i]) & 15]);
    }
    const std::string server =
        sql.scalar("SELECT CRC32C(" + (n == 0 ? std::string("''") : "0x" + hex) + ")");
    EXPECT_EQ(std::to_string(crc32cUpdate(0, bytes.data(), n)), server);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, Crc32c, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(i.param ? "Instruction" : "Table");
                         });

}  // namespace
