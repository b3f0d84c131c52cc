// The lexical pieces of SQL text that hide what they hold from a scan for
// ";" or ":name": quoted texts and identifiers, and comments. One set of
// rules for every scan of the program over the user's SQL (the statement
// lists of presql and postsql, the placeholders of a query, the range
// conditions of a split), so that they all agree with each other and with
// the server.
#pragma once

#include <cstddef>

#include "rowdrain/types.h"

enum class SqlSpanKind {
  kNone,        // one character of statement text
  kQuoted,      // '...' or "..." (backslash escapes, doubled quotes), `...` (doubled)
  kComment,     // -- (followed by a blank or control character) or # to the line's end, /* ... */
  kRunComment,  // /*! ... */ or /*M! ... */: the server runs what it holds
};

struct SqlSpan {
  SqlSpanKind kind;
  size_t open;  // bytes of the opening mark ("/*!" 3, "/*M!" 4, a quote 1, ...)
  size_t end;   // index after the span: after its closing mark, or n when it is not
                // closed; a line comment ends before its line feed
};

// The span that begins at s[i] (i < n) of the n bytes at s, read in the
// character set csname (null: one byte is one character). A two-byte
// character of GBK, Big5 or Shift-JIS is taken whole wherever it stands, so
// that its second byte is never read as a backslash or a back quote. An
// executable comment ends at the first "*/" outside the quoted texts it
// holds.
SqlSpan sqlSpanAt(const text *s, size_t n, size_t i, const char *csname);

// true when the n bytes at s hold something besides blanks and comments
// (an executable comment counts as a statement).
bool sqlHoldsStatement(const text *s, size_t n, const char *csname);
