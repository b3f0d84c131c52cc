/*
 * Ends the process through _exit, or just returns in AddressSanitizer builds.
 */
#include "rowdrain/process_end.h"

#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define ROWDRAIN_EXIT_HANDLERS_NEEDED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROWDRAIN_EXIT_HANDLERS_NEEDED 1
#endif
#endif

int leaveProcess(int status) {
#ifndef ROWDRAIN_EXIT_HANDLERS_NEEDED
  // _exit discards unflushed stdio buffers, so the flush must come first.
  std::fflush(nullptr);
  _exit(status);
#endif
  return status;
}
