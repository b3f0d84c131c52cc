// Value translation, list escaping with the double-byte rule, over byte
// buffers with explicit lengths. Knows nothing of layouts or files.
#pragma once

#include "rowdrain/types.h"

void replaceBuffer(text *buf, int buflen, const text *sedf, const text *sedt);
int isChinese(ub1 bhead, ub1 btail);
// Which pairs of bytes stay together unescaped (the dbcs arguments below).
constexpr int kDoubleByteNone = 0;  // byte by byte
// A byte 0x81..0xFE and the byte after it, when that is 0x40..0x7E or
// 0x80..0xFE: right for GBK or Big5 text, whose second bytes include ASCII.
// For UTF-8 or single-byte text it would leave an ASCII byte after a high
// byte unescaped (a "|" or a backslash right behind a CJK character).
constexpr int kDoubleByteGbk = 1;
// Shift-JIS (sjis, cp932): a pair opens with 0x81..0x9F or 0xE0..0xFC and
// closes with 0x40..0x7E or 0x80..0xFC; a half-width katakana 0xA1..0xDF
// stands alone, so the byte after it is escaped as any other.
constexpr int kDoubleByteShiftJis = 2;
int countBufferEscape(const text *srcbuf, int len, char escape, const text *escchars, int esclen,
                      int dbcs = kDoubleByteGbk);
int copyBufferEscape(text *dstbuf, const text *srcbuf, int len, char escape, const text *escchars,
                     const text *escdchars, int esclen, int dbcs = kDoubleByteGbk);
// The double-byte rule text in the named session character set needs: the
// sets whose second byte of a two-byte character can be ASCII (gbk, big5,
// gb18030: kDoubleByteGbk; sjis, cp932: kDoubleByteShiftJis). In any other
// set (UTF-8 above all, and the server's default when no name is given)
// pairing would leave an escape character after a multi-byte character
// unescaped: kDoubleByteNone.
int usesDoubleByteRule(const char *csname);
// Pair counts the row writer decides once per unload.
int countReplacePairs(const text *sedf, const text *sedt);  // at most 20
int countEscapePairs(const text *escf, const text *esct);   // at most 20

// The same transformations answered by one lookup per byte: the row writer
// builds the tables once per unload and uses them for every value. Results
// are those of replaceBuffer, countBufferEscape and copyBufferEscape for the
// lists the tables were built from.
struct REPLACETABLE {
  ub1 to[256];  // byte written for each byte value; identity when untouched
};
void buildReplaceTable(REPLACETABLE *table, const text *sedf, const text *sedt);
void replaceTableBuffer(const REPLACETABLE *table, text *buf, int buflen);

constexpr ub1 kByteLead = 1;    // may open a double-byte character of the table's rule
constexpr ub1 kByteTrail = 2;   // may close one
constexpr ub1 kByteEscape = 4;  // written as the escape character plus to[]

struct ESCAPETABLE {
  ub1 flags[256];  // kByte* bits per byte value
  ub1 to[256];     // byte written after the escape character (kByteEscape)
  ub1 escape;      // the escape character
};
void buildEscapeTable(ESCAPETABLE *table, char escape, const text *escchars, const text *escdchars,
                      int esclen, int dbcs = kDoubleByteGbk);
int countTableEscape(const ESCAPETABLE *table, const text *srcbuf, int len);
// dstbuf needs room for len plus countTableEscape's count; returns the bytes written.
int copyTableEscape(const ESCAPETABLE *table, text *dstbuf, const text *srcbuf, int len);
