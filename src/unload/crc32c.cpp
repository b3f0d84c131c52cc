// CRC-32C over the reflected polynomial 0x82F63B78: eight bytes per step by
// the SSE4.2 crc32 instruction, or one table step per byte.
#include "unload/crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <nmmintrin.h>
#endif

namespace {

// crc32cUpdate inverts the running value, passes it to either the table loop or the SSE4.2 loop,
// and inverts the result. Both loops take and return the inverted form, so they are
// interchangeable between calls.
struct Table {
  uint32_t t[256];
  Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // A set low bit is shifted out and the polynomial folded in: 0x80 shifts down to 1 in seven
      // rounds, and the eighth gives 0x82F63B78.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
  }
};

uint32_t updateTable(uint32_t crc, const unsigned char *p, size_t n) {
  static const Table table;
  for (size_t i = 0; i < n; ++i) crc = table.t[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// Only this function is compiled for SSE4.2, so callers must check hardwarePresent() first;
// elsewhere the instruction faults.
__attribute__((target("sse4.2"))) uint32_t updateHardware(uint32_t crc, const unsigned char *p,
                                                          size_t n) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t word;
    // memcpy allows p to have any alignment.
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n > 0) {
    c32 = _mm_crc32_u8(c32, *p++);
    --n;
  }
  return c32;
}

bool cpuHasSse42() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && ((c >> 20) & 1);
}
#endif

int hardwarePresent() {
#if defined(__x86_64__)
  static const int present = cpuHasSse42() ? 1 : 0;
  return present;
#else
  return 0;
#endif
}

int &hardwareAllowed() {
  static int allowed = 1;
  return allowed;
}

}  // namespace

int crc32cUseHardware(int allow) {
  hardwareAllowed() = allow ? 1 : 0;
  return hardwarePresent();
}

uint32_t crc32cUpdate(uint32_t crc, const void *data, size_t n) {
  const auto *p = static_cast<const unsigned char *>(data);
  // This undoes the previous call's final inversion, so chunks chain; with n 0, crc comes back
  // unchanged.
  crc = ~crc;
#if defined(__x86_64__)
  if (hardwarePresent() && hardwareAllowed()) return ~updateHardware(crc, p, n);
#endif
  return ~updateTable(crc, p, n);
}
