// The runs that end before any log-on (enciphering the log-on string,
// unscrambling, usage) and the deciphering of the log-on string. The cipher
// and the scrambler are tarndes3's; this file only dispatches and reports.
#include "rowdrain/run_modes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rowdrain/driver.h"
#include "rowdrain/logon_cipher.h"
#include "rowdrain/result_codes.h"
#include "tarndes3/scramble.h"

namespace {

const char *keyFilePath(const CMDOPTIONS *cmdopts) {
  return reinterpret_cast<const char *>(cmdopts->keyfile);  // empty: the built-in default
}

bool isHexOnly(const text *s) {
  if (*s == 0) return false;
  for (; *s != 0; ++s) {
    bool hex = (*s >= '0' && *s <= '9') || (*s >= 'a' && *s <= 'f') || (*s >= 'A' && *s <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

int finishStdout() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "rowdrain: cannot write to standard output: %s\n",
               errno != 0 ? std::strerror(errno) : "write error");
  return kResultWrite;
}

int runCrypt(const CMDOPTIONS *cmdopts) {
  TARNKEYS keys;
  char why[512];
  if (loadTarnKeys(keyFilePath(cmdopts), &keys, why, sizeof why) != 0) {
    std::fprintf(stderr, "rowdrain: cannot encipher the log-on string: %s\n", why);
    explicit_bzero(&keys, sizeof keys);
    return kResultKeyFile;
  }
  encryptPassword(stdout, "user=", cmdopts->username, &keys);
  explicit_bzero(&keys, sizeof keys);
  finishStdout();
  return 1;
}

int runUncrack(const CMDOPTIONS *cmdopts) {
  // doUncrackFile reports its own failures; the run's status is 1 either way.
  doUncrackFile(cmdopts->fname, cmdopts->uncrackkey);
  finishStdout();
  return 1;
}

int runUsage(const CMDOPTIONS *cmdopts) {
  printUsage(stdout, cmdopts->help);
  finishStdout();
  return 1;
}

int needsUsage(const CMDOPTIONS *cmdopts) {
  return cmdopts->tabsplit[0] == 0 && cmdopts->tabname[0] == 0 && cmdopts->query[0] == 0;
}

void decipherLogon(CMDOPTIONS *cmdopts) {
  // Only a text of hexadecimal digits can be in enciphered form; any other
  // log-on string needs no key file at all.
  if (!isHexOnly(cmdopts->username)) return;
  TARNKEYS keys;
  char why[512];
  // Without a usable key file the string is taken as it is: a plain log-on
  // string may consist of hexadecimal digits, too.
  if (loadTarnKeys(keyFilePath(cmdopts), &keys, why, sizeof why) == 0) {
    autoDecryptPassword(cmdopts->username, &keys);
  }
  explicit_bzero(&keys, sizeof keys);
}
