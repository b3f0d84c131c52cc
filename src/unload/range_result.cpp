// The run record's view of one unload: output files read back for their
// SHA-256, and the server-side checksum of the rows in the unload's own
// transaction. Writing the record is left to the driver.
#include "unload/range_result.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "db/holders.h"
#include "rowdrain/result_codes.h"
#include "unload/output_file.h"
#include "unload/sha256.h"

namespace {

constexpr size_t kReadBlock = 1 << 20;

bool isNumberType(ub4 t) {
  return t <= MYSQL_TYPE_DOUBLE || t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_NEWDECIMAL || t == MYSQL_TYPE_YEAR || t == MYSQL_TYPE_NULL;
}

bool isTimeType(ub4 t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_TIME || t == MYSQL_TYPE_DATETIME ||
         t == MYSQL_TYPE_NEWDATE;
}

std::string quotedName(const COLUMN *col) {
  std::string s = "`";
  for (ub2 i = 0; i < col->buflen; ++i) {
    if (col->buf[i] == '`') s += '`';
    s += col->buf[i];
  }
  return s + "`";
}

}  // namespace

int hashFile(const char *path, ub8 *bytes, std::string *sha256) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kReadBlock]);
  SHA256CTX ctx;
  sha256Init(&ctx);
  ub8 total = 0;
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), kReadBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    sha256Update(&ctx, buf.get(), static_cast<size_t>(n));
    total += static_cast<ub8>(n);
  }
  ::close(fd);
  if (err != 0) return err;
  unsigned char digest[32];
  char hex[65];
  sha256Final(&ctx, digest);
  sha256Hex(digest, hex);
  *bytes = total;
  *sha256 = hex;
  return 0;
}

void noteOutputFile(MYDATABASE *db, RANGERESULT *res, const char *name, ub8 rows) {
  FILEENTRY entry;
  entry.name = name;
  entry.rows = rows;
  const int err = hashFile(name, &entry.bytes, &entry.sha256);
  if (err != 0) {
    char msg[kNameMax + 256];
    std::snprintf(msg, sizeof msg, "ERROR -- cannot read back %s for the run record: %s", name,
                  std::strerror(err));
    sendMessage(db, msg);
    res->failed = 1;
    return;
  }
  // A pattern without a piece number opens the same name again at a cut
  // and empties it: only the last content is on disk, and only its rows
  // count (the checksum then tells that rows are missing).
  for (FILEENTRY &f : res->files) {
    if (f.name == entry.name) {
      f = entry;
      return;
    }
  }
  res->files.push_back(entry);
}

void beginRangeSnapshot(MYDATABASE *db, RANGERESULT *res, const text *query) {
  res->query = reinterpret_cast<const char *>(query);
  // Repeatable read keeps the snapshot of the first read for the checksum
  // statement that follows the rows; a read-only transaction takes no locks.
  if (mysql_query(db->conn, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ") != 0 ||
      mysql_query(db->conn, "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY") != 0) {
    myError8(db);
    res->snapshot = 0;
    return;
  }
  res->snapshot = 1;
}

std::string buildChecksumSql(const TABLEDATA *data, const char *query) {
  std::string nulls = "CONCAT(";
  std::string lengths, values;
  for (int i = 0; i < data->colcount; ++i) {
    const COLUMN *col = data->cols[i];
    const std::string name = quotedName(col);
    nulls += (i > 0 ? "," : "") + std::string("ISNULL(") + name + ")";
    if (col->oldtype == MYSQL_TYPE_TIMESTAMP) {
      values += ",UNIX_TIMESTAMP(" + name + ")";
    } else if (isNumberType(col->oldtype) || isTimeType(col->oldtype)) {
      values += "," + name;
    } else {
      // Text and binary values may hold the separator: their lengths come
      // first, so the form can be read back one way only.
      lengths += ",LENGTH(" + name + ")";
      values += ",CAST(" + name + " AS BINARY)";
    }
  }
  nulls += ")";
  return "SELECT COUNT(*), SUM(CRC32(CONCAT_WS(0x1f," + nulls + lengths + values + "))) FROM (" +
         query + ") AS rowdrain_range";
}

int runChecksumQuery(MYDATABASE *db, const CMDOPTIONS *cmdopts, const std::string &sql,
                     std::string *value) {
  auto scratch = std::make_unique<CMDOPTIONS>(*cmdopts);
  if (sql.size() >= sizeof scratch->query) {
    sendMessage(db, "ERROR -- the checksum statement is longer than a query can be.");
    return kResultPrepare;
  }
  std::memcpy(scratch->query, sql.c_str(), sql.size() + 1);
  auto bind = std::make_unique<MYBINDLIST>();
  bind->size = 0;
  PLACEHOLDERCHECK check{};
  getMySQLQueryParams(scratch.get(), scratch->query, bind.get(), &check);
  const char *sqltext = reinterpret_cast<const char *>(scratch->query);
  StmtHolder stmt(myStmtPrepare(db, sqltext, std::strlen(sqltext)));
  if (!stmt) {
    myError8(db);
    return kResultPrepare;
  }
  MYSQL_BIND *rawbind = nullptr;
  int rc = bindQueryParams(db, stmt.get(), scratch.get(), bind.get(), &check, &rawbind);
  std::unique_ptr<MYSQL_BIND, MemFree> bindarr(rawbind);
  if (rc != 0) return rc;
  if (mysql_stmt_execute(stmt.get()) != 0) {
    myStmtError8(db, stmt.get());
    return kResultExecute;
  }
  char out[2][72] = {};
  unsigned long len[2] = {0, 0};
  my_bool isnull[2] = {0, 0};
  MYSQL_BIND res[2];
  std::memset(res, 0, sizeof res);
  for (int i = 0; i < 2; ++i) {
    res[i].buffer_type = MYSQL_TYPE_STRING;
    res[i].buffer = out[i];
    res[i].buffer_length = sizeof out[i] - 1;
    res[i].length = &len[i];
    res[i].is_null = &isnull[i];
  }
  if (mysql_stmt_bind_result(stmt.get(), res) != 0 || mysql_stmt_fetch(stmt.get()) != 0) {
    myStmtError8(db, stmt.get());
    return kResultFetch;
  }
  while (mysql_stmt_fetch(stmt.get()) == 0) {
  }
  *value = std::string(out[0], len[0]) + ":" +
           (isnull[1] ? std::string("0") : std::string(out[1], len[1]));
  return 0;
}

ub8 rangeRows(const RANGERESULT *res) {
  ub8 rows = 0;
  for (const FILEENTRY &f : res->files) rows += f.rows;
  return rows;
}

void finishRangeChecksum(MYDATABASE *db, const TABLEDATA *data, const CMDOPTIONS *cmdopts,
                         RANGERESULT *res) {
  const ub8 rows = rangeRows(res);
  res->checksum.clear();
  res->checksum_sql = buildChecksumSql(data, res->query.c_str());
  if (!res->snapshot) {
    res->checksum_error = "no consistent snapshot could be taken";
  } else {
    std::string value;
    if (runChecksumQuery(db, cmdopts, res->checksum_sql, &value) != 0) {
      res->checksum_error = "the checksum statement failed";
    } else if (value.substr(0, value.find(':')) != std::to_string(rows)) {
      // The same snapshot cannot count other rows than it gave: the table
      // does not keep snapshots (MyISAM, MEMORY), or the query is not
      // deterministic. A checksum then would not describe the files.
      char msg[256];
      std::snprintf(msg, sizeof msg,
                    "WARNING -- the checksum counted %s rows where %llu were written; the range "
                    "keeps no checksum.",
                    value.substr(0, value.find(':')).c_str(),
                    static_cast<unsigned long long>(rows));
      sendMessage(db, msg);
      res->checksum_error = "the checksum counted other rows than were written";
    } else {
      res->checksum = value;
    }
  }
  if (res->snapshot) mysql_query(db->conn, "COMMIT");
}
