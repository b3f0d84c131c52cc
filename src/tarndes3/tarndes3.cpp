// The DES block cipher of FIPS 46-3 and three-key Triple DES (encipher K1,
// decipher K2, encipher K3) in ECB, one 8-byte block at a time, and the region
// routines of the log-on string form. Where the keys come from is not our job.
#include "tarndes3/tarndes3.h"

#include <cstring>

namespace {

// The tables below are copied from FIPS 46-3 as printed there: bit positions
// count from 1, bit 1 being the most significant bit of the first byte.

// clang-format off
// Laid out in the rows of the standard's tables, so that they can be compared.
constexpr ub1 kIp[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17,  9, 1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7};

constexpr ub1 kP[32] = {
    16,  7, 20, 21,
    29, 12, 28, 17,
     1, 15, 23, 26,
     5, 18, 31, 10,
     2,  8, 24, 14,
    32, 27,  3,  9,
    19, 13, 30,  6,
    22, 11,  4, 25};

// S1 to S8, four rows of 16 each.
constexpr ub1 kSbox[8][4][16] = {
    {{14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7},
     { 0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8},
     { 4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0},
     {15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13}},
    {{15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10},
     { 3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5},
     { 0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15},
     {13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9}},
    {{10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8},
     {13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1},
     {13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7},
     { 1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12}},
    {{ 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15},
     {13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9},
     {10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4},
     { 3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14}},
    {{ 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9},
     {14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6},
     { 4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14},
     {11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3}},
    {{12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11},
     {10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8},
     { 9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6},
     { 4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13}},
    {{ 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1},
     {13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6},
     { 1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2},
     { 6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12}},
    {{13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7},
     { 1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2},
     { 7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8},
     { 2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}}};

constexpr ub1 pc1[56] = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4};

constexpr ub1 pc2[48] = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32};
// clang-format on

constexpr ub1 kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr ub1 bytebit[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Bit j (0-based from the top) of a 24-bit half round key.
constexpr ub4 bigbyte[24] = {0x800000, 0x400000, 0x200000, 0x100000, 0x80000, 0x40000,
                             0x20000,  0x10000,  0x8000,   0x4000,   0x2000,  0x1000,
                             0x800,    0x400,    0x200,    0x100,    0x80,    0x40,
                             0x20,     0x10,     0x8,      0x4,      0x2,     0x1};

// Cumulative left rotations of C and D before round i.
struct RotTable {
  ub1 v[16];
};
constexpr RotTable makeTotrot() {
  RotTable t{};
  int sum = 0;
  for (int i = 0; i < 16; ++i) {
    sum += kShifts[i];
    t.v[i] = static_cast<ub1>(sum);
  }
  return t;
}
constexpr RotTable totrot = makeTotrot();
static_assert(totrot.v[15] == 28, "the shifts of one schedule add up to a full turn");

struct PermTable {
  ub1 v[64];
};
// The final permutation is the inverse of the initial one.
constexpr PermTable makeFp() {
  PermTable t{};
  for (int i = 0; i < 64; ++i) t.v[kIp[i] - 1] = static_cast<ub1>(i + 1);
  return t;
}
constexpr PermTable kFp = makeFp();
static_assert(kFp.v[0] == 40 && kFp.v[1] == 8 && kFp.v[63] == 25, "IP^-1 as printed in FIPS 46-3");

// S-box s merged with P: entry x is P applied to the S-box output for the
// 6-bit input x (first E bit most significant) in its place in the 32 bits.
struct SpTable {
  ub4 v[64];
};
constexpr SpTable makeSp(int s) {
  SpTable t{};
  for (int x = 0; x < 64; ++x) {
    int row = ((x >> 4) & 2) | (x & 1);
    int col = (x >> 1) & 15;
    ub4 sout = static_cast<ub4>(kSbox[s][row][col]) << (28 - 4 * s);
    ub4 out = 0;
    for (int j = 0; j < 32; ++j) {
      if ((sout >> (32 - kP[j])) & 1) out |= 1u << (31 - j);
    }
    t.v[x] = out;
  }
  return t;
}
constexpr SpTable SP1 = makeSp(0), SP2 = makeSp(1), SP3 = makeSp(2), SP4 = makeSp(3);
constexpr SpTable SP5 = makeSp(4), SP6 = makeSp(5), SP7 = makeSp(6), SP8 = makeSp(7);

constexpr bool sboxRowsArePermutations() {
  for (const auto &box : kSbox) {
    for (const auto &row : box) {
      int seen = 0;
      for (ub1 v : row) seen |= 1 << v;
      if (seen != 0xffff) return false;
    }
  }
  return true;
}
static_assert(sboxRowsArePermutations(), "a mistyped S-box entry");

constexpr ub4 rotl(ub4 v, int n) { return (v << n) | (v >> (32 - n)); }

// Packs one round key, given as its two 24-bit halves, into two schedule words:
// the 6-bit groups 1, 3, 5, 7 into the bytes of the first word from the top,
// groups 2, 4, 6, 8 likewise into the second, as tarn_desfunc takes them.
void tarn_cookey(ub4 raw0, ub4 raw1, ub4 *cooked) {
  auto group = [&](int g) {  // g from 1 to 8
    ub4 half = g <= 4 ? raw0 : raw1;
    return (half >> (6 * (3 - (g - 1) % 4))) & 0x3f;
  };
  cooked[0] = group(1) << 24 | group(3) << 16 | group(5) << 8 | group(7);
  cooked[1] = group(2) << 24 | group(4) << 16 | group(6) << 8 | group(8);
}

ub8 permute64(ub8 in, const ub1 *table) {
  ub8 out = 0;
  for (int j = 0; j < 64; ++j) {
    if ((in >> (64 - table[j])) & 1) out |= ub8{1} << (63 - j);
  }
  return out;
}

// One DES pass over the two halves of a block with the 32 schedule words.
void tarn_desfunc(ub4 *block, const ub4 *keys) {
  ub8 ip = permute64(ub8{block[0]} << 32 | block[1], kIp);
  ub4 left = static_cast<ub4>(ip >> 32);
  ub4 right = static_cast<ub4>(ip);
  for (int round = 0; round < 16; ++round) {
    // E takes the groups of 6 overlapping bits around each 4 bits of the
    // half; rotating by 29 (then by 1) puts the odd (even) groups at the
    // bottom of the four bytes, where the round key words hold theirs.
    ub4 work = rotl(right, 29) ^ keys[0];
    ub4 fval = SP1.v[(work >> 24) & 0x3f] | SP3.v[(work >> 16) & 0x3f] | SP5.v[(work >> 8) & 0x3f] |
               SP7.v[work & 0x3f];
    work = rotl(right, 1) ^ keys[1];
    fval |= SP2.v[(work >> 24) & 0x3f] | SP4.v[(work >> 16) & 0x3f] | SP6.v[(work >> 8) & 0x3f] |
            SP8.v[work & 0x3f];
    keys += 2;
    ub4 next = left ^ fval;
    left = right;
    right = next;
  }
  // The last round does not swap: the output is R16 L16.
  ub8 out = permute64(ub8{right} << 32 | left, kFp.v);
  block[0] = static_cast<ub4>(out >> 32);
  block[1] = static_cast<ub4>(out);
}

void tarn_scrunch(const ub1 *outof, ub4 *into) {
  for (int h = 0; h < 2; ++h) {
    into[h] = ub4{outof[4 * h]} << 24 | ub4{outof[4 * h + 1]} << 16 | ub4{outof[4 * h + 2]} << 8 |
              ub4{outof[4 * h + 3]};
  }
}

void tarn_unscrun(const ub4 *outof, ub1 *into) {
  for (int h = 0; h < 2; ++h) {
    for (int b = 0; b < 4; ++b) into[4 * h + b] = static_cast<ub1>(outof[h] >> (24 - 8 * b));
  }
}

// Deciphers (or enciphers) count blocks, even ones under evenkey and odd ones
// under oddkey, each on its own.
void cipherRegion(ub1 *region, int count, const ub1 *evenkey, const ub1 *oddkey, bool decipher) {
  DES3_KEYSCHED ks[2];
  if (decipher) {
    tarn_DES3_Key_Unsetup(evenkey, 24, &ks[0]);
    tarn_DES3_Key_Unsetup(oddkey, 24, &ks[1]);
  } else {
    tarn_DES3_Key_Setup(evenkey, 24, &ks[0]);
    tarn_DES3_Key_Setup(oddkey, 24, &ks[1]);
  }
  for (int i = 0; i < count; ++i) tarn_Ddes(region + 8 * i, region + 8 * i, &ks[i & 1]);
  explicit_bzero(ks, sizeof ks);  // the schedules are the keys
}

}  // namespace

void tarn_deskey(const ub1 *key, ub4 *ks, int edf) {
  ub1 pc1m[56];  // the key bits after PC-1: C in 0..27, D in 28..55
  ub1 pcr[56];   // C and D rotated for the round
  for (int j = 0; j < 56; ++j) {
    int l = pc1[j] - 1;
    pc1m[j] = (key[l >> 3] & bytebit[l & 7]) ? 1 : 0;
  }
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 28; ++j) {
      int l = j + totrot.v[i];
      pcr[j] = pc1m[l < 28 ? l : l - 28];
      pcr[j + 28] = pc1m[28 + (l < 28 ? l : l - 28)];
    }
    ub4 raw0 = 0, raw1 = 0;
    for (int j = 0; j < 24; ++j) {
      if (pcr[pc2[j] - 1]) raw0 |= bigbyte[j];
      if (pcr[pc2[j + 24] - 1]) raw1 |= bigbyte[j];
    }
    // Deciphering runs the same rounds with the round keys in reverse order.
    int slot = edf == 1 ? 15 - i : i;
    tarn_cookey(raw0, raw1, ks + 2 * slot);
  }
  explicit_bzero(pc1m, sizeof pc1m);
  explicit_bzero(pcr, sizeof pcr);
}

void tarn_DES3_Key_Setup(const ub1 *keyin, int keybytes, DES3_KEYSCHED *ks) {
  (void)keybytes;
  tarn_deskey(keyin, ks->KnL, 0);
  tarn_deskey(keyin + 8, ks->KnR, 1);
  tarn_deskey(keyin + 16, ks->Kn3, 0);
}

void tarn_DES3_Key_Unsetup(const ub1 *keyin, int keybytes, DES3_KEYSCHED *ks) {
  (void)keybytes;
  tarn_deskey(keyin + 16, ks->KnL, 1);
  tarn_deskey(keyin + 8, ks->KnR, 0);
  tarn_deskey(keyin, ks->Kn3, 1);
}

void tarn_Ddes(const ub1 *from, ub1 *into, const DES3_KEYSCHED *ks) {
  ub4 work[2];
  tarn_scrunch(from, work);
  tarn_desfunc(work, ks->KnL);
  tarn_desfunc(work, ks->KnR);
  tarn_desfunc(work, ks->Kn3);
  tarn_unscrun(work, into);
}

void tarn_DES3_encipher(const ub1 *in, ub1 *out, const DES3_KEYSCHED *ks) {
  tarn_Ddes(in, out, ks);
}

void tarn_encrypt_password(ub1 *pwd, const TARNKEYS *keys) {
  cipherRegion(pwd, 8, keys->tarndeskey1, keys->tarndeskey2, false);
}

void tarn_decrypt_password(ub1 *pwd, const TARNKEYS *keys) {
  cipherRegion(pwd, 8, keys->tarndeskey1, keys->tarndeskey2, true);
}

void tarn_decrypt_sqlstmt(ub1 *pwd, const TARNKEYS *keys) {
  // The keys trade places here: even blocks go with the second key.
  cipherRegion(pwd, 16, keys->tarndeskey2, keys->tarndeskey1, true);
}
