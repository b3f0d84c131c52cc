// The runs that end before any log-on: printing the enciphered log-on
// string, unscrambling a file, and the usage text; and deciphering an
// enciphered log-on string in place before a log-on.
#pragma once

#include "rowdrain/cmd_options.h"

// Prints "user=" and the enciphered form of username. Returns the exit
// status: 1 when printed, kResultKeyFile when no usable key file exists,
// kResultOptions for a string the form cannot carry (too long, or a byte
// deciphering would not take back), kResultWrite when the form could not be
// written.
int runCrypt(const CMDOPTIONS *cmdopts);

// Unscrambles fname with uncrackkey to standard output. Returns 1.
int runUncrack(const CMDOPTIONS *cmdopts);

// Prints the usage text (long with help). Returns 1.
int runUsage(const CMDOPTIONS *cmdopts);

// 1 when no query, table or split table is given: the run is a usage run.
int needsUsage(const CMDOPTIONS *cmdopts);

// Deciphers username and loaduser in place, each when it is in enciphered
// form (hexadecimal digits only); any other log-on string is left as it is.
// Returns 0, or the exit status after reporting on standard error:
// kResultKeyFile when the key file is missing or unusable, kResultLogon (the
// field cleared) when the digits do not decipher into a log-on string with
// its keys.
int decipherLogon(CMDOPTIONS *cmdopts);

// Flushes standard output and reports a failed write; 0 when all went out.
int finishStdout();
