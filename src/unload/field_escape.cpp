// Byte translation and list escaping of single values. The double-byte rule
// keeps the two bytes of a GBK/Big5-style character together while escaping,
// so a trailing byte that happens to equal the escape character stays alone.
// Which columns and layouts get which transformation is the row writer's call.
#include "unload/field_escape.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr int kMaxReplacePairs = 10;   // pairs replaceBuffer applies
constexpr int kMaxListPositions = 20;  // positions the pair counts look at

int countActiveReplacePairs(const text *sedf, const text *sedt) {
  int p = 0;
  while (p < kMaxReplacePairs && sedf[p] != sedt[p]) ++p;
  return p;
}

bool isLeadByte(ub1 c) { return c >= 0x81 && c <= 0xFE; }
bool isTrailByte(ub1 c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

// Shift-JIS: the half-width katakana 0xA1..0xDF are characters of one byte
// and open no pair; a pair opens with 0x81..0x9F or 0xE0..0xFC.
bool isLeadByteOf(ub1 c, int dbcs) {
  if (dbcs == kDoubleByteShiftJis) return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  return isLeadByte(c);
}
bool isTrailByteOf(ub1 c, int dbcs) {
  if (dbcs == kDoubleByteShiftJis) return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
  return isTrailByte(c);
}
bool isPairOf(ub1 head, ub1 tail, int dbcs) {
  return dbcs != kDoubleByteNone && isLeadByteOf(head, dbcs) && isTrailByteOf(tail, dbcs);
}

}  // namespace

int isChinese(ub1 bhead, ub1 btail) { return isLeadByte(bhead) && isTrailByte(btail) ? 1 : 0; }

void replaceBuffer(text *buf, int buflen, const text *sedf, const text *sedt) {
  const int p = countActiveReplacePairs(sedf, sedt);
  if (p == 0) return;
  for (int i = 0; i < buflen; ++i) {
    for (int k = 0; k < p; ++k) {
      if (buf[i] == sedf[k]) {
        buf[i] = sedt[k];  // first match only: pairs never chain
        break;
      }
    }
  }
}

int usesDoubleByteRule(const char *csname) {
  static const char *const kGbkSets[] = {"gbk", "big5", "gb18030"};
  if (csname == nullptr) return kDoubleByteNone;
  for (const char *name : kGbkSets) {
    if (strcasecmp(csname, name) == 0) return kDoubleByteGbk;
  }
  if (strcasecmp(csname, "sjis") == 0 || strcasecmp(csname, "cp932") == 0)
    return kDoubleByteShiftJis;
  return kDoubleByteNone;
}

int countBufferEscape(const text *srcbuf, int len, char escape, const text *escchars, int esclen,
                      int dbcs) {
  const ub1 esc = static_cast<ub1>(escape);
  int count = 0;
  int i = 0;
  while (i < len) {
    const ub1 c = srcbuf[i];
    if (i + 1 < len && isPairOf(c, srcbuf[i + 1], dbcs)) {
      i += 2;
      continue;
    }
    ++i;
    if (c == esc) {
      ++count;
      continue;
    }
    for (int k = 0; k < esclen; ++k) {
      if (c == escchars[k]) {
        ++count;
        break;
      }
    }
  }
  return count;
}

int copyBufferEscape(text *dstbuf, const text *srcbuf, int len, char escape, const text *escchars,
                     const text *escdchars, int esclen, int dbcs) {
  const ub1 esc = static_cast<ub1>(escape);
  text *out = dstbuf;
  int i = 0;
  while (i < len) {
    const ub1 c = srcbuf[i];
    if (i + 1 < len && isPairOf(c, srcbuf[i + 1], dbcs)) {
      *out++ = c;
      *out++ = srcbuf[i + 1];
      i += 2;
      continue;
    }
    ++i;
    if (c == esc) {
      // The escape character is doubled even when the from-list holds it too.
      *out++ = esc;
      *out++ = esc;
      continue;
    }
    int k = 0;
    while (k < esclen && c != escchars[k]) ++k;
    if (k < esclen) {
      *out++ = esc;
      *out++ = escdchars[k];
    } else {
      *out++ = c;
    }
  }
  return static_cast<int>(out - dstbuf);
}

int countReplacePairs(const text *sedf, const text *sedt) {
  int p = 0;
  while (p < kMaxListPositions && sedf[p] != sedt[p]) ++p;
  return p;
}

int countEscapePairs(const text *escf, const text *esct) {
  int p = 0;
  while (p < kMaxListPositions && escf[p] != 0 && esct[p] != 0) ++p;
  return p;
}

void buildReplaceTable(REPLACETABLE *table, const text *sedf, const text *sedt) {
  for (int c = 0; c < 256; ++c) table->to[c] = static_cast<ub1>(c);
  bool taken[256] = {};
  const int p = countActiveReplacePairs(sedf, sedt);
  for (int k = 0; k < p; ++k) {
    if (taken[sedf[k]]) continue;  // an earlier pair already owns this byte
    taken[sedf[k]] = true;
    table->to[sedf[k]] = sedt[k];
  }
}

void replaceTableBuffer(const REPLACETABLE *table, text *buf, int buflen) {
  const ub1 *to = table->to;
  for (int i = 0; i < buflen; ++i) buf[i] = to[buf[i]];
}

void buildEscapeTable(ESCAPETABLE *table, char escape, const text *escchars, const text *escdchars,
                      int esclen, int dbcs) {
  for (int c = 0; c < 256; ++c) {
    const ub1 b = static_cast<ub1>(c);
    table->flags[c] = dbcs != kDoubleByteNone
                          ? static_cast<ub1>((isLeadByteOf(b, dbcs) ? kByteLead : 0) |
                                             (isTrailByteOf(b, dbcs) ? kByteTrail : 0))
                          : 0;
    table->to[c] = b;
  }
  const ub1 esc = static_cast<ub1>(escape);
  table->escape = esc;
  table->flags[esc] |= kByteEscape;
  table->to[esc] = esc;
  for (int k = 0; k < esclen; ++k) {
    const ub1 c = escchars[k];
    if (table->flags[c] & kByteEscape) continue;  // escape char or earlier pair wins
    table->flags[c] |= kByteEscape;
    table->to[c] = escdchars[k];
  }
}

int countTableEscape(const ESCAPETABLE *table, const text *srcbuf, int len) {
  const ub1 *flags = table->flags;
  int count = 0;
  int i = 0;
  while (i < len) {
    const ub1 f = flags[srcbuf[i]];
    // A byte that can only close a pair is plain where a value walk meets it.
    if ((f & (kByteLead | kByteEscape)) == 0) {
      ++i;
      continue;
    }
    if ((f & kByteLead) && i + 1 < len && (flags[srcbuf[i + 1]] & kByteTrail)) {
      i += 2;
      continue;
    }
    count += (f & kByteEscape) ? 1 : 0;
    ++i;
  }
  return count;
}

int copyTableEscape(const ESCAPETABLE *table, text *dstbuf, const text *srcbuf, int len) {
  const ub1 *flags = table->flags;
  text *out = dstbuf;
  int i = 0;
  while (i < len) {
    int run = i;
    while (run < len && (flags[srcbuf[run]] & (kByteLead | kByteEscape)) == 0) ++run;
    if (run > i) {
      std::memcpy(out, srcbuf + i, static_cast<size_t>(run - i));
      out += run - i;
      i = run;
      if (i == len) break;
    }
    const ub1 c = srcbuf[i];
    const ub1 f = flags[c];
    if ((f & kByteLead) && i + 1 < len && (flags[srcbuf[i + 1]] & kByteTrail)) {
      *out++ = c;
      *out++ = srcbuf[i + 1];
      i += 2;
      continue;
    }
    if (f & kByteEscape) {
      *out++ = table->escape;
      *out++ = table->to[c];
    } else {
      *out++ = c;
    }
    ++i;
  }
  return static_cast<int>(out - dstbuf);
}
