// INSERT statement heads and the duplicate-key update clause, built once per
// unload from the column descriptors; the columns that INSERT statements of
// a whole table name.
#pragma once

#include <string>

#include "db/columns.h"

// Both append to out and return the number of bytes written.
int getInsertSQL(const TABLEDATA *data, std::string *sqlbuf, const text *tname, int format,
                 const text *sqlhint);
int getDuplicateSQL(const TABLEDATA *data, std::string *sqlbuf);

// The columns that INSERT statements of every row of table (as the user
// named it, "db.t" or "t") must name, from information_schema.COLUMNS in
// ordinal order: invisible columns included, generated ones left out (the
// target computes their values again); each quoted for MySQL, joined by
// ",". *differs tells whether that is another list than "select *" gives.
// False, with *why set, when the table cannot be looked up or a name
// cannot be sent in the session's character set. With keepGenerated the
// generated columns stay in the list (a copy's target may hold plain
// columns of those names); invisibles, when given, gets the names of the
// invisible columns, joined by ", ".
bool insertColumnList(MYDATABASE *db, const char *table, std::string *list, bool *differs,
                      std::string *why, bool keepGenerated = false,
                      std::string *invisibles = nullptr);
// The columns of a table read whole, for a query of the program's own that
// names them: true when insertColumnList gives another list than
// "select *". False when it gives the same, or when the table cannot be
// looked up, which is said as a warning ending in fallback, what then
// reads "select *".
bool wholeTableColumns(MYDATABASE *db, const char *table, const char *fallback, bool keepGenerated,
                       std::string *list, std::string *invisibles = nullptr);
