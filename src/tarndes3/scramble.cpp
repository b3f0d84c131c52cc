// Content scrambling: the 8-byte-word exclusive-or of an output block with a
// key, and the unscramble run that restores a scrambled file to standard
// output. Writing scrambled blocks to files is the row writer's job.
#include "tarndes3/scramble.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "rowdrain/result_codes.h"

namespace {

constexpr int kChunk = 16384;

struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }  // read-only input
};

int writeOut(const ub1 *buf, size_t len) {
  if (std::fwrite(buf, 1, len, stdout) != len || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "cannot write the unscrambled data to standard output: %s\n",
                 std::strerror(errno));
    return kResultWrite;
  }
  return 0;
}

}  // namespace

int doCrackBuffer(ub1 *buf, int len, const ub1 *key) {
  if (key[0] == 0) return len;
  ub8 k;
  static_assert(sizeof k == kScrambleKeyBytes);
  std::memcpy(&k, key, sizeof k);  // byte order does not matter: words load alike
  int pos = 0;
  // "pos + 8 < len", not "<=": the last 1 to 8 bytes stay plain, because
  // only the final write-out of a file knows that they are its tail.
  for (; pos + 8 < len; pos += 8) {
    ub8 w;
    std::memcpy(&w, buf + pos, 8);
    w ^= k;
    std::memcpy(buf + pos, &w, 8);
  }
  return pos;
}

int doUncrackBuffer(ub1 *buf, int len, const ub1 *key) { return doCrackBuffer(buf, len, key); }

int doUncrackFile(const ub1 *fname, const ub1 *key) {
  const char *name = reinterpret_cast<const char *>(fname);
  bool useStdin = fname[0] == '-';
  std::unique_ptr<FILE, FileCloser> owned;
  FILE *in = stdin;
  if (!useStdin) {
    owned.reset(std::fopen(name, "rb"));
    if (!owned) {
      std::fprintf(stderr, "cannot open %s: %s\n", name, std::strerror(errno));
      return kResultOpen;
    }
    in = owned.get();
  }

  ub1 buf[kChunk];
  int held = 0;  // bytes carried to the front from the chunk before
  for (;;) {
    size_t want = static_cast<size_t>(kChunk - held);
    size_t got = std::fread(buf + held, 1, want, in);
    int len = held + static_cast<int>(got);
    if (got < want && std::ferror(in)) {
      // Whether the bytes read so far are the tail is unknown; better no
      // output than a wrong end.
      std::fprintf(stderr, "cannot read %s: %s\n", useStdin ? "standard input" : name,
                   std::strerror(errno));
      return kResultOpen;
    }
    int ready = doUncrackBuffer(buf, len, key);
    if (got < want) return writeOut(buf, static_cast<size_t>(len));  // the tail stays plain
    if (int rc = writeOut(buf, static_cast<size_t>(ready)); rc != 0) return rc;
    // The held bytes begin at a multiple of 8, so the next chunk's words
    // still coincide with the file's.
    held = len - ready;
    std::memmove(buf, buf + ready, static_cast<size_t>(held));
  }
}
