// The program driver: gathers the options, decides the mode, composes the
// query, logs on and runs one of the three paths. Its result is the exit status.
#pragma once

#include <cstdio>

#include "rowdrain/cmd_options.h"

int rowdrainMain(int argc, char **argv);

// The usage text; long adds the further keyword lines of help=yes.
void printUsage(FILE *out, int long_list);

// Waits interval times 100 milliseconds; 0 or less returns at once.
void sleepInterval(int interval);
