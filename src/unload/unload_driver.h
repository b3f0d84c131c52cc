// One complete unload of the query in the options record, or, with a load
// user, one LOAD DATA LOCAL INFILE copy of it.
#pragma once

#include "rowdrain/cmd_options.h"

int runTextUnloader(CMDOPTIONS *cmdopts);
