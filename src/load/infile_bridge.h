// The LOAD DATA bridge: the target server's LOAD DATA LOCAL INFILE request
// is served by callbacks that run the source query on a session of their own
// and hand its rows over as tab-separated lines. Nothing touches the disk.
#pragma once

#include <mysql.h>

#include <string>

#include "db/columns.h"
#include "db/session.h"
#include "unload/conv_check.h"
#include "unload/load_escape.h"

struct ROWDRAININFILE {
  MYDATABASE db;                      // the session to the source server (first member)
  MYSQL_STMT *stmt;                   // the prepared source query
  TABLEDATA *data;                    // text descriptors and the current batch
  MYBINDLIST mybind;                  // values of the query's named parameters
  MYSQL_BIND *bindarr;                // parameter bind records, or null
  MYSQL_BIND *rowbind;                // result bind records
  ub4 currow;                         // row of the batch where the next read resumes
  ub4 curcol;                         // column where it resumes
  LOADESCAPE esc;                     // escaping for the source session's character set
  text *pend;                         // a field that did not fit a buffer's rest, escaped whole
  size_t pendlen;                     // its bytes, separator included
  size_t pendpos;                     // bytes of it already sent
  ub4 errcode;                        // non-zero once init or a read failed: the statement fails
  ub4 isend;                          // the source result is exhausted
  ub8 totalrows;                      // rows sent
  ub4 rows;                           // progress interval
  char errmsg[kMaxNameBytes + 1000];  // what failed, for the error callback
  CONVCHECK conv;                     // characters the source session's set cannot hold
  ub4 convchecked;                    // the check ran at the end of the stream
  text query[32768];                  // the source query, placeholders rewritten
  CMDOPTIONS *cmdopts;                // the handler's user data
};

// The four callbacks, as the client library calls them: init (0 ready, else
// a failure code), read until it returns 0 (the end) or -1 (a failure),
// error after a failure (the text of the statement's error, result 2000),
// and end in every case. The file name is only a label and never opened.
int rowdrain_infile_init(void **ptr, const char *filename, void *userdata);
int rowdrain_infile_read(void *ptr, char *buf, unsigned int buflen);
void rowdrain_infile_end(void *ptr);
int rowdrain_infile_error(void *ptr, char *msgbuf, unsigned int msgbuflen);

// Makes db a session that serves LOAD DATA LOCAL INFILE with the callbacks
// above for cmdopts; call before LogonMYDB.
void setInfileHandler(MYDATABASE *db, CMDOPTIONS *cmdopts);

// Sets the time zone of the source session of a copy's callbacks to
// +00:00, as the target's is set, so that TIMESTAMP text names the same
// instant on both sides. Returns 0, or 1 after reporting the server's error.
int pinCopyTimeZone(MYDATABASE *db);

// The LOAD DATA LOCAL INFILE statement of a copy into tabname.
void composeLoadDataSQL(MYDATABASE *target, const CMDOPTIONS *cmdopts, std::string *sql);

// Sends the statement on the target session and checks what the server did
// with the rows: its record, skip and warning counts are reported, and
// warnings (rows changed or dropped) fail the copy unless they are duplicate
// keys the hint IGNORE asked to skip. The statement runs in a transaction
// that a failure rolls back. Returns 0, 1 when the statement failed,
// kResultTarget, or kResultOptions when there is no target table name.
int runLoadStatement(MYDATABASE *target, CMDOPTIONS *cmdopts);

// The same in steps, for several statements in one transaction: begin (0,
// kResultOptions without a target table name, or 1 when the transaction
// cannot be started), send each statement (0 or its failure, which leaves
// the transaction open), then end with the first failure, or 0: a failure
// rolls everything back with a message, 0 commits. Each returns 0 or the
// failure.
int beginLoadTransaction(MYDATABASE *target, CMDOPTIONS *cmdopts);
int sendLoadStatement(MYDATABASE *target, CMDOPTIONS *cmdopts);
int endLoadTransaction(MYDATABASE *target, CMDOPTIONS *cmdopts, int rc);

// The status of a copy once its statements are done: rc, or kResultExecute
// after a message when rc is 0 and a postsql statement of the source failed.
int checkCopyEnd(MYDATABASE *target, const CMDOPTIONS *cmdopts, int rc);

// The line that names the copy's target (its log-on string without the
// password) as the side whose log-on failed.
void reportTargetLogon(MYDATABASE *target, const text *loaduser);
