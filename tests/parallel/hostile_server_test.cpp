// A server that describes prepared statements with other parameter or result
// counts than their text has: the program must refuse to bind them (the
// client library would read as many bind records as the server says). The
// server is a small fake on loopback that speaks just enough of the client
// protocol for a log-on and the statements of a key-range split.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

// Counts the fake gives a prepared statement whose text holds match.
struct Described {
  std::string match;
  int params;
  int fields;
};

std::string int2(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string int4(unsigned v) { return int2(v & 0xffff) + int2(v >> 16); }
std::string lenenc(const std::string &s) { return static_cast<char>(s.size()) + s; }

// One column definition (also used for parameter definitions): a VARCHAR.
std::string columnDef(const std::string &name) {
  return lenenc("def") + lenenc("d") + lenenc("t") + lenenc("t") + lenenc(name) + lenenc(name) +
         '\x0c' + int2(28) + int4(80) + '\xfd' + int2(0) + '\0' + int2(0);
}
const std::string kEof = std::string("\xfe") + int2(0) + int2(2);
const std::string kOk = std::string("\x00\x00\x00", 3) + int2(2) + int2(0);

class FakeServer {
 public:
  explicit FakeServer(std::vector<Described> described) : described_(std::move(described)) {
    listener_ = rdtest::listenOnLoopback(&port_, 4);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread &t : sessions_) t.join();
    close(listener_);
  }
  int port() const { return port_; }
  // Texts of the prepared statements that were executed.
  std::vector<std::string> executed() {
    std::lock_guard<std::mutex> lock(mu_);
    return executed_;
  }

 private:
  bool readAll(int fd, char *buf, size_t n) {
    while (n > 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        if (stop_) return false;
        continue;
      }
      ssize_t r = read(fd, buf, n);
      if (r <= 0) return false;
      buf += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  bool readPacket(int fd, std::string *payload, unsigned *seq) {
    char h[4];
    if (!readAll(fd, h, 4)) return false;
    size_t n = static_cast<unsigned char>(h[0]) | static_cast<unsigned char>(h[1]) << 8 |
               static_cast<unsigned char>(h[2]) << 16;
    *seq = static_cast<unsigned char>(h[3]);
    payload->assign(n, '\0');
    return readAll(fd, payload->data(), n);
  }
  void send(int fd, unsigned *seq, const std::string &payload) {
    std::string p = int2(payload.size() & 0xffff) + static_cast<char>(payload.size() >> 16) +
                    static_cast<char>((*seq)++ & 0xff) + payload;
    // A client that went away must not end the test with SIGPIPE.
    if (::send(fd, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size()))
      stop_ = true;
  }
  void sendError(int fd, unsigned *seq, const std::string &message) {
    send(fd, seq, std::string("\xff") + int2(1105) + "#HY000" + message);
  }

  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      // Each connection on its own: a run may hold one open while it opens
      // the next.
      sessions_.emplace_back([this, fd] {
        session(fd);
        close(fd);
      });
    }
  }

  void session(int fd) {
    const unsigned caps =
        0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000;
    std::string hello = std::string("\x0a") + "10.11.6-fake" + '\0' + int4(7) + "abcdefgh" + '\0' +
                        int2(caps & 0xffff) + '\x1c' + int2(2) + int2(caps >> 16) + '\x15' +
                        std::string(10, '\0') + "ijklmnopqrst" + '\0' + "mysql_native_password" +
                        '\0';
    unsigned seq = 0;
    send(fd, &seq, hello);
    std::string in;
    if (!readPacket(fd, &in, &seq)) return;
    ++seq;
    send(fd, &seq, kOk);
    std::map<unsigned, std::string> stmts;
    unsigned nextId = 1;
    while (readPacket(fd, &in, &seq) && !in.empty()) {
      seq = 1;
      const char cmd = in[0];
      const std::string arg = in.substr(1);
      if (cmd == 0x01) return;  // COM_QUIT
      if (cmd == 0x03 || cmd == 0x0e || cmd == 0x1a) {
        send(fd, &seq, kOk);  // COM_QUERY (the set-up statements), COM_PING, COM_STMT_RESET
      } else if (cmd == 0x16) {
        prepare(fd, &seq, arg, nextId, &stmts);
        ++nextId;
      } else if (cmd == 0x17) {
        const unsigned id = static_cast<unsigned char>(arg[0]) | static_cast<unsigned char>(arg[1])
                                                                     << 8;
        const std::string sql = stmts[id];
        {
          std::lock_guard<std::mutex> lock(mu_);
          executed_.push_back(sql);
        }
        execute(fd, &seq, sql);
      } else if (cmd != 0x19) {  // COM_STMT_CLOSE has no answer
        sendError(fd, &seq, "not served by the fake");
      }
    }
  }

  void prepare(int fd, unsigned *seq, const std::string &sql, unsigned id,
               std::map<unsigned, std::string> *stmts) {
    // The counts the text has, unless the test says otherwise.
    int params = 0;
    for (char c : sql) params += c == '?' ? 1 : 0;
    int fields = 1;
    for (const Described &d : described_) {
      if (sql.find(d.match) == std::string::npos) continue;
      params = d.params;
      fields = d.fields;
    }
    (*stmts)[id] = sql;
    send(fd, seq, std::string("\x00", 1) + int4(id) + int2(fields) + int2(params) + '\0' + int2(0));
    if (params > 0) {
      for (int i = 0; i < params; ++i) send(fd, seq, columnDef("?"));
      send(fd, seq, kEof);
    }
    if (fields > 0) {
      for (int i = 0; i < fields; ++i) send(fd, seq, columnDef("k"));
      send(fd, seq, kEof);
    }
  }

  // The extremes of the key; anything else fails.
  void execute(int fd, unsigned *seq, const std::string &sql) {
    const bool asc = sql.find(" ASC ") != std::string::npos;
    const bool desc = sql.find(" DESC ") != std::string::npos;
    if (!asc && !desc) {
      sendError(fd, seq, "not served by the fake");
      return;
    }
    send(fd, seq, std::string(1, '\x01'));
    send(fd, seq, columnDef("k"));
    send(fd, seq, kEof);
    send(fd, seq, std::string("\x00\x00", 2) + lenenc(asc ? "a" : "z"));
    send(fd, seq, kEof);
  }

  std::vector<Described> described_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> sessions_;
  std::mutex mu_;
  std::vector<std::string> executed_;
};

TEST(HostileServer, StatementsDescribedWithOtherCountsAreNeverBound) {
  struct Case {
    const char *label;
    Described described;
    std::string message;
  };
  rdtest::TempDir dir;
  const std::string strcmp = "the key text comparison with ";
  const std::string extremes = "a statement of the key ranges with ";
  const Case cases[] = {
      {"more parameters", {"STRCMP", 5, 1}, strcmp + "5 parameter markers and 1 result columns"},
      {"fewer parameters", {"STRCMP", 1, 1}, strcmp + "1 parameter markers and 1 result columns"},
      {"more results", {"STRCMP", 2, 3}, strcmp + "2 parameter markers and 3 result columns"},
      {"no result", {"STRCMP", 2, 0}, strcmp + "2 parameter markers and 0 result columns"},
      {"parameters where there are none",
       {" ASC ", 3, 1},
       extremes + "3 parameter markers and 1 result columns"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FakeServer server({c.described});
    auto r = rdtest::runRowdrain({"user=u/p@127.0.0.1:" + std::to_string(server.port()) + ":d",
                                  "split=t", "splitkey=k", "degree=2", "snapshot=no",
                                  "file=" + dir.file("out_%p.txt")});
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    EXPECT_NE(r.out.find("ERROR -- the server describes " + c.message), std::string::npos) << r.out;
    for (const std::string &sql : server.executed()) {
      EXPECT_EQ(sql.find(c.described.match), std::string::npos) << "executed: " << sql;
    }
  }
  // Counts that match the texts: the comparison runs (and fails at the fake).
  FakeServer plain({});
  auto r = rdtest::runRowdrain({"user=u/p@127.0.0.1:" + std::to_string(plain.port()) + ":d",
                                "split=t", "splitkey=k", "degree=2", "snapshot=no",
                                "file=" + dir.file("out_%p.txt")});
  EXPECT_EQ(r.status, 11) << r.out << r.err;
  EXPECT_EQ(r.out.find("ERROR -- the server describes"), std::string::npos) << r.out;
  bool compared = false;
  for (const std::string &sql : plain.executed()) compared |= sql.find("STRCMP") != sql.npos;
  EXPECT_TRUE(compared);
}

}  // namespace
