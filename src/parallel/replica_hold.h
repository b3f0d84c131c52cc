// One replication position for a split run over several hosts: the hosts
// are checked to be one primary and its replicas (or replicas of one
// primary), the replicas' appliers are stopped, led to the one GTID position
// with START SLAVE UNTIL and started again as soon as the snapshot sessions
// of that host have begun their transactions. The sessions themselves, the
// lock on the primary and the hand-over to the workers are snapshot.h's.
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>

#include "db/session.h"
#include "rowdrain/cmd_options.h"

struct REPLICAHOST {
  char name[132];       // the host as the log-on string lists it
  MYSQL *conn;          // control session, null when closed
  int replica;          // 1: SHOW SLAVE STATUS has a row
  int stopped;          // 1: this run stopped the applier and must start it again
  long long serverid;   // @@server_id
  long long masterid;   // Master_Server_Id of a replica
  char source[300];     // Master_Host:Master_Port of a replica, as it names its primary
  char slavepos[1024];  // @@gtid_slave_pos once the applier is stopped
  double stopms;        // milliseconds its applier was stopped
  std::chrono::steady_clock::time_point stopat;  // when this run stopped it
};

struct REPLICASET {
  int count;    // hosts listed
  int primary;  // index of the host that is no replica, or -1 (replicas only)
  REPLICAHOST host[kMaxHosts];
  char pos[1024];  // the run's GTID position, once chosen
  int masked;      // 1: termination signals are held back (oldmask to restore)
  sigset_t oldmask;
};

// The number of hosts the log-on string lists (1 for none or one).
int countLogonHosts(const CMDOPTIONS *cmdopts);

// Opens a control session on every listed host and checks that the hosts
// can be read at one position: exactly one host or none is no replica, each
// replica replicates by GTID from that one (or all from one server), both
// its threads run without an error, it lags at most cmdopts->maxlag
// seconds, and the user may read its status; on no host is the split table
// of an engine without transactions, or a view (which may read one).
// Returns 0, or kResultLogon, or
// kResultReplica after a message through db that names the host, the cause
// and snapshot=no. Nothing on any server has been changed either way.
int checkReplicaHosts(REPLICASET *set, MYDATABASE *db, const CMDOPTIONS *cmdopts);

// Holds back SIGTERM, SIGINT, SIGHUP and SIGQUIT and stops every replica's
// applier (both threads). Returns 0, or kResultReplica after a message (a
// missing privilege, a position ahead of the primary's); the appliers
// stopped so far are then started again by resumeAppliers.
int stopAppliers(REPLICASET *set, MYDATABASE *db);

// Replicas only: the run's position is the furthest of the stopped
// replicas' positions, domain by domain. Writes it into set->pos.
void chooseReplicaPosition(REPLICASET *set);

// Checks that every stopped replica's position is at or before set->pos
// (the primary's, read under its lock). Returns 0 or kResultReplica.
int checkPositionsReachable(REPLICASET *set, MYDATABASE *db);

// Lets every replica not yet at set->pos run up to it (START SLAVE UNTIL),
// all at once. Returns 0 or kResultReplica after a message.
int runAppliersUntil(REPLICASET *set, MYDATABASE *db);

// Waits at most `seconds` for replica h to stand at set->pos and checks it
// stopped exactly there. Returns 0 there; 1 when it is not there yet and
// this is not the last wait; else kResultReplica after a message that gives
// `allowed` as the seconds it had. An applier (or its connection to the
// primary) that stopped with an error meanwhile ends the wait at once with
// kResultReplica and its error; it is not started again.
int waitAtPosition(REPLICASET *set, int h, MYDATABASE *db, double seconds, bool last, int allowed);

// Starts the applier of replica h again once its threads stopped at the
// position. Returns 0 or kResultReplica after a message.
int resumeApplier(REPLICASET *set, int h, MYDATABASE *db);

// Starts every applier this run stopped and has not started again, closes
// the control sessions and lets the held-back signals through. Safe to call
// more than once; messages go through db when it is not null.
void resumeAppliers(REPLICASET *set, MYDATABASE *db);

// The report of the appliers' stop times and of what each replica names as
// its primary, e.g. "appliers stopped 127.0.0.2 12.0 ms, 127.0.0.3
// 1010.5 ms; 127.0.0.2 replicates from 127.0.0.1:3306, 127.0.0.3 from
// 127.0.0.1:3306".
void formatApplierLine(const REPLICASET *set, char *out, size_t cap);

// A GTID position of several domains ("0-1-10,1-2-5") compared domain by
// domain: 1 when every domain of want is at the same sequence number in have.
int gtidReached(const char *have, const char *want);
// 1 when no domain of have is past the same domain of limit.
int gtidNotPast(const char *have, const char *limit);
// The furthest of a and b, domain by domain, into out.
void gtidFurthest(const char *a, const char *b, char *out, size_t cap);

struct ReplicaSetFree {
  void operator()(REPLICASET *set) const {
    resumeAppliers(set, nullptr);
    delete set;
  }
};
using ReplicaSetHolder = std::unique_ptr<REPLICASET, ReplicaSetFree>;
