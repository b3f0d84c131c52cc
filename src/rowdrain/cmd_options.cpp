// Defaults of the options record.
#include "rowdrain/cmd_options.h"

#include <cstring>

namespace {

template <size_t N>
void setText(text (&field)[N], const char *value) {
  std::memset(field, 0, N);
  std::memcpy(field, value, std::strlen(value));
}

}  // namespace

void resetCommandOptions(CMDOPTIONS *cmdopts) {
  // Text fields are cleared over their whole capacity; the arrays sqlargv
  // and oerrorno keep their contents, since every reader goes by the counts.
  SQLPARAM saved_args[kMaxSqlArgs];
  int saved_errors[32];
  std::memcpy(saved_args, cmdopts->sqlargv, sizeof saved_args);
  std::memcpy(saved_errors, cmdopts->oerrorno, sizeof saved_errors);
  ub2 charsetid = cmdopts->charsetid;
  ub2 ncharsetid = cmdopts->ncharsetid;
  std::memset(cmdopts, 0, sizeof *cmdopts);
  std::memcpy(cmdopts->sqlargv, saved_args, sizeof saved_args);
  std::memcpy(cmdopts->oerrorno, saved_errors, sizeof saved_errors);
  cmdopts->charsetid = charsetid;
  cmdopts->ncharsetid = ncharsetid;

  setText(cmdopts->tabmode, "INSERT");
  setText(cmdopts->field, ",");
  setText(cmdopts->record, "\n");
  setText(cmdopts->fname, "rowdraindata.%p.txt");
  setText(cmdopts->exec, ";");
  setText(cmdopts->charset, "gbk");
  cmdopts->escape = ' ';

  cmdopts->rows = 1000000;
  cmdopts->data = 1;
  cmdopts->flen = 1;
  cmdopts->rlen = 1;
  cmdopts->buffer = 2097152;
  cmdopts->piece = kNoPieces;
  cmdopts->execlen = 1;
  cmdopts->lobdirs = 8;
  cmdopts->degree = 1;
  cmdopts->nativefetch = 1;
  cmdopts->fetchahead = 1;
  cmdopts->liveprog = kLiveAuto;
  cmdopts->pretry = 3;
  cmdopts->snapshot = kSnapshotTable;
  cmdopts->lockwait = 5;
  cmdopts->maxlag = 60;
  cmdopts->snapconn = nullptr;
  cmdopts->logonconn = nullptr;
  cmdopts->loadconn = nullptr;
  cmdopts->sleep = 3;
  cmdopts->fileledger = -1;
  cmdopts->DEFAULT_ARRAY_SIZE = 1000;
  cmdopts->DEFAULT_LONG_SIZE = 32768;
  cmdopts->rtncode = 1;
  cmdopts->slaveid = 1;
  resetConnOptions(&cmdopts->conn);
}

void resetConnOptions(CONNOPTIONS *conn) {
  std::memset(conn, 0, sizeof *conn);
  conn->tlsmode = kTlsPreferred;
  conn->contime = kDefaultConnectTimeout;
}
