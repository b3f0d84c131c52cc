// The LOAD DATA bridge: local-infile callbacks that stream a source query's
// rows as tab-separated lines into the target server, and the statement that
// asks for them, with the check of what the target did with the rows.
#include "load/infile_bridge.h"

#include <errmsg.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "db/holders.h"
#include "db/query_params.h"
#include "db/result_warnings.h"
#include "db/sql_names.h"
#include "rowdrain/result_codes.h"
#include "rowdrain/run_stats.h"
#include "rowdrain/stop_signals.h"
#include "unload/control_file.h"
#include "unload/load_escape.h"
#include "unload/range_result.h"

namespace {

constexpr unsigned kInfileError = 2000;  // CR_UNKNOWN_ERROR: the copy failed on our side
constexpr int kStatementFailed = 1;      // what mysql_query gives for a failed statement
// The stream's code for values the source server cut or replaced, which
// ends the copy with kResultFetch (a fetch that failed ends it with 1).
constexpr int kResultValues = 1000 + kResultFetch;

void printInfileRowInfo(MYDATABASE *db, ub8 rows) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char msg[128];
  std::snprintf(msg, sizeof msg, "%12llu rows loaded at %04d-%02d-%02d %02d:%02d:%02d.",
                static_cast<unsigned long long>(rows), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  sendMessage(db, msg);
}

// Marks the stream as failed and keeps the reason for the error callback,
// which makes it the text of the failed LOAD DATA statement. The source's
// own error text has been reported where it was found.
int failStream(ROWDRAININFILE *st, int code, const char *what) {
  st->errcode = static_cast<ub4>(code);
  std::snprintf(st->errmsg, sizeof st->errmsg, "ERROR -- the copy stopped: %s", what);
  return code;
}

// Reports the source statement's error once. The library keeps it on the
// statement or, for an error the server sent in the middle of the rows, on
// the connection alone.
void reportStmtFailure(ROWDRAININFILE *st) {
  if (mysql_stmt_errno(st->stmt) != 0) {
    myStmtError8(&st->db, st->stmt);
  } else {
    myError8(&st->db);
  }
}

// Fills the next batch; a failed fetch or a truncated value fails the stream
// so that the LOAD DATA statement fails instead of quietly missing rows.
int fillBatch(ROWDRAININFILE *st) {
  int rc = fetchBatch(st->stmt, st->data);
  if (rc == 0 || rc == MYSQL_NO_DATA) countConvMarks(&st->conv, st->data);
  if (rc == 0) return 0;
  st->isend = 1;
  if (rc == MYSQL_NO_DATA) return 0;
  const unsigned long long sent = st->totalrows;
  char what[kMaxNameBytes + 900];
  if (rc == MYSQL_DATA_TRUNCATED) {
    int c = findTruncatedColumn(st->data, st->rowbind);
    const COLUMN *col = c >= 0 ? st->data->cols[c] : nullptr;
    char why[kMaxNameBytes + 640];
    describeTruncation(st->data, col, col != nullptr ? st->rowbind[c].length[0] : 0, why,
                       sizeof why);
    std::snprintf(what, sizeof what, "%s, after %llu rows", why, sent);
  } else {
    reportStmtFailure(st);
    std::snprintf(what, sizeof what, "reading the source failed after %llu rows", sent);
  }
  st->data->rows = 0;
  failStream(st, kResultFetch, what);
  return -1;
}

// The escaped text of value (r, c) goes to dst, which has room for it.
size_t placeField(const ROWDRAININFILE *st, const COLUMN *col, ub4 r, text *dst) {
  if (col->is_null[r]) {
    dst[0] = '\\';
    dst[1] = 'N';
    return 2;
  }
  const text *value = col->colbuf + static_cast<size_t>(r) * slotWidth(col);
  if (col->nsize != 0) return renderNativeValue(col, value, dst);
  size_t n = col->length[r];
  if (col->raw) return escapeForLoadData(&st->esc, dst, value, n);
  std::memcpy(dst, value, n);
  return n;
}

}  // namespace

void setInfileHandler(MYDATABASE *db, CMDOPTIONS *cmdopts) {
  db->infile_init = rowdrain_infile_init;
  db->infile_read = rowdrain_infile_read;
  db->infile_end = rowdrain_infile_end;
  db->infile_error = rowdrain_infile_error;
  db->infile_userdata = cmdopts;
}

int pinCopyTimeZone(MYDATABASE *db) {
  if (mysql_query(db->conn, "SET time_zone = '+00:00'") == 0) return 0;
  myError8(db);
  return 1;
}

int rowdrain_infile_init(void **ptr, const char * /*filename*/, void *userdata) {
  // The name the server sends back is only a label: no file is ever opened.
  auto *cmdopts = static_cast<CMDOPTIONS *>(userdata);
  auto *st = static_cast<ROWDRAININFILE *>(std::calloc(1, sizeof(ROWDRAININFILE)));
  *ptr = st;
  if (st == nullptr) return 1;
  initMYDB(&st->db);
  st->rows = cmdopts->rows == 0 ? 1 : cmdopts->rows;
  st->cmdopts = cmdopts;
  std::memcpy(st->query, cmdopts->query, sizeof st->query);
  st->query[sizeof st->query - 1] = 0;
  std::snprintf(st->db.charset, sizeof st->db.charset, "%s",
                reinterpret_cast<char *>(cmdopts->charset));
  st->db.context = cmdopts->context ? cmdopts->context : static_cast<void *>(st);
  st->db.msgfunc = cmdopts->msgfunc ? cmdopts->msgfunc : defaultMyMessageFunc;

  useConnOptions(&st->db, cmdopts, 0);
  if (logonOrAdoptMYDB(&st->db, cmdopts->username, cmdopts->slaveid, &cmdopts->snapconn) != 0) {
    sendMessage(&st->db, "cannot connect to source database\n");
    return failStream(st, 1, "cannot connect to source database");
  }
  // TIMESTAMP values travel as text: the source writes them in the time zone
  // the target reads them in, whatever the two servers' own settings.
  // A session handed over from a snapshot may have been ended meanwhile.
  if (pinCopyTimeZone(&st->db) != 0) {
    const unsigned e = mysql_errno(st->db.conn);
    const bool lost =
        e == CR_SERVER_LOST || e == CR_SERVER_GONE_ERROR || e == CR_SERVER_LOST_EXTENDED;
    return failStream(st, 1,
                      lost ? "the source session was lost before its query could run"
                           : "the time zone of the source session could not be set");
  }
  chooseLoadEscape(st->db.conn, &st->esc);
  if (alterMYDB(&st->db, cmdopts->presql) != 0) {
    return failStream(st, kResultExecute, "a presql statement failed");
  }
  // TIMESTAMP text must stay in the zone the target reads it in.
  if (cmdopts->presql[0] != 0) {
    const char *zone = nullptr;
    ResultHolder rs;
    if (mysql_query(st->db.conn, "SELECT @@time_zone") == 0)
      rs.reset(mysql_store_result(st->db.conn));
    MYSQL_ROW row = rs ? mysql_fetch_row(rs.get()) : nullptr;
    if (row != nullptr) zone = row[0];
    if (zone == nullptr || std::strcmp(zone, "+00:00") != 0) {
      sendMessage(&st->db,
                  "ERROR -- a presql statement changed the time zone of the copy's source "
                  "session: TIMESTAMP values would not keep their instants.");
      return failStream(st, kResultExecute, "a presql statement changed the time zone");
    }
  }
  st->data = static_cast<TABLEDATA *>(std::calloc(1, sizeof(TABLEDATA)));
  if (st->data == nullptr) {
    sendMessage(&st->db, "cannot allocate enough memory for data buffer.\n");
    return failStream(st, 1, "cannot allocate enough memory for data buffer.");
  }
  if (st->query[0] == 0) {
    std::snprintf(reinterpret_cast<char *>(st->query), sizeof st->query, "SELECT * FROM %s",
                  mysqlUserName(reinterpret_cast<char *>(cmdopts->tabname)).c_str());
  }
  PLACEHOLDERCHECK check{};
  getMySQLQueryParams(cmdopts, st->query, &st->mybind, &check);
  // Each failure below has been reported through the source session.
  const char *sql = reinterpret_cast<const char *>(st->query);
  st->stmt = myStmtPrepare(&st->db, sql, std::strlen(sql));
  if (st->stmt == nullptr) return failStream(st, 2, "the source query could not be prepared");
  int rc = bindQueryParams(&st->db, st->stmt, cmdopts, &st->mybind, &check, &st->bindarr);
  if (rc != 0) return failStream(st, rc, "the source query's parameters could not be bound");
  if ((rc = getMYColumnsText(&st->db, st->stmt, st->data, cmdopts)) != 0) {
    if (rc == kColumnsNoMemory) return failStream(st, kResultMemory, "out of memory");
    return failStream(st, 2, "the source query's columns could not be described");
  }
  // A control file of a copy describes no data file: its failure is said
  // and the copy goes on.
  (void)writeControlFile(&st->db, st->data, cmdopts);
  // A FLOAT's text has six digits, fewer than tell every FLOAT apart: it
  // travels as the DOUBLE that holds it exactly, in that DOUBLE's shortest
  // digits, which a FLOAT column reads back as the same value and a DOUBLE
  // column as the value the source holds. So does a DOUBLE of fixed
  // decimals or ZEROFILL: the target pads and rounds as its column says.
  for (int c = 0; c < st->data->colcount; ++c) {
    COLUMN *col = st->data->cols[c];
    const bool real = col->oldtype == MYSQL_TYPE_FLOAT || col->oldtype == MYSQL_TYPE_DOUBLE;
    if (!real || (col->nsize != 0 && col->ntext == kNativeDouble)) continue;
    col->dbtype = MYSQL_TYPE_DOUBLE;
    col->nsize = sizeof(double);
    col->ntext = kNativeDouble;
    col->dsize = std::max<ub4>(col->dsize, kDoubleTextWidth);  // room for its text
  }
  st->data->realtexts = 0;

  // A field too long for the library's buffer is escaped whole here.
  size_t widest = 2;
  for (int c = 0; c < st->data->colcount; ++c) {
    widest = std::max<size_t>(widest, st->data->cols[c]->dsize);
  }
  st->pend = static_cast<text *>(std::malloc(2 * widest + 16));
  if (st->pend == nullptr) {
    sendMessage(&st->db, "cannot allocate enough memory for data buffer.\n");
    return failStream(st, 1, "cannot allocate enough memory for data buffer.");
  }

  unsigned long cursor = CURSOR_TYPE_NO_CURSOR;
  unsigned long prefetch = std::min<unsigned long>(2000, st->data->DEFAULT_ARRAY_SIZE);
  mysql_stmt_attr_set(st->stmt, STMT_ATTR_CURSOR_TYPE, &cursor);
  mysql_stmt_attr_set(st->stmt, STMT_ATTR_PREFETCH_ROWS, &prefetch);

  st->rowbind = static_cast<MYSQL_BIND *>(std::calloc(st->data->colcount, sizeof(MYSQL_BIND)));
  if (st->rowbind == nullptr) {
    sendMessage(&st->db, "cannot allocate enough memory for bind array.\n");
    return failStream(st, 1, "cannot allocate enough memory for bind array.");
  }
  if (checkStmtCounts(&st->db, st->stmt, -1, st->data->colcount, "the source query") != 0)
    return failStream(st, 1, "the source query is described with other result columns");
  if (bindLastSlot(st->stmt, st->data, st->rowbind) != 0) {
    reportStmtFailure(st);
    return failStream(st, 1, "the source result could not be bound");
  }
  if ((rc = planConvCheck(&st->db, sql, st->stmt, 0, &st->conv)) != 0)
    return failStream(st, rc, "the source session's character set could not be checked");
  rc = mysql_stmt_execute(st->stmt);
  if (rc != 0) {
    reportStmtFailure(st);
    return failStream(st, rc, "the source query could not be executed");
  }
  printInfileRowInfo(&st->db, 0);
  return 0;
}

int rowdrain_infile_read(void *ptr, char *buf, unsigned int buflen) {
  auto *st = static_cast<ROWDRAININFILE *>(ptr);
  if (st == nullptr || st->errcode != 0) return -1;
  text *out = reinterpret_cast<text *>(buf);
  const size_t L = buflen;
  size_t P = 0;

  // First what is left of a field that did not fit the last buffer.
  if (st->pendpos < st->pendlen) {
    P = std::min(st->pendlen - st->pendpos, L);
    std::memcpy(out, st->pend + st->pendpos, P);
    st->pendpos += P;
    if (st->pendpos < st->pendlen) return static_cast<int>(P);
  }

  TABLEDATA *data = st->data;
  const ub4 ncols = static_cast<ub4>(data->colcount);
  RANGESTAT *stat = statSlot(st->cmdopts->runstats, st->cmdopts->slaveid);
  // A fetch that fails ends the stream, but only after the bytes already
  // placed in this buffer: they end the row that the last read cut, and a
  // stream that stopped inside a row would leave its first half in a target
  // that keeps what it took. The next read then reports the failure.
  if (data->rows == 0 && !st->isend && fillBatch(st) != 0) return P > 0 ? static_cast<int>(P) : -1;
  while (data->rows > 0) {
    const ub4 rows = static_cast<ub4>(data->rows);
    for (ub4 r = st->currow; r < rows; ++r) {
      for (ub4 c = st->curcol; c < ncols; ++c) {
        const COLUMN *col = data->cols[c];
        const size_t n = col->is_null[r] ? 2 : col->nsize != 0 ? col->dsize : col->length[r];
        const bool last = c + 1 == ncols;
        // Room for the field escaped at worst to twice its length, the
        // escaper's terminator and the tab or line feed after it.
        if (P + 2 * n + 10 < L) {
          size_t m = placeField(st, col, r, out + P);
          out[P + m] = last ? '\n' : '\t';
          P += m + 1;
        } else {
          // It might not fit: escape it whole on the side, so that no
          // character is cut by escaping pieces, and send what fits now and
          // the rest over the following reads.
          size_t m = placeField(st, col, r, st->pend);
          st->pend[m++] = last ? '\n' : '\t';
          const size_t k = std::min(m, L - P);
          std::memcpy(out + P, st->pend, k);
          P += k;
          st->pendlen = m;
          st->pendpos = k;
        }
        if (last) {
          st->totalrows += 1;
          if (stat != nullptr) stat->rows.fetch_add(1, std::memory_order_relaxed);
          if (st->totalrows % st->rows == 0) printInfileRowInfo(&st->db, st->totalrows);
        }
        if (st->pendpos < st->pendlen) {
          // The buffer is full; the next read resumes after this field.
          st->currow = last ? r + 1 : r;
          st->curcol = last ? 0 : c + 1;
          return static_cast<int>(P);
        }
      }
      st->curcol = 0;
    }
    data->rows = 0;
    st->currow = 0;
    st->curcol = 0;
    if (st->isend) return static_cast<int>(P);
    if (fillBatch(st) != 0) return P > 0 ? static_cast<int>(P) : -1;
  }
  // The end of the data: a copy that lost characters to the source
  // session's character set must fail rather than load "?".
  if (P == 0 && st->isend && !st->convchecked) {
    st->convchecked = 1;
    // Nor may it load values the source server cut or replaced.
    std::string what;
    if (findValueWarning(st->db.conn, st->stmt, &what) != 0) {
      sendMessage(&st->db, ("ERROR -- the source server cut or replaced a value of the result (" +
                            what + ").")
                               .c_str());
      failStream(st, kResultValues, "the source server cut or replaced a value of the result");
      return -1;
    }
    int rc = finishConvCheck(&st->db, st->stmt, &st->conv);
    if (rc != 0) {
      failStream(st, rc, "characters the source session's character set cannot hold became \"?\"");
      return -1;
    }
  }
  return static_cast<int>(P);
}

void rowdrain_infile_end(void *ptr) {
  // A write to the target that failed (a write timeout, say) ends the
  // stream with the connection lost, and the library then still waits for
  // the server's answer, with no time limit when no read timeout is set:
  // shutting the socket down ends that wait at once.
  auto *st = static_cast<ROWDRAININFILE *>(ptr);
  if (st == nullptr) return;
  MYSQL *target = st->cmdopts->loadconn;
  if (target != nullptr && mysql_errno(target) == CR_SERVER_LOST) {
    shutdown(mysql_get_socket(target), SHUT_RDWR);
  }
  if (st->db.conn != nullptr && st->errcode == 0 && st->totalrows % st->rows != 0) {
    printInfileRowInfo(&st->db, st->totalrows);
  }
  st->cmdopts->rowsdone = st->totalrows;
  st->cmdopts->streamfail = static_cast<int>(st->errcode);
  std::snprintf(st->cmdopts->streamwhy, sizeof st->cmdopts->streamwhy, "%s", st->errmsg);
  if (st->cmdopts->rangeres != nullptr) st->cmdopts->rangeres->source_rows += st->totalrows;
  if (st->stmt != nullptr && !st->isend) {
    // A stream that ends before the source result does (the target failed,
    // or a fetch did): closing the statement would first read every row
    // left, for as long as the source query runs. The session goes, the
    // source server ends the query, and the copy fails as it was failing.
    // The close resets the connection (no lingering), so that the server
    // stops sending at once rather than when its write times out.
    const int fd = static_cast<int>(mysql_get_socket(st->db.conn));
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    shutdown(fd, SHUT_RD);
    mysql_stmt_close(st->stmt);
  } else if (st->stmt != nullptr) {
    mysql_stmt_close(st->stmt);
    endSnapshotMYDB(&st->db);
    // The rows have all been served; the copy's caller turns this into a
    // failed status once the target has them.
    if (alterMYDB(&st->db, st->cmdopts->postsql) != 0) st->cmdopts->postfail = 1;
  }
  disconnectMYDB(&st->db);
  if (st->data != nullptr) {
    freeTableData(st->data);
    std::free(st->data);
  }
  std::free(st->pend);
  std::free(st->bindarr);
  std::free(st->rowbind);
  std::free(st);
}

int rowdrain_infile_error(void *ptr, char *msgbuf, unsigned int msgbuflen) {
  auto *st = static_cast<ROWDRAININFILE *>(ptr);
  const char *why = "ERROR -- the copy stopped: no memory for the source stream";
  if (st != nullptr) why = st->errmsg[0] != 0 ? st->errmsg : "ERROR -- the copy stopped";
  if (msgbuflen > 0) std::snprintf(msgbuf, msgbuflen, "%s", why);
  return static_cast<int>(kInfileError);
}

void composeLoadDataSQL(MYDATABASE *target, const CMDOPTIONS *cmdopts, std::string *sql) {
  const char *tabname = reinterpret_cast<const char *>(cmdopts->tabname);
  // The file name is only a label that the server sends back; it is quoted
  // as a string literal so that no table name can end it early.
  std::string label(2 * std::strlen(tabname) + 1, '\0');
  label.resize(mysql_real_escape_string(target->conn, label.data(), tabname, std::strlen(tabname)));
  sql->assign("LOAD DATA LOCAL INFILE '");
  sql->append(label);
  sql->append("' ");
  sql->append(reinterpret_cast<const char *>(cmdopts->sqlhint));
  sql->append(" INTO TABLE ");
  appendMysqlUserName(sql, tabname, std::strlen(tabname));
  // The rows arrive in the source session's character set; the server must
  // read them as such, not in the target database's. Without the option
  // both sessions have the client library's default, which the target
  // session names.
  const char *charset = reinterpret_cast<const char *>(cmdopts->charset);
  if (charset[0] == 0 && target->conn != nullptr) charset = mysql_character_set_name(target->conn);
  if (charset != nullptr && charset[0] != 0) {
    sql->append(" CHARACTER SET ");
    sql->append(charset);
  }
  sql->append(" FIELDS TERMINATED BY '\\t' LINES TERMINATED BY '\\n'");
  if (cmdopts->columns[0] != 0) {
    sql->append(" (");
    sql->append(reinterpret_cast<const char *>(cmdopts->columns));
    sql->append(")");
  }
}

namespace {

bool hintHas(const CMDOPTIONS *cmdopts, const char *word) {
  const char *hint = reinterpret_cast<const char *>(cmdopts->sqlhint);
  return strcasestr(hint, word) != nullptr;
}

bool connectionLost(MYSQL *conn) {
  const unsigned e = mysql_errno(conn);
  return e == CR_SERVER_LOST || e == CR_SERVER_GONE_ERROR || e == CR_SERVER_LOST_EXTENDED;
}

// A failed copy leaves nothing of itself in a transactional target table.
void rollBackLoad(MYDATABASE *target, CMDOPTIONS *cmdopts) {
  const bool done = mysql_query(target->conn, "ROLLBACK") == 0;
  // A table that does not know transactions (MyISAM) keeps what it took:
  // the server warns (1196) that it could not be rolled back.
  bool kept = false;
  if (done && mysql_warning_count(target->conn) > 0 &&
      mysql_query(target->conn, "SHOW WARNINGS") == 0) {
    if (MYSQL_RES *res = mysql_store_result(target->conn)) {
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        if (row[1] != nullptr && std::strcmp(row[1], "1196") == 0) kept = true;
      }
      mysql_free_result(res);
    }
  }
  char msg[400];
  const char *table = reinterpret_cast<const char *>(cmdopts->tabname);
  if (kept || (!done && cmdopts->targetkeeps)) {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- the copy into %s could not be rolled back: the table does not know "
                  "transactions, and the rows it took stay in it.",
                  table);
    cmdopts->copyleft = kCopyKept;
  } else {
    // A ROLLBACK that fails with the connection: the server rolls back what
    // a session that ends had not committed.
    std::snprintf(msg, sizeof msg, "ERROR -- the copy into %s was rolled back.", table);
  }
  sendMessage(target, msg);
}

}  // namespace

int beginLoadTransaction(MYDATABASE *target, CMDOPTIONS *cmdopts) {
  if (cmdopts->tabname[0] == 0) {
    sendMessage(target, "ERROR -- a copy needs the name of its target table (table=).");
    return kResultOptions;
  }
  // The callbacks' source session is pinned to the same time zone. The
  // statement's own strings ('\t', '\n') must read as escapes, which a
  // target that runs with NO_BACKSLASH_ESCAPES would take literally; and a
  // copy that skips duplicates keeps every warning, so that each is seen
  // to be one.
  std::string pin =
      "SET time_zone = '+00:00', sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', "
      "@@SESSION.sql_mode, ','), ',NO_BACKSLASH_ESCAPES,', ','))";
  if (hintHas(cmdopts, "IGNORE")) pin += ", max_error_count = 65535";
  // The target reads the rows as fast as the source query gives them: it
  // waits for the next as long as the source session may take (with no
  // read timeout there, as long as the server allows), not its default 30 s.
  const int rdtime = cmdopts->conn.rdtime;
  pin += ", net_read_timeout = " + std::to_string(rdtime > 0 ? rdtime : 31536000);
  if (mysql_query(target->conn, pin.c_str()) != 0) {
    myError8(target);
    return kStatementFailed;
  }
  // The server keeps the rows it has taken even when the stream fails on
  // our side afterwards; in a transaction a failed copy leaves nothing of
  // itself in a transactional table.
  if (mysql_query(target->conn, "START TRANSACTION") != 0) {
    myError8(target);
    return kStatementFailed;
  }
  // A table without transactions keeps the rows of a failed copy even when
  // the connection is gone before the rollback could tell.
  cmdopts->copyleft = 0;
  const char *table = reinterpret_cast<const char *>(cmdopts->tabname);
  cmdopts->targetkeeps = tableKnowsNoTransactions(target->conn, table) ? 1 : 0;
  // Nor does a stop take back what such a table took.
  watchKeepingCopy(cmdopts->stopwatch, cmdopts->targetkeeps ? table : nullptr, cmdopts->committed,
                   kCopyKept);
  return 0;
}

int endLoadTransaction(MYDATABASE *target, CMDOPTIONS *cmdopts, int rc) {
  // What a failure leaves is said below; the rows of a commit are the target's.
  watchKeepingCopy(cmdopts->stopwatch, nullptr, nullptr, 0);
  if (rc != 0) {
    rollBackLoad(target, cmdopts);
    return rc;
  }
  if (mysql_query(target->conn, "COMMIT") != 0) {
    myError8(target);
    if (connectionLost(target->conn)) {
      // The COMMIT may have reached the server before the connection broke.
      char msg[400];
      std::snprintf(msg, sizeof msg,
                    "ERROR -- the answer to the COMMIT of the copy into %s was lost with the "
                    "connection: whether its rows are in the target is not known. Look at the "
                    "target before the rows are copied again.",
                    reinterpret_cast<const char *>(cmdopts->tabname));
      sendMessage(target, msg);
      cmdopts->copyleft = kCopyUnknown;
    }
    return kStatementFailed;
  }
  return 0;
}

int runLoadStatement(MYDATABASE *target, CMDOPTIONS *cmdopts) {
  int rc = beginLoadTransaction(target, cmdopts);
  if (rc != 0) return rc;
  return endLoadTransaction(target, cmdopts, sendLoadStatement(target, cmdopts));
}

int sendLoadStatement(MYDATABASE *target, CMDOPTIONS *cmdopts) {
  std::string sql;
  composeLoadDataSQL(target, cmdopts, &sql);
  cmdopts->loadconn = target->conn;
  cmdopts->streamfail = 0;
  cmdopts->streamwhy[0] = 0;
  const int failed = mysql_real_query(target->conn, sql.data(), sql.size());
  cmdopts->loadconn = nullptr;
  if (failed != 0) {
    myError8(target);
    // The target's own failure (its connection lost meanwhile) ends the
    // statement in place of the stream's words, which still say why the
    // copy stopped.
    if (cmdopts->streamfail != 0 && mysql_errno(target->conn) != kInfileError &&
        cmdopts->streamwhy[0] != 0) {
      sendMessage(target, cmdopts->streamwhy);
    }
    if (cmdopts->streamfail == 0 && connectionLost(target->conn)) {
      char lost[400];
      std::snprintf(lost, sizeof lost,
                    "ERROR -- the connection to the copy's target was lost during the LOAD DATA "
                    "into %s.",
                    reinterpret_cast<const char *>(cmdopts->tabname));
      sendMessage(target, lost);
    } else if (cmdopts->streamfail == 0) {
      // The server's own words above came from the target, not from the
      // source query that reads the rows.
      char refused[400];
      std::snprintf(refused, sizeof refused,
                    "ERROR -- the copy's target refused the LOAD DATA statement for %s (error %u).",
                    reinterpret_cast<const char *>(cmdopts->tabname), target->errcode);
      sendMessage(target, refused);
    }
    // Characters the source session turned into "?" end the copy as they
    // end an unload, and so does memory that ran out.
    // So do values the source server cut or replaced.
    if (cmdopts->streamfail == kResultConvert || cmdopts->streamfail == kResultMemory)
      return cmdopts->streamfail;
    if (cmdopts->streamfail == kResultValues) return kResultFetch;
    return kStatementFailed;
  }
  // "Records: 3  Deleted: 0  Skipped: 0  Warnings: 0"
  unsigned long records = 0, deleted = 0, skipped = 0, warnings = 0;
  const char *info = mysql_info(target->conn);
  if (info)
    std::sscanf(info, "Records: %lu Deleted: %lu Skipped: %lu Warnings: %lu", &records, &deleted,
                &skipped, &warnings);
  warnings = std::max<unsigned long>(warnings, mysql_warning_count(target->conn));
  if (RANGESTAT *stat = statSlot(cmdopts->runstats, cmdopts->slaveid)) {
    stat->loadrecords.fetch_add(records);
    stat->loaddeleted.fetch_add(deleted);
    stat->loadskipped.fetch_add(skipped);
    stat->loadwarnings.fetch_add(warnings);
    stat->loads.fetch_add(1);
  }
  if (cmdopts->rangeres != nullptr) {
    cmdopts->rangeres->hastarget = true;
    cmdopts->rangeres->target_records = records;
    cmdopts->rangeres->target_skipped = skipped;
    cmdopts->rangeres->target_warnings = warnings;
  }
  char msg[640];
  std::snprintf(
      msg, sizeof msg, "LOAD DATA into %s: %lu records, %lu deleted, %lu skipped, %lu warnings.",
      reinterpret_cast<const char *>(cmdopts->tabname), records, deleted, skipped, warnings);
  sendMessage(target, msg);

  int rc = 0;
  // Every row sent is a record the server read: fewer or more mean that it
  // cut the stream into other rows than were sent.
  if (records != cmdopts->rowsdone) {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- the target read %lu records where %llu rows were sent: it split the "
                  "rows in other places.",
                  records, static_cast<unsigned long long>(cmdopts->rowsdone));
    sendMessage(target, msg);
    rc = kResultTarget;
  }
  if (warnings != 0 || skipped != 0) {
    // Duplicate keys that IGNORE asked to skip are the only warnings that
    // do not mean changed or lost rows: every warning must be one, and the
    // server must have kept them all. The warnings are read before the
    // commit, which clears them; the first five are shown.
    bool onlyAskedSkips = hintHas(cmdopts, "IGNORE") && warnings == skipped;
    unsigned long seen = 0;
    if (mysql_query(target->conn, onlyAskedSkips ? "SHOW WARNINGS" : "SHOW WARNINGS LIMIT 5") ==
        0) {
      MYSQL_RES *res = mysql_store_result(target->conn);
      if (res) {
        bool otherShown = false;
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
          const bool duplicate = row[1] != nullptr && std::strcmp(row[1], "1062") == 0;
          if (!duplicate) onlyAskedSkips = false;
          // The first five, and the first that is no duplicate where it
          // comes later.
          const bool shown = seen++ < 5 || (!duplicate && !otherShown);
          if (!duplicate) otherShown = true;
          if (!shown) continue;
          std::snprintf(msg, sizeof msg, "  %s %s: %s", row[0] ? row[0] : "", row[1] ? row[1] : "",
                        row[2] ? row[2] : "");
          sendMessage(target, msg);
        }
        mysql_free_result(res);
      }
    }
    if (onlyAskedSkips && seen != warnings) {
      std::snprintf(msg, sizeof msg,
                    "ERROR -- the target kept %lu of its %lu warnings: the others cannot be told "
                    "to be skipped duplicates.",
                    seen, warnings);
      sendMessage(target, msg);
      rc = kResultTarget;
    } else if (!onlyAskedSkips) {
      sendMessage(target,
                  "ERROR -- the target changed or dropped rows of the copy (see its warnings "
                  "above).");
      rc = kResultTarget;
    }
  }
  // Changed or dropped rows are not kept either (the caller rolls back):
  // the target stays as it was and the copy can simply run again once the
  // cause is mended.
  return rc;
}

int checkCopyEnd(MYDATABASE *target, const CMDOPTIONS *cmdopts, int rc) {
  if (rc != 0 || cmdopts->postfail == 0) return rc;
  sendMessage(target, "ERROR -- a postsql statement failed after the rows were copied.");
  return kResultExecute;
}

void reportTargetLogon(MYDATABASE *target, const text *loaduser) {
  char shown[sizeof(CMDOPTIONS::loaduser)];
  describeLogon(reinterpret_cast<const char *>(loaduser), shown, sizeof shown);
  char msg[sizeof shown + 96];
  std::snprintf(msg, sizeof msg, "ERROR -- cannot log on to the copy's target, load=%s", shown);
  sendMessage(target, msg);
}
