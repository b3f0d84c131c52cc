// The DES and Triple DES core against published known answers and against
// openssl, and the block layout of the three region routines.
#include "tarndes3/tarndes3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "support/openssl_des3.h"

namespace {

using rdtest::fromHex;
using rdtest::toHex;

const ub1 *bytes(const std::string &s) { return reinterpret_cast<const ub1 *>(s.data()); }

std::string encipherEcb(const std::string &key24, const std::string &data) {
  DES3_KEYSCHED ks;
  tarn_DES3_Key_Setup(bytes(key24), 24, &ks);
  std::string out(data.size(), '\0');
  for (size_t i = 0; i < data.size(); i += 8) {
    tarn_Ddes(bytes(data) + i, reinterpret_cast<ub1 *>(out.data()) + i, &ks);
  }
  return out;
}

std::string decipherEcb(const std::string &key24, const std::string &data) {
  DES3_KEYSCHED ks;
  tarn_DES3_Key_Unsetup(bytes(key24), 24, &ks);
  std::string out = data;
  for (size_t i = 0; i < data.size(); i += 8) {
    ub1 *block = reinterpret_cast<ub1 *>(out.data()) + i;
    tarn_Ddes(block, block, &ks);  // in place
  }
  return out;
}

std::string randomBytes(std::mt19937 &rng, size_t n) {
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

struct SingleDesCase {
  const char *key, *plain, *cipher, *source;
};

// Single DES vectors; with K1 = K2 = K3 Triple DES EDE is single DES.
const SingleDesCase kSingleDes[] = {
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405",
     "worked example of the DES rounds"},
    {"0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53", "FIPS 81 ECB example"},
    {"0e329232ea6d0d73", "8787878787878787", "0000000000000000", "classic all-zero output"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900", "SP 800-17 variable plaintext"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619", "SP 800-17 variable plaintext"},
    {"0101010101010101", "2000000000000000", "2e8653104f3834ea", "SP 800-17 variable plaintext"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d", "SP 800-17 variable key"},
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5", "SP 800-17 variable key"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b", "SP 800-17 S-box test"},
};

TEST(TripleDes, PublishedSingleDesVectorsWithThreeEqualKeys) {
  for (const auto &c : kSingleDes) {
    SCOPED_TRACE(std::string(c.key) + " " + c.source);
    std::string k = fromHex(c.key);
    std::string key24 = k + k + k;
    EXPECT_EQ(toHex(encipherEcb(key24, fromHex(c.plain))), c.cipher);
    EXPECT_EQ(toHex(decipherEcb(key24, fromHex(c.cipher))), c.plain);
  }
}

TEST(TripleDes, ThreeKeyVectorOfSp80067) {
  std::string key24 = fromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
  std::string plain = "The qufck brown fox jump";
  std::string cipher = "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900";
  EXPECT_EQ(toHex(encipherEcb(key24, plain)), cipher);
  EXPECT_EQ(decipherEcb(key24, fromHex(cipher)), plain);
}

TEST(TripleDes, AgreesWithOpensslForRandomKeysAndBlocks) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 12; ++round) {
    std::string key24 = randomBytes(rng, 24);
    std::string plain = randomBytes(rng, 8 * 6);
    SCOPED_TRACE("key " + toHex(key24));
    std::string expected = rdtest::opensslDes3Ecb(key24, plain, false);
    ASSERT_EQ(expected.size(), plain.size());
    EXPECT_EQ(toHex(encipherEcb(key24, plain)), toHex(expected));
    EXPECT_EQ(toHex(decipherEcb(key24, expected)), toHex(plain));
    // Deciphering random blocks, too: Unsetup must be the real inverse
    // direction, not only undo our own encipherment.
    EXPECT_EQ(toHex(decipherEcb(key24, plain)), toHex(rdtest::opensslDes3Ecb(key24, plain, true)));
  }
}

TEST(TripleDes, LowBitOfEveryKeyByteIsNotUsed) {
  std::mt19937 rng(7);
  std::string key24 = randomBytes(rng, 24);
  std::string flipped = key24;
  for (auto &c : flipped) c = static_cast<char>(c ^ 1);
  std::string plain = randomBytes(rng, 32);
  EXPECT_EQ(encipherEcb(key24, plain), encipherEcb(flipped, plain));
  // A change of any other bit does matter.
  std::string other = key24;
  other[5] = static_cast<char>(other[5] ^ 2);
  EXPECT_NE(encipherEcb(key24, plain), encipherEcb(other, plain));
}

TEST(TripleDes, KeybytesIsIgnoredAndSecondNameIsTheSame) {
  std::mt19937 rng(11);
  std::string key24 = randomBytes(rng, 24);
  std::string plain = randomBytes(rng, 8);
  DES3_KEYSCHED a, b;
  tarn_DES3_Key_Setup(bytes(key24), 24, &a);
  tarn_DES3_Key_Setup(bytes(key24), 16, &b);  // still three keys
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  ub1 viaDdes[8], viaEncipher[8];
  tarn_Ddes(bytes(plain), viaDdes, &a);
  tarn_DES3_encipher(bytes(plain), viaEncipher, &a);
  EXPECT_EQ(std::memcmp(viaDdes, viaEncipher, 8), 0);
}

// The region routines against openssl: every block on its own, the key
// chosen by the block's number.
TEST(TripleDes, RegionRoutinesAlternateKeysBlockByBlock) {
  std::mt19937 rng(3);
  TARNKEYS keys;
  std::string k1 = randomBytes(rng, 24), k2 = randomBytes(rng, 24);
  std::memcpy(keys.tarndeskey1, k1.data(), 24);
  std::memcpy(keys.tarndeskey2, k2.data(), 24);
  // Repeated blocks show a mix-up of the keys or of the block order.
  std::string plain64 = std::string(16, 'A') + randomBytes(rng, 48);
  std::string plain128 = plain64 + std::string(64, 'A');

  // tarn_encrypt_password: even blocks with the first key.
  std::string under1 = rdtest::opensslDes3Ecb(k1, plain64, false);
  std::string under2 = rdtest::opensslDes3Ecb(k2, plain64, false);
  ASSERT_EQ(under1.size(), 64u);
  ASSERT_EQ(under2.size(), 64u);
  std::string expected;
  for (int b = 0; b < 8; ++b) expected += (b % 2 == 0 ? under1 : under2).substr(8 * b, 8);
  std::string work = plain64;
  tarn_encrypt_password(reinterpret_cast<ub1 *>(work.data()), &keys);
  EXPECT_EQ(toHex(work), toHex(expected));
  tarn_decrypt_password(reinterpret_cast<ub1 *>(work.data()), &keys);
  EXPECT_EQ(work, plain64);

  // tarn_decrypt_sqlstmt: 128 bytes, even blocks with the second key.
  std::string enc1 = rdtest::opensslDes3Ecb(k1, plain128, false);
  std::string enc2 = rdtest::opensslDes3Ecb(k2, plain128, false);
  ASSERT_EQ(enc1.size(), 128u);
  ASSERT_EQ(enc2.size(), 128u);
  std::string stmt;
  for (int b = 0; b < 16; ++b) stmt += (b % 2 == 0 ? enc2 : enc1).substr(8 * b, 8);
  std::string guard = "\x5a\x5a\x5a\x5a";
  std::string field = stmt + guard;  // nothing behind the 128 bytes is touched
  tarn_decrypt_sqlstmt(reinterpret_cast<ub1 *>(field.data()), &keys);
  EXPECT_EQ(field, plain128 + guard);
}

}  // namespace
