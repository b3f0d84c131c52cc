// Escaping of values for LOAD DATA's default text format (tab-separated,
// backslash escapes), shared by the MySQL tab layout and the copy bridge.
#pragma once

#include <mysql.h>

#include <cstddef>

#include "rowdrain/types.h"

// Writes the escaped value to dst (room for 2 * len + 1 bytes) and returns
// its length. The client library escapes NUL, line feed, carriage return,
// backslash, quotes and Ctrl-Z, keeping multi-byte characters of the
// connection's character set whole; a tab, which LOAD DATA reads as the end
// of the field, is written as backslash t as well.
size_t escapeForLoadData(MYSQL *conn, text *dst, const text *src, size_t len);
