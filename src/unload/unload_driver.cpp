// One unload from log-on to the last byte written: log file, own session,
// set-up statements, named parameters bound, statement prepared and described,
// control file, then the row writer; closing statements and release after it.
#include "unload/unload_driver.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "db/columns.h"
#include "db/holders.h"
#include "db/query_params.h"
#include "db/session.h"
#include "load/infile_bridge.h"
#include "rowdrain/result_codes.h"
#include "rowdrain/run_guards.h"
#include "rowdrain/run_stats.h"
#include "unload/control_file.h"
#include "unload/load_escape.h"
#include "unload/output_file.h"
#include "unload/range_result.h"
#include "unload/row_writer.h"
#include "unload/sql_statement.h"

namespace {

// A SQL file that ends with ";" or a "/" line yields a clean statement.
// The "/" that closes a comment stays.
void trimQueryEnd(text *query) {
  size_t n = std::strlen(reinterpret_cast<char *>(query));
  while (n > 0) {
    text c = query[n - 1];
    if (!(std::isspace(c) || c == '/' || c == ';')) break;
    if (c == '/' && n > 1 && query[n - 2] == '*') break;
    query[--n] = 0;
  }
}

// The log: one that could not be written whole says so on standard error
// when it is closed, since the messages it should hold are lost.
// MySQL tab text whose field or line separator, or quote, begins with a
// byte of a number's or a date's text (field=: or field=-).
bool separatorInNumbers(const CMDOPTIONS *o) {
  if (o->format != 3) return false;
  return (o->flen > 0 && inNumberText(o->field[0])) ||
         (o->rlen > 0 && inNumberText(o->record[0])) ||
         (o->quote[0] != 0 && inNumberText(o->quote[0]));
}

// INSERT statements of a table read whole (a bare table name, or a split of
// the table with no query of its own) name the columns an INSERT can fill:
// "select *" leaves invisible columns out and brings generated ones, which
// the target refuses. The query of the program's own then names them. A
// table that cannot be looked up keeps "select *", with a word.
void chooseInsertColumns(MYDATABASE *db, CMDOPTIONS *cmdopts) {
  if ((cmdopts->format != 1 && cmdopts->format != 2) || cmdopts->wholetable[0] == 0) return;
  char *query = reinterpret_cast<char *>(cmdopts->query);
  static constexpr char kStar[] = "select * from ";
  if (strncasecmp(query, kStar, sizeof kStar - 1) != 0) return;
  const char *table = reinterpret_cast<const char *>(cmdopts->wholetable);
  std::string list;
  if (!wholeTableColumns(db, table, "the statements name the columns of select *", false, &list))
    return;
  const std::string rest(query + std::strlen("select *"));  // " from ..."
  const std::string sql = "select " + list + rest;
  if (sql.size() >= sizeof cmdopts->query) {
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "WARNING -- the column list of table %s is longer than a query holds; the "
                  "statements name the columns of select *, generated ones included and "
                  "invisible ones left out.",
                  table);
    sendMessage(db, msg);
    return;
  }
  std::memcpy(query, sql.c_str(), sql.size() + 1);
}

// A range of a split on a TIMESTAMP key reads its bounds as local times of
// its session. In the zone they were laid in, each names one instant; a
// presql that sets another zone, one with repeated hours, could make a
// bound name two, and rows would fall between ranges. Such a range is not
// read.
int checkRangeZone(MYDATABASE *db, const CMDOPTIONS *cmdopts) {
  if (cmdopts->splitzone[0] == 0 || cmdopts->presql[0] == 0) return 0;
  const std::string laid(cmdopts->splitzone);
  const std::string now = sessionTimeZone(db->conn);
  if (now == laid || (!now.empty() && !zoneMayRepeatTimes(now))) return 0;
  auto zoneOf = [](const std::string &z) { return z.substr(0, z.find('|')); };
  char message[512];
  std::snprintf(message, sizeof message,
                "ERROR -- a presql statement set the time zone %s in the session of this range, "
                "which repeats local times, and the bounds of the TIMESTAMP split key were laid "
                "in %s: rows could fall between the ranges. Leave the session's time zone for "
                "the split, or give the key's text in the zone of your choice in the query "
                "(CONVERT_TZ in its select list); nothing of this range was unloaded.",
                now.empty() ? "(unknown)" : zoneOf(now).c_str(), zoneOf(laid).c_str());
  sendMessage(db, message);
  return kResultExecute;
}

struct LogStream {
  FILE *fp = nullptr;
  int ispipe = 0;
  std::string name;
  ~LogStream() {
    if (fp == nullptr) return;
    const bool lost = std::ferror(fp) != 0;
    errno = 0;
    const bool closed = closeFile(fp, ispipe) == 0;
    const int err = errno;
    if (!closed || lost) {
      std::fprintf(stderr,
                   "rowdrain: the log %s could not be written whole (%s); messages of the run "
                   "are missing from it\n",
                   name.c_str(), !closed && err != 0 ? std::strerror(err) : "a write failed");
    }
  }
};

// This unload's counters in the run's record: begun here, ended on every
// way out, and summed up at the end of the log file when there is one (the
// summary of the whole run is the driver's, on standard error).
struct StatScope {
  RANGESTAT *slot;
  const CMDOPTIONS *cmdopts;
  const LogStream *log;
  ~StatScope() {
    if (slot == nullptr) return;
    endStatSlot(slot);
    if (log->fp == nullptr) return;
    RUNTOTALS t;
    addUpSlot(slot, &t);
    char buf[1024];
    const double sec = static_cast<double>(slot->endns.load() - slot->startns.load()) / 1e9;
    formatSummary(&t, sec, cmdopts->loaduser[0] != 0,
                  std::strcmp(reinterpret_cast<const char *>(cmdopts->fname), "-") == 0,
                  cmdopts->rtncode, buf, sizeof buf);
    std::fputs(buf, log->fp);
    std::fflush(log->fp);
  }
};

}  // namespace

int runTextUnloader(CMDOPTIONS *cmdopts) {
  MYDATABASE db;
  initMYDB(&db);
  // Beside data on standard output, messages go to standard error.
  db.fp_log = messageStream(cmdopts);
  trimQueryEnd(cmdopts->query);
  // One clock reading names the first file, in the control file and when
  // the row writer opens it.
  cmdopts->filetime = time(nullptr);

  // A log file that cannot be opened does not stop the unload; its messages
  // then stay on the default stream rather than being lost.
  LogStream log;
  StatScope stats{statSlot(cmdopts->runstats, cmdopts->slaveid), cmdopts, &log};
  beginStatSlot(stats.slot);
  text tempbuf[kNameMax];
  bool logFailed = false;
  if (cmdopts->logfile[0] != 0) {
    std::memset(tempbuf, 0, sizeof tempbuf);
    log.fp = openFile(cmdopts->logfile, tempbuf, 0, cmdopts->slaveid, &log.ispipe);
    log.name = reinterpret_cast<const char *>(tempbuf);
    if (log.fp) {
      db.fp_log = log.fp;
    } else {
      logFailed = true;
    }
  }
  db.context = cmdopts->context ? cmdopts->context : &db;
  db.msgfunc = cmdopts->msgfunc ? cmdopts->msgfunc : defaultMyMessageFunc;
  std::snprintf(db.charset, sizeof db.charset, "%s", reinterpret_cast<char *>(cmdopts->charset));
  if (logFailed) {
    char msg[kNameMax + 64];
    std::snprintf(msg, sizeof msg, "ERROR -- Cannot write to file : %s",
                  reinterpret_cast<char *>(tempbuf));
    sendMessage(&db, msg);
  }

  if (cmdopts->loaduser[0] != 0) {
    // One copy of the query's rows into the target server: the callbacks,
    // not this function, log on to the source and fetch the rows.
    setInfileHandler(&db, cmdopts);
    useConnOptions(&db, cmdopts, 1);
    if (LogonMYDB(&db, cmdopts->loaduser, cmdopts->slaveid) != 0) {
      reportTargetLogon(&db, cmdopts->loaduser);
      sendMessage(&db, "cannot connect to source database\n");
      disconnectMYDB(&db);
      cmdopts->rtncode = db.return_code = kResultLogon;
      return kResultLogon;
    }
    int rc = runLoadStatement(&db, cmdopts);
    // Committed rows stay in the target whatever fails after them: a range
    // of a split copy must then not be copied again.
    if (rc == 0 && cmdopts->committed != nullptr) *cmdopts->committed = 1;
    // So may rows of a failed one: a table without transactions keeps them,
    // and a COMMIT whose answer was lost may have been done.
    if (rc != 0 && cmdopts->copyleft != 0 && cmdopts->committed != nullptr)
      *cmdopts->committed = static_cast<ub1>(cmdopts->copyleft);
    rc = checkCopyEnd(&db, cmdopts, rc);
    mysql_set_local_infile_default(db.conn);
    disconnectMYDB(&db);
    cmdopts->rtncode = db.return_code = rc;
    return rc;
  }

  auto mybind = std::make_unique<MYBINDLIST>();
  mybind->size = 0;
  auto data = std::make_unique<TABLEDATA>();
  data->colcount = 0;
  // The row writer renders numbers and dates fetched in binary itself,
  // unless MySQL tab text must escape a separator inside their text.
  data->nativefetch = cmdopts->nativefetch && !separatorInNumbers(cmdopts);

  useConnOptions(&db, cmdopts, 0);
  if (cmdopts->logonconn != nullptr && cmdopts->snapconn == nullptr) {
    db.conn = cmdopts->logonconn;
    cmdopts->logonconn = nullptr;
  } else if (logonOrAdoptMYDB(&db, cmdopts->username, cmdopts->slaveid, &cmdopts->snapconn) != 0) {
    sendMessage(&db, "cannot connect to source database\n");
    disconnectMYDB(&db);
    cmdopts->rtncode = kResultLogon;
    return kResultLogon;
  }
  // The statements before the query set up what it reads; without them
  // the rows could be other rows.
  if (alterMYDB(&db, cmdopts->presql) != 0) {
    sendMessage(&db, "ERROR -- a presql statement failed; nothing was unloaded.");
    disconnectMYDB(&db);
    cmdopts->rtncode = db.return_code = kResultExecute;
    return kResultExecute;
  }
  if (const int rc = checkRangeZone(&db, cmdopts); rc != 0) {
    disconnectMYDB(&db);
    cmdopts->rtncode = db.return_code = rc;
    return rc;
  }
  chooseInsertColumns(&db, cmdopts);
  if (cmdopts->rangeres != nullptr) noteRangeQuery(cmdopts->rangeres, cmdopts->query);

  PLACEHOLDERCHECK check{};
  getMySQLQueryParams(cmdopts, cmdopts->query, mybind.get(), &check);
  const char *sql = reinterpret_cast<const char *>(cmdopts->query);
  int ctlrc = 0;  // the control file's result
  std::unique_ptr<MYSQL_STMT, StmtClose> stmt(myStmtPrepare(&db, sql, std::strlen(sql)));
  if (!stmt) {
    myError8(&db);
    db.return_code = kResultPrepare;
  } else {
    MYSQL_BIND *rawbind = nullptr;
    int rc = bindQueryParams(&db, stmt.get(), cmdopts, mybind.get(), &check, &rawbind);
    std::unique_ptr<MYSQL_BIND, MemFree> bindarr(rawbind);
    if (rc != 0) {
      db.return_code = rc;
    } else if ((rc = getMYColumnsText(&db, stmt.get(), data.get(), cmdopts)) != 0) {
      db.return_code = rc == kColumnsBadUnique  ? kResultOptions
                       : rc == kColumnsNoMemory ? kResultMemory
                                                : kResultDescribe;
    } else {
      ctlrc = writeControlFile(&db, data.get(), cmdopts);
      if (cmdopts->rangeres != nullptr) {
        planRangeChecksum(&db, stmt.get(), data.get(), cmdopts->rangeres);
      }
      if (cmdopts->data) {
        printRow8(cmdopts->fname, &db, stmt.get(), data.get(), cmdopts->field, cmdopts->flen,
                  cmdopts->record, cmdopts->rlen, cmdopts->batch, cmdopts->header,
                  cmdopts->field[0] == ' ' ? 1 : 0, cmdopts->sedf, cmdopts->sedt, cmdopts->quote,
                  cmdopts->rows, cmdopts->snull, cmdopts->lnull, cmdopts->escape, cmdopts->format,
                  cmdopts->tabname, cmdopts->piece, cmdopts->rowpre, cmdopts->rplen,
                  cmdopts->rowsuf, cmdopts->rslen, cmdopts->colsep, cmdopts->colseplen,
                  cmdopts->escf, cmdopts->esct, cmdopts->exec, cmdopts->execlen, cmdopts->prehead,
                  cmdopts->preheadlen, cmdopts);
        if (db.return_code == 0 && cmdopts->rangeres != nullptr) {
          finishRangeChecksum(&db, cmdopts->rangeres);
        }
      }
    }
    stmt.reset();  // closed before its bind records are freed
  }
  freeTableData(data.get());
  // The data is written; the control file that describes it is not.
  if (db.return_code == 0) db.return_code = ctlrc;
  // A snapshot's transaction ends with a commit where statements of the
  // user's run in the session: what presql wrote is kept, and postsql reads
  // the latest rows. Without them the goodbye ends it; it only read.
  if (cmdopts->presql[0] != 0 || cmdopts->postsql[0] != 0) endSnapshotMYDB(&db);
  if (alterMYDB(&db, cmdopts->postsql) != 0) {
    // The data is complete; what the statements after it should have done
    // is not.
    sendMessage(&db, "ERROR -- a postsql statement failed after the data was written.");
    if (db.return_code == 0) db.return_code = kResultExecute;
  }
  disconnectMYDB(&db);
  cmdopts->rtncode = db.return_code;
  return db.return_code;
}
