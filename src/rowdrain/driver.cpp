// Program driver: start-up, option gathering, the choice of mode, the query
// composition, and the hand-over to the paths of work. The only place that
// knows all subsystems.
#include "rowdrain/driver.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "db/query_params.h"
#include "db/session.h"
#include "load/infile_bridge.h"
#include "rowdrain/keyword_parser.h"
#include "rowdrain/option_sources.h"
#include "rowdrain/result_codes.h"
#include "rowdrain/run_modes.h"
#include "unload/unload_driver.h"

namespace {

void onBrokenPipe(int) {}

// A write into a pipe whose reader has gone must fail with EPIPE and be
// reported, not kill the process silently. A caught signal, unlike an
// ignored one, is back at its default in the commands the output is piped
// into, so they still stop on a broken pipe of their own.
void installPipeHandler() {
  struct sigaction sa {};
  sa.sa_handler = onBrokenPipe;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &sa, nullptr);
}

bool isHexOnly(const char *s) {
  if (*s == 0) return false;
  for (; *s; ++s) {
    if (!std::isxdigit(static_cast<unsigned char>(*s))) return false;
  }
  return true;
}

// The password of a log-on string, or the whole of an enciphered one.
void hideSecret(char *value) {
  if (isHexOnly(value)) {
    std::memset(value, 'x', std::strlen(value));
    return;
  }
  size_t start = 0, len = 0;
  if (findPasswordSpan(value, &start, &len)) std::memset(value + start, 'x', len);
}

// Overwrites the passwords of the log-on strings on the command line in the
// process's own argument memory, so that the process list does not show
// them once the options are read (as the standard client does).
void hidePasswords(int argc, char **argv) {
  auto scratch = std::make_unique<CMDOPTIONS>();
  for (int i = 1; i < argc; ++i) {
    char *arg = argv[i];
    OPTIONPOS pos;
    getCommandValue(reinterpret_cast<const text *>(arg), &pos);
    if (matchKeyword(&pos, "user") || matchKeyword(&pos, "load")) {
      hideSecret(const_cast<char *>(reinterpret_cast<const char *>(pos.val)));
    } else if (i == 1) {
      // An unrecognised first argument is the log-on string itself.
      resetCommandOptions(scratch.get());
      if (!parseCommandOption(scratch.get(), reinterpret_cast<const text *>(arg))) hideSecret(arg);
    }
  }
}

void setUpSession(MYDATABASE *db, const CMDOPTIONS *cmdopts) {
  db->context = cmdopts->context ? cmdopts->context : db;
  db->msgfunc = cmdopts->msgfunc ? cmdopts->msgfunc : defaultMyMessageFunc;
  std::snprintf(db->charset, sizeof db->charset, "%s",
                reinterpret_cast<const char *>(cmdopts->charset));
}

// An empty query of a single unload or copy reads the whole table; the
// split table wins over the table name.
void supplyTableQuery(CMDOPTIONS *cmdopts) {
  if (cmdopts->query[0] != 0) return;
  const text *table = cmdopts->tabsplit[0] != 0 ? cmdopts->tabsplit : cmdopts->tabname;
  if (table[0] == 0) return;
  std::snprintf(reinterpret_cast<char *>(cmdopts->query), sizeof cmdopts->query, "select * from %s",
                reinterpret_cast<const char *>(table));
}

// The copy into another server over one connection: the source session is
// closed and the same record logs on to the target, with the program's
// local-infile callbacks serving the LOAD DATA statements.
int runLoadPath(MYDATABASE *db, CMDOPTIONS *cmdopts) {
  disconnectMYDB(db);
  setInfileHandler(db, cmdopts);
  if (LogonMYDB(db, cmdopts->loaduser, cmdopts->slaveid) != 0) {
    sendMessage(db, "cannot connect to source database\n");
    cmdopts->rtncode = kResultLogon;
    return kResultLogon;
  }
  supplyTableQuery(cmdopts);
  int rc = runLoadStatement(db, cmdopts);
  mysql_set_local_infile_default(db->conn);
  return rc;
}

// Log-on, the choice among single unload, parallel unload and load, and the
// closing of the session.
int runPaths(CMDOPTIONS *cmdopts) {
  MYDATABASE db;
  initMYDB(&db);
  setUpSession(&db, cmdopts);
  if (LogonMYDB(&db, cmdopts->username, cmdopts->slaveid) != 0) {
    sendMessage(&db, "cannot connect to source database\n");
    disconnectMYDB(&db);
    cmdopts->rtncode = kResultLogon;
    return kResultLogon;
  }
  if (cmdopts->loaduser[0] != 0) getQueryColumns(&db, cmdopts);

  int status;
  if (cmdopts->loaduser[0] == 0) {
    supplyTableQuery(cmdopts);
    status = runTextUnloader(cmdopts);
  } else {
    status = runLoadPath(&db, cmdopts);
  }
  disconnectMYDB(&db);
  return status;
}

}  // namespace

int rowdrainMain(int argc, char **argv) {
  installPipeHandler();
  // The record holds the 32 KiB query; keep it off the stack.
  auto cmdopts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(cmdopts.get());

  int rc = gatherOptions(cmdopts.get(), argc - 1, argv + 1, stdin);
  if (rc != 0) return rc;
  hidePasswords(argc, argv);

  if (cmdopts->crypt) return runCrypt(cmdopts.get());
  if (cmdopts->uncrackkey[0] != 0) return runUncrack(cmdopts.get());
  decipherLogon(cmdopts.get());
  if (needsUsage(cmdopts.get())) return runUsage(cmdopts.get());

  if ((rc = composeQuery(cmdopts.get())) != 0) return rc;
  return runPaths(cmdopts.get());
}

void sleepInterval(int interval) {
  for (int i = 0; i < interval; ++i) usleep(100000);
}
