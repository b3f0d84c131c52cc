// The zstd stream of an unload's output: bytes in, zstd frames out to a
// descriptor, compressed by the library's own worker threads. Names,
// opening and closing of the file or pipe under it are the output layer's.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "rowdrain/types.h"
#include "unload/sha256.h"

struct ZstdStream;

// Starts a stream over a duplicate of descriptor fd (the caller keeps and
// closes its own) at level (clamped to the library's range) with the given
// worker threads (0 = none: the caller's thread compresses). Null when it
// cannot be set up; *why then says why. With sha, every byte written to
// the descriptor is also hashed into it.
// With lock, every write to the descriptor holds it.
ZstdStream *startZstdStream(int fd, int level, int threads, std::string *why,
                            SHA256CTX *sha = nullptr, std::mutex *lock = nullptr);
// Compresses n bytes; 0, or -1 with the reason in *why (the stream is then
// unusable and only endZstdStream may follow).
int writeZstdStream(ZstdStream *zs, const text *buf, size_t n, std::string *why);
// The last failure was the library's want of memory (its worker threads
// start with the first bytes, and a thread that cannot start is one).
bool zstdOutOfMemory(const ZstdStream *zs);
// With finish the frame is ended and written out; then the stream is freed
// and its descriptor closed. *outbytes receives the compressed bytes that
// were written. 0, or -1 with the reason in *why.
int endZstdStream(ZstdStream *zs, bool finish, ub8 *outbytes, std::string *why);

// Writes all n bytes to fd, again after EINTR and short writes; false with
// *err set to errno when a write fails. The bytes the descriptor took are
// hashed into sha when there is one. The gzip and zstd streams share it.
bool writeAllBytes(int fd, const unsigned char *p, size_t n, int *err, SHA256CTX *sha = nullptr);
// writeAllBytes holding lock, when there is one.
bool writeLocked(std::mutex *lock, int fd, const unsigned char *p, size_t n, int *err,
                 SHA256CTX *sha);
