// Content scrambling: a repeating exclusive-or of the output in 8-byte words
// with the first 8 bytes of a key; the last 1 to 8 bytes of a file stay plain.
#pragma once

#include "rowdrain/types.h"

int doCrackBuffer(ub1 *buf, int len, const ub1 *key);
int doUncrackBuffer(ub1 *buf, int len, const ub1 *key);
// Unscrambles the file (or standard input for "-") to standard output.
void doUncrackFile(const ub1 *fname, const ub1 *key);
