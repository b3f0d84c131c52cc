// Worker processes: forking one copy of the process per key range, waiting
// for each by its own process id, re-running failed ranges, and the worker's
// own work (its range bound to the query, then one unload).
#include "parallel/workers.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "db/leak_check.h"
#include "db/sql_names.h"
#include "parallel/range_query.h"
#include "parallel/snapshot.h"
#include "rowdrain/result_codes.h"
#include "rowdrain/run_stats.h"
#include "rowdrain/stop_signals.h"
#include "unload/output_file.h"
#include "unload/unload_driver.h"

namespace {

// The wait status recorded for a worker that never ran or whose end could
// not be collected: an exit with status 255, a failure like any other.
constexpr int kLostWorker = 255 << 8;

// The run record's hooks, when there is a record.
int wanted(const CMDOPTIONS *cmdopts, int i) {
  return cmdopts->rangehooks == nullptr ? 1 : cmdopts->rangehooks->wanted(cmdopts, i);
}

void noteStarted(CMDOPTIONS *cmdopts, int i) {
  if (cmdopts->rangehooks != nullptr) cmdopts->rangehooks->started(cmdopts, i);
}

void noteCollected(CMDOPTIONS *cmdopts, TABLESPLIT *split, int i, MYDATABASE *db) {
  if (cmdopts->rangehooks != nullptr) cmdopts->rangehooks->collected(cmdopts, split, i, db);
}

bool rangeFailed(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

int countFailed(const TABLESPLIT *split) {
  int failed = 0;
  for (int i = 0; i < split->count; ++i) failed += rangeFailed(split->status[i]) ? 1 : 0;
  return failed;
}

void appendParam(CMDOPTIONS *cmdopts, const char *name, ub4 dbtype, const text *value, ub4 len) {
  SQLPARAM *p = &cmdopts->sqlargv[cmdopts->sqlargc++];
  std::memset(p, 0, sizeof *p);
  p->dbtype = dbtype;
  p->nlen = static_cast<sb4>(std::strlen(name));
  std::memcpy(p->pname, name, static_cast<size_t>(p->nlen));
  std::memcpy(p->pval, value, len);
  p->vlen = static_cast<sb4>(len);
}

// A worker leaves the parent's session alone: closing it would send the
// server a goodbye on the connection the parent still holds. Its memory
// thus stays allocated to the end, which the leak checker of a sanitizer
// build is told.
void keepInheritedSession(MYDATABASE *db) { keepUnfreed(db->conn); }

// The signal a worker gets when its parent dies: SIGTERM, which the
// worker's watcher takes as any stop (its unfinished file removed, its
// session ended); another stop signal when the program was started with
// SIGTERM ignored, SIGKILL when it ignores them all.
int parentDeathSignal() {
  sigset_t stops;
  stopSignalSet(&stops);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    if (sigismember(&stops, sig) == 1) return sig;
  }
  return SIGKILL;
}

// Forks the worker of range i. Returns 1 in the new worker process, 0 in
// the parent (thid then holds the worker's pid, or -1 when none started).
int startWorker(TABLESPLIT *split, int i, MYDATABASE *db) {
  split->status[i] = 0;
  // A run that cannot read the run's snapshot does not run at all.
  if (split->snap != nullptr && assignSnapshotSession(split->snap, i, db) != 0) {
    split->thid[i] = -1;
    split->status[i] = kResultSnapshot << 8;
    return 0;
  }
  // Whatever sits in a stdio buffer now would be written by both processes.
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A worker does not outlive its parent (killed, say, by SIGKILL): no
    // range goes on unattended. A parent already gone sends nothing.
    const int death = parentDeathSignal();
    if (prctl(PR_SET_PDEATHSIG, death) == 0 && getppid() != parent) kill(getpid(), death);
    keepInheritedSession(db);
    // The parent waits for its workers with SIGCHLD blocked; a worker's own
    // commands need it as usual. The stop signals stay blocked for the
    // worker's watcher.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
    return 1;
  }
  if (pid < 0) {
    const int err = errno;
    split->thid[i] = -1;
    split->status[i] = kLostWorker;
    char msg[160];
    std::snprintf(msg, sizeof msg, "cannot start the worker of range %d: %s", split->range[i].id,
                  std::strerror(err));
    sendMessage(db, msg);
    return 0;
  }
  split->thid[i] = pid;
  if (split->snap != nullptr) leaveSnapshotSession(split->snap, i);
  return 0;
}

// A worker that has ended: its wait status, and a message when a signal
// ended it (it could not say why it failed).
void noteEnded(TABLESPLIT *split, int i, int status, MYDATABASE *db) {
  split->status[i] = status;
  if (WIFSIGNALED(status)) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "ERROR -- the worker of range %d was ended by signal %d (%s).",
                  split->range[i].id, WTERMSIG(status), strsignal(WTERMSIG(status)));
    sendMessage(db, msg);
  }
}

void noteLost(TABLESPLIT *split, int i, int err, MYDATABASE *db) {
  split->status[i] = kLostWorker;
  char msg[160];
  std::snprintf(msg, sizeof msg, "cannot collect the worker of range %d: %s", split->range[i].id,
                std::strerror(err));
  sendMessage(db, msg);
}

// Seconds a stopped worker gets to end before it is killed.
constexpr int kStopGrace = 10;

// Waits for the workers of the ranges from..to-1 (each by its own pid, never
// for any child), with SIGCHLD and the stop signals blocked. A stop signal
// is passed on to every worker still running, which then ends (its watcher
// removes its unfinished file, and the server rolls back its copy); one that
// has not ended kStopGrace seconds later is killed. *stopsig gets the first
// stop signal, or stays 0.
void collectWorkers(TABLESPLIT *split, int from, int to, CMDOPTIONS *cmdopts, MYDATABASE *db,
                    int *stopsig) {
  sigset_t waitset;
  stopSignalSet(&waitset);
  sigaddset(&waitset, SIGCHLD);
  bool done[kMaxRanges] = {};
  time_t deadline = 0;
  bool killed = false;
  for (;;) {
    bool running = false;
    for (int i = from; i < to; ++i) {
      if (done[i] || split->thid[i] <= 0) continue;  // never started: its status says so
      int status = 0;
      const pid_t r = waitpid(split->thid[i], &status, WNOHANG);
      if (r == split->thid[i]) {
        done[i] = true;
        noteEnded(split, i, status, db);
        noteCollected(cmdopts, split, i, db);  // the run record, as each range ends
      } else if (r < 0 && errno != EINTR) {
        done[i] = true;
        noteLost(split, i, errno, db);
        noteCollected(cmdopts, split, i, db);
      } else {
        running = true;
      }
    }
    if (!running) return;
    if (*stopsig != 0 && !killed && time(nullptr) >= deadline) {
      for (int i = from; i < to; ++i) {
        if (!done[i] && split->thid[i] > 0) kill(split->thid[i], SIGKILL);
      }
      killed = true;
    }
    // SIGCHLD wakes the wait at once; the timeout only bounds it.
    const timespec ts{1, 0};
    siginfo_t info;
    const int sig = sigtimedwait(&waitset, &info, &ts);
    if (sig > 0 && sig != SIGCHLD) {
      if (*stopsig == 0) {
        *stopsig = sig;
        deadline = time(nullptr) + kStopGrace;
      }
      for (int i = from; i < to; ++i) {
        if (!done[i] && split->thid[i] > 0) kill(split->thid[i], sig);
      }
    }
  }
}

// The pause before a re-run, in steps of 100 ms as sleepInterval makes it,
// ended early by a stop signal: the signal, or 0. Also takes a stop signal
// that came while no worker ran.
int pauseUnlessStopped(int tenths) {
  sigset_t set;
  stopSignalSet(&set);
  siginfo_t info;
  const timespec none{0, 0};
  int sig = sigtimedwait(&set, &info, &none);
  const timespec step{0, 100000000L};
  for (int k = 0; k < tenths && sig <= 0; ++k) sig = sigtimedwait(&set, &info, &step);
  return sig > 0 ? sig : 0;
}

// A range of a copy whose rows the target has committed (a postsql
// statement failed after them) stays failed: running it again would copy
// its rows twice. Said once, on the first pass that passes it over.
// So is a range whose rows may be in the target after all: a table without
// transactions kept them, or the answer to its COMMIT was lost.
bool mayRunAgain(TABLESPLIT *split, int i, MYDATABASE *db) {
  if (split->committed == nullptr || split->committed[i] == 0) return true;
  const char *why = nullptr;
  switch (split->committed[i]) {
    case 1:
      why = "the target has committed its rows, and what failed came after them";
      break;
    case kCopyUnknown:
      why = "the answer to its COMMIT was lost, and its rows may be in the target";
      break;
    case kCopyKept:
      why = "the target table does not know transactions and keeps the rows of the failed run";
      break;
    default:
      break;  // said already
  }
  if (why != nullptr) {
    split->committed[i] = 2;
    char msg[300];
    std::snprintf(msg, sizeof msg, "ERROR -- range %d is not run again: %s.", split->range[i].id,
                  why);
    sendMessage(db, msg);
  }
  return false;
}

// Which range runs again, and how its last run ended.
void noteRerun(const TABLESPLIT *split, int i, MYDATABASE *db) {
  const int st = split->status[i];
  char how[64];
  if (WIFEXITED(st)) {
    std::snprintf(how, sizeof how, "status %d", WEXITSTATUS(st));
  } else if (WIFSIGNALED(st)) {
    std::snprintf(how, sizeof how, "signal %d", WTERMSIG(st));
  } else {
    std::snprintf(how, sizeof how, "no status");
  }
  char msg[200];
  std::snprintf(msg, sizeof msg, "range %d failed (%s); it is run again.", split->range[i].id, how);
  sendMessage(db, msg);
}

// Whether an unfinished range of a copy left rows in a target table
// without transactions.
bool keptAtStop(const TABLESPLIT *split) {
  if (split->committed == nullptr) return false;
  for (int i = 0; i < split->count; ++i) {
    if (rangeFailed(split->status[i]) && split->committed[i] == kCopyKept) return true;
  }
  return false;
}

int reportStop(const TABLESPLIT *split, int sig, const CMDOPTIONS *cmdopts, MYDATABASE *db) {
  char msg[400];
  // Rows that went into a command (file="-cmd") are that command's: they
  // cannot be taken back, and what it made of them stays.
  if (cmdopts->loaduser[0] == 0 && cmdopts->fname[0] == '-') {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- ended by signal %d (%s): %d of %d key ranges were not finished. Their "
                  "workers were stopped; the commands they were writing into got part of the "
                  "rows only, and what those commands wrote is left as it is (output into a "
                  "command cannot be removed).",
                  sig, strsignal(sig), countFailed(split), split->count);
  } else if (keptAtStop(split)) {
    // A worker stopped in the middle of a copy into a table without
    // transactions marked its range: what it loaded stays.
    std::snprintf(msg, sizeof msg,
                  "ERROR -- ended by signal %d (%s): %d of %d key ranges were not finished. Their "
                  "workers were stopped; the copy into %s could not be rolled back: the table "
                  "does not know transactions, and the rows it took stay in it.",
                  sig, strsignal(sig), countFailed(split), split->count,
                  reinterpret_cast<const char *>(cmdopts->tabname));
  } else {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- ended by signal %d (%s): %d of %d key ranges were not finished. Their "
                  "workers were stopped, the files they were writing removed, and what they were "
                  "copying is rolled back.",
                  sig, strsignal(sig), countFailed(split), split->count);
  }
  sendMessage(db, msg);
  return kResultSignal;
}

}  // namespace

int runRangeUnload(TABLESPLIT *split, int i, CMDOPTIONS *cmdopts) {
  if (split->snap != nullptr) {
    adoptSnapshotSession(split->snap, i, cmdopts);
    const int k = split->snap->assigned[i];
    if (k >= 0 && split->snap->hosts > 1) {
      noteSlotHost(cmdopts->runstats, split->range[i].id, k % split->snap->hosts);
    }
  }
  if (cmdopts->query[0] == 0) {
    if (composeRangeQuery(cmdopts->query, sizeof cmdopts->query, split, i, cmdopts->tabsplit,
                          cmdopts->splitkey) != 0)
      return kResultParams;
  } else {
    // A query of the user's own: its outer ranges open-ended too.
    auto own = std::make_unique<text[]>(sizeof cmdopts->query);
    std::memcpy(own.get(), cmdopts->query, sizeof cmdopts->query);
    if (composeUserRangeQuery(own.get(), cmdopts->splitkey,
                              reinterpret_cast<const char *>(cmdopts->charset), i, split->count,
                              cmdopts->query, sizeof cmdopts->query) != 0)
      return kResultParams;
  }
  if (appendRangeParams(cmdopts, split, i) != 0) return kResultParams;
  std::memcpy(cmdopts->splitzone, split->zone, sizeof cmdopts->splitzone);
  cmdopts->slaveid = split->range[i].id;
  cmdopts->committed = split->committed != nullptr ? &split->committed[i] : nullptr;
  // The workers run side by side: a second thread per worker only makes
  // them compete for the cores with each other and with the server, while
  // one thread per worker keeps pace with the server's side of its range.
  cmdopts->fetchahead = 0;
  // The parent reports a stop; the worker only ends.
  StopWatchHolder watch(startStopWatch(1));
  cmdopts->stopwatch = watch.get();
  cmdopts->rowsdone = 0;
  RANGERESULT res;
  const RANGEHOOKS *hooks = cmdopts->rangehooks;
  if (hooks != nullptr) hooks->begin(cmdopts, &res);
  int rc = runTextUnloader(cmdopts);
  const int partrc = hooks != nullptr ? hooks->leave(cmdopts, split->range[i].id, &res, rc) : 0;
  if (rc == 0) rc = partrc;
  cmdopts->stopwatch = nullptr;
  if (split->rows != nullptr) split->rows[i] = cmdopts->rowsdone;
  // Only the low 8 bits of an exit status survive: keep a failure a failure.
  return rc >= 0 && rc <= 255 ? rc : 255;
}

int appendRangeParams(CMDOPTIONS *cmdopts, const TABLESPLIT *split, int i) {
  if (cmdopts->sqlargc < 0 || cmdopts->sqlargc > kMaxSqlArgs - 2) return -1;
  const ROWIDRANGE &r = split->range[i];
  appendParam(cmdopts, "minrid", split->dbtype, r.minrid, r.minlen);
  appendParam(cmdopts, "maxrid", split->dbtype, r.maxrid, r.maxlen);
  return 0;
}

int composeRangeQuery(text *query, size_t cap, const TABLESPLIT *split, int i, const text *tname,
                      const text *keycol) {
  const std::string quotedTable = mysqlUserName(reinterpret_cast<const char *>(tname));
  const std::string quotedKey = mysqlUserName(reinterpret_cast<const char *>(keycol));
  const char *t = quotedTable.c_str();
  const char *k = quotedKey.c_str();
  char *out = reinterpret_cast<char *>(query);
  int len;
  if (split->count == 1) {
    len = std::snprintf(out, cap, "SELECT * FROM %s", t);
  } else if (i == 0) {
    len = std::snprintf(out, cap, "SELECT * FROM %s WHERE %s < :maxrid OR %s IS NULL", t, k, k);
  } else if (i == split->count - 1) {
    len = std::snprintf(out, cap, "SELECT * FROM %s WHERE %s >= :minrid", t, k);
  } else {
    len = std::snprintf(out, cap, "SELECT * FROM %s WHERE %s >= :minrid AND %s < :maxrid", t, k, k);
  }
  if (len < 0 || static_cast<size_t>(len) >= cap) {
    if (cap > 0) query[0] = 0;
    return -1;
  }
  return 0;
}

namespace {

// The passes that run failed ranges again: the stop signal that ended them,
// or 0; in a worker (*isworker set) the worker's own status.
int rerunFailed(TABLESPLIT *split, CMDOPTIONS *cmdopts, MYDATABASE *db, int *isworker) {
  const int n = split->count;
  // The counter counts re-run workers and is checked only between passes:
  // one pass re-runs every range that has failed at that point.
  int reruns = 0;
  int stopsig = 0;
  while (reruns < cmdopts->pretry) {
    const int before = reruns;
    for (int i = 0; i < n; ++i) {
      if (!rangeFailed(split->status[i]) || !mayRunAgain(split, i, db)) continue;
      // Without a session of the snapshot left, the range is not run again,
      // and says so rather than that it is.
      if (split->snap != nullptr && !snapshotSessionLeft(split->snap, i)) {
        startWorker(split, i, db);
        continue;
      }
      if ((stopsig = pauseUnlessStopped(cmdopts->sleep)) != 0) return stopsig;
      noteRerun(split, i, db);
      // What the failed run wrote goes, or its rows would be there twice
      // (under names of another time, or in pieces the new run does not
      // reach).
      undoLedgerFiles(cmdopts->fileledger, split->range[i].id);
      noteStarted(cmdopts, i);
      if (startWorker(split, i, db) != 0) {
        *isworker = 1;
        return runRangeUnload(split, i, cmdopts);
      }
      collectWorkers(split, i, i + 1, cmdopts, db, &stopsig);
      if (stopsig != 0) return stopsig;
      ++reruns;
    }
    if (countFailed(split) == 0 || reruns == before) break;  // nothing left to run again
  }
  return 0;
}

// The first run of every range, then the re-runs.
int runWorkerPasses(TABLESPLIT *split, CMDOPTIONS *cmdopts, MYDATABASE *db, int *isworker) {
  const int n = split->count;
  for (int i = 0; i < n; ++i) {
    if (!wanted(cmdopts, i)) {  // resume=: done and whole already
      split->thid[i] = 0;
      split->status[i] = 0;
      continue;
    }
    noteStarted(cmdopts, i);
    if (startWorker(split, i, db) != 0) {
      *isworker = 1;
      return runRangeUnload(split, i, cmdopts);
    }
  }
  // The parent's copies of the workers' sessions, freed while they run.
  if (split->snap != nullptr) releaseLeftSessions(split->snap);
  int stopsig = 0;
  collectWorkers(split, 0, n, cmdopts, db, &stopsig);
  if (stopsig != 0) return reportStop(split, stopsig, cmdopts, db);

  const int failed = countFailed(split);
  if (failed == 0) return 0;
  // Every range failed: the cause is no range's own, nothing runs again.
  if (failed < n) {
    stopsig = rerunFailed(split, cmdopts, db, isworker);
    if (*isworker) return stopsig;  // the worker's own status
    if (stopsig != 0) return reportStop(split, stopsig, cmdopts, db);
  }
  for (int i = 0; i < n; ++i) {
    if (!rangeFailed(split->status[i])) continue;
    char msg[160];
    std::snprintf(msg, sizeof msg, "ERROR -- range %d failed and is not done.", split->range[i].id);
    sendMessage(db, msg);
  }
  return countFailed(split);
}

}  // namespace

namespace {

// Counts and flags of the ranges, written by the workers, read by the parent.
template <typename T>
struct SharedFree {
  void operator()(T *p) const { munmap(p, kMaxRanges * sizeof(T)); }
};
template <typename T>
using SharedHolder = std::unique_ptr<T, SharedFree<T>>;

template <typename T>
SharedHolder<T> mapShared() {
  void *p = mmap(nullptr, kMaxRanges * sizeof(T), PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return SharedHolder<T>(p == MAP_FAILED ? nullptr : static_cast<T *>(p));
}

}  // namespace

int runWorkers(TABLESPLIT *split, CMDOPTIONS *cmdopts, MYDATABASE *db, int *isworker) {
  *isworker = 0;
  // Over several hosts the parent reports the rows each host served.
  SharedHolder<ub8> rows;
  if (split->snap != nullptr && split->snap->hosts > 1) rows = mapShared<ub8>();
  split->rows = rows.get();
  // A copy keeps which ranges the target has committed.
  SharedHolder<ub1> committed;
  if (cmdopts->loaduser[0] != 0) committed = mapShared<ub1>();
  split->committed = committed.get();
  // An unload keeps a ledger of the files its workers open.
  const int ledger = cmdopts->loaduser[0] == 0 ? openFileLedger() : -1;
  cmdopts->fileledger = ledger;
  // SIGCHLD and the stop signals stay pending for the wait, from before the
  // first worker starts.
  sigset_t waitset, oldmask;
  stopSignalSet(&waitset);
  sigaddset(&waitset, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &waitset, &oldmask);
  const int rc = runWorkerPasses(split, cmdopts, db, isworker);
  if (!*isworker) pthread_sigmask(SIG_SETMASK, &oldmask, nullptr);
  if (!*isworker && split->rows != nullptr) {
    RUNSTATS *stats = cmdopts->runstats;
    reportHostRows(split, db, stats != nullptr ? stats->hostrows : nullptr,
                   stats != nullptr ? sizeof stats->hostrows : 0);
  }
  split->rows = nullptr;
  split->committed = nullptr;
  cmdopts->fileledger = -1;
  if (ledger >= 0) ::close(ledger);
  return rc;
}
