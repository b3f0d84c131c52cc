// Where a consistent snapshot stands in the server's binary log: the record
// that the snapshot of a split run fills while its read lock is held, and
// that a run record can copy. Reading it is the only server work here.
#pragma once

#include "db/session.h"
#include "rowdrain/types.h"

struct SNAPSHOTPOS {
  int binlog;       // 1: the server writes a binary log and file/offset were read
  char file[256];   // binary log file of the snapshot (SHOW MASTER STATUS), or empty
  ub8 offset;       // byte offset in that file
  char gtid[1024];  // GTID position (@@gtid_binlog_pos, or @@gtid_executed), or empty
  int lock;         // lock it was taken under: 1 table read lock, 2 global read lock,
                    //    0 none (replicas held at one position, no primary listed)
  double lockms;    // milliseconds the lock was held
  int sessions;     // sessions that started their transaction in the snapshot
  char why[256];    // why the binary log position is unknown, or empty
  int hosts;        // servers read at the position when more than one (a primary, replicas)
  double stopms;    // longest time a replica's applier was stopped, ms (0 for one server)
};

// Reads the binary log file, offset and GTID position into pos (the other
// fields are left alone). A server without a binary log leaves binlog 0;
// a position the user may not read leaves binlog 0 with the server's reason
// in why. Never fails the run: returns nothing.
void readSnapshotPosition(MYDATABASE *db, SNAPSHOTPOS *pos);

// The one line that reports the snapshot and its position.
void formatSnapshotLine(const SNAPSHOTPOS *pos, const char *table, char *out, size_t cap);
