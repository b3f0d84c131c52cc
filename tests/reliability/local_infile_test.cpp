// A server that answers plain queries with a request for a local file (LOAD
// DATA LOCAL INFILE's 0xFB packet) must get nothing from the sessions that
// do not serve a copy, and from the copy's target session only the rows of
// the query, never the file it names. The server here is the test's own: it
// speaks just enough of the protocol (handshake v10, any log-on accepted,
// every COM_QUERY answered with the request, every prepare refused) and
// records what each session sends back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using rdtest::runRowdrain;

// One connection's reading of packets: length (3 bytes), sequence, payload.
class PacketStream {
 public:
  explicit PacketStream(int fd) : fd_(fd) {}
  bool read(std::string *payload, unsigned char *seq) {
    unsigned char head[4];
    if (!readAll(head, 4)) return false;
    const size_t len = head[0] | head[1] << 8 | head[2] << 16;
    *seq = head[3];
    payload->resize(len);
    return len == 0 || readAll(reinterpret_cast<unsigned char *>(payload->data()), len);
  }
  bool write(const std::string &payload, unsigned char seq) {
    std::string p(4, '\0');
    p[0] = static_cast<char>(payload.size() & 0xff);
    p[1] = static_cast<char>(payload.size() >> 8 & 0xff);
    p[2] = static_cast<char>(payload.size() >> 16 & 0xff);
    p[3] = static_cast<char>(seq);
    p += payload;
    return ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
  }

 private:
  bool readAll(unsigned char *p, size_t n) {
    while (n > 0) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20000) <= 0) return false;  // a silent client ends the session
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fd_;
};

std::string le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

std::string handshake() {
  // Protocol 41, secure connection, plugin auth, local files; no SSL.
  const unsigned caps = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0080 | 0x0200 | 0x2000 | 0x8000 |
                        0x10000 | 0x20000 | 0x40000 | 0x80000;
  std::string p;
  p += '\x0a';
  p += std::string("5.5.5-10.11.99-fake") + '\0';
  p += std::string("\x01\x00\x00\x00", 4);  // connection id
  p += "abcdefgh";                          // scramble, first part
  p += '\0';
  p += le16(caps & 0xffff);
  p += '\x2d';  // utf8mb4_general_ci
  p += le16(0x0002);
  p += le16(caps >> 16);
  p += static_cast<char>(21);
  p += std::string(10, '\0');
  p += std::string("ijklmnopqrst") + '\0';  // scramble, second part
  p += std::string("mysql_native_password") + '\0';
  return p;
}

const std::string kOk("\x00\x00\x00\x02\x00\x00\x00", 7);

// What the server saw of one session.
struct SessionLog {
  std::vector<std::string> queries;  // every COM_QUERY text
  std::vector<std::string> served;   // the bytes sent back for each file request
};

class FileRequestingServer {
 public:
  explicit FileRequestingServer(const std::string &filename) : filename_(filename) {
    listen_ = rdtest::listenOnLoopback(&port_, 16);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FileRequestingServer() { stop(); }
  int port() const { return port_; }
  // Stops accepting and waits for every session to end.
  std::vector<SessionLog> stop() {
    if (listen_ >= 0) {
      shutdown(listen_, SHUT_RDWR);
      close(listen_);
      listen_ = -1;
      acceptor_.join();
      for (std::thread &t : sessions_) t.join();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    return logs_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      pollfd pfd{listen_, POLLIN, 0};
      if (poll(&pfd, 1, 200) < 0) return;
      if (listen_ < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
      if (!(pfd.revents & POLLIN)) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      sessions_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    PacketStream io(fd);
    SessionLog log;
    std::string p;
    unsigned char seq = 0;
    if (io.write(handshake(), 0) && io.read(&p, &seq) && io.write(kOk, seq + 1)) {
      while (io.read(&p, &seq) && !p.empty() && p[0] != '\x01') {
        if (p[0] == '\x03') {
          log.queries.push_back(p.substr(1));
          // "Send me this file"; the client's packets up to an empty one are
          // what it sends for it.
          if (!io.write('\xfb' + filename_, seq + 1)) break;
          std::string data;
          bool ended = false;
          while (io.read(&p, &seq)) {
            if (p.empty()) {
              ended = true;
              break;
            }
            data += p;
          }
          log.served.push_back(data);
          if (!ended || !io.write(kOk, seq + 1)) break;
        } else if (p[0] == '\x16') {
          io.write(std::string("\xff\x28\x04#42000", 9) + "prepare refused", seq + 1);
        } else {
          io.write(kOk, seq + 1);
        }
      }
    }
    close(fd);
    std::lock_guard<std::mutex> hold(mutex_);
    logs_.push_back(log);
  }

  std::string filename_;
  int listen_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::mutex mutex_;
  std::vector<SessionLog> logs_;
};

class LocalInfile : public ::testing::Test {
 protected:
  void SetUp() override {
    secretFile_ = dir_.file("secret.txt");
    rdtest::writeFile(secretFile_, "rowdrain-secret-line\n");
    db_.sql().exec(
        "CREATE TABLE s (id INT PRIMARY KEY, v VARCHAR(20)); INSERT INTO s VALUES (1, 'one'), (2, "
        "'two')");
  }
  std::string fakeLogon(const FileRequestingServer &fake) {
    return "root/pw@127.0.0.1:" + std::to_string(fake.port()) + ":fake";
  }
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
  std::string secretFile_;
};

TEST_F(LocalInfile, SourceSessionsOfAnUnloadSendNothing) {
  for (const std::string &named : {secretFile_, std::string("/etc/passwd")}) {
    SCOPED_TRACE(named);
    FileRequestingServer fake(named);
    auto r = runRowdrain(
        {"user=" + fakeLogon(fake), "query=select id, v from s", "file=" + dir_.file("out.txt")},
        "", dir_.path());
    EXPECT_NE(r.status, 0) << r.out;
    auto logs = fake.stop();
    ASSERT_FALSE(logs.empty());
    size_t requests = 0;
    for (const SessionLog &log : logs) {
      for (const std::string &data : log.served) {
        ++requests;
        EXPECT_TRUE(data.empty()) << "a source session sent " << data.size() << " bytes for "
                                  << named;
      }
    }
    EXPECT_GT(requests, 0u) << "the program never sent a plain query";
  }
}

TEST_F(LocalInfile, CopyFromAFileRequestingSourceSendsNothing) {
  rdtest::TestDatabase target(2);
  target.sql().exec("CREATE TABLE s (id INT PRIMARY KEY, v VARCHAR(20))");
  FileRequestingServer fake(secretFile_);
  auto r = runRowdrain(
      {"user=" + fakeLogon(fake), "load=" + target.logon(), "table=s", "query=select id, v from s"},
      "", dir_.path());
  EXPECT_NE(r.status, 0) << r.out;
  for (const SessionLog &log : fake.stop()) {
    for (const std::string &data : log.served) {
      EXPECT_TRUE(data.empty()) << "a source session sent " << data.size() << " bytes";
    }
  }
  EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM s"), "0");
}

TEST_F(LocalInfile, CopyTargetGetsTheQueryRowsNeverTheNamedFile) {
  FileRequestingServer fake(secretFile_);
  auto r = runRowdrain({"user=" + db_.logon(), "load=" + fakeLogon(fake), "table=s",
                        "charset=utf8mb4", "query=select id, v from s order by id"},
                       "", dir_.path());
  auto logs = fake.stop();
  size_t requests = 0;
  bool loadData = false;
  for (const SessionLog &log : logs) {
    for (const std::string &q : log.queries) loadData = loadData || q.rfind("LOAD DATA", 0) == 0;
    for (const std::string &data : log.served) {
      ++requests;
      EXPECT_EQ(data, "1\tone\n2\ttwo\n") << r.out;
    }
  }
  EXPECT_GT(requests, 0u) << r.out;
  EXPECT_TRUE(loadData) << r.out;
}

}  // namespace
