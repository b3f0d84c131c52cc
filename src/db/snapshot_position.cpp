// The binary log position of a snapshot: file and offset from SHOW MASTER
// STATUS and the GTID position, read on the session that holds the lock.
#include "db/snapshot_position.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "db/holders.h"

namespace {

// First row of a small query; false when it failed (the server's text then
// in why) or had no row.
bool firstRow(MYSQL *conn, const char *sql, ResultHolder *res, MYSQL_ROW *row) {
  if (mysql_query(conn, sql) != 0) return false;
  res->reset(mysql_store_result(conn));
  if (!*res) return false;
  *row = mysql_fetch_row(res->get());
  return *row != nullptr;
}

}  // namespace

void readSnapshotPosition(MYDATABASE *db, SNAPSHOTPOS *pos) {
  pos->binlog = 0;
  pos->file[0] = 0;
  pos->offset = 0;
  pos->gtid[0] = 0;
  pos->why[0] = 0;
  if (db->conn == nullptr) return;
  ResultHolder res;
  MYSQL_ROW row = nullptr;
  // MariaDB names its GTID position gtid_binlog_pos, MySQL gtid_executed.
  // log_bin comes in the same round trip: a server that writes no binary
  // log is not asked for a position it has not (one statement less while
  // the snapshot's lock is held).
  bool nolog = false;
  if (firstRow(db->conn, "SELECT @@GLOBAL.gtid_binlog_pos, @@GLOBAL.log_bin", &res, &row) ||
      firstRow(db->conn, "SELECT @@GLOBAL.gtid_executed, @@GLOBAL.log_bin", &res, &row)) {
    if (row[0] != nullptr) std::snprintf(pos->gtid, sizeof pos->gtid, "%s", row[0]);
    nolog = row[1] != nullptr && std::strcmp(row[1], "0") == 0;
  }
  res.reset();
  if (nolog) {
    std::snprintf(pos->why, sizeof pos->why, "the server writes no binary log");
    return;
  }
  // MySQL 8.4 knows only the new name of the statement.
  constexpr unsigned kErrParse = 1064;  // ER_PARSE_ERROR
  bool found = firstRow(db->conn, "SHOW MASTER STATUS", &res, &row);
  if (!found && mysql_errno(db->conn) == kErrParse) {
    res.reset();
    found = firstRow(db->conn, "SHOW BINARY LOG STATUS", &res, &row);
  }
  if (found) {
    if (row[0] != nullptr && row[1] != nullptr) {
      std::snprintf(pos->file, sizeof pos->file, "%s", row[0]);
      pos->offset = std::strtoull(row[1], nullptr, 10);
      pos->binlog = 1;
    }
    return;
  }
  if (mysql_errno(db->conn) != 0) {
    std::snprintf(pos->why, sizeof pos->why, "%s", mysql_error(db->conn));
  } else {
    std::snprintf(pos->why, sizeof pos->why, "the server writes no binary log");
  }
}

void formatSnapshotLine(const SNAPSHOTPOS *pos, const char *table, char *out, size_t cap) {
  char lock[400];
  if (pos->lock == 2) {
    std::snprintf(lock, sizeof lock, "a global read lock");
  } else {
    std::snprintf(lock, sizeof lock, "a read lock on %s", table);
  }
  if (pos->binlog) {
    std::snprintf(out, cap,
                  "snapshot: %d sessions under %s held %.1f ms; binary log position %s:%llu, "
                  "GTID position '%s'",
                  pos->sessions, lock, pos->lockms, pos->file,
                  static_cast<unsigned long long>(pos->offset), pos->gtid);
  } else {
    std::snprintf(out, cap,
                  "snapshot: %d sessions under %s held %.1f ms; no binary log position (%s)",
                  pos->sessions, lock, pos->lockms, pos->why);
  }
}
