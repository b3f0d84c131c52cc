// The SQL*Loader control file that describes a delimited or fixed-width
// data file of an unload.
#pragma once

#include "db/columns.h"

// Writes the control file when tabname is set, format is 0 and slaveid is 1.
// Returns 0, or kResultWrite after a message when it could not be written
// whole (what was written of it is removed).
int writeControlFile(MYDATABASE *db, const TABLEDATA *data, const CMDOPTIONS *cmdopts);
