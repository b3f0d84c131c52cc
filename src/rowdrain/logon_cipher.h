// The enciphered text form of log-on strings: printing it, recognising and
// deciphering it in place, and reading the installation's key file.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tarndes3/tarndes3.h"

// Reads the two keys from the key file at path (the default path fixed at
// build time when path is empty): two lines of 48 hexadecimal digits, first
// tarndeskey1, then tarndeskey2. Refuses a file that others than its owner
// can read or write. Returns 0, or non-zero with the reason in why.
int loadTarnKeys(const char *path, TARNKEYS *keys, char *why, size_t whylen);

// Prints prompt and the enciphered form of the text in buf to out.
void encryptPassword(FILE *out, const char *prompt, const text *buf, const TARNKEYS *keys);
// The log-on strings the enciphered form carries: printable ASCII and
// well-formed UTF-8 of characters beyond it (no control character of either).
// Returns the offset of the first of the n bytes at s that is none of them,
// or -1 when there is none.
int badLogonByte(const ub1 *s, int n);
// Deciphers buf (a 132-byte field) in place when it holds hexadecimal digits
// only. Returns 0 when buf was left as it is or deciphered into a log-on
// string of such characters (with only zero bytes filling its last block);
// -1 when the bytes it now holds are no such string, as from another key
// pair or damaged digits.
int autoDecryptPassword(text *buf, const TARNKEYS *keys);
ub1 getAsciiHexValue(text c);
