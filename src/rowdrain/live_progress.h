// The live progress line: on a terminal, one line on standard error redrawn
// about twice a second from the run's shared counters, erased at the end.
// A small process of its own draws it, forked before any worker or thread,
// so that the run's processes keep no drawing thread across their forks;
// the unloads only count. The specified progress lines are untouched.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "rowdrain/cmd_options.h"
#include "rowdrain/run_stats.h"

struct LIVEPROGRESS {
  pid_t pid;    // the drawing process, 0 when there is none
  int stopfd;   // write end of the pipe whose closing stops it
  pid_t owner;  // the process that started it (workers never stop it)
};

// 1 when the options ask for the line: progress=yes, or by default a
// terminal on standard error, unless the rows themselves go to a terminal.
int wantLiveProgress(const CMDOPTIONS *cmdopts);
// Starts the drawing process; on failure the run goes on without the line.
void startLiveProgress(LIVEPROGRESS *lp, RUNSTATS *stats, int isCopy);
// Stops it and erases the line; does nothing in a process other than the
// one that started it.
void stopLiveProgress(LIVEPROGRESS *lp);

// The text of the line for the counters at nowns, cut to width columns
// (0 = no limit). Returns its length.
size_t formatProgressLine(const RUNSTATS *stats, int isCopy, ub8 nowns, int width, char *buf,
                          size_t cap);

// A message function for runs with the line: a message going to a terminal
// first erases the line (in the same write), so that the two never share a
// row; otherwise it is the default message function.
void liveMessageFunc(void *context, text *message);
