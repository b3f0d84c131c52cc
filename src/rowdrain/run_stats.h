// The counters of one run, kept in memory that forked workers share with
// the parent: each unload adds its rows and bytes to the slot of its worker
// number, the parent reads them for the live progress line and the summary.
// Plain atomics only: no lock is ever held across a fork.
#pragma once

#include <atomic>
#include <cstddef>

#include "rowdrain/types.h"

constexpr int kStatSlots = 130;  // worker numbers 0..128 and the 1 of a single run
constexpr int kStatHosts = 10;   // hosts of a log-on string

struct RANGESTAT {
  std::atomic<ub8> rows;         // rows written, or sent in a copy
  std::atomic<ub8> rawbytes;     // bytes of text before compression
  std::atomic<ub8> buffered;     // bytes of text made but not yet written out
  std::atomic<ub8> outbytes;     // bytes that reached closed files or pipes
  std::atomic<ub4> files;        // output files closed
  std::atomic<ub4> state;        // kStatIdle, kStatRunning or kStatFinished
  std::atomic<ub8> startns;      // monotonic clock at the start of the unload
  std::atomic<ub8> endns;        // and at its end
  std::atomic<ub8> loadrecords;  // a copy: the target's counts of its LOAD DATA statements
  std::atomic<ub8> loaddeleted;
  std::atomic<ub8> loadskipped;
  std::atomic<ub8> loadwarnings;
  std::atomic<ub4> loads;  // LOAD DATA statements answered
};

constexpr ub4 kStatIdle = 0;
constexpr ub4 kStatRunning = 1;
constexpr ub4 kStatFinished = 2;

struct RUNSTATS {
  ub8 startns;                    // monotonic clock when the run began
  std::atomic<ub8> estimate;      // the server's row estimate of what is read, 0 = none
  std::atomic<int> ranges;        // key ranges of a split, 0 for a single unload or copy
  RANGESTAT slot[kStatSlots];     // by worker number
  char hostrows[600];             // the parent's "rows per host: ..." of a split over several
                                  //    hosts, or empty
  int hosts;                      // hosts a split reads at one position, 0 when only one
  char hostname[kStatHosts][64];  // their names, for the live line
  std::atomic<int> slothost[kStatSlots];  // host of each slot's session, 1 more than its index;
                                          //    0 while none is known
};

// A split over several hosts: their names, before the workers start; and the
// host of the session a slot's unload reads, once it has one.
void setStatHosts(RUNSTATS *stats, int hosts, const char (*names)[132]);
void noteSlotHost(RUNSTATS *stats, int slaveid, int host);

// A zeroed record in a shared anonymous mapping, with startns set; null when
// no mapping can be had (the run then goes on without counters).
RUNSTATS *createRunStats();
void freeRunStats(RUNSTATS *stats);
// The slot of worker number slaveid, or null without a record.
RANGESTAT *statSlot(RUNSTATS *stats, int slaveid);
// An unload begins or re-begins in slot: its counters start from zero.
void beginStatSlot(RANGESTAT *slot);
void endStatSlot(RANGESTAT *slot);
ub8 monotonicNs();

// Text appended into a fixed buffer, cut where it is full and always
// terminated: the summary and the live line are built so.
struct Appender {
  char *buf;
  size_t cap, pos;
  __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...);
};

// What the summary says, added up over the slots.
struct RUNTOTALS {
  ub8 rows, rawbytes, outbytes;
  ub8 buffered;  // made, not yet written: only the live line counts them
  ub4 files;
  int used;      // slots that ran
  int finished;  // of them, finished
  ub8 loadrecords, loaddeleted, loadskipped, loadwarnings;
  ub4 loads;
  int slowest;        // worker number of the longest finished range, -1 when none
  double slowestSec;  // its time
  double meanSec;     // the mean time of the finished ranges
};
void addUpStats(const RUNSTATS *stats, RUNTOTALS *t);
// The same for one slot alone.
void addUpSlot(const RANGESTAT *slot, RUNTOTALS *t);

// The summary lines of a run: rows, files, bytes before and after
// compression, wall time and rows/s; for a split the slowest range against
// the mean; for a copy the target's counts. Each line ends in a line feed;
// returns the bytes written to buf (cut to cap - 1 and terminated).
size_t formatSummary(const RUNTOTALS *t, double wallSec, int isCopy, int toStdout, int status,
                     char *buf, size_t cap);
