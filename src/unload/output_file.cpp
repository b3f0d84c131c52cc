// Output files of an unload: name pattern expansion, opening files, append
// files and command pipes, the gzip stream over them, checked writes and
// closes, and the progress line. Cutting into pieces is the row writer's.
#include "unload/output_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "rowdrain/result_codes.h"
#include "rowdrain/stop_signals.h"
#include "unload/sha256.h"
#include "unload/zstd_stream.h"

namespace {

constexpr int kMessageMax = 1536;  // two names and a system error fit

__attribute__((format(printf, 2, 3))) void giveMessage(MYDATABASE *db, const char *fmt, ...) {
  if (db == nullptr || db->msgfunc == nullptr) return;
  char buf[kMessageMax];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  db->msgfunc(db->context, reinterpret_cast<text *>(buf));
}

// Appends to a name buffer of kNameMax bytes; past 511 bytes it keeps what
// fits and remembers the overflow, so the name is refused, never cut.
struct NameBuilder {
  text *buf;
  size_t pos;
  bool overflow;

  void put(const char *s, size_t n) {
    const size_t room = static_cast<size_t>(kNameMax - 1) - pos;
    if (n > room) {
      n = room;
      overflow = true;
    }
    std::memcpy(buf + pos, s, n);
    pos += n;
  }
  void putInt(long long v) {
    char num[32];
    const int n = std::snprintf(num, sizeof num, "%lld", v);
    put(num, static_cast<size_t>(n));
  }
  void putPadded(int v, int width) {
    char num[32];
    const int n = std::snprintf(num, sizeof num, "%0*d", width, v);
    put(num, static_cast<size_t>(n));
  }
};

// What a message calls the output: the file without its "+", the command
// without its "-".
void describeOutput(const OUTSTREAM *out, char *buf, size_t buflen) {
  if (out->isstdout) {
    std::snprintf(buf, buflen, "standard output");
  } else if (out->ispipe) {
    std::snprintf(buf, buflen, "command %s", out->name + 1);
  } else if (out->name[0] == '+') {
    std::snprintf(buf, buflen, "file %s", out->name + 1);
  } else {
    std::snprintf(buf, buflen, "file %s", out->name);
  }
}

// Closes a stream from openExpandedName; 0, or -1 with the reason in why.
// A pipe is flushed before pclose because pclose reports only the command's
// wait status and would swallow a failed flush (a dead reader, EPIPE).
int closeStream(FILE *fp, int ispipe, char *why, size_t whylen) {
  if (!ispipe) {
    if (std::fclose(fp) != 0) {
      std::snprintf(why, whylen, "%s", std::strerror(errno));
      return -1;
    }
    return 0;
  }
  int rc = 0;
  if (std::fflush(fp) != 0) {
    std::snprintf(why, whylen, "%s", std::strerror(errno));
    rc = -1;
  }
  const int status = pclose(fp);
  if (rc != 0) return rc;
  if (status == -1) {
    std::snprintf(why, whylen, "%s", std::strerror(errno));
    return -1;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  if (WIFSIGNALED(status)) {
    std::snprintf(why, whylen, "the command was ended by signal %d", WTERMSIG(status));
  } else {
    std::snprintf(why, whylen, "the command exited with status %d", WEXITSTATUS(status));
  }
  return -1;
}

// Parallel gzip: the output is cut into blocks of kGzipBlock bytes, which
// worker threads compress at the chosen level as raw deflate data, each primed with
// the 32 KiB before it as dictionary and ended with a sync flush (the last
// with the final block), so that the blocks joined in order form one deflate
// stream. A writer thread puts them into the file in order between the gzip
// header and the trailer, whose CRC it combines from the blocks' CRCs. The
// caller only copies bytes into the current block; errors of the threads are
// kept and reported by the caller, once.
constexpr size_t kGzipBlock = 128 * 1024;
constexpr size_t kGzipDict = 32 * 1024;
constexpr int kMaxAutoThreads = 32;

struct GzipJob {
  std::unique_ptr<unsigned char[]> in;  // dictionary, then the block's data
  size_t dictlen = 0;
  size_t len = 0;  // data bytes
  std::unique_ptr<unsigned char[]> out;
  size_t outcap = 0;
  size_t outlen = 0;
  uLong crc = 0;
  bool last = false;
  bool done = false;
  bool abandon = false;  // no data: the writer ends without the trailer
  int zrc = Z_OK;
};

struct ParallelGzip {
  int fd = -1;                 // the descriptor compressed bytes go to; closed here
  int level = 6;               // deflate level, 1..9
  ub8 written = 0;             // compressed bytes put into fd, by the writer
  SHA256CTX *sha = nullptr;    // hashes what fd took, by the writer, when set
  std::mutex *lock = nullptr;  // held by every write to fd, when set
  std::vector<std::thread> workers;
  std::thread writer;
  std::mutex mu;
  std::condition_variable workReady;  // a job waits for a worker
  std::condition_variable jobDone;    // a job is compressed
  std::condition_variable jobFree;    // a job can be filled again
  std::deque<GzipJob *> todo;         // waiting for a worker
  std::deque<GzipJob *> order;        // submitted, in output order
  std::vector<GzipJob *> spare;       // ready to be filled
  std::vector<std::unique_ptr<GzipJob>> jobs;
  bool stop = false;      // workers end once todo is empty
  bool finished = false;  // the last block was written, or writing gave up
  std::atomic<bool> failed{false};
  std::string why;         // the first failure, for the caller's message
  GzipJob *cur = nullptr;  // the block being filled by the caller

  void fail(const char *reason) {
    // Under mu.
    if (!failed.load()) why = reason;
    failed.store(true);
  }
};

void runGzipWorker(ParallelGzip *pg) {
  z_stream zs{};
  const int initrc = deflateInit2(&zs, pg->level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  for (;;) {
    GzipJob *job;
    {
      std::unique_lock<std::mutex> lock(pg->mu);
      pg->workReady.wait(lock, [&] { return !pg->todo.empty() || pg->stop; });
      if (pg->todo.empty()) break;
      job = pg->todo.front();
      pg->todo.pop_front();
    }
    int rc = initrc;
    if (rc == Z_OK) rc = deflateReset(&zs);
    if (rc == Z_OK && job->dictlen > 0) {
      rc = deflateSetDictionary(&zs, job->in.get(), static_cast<uInt>(job->dictlen));
    }
    job->crc = crc32(0, job->in.get() + job->dictlen, static_cast<uInt>(job->len));
    if (rc == Z_OK) {
      // Room for the worst case plus the flush markers; deflate is called
      // again should it still run short.
      const size_t need = deflateBound(&zs, job->len) + 64;
      if (job->outcap < need) {
        job->out.reset(new (std::nothrow) unsigned char[need]);
        job->outcap = job->out ? need : 0;
      }
      if (!job->out) rc = Z_MEM_ERROR;
    }
    if (rc == Z_OK) {
      zs.next_in = job->in.get() + job->dictlen;
      zs.avail_in = static_cast<uInt>(job->len);
      zs.next_out = job->out.get();
      zs.avail_out = static_cast<uInt>(job->outcap);
      const int flush = job->last ? Z_FINISH : Z_SYNC_FLUSH;
      rc = deflate(&zs, flush);
      if (job->last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0)) {
        rc = Z_OK;
      } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
        rc = Z_BUF_ERROR;  // deflateBound is an upper bound: not expected
      }
      job->outlen = job->outcap - zs.avail_out;
    }
    {
      std::lock_guard<std::mutex> lock(pg->mu);
      job->zrc = rc;
      job->done = true;
    }
    pg->jobDone.notify_all();
  }
  if (initrc == Z_OK) deflateEnd(&zs);
}

void putLittle32(unsigned char *p, uLong v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

void runGzipWriter(ParallelGzip *pg) {
  // Header: no name, no time stamp, OS Unix, as gzip streams of zlib have.
  static const unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  bool headerDone = false;
  bool broken = false;
  uLong crc = crc32(0, nullptr, 0);
  uLong isize = 0;
  ub8 written = 0;
  for (;;) {
    GzipJob *job;
    {
      std::unique_lock<std::mutex> lock(pg->mu);
      pg->jobDone.wait(lock, [&] { return !pg->order.empty() && pg->order.front()->done; });
      job = pg->order.front();
      pg->order.pop_front();
      if (job->abandon) {
        job->abandon = false;
        job->done = false;
        pg->spare.push_back(job);
        pg->finished = true;
        return;
      }
    }
    int err = 0;
    const char *reason = nullptr;
    if (!broken && job->zrc != Z_OK) {
      reason = zError(job->zrc);
    } else if (!broken) {
      if (!headerDone && !writeLocked(pg->lock, pg->fd, kHeader, sizeof kHeader, &err, pg->sha)) {
        reason = std::strerror(err);
      } else if (!writeLocked(pg->lock, pg->fd, job->out.get(), job->outlen, &err, pg->sha)) {
        reason = std::strerror(err);
      }
      if (reason == nullptr) written += (headerDone ? 0 : sizeof kHeader) + job->outlen;
      headerDone = true;
      crc = crc32_combine(crc, job->crc, static_cast<z_off_t>(job->len));
      isize += static_cast<uLong>(job->len);
      if (reason == nullptr && job->last) {
        unsigned char trailer[8];
        putLittle32(trailer, crc);
        putLittle32(trailer + 4, isize & 0xffffffffUL);
        if (!writeLocked(pg->lock, pg->fd, trailer, sizeof trailer, &err, pg->sha))
          reason = std::strerror(err);
        if (reason == nullptr) written += sizeof trailer;
      }
    }
    const bool last = job->last;
    {
      std::lock_guard<std::mutex> lock(pg->mu);
      if (reason != nullptr) {
        pg->fail(reason);
        broken = true;
      }
      job->done = false;
      job->last = false;
      pg->spare.push_back(job);
      pg->written = written;
      if (last) pg->finished = true;
    }
    pg->jobFree.notify_all();
    if (last) return;
  }
}

// A job to fill, waiting while all are in flight.
GzipJob *takeSpareJob(ParallelGzip *pg) {
  std::unique_lock<std::mutex> lock(pg->mu);
  pg->jobFree.wait(lock, [&] { return !pg->spare.empty(); });
  GzipJob *job = pg->spare.back();
  pg->spare.pop_back();
  job->dictlen = 0;
  job->len = 0;
  return job;
}

// Hands the current block to the workers; the next block starts with the
// last 32 KiB of this one as its dictionary.
void submitBlock(ParallelGzip *pg, bool last) {
  GzipJob *job = pg->cur;
  job->last = last;
  GzipJob *next = last ? nullptr : takeSpareJob(pg);
  if (next != nullptr) {
    const size_t dict = std::min(kGzipDict, job->dictlen + job->len);
    std::memcpy(next->in.get(), job->in.get() + job->dictlen + job->len - dict, dict);
    next->dictlen = dict;
  }
  {
    std::lock_guard<std::mutex> lock(pg->mu);
    pg->todo.push_back(job);
    pg->order.push_back(job);
  }
  pg->workReady.notify_one();
  pg->cur = next;
}

int gzipThreadCount(int zthreads) {
  if (zthreads > 0) return zthreads;
  cpu_set_t set;
  int cores = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  return std::clamp(cores, 1, kMaxAutoThreads);
}

// Stops the workers and, when it still waits, the writer (with an empty
// job that tells it that nothing more comes), and waits for all of them.
void stopThreads(ParallelGzip *pg) {
  {
    std::lock_guard<std::mutex> lock(pg->mu);
    pg->stop = true;
  }
  pg->workReady.notify_all();
  for (std::thread &t : pg->workers) t.join();
  pg->workers.clear();
  if (!pg->writer.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(pg->mu);
    if (!pg->finished) {
      GzipJob *job = pg->spare.back();
      pg->spare.pop_back();
      job->abandon = true;
      job->done = true;
      pg->order.push_back(job);
    }
  }
  pg->jobDone.notify_all();
  pg->writer.join();
}

// Ends the stream and frees the state: with finish the last block is
// compressed and written with the trailer first. Returns 0, or -1 with the
// reason in why.
int endParallelGzip(ParallelGzip *pg, bool finish, ub8 *outbytes, std::string *why) {
  const bool complete = finish && !pg->failed.load();
  if (complete) {
    submitBlock(pg, true);
  } else {
    std::lock_guard<std::mutex> lock(pg->mu);
    if (pg->cur != nullptr) pg->spare.push_back(pg->cur);
    pg->cur = nullptr;
  }
  {
    // Everything submitted goes through the writer (which skips writing once
    // a failure has been seen).
    std::unique_lock<std::mutex> lock(pg->mu);
    pg->jobFree.wait(lock, [&] { return complete ? pg->finished : pg->order.empty(); });
  }
  stopThreads(pg);
  *outbytes = pg->written;
  int rc = 0;
  if (pg->failed.load()) {
    *why = pg->why;
    rc = -1;
  } else if (!complete) {
    *why = "the output was abandoned";
    rc = -1;
  }
  if (::close(pg->fd) != 0 && rc == 0) {
    *why = std::strerror(errno);
    rc = -1;
  }
  delete pg;
  return rc;
}

// The compression of an output could not start for want of memory.
int reportNoCompressionMemory(MYDATABASE *db, const char *name, int threads) {
  giveMessage(db,
              "ERROR -- the compression of %s cannot start: out of memory for its buffers and "
              "its %d threads; fewer threads (threads=) need less.",
              name, threads);
  return kResultMemory;
}

// Starts the threads over a descriptor of its own for fp; null on failure,
// with *nomemory set when memory (or a thread) could not be had.
ParallelGzip *startParallelGzip(FILE *fp, int zthreads, int level, SHA256CTX *sha, std::mutex *lock,
                                bool *nomemory) {
  *nomemory = false;
  const int fd = fcntl(fileno(fp), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  *nomemory = true;
  auto *pg = new (std::nothrow) ParallelGzip;
  if (pg == nullptr) {
    ::close(fd);
    return nullptr;
  }
  pg->fd = fd;
  pg->sha = sha;
  pg->lock = lock;
  pg->level = level;
  const int threads = gzipThreadCount(zthreads);
  const int njobs = 2 * threads + 2;
  bool ok = true;
  for (int i = 0; i < njobs && ok; ++i) {
    auto job = std::unique_ptr<GzipJob>(new (std::nothrow) GzipJob);
    if (job) job->in.reset(new (std::nothrow) unsigned char[kGzipDict + kGzipBlock]);
    ok = job && job->in;
    if (!ok) break;
    pg->spare.push_back(job.get());
    pg->jobs.push_back(std::move(job));
  }
  try {
    if (ok) pg->writer = std::thread(runGzipWriter, pg);
    for (int i = 0; i < threads && ok; ++i) pg->workers.emplace_back(runGzipWorker, pg);
  } catch (const std::system_error &) {
    ok = false;  // no thread to be had: no memory for its stack, or no thread left
  }
  if (!ok || pg->workers.empty()) {
    stopThreads(pg);
    ::close(pg->fd);
    delete pg;
    return nullptr;
  }
  pg->cur = pg->spare.back();
  pg->spare.pop_back();
  *nomemory = false;
  return pg;
}

}  // namespace

int expandFileName(const text *fname, text *tempbuf, int batch, int slaveid, time_t now) {
  struct tm lt;
  localtime_r(&now, &lt);
  NameBuilder nb{tempbuf, 0, false};
  for (size_t i = 0; fname[i] != 0 && !nb.overflow; ++i) {
    const char c = static_cast<char>(fname[i]);
    if (c != '%') {
      nb.put(&c, 1);
      continue;
    }
    const char next = static_cast<char>(fname[i + 1]);
    if (next == 0) break;  // a trailing percent sign is dropped
    ++i;
    const char lower = (next >= 'A' && next <= 'Z') ? static_cast<char>(next + 32) : next;
    switch (lower) {
      case 'b':
        nb.putInt(batch);
        break;
      case 'd':
        nb.putPadded(lt.tm_mday, 2);
        break;
      case 'm':
        nb.putPadded(lt.tm_mon + 1, 2);
        break;
      case 'p':
        nb.putInt(slaveid);
        break;
      case 't':
        nb.putInt(static_cast<long long>(now));
        break;
      case 'w':
        nb.putInt(lt.tm_wday);
        break;
      case 'y':
        nb.putPadded(lt.tm_year + 1900, 4);
        break;
      default:
        nb.put(&next, 1);
        break;  // "%%" and any other byte stand for themselves
    }
  }
  tempbuf[nb.pos] = 0;
  return nb.overflow ? -1 : static_cast<int>(nb.pos);
}

bool outputFilePath(const text *fname, int batch, int slaveid, time_t now, std::string *path) {
  if (fname[0] == 0 || fname[0] == '-') return false;
  text name[kNameMax];
  if (expandFileName(fname, name, batch, slaveid, now) < 0) return false;
  const char *p = reinterpret_cast<const char *>(name);
  *path = p[0] == '+' ? p + 1 : p;
  return !path->empty();
}

int nameHasToken(const text *fname, char letter) {
  const char want = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter + 32) : letter;
  for (size_t i = 0; fname[i] != 0; ++i) {
    if (fname[i] != '%') continue;
    const char next = static_cast<char>(fname[i + 1]);
    if (next == 0) break;
    ++i;
    const char lower = (next >= 'A' && next <= 'Z') ? static_cast<char>(next + 32) : next;
    if (lower == want) return 1;
  }
  return 0;
}

namespace {

// A FIFO is opened for writing only: opened for reading too, the process
// would be a reader of its own, and a reader that leaves would leave it
// blocked on a full FIFO instead of failing with EPIPE.
bool isFifo(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

FILE *openExpandedName(const text *name, int *ispipe) {
  const char *s = reinterpret_cast<const char *>(name);
  *ispipe = 0;
  if (s[0] == '+') return std::fopen(s + 1, isFifo(s + 1) ? "ab" : "ab+");
  if (s[0] == '-') {
    FILE *fp = popenStoppable(s + 1);
    if (fp != nullptr) *ispipe = 1;
    return fp;
  }
  return std::fopen(s, isFifo(s) ? "wb" : "wb+");
}

FILE *openFile(const text *fname, text *tempbuf, int batch, int slaveid, int *ispipe) {
  int pipeflag = 0;
  if (ispipe == nullptr) ispipe = &pipeflag;
  *ispipe = 0;
  if (expandFileName(fname, tempbuf, batch, slaveid, time(nullptr)) < 0) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return openExpandedName(tempbuf, ispipe);
}

int closeFile(FILE *fp, int ispipe) {
  if (fp == nullptr) return 0;
  char why[256];
  return closeStream(fp, ispipe, why, sizeof why);
}

void printRowInfo(MYDATABASE *db, ub8 row, float sizemb) {
  if (db == nullptr || db->msgfunc == nullptr) return;
  const time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  giveMessage(db, "%12llu rows exported at %04d-%02d-%02d %02d:%02d:%02d, size %.0f MB.",
              static_cast<unsigned long long>(row), lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
              lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<double>(sizemb));
}

int isGzipName(const text *fname) {
  // A command's output is the command's own business: "-gzip -c > x.gz"
  // compresses already, and anything it writes would be compressed twice.
  if (fname[0] == '-') return 0;
  const size_t n = std::strlen(reinterpret_cast<const char *>(fname));
  if (n <= 3) return 0;
  const text *t = fname + n - 3;
  return t[0] == '.' && (t[1] | 0x20) == 'g' && (t[2] | 0x20) == 'z' ? 1 : 0;
}

int isZstdName(const text *fname) {
  // As for gzip: a command compresses, or not, by itself.
  if (fname[0] == '-') return 0;
  const size_t n = std::strlen(reinterpret_cast<const char *>(fname));
  if (n <= 4) return 0;
  const text *t = fname + n - 4;
  return t[0] == '.' && (t[1] | 0x20) == 'z' && (t[2] | 0x20) == 's' && (t[3] | 0x20) == 't' ? 1
                                                                                             : 0;
}

int compressionOf(const text *fname) {
  if (isGzipName(fname)) return kCompressGzip;
  if (isZstdName(fname)) return kCompressZstd;
  return kCompressNone;
}

namespace {

// Opens a file for writing without emptying it; *created tells whether the
// open made it.
FILE *openKeepingBytes(const char *name, int *created) {
  *created = 0;
  int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    *created = 1;
  } else if (errno == EEXIST) {
    fd = ::open(name, O_RDWR | O_CLOEXEC);
    // A link to a file that is not there yet: the open makes that file.
    if (fd < 0 && errno == ENOENT) fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, "r+b");
  if (fp == nullptr) {
    const int err = errno;
    ::close(fd);
    if (*created) ::unlink(name);
    errno = err;
  }
  return fp;
}

}  // namespace

int openOutput(MYDATABASE *db, OUTSTREAM *out, const text *fname, int batch, int slaveid,
               int isstdout, int gzipmode, int zthreads, int zlevel, int hash, int keep,
               std::mutex *appendlock, time_t now) {
  std::memset(out, 0, sizeof *out);
  out->zthreads = zthreads;
  out->hashing = hash != 0 && !isstdout;
  if (out->hashing) sha256Init(&out->sha);
  SHA256CTX *sha = out->hashing ? &out->sha : nullptr;
  if (isstdout) {
    // Standard output is never compressed.
    out->fp = stdout;
    out->isstdout = 1;
    std::snprintf(out->name, sizeof out->name, "-");
    return kResultOk;
  }
  text *name = reinterpret_cast<text *>(out->name);
  if (expandFileName(fname, name, batch, slaveid, now != 0 ? now : time(nullptr)) < 0) {
    giveMessage(db, "ERROR -- Cannot write to file : %s\n", out->name);
    giveMessage(db, "ERROR -- The expanded file name is longer than %d bytes.", kNameMax - 1);
    return kResultOpen;
  }
  // Only a regular file has bytes to keep (a FIFO or a device has none).
  const char *path = out->name;
  struct stat st;
  const bool regular = stat(path, &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
  if (keep && path[0] != '+' && path[0] != '-' && regular) {
    out->fp = openKeepingBytes(path, &out->created);
    out->keepsbytes = out->fp != nullptr && !out->created;
  } else {
    out->fp = openExpandedName(name, &out->ispipe);
  }
  if (out->fp == nullptr) {
    giveMessage(db, "ERROR -- Cannot write to file : %s\n", out->name);
    return kResultOpen;
  }
  struct stat opened {};
  if (!out->ispipe && fstat(fileno(out->fp), &opened) == 0 && S_ISREG(opened.st_mode)) {
    out->regular = 1;
    out->dev = opened.st_dev;
    out->ino = opened.st_ino;
    out->basesize = path[0] == '+' ? static_cast<ub8>(opened.st_size) : 0;
  }
  // Only a regular append file is cut back on a stop (a FIFO never is).
  if (path[0] == '+' && !isFifo(path + 1)) out->writelock = appendlock;
  std::mutex *lock = out->writelock;
  if (gzipmode == kCompressZstd) {
    // As gzip's below, over a descriptor of its own.
    std::string why;
    ZstdStream *zs = startZstdStream(fileno(out->fp), zlevel > 0 ? zlevel : kZstdDefaultLevel,
                                     gzipThreadCount(zthreads), &why, sha, lock);
    if (zs == nullptr) {
      closeFile(out->fp, out->ispipe);
      out->fp = nullptr;
      if (why == std::strerror(ENOMEM))
        return reportNoCompressionMemory(db, out->name, gzipThreadCount(zthreads));
      giveMessage(db, "ERROR -- Cannot write to file : %s\n", out->name);
      return kResultOpen;
    }
    out->zpar = zs;
    out->gzipmode = kCompressZstd;
  } else if (gzipmode) {
    // The compressed stream writes to a descriptor of its own, so that fp is
    // left to fclose/pclose: a pipe must be pclosed to wait for its command.
    bool nomemory = false;
    ParallelGzip *pg =
        startParallelGzip(out->fp, zthreads, zlevel > 0 ? std::min(zlevel, 9) : kGzipDefaultLevel,
                          sha, lock, &nomemory);
    if (pg == nullptr) {
      closeFile(out->fp, out->ispipe);
      out->fp = nullptr;
      if (nomemory) return reportNoCompressionMemory(db, out->name, gzipThreadCount(zthreads));
      giveMessage(db, "ERROR -- Cannot write to file : %s\n", out->name);
      return kResultOpen;
    }
    out->zpar = pg;
    out->gzipmode = kCompressGzip;
  }
  return kResultOk;
}

int openFileLedger() {
  const int fd = memfd_create("rowdrain-files", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // Each note is one write at the end: the workers' notes never mix.
  if (fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void noteLedgerFile(int ledger, int range, const OUTSTREAM *out) {
  if (ledger < 0 || out->isstdout || out->ispipe || out->fp == nullptr) return;
  struct stat st {};
  const off_t size = out->name[0] == '+' && fstat(fileno(out->fp), &st) == 0 ? st.st_size : 0;
  // "RANGE SIZE NAME" and a zero byte, which no name holds.
  std::string note =
      std::to_string(range) + " " + std::to_string(static_cast<long long>(size)) + " " + out->name;
  note.push_back(0);
  const ssize_t n = ::write(ledger, note.data(), note.size());
  (void)n;  // without its note a file only stays beside the run that follows
}

void undoLedgerFiles(int ledger, int range) {
  struct stat st {};
  if (ledger < 0 || fstat(ledger, &st) != 0 || st.st_size <= 0) return;
  std::string all(static_cast<size_t>(st.st_size), 0);
  const ssize_t got = ::pread(ledger, all.data(), all.size(), 0);
  if (got <= 0) return;
  all.resize(static_cast<size_t>(got));
  // An append file goes back to the smallest size noted: its size before
  // the range's first run, whose pieces each noted a larger one.
  std::map<std::string, long long> cuts;
  const std::string want = std::to_string(range) + " ";
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    if (end == std::string::npos) break;
    const std::string note = all.substr(at, end - at);
    at = end + 1;
    if (note.compare(0, want.size(), want) != 0) continue;
    const size_t sp = note.find(' ', want.size());
    if (sp == std::string::npos) continue;
    const long long size = std::atoll(note.c_str() + want.size());
    const std::string name = note.substr(sp + 1);
    if (name.empty()) continue;
    if (name[0] != '+') {
      removeOutputFile(name.c_str());
      continue;
    }
    const auto [at_, fresh] = cuts.emplace(name, size);
    if (!fresh) at_->second = std::min(at_->second, size);
  }
  // A file gone already is passed over.
  for (const auto &[name, size] : cuts) (void)::truncate(name.c_str() + 1, size);
}

int emptyOutput(MYDATABASE *db, OUTSTREAM *out) {
  if (!out->keepsbytes) return kResultOk;
  out->keepsbytes = 0;
  if (::ftruncate(fileno(out->fp), 0) == 0) return kResultOk;
  char what[kNameMax + 16];
  describeOutput(out, what, sizeof what);
  giveMessage(db, "ERROR -- Write to %s failed : %s", what, std::strerror(errno));
  out->failed = 1;
  return kResultWrite;
}

int removeOutputFile(const char *name) {
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return ::unlink(name);
}

void abandonOutput(MYDATABASE *db, OUTSTREAM *out) {
  // A failed output closes without finishing its stream and without a word.
  out->failed = 1;
  closeOutput(db, out);
  if (out->created) ::unlink(out->name);
  out->keepsbytes = 0;
}

void reportChangedFile(MYDATABASE *db, const char *name, unsigned long long bytes) {
  giveMessage(db,
              "ERROR -- %s on disk is not the %llu bytes written to it: it was changed or "
              "removed during the run.",
              name, bytes);
}

int writeOutput(MYDATABASE *db, OUTSTREAM *out, const text *buf, size_t n) {
  if (out->failed) return kResultWrite;
  const char *why = nullptr;
  std::string whybuf;
  out->rawbytes += n;
  if (out->gzipmode == kCompressZstd) {
    auto *zs = static_cast<ZstdStream *>(out->zpar);
    if (writeZstdStream(zs, buf, n, &whybuf) != 0) {
      if (zstdOutOfMemory(zs)) {
        out->failed = 1;
        return reportNoCompressionMemory(db, out->name, gzipThreadCount(out->zthreads));
      }
      why = whybuf.c_str();
    }
  } else if (out->gzipmode) {
    auto *pg = static_cast<ParallelGzip *>(out->zpar);
    while (n > 0 && !pg->failed.load()) {
      GzipJob *job = pg->cur;
      const size_t take = std::min(n, kGzipBlock - job->len);
      std::memcpy(job->in.get() + job->dictlen + job->len, buf, take);
      job->len += take;
      buf += take;
      n -= take;
      if (job->len == kGzipBlock) submitBlock(pg, false);
    }
    if (pg->failed.load()) {
      std::lock_guard<std::mutex> lock(pg->mu);
      whybuf = pg->why;
      why = whybuf.c_str();
    }
  } else {
    std::unique_lock<std::mutex> hold;
    if (out->writelock != nullptr) hold = std::unique_lock<std::mutex>(*out->writelock);
    while (n > 0) {
      errno = 0;
      const size_t wrote = std::fwrite(buf, 1, n, out->fp);
      // What the stream took is what reaches the file at its flush; a
      // failure of that flush fails the close and the output.
      if (out->hashing) sha256Update(&out->sha, buf, wrote);
      buf += wrote;
      n -= wrote;
      if (n == 0) break;
      if (errno == EINTR && std::ferror(out->fp)) {
        std::clearerr(out->fp);
        continue;
      }
      why = errno != 0 ? std::strerror(errno) : "short write";
      break;
    }
  }
  if (why == nullptr) return kResultOk;
  char what[kNameMax + 16];
  describeOutput(out, what, sizeof what);
  giveMessage(db, "ERROR -- Write to %s failed : %s", what, why);
  out->failed = 1;
  return kResultWrite;
}

int closeOutput(MYDATABASE *db, OUTSTREAM *out) {
  if (!out->gzipmode) out->outbytes = out->rawbytes;
  char what[kNameMax + 16];
  describeOutput(out, what, sizeof what);
  int rc = out->failed ? kResultWrite : kResultOk;
  if (out->isstdout) {
    if (out->fp != nullptr && std::fflush(out->fp) != 0 && rc == kResultOk) {
      giveMessage(db, "ERROR -- Write to %s failed : %s", what, std::strerror(errno));
      rc = kResultWrite;
    }
    out->fp = nullptr;
    return rc;
  }
  if (out->zpar != nullptr) {
    std::string why;
    const int zrc = out->gzipmode == kCompressZstd
                        ? endZstdStream(static_cast<ZstdStream *>(out->zpar), rc == kResultOk,
                                        &out->outbytes, &why)
                        : endParallelGzip(static_cast<ParallelGzip *>(out->zpar), rc == kResultOk,
                                          &out->outbytes, &why);
    out->zpar = nullptr;
    if (zrc != 0 && rc == kResultOk) {
      giveMessage(db, "ERROR -- Write to %s failed : %s", what, why.c_str());
      rc = kResultWrite;
    }
  }
  if (out->fp != nullptr) {
    char why[256];
    // The close writes what the stream still holds.
    std::unique_lock<std::mutex> hold;
    if (out->writelock != nullptr) hold = std::unique_lock<std::mutex>(*out->writelock);
    const int crc = closeStream(out->fp, out->ispipe, why, sizeof why);
    out->fp = nullptr;
    if (crc != 0 && rc == kResultOk) {
      giveMessage(db, "ERROR -- Close of %s failed : %s", what, why);
      rc = kResultWrite;
    }
  }
  if (out->regular && rc == kResultOk) {
    // Removed, replaced or cut by someone else while it was written: the
    // bytes under the name are not the ones the summary would speak of.
    const char *path = out->name[0] == '+' ? out->name + 1 : out->name;
    struct stat st {};
    if (::stat(path, &st) != 0 || st.st_dev != out->dev || st.st_ino != out->ino ||
        static_cast<ub8>(st.st_size) != out->basesize + out->outbytes) {
      reportChangedFile(db, path, static_cast<unsigned long long>(out->outbytes));
      rc = kResultWrite;
    }
  }
  if (out->hashing && rc == kResultOk) {
    unsigned char digest[32];
    sha256Final(&out->sha, digest);
    sha256Hex(digest, out->sha256);
  }
  out->hashing = 0;
  return rc;
}
