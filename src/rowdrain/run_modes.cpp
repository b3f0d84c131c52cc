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

constexpr size_t kMaxEncipheredLogon = 64;  // 128 digits fill the user keyword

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
  // The keyword "user" keeps 128 digits, 64 enciphered bytes: the form of a
  // longer string would be cut when given back and log on somewhere else.
  const size_t n =
      strnlen(reinterpret_cast<const char *>(cmdopts->username), kMaxEncipheredLogon + 1);
  if (n > kMaxEncipheredLogon) {
    std::fprintf(stderr,
                 "rowdrain: the log-on string is longer than %zu bytes, more than its enciphered "
                 "form can carry\n",
                 kMaxEncipheredLogon);
    return kResultOptions;
  }
  // Deciphering takes back only what badLogonByte accepts: the form of any
  // other string would never log on.
  const int bad = badLogonByte(cmdopts->username, static_cast<int>(n));
  if (bad >= 0) {
    std::fprintf(stderr,
                 "rowdrain: the log-on string holds a control character or a byte that is no "
                 "part of a UTF-8 character (byte %d), which its enciphered form cannot carry\n",
                 bad + 1);
    return kResultOptions;
  }
  TARNKEYS keys;
  char why[512];
  if (loadTarnKeys(keyFilePath(cmdopts), &keys, why, sizeof why) != 0) {
    std::fprintf(stderr, "rowdrain: cannot encipher the log-on string: %s\n", why);
    explicit_bzero(&keys, sizeof keys);
    return kResultKeyFile;
  }
  encryptPassword(stdout, "user=", cmdopts->username, &keys);
  explicit_bzero(&keys, sizeof keys);
  // 1 says that the form was printed; a form lost on the way is a failed write.
  if (finishStdout() != 0) return kResultWrite;
  return 1;
}

int runUncrack(const CMDOPTIONS *cmdopts) {
  // doUncrackFile reports its own failures. A run that gave back the whole
  // text ends with 1; one that could not, with the status of the failure,
  // so that a script does not take half a file for the whole.
  const int rc = doUncrackFile(cmdopts->fname, cmdopts->uncrackkey);
  const int out = finishStdout();
  if (rc != 0) return rc;
  return out != 0 ? out : 1;
}

int runUsage(const CMDOPTIONS *cmdopts) {
  printUsage(stdout, cmdopts->help);
  finishStdout();
  return 1;
}

int needsUsage(const CMDOPTIONS *cmdopts) {
  return cmdopts->tabsplit[0] == 0 && cmdopts->tabname[0] == 0 && cmdopts->query[0] == 0;
}

namespace {

// Deciphers one log-on string field (user= or load=) in place.
int decipherField(const CMDOPTIONS *cmdopts, text (&logon)[sizeof CMDOPTIONS::username]) {
  // Only a text of hexadecimal digits can be in enciphered form; any other
  // log-on string needs no key file at all.
  if (!isHexOnly(logon)) return 0;
  TARNKEYS keys;
  char why[512];
  if (loadTarnKeys(keyFilePath(cmdopts), &keys, why, sizeof why) != 0) {
    // Logging on with the digits as a user name would only end in an error
    // of the server or the socket that says nothing of the cause.
    std::fprintf(stderr,
                 "rowdrain: the log-on string is in enciphered form (hexadecimal digits only) "
                 "and cannot be deciphered: %s\n",
                 why);
    explicit_bzero(&keys, sizeof keys);
    return kResultKeyFile;
  }
  const int rc = autoDecryptPassword(logon, &keys);
  explicit_bzero(&keys, sizeof keys);
  if (rc == 0) return 0;
  // The bytes may hold a piece of a password enciphered under other keys:
  // none of them is shown or sent.
  explicit_bzero(logon, sizeof logon);
  std::fprintf(stderr,
               "rowdrain: the enciphered log-on string does not decipher with this key file\n");
  return kResultLogon;
}

}  // namespace

int decipherLogon(CMDOPTIONS *cmdopts) {
  // The source's log-on string and a copy's target's alike.
  const int rc = decipherField(cmdopts, cmdopts->username);
  if (rc != 0) return rc;
  return decipherField(cmdopts, cmdopts->loaduser);
}
