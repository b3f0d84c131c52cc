// The run's shared counters and the summary made of them.
#include "rowdrain/run_stats.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

static_assert(std::atomic<ub8>::is_always_lock_free, "shared counters need lock-free atomics");

RUNSTATS *createRunStats() {
  void *p =
      mmap(nullptr, sizeof(RUNSTATS), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // A fresh mapping is zero-filled; the atomics are constructed over it.
  auto *stats = new (p) RUNSTATS();
  stats->startns = monotonicNs();
  return stats;
}

void freeRunStats(RUNSTATS *stats) {
  if (stats == nullptr) return;
  stats->~RUNSTATS();
  munmap(stats, sizeof(RUNSTATS));
}

void setStatHosts(RUNSTATS *stats, int hosts, const char (*names)[132]) {
  if (stats == nullptr || hosts <= 1) return;
  stats->hosts = hosts < kStatHosts ? hosts : kStatHosts;
  for (int h = 0; h < stats->hosts; ++h) {
    std::snprintf(stats->hostname[h], sizeof stats->hostname[h], "%s", names[h]);
  }
}

void noteSlotHost(RUNSTATS *stats, int slaveid, int host) {
  if (stats == nullptr || slaveid < 0 || slaveid >= kStatSlots || host < 0) return;
  if (host >= stats->hosts) return;
  stats->slothost[slaveid].store(host + 1);
}

RANGESTAT *statSlot(RUNSTATS *stats, int slaveid) {
  if (stats == nullptr || slaveid < 0 || slaveid >= kStatSlots) return nullptr;
  return &stats->slot[slaveid];
}

void beginStatSlot(RANGESTAT *slot) {
  if (slot == nullptr) return;
  slot->rows.store(0);
  slot->rawbytes.store(0);
  slot->buffered.store(0);
  slot->outbytes.store(0);
  slot->files.store(0);
  slot->loadrecords.store(0);
  slot->loaddeleted.store(0);
  slot->loadskipped.store(0);
  slot->loadwarnings.store(0);
  slot->loads.store(0);
  slot->endns.store(0);
  slot->startns.store(monotonicNs());
  slot->state.store(kStatRunning);
}

void endStatSlot(RANGESTAT *slot) {
  if (slot == nullptr) return;
  slot->endns.store(monotonicNs());
  slot->state.store(kStatFinished);
}

ub8 monotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ub8>(ts.tv_sec) * 1000000000ull + static_cast<ub8>(ts.tv_nsec);
}

namespace {

// Adds one slot that ran; returns its time when it finished, else -1.
double addSlot(const RANGESTAT &s, RUNTOTALS *t) {
  const ub4 state = s.state.load();
  t->used += 1;
  t->rows += s.rows.load();
  t->rawbytes += s.rawbytes.load();
  t->buffered += s.buffered.load();
  t->outbytes += s.outbytes.load();
  t->files += s.files.load();
  t->loadrecords += s.loadrecords.load();
  t->loaddeleted += s.loaddeleted.load();
  t->loadskipped += s.loadskipped.load();
  t->loadwarnings += s.loadwarnings.load();
  t->loads += s.loads.load();
  if (state != kStatFinished) return -1;
  t->finished += 1;
  return static_cast<double>(s.endns.load() - s.startns.load()) / 1e9;
}

}  // namespace

void addUpStats(const RUNSTATS *stats, RUNTOTALS *t) {
  std::memset(t, 0, sizeof *t);
  t->slowest = -1;
  if (stats == nullptr) return;
  double sum = 0;
  for (int i = 0; i < kStatSlots; ++i) {
    if (stats->slot[i].state.load() == kStatIdle) continue;
    const double sec = addSlot(stats->slot[i], t);
    if (sec < 0) continue;
    sum += sec;
    if (t->slowest < 0 || sec > t->slowestSec) {
      t->slowest = i;
      t->slowestSec = sec;
    }
  }
  if (t->finished > 0) t->meanSec = sum / t->finished;
}

void addUpSlot(const RANGESTAT *slot, RUNTOTALS *t) {
  std::memset(t, 0, sizeof *t);
  t->slowest = -1;
  addSlot(*slot, t);
}

void Appender::add(const char *fmt, ...) {
  if (pos + 1 >= cap) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf + pos, cap - pos, fmt, ap);
  va_end(ap);
  if (n > 0) pos += static_cast<size_t>(n) < cap - pos ? static_cast<size_t>(n) : cap - pos - 1;
}

size_t formatSummary(const RUNTOTALS *t, double wallSec, int isCopy, int toStdout, int status,
                     char *buf, size_t cap) {
  if (cap == 0) return 0;
  buf[0] = 0;
  Appender a{buf, cap, 0};
  const double rate = wallSec > 0 ? static_cast<double>(t->rows) / wallSec : 0;
  if (isCopy) {
    a.add("Summary: %llu rows sent in %.2f s, %.0f rows/s.\n",
          static_cast<unsigned long long>(t->rows), wallSec, rate);
    a.add(
        "Summary: the target took %u LOAD DATA statement%s: %llu records, %llu deleted, "
        "%llu skipped, %llu warnings.\n",
        t->loads, t->loads == 1 ? "" : "s", static_cast<unsigned long long>(t->loadrecords),
        static_cast<unsigned long long>(t->loaddeleted),
        static_cast<unsigned long long>(t->loadskipped),
        static_cast<unsigned long long>(t->loadwarnings));
  } else {
    if (toStdout) {
      a.add("Summary: %llu rows to standard output, %llu bytes",
            static_cast<unsigned long long>(t->rows), static_cast<unsigned long long>(t->rawbytes));
    } else {
      a.add("Summary: %llu rows in %u file%s, %llu bytes of text, %llu bytes written",
            static_cast<unsigned long long>(t->rows), t->files, t->files == 1 ? "" : "s",
            static_cast<unsigned long long>(t->rawbytes),
            static_cast<unsigned long long>(t->outbytes));
      if (t->outbytes != t->rawbytes && t->rawbytes > 0) {
        a.add(" (%.1f%%)",
              100.0 * static_cast<double>(t->outbytes) / static_cast<double>(t->rawbytes));
      }
    }
    a.add(", in %.2f s, %.0f rows/s.\n", wallSec, rate);
  }
  if (t->finished > 1 && t->slowest >= 0) {
    a.add("Summary: %d ranges; the slowest, range %d, took %.2f s against a mean of %.2f s.\n",
          t->finished, t->slowest, t->slowestSec, t->meanSec);
  }
  if (status != 0) a.add("Summary: the run ended with status %d.\n", status);
  return a.pos;
}
