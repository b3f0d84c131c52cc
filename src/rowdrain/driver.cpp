// Program driver: start-up, option gathering, the choice of mode, the query
// composition, and the hand-over to the paths of work. The only place that
// knows all subsystems.
#include "rowdrain/driver.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "rowdrain/option_sources.h"
#include "rowdrain/run_modes.h"

namespace {

void onBrokenPipe(int) {}

// A write into a pipe whose reader has gone must fail with EPIPE and be
// reported, not kill the process silently. A caught signal, unlike an
// ignored one, is back at its default in the commands the output is piped
// into, so they still stop on a broken pipe of their own.
void installPipeHandler() {
  struct sigaction sa {};
  sa.sa_handler = onBrokenPipe;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &sa, nullptr);
}

// Log-on, the choice among single unload, parallel unload and load, and the
// closing of the session join here.
int runPaths(CMDOPTIONS *cmdopts) {
  (void)cmdopts;
  std::fprintf(stderr, "rowdrain: log-on and unload are not available in this build\n");
  return 1;
}

}  // namespace

int rowdrainMain(int argc, char **argv) {
  installPipeHandler();
  // The record holds the 32 KiB query; keep it off the stack.
  auto cmdopts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(cmdopts.get());

  int rc = gatherOptions(cmdopts.get(), argc - 1, argv + 1, stdin);
  if (rc != 0) return rc;

  if (cmdopts->crypt) return runCrypt(cmdopts.get());
  if (cmdopts->uncrackkey[0] != 0) return runUncrack(cmdopts.get());
  decipherLogon(cmdopts.get());
  if (needsUsage(cmdopts.get())) return runUsage(cmdopts.get());

  if ((rc = composeQuery(cmdopts.get())) != 0) return rc;
  return runPaths(cmdopts.get());
}

void sleepInterval(int interval) {
  for (int i = 0; i < interval; ++i) usleep(100000);
}
