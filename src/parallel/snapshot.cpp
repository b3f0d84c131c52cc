// One snapshot for a split run: every range's session is opened before the
// lock, the lock is held only while all of them start their transactions
// (sent to all sessions at once, then collected), and the position is read
// under it. Handing sessions to worker processes keeps each socket in use by
// exactly one process: the others close their copies without a goodbye.
#include "parallel/snapshot.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "db/holders.h"
#include "db/leak_check.h"
#include "db/sql_names.h"
#include "parallel/replica_hold.h"
#include "rowdrain/result_codes.h"

namespace {

constexpr unsigned kErrDbAccess = 1044;        // ER_DBACCESS_DENIED_ERROR
constexpr unsigned kErrAccess = 1045;          // ER_ACCESS_DENIED_ERROR
constexpr unsigned kErrTableAccess = 1142;     // ER_TABLEACCESS_DENIED_ERROR
constexpr unsigned kErrLockWait = 1205;        // ER_LOCK_WAIT_TIMEOUT
constexpr unsigned kErrSpecificAccess = 1227;  // ER_SPECIFIC_ACCESS_DENIED_ERROR

// Log-ons at a time while the sessions open: the sessions of degree 8 at
// once, so that the opening takes about one log-on, which the driver's own
// overlaps. (The threads share one allocator arena, see main.cpp: an arena
// per thread made every later fork of a worker slower; more threads than
// this only wait for each other's page faults in it.)
constexpr int kOpenLanes = 8;

const char kNothingRead[] = "snapshot=no reads every range without a snapshot. Nothing was read.";

const char *tableOf(const CMDOPTIONS *cmdopts) {
  return reinterpret_cast<const char *>(cmdopts->tabsplit);
}

void closeAll(SNAPSHOTSET *snap) {
  for (int k = 0; k < snap->count; ++k) {
    if (snap->conn[k] != nullptr) mysql_close(snap->conn[k]);
    snap->conn[k] = nullptr;
  }
  releaseLeftSessions(snap);
  // Its session's end lets the writers of the table go on.
  if (snap->tablelock != nullptr) mysql_close(snap->tablelock);
  snap->tablelock = nullptr;
}

// The open transaction that has waited longest, as a hint at what holds the
// lock; empty when the server does not let this user see it.
void describeBlocker(MYSQL *conn, char *out, size_t cap) {
  out[0] = 0;
  if (mysql_query(conn,
                  "SELECT trx_mysql_thread_id, trx_started, TIMESTAMPDIFF(SECOND, trx_started, "
                  "NOW()) FROM information_schema.INNODB_TRX ORDER BY trx_started LIMIT 1") != 0) {
    return;
  }
  ResultHolder res(mysql_store_result(conn));
  if (!res) return;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (row == nullptr || row[0] == nullptr) return;
  std::snprintf(out, cap,
                " (the oldest open transaction is that of connection %s, open since %s, %s s)",
                row[0], row[1] ? row[1] : "?", row[2] ? row[2] : "?");
}

// The lock a refusal is about: the global read lock, the table's read lock
// of the snapshot, or the read lock kept on a table without transactions.
enum LockKind { kGlobalLock, kTableLock, kKeptTableLock };

void reportLockFailure(MYDATABASE *db, MYSQL *lockconn, const CMDOPTIONS *cmdopts, LockKind kind,
                       unsigned err, const char *text_) {
  char msg[2048];
  const bool global = kind == kGlobalLock;
  if (err == kErrLockWait) {
    char blocker[300];
    describeBlocker(lockconn, blocker, sizeof blocker);
    std::snprintf(msg, sizeof msg,
                  "ERROR -- the %s was not granted within %d seconds (lockwait=%d): %s holds "
                  "it%s. %s",
                  global ? "global read lock" : "read lock on the table", cmdopts->lockwait,
                  cmdopts->lockwait,
                  global ? "a transaction, a long statement or a lock of another session"
                  : kind == kKeptTableLock
                      ? "a statement that uses the table, a transaction that has changed it and "
                        "not yet ended, or a lock of another session,"
                      : "a transaction that has changed the table and not yet ended, or a lock "
                        "of another session,",
                  blocker, kNothingRead);
  } else if (err == kErrDbAccess || err == kErrAccess || err == kErrTableAccess ||
             err == kErrSpecificAccess) {
    if (global) {
      std::snprintf(msg, sizeof msg,
                    "ERROR -- cannot take the global read lock for one snapshot of every range "
                    "(%s): it needs the RELOAD privilege; snapshot=table needs only LOCK TABLES "
                    "on %s. %s",
                    text_, tableOf(cmdopts), kNothingRead);
    } else if (kind == kKeptTableLock) {
      std::snprintf(msg, sizeof msg,
                    "ERROR -- cannot take a read lock on %s for one snapshot of every range (%s): "
                    "the table does not know transactions, and the read lock kept on it until "
                    "every range is read (FLUSH TABLES ... WITH READ LOCK) needs the RELOAD "
                    "privilege and LOCK TABLES on the database of that table. %s",
                    tableOf(cmdopts), text_, kNothingRead);
    } else {
      std::snprintf(msg, sizeof msg,
                    "ERROR -- cannot take a read lock on %s for one snapshot of every range (%s): "
                    "it needs the LOCK TABLES privilege on the database of that table. %s",
                    tableOf(cmdopts), text_, kNothingRead);
    }
  } else {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- cannot take the %s for one snapshot of every range (%s). %s",
                  global ? "global read lock" : "read lock on the table", text_, kNothingRead);
  }
  sendMessage(db, msg);
}

// A session of the snapshot could not open the table under the read lock
// kept on it: a writer waits for that lock, and every reader behind it.
void reportOpenUnderKeptLock(MYDATABASE *db, const CMDOPTIONS *cmdopts, unsigned err,
                             const char *text_) {
  char msg[2048];
  if (err == kErrLockWait) {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- the sessions of the snapshot could not open %s within %d seconds "
                  "(lockwait=%d): another session waits to lock it for writing (LOCK TABLES ... "
                  "WRITE, or a change of its definition) behind the read lock kept on it, and "
                  "every read of it that starts later waits behind that session. %s",
                  tableOf(cmdopts), cmdopts->lockwait, cmdopts->lockwait, kNothingRead);
  } else {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- the sessions of the snapshot could not open %s under the read lock "
                  "kept on it (%s). %s",
                  tableOf(cmdopts), text_, kNothingRead);
  }
  sendMessage(db, msg);
}

// What the opening of one session left: the opening runs beside the others,
// its messages are kept and sent later in the order of the sessions.
struct OpenOutcome {
  MYSQL *conn = nullptr;
  int rc = 0;
  unsigned errcode = 0;               // the server's error of a failed log-on
  std::vector<std::string> messages;  // of the log-on, as they came
  std::string isolation;              // the error of the REPEATABLE READ statement
};

// A message sink for work beside the driver: p is the vector it keeps them in.
void keepMessage(void *p, text *buf) {
  static_cast<std::vector<std::string> *>(p)->emplace_back(reinterpret_cast<const char *>(buf));
}

// Opens one session with the source log-on string at REPEATABLE READ. Runs
// on a thread of its own: it touches nothing but its own record.
void openSession(OpenOutcome *out, const MYDATABASE *db, const CMDOPTIONS *cmdopts, int slaveid) {
  MYDATABASE s;
  initMYDB(&s);
  s.context = &out->messages;
  s.msgfunc = keepMessage;
  s.fp_log = db->fp_log;
  std::snprintf(s.charset, sizeof s.charset, "%s",
                reinterpret_cast<const char *>(cmdopts->charset));
  useConnOptions(&s, cmdopts, 0);
  // Its set-up statement sets the level with the character set.
  s.repeatable = 1;
  if (LogonMYDB(&s, cmdopts->username, slaveid) != 0) {
    out->errcode = s.errcode;
    disconnectMYDB(&s);
    out->rc = kResultLogon;
    return;
  }
  out->conn = s.conn;
  if (s.repeatable < 0) {
    out->isolation = s.errmsg;
    out->rc = kResultSnapshot;
  }
}

// Reports the failed opening of a session as the log-on itself would have;
// a log-on refused for the number of sessions says how many the snapshot
// takes (total, besides the driver's own) and how to need fewer.
int reportOpenFailure(MYDATABASE *db, const OpenOutcome &out, int total = 0) {
  for (const std::string &m : out.messages) sendMessage(db, m.c_str());
  if (out.rc == kResultLogon && total > 0) {
    if (const int rc = reportSessionLimit(db, out.errcode, total); rc != 0) return rc;
  }
  if (out.rc == kResultLogon) {
    sendMessage(db, "cannot connect to source database\n");
    return kResultLogon;
  }
  char msg[700];
  std::snprintf(msg, sizeof msg,
                "ERROR -- a session cannot read at REPEATABLE READ for one snapshot (%s). %s",
                out.isolation.c_str(), kNothingRead);
  sendMessage(db, msg);
  return kResultSnapshot;
}

}  // namespace

// Sessions 0..total-1 on their way: opened side by side by a few threads
// (one after another, the log-ons were most of the time of a split of a
// small table), while the driver goes on with its own session.
struct SESSIONOPENING {
  std::vector<OpenOutcome> out;
  std::vector<std::thread> threads;
  int ranges = 0;
  int total = 0;
  // The split of the table, read by a lane on its own session as soon as
  // that is open, beside the other log-ons (see startOpeningSessions); null
  // when not asked for, or when it failed or said anything (the split in the
  // snapshot then runs and reports). splitMessages: what it said.
  std::unique_ptr<TABLESPLIT> split;
  std::vector<std::string> splitMessages;
  std::atomic<bool> splitClaimed{false};  // by the lane that reads it
};

namespace {

void joinOpening(SESSIONOPENING *opening) {
  for (std::thread &t : opening->threads) {
    if (t.joinable()) t.join();
  }
}

// Splits the table on an opened session of a lane (its statements only read
// and run before the session's snapshot transaction begins).
void splitOnSession(SESSIONOPENING *opening, const MYDATABASE *db, const CMDOPTIONS *cmdopts,
                    MYSQL *conn) {
  MYDATABASE s;
  initMYDB(&s);
  s.context = &opening->splitMessages;
  s.msgfunc = keepMessage;
  s.fp_log = db->fp_log;
  s.conn = conn;  // borrowed: the opening keeps it
  // Before the snapshot's lock, a table that another session holds must not
  // hold the split up: it waits for no lock (MySQL: a second at least), and
  // a split that failed is done again in the snapshot, where the lock's
  // own wait and message come first.
  if (mysql_query(conn, "SET SESSION lock_wait_timeout = 0") != 0 &&
      mysql_query(conn, "SET SESSION lock_wait_timeout = 1") != 0)
    return;
  auto split = std::make_unique<TABLESPLIT>();
  splitTableRange(split.get(), &s, cmdopts->tabsplit, cmdopts->splitkey, cmdopts->degree);
  s.conn = nullptr;
  if (mysql_query(conn, "SET SESSION lock_wait_timeout = DEFAULT") != 0) return;
  if (split->count > 0 && opening->splitMessages.empty()) opening->split = std::move(split);
}

SESSIONOPENING *startLanes(const MYDATABASE *db, const CMDOPTIONS *cmdopts, int ranges, int total,
                           bool early = false) {
  // The library's one-time set-up is not safe from several threads at once.
  mysql_library_init(0, nullptr, nullptr);
  auto *opening = new SESSIONOPENING;
  opening->out.resize(static_cast<size_t>(total));
  opening->ranges = ranges;
  opening->total = total;
  const int lanes = std::min(total, kOpenLanes);
  const int slaveid = cmdopts->slaveid;
  // Over several hosts the spares are spread over them too: session k is
  // on host k modulo the hosts.
  const bool spread = countLogonHosts(cmdopts) > 1;
  auto lane = [opening, db, cmdopts, lanes, slaveid, spread, early](int first) {
    int last = -1;
    for (int k = first; k < opening->total; k += lanes) {
      openSession(&opening->out[static_cast<size_t>(k)], db, cmdopts,
                  k < opening->ranges || spread ? k : slaveid);
      last = k;
    }
    // Of the lanes with the fewest sessions to open (total / lanes; the
    // first lanes take one more when they do not divide evenly), the first
    // that is done reads the split.
    const int mine = (opening->total - first + lanes - 1) / lanes;
    const bool fewest = mine == opening->total / lanes;
    if (early && fewest && last >= 0) {
      const OpenOutcome &o = opening->out[static_cast<size_t>(last)];
      if (o.rc == 0 && o.conn != nullptr && !opening->splitClaimed.exchange(true)) {
        splitOnSession(opening, db, cmdopts, o.conn);
      }
    }
  };
  for (int t = 0; t < lanes; ++t) {
    try {
      opening->threads.emplace_back(lane, t);
    } catch (const std::system_error &) {
      lane(t);  // no thread to be had: this lane opens here
    }
  }
  return opening;
}

// Waits for the opening and takes its sessions into snap. The first session
// that failed, in their order, is reported, as if they had opened in turn.
int collectSessions(SNAPSHOTSET *snap, MYDATABASE *db, SESSIONOPENING *opening) {
  joinOpening(opening);
  const int total = opening->total;
  for (int k = 0; k < total; ++k) {
    snap->conn[k] = opening->out[static_cast<size_t>(k)].conn;
    opening->out[static_cast<size_t>(k)].conn = nullptr;
  }
  snap->count = total;
  for (int k = 0; k < total; ++k) {
    if (opening->out[static_cast<size_t>(k)].rc != 0)
      return reportOpenFailure(db, opening->out[static_cast<size_t>(k)], total);
  }
  return 0;
}

// Starts the snapshot transaction on every session of host `host` (session
// k is on host k modulo snap->hosts; -1 for all): all statements are sent
// before the first answer is read, so that the lock is held for about one
// round trip, not one per session.
// Sends one statement to every session of host `host` (-1: all) before the
// first answer is read, then reads every answer (a result is dropped).
// Returns 0, or -1 with the first failure's error in *err and why.
int sendToSessions(SNAPSHOTSET *snap, int host, const std::string &sql, unsigned *err, char *why,
                   size_t cap) {
  auto mine = [snap, host](int k) { return host < 0 || k % snap->hosts == host; };
  int rc = 0;
  int sent = 0;
  for (; sent < snap->count; ++sent) {
    if (!mine(sent)) continue;
    if (mysql_send_query(snap->conn[sent], sql.data(), sql.size()) != 0) {
      *err = mysql_errno(snap->conn[sent]);
      std::snprintf(why, cap, "%s", mysql_error(snap->conn[sent]));
      rc = -1;
      break;
    }
  }
  for (int k = 0; k < sent; ++k) {
    if (!mine(k)) continue;
    if (mysql_read_query_result(snap->conn[k]) != 0) {
      if (rc == 0) {
        *err = mysql_errno(snap->conn[k]);
        std::snprintf(why, cap, "%s", mysql_error(snap->conn[k]));
      }
      rc = -1;
      continue;
    }
    ResultHolder res(mysql_store_result(snap->conn[k]));
  }
  return rc;
}

int startTransactions(SNAPSHOTSET *snap, MYDATABASE *db, int host) {
  unsigned err = 0;
  char why[600] = {};
  const int rc = sendToSessions(snap, host, "START TRANSACTION WITH CONSISTENT SNAPSHOT", &err, why,
                                sizeof why) != 0
                     ? kResultSnapshot
                     : 0;
  if (rc != 0) {
    char msg[900];
    std::snprintf(msg, sizeof msg,
                  "ERROR -- a session could not start its snapshot transaction (%s). %s", why,
                  kNothingRead);
    sendMessage(db, msg);
  }
  return rc;
}

// Takes the read lock that cmdopts->snapshot names on lockconn, starts the
// transactions of host `host` (-1: every session) under it, reads the
// binary log position there and lets the lock go again; *lockms gets the
// time it was held.
int lockAndStart(SNAPSHOTSET *snap, MYDATABASE *db, MYSQL *lockconn, const CMDOPTIONS *cmdopts,
                 int host, double *lockms) {
  char sql[400];
  std::snprintf(sql, sizeof sql, "SET SESSION lock_wait_timeout = %d", cmdopts->lockwait);
  const bool global = cmdopts->snapshot == kSnapshotServer;
  const std::string table = mysqlUserName(tableOf(cmdopts));
  // A table without transactions: its own session takes a read lock that
  // it keeps until every range is read. LOCK TABLES READ would not do: on
  // such a table the writers then wait in the table's own lock, and every
  // read that starts after them waits behind them, the workers' too.
  // FLUSH TABLES ... WITH READ LOCK holds the writers back before that;
  // taken first, as the global lock cannot be had under waiting writers.
  // With the table lock it is the snapshot's lock.
  MYSQL *keeper = snap->tablelock;
  unsigned err = 0;
  char why[600] = {};
  // Under the kept lock a writer that asks for the table (LOCK TABLES ...
  // WRITE, a change of its definition) waits for that lock, and every
  // session that opens the table after it waits behind it, for as long as
  // the run keeps the lock: the whole run. So each session opens the table
  // right after its transaction starts, still under the snapshot's lock,
  // and holds the table's metadata lock until its range is read; that
  // opening waits at most lockwait seconds.
  auto unprepared = [db, &why] {
    char msg[900];
    std::snprintf(msg, sizeof msg, "ERROR -- a session of the snapshot cannot be prepared (%s). %s",
                  why, kNothingRead);
    sendMessage(db, msg);
    return kResultSnapshot;
  };
  if (keeper != nullptr && sendToSessions(snap, host, sql, &err, why, sizeof why) != 0)
    return unprepared();
  if (keeper != nullptr) {
    mysql_query(keeper, sql);
    const std::string keep = "FLUSH TABLES " + table + " WITH READ LOCK";
    if (mysql_query(keeper, keep.c_str()) != 0) {
      reportLockFailure(db, keeper, cmdopts, kKeptTableLock, mysql_errno(keeper),
                        mysql_error(keeper));
      return kResultSnapshot;
    }
  }
  const auto kept = std::chrono::steady_clock::now();
  if (keeper != nullptr && !global) {
    lockconn = keeper;
  } else {
    mysql_query(lockconn, sql);
    const std::string lock =
        global ? std::string("FLUSH TABLES WITH READ LOCK") : "LOCK TABLES " + table + " READ";
    if (mysql_query(lockconn, lock.c_str()) != 0) {
      reportLockFailure(db, lockconn, cmdopts, global ? kGlobalLock : kTableLock,
                        mysql_errno(lockconn), mysql_error(lockconn));
      return kResultSnapshot;
    }
  }
  const auto locked = lockconn == keeper ? kept : std::chrono::steady_clock::now();
  int rc = startTransactions(snap, db, host);
  if (rc == 0 && keeper != nullptr &&
      sendToSessions(snap, host, "SELECT 1 FROM " + table + " LIMIT 0", &err, why, sizeof why) !=
          0) {
    reportOpenUnderKeptLock(db, cmdopts, err, why);
    rc = kResultSnapshot;
  }
  if (rc == 0) {
    MYDATABASE at;
    initMYDB(&at);
    at.conn = lockconn;  // borrowed
    readSnapshotPosition(&at, &snap->pos);
  }
  const int unlocked = lockconn == keeper ? 0 : mysql_query(lockconn, "UNLOCK TABLES");
  const auto released = std::chrono::steady_clock::now();
  if (unlocked != 0 && rc == 0) {
    char msg[700];
    std::snprintf(msg, sizeof msg, "ERROR -- the snapshot's read lock could not be released (%s).",
                  mysql_error(lockconn));
    sendMessage(db, msg);
    rc = kResultSnapshot;
  }
  snap->pos.lock = global ? kSnapshotServer : kSnapshotTable;
  *lockms = std::chrono::duration<double, std::milli>(released - locked).count();
  // The ranges' own statements wait as long as the server lets them.
  if (rc == 0 && keeper != nullptr &&
      sendToSessions(snap, host, "SET SESSION lock_wait_timeout = DEFAULT", &err, why,
                     sizeof why) != 0)
    rc = unprepared();
  return rc;
}

// The snapshot over several hosts: the replicas' appliers stopped first,
// then the primary's sessions start under its lock and its position is
// read there (with replicas only, the furthest replica's position is
// taken); each replica runs up to that position, its sessions start, and
// its applier runs on. The caller starts every applier still stopped.
int takeReplicaSnapshot(SNAPSHOTSET *snap, REPLICASET *set, MYDATABASE *db,
                        const CMDOPTIONS *cmdopts) {
  int rc = stopAppliers(set, db);
  if (rc != 0) return rc;
  if (set->primary >= 0) {
    double lockms = 0;
    rc = lockAndStart(snap, db, set->host[set->primary].conn, cmdopts, set->primary, &lockms);
    if (rc != 0) return rc;
    snap->pos.lockms = lockms;
    if (snap->pos.gtid[0] == 0) {
      char msg[1200];
      std::snprintf(msg, sizeof msg,
                    "ERROR -- host %s cannot be read at the run's replication position: as the "
                    "primary it has no GTID position to give its replicas (%s). %s",
                    set->host[set->primary].name,
                    snap->pos.why[0] != 0 ? snap->pos.why : "the GTID position is empty",
                    kNothingRead);
      sendMessage(db, msg);
      return kResultReplica;
    }
    gtidFurthest("", snap->pos.gtid, set->pos, sizeof set->pos);
    std::snprintf(snap->pos.gtid, sizeof snap->pos.gtid, "%s", set->pos);
    rc = checkPositionsReachable(set, db);
    if (rc != 0) return rc;
  } else {
    chooseReplicaPosition(set);
    snap->pos.lock = 0;
    snap->pos.lockms = 0;
    snap->pos.binlog = 0;
    std::snprintf(snap->pos.gtid, sizeof snap->pos.gtid, "%s", set->pos);
  }
  rc = runAppliersUntil(set, db);
  if (rc != 0) return rc;
  // Each replica's sessions start, and its applier runs on, as soon as that
  // replica is there: a fast one is not held while a delayed one catches up.
  const int allowed = cmdopts->maxlag + 10;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(allowed);
  bool done[kMaxHosts] = {};
  int pending = 0;
  for (int h = 0; h < set->count; ++h) pending += set->host[h].replica ? 1 : 0;
  while (pending > 0) {
    const bool last = std::chrono::steady_clock::now() >= deadline;
    for (int h = 0; h < set->count; ++h) {
      if (!set->host[h].replica || done[h]) continue;
      rc = waitAtPosition(set, h, db, 0.02, last, allowed);
      if (rc == 1) continue;
      if (rc == 0) rc = startTransactions(snap, db, h);
      if (rc == 0) rc = resumeApplier(set, h, db);
      if (rc != 0) return rc;
      done[h] = true;
      --pending;
    }
  }
  snap->pos.sessions = snap->count;
  snap->pos.hosts = set->count;
  snap->pos.stopms = 0;
  for (int h = 0; h < set->count; ++h) {
    if (set->host[h].stopms > snap->pos.stopms) snap->pos.stopms = set->host[h].stopms;
  }
  return 0;
}

// The one line of a snapshot over several hosts: the position, where the
// sessions are, the primary's lock and the appliers' stop times.
void formatReplicaSnapshotLine(const SNAPSHOTSET *snap, const REPLICASET *set, const char *table,
                               char *out, size_t cap) {
  int len = std::snprintf(out, cap, "snapshot: %d sessions on %d hosts at GTID position '%s' (",
                          snap->count, set->count, set->pos);
  for (int h = 0; h < set->count; ++h) {
    int n = 0;
    for (int k = 0; k < snap->count; ++k) n += k % snap->hosts == h ? 1 : 0;
    len += std::snprintf(out + len, len < static_cast<int>(cap) ? cap - len : 0, "%s%s %d",
                         h == 0 ? "" : ", ", set->host[h].name, n);
  }
  if (set->primary >= 0) {
    char lock[400];
    if (snap->pos.lock == kSnapshotServer) {
      std::snprintf(lock, sizeof lock, "a global read lock");
    } else {
      std::snprintf(lock, sizeof lock, "a read lock on %s", table);
    }
    len += std::snprintf(out + len, len < static_cast<int>(cap) ? cap - len : 0,
                         "); primary %s under %s held %.1f ms", set->host[set->primary].name, lock,
                         snap->pos.lockms);
    if (snap->pos.binlog) {
      len += std::snprintf(out + len, len < static_cast<int>(cap) ? cap - len : 0,
                           ", binary log position %s:%llu", snap->pos.file,
                           static_cast<unsigned long long>(snap->pos.offset));
    }
  } else {
    len += std::snprintf(out + len, len < static_cast<int>(cap) ? cap - len : 0,
                         "); replicas only, no lock");
  }
  char appliers[4000];
  formatApplierLine(set, appliers, sizeof appliers);
  std::snprintf(out + len, len < static_cast<int>(cap) ? cap - len : 0, "; %s", appliers);
}

}  // namespace

int splitInSnapshot(SNAPSHOTSET *snap, MYDATABASE *db, TABLESPLIT *split,
                    const CMDOPTIONS *cmdopts) {
  MYDATABASE s;
  initMYDB(&s);
  s.context = db->context;
  s.msgfunc = db->msgfunc;
  s.fp_log = db->fp_log;
  s.conn = snap->conn[0];  // borrowed: the set keeps it for range 0
  splitTableRange(split, &s, cmdopts->tabsplit, cmdopts->splitkey, cmdopts->degree);
  s.conn = nullptr;
  fitSnapshotToSplit(snap, split);
  // The split only reads; were a statement of it ever to end the
  // transaction, range 0 would read a later moment. (A server without
  // @@in_transaction answers nothing here.)
  if (mysql_query(snap->conn[0], "SELECT @@in_transaction") == 0) {
    ResultHolder res(mysql_store_result(snap->conn[0]));
    MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
    if (row != nullptr && row[0] != nullptr && std::strcmp(row[0], "0") == 0) {
      char msg[300];
      std::snprintf(msg, sizeof msg, "ERROR -- the split ended the snapshot's transaction. %s",
                    kNothingRead);
      sendMessage(db, msg);
      return kResultSnapshot;
    }
  }
  return 0;
}

int reportSessionLimit(MYDATABASE *db, unsigned errcode, int total) {
  // Too many sessions on the server, or for the account.
  if (errcode != 1040 && errcode != 1203 && errcode != 1226) return 0;
  char msg[600];
  std::snprintf(msg, sizeof msg,
                "ERROR -- the snapshot of the split takes %d sessions at once besides the run's "
                "own (one for each range and the spares that re-run a failed range), more than "
                "the server allows the account: give a smaller degree= or retry= (each re-run "
                "keeps a spare), or snapshot=no, which opens each range's session when it runs, "
                "without a snapshot. Nothing was read.",
                total);
  sendMessage(db, msg);
  return kResultSnapshot;
}

int snapshotSpares(const CMDOPTIONS *cmdopts) {
  return cmdopts->pretry < kMaxSpareSessions ? cmdopts->pretry : kMaxSpareSessions;
}

SESSIONOPENING *startOpeningSessions(const MYDATABASE *db, const CMDOPTIONS *cmdopts, int ranges,
                                     int spares) {
  LOGONPARTS parts;
  if (splitLogonString(reinterpret_cast<const char *>(cmdopts->username), 1, &parts, nullptr) != 0)
    return nullptr;
  // Several hosts are checked before anything is opened.
  if (countLogonHosts(cmdopts) > 1 || ranges < 1) return nullptr;
  // A split of the table itself reads its open-ended range queries: the
  // first range takes every key below its upper bound and the NULLs, the
  // last every key from its lower bound up. Whatever the bounds, each row
  // of the snapshot is in exactly one range, so they may be read before the
  // snapshot, beside the log-ons. A query of the user's own with both range
  // markers needs the bounds of the snapshot's moment, read in it.
  const bool early = cmdopts->query[0] == 0 && cmdopts->tabsplit[0] != 0;
  return startLanes(db, cmdopts, ranges, ranges + spares, early);
}

std::unique_ptr<TABLESPLIT> takeEarlySplit(SESSIONOPENING *opening) {
  if (opening == nullptr) return nullptr;
  joinOpening(opening);
  return std::move(opening->split);
}

void fitSnapshotToSplit(SNAPSHOTSET *snap, const TABLESPLIT *split) {
  const int found = split->count < 0 ? 0 : split->count;
  if (found < snap->ranges) {
    snap->ranges = found;
    snap->nextspare = found;
  }
}

void waitForOpening(SESSIONOPENING *opening) {
  if (opening != nullptr) joinOpening(opening);
}

void abandonOpening(SESSIONOPENING *opening) {
  if (opening == nullptr) return;
  joinOpening(opening);
  for (OpenOutcome &o : opening->out) {
    if (o.conn != nullptr) mysql_close(o.conn);
  }
  delete opening;
}

int takeSnapshot(SNAPSHOTSET *snap, MYDATABASE *db, const CMDOPTIONS *cmdopts, int ranges,
                 int spares) {
  return takeSnapshotOpened(snap, db, cmdopts, ranges, spares, nullptr);
}

int takeSnapshotOpened(SNAPSHOTSET *snap, MYDATABASE *db, const CMDOPTIONS *cmdopts, int ranges,
                       int spares, SESSIONOPENING *opening) {
  std::memset(snap, 0, sizeof *snap);
  for (int i = 0; i < kMaxRanges; ++i) snap->assigned[i] = -1;
  snap->ranges = ranges;
  snap->nextspare = ranges;
  const int total = ranges + spares;
  snap->hosts = countLogonHosts(cmdopts);
  ReplicaSetHolder reps;
  if (snap->hosts > 1) {
    reps.reset(new REPLICASET);
    const int rc = checkReplicaHosts(reps.get(), db, cmdopts);
    for (int h = 0; h < reps->count && h < kMaxHosts; ++h)
      std::snprintf(snap->hostname[h], sizeof snap->hostname[h], "%s", reps->host[h].name);
    if (rc != 0) {
      resumeAppliers(reps.get(), db);
      abandonOpening(opening);
      return rc;
    }
  }
  // Connecting takes longer than anything done under the lock: first, and
  // best begun while the driver logged on (never over several hosts, which
  // are checked first).
  if (opening != nullptr && (opening->ranges != ranges || opening->total != total)) {
    abandonOpening(opening);
    opening = nullptr;
  }
  if (opening == nullptr) opening = startLanes(db, cmdopts, ranges, total);
  const int opened = collectSessions(snap, db, opening);
  abandonOpening(opening);
  if (opened != 0) {
    closeAll(snap);
    if (reps) resumeAppliers(reps.get(), db);
    return opened;
  }
  if (reps) {
    const int rc = takeReplicaSnapshot(snap, reps.get(), db, cmdopts);
    if (rc == 0) {
      char line[6000];
      formatReplicaSnapshotLine(snap, reps.get(), tableOf(cmdopts), line, sizeof line);
      sendMessage(db, line);
    }
    // A termination signal held back meanwhile takes effect here.
    resumeAppliers(reps.get(), db);
    if (rc != 0) closeAll(snap);
    return rc;
  }

  // The rows of a table without transactions are read as they are when
  // each range reads them, not as the snapshot saw them: a session of its
  // own keeps the table's read lock until every range has been read.
  char engine[80] = {};
  if (tableKnowsNoTransactions(db->conn, tableOf(cmdopts), engine, sizeof engine)) {
    OpenOutcome keeper;
    openSession(&keeper, db, cmdopts, cmdopts->slaveid);
    snap->tablelock = keeper.conn;
    if (keeper.rc != 0) {
      closeAll(snap);
      return reportOpenFailure(db, keeper);
    }
  }
  double lockms = 0;
  int rc = lockAndStart(snap, db, db->conn, cmdopts, -1, &lockms);
  if (rc != 0) {
    closeAll(snap);
    return rc;
  }
  snap->pos.lockms = lockms;
  snap->pos.sessions = snap->count;
  char line[2048];
  formatSnapshotLine(&snap->pos, tableOf(cmdopts), line, sizeof line);
  sendMessage(db, line);
  if (snap->tablelock != nullptr && engine[0] == 0) {
    std::snprintf(line, sizeof line,
                  "snapshot: the view %s may read tables that do not know transactions: its read "
                  "lock is held until every range is read, and writers to its tables wait until "
                  "then.",
                  tableOf(cmdopts));
    sendMessage(db, line);
  } else if (snap->tablelock != nullptr) {
    std::snprintf(line, sizeof line,
                  "snapshot: the table %s (%s) does not know transactions: its read lock is held "
                  "until every range is read, and writers to it wait until then.",
                  tableOf(cmdopts), engine);
    sendMessage(db, line);
  }
  return 0;
}

bool snapshotSessionLeft(const SNAPSHOTSET *snap, int i) {
  if (i < snap->ranges && snap->conn[i] != nullptr) return true;
  for (int k = snap->nextspare; k < snap->count; ++k) {
    if (snap->conn[k] != nullptr) return true;
  }
  return false;
}

int assignSnapshotSession(SNAPSHOTSET *snap, int i, MYDATABASE *db) {
  if (i < snap->ranges && snap->conn[i] != nullptr) {
    snap->assigned[i] = i;
    return 0;
  }
  while (snap->nextspare < snap->count && snap->conn[snap->nextspare] == nullptr) ++snap->nextspare;
  if (snap->nextspare < snap->count) {
    snap->assigned[i] = snap->nextspare++;
    return 0;
  }
  snap->assigned[i] = -1;
  char msg[600];
  std::snprintf(msg, sizeof msg,
                "ERROR -- range %d cannot run again in the run's snapshot: its session and all %d "
                "spare sessions in that snapshot have been used, and a new session would read "
                "another moment.",
                i, snap->count - snap->ranges);
  sendMessage(db, msg);
  return kResultSnapshot;
}

void adoptSnapshotSession(SNAPSHOTSET *snap, int i, CMDOPTIONS *cmdopts) {
  const int mine = snap->assigned[i];
  // The other sessions' sockets are closed and their memory is left as it
  // is: nothing here uses them again, and freeing them would only copy the
  // pages this worker shares with the parent (a third of a millisecond per
  // worker). The parent's muted copies are never touched here either.
  for (int k = 0; k < snap->count; ++k) {
    MYSQL *other = snap->conn[k];
    if (k == mine || other == nullptr) continue;
    const int fd = static_cast<int>(mysql_get_socket(other));
    if (fd >= 0) close(fd);
    keepUnfreed(other);
    snap->conn[k] = nullptr;
  }
  for (int k = 0; k < snap->count; ++k) {
    keepUnfreed(snap->left[k]);
    snap->left[k] = nullptr;
  }
  // The parent's table lock stays the parent's: no goodbye from here.
  if (snap->tablelock != nullptr) {
    const int fd = static_cast<int>(mysql_get_socket(snap->tablelock));
    if (fd >= 0) close(fd);
    keepUnfreed(snap->tablelock);
    snap->tablelock = nullptr;
  }
  if (mine < 0) return;
  cmdopts->snapconn = snap->conn[mine];
  snap->conn[mine] = nullptr;
  snap->handed = cmdopts->snapconn;
  snap->handedto = &cmdopts->snapconn;
}

void leaveSnapshotSession(SNAPSHOTSET *snap, int i) {
  const int k = snap->assigned[i];
  if (k < 0 || snap->conn[k] == nullptr) return;
  if (snap->left[k] != nullptr) mysql_close(snap->left[k]);
  snap->left[k] = muteSharedConnection(snap->conn[k]) ? snap->conn[k] : nullptr;
  if (snap->left[k] == nullptr) mysql_close(snap->conn[k]);
  snap->conn[k] = nullptr;
}

void releaseLeftSessions(SNAPSHOTSET *snap) {
  for (int k = 0; k < snap->count; ++k) {
    if (snap->left[k] != nullptr) mysql_close(snap->left[k]);
    snap->left[k] = nullptr;
  }
}

void handSnapshotSession(SNAPSHOTSET *snap, int i, CMDOPTIONS *cmdopts) {
  // A session handed before and never taken (its statement failed first).
  if (snap->handedto != nullptr && *snap->handedto != nullptr && *snap->handedto == snap->handed) {
    mysql_close(*snap->handedto);
    *snap->handedto = nullptr;
  }
  cmdopts->snapconn = snap->conn[i];
  snap->conn[i] = nullptr;
  snap->handed = cmdopts->snapconn;
  snap->handedto = &cmdopts->snapconn;
  snap->assigned[i] = i;
}

void reportHostRows(const TABLESPLIT *split, MYDATABASE *db, char *keep, size_t cap) {
  const SNAPSHOTSET *snap = split->snap;
  if (snap == nullptr || split->rows == nullptr || snap->hosts <= 1) return;
  unsigned long long rows[kMaxHosts] = {};
  for (int i = 0; i < split->count; ++i) {
    const int k = snap->assigned[i];
    const int st = split->status[i];
    if (k < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) continue;
    rows[k % snap->hosts] += split->rows[i];
  }
  char line[2000];
  int len = std::snprintf(line, sizeof line, "rows per host:");
  for (int h = 0; h < snap->hosts && h < kMaxHosts; ++h) {
    if (len < 0 || static_cast<size_t>(len) >= sizeof line) break;
    len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%s %s %llu",
                         h == 0 ? "" : ",", snap->hostname[h], rows[h]);
  }
  sendMessage(db, line);
  if (keep != nullptr && cap > 0) std::snprintf(keep, cap, "%s", line);
}

void releaseSnapshot(SNAPSHOTSET *snap) {
  if (snap->handedto != nullptr && *snap->handedto != nullptr && *snap->handedto == snap->handed) {
    mysql_close(*snap->handedto);
    *snap->handedto = nullptr;
  }
  snap->handed = nullptr;
  snap->handedto = nullptr;
  closeAll(snap);
}

bool muteSharedConnection(MYSQL *conn) {
  // The socket now points at /dev/null: the library's goodbye and close
  // reach nothing, and the other process's session goes on.
  const int fd = static_cast<int>(mysql_get_socket(conn));
  if (fd < 0) return true;
  const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nul < 0 || dup2(nul, fd) < 0) {
    if (nul >= 0) close(nul);
    close(fd);  // the caller closes the connection before anything opens the number again
    return false;
  }
  close(nul);
  return true;
}
