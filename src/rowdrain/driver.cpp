// Program driver: start-up, option gathering, the choice of mode, the query
// composition, and the hand-over to the paths of work. The only place that
// knows all subsystems.
#include "rowdrain/driver.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "db/conn_setup.h"
#include "db/query_params.h"
#include "db/row_estimate.h"
#include "db/session.h"
#include "db/sql_names.h"
#include "load/infile_bridge.h"
#include "parallel/key_ranges.h"
#include "parallel/range_query.h"
#include "parallel/replica_hold.h"
#include "parallel/snapshot.h"
#include "parallel/workers.h"
#include "rowdrain/conn_prepare.h"
#include "rowdrain/keyword_parser.h"
#include "rowdrain/live_progress.h"
#include "rowdrain/option_sources.h"
#include "rowdrain/result_codes.h"
#include "rowdrain/run_check.h"
#include "rowdrain/run_guards.h"
#include "rowdrain/run_modes.h"
#include "rowdrain/run_record.h"
#include "rowdrain/run_stats.h"
#include "rowdrain/stop_signals.h"
#include "unload/conv_check.h"
#include "unload/sql_statement.h"
#include "unload/unload_driver.h"

namespace {

void onWriteSignal(int) {}

// A write into a pipe whose reader has gone must fail with EPIPE, and a
// write past the process's file size limit with EFBIG, and be reported; by
// default both signals kill the process silently. A caught signal, unlike
// an ignored one, is back at its default in the commands the output is
// piped into, so they still stop on a broken pipe of their own.
void installPipeHandler() {
  struct sigaction sa {};
  sa.sa_handler = onWriteSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &sa, nullptr);
  sigaction(SIGXFSZ, &sa, nullptr);
}

// A descriptor 0, 1 or 2 left closed by the caller would be handed to the
// first file or connection opened, and the rows or messages meant for the
// standard streams would go there, into a server session say. Each closed
// one is opened on /dev/null for reading only: input then ends at once, and
// a write to a closed standard output or error still fails and is reported.
// Returns false when that cannot be done.
bool openClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: fd itself, since all below it are open.
    const int got = open("/dev/null", O_RDONLY);
    if (got == fd) continue;
    if (got >= 0) close(got);
    return false;
  }
  return true;
}

bool isHexOnly(const char *s) {
  if (*s == 0) return false;
  for (; *s; ++s) {
    if (!std::isxdigit(static_cast<unsigned char>(*s))) return false;
  }
  return true;
}

// The password of a log-on string, or the whole of an enciphered one.
void hideSecret(char *value) {
  if (isHexOnly(value)) {
    std::memset(value, 'x', std::strlen(value));
    return;
  }
  size_t start = 0, len = 0;
  if (findPasswordSpan(value, &start, &len)) std::memset(value + start, 'x', len);
}

// Overwrites the passwords of the log-on strings and the scrambling keys on
// the command line in the process's own argument memory, so that the
// process list does not show them (as the standard client does).
void hidePasswords(int argc, char **argv) {
  auto scratch = std::make_unique<CMDOPTIONS>();
  for (int i = 1; i < argc; ++i) {
    char *arg = argv[i];
    OPTIONPOS pos;
    getCommandValue(reinterpret_cast<const text *>(arg), &pos);
    char *value = const_cast<char *>(reinterpret_cast<const char *>(pos.val));
    if (matchKeyword(&pos, "user") || matchKeyword(&pos, "load")) {
      hideSecret(value);
    } else if (matchKeyword(&pos, "crack") || matchKeyword(&pos, "uncrack")) {
      std::memset(value, 'x', std::strlen(value));  // the whole key
    } else if (i == 1) {
      // An unrecognised first argument is the log-on string itself.
      resetCommandOptions(scratch.get());
      if (!parseCommandOption(scratch.get(), reinterpret_cast<const text *>(arg))) hideSecret(arg);
    } else if (arg[0] != ':' && std::strcspn(arg, "=") > std::strcspn(arg, "/")) {
      // A stray word with a "/" before any "=" may be a log-on string given
      // in the wrong place: it is ignored, and its password not shown.
      resetCommandOptions(scratch.get());
      if (!parseCommandOption(scratch.get(), reinterpret_cast<const text *>(arg))) hideSecret(arg);
    }
  }
}

// The arguments copied into one block of the process's own, which is wiped
// when the copy goes.
struct ArgumentCopy {
  ArgumentCopy(int argc, char *const *argv) : pointers(new const char *[argc + 1]) {
    for (int i = 0; i < argc; ++i) size += std::strlen(argv[i]) + 1;
    bytes.reset(new char[size + 1]);
    char *at = bytes.get();
    for (int i = 0; i < argc; ++i) {
      const size_t n = std::strlen(argv[i]) + 1;
      std::memcpy(at, argv[i], n);
      pointers[i] = at;
      at += n;
    }
    pointers[argc] = nullptr;
  }
  ~ArgumentCopy() { explicit_bzero(bytes.get(), size); }
  ArgumentCopy(const ArgumentCopy &) = delete;
  ArgumentCopy &operator=(const ArgumentCopy &) = delete;
  size_t size = 0;
  std::unique_ptr<char[]> bytes;
  std::unique_ptr<const char *[]> pointers;
};

void setUpSession(MYDATABASE *db, const CMDOPTIONS *cmdopts) {
  db->fp_log = messageStream(cmdopts);
  db->context = cmdopts->context ? cmdopts->context : db;
  db->msgfunc = cmdopts->msgfunc ? cmdopts->msgfunc : defaultMyMessageFunc;
  std::snprintf(db->charset, sizeof db->charset, "%s",
                reinterpret_cast<const char *>(cmdopts->charset));
}

// An empty query of a single unload or copy reads the whole table; the
// split table wins over the table name. As on the parallel path, the split
// table also names the table of generated statements when none is given.
void supplyTableQuery(CMDOPTIONS *cmdopts) {
  if (cmdopts->query[0] != 0) return;
  if (cmdopts->tabname[0] == 0) {
    std::memcpy(cmdopts->tabname, cmdopts->tabsplit, sizeof cmdopts->tabname);
  }
  const text *table = cmdopts->tabsplit[0] != 0 ? cmdopts->tabsplit : cmdopts->tabname;
  if (table[0] == 0) return;
  std::snprintf(reinterpret_cast<char *>(cmdopts->query), sizeof cmdopts->query, "select * from %s",
                mysqlUserName(reinterpret_cast<const char *>(table)).c_str());
}

bool wantsSplit(const CMDOPTIONS *cmdopts) {
  return cmdopts->degree > 1 && cmdopts->tabsplit[0] != 0 && cmdopts->splitkey[0] != 0;
}

// Splits the table for a split run. With a snapshot, the snapshot comes
// first and the split reads its key bounds in it, so that a query of the
// user's own with both range markers also finds the keys of that moment;
// snap then holds the sessions. Returns 0, or the status that ends the run
// before anything is read (the split's own failure shows as count 0).
int splitForRun(MYDATABASE *db, CMDOPTIONS *cmdopts, TABLESPLIT *split, int spares,
                SnapshotHolder *snap, OpeningHolder *opening = nullptr) {
  if (cmdopts->snapshot == kSnapshotNone) {
    splitTableRange(split, db, cmdopts->tabsplit, cmdopts->splitkey, cmdopts->degree);
    return 0;
  }
  // Over several hosts the snapshot is one replication position, or the
  // run is refused before anything is read.
  snap->reset(new SNAPSHOTSET);
  // While replicas' appliers are held, no stop signal may end the process
  // before they run again: the watcher rests, a signal waits blocked, and
  // the watcher back in place takes it.
  const bool hold = countLogonHosts(cmdopts) > 1;
  if (hold) {
    endStopWatch(cmdopts->stopwatch);
    cmdopts->stopwatch = nullptr;
  }
  // A split of the table itself was read beside the log-ons.
  std::unique_ptr<TABLESPLIT> early = opening != nullptr ? takeEarlySplit(opening->get()) : nullptr;
  int rc = takeSnapshotOpened(snap->get(), db, cmdopts, cmdopts->degree, spares,
                              opening != nullptr ? opening->release() : nullptr);
  if (hold) cmdopts->stopwatch = startStopWatch(0, cmdopts->loaduser[0] != 0);
  if (rc != 0) {
    snap->reset();
    return rc;
  }
  if (early) {
    *split = *early;
    fitSnapshotToSplit(snap->get(), split);
  } else if ((rc = splitInSnapshot(snap->get(), db, split, cmdopts)) != 0) {
    snap->reset();
    return rc;
  }
  setStatHosts(cmdopts->runstats, (*snap)->hosts, (*snap)->hostname);
  return 0;
}

// The parallel path: the table is split into key ranges and one worker
// process per range unloads (or, with a load user, copies) it. In a worker
// *isworker is set and the worker's own result comes back.
int runParallelPath(MYDATABASE *db, CMDOPTIONS *cmdopts, int *isworker, OpeningHolder *opening) {
  auto split = std::make_unique<TABLESPLIT>();
  SnapshotHolder snap;
  int rc = splitForRun(db, cmdopts, split.get(), snapshotSpares(cmdopts), &snap, opening);
  if (rc != 0) return rc;
  // resume= runs the ranges of its record, whatever the new split cut: the
  // snapshot's sessions serve them, the bounds are the record's.
  const int restored = restoreRecordedSplit(cmdopts, split.get());
  if (restored < 0) {
    sendMessage(db, "ERROR -- the run record holds key bounds that cannot be read.");
    return kResultOptions;
  }
  if (restored > 0 && snap && snap->ranges < split->count) {
    // Fewer ranges found now than recorded: the first sessions serve the
    // recorded ranges, the rest stay spares.
    snap->ranges = std::min(split->count, snap->count);
    snap->nextspare = snap->ranges;
  }
  if (split->count < 1) {
    char msg[400];
    std::snprintf(msg, sizeof msg,
                  "ERROR -- no key range found for %s on %s; nothing was unloaded.",
                  reinterpret_cast<const char *>(cmdopts->tabsplit),
                  reinterpret_cast<const char *>(cmdopts->splitkey));
    sendMessage(db, msg);
    return kResultNoRange;
  }
  if (cmdopts->runstats != nullptr) cmdopts->runstats->ranges.store(split->count);
  if (cmdopts->tabname[0] == 0 && cmdopts->query[0] == 0) {
    std::memcpy(cmdopts->tabname, cmdopts->tabsplit, sizeof cmdopts->tabname);
  }
  split->snap = snap.get();
  noteSplitRanges(cmdopts, split.get(), snap ? &snap->pos : nullptr, db);
  shareSplitLog(cmdopts);
  // From here the parent takes the stop signals itself while it waits, and
  // each worker has a watcher of its own; no thread may run across fork.
  endStopWatch(cmdopts->stopwatch);
  cmdopts->stopwatch = nullptr;
  return runWorkers(split.get(), cmdopts, db, isworker);
}

// The copy into another server over one connection: the table may be split
// through the source session first; then the source session is closed and
// the same record logs on to the target, with the program's local-infile
// callbacks serving one LOAD DATA statement, or one per key range in turn.
int runLoadPath(MYDATABASE *db, CMDOPTIONS *cmdopts) {
  // As on the parallel path: a copy of the split table with no name of its
  // own goes into the table of that name.
  if (cmdopts->tabname[0] == 0 && cmdopts->query[0] == 0) {
    std::memcpy(cmdopts->tabname, cmdopts->tabsplit, sizeof cmdopts->tabname);
  }
  auto split = std::make_unique<TABLESPLIT>();
  split->count = 0;
  SnapshotHolder snap;
  if (wantsSplit(cmdopts)) {
    // The ranges go one after another over one target connection; each
    // reads the snapshot through a session of its own, started with the
    // others. No spares: a failed statement ends this path.
    const int rc = splitForRun(db, cmdopts, split.get(), 0, &snap);
    if (rc != 0) return rc;
  }
  disconnectMYDB(db);
  setInfileHandler(db, cmdopts);
  useConnOptions(db, cmdopts, 1);
  if (LogonMYDB(db, cmdopts->loaduser, cmdopts->slaveid) != 0) {
    reportTargetLogon(db, cmdopts->loaduser);
    sendMessage(db, "cannot connect to source database\n");
    cmdopts->rtncode = kResultLogon;
    return kResultLogon;
  }
  int rc = 0;
  // One process sends every statement: its counters are those of a single run.
  RANGESTAT *slot = statSlot(cmdopts->runstats, cmdopts->slaveid);
  beginStatSlot(slot);
  if (split->count >= 1) {
    noteSplitRanges(cmdopts, split.get(), snap ? &snap->pos : nullptr, db);
    // Without a query of the user's own, each range gets its own range
    // query (the outer ones are open-ended and the first takes NULL keys);
    // a query of the user's own gets open-ended outer ranges too. All
    // ranges go in one transaction: the copy is kept whole or not at all.
    const bool ownQuery = cmdopts->query[0] != 0;
    auto userQuery = std::make_unique<text[]>(sizeof cmdopts->query);
    std::memcpy(userQuery.get(), cmdopts->query, sizeof cmdopts->query);
    const int argc = cmdopts->sqlargc;
    // The rows each range sent, for the rows per host of a copy over
    // several hosts.
    auto rangeRows = std::make_unique<ub8[]>(kMaxRanges);
    rc = beginLoadTransaction(db, cmdopts);
    const bool begun = rc == 0;
    for (int i = 0; i < split->count && rc == 0; ++i) {
      cmdopts->sqlargc = argc;
      if (!ownQuery) {
        composeRangeQuery(cmdopts->query, sizeof cmdopts->query, split.get(), i, cmdopts->tabsplit,
                          cmdopts->splitkey);
      } else if (composeUserRangeQuery(userQuery.get(), cmdopts->splitkey,
                                       reinterpret_cast<const char *>(cmdopts->charset), i,
                                       split->count, cmdopts->query, sizeof cmdopts->query) != 0) {
        sendMessage(db, "ERROR -- the query of a key range does not fit the query field.");
        rc = kResultParams;
      }
      if (rc == 0) {
        appendRangeParams(cmdopts, split.get(), i);
        if (snap) handSnapshotSession(snap.get(), i, cmdopts);
        RANGERESULT res;
        if (cmdopts->runrec != nullptr) cmdopts->rangeres = &res;
        cmdopts->rowsdone = 0;
        rc = sendLoadStatement(db, cmdopts);
        rangeRows[i] = cmdopts->rowsdone;
        cmdopts->rangeres = nullptr;
        noteRangeResult(cmdopts, i, &res, rc, db);
      }
      if (rc != 0) {
        // A target without transactions keeps what it took; the next
        // message says so.
        char msg[200];
        std::snprintf(
            msg, sizeof msg, "ERROR -- key range %d of %d failed; %s", i + 1, split->count,
            cmdopts->targetkeeps ? "the copy stops here." : "no range of the copy is kept.");
        sendMessage(db, msg);
      }
    }
    if (begun) rc = endLoadTransaction(db, cmdopts, rc);
    noteCopyEnd(cmdopts, rc, db);
    if (rc == 0 && snap) {
      split->snap = snap.get();
      split->rows = rangeRows.get();
      RUNSTATS *stats = cmdopts->runstats;
      reportHostRows(split.get(), db, stats != nullptr ? stats->hostrows : nullptr,
                     stats != nullptr ? sizeof stats->hostrows : 0);
      split->rows = nullptr;
      split->snap = nullptr;
    }
  } else {
    supplyTableQuery(cmdopts);
    noteSingleStart(cmdopts, db);
    rc = runLoadStatement(db, cmdopts);
    rc = noteSingleEnd(cmdopts, rc, db);
  }
  endStatSlot(slot);
  mysql_set_local_infile_default(db->conn);
  return checkCopyEnd(db, cmdopts, rc);
}

struct RunStatsFree {
  void operator()(RUNSTATS *stats) const { freeRunStats(stats); }
};

// The table whose rows the run reads whole, for the server's row estimate:
// the split table, or the table of a query composed from a table name.
const text *tableOfRun(const CMDOPTIONS *cmdopts) {
  if (wantsSplit(cmdopts)) return cmdopts->tabsplit;
  for (const text *t : {cmdopts->tabsplit, cmdopts->tabname}) {
    if (t[0] == 0) continue;
    if (cmdopts->query[0] == 0) return t;
    char composed[200];
    std::snprintf(composed, sizeof composed, "select * from %s", reinterpret_cast<const char *>(t));
    if (strcasecmp(composed, reinterpret_cast<const char *>(cmdopts->query)) == 0) return t;
  }
  return nullptr;
}

// The closing summary on standard error; the log of each unload has its own.
void printSummary(const CMDOPTIONS *cmdopts, const RUNSTATS *stats, int status) {
  if (stats == nullptr) return;
  RUNTOTALS t;
  addUpStats(stats, &t);
  const double sec = static_cast<double>(monotonicNs() - stats->startns) / 1e9;
  char buf[1024];
  formatSummary(&t, sec, cmdopts->loaduser[0] != 0,
                std::strcmp(reinterpret_cast<const char *>(cmdopts->fname), "-") == 0, status, buf,
                sizeof buf);
  std::fputs(buf, stderr);
  if (stats->hostrows[0] != 0) std::fprintf(stderr, "Summary: %s.\n", stats->hostrows);
  std::fflush(stderr);
}

// Log-on, the choice among single unload, parallel unload and load, and the
// closing of the session.
// Ends the watcher of the stop signals when the paths return, if the
// parallel path has not ended it before its workers start.
struct StopWatchScope {
  CMDOPTIONS *cmdopts;
  ~StopWatchScope() {
    endStopWatch(cmdopts->stopwatch);
    cmdopts->stopwatch = nullptr;
  }
};

// What each worker of a split unload reads on its session before its rows,
// read once by the parent for all of them (see readForWorkers).
struct KnownForWorkers {
  CMDOPTIONS *cmdopts;
  std::unique_ptr<CONVCHECK> conv;
  ~KnownForWorkers() {
    cmdopts->knownconv = nullptr;
    cmdopts->knownlongmax = 0;
  }
};

// Every worker of a split of the table itself, on one server, with nothing
// of the user's run in its session first, reads the same packet size and
// plans the same conversion check: the ranges' queries share their columns
// with the whole table's. The parent reads them on its own session, set up
// as the workers' are, while the snapshot's sessions still log on; each
// worker then starts with two statements fewer. On any failure the workers
// read their own, and report what they find as before.
void readForWorkers(MYDATABASE *db, CMDOPTIONS *cmdopts, KnownForWorkers *known) {
  // INSERT statements of the table read the columns an INSERT can fill
  // (chooseInsertColumns), which "select *" may not give in that order.
  if (cmdopts->loaduser[0] != 0 || cmdopts->presql[0] != 0 || cmdopts->query[0] != 0 ||
      countLogonHosts(cmdopts) != 1 || cmdopts->format == 1 || cmdopts->format == 2)
    return;
  known->conv = std::make_unique<CONVCHECK>();
  const std::string sql =
      "SELECT * FROM " + mysqlUserName(reinterpret_cast<const char *>(cmdopts->tabsplit));
  ub4 longmax = 0;
  if (!planConvCheckOnce(db, sql.c_str(), cmdopts->format == 1, known->conv.get(), &longmax)) {
    known->conv.reset();
    return;
  }
  cmdopts->knownlongmax = longmax;
  cmdopts->knownconv = known->conv.get();
}

// A copy of a whole table names the columns it reads and loads: select *
// leaves invisible columns out, whose values the target's would then not
// get. Generated columns are sent as select * sends them: a target column
// of that name that is generated too computes its own value, a plain one
// takes the source's. A copy whose columns cannot be looked up reads
// select * as before, and says so.
void chooseCopyColumns(MYDATABASE *db, CMDOPTIONS *cmdopts) {
  if (cmdopts->loaduser[0] == 0 || cmdopts->columns[0] != 0 || cmdopts->wholetable[0] == 0) return;
  char *query = reinterpret_cast<char *>(cmdopts->query);
  static constexpr char kStar[] = "select * from ";
  if (query[0] != 0 && strncasecmp(query, kStar, sizeof kStar - 1) != 0) return;
  const char *table = reinterpret_cast<const char *>(cmdopts->wholetable);
  std::string list, invisibles;
  if (!wholeTableColumns(db, table, "the copy reads select *", true, &list, &invisibles) ||
      list.size() >= sizeof cmdopts->columns)
    return;
  std::string sql;
  if (query[0] != 0) {
    sql = "select " + list + (query + std::strlen("select *"));
  } else {
    sql = "select " + list + " from " + mysqlUserName(table);
    // A split reads its ranges through the markers of a query of its own.
    if (splitKind(cmdopts) != 0) {
      const std::string key = mysqlUserName(reinterpret_cast<const char *>(cmdopts->splitkey));
      sql += " where " + key + " >= :minrid and " + key + " < :maxrid";
    }
  }
  if (sql.size() >= sizeof cmdopts->query) return;
  // With no query the table read names the target too; the query made
  // here must not take that away.
  if (cmdopts->tabname[0] == 0)
    std::memcpy(cmdopts->tabname, cmdopts->wholetable, sizeof cmdopts->tabname);
  std::memcpy(cmdopts->query, sql.c_str(), sql.size() + 1);
  std::memcpy(cmdopts->columns, list.c_str(), list.size() + 1);
  std::fprintf(stderr,
               "rowdrain: the copy reads and loads the invisible columns of %s too (%s); the "
               "target table must have them, or name the columns to load with column=\n",
               table, invisibles.c_str());
}

int runPaths(CMDOPTIONS *cmdopts) {
  // SIGTERM, SIGINT, SIGHUP and SIGQUIT end the run through the watcher (or
  // the parent's wait for its workers), which removes an unfinished file,
  // and give kResultSignal.
  blockStopSignals();
  cmdopts->stopwatch = startStopWatch(0, cmdopts->loaduser[0] != 0);
  StopWatchScope watchScope{cmdopts};
  std::unique_ptr<RUNSTATS, RunStatsFree> stats(createRunStats());
  cmdopts->runstats = stats.get();
  const bool live = wantLiveProgress(cmdopts) != 0;
  // Messages that go to the terminal erase the line first.
  if (live && cmdopts->msgfunc == nullptr) cmdopts->msgfunc = liveMessageFunc;
  MYDATABASE db;
  initMYDB(&db);
  setUpSession(&db, cmdopts);
  if (cmdopts->snapshot == kSnapshotBad) {
    sendMessage(&db, "ERROR -- snapshot= takes table, server or no.");
    return kResultOptions;
  }
  if (cmdopts->binmode == kBinaryBad) {
    sendMessage(&db, "ERROR -- binary= takes raw, hex or base64.");
    return kResultOptions;
  }
  if (cmdopts->liveprog == kLiveBad) {
    sendMessage(&db, "ERROR -- progress= takes yes or no.");
    return kResultOptions;
  }
  useConnOptions(&db, cmdopts, 0);
  // Released after the opening's threads have ended (declared before it).
  CaStoreHolder castore(new CASTOREHOLD);
  holdCaStore(castore.get(), &cmdopts->conn);
  // The sessions of a split's snapshot log on while the driver's own does.
  const bool parallel =
      (cmdopts->loaduser[0] == 0 || cmdopts->parallel == 1) && wantsSplit(cmdopts);
  OpeningHolder opening(
      parallel && cmdopts->snapshot != kSnapshotNone
          ? startOpeningSessions(&db, cmdopts, cmdopts->degree, snapshotSpares(cmdopts))
          : nullptr);
  if (LogonMYDB(&db, cmdopts->username, cmdopts->slaveid) != 0) {
    // The snapshot's sessions, opening beside it, may have taken the last
    // sessions the account may open.
    int rc = 0;
    if (opening) {
      waitForOpening(opening.get());
      rc = reportSessionLimit(&db, db.errcode, cmdopts->degree + snapshotSpares(cmdopts));
    }
    if (rc == 0) sendMessage(&db, "cannot connect to source database\n");
    disconnectMYDB(&db);
    cmdopts->rtncode = rc != 0 ? rc : kResultLogon;
    return cmdopts->rtncode;
  }
  KnownForWorkers known{cmdopts, nullptr};
  if (parallel) readForWorkers(&db, cmdopts, &known);
  // The source's sessions are open: the CA store comes back before anything
  // else runs beside them or after them.
  waitForOpening(opening.get());
  castore.reset();
  // The server's estimate of the rows serves only the live progress line.
  ub8 estimate = 0;
  if (const text *table = tableOfRun(cmdopts);
      live && stats && table != nullptr && estimateTableRows(&db, table, &estimate) == 0) {
    stats->estimate.store(estimate);
  }
  LIVEPROGRESS progress{};
  if (live) startLiveProgress(&progress, stats.get(), cmdopts->loaduser[0] != 0);
  // A query the source refuses has been reported here; the copy would only
  // meet the same refusal in the callbacks.
  if (cmdopts->loaduser[0] != 0) {
    chooseCopyColumns(&db, cmdopts);
    int rc = getQueryColumns(&db, cmdopts);
    if (rc != 0) {
      stopLiveProgress(&progress);
      disconnectMYDB(&db);
      return rc;
    }
  }

  int status;
  if (parallel) {
    int isworker = 0;
    status = runParallelPath(&db, cmdopts, &isworker, &opening);
    // A worker leaves through main's return and never closes the session it
    // inherited: that would end the parent's connection. The shared counters
    // stay mapped until the worker ends.
    if (isworker) {
      (void)stats.release();
      return status;
    }
  } else if (cmdopts->loaduser[0] == 0) {
    supplyTableQuery(cmdopts);
    noteSingleStart(cmdopts, &db);
    // The session just opened is the one the unload would open: it is
    // handed over rather than a second log-on made beside it.
    cmdopts->logonconn = db.conn;
    db.conn = nullptr;
    status = runTextUnloader(cmdopts);
    db.conn = cmdopts->logonconn;  // only if the unload never took it
    cmdopts->logonconn = nullptr;
    status = noteSingleEnd(cmdopts, status, &db);
  } else {
    status = runLoadPath(&db, cmdopts);
  }
  stopLiveProgress(&progress);
  printSummary(cmdopts, stats.get(), status);
  disconnectMYDB(&db);
  return status;
}

}  // namespace

int rowdrainMain(int argc, char **argv) {
  // Before anything else is opened.
  if (!openClosedStandardStreams()) {
    // Standard error may be the one that is closed; its write then fails.
    std::fprintf(stderr, "rowdrain: cannot open /dev/null on a closed standard stream: %s\n",
                 std::strerror(errno));
    return kResultOpen;
  }
  installPipeHandler();
  // The record holds the 32 KiB query; keep it off the stack.
  auto cmdopts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(cmdopts.get());

  // The secrets leave the process list before anything is read: a parameter
  // or SQL file on standard input may take its time. The options are read
  // from a private copy of the arguments, wiped when read.
  int rc = 0;
  {
    ArgumentCopy args(argc - 1, argv + 1);
    hidePasswords(argc, argv);
    rc = gatherOptions(cmdopts.get(), argc - 1, args.pointers.get(), stdin);
  }
  if (rc != 0) return rc;

  if (cmdopts->crypt) return runCrypt(cmdopts.get());
  if (cmdopts->uncrackkey[0] != 0) return runUncrack(cmdopts.get());
  if (cmdopts->verify[0] != 0) {
    if ((rc = decipherLogon(cmdopts.get())) != 0) return rc;
    if ((rc = checkConnOptions(cmdopts.get())) != 0) return rc;
    if ((rc = askPasswords(cmdopts.get())) != 0) return rc;
    rc = runVerify(cmdopts.get());
    std::memset(cmdopts->conn.userpass, 0, sizeof cmdopts->conn.userpass);
    return rc;
  }
  // The run record of manifest= or resume=, written by this process only.
  std::unique_ptr<RUNRECORD> record;
  if (cmdopts->resume[0] != 0 && (rc = prepareResume(cmdopts.get(), &record)) != 0) {
    return rc < 0 ? kResultOk : rc;
  }
  // A usage run needs no log-on string, enciphered or not.
  if (needsUsage(cmdopts.get())) return runUsage(cmdopts.get());
  if ((rc = decipherLogon(cmdopts.get())) != 0) return rc;

  if ((rc = composeQuery(cmdopts.get())) != 0) return rc;
  // A bare name of the split table is read through the program's own range
  // queries; as a query of its own every range would read the whole table.
  if (cmdopts->tablequery && splitKind(cmdopts.get()) != 0) cmdopts->query[0] = 0;
  // With no query, the run reads the split table (or the table) whole.
  if (cmdopts->query[0] == 0 && cmdopts->wholetable[0] == 0) {
    std::memcpy(cmdopts->wholetable,
                cmdopts->tabsplit[0] != 0 ? cmdopts->tabsplit : cmdopts->tabname,
                sizeof cmdopts->wholetable);
  }
  if ((rc = checkRunOptions(cmdopts.get())) != 0) return rc;
  noteUnusedParams(cmdopts.get());
  if ((rc = refuseUnquotableNames(cmdopts.get())) != 0) return rc;
  if ((rc = refuseUnsoundMix(cmdopts.get())) != 0) return rc;
  if ((rc = checkQueryCharset(cmdopts.get())) != 0) return rc;
  if ((rc = checkConnOptions(cmdopts.get())) != 0) return rc;
  if ((rc = askPasswords(cmdopts.get())) != 0) return rc;
  if (cmdopts->manifest[0] != 0 && !record && (rc = startRunRecord(cmdopts.get(), &record)) != 0) {
    return rc;
  }
  cmdopts->runrec = record.get();
  cmdopts->rangehooks = record ? runRecordHooks() : nullptr;
  rc = runPaths(cmdopts.get());
  rc = finishRunRecord(cmdopts.get(), rc);
  // The asked passwords leave memory with the run.
  std::memset(cmdopts->conn.userpass, 0, sizeof cmdopts->conn.userpass);
  std::memset(cmdopts->conn.loadpass, 0, sizeof cmdopts->conn.loadpass);
  return rc;
}

void sleepInterval(int interval) {
  for (int i = 0; i < interval; ++i) usleep(100000);
}
