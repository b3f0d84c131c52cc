// The stop signals: their set, blocking them, the watcher thread that acts
// on them in a single process, and the output file it removes then.
#include "rowdrain/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "rowdrain/result_codes.h"

struct STOPWATCH {
  int sigfd = -1;   // the stop signals, read by the watcher
  int wakefd = -1;  // written once to end the watcher
  int quiet = 0;
  int copy = 0;  // the run copies into a target
  std::thread thread;
  std::mutex mu;        // guards the file below against a stop while it changes
  std::string file;     // the output being written; empty when none
  std::string command;  // the command being written into; empty when none
  bool append = false;
  off_t appendsize = 0;  // an append file's size when it was opened
  std::mutex appendmu;   // held by every write into an append file
  std::string keeping;   // the table of a copy whose target keeps its rows; empty when none
  unsigned char *keepflag = nullptr;  // set to keepmark at a stop, when not null
  unsigned char keepmark = 0;
};

namespace {

void writeStderr(const std::string &s) {
  const char *p = s.data();
  size_t n = s.size();
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Runs in the watcher thread: the process ends here.
[[noreturn]] void stopNow(STOPWATCH *w, int sig) {
  std::string what;
  {
    std::lock_guard<std::mutex> lock(w->mu);
    // Only a regular file is taken back: a device or a FIFO named as the
    // output (file=/dev/null) is no unfinished file and stays.
    struct stat st;
    const bool regular = !w->file.empty() && stat(w->file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
      if (w->append) {
        // A write under way ends first; the lock is kept, so no write
        // follows the cut (the process ends holding it).
        w->appendmu.lock();
        if (truncate(w->file.c_str(), w->appendsize) == 0)
          what = "; the rows added to " + w->file + " were cut off again";
      } else if (unlink(w->file.c_str()) == 0) {
        what = "; the unfinished file " + w->file + " was removed";
      }
    }
    if (!w->keeping.empty() && w->keepflag != nullptr) *w->keepflag = w->keepmark;
    if (!w->quiet) {
      char head[160];
      std::snprintf(head, sizeof head, "rowdrain: ended by signal %d (%s) before the work was done",
                    sig, strsignal(sig));
      // On a terminal the row is cleared first: the live progress line (or
      // the "^C" the terminal echoed) may stand on it, and the drawing
      // process erases the line only in its own time.
      const std::string clear = isatty(STDERR_FILENO) ? "\r\033[K" : "";
      // What the run leaves: a copy's rows, or the rows a command got.
      std::string rest = ".\n";
      if (!w->keeping.empty()) {
        rest = "; the copy into " + w->keeping +
               " could not be rolled back: the table does not know transactions, and the rows "
               "it took stay in it.\n";
      } else if (w->copy) {
        rest = "; a copy's rows not yet committed are rolled back by the server.\n";
      } else if (!w->command.empty()) {
        rest = "; the command it was writing into (" + w->command +
               ") got part of the rows only, and what that command wrote is left as it is "
               "(output into a command cannot be removed).\n";
      }
      writeStderr(clear + head + what + rest);
    }
    // The lock is kept: nothing may reopen a file from here to the end.
    _exit(kResultSignal);
  }
}

void runWatcher(STOPWATCH *w) {
  pollfd fds[2] = {{w->sigfd, POLLIN, 0}, {w->wakefd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo si;
      if (::read(w->sigfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
        stopNow(w, static_cast<int>(si.ssi_signo));
    }
  }
}

void closeFds(STOPWATCH *w) {
  if (w->sigfd >= 0) ::close(w->sigfd);
  if (w->wakefd >= 0) ::close(w->wakefd);
  w->sigfd = w->wakefd = -1;
}

}  // namespace

void stopSignalSet(sigset_t *set) {
  sigemptyset(set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) continue;
    sigaddset(set, sig);
  }
}

void blockStopSignals() {
  sigset_t set;
  stopSignalSet(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

STOPWATCH *startStopWatch(int quiet, int copy) {
  sigset_t set;
  stopSignalSet(&set);
  auto *w = new (std::nothrow) STOPWATCH;
  if (w != nullptr) {
    w->quiet = quiet;
    w->copy = copy;
    w->sigfd = signalfd(-1, &set, SFD_CLOEXEC);
    w->wakefd = eventfd(0, EFD_CLOEXEC);
    if (w->sigfd >= 0 && w->wakefd >= 0) {
      try {
        w->thread = std::thread(runWatcher, w);
        return w;
      } catch (const std::system_error &) {
      }
    }
    closeFds(w);
    delete w;
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return nullptr;
}

void endStopWatch(STOPWATCH *w) {
  if (w == nullptr) return;
  const uint64_t one = 1;
  if (::write(w->wakefd, &one, sizeof one) == static_cast<ssize_t>(sizeof one) &&
      w->thread.joinable()) {
    w->thread.join();
  } else if (w->thread.joinable()) {
    w->thread.detach();  // cannot be woken: it ends with the process
    return;
  }
  closeFds(w);
  delete w;
}

void watchOutputFile(STOPWATCH *w, const char *name) {
  if (w == nullptr) return;
  std::lock_guard<std::mutex> lock(w->mu);
  w->file.clear();
  w->command.clear();
  if (name == nullptr) return;
  w->append = name[0] == '+';
  w->file = w->append ? name + 1 : name;
  struct stat st {};
  w->appendsize = w->append && stat(w->file.c_str(), &st) == 0 ? st.st_size : 0;
}

std::mutex *appendWriteLock(STOPWATCH *w) { return w != nullptr ? &w->appendmu : nullptr; }

void watchOutputCommand(STOPWATCH *w, const char *command) {
  if (w == nullptr) return;
  std::lock_guard<std::mutex> lock(w->mu);
  w->file.clear();
  w->command = command;
}

void forgetOutputFile(STOPWATCH *w) {
  if (w == nullptr) return;
  std::lock_guard<std::mutex> lock(w->mu);
  w->file.clear();
  w->command.clear();
}

void watchKeepingCopy(STOPWATCH *w, const char *table, unsigned char *flag, unsigned char mark) {
  if (w == nullptr) return;
  std::lock_guard<std::mutex> lock(w->mu);
  w->keeping = table != nullptr ? table : "";
  w->keepflag = table != nullptr ? flag : nullptr;
  w->keepmark = mark;
}

FILE *popenStoppable(const char *command) {
  sigset_t set, old;
  stopSignalSet(&set);
  pthread_sigmask(SIG_UNBLOCK, &set, &old);
  FILE *fp = popen(command, "w");
  const int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return fp;
}
