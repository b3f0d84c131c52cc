// Server sessions: splitting log-on strings and choosing among listed hosts,
// connecting with the fixed set-up statements, statement lists, error capture
// and the message path. What the statements do is left to the callers.
#include "db/session.h"

#include <errmsg.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/conn_setup.h"
#include "db/holders.h"
#include "db/sql_names.h"
#include "db/sql_text.h"

namespace {

constexpr size_t kMaxLogonLength = 131;  // the option fields hold 132 bytes
constexpr size_t kHostPartSize = 256;
constexpr size_t kMaxAlterLength = 32767;  // presql and postsql hold as much as a query
constexpr size_t kCharsetFieldSize = sizeof(MYDATABASE::charset);

// Where the pieces of USER/PASSWORD@HOSTPART lie in a log-on string. The one
// scanner behind both splitLogonString and findPasswordSpan, so that the
// password that is blanked out in argv is exactly the one that is sent.
struct LogonSpans {
  size_t user_start, user_len;
  size_t pass_start, pass_len;
  size_t host_start, host_len;
  bool has_user;  // false: neither "/" nor an "@" outside quotes
  bool has_host;
};

void scanLogonString(const char *s, size_t n, LogonSpans *spans) {
  *spans = LogonSpans{};
  bool inquote = false;
  size_t i = 0;
  // A "/" ends the user name even inside quotes; an "@" only outside them.
  for (; i < n; ++i) {
    if (s[i] == '"') inquote = !inquote;
    if (s[i] == '/' || (s[i] == '@' && !inquote)) break;
  }
  if (i == n) return;
  spans->has_user = true;
  spans->user_len = i;
  if (s[i] == '@') {
    spans->has_host = true;
    spans->host_start = i + 1;
    spans->host_len = n - i - 1;
    return;
  }
  // After the "/": the quote state carries over; the first "@" outside
  // quotes ends the password, later ones belong to the host part.
  size_t j = i + 1;
  for (; j < n; ++j) {
    if (s[j] == '"') inquote = !inquote;
    if (s[j] == '@' && !inquote) break;
  }
  spans->pass_start = i + 1;
  spans->pass_len = j - i - 1;
  if (j < n) {
    spans->has_host = true;
    spans->host_start = j + 1;
    spans->host_len = n - j - 1;
  }
}

// The port of a log-on string: empty gives 0 (the library's default), else
// it is a plain decimal number 1..65535. Anything else would reach another
// port without a word: the library takes 0 or a text it cannot read for its
// default, and the socket layer cuts a larger number to some other port.
enum class PortText { kFine, kNotANumber, kOutOfRange };

PortText parseLogonPort(const char *text_, unsigned int *port) {
  *port = 0;
  if (text_[0] == 0) return PortText::kFine;
  unsigned long value = 0;
  for (const char *p = text_; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return PortText::kNotANumber;
    if (value <= 65535) value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (value < 1 || value > 65535) return PortText::kOutOfRange;
  *port = static_cast<unsigned int>(value);
  return PortText::kFine;
}

void captureError(MYDATABASE *db, unsigned int errcode, const char *message) {
  db->errcode = 0;
  std::memset(db->errmsg, 0, sizeof db->errmsg);
  db->errcode = errcode;
  if (errcode == 0) return;
  if (message != nullptr) std::strncpy(db->errmsg, message, sizeof db->errmsg - 1);
  if (db->msgfunc != nullptr) db->msgfunc(db->context, reinterpret_cast<text *>(db->errmsg));
}

// The set-up of a new session, its isolation level (READ COMMITTED, or
// REPEATABLE READ for a snapshot's session) and the session's character set,
// in one statement. A server that refuses it gets the two statements one by
// one, as before, so that one of them may still take effect alone; a
// REPEATABLE READ that fails then is told in db (a snapshot must not read at
// another level). A snapshot's session may wait long for its range (while
// the ranges before it are read): it must not end by the server's idle
// timeout meanwhile, which it gets at its greatest in the same statement.
// A server's or an account's sql_select_limit (SET GLOBAL, init_connect)
// would cut every result without a word: the session takes none.
// A character set the server refuses fails the set-up (the error is told in
// db): the log-on named it to the server by number, which a server that
// lacks the set (gb18030, known to the library) takes for its own set
// without a word.
constexpr const char *kNoSelectLimit = "18446744073709551615";

bool runSetUp(MYDATABASE *db, const char *charset) {
  MYSQL *conn = db->conn;
  const bool repeatable = db->repeatable == 1;
  if (charset[0] != 0 || repeatable) {
    // The variable's name since MariaDB 11.1; tx_isolation before.
    const char *isolation =
        mysql_get_server_version(conn) >= 110100 ? "transaction_isolation" : "tx_isolation";
    char names[kCharsetFieldSize + 16] = "";
    if (charset[0] != 0) std::snprintf(names, sizeof names, "NAMES %s, ", charset);
    char setup[kCharsetFieldSize + 128];
    std::snprintf(setup, sizeof setup, "SET %sSESSION %s = '%s', SESSION sql_select_limit = %s%s",
                  names, isolation, repeatable ? "REPEATABLE-READ" : "READ-COMMITTED",
                  kNoSelectLimit, repeatable ? ", SESSION wait_timeout = 31536000" : "");
    if (mysql_query(conn, setup) == 0) return true;
  }
  char nolimit[64];
  std::snprintf(nolimit, sizeof nolimit, "SET SESSION sql_select_limit = %s", kNoSelectLimit);
  mysql_query(conn, nolimit);
  if (repeatable) mysql_query(conn, "SET SESSION wait_timeout = 31536000");
  if (!repeatable) {
    mysql_query(conn, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
  } else if (mysql_query(conn, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ") != 0) {
    myError8(db);
    db->repeatable = -1;
  }
  if (charset[0] != 0) {
    char setnames[kCharsetFieldSize + 16];
    std::snprintf(setnames, sizeof setnames, "set names %s", charset);
    if (mysql_query(conn, setnames) != 0) {
      myError8(db);
      return false;
    }
  }
  return true;
}

}  // namespace

void initMYDB(MYDATABASE *db) {
  db->conn = nullptr;
  // A fresh record is often a plain local: clear the error too, so that
  // nobody reads an error that never happened.
  db->errcode = 0;
  std::memset(db->errmsg, 0, sizeof db->errmsg);
  std::memset(db->charset, 0, sizeof db->charset);
  db->return_code = 0;
  db->fp_log = stdout;
  db->context = nullptr;
  db->msgfunc = nullptr;
  db->infile_init = nullptr;
  db->infile_read = nullptr;
  db->infile_end = nullptr;
  db->infile_error = nullptr;
  db->infile_userdata = nullptr;
  db->insnapshot = 0;
  db->repeatable = 0;
  db->results[0] = 0;
  db->connopts = nullptr;
  db->socket = nullptr;
  db->askedpass = nullptr;
}

void useConnOptions(MYDATABASE *db, const CMDOPTIONS *cmdopts, int target) {
  db->connopts = &cmdopts->conn;
  db->socket = cmdopts->socket;
  db->askedpass = target ? cmdopts->conn.loadpass : cmdopts->conn.userpass;
}

int copyHostname(char *dest, const char *hostlist, int slaveid) {
  size_t hoststart[kMaxHosts];
  size_t hostend[kMaxHosts];
  int hostcount = 1;
  size_t len = std::strlen(hostlist);
  hoststart[0] = 0;
  hostend[0] = len;
  for (size_t i = 0; i < len; ++i) {
    if (hostlist[i] != ',') continue;
    hostend[hostcount - 1] = i;
    if (i + 1 == len) break;  // a final comma adds no host
    if (hostcount == kMaxHosts) return -1;
    hoststart[hostcount] = i + 1;
    hostend[hostcount] = len;
    ++hostcount;
  }
  // A negative worker number still picks a listed host: the remainder is
  // taken in 0..hostcount-1.
  int chosen = slaveid % hostcount;
  if (chosen < 0) chosen += hostcount;
  size_t n = hostend[chosen] - hoststart[chosen];
  std::memcpy(dest, hostlist + hoststart[chosen], n);
  return static_cast<int>(n);
}

int findPasswordSpan(const char *connstr, size_t *start, size_t *len) {
  LogonSpans spans;
  scanLogonString(connstr, std::strlen(connstr), &spans);
  if (spans.pass_len == 0) return 0;
  *start = spans.pass_start;
  *len = spans.pass_len;
  return 1;
}

void describeLogon(const char *connstr, char *out, size_t outlen) {
  if (outlen == 0) return;
  size_t start = 0, len = 0;
  if (findPasswordSpan(connstr, &start, &len) == 0) {
    std::snprintf(out, outlen, "%s", connstr);
    return;
  }
  // The "/" before the password goes with it.
  std::snprintf(out, outlen, "%.*s%s", static_cast<int>(start - 1), connstr, connstr + start + len);
}

int splitLogonString(const char *o_connstr, int slaveid, LOGONPARTS *parts, const char **why) {
  std::memset(parts, 0, sizeof *parts);
  if (why != nullptr) *why = nullptr;
  auto refuse = [why](const char *message) {
    if (why != nullptr) *why = message;
    return 1;
  };
  size_t n = std::strlen(o_connstr);
  if (n > kMaxLogonLength) return refuse("ERROR -- the log-on string is longer than 131 bytes");

  LogonSpans spans;
  scanLogonString(o_connstr, n, &spans);
  if (!spans.has_user) return 0;
  std::memcpy(parts->o_user, o_connstr + spans.user_start, spans.user_len);
  std::memcpy(parts->o_pass, o_connstr + spans.pass_start, spans.pass_len);
  if (!spans.has_host) return 0;

  char hostpart[kHostPartSize] = {};
  std::memcpy(hostpart, o_connstr + spans.host_start, spans.host_len);
  // Host list, port, database, socket; a fourth ":" and the rest are ignored.
  // The colons of a bracketed IPv6 address in the host list cut nothing.
  char *fields[4] = {parts->o_hostlist, parts->o_port, parts->o_dbid, parts->o_socket};
  size_t from = 0;
  for (int f = 0; f < 4 && from <= spans.host_len; ++f) {
    size_t to = from;
    bool inbracket = false;
    while (to < spans.host_len && (hostpart[to] != ':' || inbracket)) {
      if (f == 0 && hostpart[to] == '[') inbracket = true;
      if (hostpart[to] == ']') inbracket = false;
      ++to;
    }
    std::memcpy(fields[f], hostpart + from, to - from);
    from = to + 1;
  }

  unsigned int port = 0;
  const PortText portText = parseLogonPort(parts->o_port, &port);
  if (portText == PortText::kNotANumber)
    return refuse("ERROR -- the port of the log-on string is not a number");
  if (portText == PortText::kOutOfRange)
    return refuse("ERROR -- the port of the log-on string is out of range");
  if (parts->o_hostlist[0] != 0 && copyHostname(parts->o_host, parts->o_hostlist, slaveid) < 0)
    return refuse("ERROR -- the log-on string lists more than 10 hosts");
  // [::1] is the host ::1 to the library.
  size_t hlen = std::strlen(parts->o_host);
  if (hlen >= 2 && parts->o_host[0] == '[' && parts->o_host[hlen - 1] == ']') {
    std::memmove(parts->o_host, parts->o_host + 1, hlen - 2);
    std::memset(parts->o_host + hlen - 2, 0, 2);
  }
  return 0;
}

namespace {

// Where the library will connect: the probe of a TLS-only log-on must look
// at the same server. Empty host and "localhost" mean the unix socket.
// Returns 0 when an option file may still supply the place (no probe).
int probePlace(const LOGONPARTS &parts, const char *socket, const CONNOPTIONS *co,
               const char **host, unsigned int *port, const char **sockpath) {
  const bool local = parts.o_host[0] == 0 || std::strcmp(parts.o_host, "localhost") == 0;
  if (readsOptionFiles(co) && (parts.o_host[0] == 0 || (local && socket[0] == 0))) return 0;
  if (!local) {
    parseLogonPort(parts.o_port, port);
    if (*port == 0) {
      if (readsOptionFiles(co)) return 0;
      *port = MYSQL_PORT;
    }
    *host = parts.o_host;
    return 1;
  }
  *host = nullptr;
  *sockpath = socket[0] != 0 ? socket : MYSQL_UNIX_ADDR;
  return 1;
}

}  // namespace

int LogonMYDB(MYDATABASE *db, const text *o_connstr, int slaveid) {
  LOGONPARTS parts;
  const char *why = nullptr;
  if (splitLogonString(reinterpret_cast<const char *>(o_connstr), slaveid, &parts, &why) != 0) {
    sendMessage(db, why);
    return 1;
  }
  CONNOPTIONS defaults;
  resetConnOptions(&defaults);
  const CONNOPTIONS *co = db->connopts != nullptr ? db->connopts : &defaults;
  // A password of "?" stands for the one asked on the terminal.
  const char *password = parts.o_pass;
  if (std::strcmp(parts.o_pass, "?") == 0) {
    if (db->askedpass == nullptr) {
      sendMessage(db, "ERROR -- the password \"?\" was not asked for on a terminal");
      return 1;
    }
    password = db->askedpass;
  }
  char socket[512] = {};
  if (parts.o_socket[0] != 0) {
    std::memcpy(socket, parts.o_socket, sizeof parts.o_socket);
  } else if (db->socket != nullptr) {
    std::snprintf(socket, sizeof socket, "%s", reinterpret_cast<const char *>(db->socket));
  }

  if (db->conn != nullptr) disconnectMYDB(db);
  db->conn = mysql_init(nullptr);
  if (db->conn == nullptr) return 1;

  // This program's defaults, then what the option files say, then what the
  // keywords and the program itself must have: a file fills only what the
  // keywords leave empty.
  applyConnDefaults(db->conn, co);
  if (readsOptionFiles(co) && readOptionFiles(db->conn, co) != 0) {
    sendMessage(db, "ERROR -- the option files could not be read before the log-on");
    return 1;
  }

  // charset is a 256-byte field; never trust it to be terminated.
  char charset[sizeof db->charset];
  std::memcpy(charset, db->charset, sizeof charset - 1);
  charset[sizeof charset - 1] = 0;
  if (charset[0] != 0) mysql_options(db->conn, MYSQL_SET_CHARSET_NAME, charset);

  // The library may allow local files by default (and an option file may
  // allow them), and then reads any file the server names. Only a session
  // with the program's own callbacks serves LOAD DATA LOCAL INFILE; they are
  // in place before the first statement.
  unsigned int opt_local = db->infile_init != nullptr ? 1 : 0;
  mysql_options(db->conn, MYSQL_OPT_LOCAL_INFILE, &opt_local);
  if (db->infile_init != nullptr) {
    mysql_set_local_infile_handler(db->conn, db->infile_init, db->infile_read, db->infile_end,
                                   db->infile_error, db->infile_userdata);
  }
  // An over-long value must show as a truncated fetch, never pass silently.
  my_bool report_truncation = 1;
  mysql_options(db->conn, MYSQL_REPORT_DATA_TRUNCATION, &report_truncation);
  applyConnOptions(db->conn, co);
  // A CA given is always checked, and so is what an option file asks to
  // check: in the default mode the library would fall back to a plain
  // session with a server that offers no TLS, as if nothing had been asked.
  int tlsmode = co->tlsmode;
  if (tlsmode == kTlsPreferred && verifiesHostName(db->conn)) {
    tlsmode = kTlsVerifyHost;
  } else if (tlsmode == kTlsPreferred && namesCa(db->conn)) {
    tlsmode = kTlsVerifyCa;
  }
  // A CA named by neither a keyword nor a file would leave the chain
  // unchecked.
  if (tlsmode == kTlsVerifyCa && !namesCa(db->conn)) {
    sendMessage(db,
                "ERROR -- tls=VERIFYCA needs the CA: tlsca=, tlscadir= or ssl-ca, ssl-capath in "
                "an option file");
    return 1;
  }

  // The library falls back to a plain session when the server offers no
  // TLS: a TLS-only log-on looks at the greeting first and sends nothing to
  // a server that does not offer it.
  int offered = -1;
  if (tlsmode >= kTlsRequired) {
    const char *host = nullptr, *sockpath = nullptr;
    unsigned int probeport = 0;
    if (probePlace(parts, socket, co, &host, &probeport, &sockpath)) {
      offered = probeServerTls(host, probeport, sockpath, connectTimeoutOf(db->conn));
    }
    if (offered == 0) {
      sendMessage(db,
                  "ERROR -- TLS is required, but the server does not offer it; nothing was sent");
      return 1;
    }
    if (offered == -2) {
      char msg[160];
      std::snprintf(msg, sizeof msg,
                    "ERROR -- the server did not greet within the connect timeout (%d s); nothing "
                    "was sent",
                    connectTimeoutOf(db->conn));
      sendMessage(db, msg);
      return 1;
    }
  }

  // The library forgets the options of a failed connect.
  const bool verifies = tlsmode >= kTlsVerifyCa || namesCa(db->conn) != 0;
  unsigned int port = 0;
  parseLogonPort(parts.o_port, &port);
  // With option files, what the log-on string leaves empty goes as null, so
  // that the files' user, password, host and database apply.
  const bool files = readsOptionFiles(co) != 0;
  auto orNull = [files](const char *s) { return files && s[0] == 0 ? nullptr : s; };
  if (mysql_real_connect(db->conn, orNull(parts.o_host), orNull(parts.o_user), orNull(password),
                         orNull(parts.o_dbid), port, socket[0] != 0 ? socket : nullptr,
                         0) == nullptr) {
    const bool tlsfault = mysql_errno(db->conn) == CR_SSL_CONNECTION_ERROR && offered != 0;
    myError8(db);
    if (tlsfault) {
      sendMessage(db, verifies ? "ERROR -- the server's TLS certificate did not verify"
                               : "ERROR -- the TLS handshake with the server failed");
    }
    return 1;
  }
  if (tlsmode >= kTlsRequired && mysql_get_ssl_cipher(db->conn) == nullptr) {
    sendMessage(db, "ERROR -- TLS is required, but the session is not encrypted");
    return 1;
  }
  return runSetUp(db, charset) ? 0 : 1;
}

int logonOrAdoptMYDB(MYDATABASE *db, const text *o_connstr, int slaveid, MYSQL **handover) {
  if (handover == nullptr || *handover == nullptr) return LogonMYDB(db, o_connstr, slaveid);
  if (db->conn != nullptr) disconnectMYDB(db);
  db->conn = *handover;
  *handover = nullptr;
  db->insnapshot = 1;
  return 0;
}

void endSnapshotMYDB(MYDATABASE *db) {
  if (db->conn == nullptr || !db->insnapshot) return;
  db->insnapshot = 0;
  // What presql wrote in it is kept, as on a session of its own.
  mysql_query(db->conn, "COMMIT");
}

std::string sessionTimeZone(MYSQL *conn) {
  if (mysql_query(conn, "SELECT @@session.time_zone, @@system_time_zone") != 0) return "";
  ResultHolder rs(mysql_store_result(conn));
  MYSQL_ROW row = rs ? mysql_fetch_row(rs.get()) : nullptr;
  if (row == nullptr || row[0] == nullptr) return "";
  return std::string(row[0]) + "|" + (row[1] != nullptr ? row[1] : "");
}

bool zoneMayRepeatTimes(const std::string &zone) {
  const std::string tz = zone.substr(0, zone.find('|'));
  const std::string system =
      zone.find('|') == std::string::npos ? "" : zone.substr(zone.find('|') + 1);
  if (tz.size() == 6 && (tz[0] == '+' || tz[0] == '-') && tz[3] == ':') return false;
  return !(tz == "SYSTEM" && system == "UTC");
}

int alterMYDB(MYDATABASE *db, const text *altses) {
  if (db->conn == nullptr || altses == nullptr) return 0;
  size_t n = strnlen(reinterpret_cast<const char *>(altses), kMaxAlterLength);
  // Read in the session's character set, as the server reads them.
  const char *csname = mysql_character_set_name(db->conn);
  size_t start = 0;
  for (size_t i = 0; i <= n;) {
    if (i < n && altses[i] != ';') {
      // A ";" inside a quoted text or a comment ends no statement.
      i = sqlSpanAt(altses, n, i, csname).end;
      continue;
    }
    // Each piece runs whole, whatever its length, comments included (the
    // server skips them); a piece of blanks and comments only (as after a
    // final ";") is no statement.
    const text *piece = altses + start;
    const size_t len = i - start;
    start = ++i;
    if (!sqlHoldsStatement(piece, len, csname)) continue;
    if (mysql_real_query(db->conn, reinterpret_cast<const char *>(piece), len) == 0) {
      // A statement with a result (a SELECT) must be drained, or the
      // next one fails out of sync.
      MYSQL_RES *res = mysql_store_result(db->conn);
      if (res != nullptr) mysql_free_result(res);
      if (mysql_errno(db->conn) == 0) continue;
    }
    // The first failure ends the list: later statements may rely on it.
    db->errcode = mysql_errno(db->conn);
    std::snprintf(db->errmsg, sizeof db->errmsg, "%s", mysql_error(db->conn));
    char msg[sizeof db->errmsg + 400];
    const int shown = len > 300 ? 300 : static_cast<int>(len);
    std::snprintf(msg, sizeof msg, "ERROR -- the statement \"%.*s%s\" failed: %s", shown,
                  reinterpret_cast<const char *>(piece), len > 300 ? "..." : "", db->errmsg);
    sendMessage(db, msg);
    return db->errcode != 0 ? static_cast<int>(db->errcode) : 1;
  }
  return 0;
}

int myError8(MYDATABASE *db) {
  if (db->conn == nullptr) {
    captureError(db, 0, nullptr);
    return 0;
  }
  captureError(db, mysql_errno(db->conn), mysql_error(db->conn));
  return static_cast<int>(db->errcode);
}

int myStmtError8(MYDATABASE *db, MYSQL_STMT *stmt) {
  if (stmt == nullptr) {
    captureError(db, 0, nullptr);
    return 0;
  }
  captureError(db, mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
  return static_cast<int>(db->errcode);
}

MYSQL_STMT *myStmtPrepare(MYDATABASE *db, const char *sql, unsigned long sqllen) {
  if (db->conn == nullptr) return nullptr;
  MYSQL_STMT *stmt = mysql_stmt_init(db->conn);
  if (stmt == nullptr) return nullptr;
  if (mysql_stmt_prepare(stmt, sql, sqllen) == 0) return stmt;
  myStmtError8(db, stmt);
  mysql_stmt_close(stmt);
  // The connection's error too, when it carries one; capturing a clean
  // connection would only wipe the statement's error from the record.
  if (mysql_errno(db->conn) != 0) myError8(db);
  return nullptr;
}

int checkStmtCounts(MYDATABASE *db, MYSQL_STMT *stmt, long params, long fields, const char *what) {
  const unsigned long p = mysql_stmt_param_count(stmt);
  const unsigned long f = mysql_stmt_field_count(stmt);
  const bool paramsOk = params < 0 || p == static_cast<unsigned long>(params);
  const bool fieldsOk = fields < 0 || f == static_cast<unsigned long>(fields);
  if (paramsOk && fieldsOk) return 0;
  char message[512];
  std::snprintf(message, sizeof message,
                "ERROR -- the server describes %s with %lu parameter markers and %lu result "
                "columns, not with %ld and %ld; it is not run",
                what, p, f, params < 0 ? static_cast<long>(p) : params,
                fields < 0 ? static_cast<long>(f) : fields);
  sendMessage(db, message);
  return 1;
}

int disconnectMYDB(MYDATABASE *db) {
  if (db->conn != nullptr) mysql_close(db->conn);
  db->conn = nullptr;
  db->insnapshot = 0;
  return 0;
}

void defaultMyMessageFunc(void *p, text *buf) {
  auto *db = static_cast<MYDATABASE *>(p);
  if (db == nullptr || db->fp_log == nullptr) return;
  std::fprintf(db->fp_log, "%s\n", reinterpret_cast<const char *>(buf));
  // A message that standard output cannot take (closed, a dead pipe) goes
  // to standard error rather than being lost: it may be the only word of a
  // failed write of the rows themselves.
  if (std::fflush(db->fp_log) != 0 && db->fp_log == stdout)
    std::fprintf(stderr, "%s\n", reinterpret_cast<const char *>(buf));
}

void sendMessage(MYDATABASE *db, const char *message) {
  if (db == nullptr || db->msgfunc == nullptr || message == nullptr) return;
  // Message functions only read the text.
  db->msgfunc(db->context, reinterpret_cast<text *>(const_cast<char *>(message)));
}

std::string sqlLiteral(MYSQL *conn, const std::string &value) {
  std::string out(2 * value.size() + 3, '\0');
  out[0] = '\'';
  const unsigned long n =
      mysql_real_escape_string(conn, out.data() + 1, value.data(), value.size());
  out.resize(n + 1);
  out += '\'';
  return out;
}

bool tableKnowsNoTransactions(MYSQL *conn, const char *table, char *engine, size_t cap) {
  const std::vector<NamePart> parts = splitUserName(table, std::strlen(table));
  if (parts.empty() || parts.size() > 2) return false;
  std::string sql =
      "SELECT t.TABLE_TYPE, t.ENGINE, e.TRANSACTIONS FROM information_schema.TABLES t LEFT JOIN "
      "information_schema.ENGINES e ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = ";
  sql += parts.size() == 1 ? std::string("DATABASE()") : sqlLiteral(conn, parts[0].name);
  sql += " AND t.TABLE_NAME = " + sqlLiteral(conn, parts.back().name);
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) return false;
  ResultHolder res(mysql_store_result(conn));
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  if (row == nullptr || row[0] == nullptr) return false;
  // A view has no engine of its own, and the server does not say which
  // tables it reads: it may read one without transactions.
  if (std::strcmp(row[0], "VIEW") == 0) {
    if (engine != nullptr && cap > 0) engine[0] = 0;
    return true;
  }
  if (row[1] == nullptr || row[2] == nullptr || std::strcmp(row[2], "NO") != 0) return false;
  if (engine != nullptr && cap > 0) std::snprintf(engine, cap, "%s", row[1]);
  return true;
}
