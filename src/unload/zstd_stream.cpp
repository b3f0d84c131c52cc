// The zstd stream of an unload's output. The library's multi-threaded mode
// takes the input in jobs that its workers compress side by side; this
// thread only hands bytes over and writes what comes out, in order, as one
// zstd frame per output file.
#include "unload/zstd_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

struct ZstdStream {
  ZSTD_CCtx *cctx = nullptr;
  int fd = -1;
  std::unique_ptr<unsigned char[]> out;
  size_t outcap = 0;
  ub8 written = 0;             // compressed bytes put into fd
  SHA256CTX *sha = nullptr;    // hashes what fd took, when set
  std::mutex *lock = nullptr;  // held by every write to fd, when set
  bool nomemory = false;       // the library ran out of memory
};

namespace {

constexpr int kJobBytes = 1 << 20;

// Runs one compression step over the input and writes what it produced;
// with ZSTD_e_end it repeats until the frame is complete.
int pump(ZstdStream *zs, ZSTD_inBuffer *in, ZSTD_EndDirective mode, std::string *why) {
  for (;;) {
    ZSTD_outBuffer outb{zs->out.get(), zs->outcap, 0};
    const size_t left = ZSTD_compressStream2(zs->cctx, &outb, in, mode);
    if (ZSTD_isError(left)) {
      zs->nomemory = ZSTD_getErrorCode(left) == ZSTD_error_memory_allocation;
      *why = ZSTD_getErrorName(left);
      return -1;
    }
    int err = 0;
    if (outb.pos > 0 && !writeLocked(zs->lock, zs->fd, zs->out.get(), outb.pos, &err, zs->sha)) {
      *why = std::strerror(err);
      return -1;
    }
    zs->written += outb.pos;
    // Continue: done once the input is taken. End: done once nothing is left
    // to flush.
    if (mode == ZSTD_e_end ? left == 0 : in->pos == in->size) return 0;
  }
}

void freeStream(ZstdStream *zs) {
  if (zs->cctx != nullptr) ZSTD_freeCCtx(zs->cctx);
  if (zs->fd >= 0) ::close(zs->fd);
  delete zs;
}

}  // namespace

ZstdStream *startZstdStream(int fd, int level, int threads, std::string *why, SHA256CTX *sha,
                            std::mutex *lock) {
  auto *zs = new (std::nothrow) ZstdStream;
  if (zs == nullptr) {
    *why = std::strerror(ENOMEM);
    return nullptr;
  }
  zs->sha = sha;
  zs->lock = lock;
  zs->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (zs->fd < 0) {
    *why = std::strerror(errno);
    freeStream(zs);
    return nullptr;
  }
  zs->cctx = ZSTD_createCCtx();
  zs->outcap = ZSTD_CStreamOutSize();
  zs->out.reset(new (std::nothrow) unsigned char[zs->outcap]);
  if (zs->cctx == nullptr || !zs->out) {
    *why = std::strerror(ENOMEM);
    freeStream(zs);
    return nullptr;
  }
  level = std::clamp(level, 1, ZSTD_maxCLevel());
  size_t rc = ZSTD_CCtx_setParameter(zs->cctx, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_setParameter(zs->cctx, ZSTD_c_checksumFlag, 1);
  if (ZSTD_isError(rc)) {
    *why = ZSTD_getErrorName(rc);
    freeStream(zs);
    return nullptr;
  }
  // A library built without threads refuses workers; it then compresses in
  // this thread, which is slower but the same bytes for the reader.
  if (threads > 0 && !ZSTD_isError(ZSTD_CCtx_setParameter(zs->cctx, ZSTD_c_nbWorkers, threads))) {
    // Jobs of 1 MiB instead of the level's default (several MiB): every
    // worker has work sooner, the last job that the end of a file waits for
    // is short, and the buffers held per worker stay small.
    ZSTD_CCtx_setParameter(zs->cctx, ZSTD_c_jobSize, kJobBytes);
  }
  return zs;
}

bool zstdOutOfMemory(const ZstdStream *zs) { return zs->nomemory; }

int writeZstdStream(ZstdStream *zs, const text *buf, size_t n, std::string *why) {
  ZSTD_inBuffer in{buf, n, 0};
  return pump(zs, &in, ZSTD_e_continue, why);
}

int endZstdStream(ZstdStream *zs, bool finish, ub8 *outbytes, std::string *why) {
  int rc = 0;
  if (finish) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    rc = pump(zs, &in, ZSTD_e_end, why);
  }
  *outbytes = zs->written;
  const int fd = zs->fd;
  zs->fd = -1;
  if (::close(fd) != 0 && rc == 0) {
    *why = std::strerror(errno);
    rc = -1;
  }
  freeStream(zs);
  return rc;
}

bool writeAllBytes(int fd, const unsigned char *p, size_t n, int *err, SHA256CTX *sha) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (sha != nullptr) sha256Update(sha, p, static_cast<size_t>(w));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool writeLocked(std::mutex *lock, int fd, const unsigned char *p, size_t n, int *err,
                 SHA256CTX *sha) {
  if (lock == nullptr) return writeAllBytes(fd, p, n, err, sha);
  std::lock_guard<std::mutex> hold(*lock);
  return writeAllBytes(fd, p, n, err, sha);
}
