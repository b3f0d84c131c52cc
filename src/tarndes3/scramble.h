// Content scrambling: a repeating exclusive-or of the output in 8-byte words
// with the first 8 bytes of a key; the last 1 to 8 bytes of a file stay plain.
#pragma once

#include "rowdrain/types.h"

constexpr int kScrambleKeyBytes = 8;  // the bytes of a key that scramble

// Both read 8 bytes at key (a key field, zero-padded). They return the
// number of leading bytes of buf ready to be written: a multiple of 8 below
// len, or len itself when key[0] is zero (no scrambling).
int doCrackBuffer(ub1 *buf, int len, const ub1 *key);
int doUncrackBuffer(ub1 *buf, int len, const ub1 *key);
// Unscrambles the file (or standard input when fname begins with "-") to
// standard output. Returns 0, kResultOpen when the input cannot be opened or
// read, kResultWrite when standard output fails; the reason goes to stderr.
int doUncrackFile(const ub1 *fname, const ub1 *key);
