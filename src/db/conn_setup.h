// The connection settings of a log-on put into the client library's options
// (TLS, timeouts, compression, option files read ahead), and a look at a server's
// greeting that tells whether it offers TLS before any credential is sent.
// Knows nothing of log-on strings or of what the session is for.
#pragma once

#include <mysql.h>

#include <memory>
#include <string>

#include "rowdrain/conn_options.h"

// The order on a handle between mysql_init and mysql_real_connect:
// applyConnDefaults, then readOptionFiles when readsOptionFiles, then the
// program's own options and applyConnOptions; so an option file fills what
// the keywords leave empty and changes nothing a keyword named.

// Sets this program's defaults that an option file may change: the connect
// timeout and the TLS mode unless a keyword named them.
void applyConnDefaults(MYSQL *conn, const CONNOPTIONS *co);

// Reads the option files of co into the handle, sending nothing to any
// server. Returns 0, or -1 when the files could not be read ahead.
int readOptionFiles(MYSQL *conn, const CONNOPTIONS *co);

// Sets the options that the keywords of co named, over whatever an option
// file said.
void applyConnOptions(MYSQL *conn, const CONNOPTIONS *co);

// 1 when the log-on reads option files.
int readsOptionFiles(const CONNOPTIONS *co);

// 1 when the handle's options name a CA file or folder, from a keyword or a
// file; the library checks the server's chain only then.
int namesCa(MYSQL *conn);

// 1 when the handle's options ask for the server's host name to be checked
// (tls=VERIFYID, or an option file's ssl-verify-server-cert).
int verifiesHostName(MYSQL *conn);

// The handle's connect timeout in seconds.
int connectTimeoutOf(MYSQL *conn);

// Connects to a server over TCP (host and port) or, with host null, over the
// unix socket path, reads its greeting within timeout seconds and closes
// again without sending a byte. Returns 1 when the greeting offers TLS, 0
// when what the server sent is no greeting that offers TLS, -1 when nothing
// was read or the server sent an error packet (the log-on itself then
// reports why, and the library sends nothing after an error packet), -2
// when the connect or the greeting did not end within the timeout.
int probeServerTls(const char *host, unsigned int port, const char *socket, int timeout);

// The system's CA store set aside while sessions that check no certificate
// chain open. The library loads that store (OpenSSL's default file and
// folder) for every TLS session that names no CA, even where nothing is
// checked against it, and one session at a time across threads: 25 ms a
// session here, 300 ms of a split of degree 8 over TLS. The user's own
// SSL_CERT_FILE and SSL_CERT_DIR are kept to be put back.
struct CASTOREHOLD {
  int held = 0;
  int hadfile = 0;
  int haddir = 0;
  std::string file;
  std::string dir;
};

// With co's sessions in a mode that checks no chain (tls=PREFERRED or
// REQUIRED, no CA named, no option files, which may name one), points
// OpenSSL at an empty store until releaseCaStore; else leaves everything as
// it is. The environment is the process's: call both only while no other
// thread runs, and release before any command is started (it sees the
// user's own settings) and before a worker is forked.
void holdCaStore(CASTOREHOLD *hold, const CONNOPTIONS *co);
void releaseCaStore(CASTOREHOLD *hold);

struct CaStoreRelease {
  void operator()(CASTOREHOLD *hold) const {
    releaseCaStore(hold);
    delete hold;
  }
};
using CaStoreHolder = std::unique_ptr<CASTOREHOLD, CaStoreRelease>;
