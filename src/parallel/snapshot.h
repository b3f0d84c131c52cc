// One snapshot for every range of a split run: the source sessions opened
// before any worker starts, their consistent-snapshot transactions begun
// under one short read lock, the position of that moment, and the hand-over
// of one session to each run of a range (spares for the re-runs). Forking
// and waiting are left to workers.h, the reading itself to the unload and
// copy paths, which take the handed session instead of logging on.
#pragma once

#include <memory>

#include "db/session.h"
#include "db/snapshot_position.h"
#include "parallel/key_ranges.h"
#include "rowdrain/cmd_options.h"

constexpr int kMaxSpareSessions = 8;
constexpr int kMaxSnapshotSessions = kMaxRanges + kMaxSpareSessions;

struct SNAPSHOTSET {
  int count;                          // sessions opened in the snapshot
  int hosts;                          // hosts listed; session k is on host k modulo hosts
  char hostname[kMaxHosts][132];      // the listed hosts, when more than one
  int ranges;                         // sessions 0..ranges-1 serve each range's first run
  int nextspare;                      // next spare session for a re-run
  MYSQL *conn[kMaxSnapshotSessions];  // open sessions; null once handed over or closed
  MYSQL *left[kMaxSnapshotSessions];  // the parent's copies of sessions its workers took,
                                      // their sockets let go, to be freed (releaseLeftSessions)
  int assigned[kMaxRanges];           // session of each range's coming run, -1 none
  MYSQL *handed;                      // the session last handed to *handedto
  st_mysql **handedto;                // where it went (cmdopts->snapconn)
  MYSQL *tablelock;                   // the parent's session that keeps a read lock on a split
                                      // table without transactions until every range is read
  SNAPSHOTPOS pos;                    // the moment: lock, hold time, binary log position
};

// Opens ranges + spares sessions with cmdopts->username at REPEATABLE READ,
// takes the read lock that cmdopts->snapshot names on db (waiting at most
// cmdopts->lockwait seconds), starts a consistent-snapshot transaction on
// every session, reads the binary log position, releases the lock and
// reports the snapshot in one line through db. Returns 0; kResultLogon when
// a session cannot log on; kResultSnapshot when the lock or a transaction
// cannot be had (the message names the privilege or the blocking cause and
// snapshot=no). On failure every session is closed again.
// When the split table's engine knows no transactions (MyISAM, Aria,
// MEMORY, ...), the snapshot does not cover its rows: one more session
// (tablelock) takes a read lock on the table and keeps it until the set is
// released, so that writers wait until every range has been read.
// Over several listed hosts the sessions are spread over them and read one
// replication position (replica_hold.h): kResultReplica when the hosts
// cannot be read so; every applier stopped runs again on every return.
int takeSnapshot(SNAPSHOTSET *snap, MYDATABASE *db, const CMDOPTIONS *cmdopts, int ranges,
                 int spares);

// The sessions of a snapshot being opened in the background (threads of
// this process), so that their log-ons overlap the driver's own.
struct SESSIONOPENING;

// Waits until every session of the opening has logged on or failed; the
// sessions stay in it for the snapshot to take.
void waitForOpening(SESSIONOPENING *opening);

// Starts opening ranges + spares sessions as takeSnapshot would; null when
// the log-on string lists several hosts (which one snapshot refuses) or
// nothing is to be opened.
// A log-on refused for the number of sessions (too many on the server or
// for the account, errcode) while a snapshot of total sessions opens:
// says so, with how to need fewer, and returns the snapshot's failure
// status; 0 for any other refusal, which is not reported here.
int reportSessionLimit(MYDATABASE *db, unsigned errcode, int total);

SESSIONOPENING *startOpeningSessions(const MYDATABASE *db, const CMDOPTIONS *cmdopts, int ranges,
                                     int spares);
// Waits for an opening that no snapshot took and closes its sessions.
void abandonOpening(SESSIONOPENING *opening);
// Waits for the opening and takes the split of the table that one of its
// lanes read on its own session, for a split of the table itself (the
// program's range queries, open-ended at both ends); null when none was read
// or it did not go through without a word (then split in the snapshot).
std::unique_ptr<TABLESPLIT> takeEarlySplit(SESSIONOPENING *opening);
// Sessions beyond the ranges the split found become spares.
void fitSnapshotToSplit(SNAPSHOTSET *snap, const TABLESPLIT *split);
struct OpeningFree {
  void operator()(SESSIONOPENING *opening) const { abandonOpening(opening); }
};
using OpeningHolder = std::unique_ptr<SESSIONOPENING, OpeningFree>;
// takeSnapshot with the sessions of an opening begun earlier for the same
// ranges and spares (taken over and freed; null opens them here).
int takeSnapshotOpened(SNAPSHOTSET *snap, MYDATABASE *db, const CMDOPTIONS *cmdopts, int ranges,
                       int spares, SESSIONOPENING *opening);

// Splits the table (splitTableRange) on the snapshot's first session, so
// that the key bounds are those of the snapshot's moment too; sessions
// beyond the ranges found become spares. Returns 0, or kResultSnapshot
// after a message when the session's transaction did not survive the split.
int splitInSnapshot(SNAPSHOTSET *snap, MYDATABASE *db, TABLESPLIT *split,
                    const CMDOPTIONS *cmdopts);

// The spares a run with pretry re-runs keeps beside its ranges.
int snapshotSpares(const CMDOPTIONS *cmdopts);

// In the parent, before the fork of a run of range i: chooses the range's
// own session when it is still unused, else the next spare. Returns 0, or
// kResultSnapshot after a message through db when none is left (the range
// must then not run: it would read another moment).
int assignSnapshotSession(SNAPSHOTSET *snap, int i, MYDATABASE *db);
// Whether assignSnapshotSession would find a session for range i, without
// taking one.
bool snapshotSessionLeft(const SNAPSHOTSET *snap, int i);

// In the worker of range i right after the fork: its assigned session goes
// to cmdopts->snapconn, every other inherited one is let go without a word
// to the server (their sockets are shared with the parent).
void adoptSnapshotSession(SNAPSHOTSET *snap, int i, CMDOPTIONS *cmdopts);

// In the parent right after the fork of range i's worker: lets go of the
// parent's copy of the worker's session without a word to the server, so
// that the session ends with the worker. Its memory is freed later, by
// releaseLeftSessions or releaseSnapshot, off the path of the next fork.
void leaveSnapshotSession(SNAPSHOTSET *snap, int i);

// In the parent once its workers have started: frees the copies that
// leaveSnapshotSession let go.
void releaseLeftSessions(SNAPSHOTSET *snap);

// In one process (the copy over one connection): hands the session of range
// i to cmdopts->snapconn for the next source log-on.
void handSnapshotSession(SNAPSHOTSET *snap, int i, CMDOPTIONS *cmdopts);

// In the parent after the workers: one line with the rows that each listed
// host served, from split->rows and the sessions the ranges' last runs read
// on; only ranges whose last run succeeded count. The line is also kept in
// keep (cap bytes) for the run's summary, when keep is not null.
void reportHostRows(const TABLESPLIT *split, MYDATABASE *db, char *keep, size_t cap);

// Closes every session this process still holds, the handed one too when
// nothing took it. Safe to call more than once.
void releaseSnapshot(SNAPSHOTSET *snap);

// Points the socket of a connection inherited over fork at /dev/null, so
// that nothing this process does reaches the session, and keeps its memory
// for a later mysql_close (which then says goodbye to /dev/null). False when
// /dev/null could not be had and the socket was closed instead: the caller
// must then close the connection before any descriptor is opened again.
bool muteSharedConnection(MYSQL *conn);

// Owns a snapshot set: its sessions are released with it, in whichever
// process the holder ends.
struct SnapshotFree {
  void operator()(SNAPSHOTSET *snap) const {
    releaseSnapshot(snap);
    delete snap;
  }
};
using SnapshotHolder = std::unique_ptr<SNAPSHOTSET, SnapshotFree>;
