// Connection settings checked before the first log-on, and the password
// prompt. The prompt reads only from the controlling terminal, never from
// standard input: a password must not come out of a pipe or a file by
// accident, and standard input may carry a parameter or SQL file.
#include "rowdrain/conn_prepare.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/session.h"
#include "rowdrain/result_codes.h"
#include "rowdrain/stop_signals.h"

namespace {

bool writeAll(int fd, const char *s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    s += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// 1 when the log-on string's password is the single "?".
bool asksPassword(const text *logon) {
  size_t start = 0, len = 0;
  const char *s = reinterpret_cast<const char *>(logon);
  return findPasswordSpan(s, &start, &len) && len == 1 && s[start] == '?';
}

int askOne(const char *which, char *out, size_t outlen) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  char prompt[64];
  std::snprintf(prompt, sizeof prompt, "Password of the %s log-on: ", which);
  int stopsig = 0;
  int rc = fd < 0 ? -1 : readHiddenLine(fd, prompt, out, outlen, &stopsig);
  if (fd >= 0) close(fd);
  if (rc == -5) {
    // A stop signal at the prompt ends the run as one later would, once the
    // terminal's echo is back on.
    std::fprintf(stderr,
                 "rowdrain: ended by signal %d (%s) before the work was done; the %s password "
                 "was not given\n",
                 stopsig, strsignal(stopsig), which);
    return kResultSignal;
  }
  if (rc == -2) {
    std::fprintf(stderr, "rowdrain: the %s password is longer than %zu bytes\n", which, outlen - 1);
    return kResultLogon;
  }
  if (rc == -3) {
    std::fprintf(stderr, "rowdrain: the %s password was not given\n", which);
    return kResultLogon;
  }
  if (rc == -4) {
    std::fprintf(stderr, "rowdrain: no %s password was typed\n", which);
    return kResultLogon;
  }
  if (rc != 0) {
    std::fprintf(stderr,
                 "rowdrain: the %s log-on string's password \"?\" asks on a terminal, and there "
                 "is none\n",
                 which);
    return kResultLogon;
  }
  return 0;
}

// 0 when path opens for reading as a file (folder false) or as a folder,
// else the errno that says why not. Non-blocking, so that a FIFO does not
// hold the run.
int openError(const char *path, bool folder) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  struct stat st;
  int err = 0;
  if (!folder && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
  close(fd);
  return err;
}

// The files the connection settings name. One that cannot be read would be
// passed over without a word: the client library skips an option file it
// cannot open, and without its CA a session falls back to one that checks
// nothing, or to no TLS at all.
int checkConnFiles(const CONNOPTIONS &co) {
  const char *optfile = reinterpret_cast<const char *>(co.optfile);
  if (optfile[0] != 0 && strcasecmp(optfile, "YES") != 0) {
    if (const int err = openError(optfile, false); err != 0) {
      std::fprintf(stderr, "rowdrain: cannot open option file %s: %s\n", optfile,
                   std::strerror(err));
      return kResultOptions;
    }
  }
  const struct {
    const char *keyword;
    const text *path;
    bool folder;
  } files[] = {
      {"tlsca", co.tlsca, false},   {"tlscadir", co.tlscadir, true}, {"tlscert", co.tlscert, false},
      {"tlskey", co.tlskey, false}, {"tlscrl", co.tlscrl, false},
  };
  for (const auto &f : files) {
    const char *path = reinterpret_cast<const char *>(f.path);
    if (path[0] == 0) continue;
    if (const int err = openError(path, f.folder); err != 0) {
      std::fprintf(stderr, "rowdrain: cannot open the %s= %s %s: %s\n", f.keyword,
                   f.folder ? "folder" : "file", path, std::strerror(err));
      return kResultOptions;
    }
  }
  return 0;
}

}  // namespace

int checkConnOptions(const CMDOPTIONS *cmdopts) {
  const CONNOPTIONS &co = cmdopts->conn;
  if (co.tlsmode == kTlsUnknown) {
    std::fprintf(stderr, "rowdrain: tls= takes OFF, PREFERRED, REQUIRED, VERIFYCA or VERIFYID\n");
    return kResultOptions;
  }
  // With option files the CA may come from there; the log-on checks it.
  if (co.tlsmode == kTlsVerifyCa && co.tlsca[0] == 0 && co.tlscadir[0] == 0 && co.optfile[0] == 0) {
    std::fprintf(stderr, "rowdrain: tls=VERIFYCA needs the CA: tlsca= or tlscadir=\n");
    return kResultOptions;
  }
  return checkConnFiles(co);
}

namespace {

// Holds the stop signals (and SIGTSTP) blocked while the prompt reads, and
// takes them from a signalfd instead: the terminal's settings must come
// back before the process ends or stops. The mask it found is restored.
struct PromptSignals {
  sigset_t set;
  sigset_t old;
  int fd = -1;
  PromptSignals() {
    stopSignalSet(&set);
    struct sigaction sa {};
    if (sigaction(SIGTSTP, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN) sigaddset(&set, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    fd = signalfd(-1, &set, SFD_CLOEXEC);
  }
  ~PromptSignals() {
    if (fd >= 0) close(fd);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  PromptSignals(const PromptSignals &) = delete;
  PromptSignals &operator=(const PromptSignals &) = delete;
};

// Stops the process as the suspend key or SIGTSTP asks, with the
// terminal's own settings while it is stopped; then the prompt starts over.
// A process group that no shell controls (an orphaned one) is not stopped
// by the kernel, and the prompt simply starts over.
bool suspendPrompt(int fd, const termios &saved, const termios &quiet, const char *prompt) {
  tcsetattr(fd, TCSAFLUSH, &saved);
  writeAll(fd, "\n");
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  kill(getpid(), SIGTSTP);  // delivered before kill returns: the process stops here
  pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
  return tcsetattr(fd, TCSAFLUSH, &quiet) == 0 && writeAll(fd, prompt);
}

}  // namespace

int readHiddenLine(int fd, const char *prompt, char *out, size_t outlen, int *stopsig) {
  std::memset(out, 0, outlen);
  *stopsig = 0;
  termios saved;
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return -1;
  PromptSignals signals;
  if (signals.fd < 0) return -1;
  // Byte by byte, without echo and without signals from the keyboard: an
  // interrupt key must not end the process with the terminal left silent,
  // so it is read here and cancels the prompt after echo is back on. The
  // suspend key, read here too, stops the process with echo back on.
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG));
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return -1;
  int rc = writeAll(fd, prompt) ? 0 : -1;
  size_t n = 0;
  bool toolong = false;
  const bool suspendKey = saved.c_cc[VSUSP] != _POSIX_VDISABLE;
  // What was typed before a suspension is dropped: it cannot be seen, and
  // the prompt asks again from the start.
  auto suspend = [&] {
    std::memset(out, 0, outlen);
    n = 0;
    toolong = false;
    if (!suspendPrompt(fd, saved, quiet, prompt)) rc = -1;
  };
  while (rc == 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {signals.fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      rc = -1;
      break;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo si;
      if (read(signals.fd, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
      if (si.ssi_signo != SIGTSTP) {
        *stopsig = static_cast<int>(si.ssi_signo);
        rc = -5;
        break;
      }
      suspend();
      continue;
    }
    if (fds[0].revents == 0) continue;
    unsigned char c;
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) {
      // The terminal went away before the line ended; when it was closed,
      // its SIGHUP follows in a moment and ends the run as a stop.
      pollfd sig{signals.fd, POLLIN, 0};
      signalfd_siginfo si;
      if (poll(&sig, 1, 200) == 1 &&
          read(signals.fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si) &&
          si.ssi_signo != SIGTSTP) {
        *stopsig = static_cast<int>(si.ssi_signo);
        rc = -5;
      } else {
        rc = -1;
      }
      break;
    }
    if (c == '\n' || c == '\r') break;
    if (c == saved.c_cc[VINTR] || c == saved.c_cc[VQUIT]) {
      rc = -3;
      break;
    }
    if (c == saved.c_cc[VEOF] && n == 0) {
      rc = -4;  // the end-of-file key on an empty line: nothing was typed
      break;
    }
    if (suspendKey && c == saved.c_cc[VSUSP]) {
      suspend();
      continue;
    }
    if (c == saved.c_cc[VERASE] || c == 0x7f || c == 0x08) {
      if (n > 0) out[--n] = 0;
      continue;
    }
    if (c == saved.c_cc[VKILL]) {
      std::memset(out, 0, outlen);
      n = 0;
      toolong = false;
      continue;
    }
    if (n + 1 >= outlen) {
      toolong = true;  // the rest of the line is read and dropped
      continue;
    }
    out[n++] = static_cast<char>(c);
  }
  tcsetattr(fd, TCSAFLUSH, &saved);
  writeAll(fd, "\n");
  if (rc == 0 && toolong) rc = -2;
  if (rc != 0) std::memset(out, 0, outlen);
  return rc;
}

int askPasswords(CMDOPTIONS *cmdopts) {
  int rc = 0;
  if (asksPassword(cmdopts->username)) {
    rc = askOne("source", cmdopts->conn.userpass, sizeof cmdopts->conn.userpass);
    if (rc != 0) return rc;
  }
  if (cmdopts->loaduser[0] != 0 && asksPassword(cmdopts->loaduser)) {
    rc = askOne("target", cmdopts->conn.loadpass, sizeof cmdopts->conn.loadpass);
  }
  return rc;
}
