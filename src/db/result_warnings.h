// Values of a result that the server cut or replaced: it does so with a
// warning only (GROUP_CONCAT cut at group_concat_max_len, a function's value
// longer than max_allowed_packet turned into NULL), and the rows look whole.
#pragma once

#include <mysql.h>

#include <string>

// The warnings that mean a value of the result is not the value asked for:
// 1260 (a row cut by GROUP_CONCAT()), 1301 (a function's result larger than
// max_allowed_packet, NULL instead), 1256 (UNCOMPRESS() of data larger than
// max_allowed_packet, NULL instead). Warnings that may come from a WHERE
// clause as well (1292, 1366, 1264, 1265, ...) or change no value are not
// among them.
bool warningChangesValue(unsigned code);

// After the whole result of stmt (a prepared statement of conn) was read:
// reads the server's warnings of it (the first 100) and returns the code of the first that changes a value, with "warning
// CODE: TEXT" in *what; 0 when there is none.
unsigned findValueWarning(MYSQL *conn, MYSQL_STMT *stmt, std::string *what);
