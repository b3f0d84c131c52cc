// The keyword vocabulary: splitting one option text "keyword=value",
// recognising the keyword and storing its converted value into the options
// record, presets included. Knows nothing of where the texts come from.
#pragma once

#include <string>

#include "rowdrain/cmd_options.h"

// Where the keyword and the value lie inside one option text; the pointers
// point into the caller's text, nothing is copied.
struct OPTIONPOS {
  const text *name;  // first character of the keyword
  int nlen;          // keyword bytes, trailing white space dropped
  const text *val;   // first character of the value (the terminator when there is none)
  int vlen;          // value bytes up to the end of the text
};

// Longest query text the query field holds (its capacity less the terminator).
constexpr int kMaxQueryLen = static_cast<int>(sizeof(CMDOPTIONS::query)) - 1;

// What the parser did with option texts beyond storing them as written, for
// the driver to show on standard error: values not understood, numbers
// clamped, earlier keywords a preset replaced. One line per note, each
// ending in a line feed. seen marks the keywords given so far.
constexpr int kMaxKeywords = 128;
struct OPTIONNOTES {
  bool seen[kMaxKeywords];
  std::string lines;
};

// parseCommandOption that also notes, into notes, what it changed or
// ignored of the value.
int parseNotedOption(CMDOPTIONS *cmdopt, const text *line, OPTIONNOTES *notes);

// Notes an option text that parseCommandOption did not recognise: an
// unknown keyword (with the nearest keyword when it looks misspelt) or a
// stray word without "=". The value is never shown: it may be a password.
void noteUnknownOption(const text *line, OPTIONNOTES *notes);

// Notes a first argument that is taken as the log-on string although it
// looks like a misspelt keyword=value option.
void noteLogonArgument(const text *line, OPTIONNOTES *notes);

// Parses one option text into cmdopt. Returns 1 when the keyword is known
// (whatever its value), 0 when it is not. Never reports: values are clamped
// or cut, unknown keywords change nothing. A text without "=" has an empty
// value.
int parseCommandOption(CMDOPTIONS *cmdopt, const text *line);

// Splits buf into keyword and value.
void getCommandValue(const text *buf, OPTIONPOS *optpos);

// Decodes the value text src ("0x" plus two hex digits is one byte, "0"
// before another character drops out) into dst from at most mlen
// characters; writes a zero byte behind the output and returns the number
// of output bytes. dst needs room for mlen + 1 bytes.
int convertOption(const ub1 *src, ub1 *dst, int mlen);

// Value of one hexadecimal digit; any other character gives 0.
ub1 getHexIndex(text c);

// Bytes kept of the value of a keyword whose value is copied unchanged
// (query, presql, table, unique, ...); -1 for any other keyword.
int plainValueLimit(const OPTIONPOS *optpos);
// Characters read of the value of a keyword whose value is decoded
// (field, record, null, quote, escape, ...; not the scrambling keys, which
// are cut); -1 for any other keyword.
int codedValueLimit(const OPTIONPOS *optpos);

// Bytes the value of optpos decodes into when its characters up to limit
// hold it whole; -1 when characters behind the limit would be dropped.
int decodedValueLength(const OPTIONPOS *optpos, int limit);

// 1 when the keyword of optpos is keyword (compared without regard to case).
int matchKeyword(const OPTIONPOS *optpos, const char *keyword);
