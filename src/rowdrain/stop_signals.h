// Stopping on SIGTERM, SIGINT, SIGHUP and SIGQUIT, with no signal handler
// and no global. The signals stay blocked in every thread of the run; a watcher thread reads
// them from a signalfd (a single unload or copy, and each worker of a
// split), or the parent of a split takes them while it waits for its workers
// (workers.cpp). On a stop signal the watcher removes the output file being
// written (an append file is cut back to the size it had), writes one line
// on standard error unless told not to, and ends the process with
// kResultSignal: its sessions end with it, so the server rolls back what a
// copy had loaded and not committed.
#pragma once

#include <signal.h>

#include <cstdio>
#include <memory>
#include <mutex>

struct STOPWATCH;

// SIGTERM, SIGINT, SIGHUP and SIGQUIT, less any that the process was
// started with ignored (a background job of a shell ignores SIGINT, nohup
// SIGHUP, and they keep doing so).
void stopSignalSet(sigset_t *set);
// Blocks the stop signals in the calling thread, and so in every thread and
// child process it starts afterwards.
void blockStopSignals();

// Starts the watcher; null when it cannot be started, and then the stop
// signals are unblocked again and end the process as they would by default.
// quiet: no message (a worker's parent reports); copy: the run copies rows
// into a target, whose rows not yet committed a stop message speaks of.
STOPWATCH *startStopWatch(int quiet, int copy = 0);
// Stops the watcher and frees it; nothing for null.
void endStopWatch(STOPWATCH *w);
struct StopWatchEnd {
  void operator()(STOPWATCH *w) const { endStopWatch(w); }
};
using StopWatchHolder = std::unique_ptr<STOPWATCH, StopWatchEnd>;

// The output file being written, by its expanded name: a leading "+" marks
// an append file, which a stop cuts back to its present size; any other
// file is removed. Commands and standard output are not watched: pass null.
void watchOutputFile(STOPWATCH *w, const char *name);
// The command being written into (without its "-"): a stop cannot take
// back what it got, and says so.
void watchOutputCommand(STOPWATCH *w, const char *command);
// The file (or command) is complete: a stop leaves it alone.
void forgetOutputFile(STOPWATCH *w);
// The lock that every write into a watched append file holds: a stop cuts
// the file back while no write is under way, and none follows it. Null
// for null.
std::mutex *appendWriteLock(STOPWATCH *w);

// A copy into table is under way whose target keeps what it took (a table
// without transactions): a stop says so, instead of that the server rolls
// the rows back, and sets *flag to mark when flag is not null (the flag a
// split worker shares with its parent, which reports the stop). Null table:
// no such copy any more.
void watchKeepingCopy(STOPWATCH *w, const char *table, unsigned char *flag, unsigned char mark);

// popen with the stop signals unblocked in the command, so that it can be
// stopped like any command (a signal that arrives in that moment ends this
// process as it would by default).
FILE *popenStoppable(const char *command);
