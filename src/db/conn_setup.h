// The connection settings of a log-on put into the client library's options
// (TLS, timeouts, compression, option files), and a look at a server's
// greeting that tells whether it offers TLS before any credential is sent.
// Knows nothing of log-on strings or of what the session is for.
#pragma once

#include <mysql.h>

#include "rowdrain/conn_options.h"

// Sets the options of co on a handle between mysql_init and
// mysql_real_connect.
void applyConnOptions(MYSQL *conn, const CONNOPTIONS *co);

// 1 when an option file's settings may apply to the log-on (the library
// reads the files only while it connects).
int readsOptionFiles(const CONNOPTIONS *co);

// Connects to a server over TCP (host and port) or, with host null, over the
// unix socket path, reads its greeting within timeout seconds and closes
// again without sending a byte. Returns 1 when the greeting offers TLS, 0
// when what the server sent is no greeting that offers TLS, -1 when nothing
// was read or the server sent an error packet (the log-on itself then
// reports why, and the library sends nothing after an error packet).
int probeServerTls(const char *host, unsigned int port, const char *socket, int timeout);
