// Triple DES known answers from the openssl command line, an implementation
// independent of ours, for the cipher tests.
#pragma once

#include <string>

namespace rdtest {

// Hexadecimal (lower case) of bytes, and bytes of hexadecimal digits.
std::string toHex(const std::string &bytes);
std::string fromHex(const std::string &hex);

// Runs data (a multiple of 8 bytes) through `openssl enc -des-ede3 -nopad`
// (ECB, three-key EDE) under the 24-byte key, enciphering or deciphering.
// A run that fails fails the test and returns "".
std::string opensslDes3Ecb(const std::string &key24, const std::string &data, bool decipher);

}  // namespace rdtest
