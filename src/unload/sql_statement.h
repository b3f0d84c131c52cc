// INSERT statement heads and the duplicate-key update clause, built once per
// unload from the column descriptors.
#pragma once

#include <string>

#include "db/columns.h"

// Both append to out and return the number of bytes written.
int getInsertSQL(const TABLEDATA *data, std::string *sqlbuf, const text *tname, int format,
                 const text *sqlhint);
int getDuplicateSQL(const TABLEDATA *data, std::string *sqlbuf);
