// Named query parameters: ":name" placeholders rewritten into "?" markers,
// the values bound to them, and the back-quoted column list of a query.
#pragma once

#include <mysql.h>

#include "db/columns.h"

// What the placeholder scan saw besides the bind list: the number of
// placeholders rewritten and the first one that matched no parameter or
// more than one, so that the caller can refuse the query by name.
struct PLACEHOLDERCHECK {
  int placeholders;  // ":name" placeholders turned into "?"
  int unmatched;     // placeholders that matched no parameter
  int ambiguous;     // placeholders that matched two or more parameters
  char name[257];    // the first unmatched or ambiguous name, zero-terminated
};

// Rewrites the placeholders of query in place and lists their parameters.
void getMySQLQueryParams(CMDOPTIONS *data, text *query, MYBINDLIST *bind,
                         PLACEHOLDERCHECK *check = nullptr);

// Binds the listed values to the prepared statement. Refuses, with a message
// through the session naming the placeholder, a query whose placeholders do
// not line up with its parameters or whose statement has another number of
// markers than values; then nothing is bound. On success *bindarr holds the
// bind records (null when there are none), to be freed with free() after the
// statement is closed. Returns 0, kResultParams, or kResultMemory when the
// bind records cannot be allocated.
int bindQueryParams(MYDATABASE *db, MYSQL_STMT *stmt, CMDOPTIONS *cmdopts, MYBINDLIST *bind,
                    const PLACEHOLDERCHECK *check, MYSQL_BIND **bindarr);

// Fills cmdopts->columns with the query's result column names in back quotes
// (a back quote inside a name doubled), unless it is set already. Returns 0
// (also when there is no query), or, with columns left empty after a message,
// kResultPrepare or kResultDescribe (no result columns, or a list longer than
// the option holds).
int getQueryColumns(MYDATABASE *db, CMDOPTIONS *cmdopts);

// Reports that the name of a column (len bytes, in the server's own set)
// cannot be held by the session's character set charset: its characters
// would arrive as "?".
void reportUnheldColumnName(MYDATABASE *db, const char *name, size_t len, const char *charset);
