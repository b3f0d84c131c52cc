// Connection settings into the client library's options, with the option
// files read into the handle ahead of the keywords, and the look at a
// server's greeting that lets a TLS-only log-on refuse a server without TLS
// before the library would send the user name and the password's reply in
// clear: the library falls back to a plain session when the server offers
// no TLS unless it also checks the certificate's host name.
#include "db/conn_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

const char *textOf(const text *field) { return reinterpret_cast<const char *>(field); }

bool isYes(const text *value) {
  return (value[0] | 0x20) == 'y' && (value[1] | 0x20) == 'e' && (value[2] | 0x20) == 's' &&
         value[3] == 0;
}

long long nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int msLeft(long long deadline) {
  long long left = deadline - nowMs();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Connects the non-blocking socket fd within the deadline.
bool connectBefore(int fd, const sockaddr *addr, socklen_t len, long long deadline) {
  if (connect(fd, addr, len) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, msLeft(deadline)) != 1) return false;
  int err = 0;
  socklen_t errlen = sizeof err;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errlen) == 0 && err == 0;
}

int openProbeSocket(const char *host, unsigned int port, const char *socket_path,
                    long long deadline) {
  if (host == nullptr) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (std::strlen(socket_path) >= sizeof un.sun_path) return -1;
    std::strcpy(un.sun_path, socket_path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connectBefore(fd, reinterpret_cast<sockaddr *>(&un), sizeof un, deadline)) return fd;
    close(fd);
    return -1;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  char service[16];
  std::snprintf(service, sizeof service, "%u", port);
  addrinfo *list = nullptr;
  if (getaddrinfo(host, service, &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo *ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (!connectBefore(fd, ai->ai_addr, ai->ai_addrlen, deadline)) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  return fd;
}

// Reads until n bytes are in buf or the deadline passes, which sets *late.
bool readBefore(int fd, unsigned char *buf, size_t n, long long deadline, bool *late) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, msLeft(deadline));
    if (ready == 0) *late = true;
    if (ready != 1) return false;
    ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

constexpr unsigned int kCapabilityTls = 0x0800;  // CLIENT_SSL in the greeting's capability flags

}  // namespace

void applyConnDefaults(MYSQL *conn, const CONNOPTIONS *co) {
  // The connect timeout bounds the TCP connect, the greeting and the
  // authentication alike, so a server that accepts and never answers ends
  // the log-on instead of hanging it.
  if ((co->given & kGivenConTime) == 0) {
    unsigned int contime = kDefaultConnectTimeout;
    mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &contime);
  }
  if ((co->given & kGivenTls) == 0) {
    my_bool use_tls = 1;
    my_bool verify_host = 0;
    mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &use_tls);
    mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_host);
  }
}

int readOptionFiles(MYSQL *conn, const CONNOPTIONS *co) {
  // The library reads option files only inside mysql_real_connect, and
  // forgets their names once it has read them. A connect that cannot reach
  // anything reads them into this handle now, and with
  // CLIENT_REMEMBER_OPTIONS the handle keeps what they said, so that the
  // options set afterwards win and the real connect reads nothing again.
  // Every file setting keeps the library's own meaning.
  if (!isYes(co->optfile)) mysql_options(conn, MYSQL_READ_DEFAULT_FILE, textOf(co->optfile));
  mysql_options(conn, MYSQL_READ_DEFAULT_GROUP, "rowdrain");
  // The place of the attempt: TCP to a loopback port held bound here and
  // never listened on, which the kernel refuses at once, and a socket path
  // that cannot exist for a file that asks for the socket protocol. The
  // host, port and socket given here beat the files'.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  MYSQL *reached = mysql_real_connect(conn, "127.0.0.1", "", nullptr, nullptr, ntohs(a.sin_port),
                                      "/dev/null/none", CLIENT_REMEMBER_OPTIONS);
  close(fd);
  if (reached != nullptr) return -1;
  // The names still set: the files were not read, and the real connect
  // would read them after the keywords.
  const char *group = nullptr;
  mysql_get_optionv(conn, MYSQL_READ_DEFAULT_GROUP, &group);
  return group == nullptr ? 0 : -1;
}

void applyConnOptions(MYSQL *conn, const CONNOPTIONS *co) {
  if ((co->given & kGivenConTime) != 0) {
    unsigned int contime = static_cast<unsigned int>(co->contime);
    mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &contime);
  }
  // Read and write timeouts stay off unless asked for: a query may sort for
  // a long time before its first row.
  if (co->rdtime > 0 || (co->given & kGivenRdTime) != 0) {
    unsigned int t = static_cast<unsigned int>(co->rdtime);
    mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &t);
  }
  if (co->wrtime > 0 || (co->given & kGivenWrTime) != 0) {
    unsigned int t = static_cast<unsigned int>(co->wrtime);
    mysql_options(conn, MYSQL_OPT_WRITE_TIMEOUT, &t);
  }
  // The library has no way to switch compression off again: an option
  // file's compress stays.
  if (co->compress) mysql_options(conn, MYSQL_OPT_COMPRESS, nullptr);

  if ((co->given & kGivenTls) != 0) {
    my_bool use_tls = co->tlsmode >= kTlsPreferred ? 1 : 0;
    // The library checks the chain whenever a CA is given, and the host
    // name only with this flag.
    my_bool verify_host = co->tlsmode == kTlsVerifyHost ? 1 : 0;
    if (!use_tls) {
      // The library uses TLS whenever one of these is set, which an option
      // file may have done, and setting one (even to nothing) turns TLS on
      // again: they go first, the switch last.
      for (mysql_option o :
           {MYSQL_OPT_SSL_CA, MYSQL_OPT_SSL_CAPATH, MYSQL_OPT_SSL_CERT, MYSQL_OPT_SSL_KEY,
            MYSQL_OPT_SSL_CIPHER, MYSQL_OPT_SSL_CRL, MYSQL_OPT_SSL_CRLPATH, MARIADB_OPT_TLS_PEER_FP,
            MARIADB_OPT_TLS_PEER_FP_LIST}) {
        mysql_optionsv(conn, o, nullptr);
      }
    }
    mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &use_tls);
    mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_host);
    if (!use_tls) return;
  }
  if (co->tlsmode >= kTlsPreferred) {
    if (co->tlsca[0] != 0) mysql_optionsv(conn, MYSQL_OPT_SSL_CA, textOf(co->tlsca));
    if (co->tlscadir[0] != 0) mysql_optionsv(conn, MYSQL_OPT_SSL_CAPATH, textOf(co->tlscadir));
    if (co->tlscert[0] != 0) mysql_optionsv(conn, MYSQL_OPT_SSL_CERT, textOf(co->tlscert));
    if (co->tlskey[0] != 0) mysql_optionsv(conn, MYSQL_OPT_SSL_KEY, textOf(co->tlskey));
    if (co->tlscrl[0] != 0) mysql_optionsv(conn, MYSQL_OPT_SSL_CRL, textOf(co->tlscrl));
  }
}

int readsOptionFiles(const CONNOPTIONS *co) { return co->optfile[0] != 0 ? 1 : 0; }

int namesCa(MYSQL *conn) {
  const char *ca = nullptr, *capath = nullptr;
  mysql_get_optionv(conn, MYSQL_OPT_SSL_CA, &ca);
  mysql_get_optionv(conn, MYSQL_OPT_SSL_CAPATH, &capath);
  return (ca != nullptr && ca[0] != 0) || (capath != nullptr && capath[0] != 0) ? 1 : 0;
}

int verifiesHostName(MYSQL *conn) {
  my_bool verify = 0;
  if (mysql_get_optionv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify) != 0) return 0;
  return verify ? 1 : 0;
}

int connectTimeoutOf(MYSQL *conn) {
  unsigned int t = 0;
  if (mysql_get_optionv(conn, MYSQL_OPT_CONNECT_TIMEOUT, &t) != 0 || t == 0)
    return kDefaultConnectTimeout;
  return static_cast<int>(t);
}

int probeServerTls(const char *host, unsigned int port, const char *socket, int timeout) {
  const long long deadline = nowMs() + static_cast<long long>(timeout) * 1000;
  int fd = openProbeSocket(host, port, socket, deadline);
  // A connect that took all the time: the log-on has none left.
  if (fd < 0) return msLeft(deadline) == 0 ? -2 : -1;
  // A packet header (3 bytes length, 1 byte sequence), then the greeting:
  // protocol 10, the server version up to a zero byte, 4 bytes thread id,
  // 8 bytes scramble, a filler byte and the low 2 bytes of the
  // capabilities. Whatever else comes is no offer of TLS, except an error
  // packet (0xff: too many connections, a blocked host), which the library
  // reports on its own without sending anything.
  unsigned char head[4];
  int verdict = -1;
  bool late = false;
  if (readBefore(fd, head, sizeof head, deadline, &late)) {
    verdict = 0;
    const size_t len = head[0] | (head[1] << 8) | (head[2] << 16);
    unsigned char payload[512];
    const size_t want = len < sizeof payload ? len : sizeof payload;
    if (want > 0 && readBefore(fd, payload, 1, deadline, &late)) {
      if (payload[0] == 0xff) {
        verdict = -1;
      } else if (payload[0] == 10 && readBefore(fd, payload + 1, want - 1, deadline, &late)) {
        const void *end = std::memchr(payload + 1, 0, want - 1);
        if (end != nullptr) {
          const size_t caps =
              static_cast<size_t>(static_cast<const unsigned char *>(end) - payload) + 1 + 4 + 8 +
              1;
          if (caps + 2 <= want) {
            const unsigned int flags = payload[caps] | (payload[caps + 1] << 8);
            verdict = (flags & kCapabilityTls) != 0 ? 1 : 0;
          }
        }
      }
    }
  }
  close(fd);
  // A greeting that did not come whole in time tells nothing of TLS, and
  // the library's own connect would wait for it again, each read with the
  // whole timeout.
  return late ? -2 : verdict;
}

namespace {

// Names that cannot be a certificate bundle or a folder of certificates.
constexpr char kNoCaFile[] = "/dev/null";
constexpr char kNoCaDir[] = "/dev/null/none";

void keepVariable(const char *name, int *had, std::string *value) {
  const char *v = std::getenv(name);
  *had = v != nullptr ? 1 : 0;
  value->assign(v != nullptr ? v : "");
}

void restoreVariable(const char *name, int had, const std::string &value) {
  if (had) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

void holdCaStore(CASTOREHOLD *hold, const CONNOPTIONS *co) {
  if (hold->held || co == nullptr) return;
  const bool checksNoChain = (co->tlsmode == kTlsPreferred || co->tlsmode == kTlsRequired) &&
                             co->tlsca[0] == 0 && co->tlscadir[0] == 0 && !readsOptionFiles(co);
  if (!checksNoChain) return;
  keepVariable("SSL_CERT_FILE", &hold->hadfile, &hold->file);
  keepVariable("SSL_CERT_DIR", &hold->haddir, &hold->dir);
  setenv("SSL_CERT_FILE", kNoCaFile, 1);
  setenv("SSL_CERT_DIR", kNoCaDir, 1);
  hold->held = 1;
}

void releaseCaStore(CASTOREHOLD *hold) {
  if (!hold->held) return;
  restoreVariable("SSL_CERT_FILE", hold->hadfile, hold->file);
  restoreVariable("SSL_CERT_DIR", hold->haddir, hold->dir);
  hold->held = 0;
}
