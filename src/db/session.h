// One server session: the connection, its last error, character set, outcome
// code, log stream and message function, and the operations on it. Knows
// nothing of output files or of what the statements are for.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "rowdrain/cmd_options.h"
#include "rowdrain/conn_options.h"
#include "rowdrain/types.h"

// Local-infile callbacks as the client library calls them.
using InfileInitFunc = int (*)(void **, const char *, void *);
using InfileReadFunc = int (*)(void *, char *, unsigned int);
using InfileEndFunc = void (*)(void *);
using InfileErrorFunc = int (*)(void *, char *, unsigned int);

struct MYDATABASE {
  MYSQL *conn;          // null when not connected
  ub4 errcode;          // error number of the last myError8 / myStmtError8
  char errmsg[512];     // its text, empty when errcode is 0
  char charset[256];    // character set of the connection; empty = server default
  int return_code;      // outcome of the work done on this session
  FILE *fp_log;         // log stream of defaultMyMessageFunc
  void *context;        // first argument of msgfunc
  MessageFunc msgfunc;  // message sink; null drops messages
  // LOAD DATA LOCAL INFILE is allowed only on a session that serves it with
  // the program's own callbacks: set them before LogonMYDB. With infile_init
  // null the session refuses every local-file request of its server.
  InfileInitFunc infile_init;
  InfileReadFunc infile_read;
  InfileEndFunc infile_end;
  InfileErrorFunc infile_error;
  void *infile_userdata;
  // Connection settings of the run (TLS, timeouts, compression, option
  // files); null takes their defaults. socket: the socket of a log-on string
  // that names none (null or empty: none). askedpass: the password a log-on
  // string's password "?" stands for; null when none was asked.
  const CONNOPTIONS *connopts;
  const text *socket;
  const char *askedpass;
  int insnapshot;  // 1: the session reads in a snapshot transaction it was handed with
  // 1 before LogonMYDB: the set-up reads at REPEATABLE READ instead of READ
  // COMMITTED (a snapshot's sessions). -1 after it: that level could not be
  // set (errmsg says why), though the log-on itself succeeded.
  int repeatable;
  // @@character_set_results as read with the packet size before the query's
  // columns were described, for the check of its conversion to take (and
  // empty again); empty when not read.
  char results[64];
};

// The seven parts of a log-on string USER/PASSWORD@HOSTLIST:PORT:DB:SOCKET.
struct LOGONPARTS {
  char o_user[132];
  char o_pass[132];
  char o_hostlist[132];
  char o_host[132];
  char o_port[132];
  char o_dbid[132];
  char o_socket[132];
};

constexpr int kMaxHosts = 10;

void initMYDB(MYDATABASE *db);
// Splits a log-on string and chooses the host for slaveid; 0 on success,
// non-zero (with a message in *why when given) for a string that is refused.
int splitLogonString(const char *o_connstr, int slaveid, LOGONPARTS *parts, const char **why);
// Copies host number slaveid (modulo the number of hosts) of a comma list
// into the zero-filled dest, without terminator; returns the bytes copied,
// or -1 for a list of more than kMaxHosts hosts (then nothing is copied).
int copyHostname(char *dest, const char *hostlist, int slaveid);
// Finds the password of a log-on string by the grammar of splitLogonString:
// returns 1 and its first byte and length when it is not empty, else 0.
int findPasswordSpan(const char *connstr, size_t *start, size_t *len);
// The log-on string without its password (and the "/" before it), for
// messages that must name a server.
void describeLogon(const char *connstr, char *out, size_t outlen);
int LogonMYDB(MYDATABASE *db, const text *o_connstr, int slaveid);
// Gives db the connection settings of the run and the password asked for the
// source (target 0) or the target (target 1) log-on string; call before
// LogonMYDB.
void useConnOptions(MYDATABASE *db, const CMDOPTIONS *cmdopts, int target);
// Logs on like LogonMYDB, unless *handover holds a session that was opened
// and set up for this log-on beforehand (a split run's snapshot session):
// db then takes that connection and *handover is cleared. 0 on success.
int logonOrAdoptMYDB(MYDATABASE *db, const text *o_connstr, int slaveid, MYSQL **handover);
// Ends the snapshot transaction of a handed session (a no-op otherwise), so
// that the statements that follow the reading (postsql) commit on their own
// as on any other session instead of being rolled back at log-off.
void endSnapshotMYDB(MYDATABASE *db);
// Whether the table named as the user wrote it (table=, split=: bare or
// quoted parts, "db.t") is of an engine that knows no transactions
// (information_schema.ENGINES says NO), its engine's name into engine
// (cap bytes) when so; also true for a view, whose tables the server does
// not name (engine then empty); false for a transactional table, a name
// that cannot be read or when the server does not say.
bool tableKnowsNoTransactions(MYSQL *conn, const char *table, char *engine = nullptr,
                              size_t cap = 0);
// text as a string literal of the session's character set, in single
// quotes, escaped as the server reads it.
std::string sqlLiteral(MYSQL *conn, const std::string &value);
// The session's time zone as "zone|system zone" (@@session.time_zone,
// @@system_time_zone), or "" when it cannot be read.
std::string sessionTimeZone(MYSQL *conn);
// Whether a zone so read may repeat local times (daylight saving): any but
// a fixed offset, or a system zone that is UTC.
bool zoneMayRepeatTimes(const std::string &zone);
// Runs the ";"-separated statements of altses in turn; a ";" inside a
// quoted text, a quoted name or a comment separates nothing. Returns 0, or the
// server's error number of the first statement that failed, after a
// message naming the statement and the server's error (later ones are not
// run).
int alterMYDB(MYDATABASE *db, const text *altses);
int myError8(MYDATABASE *db);
int myStmtError8(MYDATABASE *db, MYSQL_STMT *stmt);
MYSQL_STMT *myStmtPrepare(MYDATABASE *db, const char *sql, unsigned long sqllen);
// Checks that the server describes stmt with the numbers of parameter
// markers and result columns that the caller's bind arrays hold (a count
// of -1 is not checked): the client library reads as many bind records as
// the server's counts say. Returns 0, or 1 after reporting the counts.
int checkStmtCounts(MYDATABASE *db, MYSQL_STMT *stmt, long params, long fields, const char *what);
int disconnectMYDB(MYDATABASE *db);
void defaultMyMessageFunc(void *p, text *buf);
// Sends one message text through the session's message function.
void sendMessage(MYDATABASE *db, const char *message);
