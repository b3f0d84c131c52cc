// Value translation, list escaping with the double-byte rule, over byte
// buffers with explicit lengths. Knows nothing of layouts or files.
#pragma once

#include "rowdrain/types.h"

void replaceBuffer(text *buf, int buflen, const text *sedf, const text *sedt);
int isChinese(ub1 bhead, ub1 btail);
int countBufferEscape(const text *srcbuf, int len, char escape,
                      const text *escchars, int esclen);
int copyBufferEscape(text *dstbuf, const text *srcbuf, int len, char escape,
                     const text *escchars, const text *escdchars, int esclen);
// Pair counts the row writer decides once per unload.
int countReplacePairs(const text *sedf, const text *sedt);  // at most 20
int countEscapePairs(const text *escf, const text *esct);   // at most 20
