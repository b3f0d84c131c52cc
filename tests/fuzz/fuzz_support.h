// What the fuzz targets share: a property check that stops the run with the
// broken property named, and a zero-terminated heap copy of the input, so
// that ASan sees any read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace rdfuzz {

[[noreturn]] inline void propertyFailed(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond)                                              \
  do {                                                                \
    if (!(cond)) ::rdfuzz::propertyFailed(#cond, __FILE__, __LINE__); \
  } while (0)

// The input up to its first zero byte (or whole), zero-terminated, in a heap
// block of exactly that size.
struct CText {
  std::unique_ptr<unsigned char[]> buf;
  size_t len = 0;

  CText(const uint8_t *data, size_t size) {
    const void *zero = std::memchr(data, 0, size);
    len = zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - data) : size;
    buf = std::make_unique<unsigned char[]>(len + 1);
    std::memcpy(buf.get(), data, len);
    buf[len] = 0;
  }
  const unsigned char *get() const { return buf.get(); }
  const char *str() const { return reinterpret_cast<const char *>(buf.get()); }
};

// Takes bytes off the front of the input for the target's own choices.
struct Reader {
  const uint8_t *data;
  size_t size;

  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

}  // namespace rdfuzz
