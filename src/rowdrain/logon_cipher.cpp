// The enciphered text form of the log-on string: printing it, recognising and
// deciphering it in place, and reading the two keys from the installation's
// key file. The cipher itself is tarndes3's.
#include "rowdrain/logon_cipher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rowdrain/result_codes.h"

namespace {

constexpr int kFieldSize = 132;  // the username field
// Room for the field rounded up to whole blocks: a text that fills the field
// without a terminator still ends inside a block of its own.
constexpr int kWorkSize = (kFieldSize + 7) / 8 * 8;
constexpr int kKeyDigits = 48;

// Enciphers (or deciphers) count blocks of work, even ones with tarndeskey1
// and odd ones with tarndeskey2. tarn_encrypt_password covers 8 blocks; a
// log-on string may need up to 17, and deciphering must stop at the last
// decoded block so that the zero bytes behind it stay zero.
void cipherBlocks(ub1 *work, int count, const TARNKEYS *keys, bool decipher) {
  DES3_KEYSCHED ks[2];
  if (decipher) {
    tarn_DES3_Key_Unsetup(keys->tarndeskey1, 24, &ks[0]);
    tarn_DES3_Key_Unsetup(keys->tarndeskey2, 24, &ks[1]);
  } else {
    tarn_DES3_Key_Setup(keys->tarndeskey1, 24, &ks[0]);
    tarn_DES3_Key_Setup(keys->tarndeskey2, 24, &ks[1]);
  }
  for (int i = 0; i < count; ++i) tarn_Ddes(work + 8 * i, work + 8 * i, &ks[i & 1]);
  explicit_bzero(ks, sizeof ks);
}

bool isHexDigit(text c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every refusal names the file; reasons never quote its content.
int refuseKeyFile(char *why, size_t whylen, const char *path, const char *reason,
                  const char *detail = "") {
  if (why != nullptr && whylen > 0)
    std::snprintf(why, whylen, "key file %s %s%s", path, reason, detail);
  return kResultKeyFile;
}

// Closes the key file on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);  // read-only: a failed close loses nothing
  }
};

}  // namespace

ub1 getAsciiHexValue(text c) {
  if (c >= '0' && c <= '9') return static_cast<ub1>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<ub1>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<ub1>(c - 'A' + 10);
  return 0;
}

void encryptPassword(FILE *out, const char *prompt, const text *buf, const TARNKEYS *keys) {
  // Only the text goes into the work area, followed by zero bytes: whatever a
  // careless writer left behind the terminator must not be enciphered and
  // printed with the last block.
  ub1 work[kWorkSize] = {};
  int n = static_cast<int>(strnlen(reinterpret_cast<const char *>(buf), kFieldSize));
  std::memcpy(work, buf, n);
  int m = (n + 7) / 8 * 8;
  cipherBlocks(work, m / 8, keys, false);

  static const char kDigits[] = "0123456789abcdef";
  char line[2 * kWorkSize + 2];
  int len = 0;
  for (int i = 0; i < m; ++i) {
    line[len++] = kDigits[work[i] >> 4];
    line[len++] = kDigits[work[i] & 15];
    if (i == 31) line[len++] = '\n';
  }
  line[len++] = '\n';
  std::fputs(prompt, out);
  std::fwrite(line, 1, len, out);
  explicit_bzero(work, sizeof work);
}

int badLogonByte(const ub1 *s, int n) {
  int i = 0;
  while (i < n) {
    const ub1 c = s[i];
    if (c >= 0x20 && c <= 0x7e) {
      ++i;
      continue;
    }
    // The range of the byte after the lead byte shuts out overlong forms,
    // UTF-16 surrogates, code points above U+10FFFF and the C1 controls
    // (U+0080 to U+009F); every later byte is a continuation byte.
    int len = 0;
    ub1 lo = 0x80, hi = 0xbf;
    if (c == 0xc2) {
      len = 2;
      lo = 0xa0;
    } else if (c >= 0xc3 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    }
    if (len == 0 || i + len > n || s[i + 1] < lo || s[i + 1] > hi) return i;
    for (int k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xbf) return i;
    }
    i += len;
  }
  return -1;
}

namespace {

// What a printed form deciphers into under the keys that made it: whole
// blocks holding a text of the characters badLogonByte takes, then the zero
// bytes that filled the last block. Bytes from another key pair or a
// damaged digit string almost never look like that.
bool isDecipheredLogon(const ub1 *work, int bytes) {
  if (bytes == 0 || bytes % 8 != 0) return false;
  int n = 0;
  while (n < bytes && work[n] != 0) ++n;
  if (n == 0 || badLogonByte(work, n) >= 0) return false;
  for (int i = n; i < bytes; ++i) {
    if (work[i] != 0) return false;
  }
  return true;
}

}  // namespace

int autoDecryptPassword(text *buf, const TARNKEYS *keys) {
  int t = static_cast<int>(strnlen(reinterpret_cast<const char *>(buf), kFieldSize));
  for (int i = 0; i < t; ++i) {
    if (!isHexDigit(buf[i])) return 0;  // a plain log-on string, e.g. with "/"
  }
  ub1 work[kWorkSize] = {};
  int bytes = t / 2;  // an odd last digit is dropped
  for (int k = 0; k < bytes; ++k) {
    work[k] =
        static_cast<ub1>(16 * getAsciiHexValue(buf[2 * k]) + getAsciiHexValue(buf[2 * k + 1]));
  }
  cipherBlocks(work, (bytes + 7) / 8, keys, true);
  const bool good = t == 0 || isDecipheredLogon(work, bytes);  // an empty text stays empty
  work[bytes] = 0;
  std::memcpy(buf, work, kFieldSize);
  explicit_bzero(work, sizeof work);
  return good ? 0 : -1;
}

int loadTarnKeys(const char *path, TARNKEYS *keys, char *why, size_t whylen) {
  if (path == nullptr || *path == 0) path = ROWDRAIN_KEYFILE;
  std::memset(keys, 0, sizeof *keys);
  // O_NONBLOCK keeps a FIFO planted at the path from hanging the open; it
  // changes nothing for the regular file that is accepted.
  FdCloser file{open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0)
    return refuseKeyFile(why, whylen, path, "cannot be opened: ", std::strerror(errno));
  struct stat st;
  if (fstat(file.fd, &st) != 0) {
    return refuseKeyFile(why, whylen, path, "cannot be examined: ", std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return refuseKeyFile(why, whylen, path, "is not a regular file");
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    char detail[96];
    std::snprintf(detail, sizeof detail,
                  " (mode %04o); only its owner may read or write it (chmod 600)",
                  static_cast<unsigned>(st.st_mode & 07777));
    return refuseKeyFile(why, whylen, path, "is open to others than its owner", detail);
  }

  // Two lines of 48 digits; anything longer is malformed, so one byte more
  // than the longest good file is enough to tell.
  char content[2 * (kKeyDigits + 1) + 1];
  size_t got = 0;
  while (got < sizeof content) {
    ssize_t r = read(file.fd, content + got, sizeof content - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      explicit_bzero(content, sizeof content);
      return refuseKeyFile(why, whylen, path, "cannot be read: ", std::strerror(errno));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }

  // The reasons name the line, never its digits: they are the key.
  const char *bad = nullptr;
  size_t pos = 0;
  ub1 *dest[2] = {keys->tarndeskey1, keys->tarndeskey2};
  for (int line = 0; line < 2 && bad == nullptr; ++line) {
    size_t digits = 0;
    while (pos + digits < got && isHexDigit(static_cast<text>(content[pos + digits]))) ++digits;
    bool ends = pos + digits == got || content[pos + digits] == '\n';
    if (digits != kKeyDigits || !ends) {
      bad = line == 0 ? "line 1" : "line 2";
      break;
    }
    for (int k = 0; k < 24; ++k) {
      dest[line][k] = static_cast<ub1>(16 * getAsciiHexValue(content[pos + 2 * k]) +
                                       getAsciiHexValue(content[pos + 2 * k + 1]));
    }
    pos += digits + (pos + digits < got ? 1 : 0);
  }
  if (bad == nullptr && pos != got) bad = "what follows line 2";
  explicit_bzero(content, sizeof content);
  if (bad != nullptr) {
    std::memset(keys, 0, sizeof *keys);
    char detail[128];
    std::snprintf(detail, sizeof detail,
                  "%s: it must hold two lines of 48 hexadecimal digits each and nothing else", bad);
    return refuseKeyFile(why, whylen, path, "is malformed at ", detail);
  }
  return 0;
}
