// The connection settings of a run that every session applies when it logs
// on: TLS, timeouts, protocol compression, option files, the socket and the
// passwords asked on the terminal. A plain record inside the options record;
// the keyword parser fills it, the session reads it.
#pragma once

#include "rowdrain/types.h"

// TLS modes, weakest first; every mode from kTlsRequired on refuses a
// session without TLS.
constexpr int kTlsOff = 0;         // never TLS
constexpr int kTlsPreferred = 1;   // TLS whenever the server offers it (default)
constexpr int kTlsRequired = 2;    // TLS or no session; the certificate is not checked
constexpr int kTlsVerifyCa = 3;    // as required, and the certificate chain must lead to the CA
constexpr int kTlsVerifyHost = 4;  // as verifyca, and the certificate must name the host
constexpr int kTlsUnknown = -1;    // a value of the keyword "tls" that names no mode

constexpr int kDefaultConnectTimeout = 30;  // seconds, for the log-on as a whole

// Bits of CONNOPTIONS::given: settings named by a keyword, which an option
// file must not change, as against defaults, which a file may.
constexpr int kGivenTls = 1;      // tls=
constexpr int kGivenConTime = 2;  // contime=
constexpr int kGivenRdTime = 4;   // rdtime=
constexpr int kGivenWrTime = 8;   // wrtime=

struct CONNOPTIONS {
  int tlsmode;         // kTlsOff..kTlsVerifyHost, kTlsUnknown; default kTlsPreferred
  text tlsca[256];     // CA certificate file (keyword "tlsca")
  text tlscadir[256];  // folder of CA certificates (keyword "tlscadir")
  text tlscert[256];   // client certificate file (keyword "tlscert")
  text tlskey[256];    // its private key file (keyword "tlskey")
  text tlscrl[256];    // certificate revocation list file (keyword "tlscrl")
  int contime;         // connect timeout in seconds, 1..3600, default 30 (keyword "contime")
  int rdtime;          // read timeout in seconds, 0 none (default), up to 86400
  int wrtime;          // write timeout in seconds, 0 none (default), up to 86400
  int compress;        // 1: the client library's compressed protocol (keyword "compress")
  text optfile[256];   // "YES": the standard option files; else one file; empty: none
  int given;           // kGiven* bits of the settings above that a keyword named
  char userpass[132];  // password asked for a source log-on string whose password is "?"
  char loadpass[132];  // the same for the target log-on string
};

// Puts the settings to their defaults.
void resetConnOptions(CONNOPTIONS *conn);
