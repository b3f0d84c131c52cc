// The server's estimate of a table's rows, as its statistics keep it: the
// base of the live progress line's percentage. Knows nothing of what the
// number is shown for.
#pragma once

#include "db/session.h"

// The estimated rows of tname ("table" in the session's database, or
// "schema.table") into *rows; 0, or -1 when the server has none (nothing is
// reported: a run without an estimate only shows no percentage).
int estimateTableRows(MYDATABASE *db, const text *tname, ub8 *rows);
