// Process entry point: the driver's result is the exit status.
#include "rowdrain/driver.h"
#include "rowdrain/process_end.h"

// jemalloc reads its settings from this name when it starts (a constant,
// not state). One arena for all threads: the threads here are few and
// short-lived (the openers of a split's sessions, a fetch-ahead), and every
// arena a thread creates stays and slows each later fork of a worker by
// half again.
extern "C" const char *const malloc_conf = "narenas:1";

int main(int argc, char **argv) { return leaveProcess(rowdrainMain(argc, argv)); }
