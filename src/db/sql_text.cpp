// The lexical pieces of SQL text that hide what they hold: quoted texts and
// identifiers, and comments, read as the server reads them (with backslash
// escapes in quoted texts, as without NO_BACKSLASH_ESCAPES).
#include "db/sql_text.h"

#include "db/sql_names.h"

namespace {

bool isBlank(text c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Bytes of the character at s[i]: 2 for a lead byte of csname with a byte
// after it, else 1.
size_t charBytes(const text *s, size_t n, size_t i, const char *csname) {
  return s[i] >= 0x80 && csname != nullptr && i + 1 < n && isLeadByte(csname, s[i]) ? 2 : 1;
}

// After the opening quote at i: the index after the closing one, or n. In
// '...' and "..." a backslash takes the next character with it; in all
// three a doubled quote stands for one.
size_t quotedEnd(const text *s, size_t n, size_t i, const char *csname) {
  const text q = s[i];
  size_t j = i + 1;
  while (j < n) {
    if (s[j] == '\\' && q != '`') {
      j = j + 1 < n ? j + 1 + charBytes(s, n, j + 1, csname) : n;
      continue;
    }
    if (s[j] != q) {
      j += charBytes(s, n, j, csname);
      continue;
    }
    if (j + 1 < n && s[j + 1] == q) {
      j += 2;
      continue;
    }
    return j + 1;
  }
  return n;
}

size_t lineEnd(const text *s, size_t n, size_t i, const char *csname) {
  while (i < n && s[i] != '\n') i += charBytes(s, n, i, csname);
  return i < n ? i : n;
}

}  // namespace

SqlSpan sqlSpanAt(const text *s, size_t n, size_t i, const char *csname) {
  const text c = s[i];
  if (c == '\'' || c == '"' || c == '`') {
    return {SqlSpanKind::kQuoted, 1, quotedEnd(s, n, i, csname)};
  }
  if (c == '#') return {SqlSpanKind::kComment, 1, lineEnd(s, n, i, csname)};
  // "--" starts a comment only before a blank or a control character (the
  // end of the text included): "1--1" is arithmetic.
  if (c == '-' && i + 1 < n && s[i + 1] == '-' &&
      (i + 2 == n || s[i + 2] <= ' ' || s[i + 2] == 0x7f))
    return {SqlSpanKind::kComment, 2, lineEnd(s, n, i, csname)};
  if (c != '/' || i + 1 >= n || s[i + 1] != '*') {
    return {SqlSpanKind::kNone, 0, i + charBytes(s, n, i, csname)};
  }
  size_t open = 0;
  if (i + 2 < n && s[i + 2] == '!') open = 3;
  if (i + 3 < n && s[i + 2] == 'M' && s[i + 3] == '!') open = 4;
  if (open == 0) {
    for (size_t j = i + 2; j + 1 < n; j += charBytes(s, n, j, csname)) {
      if (s[j] == '*' && s[j + 1] == '/') return {SqlSpanKind::kComment, 2, j + 2};
    }
    return {SqlSpanKind::kComment, 2, n};
  }
  // The server reads an executable comment as statement text: a quoted
  // "*/" inside does not end it.
  size_t j = i + open;
  while (j < n) {
    if (s[j] == '\'' || s[j] == '"' || s[j] == '`') {
      j = quotedEnd(s, n, j, csname);
      continue;
    }
    if (s[j] == '*' && j + 1 < n && s[j + 1] == '/') return {SqlSpanKind::kRunComment, open, j + 2};
    j += charBytes(s, n, j, csname);
  }
  return {SqlSpanKind::kRunComment, open, n};
}

bool sqlHoldsStatement(const text *s, size_t n, const char *csname) {
  size_t i = 0;
  while (i < n) {
    if (isBlank(s[i])) {
      ++i;
      continue;
    }
    const SqlSpan span = sqlSpanAt(s, n, i, csname);
    if (span.kind != SqlSpanKind::kComment) return true;
    i = span.end;
  }
  return false;
}
