// A query of the user's own on a split table: finding its comparisons of the
// split key with :minrid and :maxrid, refusing any other use of the markers,
// and writing each range's form of it. Markers are found by the rules of the
// placeholder scan (db/query_params.cpp): outside quoted texts, quoted names
// and comments (db/sql_text.h).
#include "parallel/range_query.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/sql_text.h"

namespace {

enum MarkKind { kMarkMin, kMarkMax };

// One "KEY >= :minrid" or "KEY < :maxrid": the key from keystart to keyend,
// the marker ending at end.
struct KEYCOMPARISON {
  size_t keystart;
  size_t keyend;
  size_t end;
  MarkKind kind;
};

bool isSpace(text c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isNameStart(text c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(text c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isWordChar(text c) { return isNameChar(c) || c == '$' || c >= 0x80; }
text lower(text c) { return c >= 'A' && c <= 'Z' ? static_cast<text>(c + 32) : c; }

bool sameWord(const text *a, size_t n, const char *word) {
  if (std::strlen(word) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (lower(a[i]) != static_cast<text>(word[i])) return false;
  }
  return true;
}

bool wordIn(const text *a, size_t n, const char *const *words) {
  for (; *words != nullptr; ++words) {
    if (sameWord(a, n, *words)) return true;
  }
  return false;
}

// An identifier without its back quotes (a doubled back quote is one).
std::string bareName(const text *s, size_t n) {
  if (n >= 2 && s[0] == '`' && s[n - 1] == '`') {
    std::string r;
    for (size_t i = 1; i + 1 < n; ++i) {
      r += static_cast<char>(s[i]);
      if (s[i] == '`' && i + 2 < n && s[i + 1] == '`') ++i;
    }
    return r;
  }
  return std::string(reinterpret_cast<const char *>(s), n);
}

bool sameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<text>(a[i])) != lower(static_cast<text>(b[i]))) return false;
  }
  return true;
}

size_t skipSpaceBack(const text *q, size_t j) {
  while (j > 0 && isSpace(q[j - 1])) --j;
  return j;
}

// The identifier that ends just before position j (back-quoted or a plain
// word); its start, or j when there is none.
size_t identifierStart(const text *q, size_t j) {
  if (j == 0) return j;
  if (q[j - 1] == '`') {
    size_t k = j - 1;
    while (k > 0) {
      --k;
      if (q[k] != '`') continue;
      if (k > 0 && q[k - 1] == '`') {
        --k;  // a doubled back quote inside the name
        continue;
      }
      return k;
    }
    return j;
  }
  size_t k = j;
  while (k > 0 && isWordChar(q[k - 1])) --k;
  return k;
}

// Words before and after a comparison that keep it a condition of its own,
// so that replacing it by another condition changes nothing around it.
const char *const kWordsBefore[] = {"where", "and", "on", "having", nullptr};
const char *const kWordsAfter[] = {"collate", "div",   "mod",    "is",     "between", "like",
                                   "regexp",  "rlike", "sounds", "escape", "in",      nullptr};
const char kOperatorChars[] = "+-*/%|&^<>=!.";

// Bytes inside '...', "..." or `...` or a comment, and the opening mark of
// an executable comment (what it holds is read by the server, so here too).
std::vector<bool> quotedBytes(const text *q, size_t qlen, const char *csname) {
  std::vector<bool> in(qlen, false);
  for (size_t i = 0; i < qlen;) {
    const SqlSpan span = sqlSpanAt(q, qlen, i, csname);
    if (span.kind == SqlSpanKind::kNone) {
      i = span.end;
      continue;
    }
    const size_t upto = span.kind == SqlSpanKind::kRunComment ? i + span.open : span.end;
    for (; i < upto; ++i) in[i] = true;
  }
  return in;
}

bool isOrAt(const text *q, size_t qlen, size_t i) {
  if (q[i] == '|' && i + 1 < qlen && q[i + 1] == '|') return true;
  if (i > 0 && isWordChar(q[i - 1])) return false;
  for (const char *w : {"or", "xor"}) {
    const size_t n = std::strlen(w);
    if (i + n <= qlen && sameWord(q + i, n, w) && (i + n == qlen || !isWordChar(q[i + n])))
      return true;
  }
  return false;
}

// True when an OR (XOR, ||) stands beside the span from..to at its own
// bracket level or at any level around it: then the range condition is not
// a condition that every row must meet, and rows of other ranges would be
// read too.
bool besideOr(const text *q, size_t qlen, const std::vector<bool> &quoted, size_t from, size_t to) {
  int depth = 0;
  for (size_t i = from; i > 0; --i) {
    const size_t k = i - 1;
    if (quoted[k]) continue;
    if (q[k] == ')') ++depth;
    if (q[k] == '(' && depth > 0) --depth;
    if (depth == 0 && isOrAt(q, qlen, k)) return true;
  }
  depth = 0;
  for (size_t k = to; k < qlen; ++k) {
    if (quoted[k]) continue;
    if (q[k] == '(') ++depth;
    if (q[k] == ')' && depth > 0) --depth;
    if (depth == 0 && isOrAt(q, qlen, k)) return true;
  }
  return false;
}

// Words before a bracket that holds the range condition and keeps it the
// condition of the rows read: those of a condition, and a derived table's
// FROM or JOIN, whose rows the query then reads.
const char *const kWordsBeforeBracket[] = {"where", "and", "on", "having", "from", "join", nullptr};

// Each bracket around the span from..to must stand alone as well: "NOT
// (k >= :minrid)", "IF(k >= :minrid, 0, 1)" or "(k >= :minrid) = 0" make
// the comparison part of another expression, and "x IN (SELECT ...)" a
// condition of a subquery only.
bool bracketsStandAlone(const text *q, size_t qlen, const std::vector<bool> &quoted, size_t from,
                        size_t to) {
  int depth = 0;
  size_t close = to;
  for (size_t i = from; i > 0; --i) {
    const size_t k = i - 1;
    if (quoted[k]) continue;
    if (q[k] == ')') {
      ++depth;
      continue;
    }
    if (q[k] != '(') continue;
    if (depth > 0) {
      --depth;
      continue;
    }
    // k opens a bracket around the span: its close lies after the span.
    int d = 0;
    size_t c = close;
    for (; c < qlen; ++c) {
      if (quoted[c]) continue;
      if (q[c] == '(') ++d;
      if (q[c] == ')') {
        if (d == 0) break;
        --d;
      }
    }
    if (c == qlen) return false;
    const size_t b = skipSpaceBack(q, k);
    const size_t bw = identifierStart(q, b);
    const bool beforeOk =
        b == 0 || q[b - 1] == '(' || (bw < b && wordIn(q + bw, b - bw, kWordsBeforeBracket));
    size_t a = c + 1;
    while (a < qlen && isSpace(q[a])) ++a;
    size_t aw = a;
    while (aw < qlen && isWordChar(q[aw])) ++aw;
    const bool afterOk =
        a == qlen || (std::strchr(kOperatorChars, q[a]) == nullptr && q[a] != ',' &&
                      !(aw > a && wordIn(q + a, aw - a, kWordsAfter)));
    if (!beforeOk || !afterOk) return false;
    close = c + 1;
  }
  return true;
}

void setWhy(char *why, size_t whylen, const char *fmt, const char *a, const char *b = "") {
  if (why != nullptr && whylen > 0) std::snprintf(why, whylen, fmt, a, b);
}

// The comparison around the marker from m to end, or false with why set.
bool readComparison(const text *q, size_t qlen, const std::vector<bool> &quoted, size_t m,
                    size_t end, MarkKind kind, const std::string &key, KEYCOMPARISON *c, char *why,
                    size_t whylen) {
  const char *marker = kind == kMarkMin ? ":minrid" : ":maxrid";
  const char *form = kind == kMarkMin ? "%s >= :minrid" : "%s < :maxrid";
  char wanted[300];
  std::snprintf(wanted, sizeof wanted, form, key.c_str());
  size_t j = skipSpaceBack(q, m);
  size_t op;
  if (kind == kMarkMin) {
    op = j >= 2 && q[j - 2] == '>' && q[j - 1] == '=' ? j - 2 : std::string::npos;
  } else {
    op = j >= 1 && q[j - 1] == '<' ? j - 1 : std::string::npos;
  }
  if (op != std::string::npos && op > 0 && std::strchr("<>=!", q[op - 1]) != nullptr)
    op = std::string::npos;
  const size_t keyend = op == std::string::npos ? 0 : skipSpaceBack(q, op);
  size_t keystart = op == std::string::npos ? 0 : identifierStart(q, keyend);
  if (op == std::string::npos || keystart == keyend ||
      !sameName(bareName(q + keystart, keyend - keystart), key)) {
    setWhy(why, whylen, "the marker %s is not compared as %s", marker, wanted);
    return false;
  }
  // A qualified key: table.key or database.table.key.
  for (int level = 0; level < 2 && keystart > 0 && q[keystart - 1] == '.'; ++level) {
    const size_t s = identifierStart(q, keystart - 1);
    if (s == keystart - 1) break;
    keystart = s;
  }
  const size_t b = skipSpaceBack(q, keystart);
  const size_t bw = identifierStart(q, b);
  const bool beforeOk =
      b == 0 || q[b - 1] == '(' || (bw < b && wordIn(q + bw, b - bw, kWordsBefore));
  size_t a = end;
  while (a < qlen && isSpace(q[a])) ++a;
  size_t aw = a;
  while (aw < qlen && isWordChar(q[aw])) ++aw;
  const bool afterOk = a == qlen || (std::strchr(kOperatorChars, q[a]) == nullptr && q[a] != 0 &&
                                     !(aw > a && wordIn(q + a, aw - a, kWordsAfter)));
  const char *larger = "the comparison %s is part of a larger expression; it must stand alone";
  if (!beforeOk || !afterOk) {
    setWhy(why, whylen, larger, wanted);
    return false;
  }
  if (besideOr(q, qlen, quoted, keystart, end)) {
    setWhy(why, whylen,
           "the comparison %s stands beside an OR, so rows outside the range would be read too",
           wanted);
    return false;
  }
  if (!bracketsStandAlone(q, qlen, quoted, keystart, end)) {
    setWhy(why, whylen, larger, wanted);
    return false;
  }
  *c = KEYCOMPARISON{keystart, keyend, end, kind};
  return true;
}

bool findComparisons(const text *q, const text *keycol, const char *csname,
                     std::vector<KEYCOMPARISON> *found, char *why, size_t whylen) {
  const size_t qlen = std::strlen(reinterpret_cast<const char *>(q));
  const std::string key = bareName(keycol, std::strlen(reinterpret_cast<const char *>(keycol)));
  const std::vector<bool> quoted = quotedBytes(q, qlen, csname);
  bool seen[2] = {false, false};
  for (size_t i = 0; i < qlen; ++i) {
    if (quoted[i] || q[i] != ':' || !isNameStart(q[i + 1])) continue;
    size_t len = 1;
    while (isNameChar(q[i + 1 + len])) ++len;
    const size_t end = i + 1 + len;
    const bool isMin = sameWord(q + i + 1, len, "minrid");
    const bool isMax = sameWord(q + i + 1, len, "maxrid");
    if (isMin || isMax) {
      KEYCOMPARISON c;
      const MarkKind kind = isMin ? kMarkMin : kMarkMax;
      if (!readComparison(q, qlen, quoted, i, end, kind, key, &c, why, whylen)) return false;
      // A key read back across the comparison before (a name whose quotes
      // the scan cannot pair) is no comparison of its own.
      if (!found->empty() && c.keystart < found->back().end) {
        setWhy(why, whylen,
               "the key before the marker %s cannot be told apart from the comparison "
               "before it",
               isMin ? ":minrid" : ":maxrid");
        return false;
      }
      found->push_back(c);
      seen[kind] = true;
    }
    i = end - 1;
  }
  if (!seen[kMarkMin] || !seen[kMarkMax]) {
    setWhy(why, whylen, "it does not use the marker %s", seen[kMarkMin] ? ":maxrid" : ":minrid");
    return false;
  }
  // Every part of a UNION reads rows of its own: each must read its range
  // only.
  std::vector<size_t> parts = {0};
  int depth = 0;
  for (size_t i = 0; i < qlen; ++i) {
    if (quoted[i]) continue;
    if (q[i] == '(') ++depth;
    if (q[i] == ')' && depth > 0) --depth;
    if (depth == 0 && i + 5 <= qlen && sameWord(q + i, 5, "union") &&
        (i == 0 || !isWordChar(q[i - 1])) && (i + 5 == qlen || !isWordChar(q[i + 5])))
      parts.push_back(i);
  }
  parts.push_back(qlen);
  for (size_t p = 0; p + 1 < parts.size(); ++p) {
    bool has[2] = {false, false};
    for (const KEYCOMPARISON &c : *found) {
      if (c.keystart >= parts[p] && c.keystart < parts[p + 1]) has[c.kind] = true;
    }
    if (!has[kMarkMin] || !has[kMarkMax]) {
      setWhy(why, whylen, "a part of its UNION does not use the marker %s",
             has[kMarkMin] ? ":maxrid" : ":minrid");
      return false;
    }
  }
  return true;
}

}  // namespace

int checkRangeQuery(const text *query, const text *keycol, const char *csname, char *why,
                    size_t whylen) {
  std::vector<KEYCOMPARISON> found;
  return findComparisons(query, keycol, csname, &found, why, whylen) ? 0 : -1;
}

int composeUserRangeQuery(const text *query, const text *keycol, const char *csname, int i, int n,
                          text *out, size_t cap) {
  if (cap == 0) return -1;
  out[0] = 0;
  std::vector<KEYCOMPARISON> found;
  if (!findComparisons(query, keycol, csname, &found, nullptr, 0)) return -1;
  const char *q = reinterpret_cast<const char *>(query);
  std::string r;
  size_t from = 0;
  for (const KEYCOMPARISON &c : found) {
    const bool open = (c.kind == kMarkMin && i == 0) || (c.kind == kMarkMax && i == n - 1);
    if (!open) continue;
    r.append(q + from, c.keystart - from);
    r.append(q + c.keystart, c.keyend - c.keystart);
    r.append(" IS NOT NULL");
    from = c.end;
  }
  r.append(q + from);
  if (r.size() >= cap) return -1;
  std::memcpy(out, r.data(), r.size());
  out[r.size()] = 0;
  return 0;
}
