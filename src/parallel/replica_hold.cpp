// Replicas held at one GTID position: the checks before anything changes,
// the stop of the appliers, START SLAVE UNTIL and MASTER_GTID_WAIT, and the
// start of every applier again on every path out, with the termination
// signals held back meanwhile so that a SIGTERM cannot leave one stopped.
#include "parallel/replica_hold.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "db/holders.h"
#include "rowdrain/result_codes.h"

namespace {

constexpr unsigned kErrAccess = 1045;          // ER_ACCESS_DENIED_ERROR
constexpr unsigned kErrSpecificAccess = 1227;  // ER_SPECIFIC_ACCESS_DENIED_ERROR

// Ends the message of each refusal sent through refuse, which runs before any range has been read.
const char kNothingRead[] = "snapshot=no reads every range without a snapshot. Nothing was read.";

// Sends the message of one refusal; the caller then returns kResultReplica itself. The buffer
// takes the longest case whole: a cause of at most 2999 bytes, a name of at most 131 and less than
// 200 bytes of fixed text, so the advice at the end is not cut off.
void refuse(MYDATABASE *db, const REPLICAHOST *h, const char *cause) {
  char msg[4000];
  std::snprintf(msg, sizeof msg,
                "ERROR -- host %s cannot be read at the run's replication position: %s. %s",
                h->name, cause, kNothingRead);
  sendMessage(db, msg);
}

// Tells a missing privilege from other failures, so that the callers can name the privilege that
// the statement needs.
bool isAccessError(unsigned err) { return err == kErrAccess || err == kErrSpecificAccess; }

// The columns of SHOW SLAVE STATUS this run reads, by name: their order
// differs between server versions.
struct SlaveStatus {
  // Stays false when the statement ran but gave no row, which is how a server that is no replica
  // answers.
  bool found = false;
  // Kept as the server's own text. An empty string stands for a column that is NULL or that this
  // server does not send, so the checks treat empty as a case of its own.
  std::string io, sql, sqlerrno, sqlerror, ioerrno, ioerror, lag, masterid, usinggtid, host, port;
};

// Has three outcomes: false with err and why when the status cannot be read, true with found unset
// on a server that is no replica, and true with the fields filled. The record is cleared first, so
// nothing of an earlier read remains in it.
bool readSlaveStatus(MYSQL *conn, SlaveStatus *st, unsigned *err, std::string *why) {
  *st = SlaveStatus{};
  *err = 0;
  if (mysql_query(conn, "SHOW SLAVE STATUS") != 0) {
    *err = mysql_errno(conn);
    *why = mysql_error(conn);
    return false;
  }
  ResultHolder res(mysql_store_result(conn));
  // SHOW SLAVE STATUS has a result set even without rows, so a null result here is a failure and
  // not an empty answer.
  if (!res) {
    *err = mysql_errno(conn);
    *why = mysql_error(conn);
    return false;
  }
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (row == nullptr) return true;
  st->found = true;
  const unsigned n = mysql_num_fields(res.get());
  MYSQL_FIELD *fields = mysql_fetch_fields(res.get());
  const struct {
    const char *name;
    std::string *into;
  } wanted[] = {{"Slave_IO_Running", &st->io},       {"Slave_SQL_Running", &st->sql},
                {"Last_SQL_Errno", &st->sqlerrno},   {"Last_SQL_Error", &st->sqlerror},
                {"Last_IO_Errno", &st->ioerrno},     {"Last_IO_Error", &st->ioerror},
                {"Seconds_Behind_Master", &st->lag}, {"Master_Server_Id", &st->masterid},
                {"Using_Gtid", &st->usinggtid},      {"Master_Host", &st->host},
                {"Master_Port", &st->port}};
  for (unsigned c = 0; c < n; ++c) {
    for (const auto &w : wanted) {
      // Seconds_Behind_Master is NULL while the lag is not known; it becomes an empty text here,
      // which checkReplicaHosts refuses as an unknown lag instead of reading it as 0.
      if (std::strcmp(fields[c].name, w.name) == 0) *w.into = row[c] != nullptr ? row[c] : "";
    }
  }
  return true;
}

// Runs a statement and takes the first column of its first row. A failed statement and an answer
// without rows both give false and leave out as it was; a NULL value gives true with an empty
// text.
bool firstValue(MYSQL *conn, const char *sql, std::string *out) {
  if (mysql_query(conn, sql) != 0) return false;
  ResultHolder res(mysql_store_result(conn));
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  if (row == nullptr) return false;
  *out = row[0] != nullptr ? row[0] : "";
  return true;
}

// Domain -> "domain-server-seq" element and its sequence number.
struct GtidElem {
  // The sequence number is what positions are compared by; the text keeps the whole element with
  // its server id, so that joinGtids can write it back unchanged.
  unsigned long long seq;
  std::string text;
};
// Splits a position at its commas into a map by domain: "0-1-10,1-2-5" becomes 0 with sequence 10
// and 1 with sequence 5. Null or empty text gives an empty map, and of two elements with the same
// domain the later one stays.
std::map<unsigned long, GtidElem> parseGtids(const char *pos) {
  std::map<unsigned long, GtidElem> out;
  const std::string s = pos != nullptr ? pos : "";
  size_t from = 0;
  while (from < s.size()) {
    size_t to = s.find(',', from);
    // The last element has no comma after it: it runs to the end of the text, and from then moves
    // past the end, which ends the loop.
    if (to == std::string::npos) to = s.size();
    std::string e = s.substr(from, to - from);
    while (!e.empty() && (e.front() == ' ' || e.front() == '\n')) e.erase(0, 1);
    const size_t d1 = e.find('-');
    const size_t d2 = d1 == std::string::npos ? d1 : e.find('-', d1 + 1);
    // An element without two dashes is skipped. In "0-1-10" the second dash is at index 3, so the
    // sequence number is read from index 4, while strtoul stops at the first dash and gives domain
    // 0.
    if (d2 != std::string::npos) {
      const unsigned long domain = std::strtoul(e.c_str(), nullptr, 10);
      const unsigned long long seq = std::strtoull(e.c_str() + d2 + 1, nullptr, 10);
      out[domain] = GtidElem{seq, e};
    }
    from = to + 1;
  }
  return out;
}

// The map is ordered by domain, so the text comes out in ascending domains whatever the order it
// was read in: "1-2-5,0-1-10" is written as "0-1-10,1-2-5".
std::string joinGtids(const std::map<unsigned long, GtidElem> &m) {
  std::string s;
  for (const auto &[domain, e] : m) {
    if (!s.empty()) s += ',';
    s += e.text;
  }
  return s;
}

// The text of the host's position; a failure leaves it empty.
void readSlavePos(REPLICAHOST *h) {
  std::string pos;
  // An empty position has no domains: gtidNotPast accepts it under any limit, while gtidReached
  // does not accept it for a position that names a domain. Such a replica is therefore told to run
  // up to the position and is waited for.
  if (!firstValue(h->conn, "SELECT @@GLOBAL.gtid_slave_pos", &pos)) pos.clear();
  std::snprintf(h->slavepos, sizeof h->slavepos, "%s", pos.c_str());
}

void restoreSignals(REPLICASET *set) {
  // Nothing is done unless stopAppliers has blocked the signals, and clearing the flag makes a
  // second call do nothing. That matters because resumeAppliers runs once explicitly and again
  // when the set is freed.
  if (!set->masked) return;
  set->masked = 0;
  // A held-back signal takes effect here, once every applier runs again.
  sigprocmask(SIG_SETMASK, &set->oldmask, nullptr);
}

// Waits until both threads of replica h stopped (the UNTIL ends them).
bool waitStopped(REPLICAHOST *h, int seconds, std::string *why) {
  // One look at the status every 10 ms: 30 seconds are 3000 looks, and the time of the queries
  // comes on top.
  for (int i = 0; i < seconds * 100; ++i) {
    SlaveStatus st;
    unsigned err = 0;
    if (!readSlaveStatus(h->conn, &st, &err, why)) return false;
    // Both threads must say "No"; a connection thread that is still "Connecting" counts as
    // running, and START SLAVE has to wait for it too.
    if (st.io == "No" && st.sql == "No") return true;
    usleep(10000);
  }
  *why = "its applier's threads did not stop at the position";
  return false;
}

// Whether a thread of replica h stopped with an error on its way to pos;
// cause then says which and why.
bool appliersFailed(REPLICAHOST *h, const char *pos, char *cause, size_t cap) {
  SlaveStatus st;
  unsigned err = 0;
  std::string why;
  // A status that cannot be read is not taken for a failed applier: waitAtPosition then goes on
  // with its own wait and its own message.
  if (!readSlaveStatus(h->conn, &st, &err, &why) || !st.found) return false;
  // An applier that the UNTIL stopped has error number 0 and is no failure; a stopped one with any
  // other number will not get to the position.
  if (st.sql != "Yes" && st.sqlerrno != "" && st.sqlerrno != "0") {
    std::snprintf(cause, cap,
                  "its applier stopped with error %s on its way to the run's position '%s': %s",
                  st.sqlerrno.c_str(), pos, st.sqlerror.c_str());
    return true;
  }
  // Only "No" counts here. A connection in the state "Connecting" may carry an error as well, but
  // it is still being tried and may yet succeed.
  if (st.io == "No" && st.ioerrno != "" && st.ioerrno != "0") {
    std::snprintf(cause, cap,
                  "its connection to the primary stopped with error %s on its way to the run's "
                  "position '%s': %s",
                  st.ioerrno.c_str(), pos, st.ioerror.c_str());
    return true;
  }
  return false;
}

}  // namespace

// Counts the commas of the host list rather than its names. A log-on string that cannot be split,
// or that has no list, counts as one host.
int countLogonHosts(const CMDOPTIONS *cmdopts) {
  LOGONPARTS parts;
  if (splitLogonString(reinterpret_cast<const char *>(cmdopts->username), 1, &parts, nullptr) != 0)
    return 1;
  const char *list = parts.o_hostlist;
  if (list[0] == 0) return 1;
  int n = 1;
  const size_t len = std::strlen(list);
  for (size_t i = 0; i < len; ++i) {
    // A comma at the very end starts no further host: "a,b," counts 2.
    if (list[i] == ',' && i + 1 < len) ++n;
  }
  return n;
}

// Works in passes over the hosts: log on to all, check each one's own status, then compare the
// primaries, then ask for the table's engine. Each pass can rely on the one before having
// succeeded for every host. After a failure the sessions already open stay in the set, and the
// caller closes them with resumeAppliers.
int checkReplicaHosts(REPLICASET *set, MYDATABASE *db, const CMDOPTIONS *cmdopts) {
  std::memset(set->pos, 0, sizeof set->pos);
  set->masked = 0;
  set->primary = -1;
  set->count = countLogonHosts(cmdopts);
  // Every entry is made empty before the first log-on, since the set is allocated without initial
  // values and resumeAppliers reads conn and stopped of each host even when a log-on fails
  // halfway.
  for (int h = 0; h < set->count; ++h) {
    REPLICAHOST *rh = &set->host[h];
    std::memset(rh->name, 0, sizeof rh->name);
    rh->conn = nullptr;
    rh->replica = 0;
    rh->stopped = 0;
    rh->serverid = rh->masterid = 0;
    rh->source[0] = 0;
    rh->slavepos[0] = 0;
    rh->stopms = 0;
  }
  LOGONPARTS parts;
  for (int h = 0; h < set->count; ++h) {
    REPLICAHOST *rh = &set->host[h];
    splitLogonString(reinterpret_cast<const char *>(cmdopts->username), h, &parts, nullptr);
    std::snprintf(rh->name, sizeof rh->name, "%s", parts.o_host);
    MYDATABASE s;
    initMYDB(&s);
    s.context = db->context;
    s.msgfunc = db->msgfunc;
    s.fp_log = db->fp_log;
    useConnOptions(&s, cmdopts, 0);  // the run's TLS, timeouts and asked password
    if (LogonMYDB(&s, cmdopts->username, h) != 0) {
      sendMessage(db, "cannot connect to source database\n");
      disconnectMYDB(&s);
      return kResultLogon;
    }
    // The session now belongs to the set and s is dropped without a disconnect; resumeAppliers
    // closes it.
    rh->conn = s.conn;
  }
  char cause[2048];
  for (int h = 0; h < set->count; ++h) {
    REPLICAHOST *rh = &set->host[h];
    std::string id;
    if (firstValue(rh->conn, "SELECT @@server_id", &id)) rh->serverid = std::atoll(id.c_str());
    // A replica listed twice would be stopped and started twice.
    for (int g = 0; g < h; ++g) {
      if (set->host[g].serverid != rh->serverid) continue;
      std::snprintf(cause, sizeof cause,
                    "it has the server id %lld of %s: each server is listed once, and servers "
                    "that replicate each other have server ids of their own",
                    rh->serverid, set->host[g].name);
      refuse(db, rh, cause);
      return kResultReplica;
    }
    SlaveStatus st;
    unsigned err = 0;
    std::string why;
    if (!readSlaveStatus(rh->conn, &st, &err, &why)) {
      std::snprintf(cause, sizeof cause,
                    isAccessError(err)
                        ? "the user may not read its replication status (%s): that needs the "
                          "SLAVE MONITOR privilege (or SUPER), stopping and starting its applier "
                          "REPLICATION SLAVE ADMIN (or SUPER)"
                        : "its replication status cannot be read (%s)",
                    why.c_str());
      refuse(db, rh, cause);
      return kResultReplica;
    }
    if (!st.found) {
      // One host without a replication status is taken as the primary; a second one is refused, as
      // nothing ties the two to one position.
      if (set->primary >= 0) {
        std::snprintf(cause, sizeof cause,
                      "it is not a replica, nor is %s: the hosts must be one primary and its "
                      "replicas, or replicas of one primary",
                      set->host[set->primary].name);
        refuse(db, rh, cause);
        return kResultReplica;
      }
      set->primary = h;
      // The checks below concern an applier, which the primary does not have.
      continue;
    }
    rh->replica = 1;
    rh->masterid = std::atoll(st.masterid.c_str());
    std::snprintf(rh->source, sizeof rh->source, "%s:%s", st.host.c_str(), st.port.c_str());
    // The error is looked at before the running state: an applier that failed is also not running,
    // and the next branch would report it as merely stopped, without its error.
    if (st.sqlerrno != "" && st.sqlerrno != "0") {
      std::snprintf(cause, sizeof cause, "its applier stopped with error %s: %s",
                    st.sqlerrno.c_str(), st.sqlerror.c_str());
    } else if (st.sql != "Yes") {
      std::snprintf(cause, sizeof cause,
                    "its applier is stopped (Slave_SQL_Running: %s); this run starts no applier "
                    "it did not stop",
                    st.sql.c_str());
    } else if (st.io != "Yes") {
      std::snprintf(cause, sizeof cause,
                    "its connection to the primary does not run (Slave_IO_Running: %s%s%s)",
                    st.io.c_str(), st.ioerror.empty() ? "" : ", ", st.ioerror.c_str());
    } else if (st.usinggtid == "No" || st.usinggtid.empty()) {
      std::snprintf(cause, sizeof cause,
                    "it does not replicate by GTID (Using_Gtid: No); CHANGE MASTER TO "
                    "MASTER_USE_GTID=slave_pos makes it");
    } else if (st.lag.empty() || std::atoll(st.lag.c_str()) > cmdopts->maxlag) {
      // A lag equal to the limit still passes: with maxlag=5 a replica 5 seconds behind is
      // accepted and one 6 seconds behind refused.
      std::snprintf(cause, sizeof cause,
                    "it lags %s seconds behind its primary, more than maxlag=%d",
                    st.lag.empty() ? "an unknown number of" : st.lag.c_str(), cmdopts->maxlag);
    } else {
      // Reached only when none of the branches above found a cause; all of those fall through to
      // the refusal below.
      continue;
    }
    refuse(db, rh, cause);
    return kResultReplica;
  }
  // Every replica follows the same server: the primary listed, or the
  // first replica's primary when none is.
  const long long master =
      set->primary >= 0 ? set->host[set->primary].serverid : set->host[0].masterid;
  // Needs a pass of its own, because the primary may be listed after some of its replicas and its
  // server id is then not known while their status is read.
  for (int h = 0; h < set->count; ++h) {
    const REPLICAHOST *rh = &set->host[h];
    if (!rh->replica || rh->masterid == master) continue;
    if (set->primary >= 0) {
      std::snprintf(cause, sizeof cause,
                    "it replicates from the server with server id %lld, not from %s (server id "
                    "%lld)",
                    rh->masterid, set->host[set->primary].name, master);
    } else {
      std::snprintf(cause, sizeof cause,
                    "it replicates from the server with server id %lld, %s from server id %lld",
                    rh->masterid, set->host[0].name, master);
    }
    refuse(db, rh, cause);
    return kResultReplica;
  }
  // No snapshot holds the rows of a table without transactions, and over
  // several hosts no read lock is kept on it: each replica's applier runs
  // on once that host's sessions have begun. Its engine may differ from
  // host to host, so each one is asked.
  const char *table = reinterpret_cast<const char *>(cmdopts->tabsplit);
  // Without a split table there is nothing to ask, and the loop does not start.
  for (int h = 0; h < set->count && table[0] != 0; ++h) {
    const REPLICAHOST *rh = &set->host[h];
    char engine[80] = {};
    if (!tableKnowsNoTransactions(rh->conn, table, engine, sizeof engine)) continue;
    // An empty engine name stands for a view, whose tables the server does not name; the message
    // then speaks of the view instead of an engine.
    if (engine[0] == 0) {
      std::snprintf(cause, sizeof cause,
                    "the view %s may read tables there that do not know transactions (the server "
                    "does not say which it reads), whose rows no snapshot holds, and a split over "
                    "several hosts keeps no read lock on them; a split on one host keeps it",
                    table);
    } else {
      std::snprintf(cause, sizeof cause,
                    "the table %s is %s there, an engine without transactions, whose rows no "
                    "snapshot holds, and a split over several hosts keeps no read lock on it; a "
                    "split on one host keeps it",
                    table, engine);
    }
    refuse(db, rh, cause);
    return kResultReplica;
  }
  return 0;
}

// Blocks the signals before the first STOP SLAVE, so that there is no moment with an applier
// stopped and a signal able to end the process. When a later host fails, the earlier ones stay
// marked as stopped, and the caller must run resumeAppliers.
int stopAppliers(REPLICASET *set, MYDATABASE *db) {
  sigset_t hold;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTERM);
  sigaddset(&hold, SIGINT);
  sigaddset(&hold, SIGHUP);
  sigaddset(&hold, SIGQUIT);
  // The old mask is saved only once: a second call would otherwise store the mask with these
  // signals already blocked, and restoreSignals would leave them blocked.
  if (!set->masked && sigprocmask(SIG_BLOCK, &hold, &set->oldmask) == 0) set->masked = 1;
  char cause[1500];
  for (int h = 0; h < set->count; ++h) {
    REPLICAHOST *rh = &set->host[h];
    if (!rh->replica) continue;
    // Taken before the statement, so that the reported stop time includes the time STOP SLAVE
    // itself takes.
    const auto t0 = std::chrono::steady_clock::now();
    if (mysql_query(rh->conn, "STOP SLAVE") != 0) {
      const unsigned err = mysql_errno(rh->conn);
      std::snprintf(cause, sizeof cause,
                    isAccessError(err)
                        ? "the user may not stop and start its applier (%s): that needs the "
                          "REPLICATION SLAVE ADMIN privilege (or SUPER)"
                        : "its applier cannot be stopped (%s)",
                    mysql_error(rh->conn));
      refuse(db, rh, cause);
      return kResultReplica;
    }
    // Set only after the statement succeeded: this mark decides which appliers are started again,
    // and one that this run did not stop is not to be touched.
    rh->stopped = 1;
    rh->stopat = t0;
    // Read after the stop, when the position no longer moves; the choice of the common position
    // and the checks after it rely on this.
    readSlavePos(rh);
  }
  return 0;
}

// Folds the replicas' positions together, starting from an empty one: "0-1-10" and "0-1-12,1-2-5"
// give "0-1-12,1-2-5". No replica is then past the result, so each can get there by running
// forward.
void chooseReplicaPosition(REPLICASET *set) {
  std::string best;
  for (int h = 0; h < set->count; ++h) {
    if (!set->host[h].replica) continue;
    char next[sizeof set->pos];
    gtidFurthest(best.c_str(), set->host[h].slavepos, next, sizeof next);
    best = next;
  }
  std::snprintf(set->pos, sizeof set->pos, "%s", best.c_str());
}

// An applier only runs forward, so a replica past the position could never stand at it. With the
// position "0-1-100", a replica at "0-1-90" passes; one at "0-1-101", or one with a domain the
// primary lacks, is refused.
int checkPositionsReachable(REPLICASET *set, MYDATABASE *db) {
  char cause[2600];
  for (int h = 0; h < set->count; ++h) {
    REPLICAHOST *rh = &set->host[h];
    if (!rh->replica || gtidNotPast(rh->slavepos, set->pos)) continue;
    std::snprintf(cause, sizeof cause,
                  "its position '%s' is past the primary's '%s' in a domain, so it does not "
                  "follow that primary alone",
                  rh->slavepos, set->pos);
    refuse(db, rh, cause);
    return kResultReplica;
  }
  return 0;
}

int runAppliersUntil(REPLICASET *set, MYDATABASE *db) {
  // Only digits, "-" and "," come from the server's own position.
  for (const char *p = set->pos; *p; ++p) {
    // The text is put between quotes without escaping, here and in the MASTER_GTID_WAIT of
    // waitAtPosition, so any other character must end the run before either statement is built.
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == ',')) {
      sendMessage(db, "ERROR -- the replication position read has an unexpected form.");
      return kResultReplica;
    }
  }
  // The fixed part of the statement is 38 characters, so the 64 extra bytes hold it beside the
  // longest position.
  char sql[sizeof set->pos + 64];
  std::snprintf(sql, sizeof sql, "START SLAVE UNTIL master_gtid_pos = '%s'", set->pos);
  char cause[1500];
  for (int h = 0; h < set->count; ++h) {
    REPLICAHOST *rh = &set->host[h];
    // A replica already at the position keeps its applier stopped, which holds it exactly there
    // until resumeApplier.
    if (!rh->replica || gtidReached(rh->slavepos, set->pos)) continue;
    if (mysql_query(rh->conn, sql) != 0) {
      std::snprintf(cause, sizeof cause, "its applier cannot run up to the position (%s)",
                    mysql_error(rh->conn));
      refuse(db, rh, cause);
      return kResultReplica;
    }
  }
  return 0;
}

// One turn of the caller's loop, which asks each pending replica in turn with a short wait, so
// that a slow host does not delay the others. MASTER_GTID_WAIT answers 0 once the position is
// reached and -1 when the time ran out; last turns a time-out from "ask again" into a refusal.
int waitAtPosition(REPLICASET *set, int h, MYDATABASE *db, double seconds, bool last, int allowed) {
  REPLICAHOST *rh = &set->host[h];
  char cause[3000];
  if (!gtidReached(rh->slavepos, set->pos)) {
    char sql[sizeof set->pos + 64];
    std::snprintf(sql, sizeof sql, "SELECT MASTER_GTID_WAIT('%s', %.3f)", set->pos, seconds);
    std::string got;
    const bool asked = firstValue(rh->conn, sql, &got);
    // Looked at before the return for "not there yet": otherwise a failed applier would be asked
    // again until the deadline, and its error would be lost behind a time-out.
    if (asked && got != "0" && appliersFailed(rh, set->pos, cause, sizeof cause)) {
      // An applier that failed on an event would fail on it again: it is
      // left as its error left it, as it would be without this run.
      rh->stopped = 0;
      refuse(db, rh, cause);
      return kResultReplica;
    }
    if (asked && got != "0" && !last) return 1;
    // Here the last wait ran out, or the statement itself failed on any turn. The position is read
    // anew so that the message says how far the applier came.
    if (!asked || got != "0") {
      readSlavePos(rh);
      std::snprintf(cause, sizeof cause,
                    "its applier did not reach the position '%s' within %d seconds (it stands at "
                    "'%s')",
                    set->pos, allowed, rh->slavepos);
      refuse(db, rh, cause);
      return kResultReplica;
    }
    // The stored position is still that of the stop; the comparison below needs the one reached
    // since.
    readSlavePos(rh);
  }
  // MASTER_GTID_WAIT is also content with a position further on, but the snapshot needs equality:
  // a replica at "0-1-101" for a run at "0-1-100" would show a transaction the other hosts do not.
  if (!gtidReached(rh->slavepos, set->pos)) {
    std::snprintf(cause, sizeof cause, "its applier stands at '%s', not at the run's position '%s'",
                  rh->slavepos, set->pos);
    refuse(db, rh, cause);
    return kResultReplica;
  }
  return 0;
}

int resumeApplier(REPLICASET *set, int h, MYDATABASE *db) {
  REPLICAHOST *rh = &set->host[h];
  // Returns at once for an applier not stopped by this run or already started again, so a second
  // call does nothing.
  if (!rh->stopped) return 0;
  std::string why;
  // A START SLAVE while the UNTIL still runs would be refused, and the
  // UNTIL would then leave the applier stopped.
  const bool ok = waitStopped(rh, 30, &why) && mysql_query(rh->conn, "START SLAVE") == 0;
  // An empty why means that the threads did stop and START SLAVE itself was refused, so the
  // server's error is taken.
  if (!ok && why.empty()) why = mysql_error(rh->conn);
  // Cleared after a failure too: resumeAppliers then does not try this host again, and the message
  // is sent once.
  rh->stopped = 0;
  rh->stopms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - rh->stopat)
          .count();
  if (ok) return 0;
  char msg[1200];
  std::snprintf(msg, sizeof msg,
                "ERROR -- the applier of host %s could not be started again (%s): START SLAVE "
                "must be run there.",
                rh->name, why.c_str());
  sendMessage(db, msg);
  return kResultReplica;
}

// Serves the good end and every failure alike. Each session is closed only after its applier was
// started through it, and the pointer is cleared, so a repeated call finds nothing left to do.
void resumeAppliers(REPLICASET *set, MYDATABASE *db) {
  for (int h = 0; h < set->count; ++h) {
    REPLICAHOST *rh = &set->host[h];
    if (rh->stopped && rh->conn != nullptr) {
      // An UNTIL may still run: stop it first, then start both threads.
      mysql_query(rh->conn, "STOP SLAVE");
      resumeApplier(set, h, db);
    }
    if (rh->conn != nullptr) mysql_close(rh->conn);
    rh->conn = nullptr;
  }
  // Comes last: a pending signal may end the process here, and any applier not yet started would
  // stay stopped.
  restoreSignals(set);
}

void formatApplierLine(const REPLICASET *set, char *out, size_t cap) {
  int len = std::snprintf(out, cap, "appliers stopped");
  const char *sep = " ";
  // snprintf returns the length the whole text would have had, so len can grow past cap when the
  // text is cut; the loop then ends before out + len points outside the buffer.
  for (int h = 0; h < set->count && len >= 0 && static_cast<size_t>(len) < cap; ++h) {
    if (!set->host[h].replica) continue;
    len += std::snprintf(out + len, cap - static_cast<size_t>(len), "%s%s %.1f ms", sep,
                         set->host[h].name, set->host[h].stopms);
    sep = ", ";
  }
  // Server ids alone do not tell a primary from a clone of it with the
  // same id: the line says whom each replica follows.
  sep = "; ";
  for (int h = 0; h < set->count && len >= 0 && static_cast<size_t>(len) < cap; ++h) {
    if (!set->host[h].replica) continue;
    // The separator also marks the first entry: it is "; " only once, and that entry gets the full
    // "replicates from", the following ones just "from".
    len += std::snprintf(out + len, cap - static_cast<size_t>(len), "%s%s %s %s", sep,
                         set->host[h].name, sep[0] == ';' ? "replicates from" : "from",
                         set->host[h].source);
    sep = ", ";
  }
}

// Compares sequence numbers alone: "0-3-10" reaches "0-1-10", and domains that only have contains
// are ignored. An empty want is reached by any position.
int gtidReached(const char *have, const char *want) {
  const auto h = parseGtids(have);
  for (const auto &[domain, e] : parseGtids(want)) {
    const auto it = h.find(domain);
    if (it == h.end() || it->second.seq != e.seq) return 0;
  }
  return 1;
}

int gtidNotPast(const char *have, const char *limit) {
  const auto l = parseGtids(limit);
  for (const auto &[domain, e] : parseGtids(have)) {
    const auto it = l.find(domain);
    // A domain missing from the limit counts as past it: "0-1-10,1-2-5" is past "0-1-10", while an
    // empty have is past nothing.
    if (it == l.end() || e.seq > it->second.seq) return 0;
  }
  return 1;
}

// At equal sequence numbers the element of a stays, with its server id. Given an empty a, it
// rewrites b in order of domains and without the blanks or line breaks before its elements, which
// takeReplicaSnapshot does with the primary's position before runAppliersUntil checks its
// characters.
void gtidFurthest(const char *a, const char *b, char *out, size_t cap) {
  auto m = parseGtids(a);
  for (const auto &[domain, e] : parseGtids(b)) {
    auto it = m.find(domain);
    if (it == m.end() || e.seq > it->second.seq) m[domain] = e;
  }
  // Written only after both inputs were parsed, so out may be the same buffer as a or b.
  std::snprintf(out, cap, "%s", joinGtids(m).c_str());
}
