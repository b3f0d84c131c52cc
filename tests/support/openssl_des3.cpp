// Triple DES through the openssl command line, for known-answer tests.
#include "support/openssl_des3.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace rdtest {

// Gets Triple DES results from the openssl command by way of files in a temporary directory. The
// key travels as hexadecimal on the command line, while data passes as raw bytes, unpadded, so its
// length must fit whole blocks.
std::string toHex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string fromHex(const std::string &hex) {
  std::string out;
  // Takes two digits per byte; an odd last digit is dropped, so "0aff7" gives the two bytes 0a and
  // ff.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string opensslDes3Ecb(const std::string &key24, const std::string &data, bool decipher) {
  TempDir dir;
  writeFile(dir.file("in"), data);
  std::string base = "openssl enc -des-ede3 -nopad" + std::string(decipher ? " -d" : "") + " -K " +
                     toHex(key24) + " -in " + dir.file("in") + " -out " + dir.file("out");
  RunResult r = runShell(base);
  // Some openssl 3 builds keep DES in the legacy provider only.
  if (r.status != 0) r = runShell(base + " -provider legacy -provider default");
  if (r.status != 0) {
    ADD_FAILURE() << "openssl des-ede3 failed (status " << r.status << "): " << r.err;
    return "";
  }
  return readFile(dir.file("out"));
}

}  // namespace rdtest
