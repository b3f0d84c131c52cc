// Output files of an unload: name pattern expansion, opening files, append
// files and command pipes, the gzip stream over them, checked writes and
// closes, and the progress line. Cutting into pieces is the row writer's.
#include "unload/output_file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "rowdrain/result_codes.h"

namespace {

constexpr int kMessageMax = 1536;  // two names and a system error fit
constexpr unsigned kGzipChunk = 1u << 30;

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

const char *describeGzipError(gzFile gz, int code) {
  if (code == Z_ERRNO) return std::strerror(errno);
  if (gz != nullptr) {
    int errnum = 0;
    const char *msg = gzerror(gz, &errnum);
    if (errnum == Z_ERRNO) return std::strerror(errno);
    if (msg != nullptr && *msg != 0) return msg;
  }
  return zError(code);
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

FILE *openExpandedName(const text *name, int *ispipe) {
  const char *s = reinterpret_cast<const char *>(name);
  *ispipe = 0;
  if (s[0] == '+') return std::fopen(s + 1, "ab+");
  if (s[0] == '-') {
    FILE *fp = popen(s + 1, "w");
    if (fp != nullptr) *ispipe = 1;
    return fp;
  }
  return std::fopen(s, "wb+");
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
  const size_t n = std::strlen(reinterpret_cast<const char *>(fname));
  if (n <= 3) return 0;
  const text *t = fname + n - 3;
  return t[0] == '.' && (t[1] | 0x20) == 'g' && (t[2] | 0x20) == 'z' ? 1 : 0;
}

int openOutput(MYDATABASE *db, OUTSTREAM *out, const text *fname, int batch, int slaveid,
               int isstdout, int gzipmode, int zthreads) {
  std::memset(out, 0, sizeof *out);
  out->zthreads = zthreads;
  if (isstdout) {
    // Standard output is never compressed.
    out->fp = stdout;
    out->isstdout = 1;
    std::snprintf(out->name, sizeof out->name, "-");
    return kResultOk;
  }
  text *name = reinterpret_cast<text *>(out->name);
  if (expandFileName(fname, name, batch, slaveid, time(nullptr)) < 0) {
    giveMessage(db, "ERROR -- Cannot write to file : %s\n", out->name);
    giveMessage(db, "ERROR -- The expanded file name is longer than %d bytes.", kNameMax - 1);
    return kResultOpen;
  }
  out->fp = openExpandedName(name, &out->ispipe);
  if (out->fp == nullptr) {
    giveMessage(db, "ERROR -- Cannot write to file : %s\n", out->name);
    return kResultOpen;
  }
  if (gzipmode) {
    // The gzip stream gets a descriptor of its own, so that gzclose leaves fp
    // to fclose/pclose: a pipe must be pclosed to wait for its command.
    const int fd = fcntl(fileno(out->fp), F_DUPFD_CLOEXEC, 0);
    out->gzipf = fd < 0 ? nullptr : gzdopen(fd, "wb6");
    if (out->gzipf == nullptr) {
      if (fd >= 0) close(fd);
      giveMessage(db, "ERROR -- Cannot write to file : %s\n", out->name);
      closeFile(out->fp, out->ispipe);
      out->fp = nullptr;
      return kResultOpen;
    }
    out->gzipmode = 1;
  }
  return kResultOk;
}

int writeOutput(MYDATABASE *db, OUTSTREAM *out, const text *buf, size_t n) {
  if (out->failed) return kResultWrite;
  const char *why = nullptr;
  if (out->gzipmode) {
    while (n > 0) {
      const unsigned chunk = n > kGzipChunk ? kGzipChunk : static_cast<unsigned>(n);
      const int wrote = gzwrite(out->gzipf, buf, chunk);
      if (wrote != static_cast<int>(chunk)) {
        why = describeGzipError(out->gzipf, Z_OK);
        break;
      }
      buf += chunk;
      n -= chunk;
    }
  } else {
    while (n > 0) {
      errno = 0;
      const size_t wrote = std::fwrite(buf, 1, n, out->fp);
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
  if (out->gzipf != nullptr) {
    const int zrc = gzclose(out->gzipf);
    out->gzipf = nullptr;
    if (zrc != Z_OK && rc == kResultOk) {
      giveMessage(db, "ERROR -- Close of %s failed : %s", what, describeGzipError(nullptr, zrc));
      rc = kResultWrite;
    }
  }
  if (out->fp != nullptr) {
    char why[256];
    const int crc = closeStream(out->fp, out->ispipe, why, sizeof why);
    out->fp = nullptr;
    if (crc != 0 && rc == kResultOk) {
      giveMessage(db, "ERROR -- Close of %s failed : %s", what, why);
      rc = kResultWrite;
    }
  }
  return rc;
}
