// Before the first log-on: connection settings that cannot work are refused,
// and the passwords written as "?" are asked for on the terminal.
#pragma once

#include <cstddef>

#include "rowdrain/cmd_options.h"

// 0, or kResultOptions after a message on standard error for a TLS mode
// that names none, a mode that checks the CA without one given, or an
// option file (optfile= other than YES), TLS file or CA folder that cannot
// be opened for reading.
int checkConnOptions(const CMDOPTIONS *cmdopts);

// Asks for the password of the source and of the target log-on string when
// it is "?", on the process's terminal with echo off, into cmdopts->conn.
// 0, or kResultLogon after a message when there is no terminal to ask on
// or no password was given there, or kResultSignal after a message when a
// stop signal ended the prompt.
int askPasswords(CMDOPTIONS *cmdopts);

// Writes prompt to the terminal fd (open for reading and writing) and reads
// one line with echo off into out (at most outlen - 1 bytes,
// zero-terminated, without the line feed; the erase and kill keys edit it).
// 0 on success, -1 when fd is no terminal or the line cannot be read, -2
// when the line is too long, -3 when the interrupt or quit key cancelled it,
// -4 when the end-of-file key (Ctrl-D) came before anything was typed, -5
// when a stop signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT) arrived, whose
// number goes to *stopsig. The suspend key (Ctrl-Z) and SIGTSTP stop the
// process with the terminal's settings back, and the line starts over.
// The terminal's settings are restored in every case.
int readHiddenLine(int fd, const char *prompt, char *out, size_t outlen, int *stopsig);
