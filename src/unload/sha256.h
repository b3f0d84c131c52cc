// SHA-256 of the bytes of the output files, for the run record. The
// program's own implementation: the compression instructions of x86
// processors that have them, the portable rounds elsewhere; both give the
// same digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA256CTX {
  uint32_t h[8];          // chaining state
  uint64_t total;         // bytes hashed so far
  unsigned char buf[64];  // a block being filled
  size_t fill;            // bytes in buf
  int hardware;           // 1: the processor's SHA instructions
};

void sha256Init(SHA256CTX *ctx);
void sha256Update(SHA256CTX *ctx, const void *data, size_t len);
// The 32-byte digest; the context must be initialised again before reuse.
void sha256Final(SHA256CTX *ctx, unsigned char digest[32]);
// The digest as 64 lower-case hexadecimal digits and a terminator.
void sha256Hex(const unsigned char digest[32], char hex[65]);

// Only for the tests: 0 forces the portable rounds in contexts initialised
// afterwards in this process, 1 allows the instructions again. Returns 1
// when the processor has them.
int sha256UseHardware(int allow);
