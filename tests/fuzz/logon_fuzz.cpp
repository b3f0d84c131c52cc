// Fuzzes the log-on string splitter against a model of its grammar
// USER/PASSWORD@HOSTLIST:PORT:DB:SOCKET (a "/" always ends the user name, an
// "@" only outside double quotes; the colons of a bracketed IPv6 address in
// the host list cut nothing, and the chosen host loses its brackets; the
// host chosen by worker number; a port empty or a number 1..65535), and
// checks that the password span used to hide passwords in the process list
// covers exactly the password that is sent.
#include <string>
#include <vector>

#include "db/session.h"
#include "fuzz_support.h"

namespace {

struct Parts {
  std::string user, pass, hostlist, port, db, socket, host;
  bool refused = false;
};

Parts modelSplit(const std::string &s, int slaveid) {
  Parts p;
  if (s.size() > 131) {
    p.refused = true;
    return p;
  }
  bool inquote = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '"') inquote = !inquote;
    if (s[i] == '/' || (s[i] == '@' && !inquote)) break;
  }
  if (i == s.size()) return p;
  p.user = s.substr(0, i);
  std::string hostpart;
  bool hasHost = false;
  if (s[i] == '@') {
    hasHost = true;
    hostpart = s.substr(i + 1);
  } else {
    size_t j = i + 1;
    for (; j < s.size(); ++j) {
      if (s[j] == '"') inquote = !inquote;
      if (s[j] == '@' && !inquote) break;
    }
    p.pass = s.substr(i + 1, j - i - 1);
    if (j < s.size()) {
      hasHost = true;
      hostpart = s.substr(j + 1);
    }
  }
  if (!hasHost) return p;
  std::string *fields[4] = {&p.hostlist, &p.port, &p.db, &p.socket};
  size_t from = 0;
  for (int f = 0; f < 4 && from <= hostpart.size(); ++f) {
    size_t to = from;
    bool inbracket = false;
    for (; to < hostpart.size(); ++to) {
      if (hostpart[to] == ':' && !inbracket) break;
      if (f == 0 && hostpart[to] == '[') inbracket = true;
      if (hostpart[to] == ']') inbracket = false;
    }
    *fields[f] = hostpart.substr(from, to - from);
    from = to + 1;
  }
  // A port is empty, or only digits of a number 1..65535.
  unsigned long port = 0;
  for (char c : p.port) {
    if (c < '0' || c > '9') {
      p.refused = true;
      return p;
    }
    if (port <= 65535) port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!p.port.empty() && (port < 1 || port > 65535)) {
    p.refused = true;
    return p;
  }
  if (p.hostlist.empty()) return p;
  std::vector<std::string> hosts;
  size_t start = 0;
  for (;;) {
    size_t comma = p.hostlist.find(',', start);
    if (comma == std::string::npos) {
      hosts.push_back(p.hostlist.substr(start));
      break;
    }
    hosts.push_back(p.hostlist.substr(start, comma - start));
    start = comma + 1;
    if (start == p.hostlist.size()) break;  // a final comma adds no host
  }
  if (hosts.size() > static_cast<size_t>(kMaxHosts)) {
    p.refused = true;
    return p;
  }
  int n = static_cast<int>(hosts.size());
  int chosen = ((slaveid % n) + n) % n;
  p.host = hosts[static_cast<size_t>(chosen)];
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']')
    p.host = p.host.substr(1, p.host.size() - 2);
  return p;
}

template <size_t N>
std::string part(const char (&field)[N]) {
  FUZZ_CHECK(std::memchr(field, 0, N) != nullptr);
  return std::string(field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  rdfuzz::Reader r{data, size};
  const int slaveid = static_cast<int>(static_cast<int8_t>(r.byte()));
  const rdfuzz::CText s(r.data, r.size);

  LOGONPARTS parts;
  const char *why = nullptr;
  const int rc = splitLogonString(s.str(), slaveid, &parts, &why);
  const Parts want = modelSplit(std::string(s.str(), s.len), slaveid);
  FUZZ_CHECK((rc != 0) == want.refused);
  if (rc != 0) {
    FUZZ_CHECK(why != nullptr && why[0] != 0);
    return 0;
  }
  FUZZ_CHECK(part(parts.o_user) == want.user);
  FUZZ_CHECK(part(parts.o_pass) == want.pass);
  FUZZ_CHECK(part(parts.o_hostlist) == want.hostlist);
  FUZZ_CHECK(part(parts.o_port) == want.port);
  FUZZ_CHECK(part(parts.o_dbid) == want.db);
  FUZZ_CHECK(part(parts.o_socket) == want.socket);
  FUZZ_CHECK(part(parts.o_host) == want.host);

  size_t start = 0, len = 0;
  if (findPasswordSpan(s.str(), &start, &len)) {
    FUZZ_CHECK(start + len <= s.len);
    FUZZ_CHECK(std::string(s.str() + start, len) == want.pass);
  } else {
    FUZZ_CHECK(want.pass.empty());
  }
  return 0;
}
