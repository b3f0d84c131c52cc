// Program driver: start-up, mode choice and the paths of work.
#include "rowdrain/driver.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

int rowdrainMain(int argc, char **argv) {
  (void)argv;
  auto cmdopts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(cmdopts.get());
  if (argc <= 1) {
    printUsage(stdout, cmdopts->help);
    return 1;
  }
  return 1;
}

void sleepInterval(int interval) {
  for (int i = 0; i < interval; ++i) usleep(100000);
}
