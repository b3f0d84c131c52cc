// Memory a process leaves allocated on purpose until it ends (a worker's
// copies of sessions it shares with its parent, whose freeing would only
// copy shared pages), told to the leak checker of a sanitizer build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ROWDRAIN_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROWDRAIN_LEAK_CHECK 1
#endif
#endif
#ifdef ROWDRAIN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// p (and what it reaches) stays allocated to the end of the process.
inline void keepUnfreed(const void *p) {
#ifdef ROWDRAIN_LEAK_CHECK
  if (p != nullptr) __lsan_ignore_object(p);
#else
  (void)p;
#endif
}
