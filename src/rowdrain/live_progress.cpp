// The live progress line, drawn by a process of its own that reads the
// counters the unloads add to (shared memory, no locks) and writes with
// write(2) alone.
#include "rowdrain/live_progress.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/session.h"
#include "unload/output_file.h"

namespace {

constexpr ub8 kRedrawNs = 500000000ull;  // twice a second
const char kErase[] = "\r\033[K";

void addClock(Appender *l, double sec) {
  const long s = sec < 0 ? 0 : static_cast<long>(sec + 0.5);
  l->add("%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
}

void writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // a terminal that is gone: nothing to draw on
    p += w;
    n -= static_cast<size_t>(w);
  }
}

int terminalWidth(int fd) {
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

// The drawing process's loop: a line every half second until the parent
// closes its end of the pipe (or ends, which closes it too), or a stop
// signal reaches it (Ctrl-C reaches the whole group at once); the line is
// erased before it leaves, so that the run's own last words stand alone.
void drawUntilStopped(const RUNSTATS *stats, int isCopy, int stopfd, int sigfd, pid_t parent) {
  ub8 next = monotonicNs() + kRedrawNs;
  bool drawn = false;
  char line[512];
  char out[520];
  for (;;) {
    const ub8 now = monotonicNs();
    if (now < next) {
      struct pollfd pfd[2] = {{stopfd, POLLIN, 0}, {sigfd, POLLIN, 0}};
      const int r = poll(pfd, sigfd >= 0 ? 2 : 1, static_cast<int>((next - now) / 1000000 + 1));
      if (r > 0 || (r < 0 && errno != EINTR)) break;
      if (getppid() != parent) break;
      continue;
    }
    next = now + kRedrawNs;
    const int width = terminalWidth(STDERR_FILENO);
    // Three columns stay free: the "^C" that the terminal echoes after the
    // line must not wrap it onto a second row, which the erasing (of the
    // cursor's row) would leave standing; and writing into the last column
    // wraps some terminals.
    const int room = width > 3 ? width - 3 : (width > 0 ? 1 : 0);
    const size_t n = formatProgressLine(stats, isCopy, now, room, line, sizeof line);
    out[0] = '\r';
    std::memcpy(out + 1, line, n);
    std::memcpy(out + 1 + n, "\033[K", 3);
    writeAll(STDERR_FILENO, out, n + 4);
    drawn = true;
  }
  if (drawn) writeAll(STDERR_FILENO, kErase, sizeof kErase - 1);
}

// In the drawing process right after the fork: it draws on standard error
// and listens on stopfd, nothing else. Every other descriptor the parent
// had (the sessions' sockets, files being written) is closed here, so that
// none of them stays open in this process after its owner has let it go: a
// worker killed would otherwise leave its session, and its query on the
// server, running until the run ends. Standard input and output point at
// /dev/null.
void keepOnlyTheTerminal(int stopfd) {
  const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nul >= 0) {
    dup2(nul, STDIN_FILENO);
    dup2(nul, STDOUT_FILENO);
  }
  const unsigned first = STDERR_FILENO + 1;
  const unsigned keep = static_cast<unsigned>(stopfd);
  bool closed =
      (keep <= first || close_range(first, keep - 1, 0) == 0) && close_range(keep + 1, ~0U, 0) == 0;
  if (!closed) {
    // A kernel without close_range: each number up to the limit.
    struct rlimit rl {};
    const long top = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(rl.rlim_cur)
                         : 65536;
    for (long fd = first; fd < top; ++fd) {
      if (fd != stopfd) close(static_cast<int>(fd));
    }
  }
}

}  // namespace

namespace {

// Whether the data file is a terminal: standard output for "-", else the
// device its first name leads to, when that is the terminal of standard
// input, output or error (/dev/stdout, /dev/stderr, /dev/fd/1, /dev/pts/N)
// or the controlling terminal (/dev/tty). Known by the device numbers
// alone: opening a device to ask could change it (a tape rewinds when it
// is closed). A command's output is not known.
bool dataOnTerminal(const CMDOPTIONS *cmdopts) {
  if (cmdopts->loaduser[0] != 0) return false;
  const char *fname = reinterpret_cast<const char *>(cmdopts->fname);
  if (std::strcmp(fname, "-") == 0) return isatty(STDOUT_FILENO) != 0;
  std::string path;
  if (!outputFilePath(cmdopts->fname, 1, cmdopts->slaveid, time(nullptr), &path)) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (st.st_rdev == makedev(5, 0)) return true;  // /dev/tty
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat t;
    if (isatty(fd) && fstat(fd, &t) == 0 && S_ISCHR(t.st_mode) && t.st_rdev == st.st_rdev)
      return true;
  }
  return false;
}

}  // namespace

int wantLiveProgress(const CMDOPTIONS *cmdopts) {
  if (cmdopts->liveprog == kLiveOn) return 1;
  if (cmdopts->liveprog != kLiveAuto) return 0;
  // Rows written to a terminal would run through the line.
  return isatty(STDERR_FILENO) && !dataOnTerminal(cmdopts) ? 1 : 0;
}

void startLiveProgress(LIVEPROGRESS *lp, RUNSTATS *stats, int isCopy) {
  lp->pid = 0;
  lp->stopfd = -1;
  lp->owner = getpid();
  if (stats == nullptr) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    keepOnlyTheTerminal(fds[0]);
    // The stop signals are read from a descriptor: blocked, they cannot
    // end the process in the middle of a line.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigaddset(&stops, SIGQUIT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int sigfd = signalfd(-1, &stops, SFD_CLOEXEC);
    drawUntilStopped(stats, isCopy, fds[0], sigfd, parent);
    _exit(0);  // nothing of the parent's is flushed, closed or checked here
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return;
  }
  lp->pid = pid;
  lp->stopfd = fds[1];
}

void stopLiveProgress(LIVEPROGRESS *lp) {
  if (lp->pid <= 0 || lp->owner != getpid()) return;
  close(lp->stopfd);  // the drawing process sees the end of the pipe at once
  lp->stopfd = -1;
  int status = 0;
  while (waitpid(lp->pid, &status, 0) < 0 && errno == EINTR) {
  }
  lp->pid = 0;
}

size_t formatProgressLine(const RUNSTATS *stats, int isCopy, ub8 nowns, int width, char *buf,
                          size_t cap) {
  if (cap == 0) return 0;
  buf[0] = 0;
  RUNTOTALS t;
  addUpStats(stats, &t);
  const double sec = static_cast<double>(nowns - stats->startns) / 1e9;
  const double rate = sec > 0 ? static_cast<double>(t.rows) / sec : 0;
  Appender l{buf, cap, 0};
  l.add("%llu rows%s", static_cast<unsigned long long>(t.rows), isCopy ? " sent" : "");
  if (!isCopy) {
    const double mb = static_cast<double>(t.rawbytes + t.buffered) / 1048576.0;
    l.add(", %.1f MB, %.0f rows/s, %.1f MB/s", mb, rate, sec > 0 ? mb / sec : 0);
  } else {
    l.add(", %.0f rows/s", rate);
  }
  l.add(", ");
  addClock(&l, sec);
  const ub8 estimate = stats->estimate.load();
  if (estimate > 0) {
    double pct = 100.0 * static_cast<double>(t.rows) / static_cast<double>(estimate);
    // An estimate can be low: a run past it shows 99% until it ends.
    if (pct > 99) pct = 99;
    l.add(", %.0f%% of about %llu rows (server estimate)", pct,
          static_cast<unsigned long long>(estimate));
    if (rate > 0 && t.rows < estimate) {
      l.add(", ");
      addClock(&l, static_cast<double>(estimate - t.rows) / rate);
      l.add(" left");
    }
  }
  const int ranges = stats->ranges.load();
  if (ranges > 0) l.add(", ranges %d/%d done", t.finished < ranges ? t.finished : ranges, ranges);
  if (stats->hosts > 1) {
    // The rows of the ranges each host serves, as far as they have come.
    ub8 perHost[kStatHosts] = {};
    for (int i = 0; i < kStatSlots; ++i) {
      const int h = stats->slothost[i].load() - 1;
      if (h >= 0 && h < stats->hosts) perHost[h] += stats->slot[i].rows.load();
    }
    l.add(", per host:");
    for (int h = 0; h < stats->hosts; ++h) {
      l.add("%s %s %llu", h == 0 ? "" : ",", stats->hostname[h],
            static_cast<unsigned long long>(perHost[h]));
    }
  }
  if (width > 0 && l.pos > static_cast<size_t>(width)) {
    l.pos = static_cast<size_t>(width);
    buf[l.pos] = 0;
  }
  return l.pos;
}

void liveMessageFunc(void *context, text *message) {
  auto *db = static_cast<MYDATABASE *>(context);
  if (db == nullptr || db->fp_log == nullptr) return;
  if (!isatty(fileno(db->fp_log))) {
    defaultMyMessageFunc(context, message);
    return;
  }
  // One text, so that the erasing and the message go out in one write.
  char buf[4096];
  const size_t n = std::strlen(reinterpret_cast<const char *>(message));
  if (n + sizeof kErase > sizeof buf) {
    std::fputs(kErase, db->fp_log);
    defaultMyMessageFunc(context, message);
    return;
  }
  std::memcpy(buf, kErase, sizeof kErase - 1);
  std::memcpy(buf + sizeof kErase - 1, message, n + 1);
  defaultMyMessageFunc(context, reinterpret_cast<text *>(buf));
}
