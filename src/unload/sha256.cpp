// SHA-256 (FIPS 180-4): the portable compression function, and one that
// uses the SHA extensions of x86 processors (SHA-NI), chosen once per
// context by what the processor reports.
#include "unload/sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Turns a byte stream of any length into a 32-byte digest or its hex text. sha256Init must come
// first; it sets the starting state and fixes the context's compression routine. sha256Update then
// passes whole 64-byte blocks to compress, which folds them into ctx->h, and keeps the remainder
// in ctx->buf for the next call. sha256Final pads through that same path and writes out the state,
// so a context needs a new sha256Init before it hashes another message.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1..31, since a shift by 32 is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compressPortable(uint32_t h[8], const unsigned char *p, size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Words are big-endian whatever the host: bytes 61 62 63 80 give 0x61626380. Widening before
      // the shift keeps a high first byte out of the sign bit of int.
      w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) |
             (uint32_t{p[4 * i + 2]} << 8) | uint32_t{p[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 =
          k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from the last variable back, so each takes its neighbour's old value; e
      // must read d before d is replaced.
      k = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
  }
}

#if defined(__x86_64__)
// Four rounds per sha256rnds2 pair; the message schedule by sha256msg1/2.
// The state is kept as the instructions want it: ABEF and CDGH.
__attribute__((target("sha,sse4.1"))) void compressHardware(uint32_t h[8], const unsigned char *p,
                                                            size_t blocks) {
  // Reverses the bytes within each 32-bit lane, giving the big-endian words that the portable loop
  // builds by shifts.
  const __m128i shuf = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&h[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&h[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

  for (; blocks > 0; --blocks, p += 64) {
    const __m128i save0 = state0;
    const __m128i save1 = state1;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), shuf);
    }
    // Unrolled, the four schedule groups stay in registers.
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
      __m128i &cur = m[r & 3];
      __m128i msg =
          _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i *>(&kRound[4 * r])));
      // Two rounds use the low two words of msg. The result is the new ABEF, while the old ABEF
      // serves as CDGH, so the registers swap roles here and the second call swaps them back.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
      // Round group 11 produces W[60..63], the last words needed. Each new group overwrites the
      // one just consumed, so m always holds the latest sixteen words.
      if (r < 12) {
        // The schedule of the words four groups on: W[t+16] from the four
        // groups starting at this one.
        __m128i next = _mm_sha256msg1_epu32(cur, m[(r + 1) & 3]);
        // Adds the W[t-7] terms, which straddle two groups: for r = 0 these are W[9..12].
        next = _mm_add_epi32(next, _mm_alignr_epi8(m[(r + 3) & 3], m[(r + 2) & 3], 4));
        cur = _mm_sha256msg2_epu32(next, m[(r + 3) & 3]);
      }
    }
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  // Must precede the next line, which overwrites the DCHG value that both need.
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF -> HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&h[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&h[4]), state1);
}

bool cpuHasSha() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  // Read before the second query, which reuses b.
  const bool sha = (b >> 29) & 1;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse41 = (c >> 19) & 1;
  // The byte shuffle and alignr need SSSE3, the blend SSE4.1.
  const bool ssse3 = (c >> 9) & 1;
  return sha && sse41 && ssse3;
}
#endif

// Set once from the processor, changed only by the tests' switch.
int &hardwareAllowed() {
  static int allowed = 1;
  return allowed;
}

int hardwarePresent() {
#if defined(__x86_64__)
  static const int present = cpuHasSha() ? 1 : 0;
  return present;
#else
  return 0;
#endif
}

// Both routines keep ctx->h in plain a..h order between calls, so callers need not know which one
// ran.
void compress(SHA256CTX *ctx, const unsigned char *p, size_t blocks) {
#if defined(__x86_64__)
  if (ctx->hardware) {
    compressHardware(ctx->h, p, blocks);
    return;
  }
#endif
  compressPortable(ctx->h, p, blocks);
}

}  // namespace

// Affects only contexts initialised afterwards. The result tells whether the processor has the
// instructions, not whether they are now allowed.
int sha256UseHardware(int allow) {
  hardwareAllowed() = allow ? 1 : 0;
  return hardwarePresent();
}

void sha256Init(SHA256CTX *ctx) {
  static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(ctx->h, kInit, sizeof kInit);
  ctx->total = 0;
  ctx->fill = 0;
  ctx->hardware = hardwarePresent() && hardwareAllowed();
}

void sha256Update(SHA256CTX *ctx, const void *data, size_t len) {
  const auto *p = static_cast<const unsigned char *>(data);
  ctx->total += len;
  if (ctx->fill > 0) {
    // With fill 60 and len 100, 4 bytes complete the buffer, 64 are compressed straight from the
    // input and 32 are buffered. Between calls fill stays in 0..63.
    const size_t take = len < 64 - ctx->fill ? len : 64 - ctx->fill;
    std::memcpy(ctx->buf + ctx->fill, p, take);
    ctx->fill += take;
    p += take;
    len -= take;
    if (ctx->fill < 64) return;
    compress(ctx, ctx->buf, 1);
    ctx->fill = 0;
  }
  if (len >= 64) {
    compress(ctx, p, len / 64);
    p += len / 64 * 64;
    len %= 64;
  }
  if (len > 0) {
    std::memcpy(ctx->buf, p, len);
    ctx->fill = len;
  }
}

void sha256Final(SHA256CTX *ctx, unsigned char digest[32]) {
  // Taken before padding, because sha256Update adds the padding to total as well.
  const uint64_t bits = ctx->total * 8;
  unsigned char pad[72] = {0x80};
  // Leaves room for the 8-byte length at the block's end. Fill 55 needs 1 padding byte; fill 56
  // needs 64, spilling into a second block and using all 72 bytes of pad.
  const size_t padlen = ctx->fill < 56 ? 56 - ctx->fill : 120 - ctx->fill;
  // The length goes in big-endian: a 3-byte message has padlen 53, and its 24 bits land in
  // pad[60].
  for (int i = 0; i < 8; ++i) pad[padlen + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  const uint64_t total = ctx->total;
  sha256Update(ctx, pad, padlen + 8);
  ctx->total = total;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(ctx->h[i] >> (24 - 8 * j));
  }
}

// Writes 64 lowercase digits, high nibble first, plus the terminator: 0xa7 becomes "a7".
void sha256Hex(const unsigned char digest[32], char hex[65]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 15];
  }
  hex[64] = 0;
}
