// Escaping of values for LOAD DATA's default text format (tab-separated,
// backslash escapes), shared by the MySQL tab layout and the copy bridge.
#pragma once

#include <mysql.h>

#include <cstddef>

#include "rowdrain/types.h"

// What escaping needs to know of a session's character set, chosen once per
// session. Only the character sets whose two-byte characters may end in a
// backslash (GBK, GB18030, Big5, Shift-JIS, CP932) set the two tables.
struct LOADESCAPE {
  bool asciitrail;  // the character set has two-byte characters with ASCII second bytes
  ub1 lead[256];    // 1: first byte of such a character
  ub1 trail[256];   // 1: a second byte it may have
  ub1 letter[256];  // the byte after the backslash for each escaped byte, 0: none
};

// Reads the connection's character set into esc.
void chooseLoadEscape(MYSQL *conn, LOADESCAPE *esc);

// Writes the escaped value to dst (room for 2 * len + 1 bytes, a zero byte
// ends it) and returns its length, in one pass. NUL, tab, line feed,
// carriage return, Ctrl-Z, backslash and both quotes become backslash
// escapes. The server reads the escapes byte by byte, whatever the character
// set: a two-byte character one of whose bytes is escaped (a backslash as
// its second byte, or a separator's or quote's first byte) is sent as two
// escaped bytes, and a first byte that has no second byte after it is
// escaped so that no server can join it with the next escape.
size_t escapeForLoadData(const LOADESCAPE *esc, text *dst, const text *src, size_t len);

// A field or line separator other than tab and line feed: its first byte
// inside a value is escaped too (backslash and the byte itself, which LOAD
// DATA reads as the byte), so that no value ends a field or a row early.
void escapeSeparatorForLoadData(LOADESCAPE *esc, const text *sep, int len);

// The bytes of numbers and dates as text ("-12.5e3", "2020-01-02 03:04:05").
inline bool inNumberText(text c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ':' || c == ' ' ||
         c == 'e' || c == 'E';
}

// True when one of the separators escaped above can stand in the text of a
// number or a date, which must then be escaped as well.
bool numbersNeedLoadEscape(const LOADESCAPE *esc);
