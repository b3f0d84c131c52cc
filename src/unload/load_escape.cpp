// Escaping of values for LOAD DATA's default text format.
#include "unload/load_escape.h"

#include <cstring>

size_t escapeForLoadData(MYSQL *conn, text *dst, const text *src, size_t len) {
  size_t n = mysql_real_escape_string(conn, reinterpret_cast<char *>(dst),
                                      reinterpret_cast<const char *>(src), len);
  size_t tabs = 0;
  for (const text *p = dst; (p = static_cast<const text *>(std::memchr(p, '\t', dst + n - p)));
       ++p) {
    ++tabs;
  }
  if (tabs == 0) return n;
  // Expand from the end so that every byte moves once. A tab never trails a
  // multi-byte character (trail bytes lie at 0x40 and above), so no
  // character is split.
  const size_t total = n + tabs;
  text *from = dst + n;
  text *to = dst + total;
  while (tabs > 0) {
    text c = *--from;
    if (c == '\t') {
      *--to = 't';
      *--to = '\\';
      --tabs;
    } else {
      *--to = c;
    }
  }
  dst[total] = 0;
  return total;
}
