// The log-on string grammar: the seven parts, the host chosen from a list by
// the worker number, refused strings, and the password span found for
// blanking it out of the process arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "db/session.h"

namespace {

struct LogonCase {
  std::string input;
  int slaveid;
  bool refused;
  std::string user, pass, hostlist, host, port, dbid, socket;
};

const LogonCase kLogonCases[] = {
    // input, slaveid, refused, user, pass, hostlist, host, port, dbid, socket
    {"", 1, false, "", "", "", "", "", "", ""},
    {"scott@db1:3307:sales", 1, false, "scott", "", "db1", "db1", "3307", "sales", ""},
    {"scott/tiger", 1, false, "scott", "tiger", "", "", "", "", ""},
    {"scott", 1, false, "", "", "", "", "", "", ""},
    {"scott/tiger@h:1:d", 1, false, "scott", "tiger", "h", "h", "1", "d", ""},
    {"u/@h", 1, false, "u", "", "h", "h", "", "", ""},
    {"u/p@", 1, false, "u", "p", "", "", "", "", ""},
    {"u/p/q@h", 1, false, "u", "p/q", "h", "h", "", "", ""},
    {"u@h@x:1", 1, false, "u", "", "h@x", "h@x", "1", "", ""},
    {"u/p@h@x", 1, false, "u", "p", "h@x", "h@x", "", "", ""},
    // Quotes stay in the texts sent; inside them "@" does not end a piece.
    {"rdq/\"p@ss\"@127.0.0.1:3306:db", 1, false, "rdq", "\"p@ss\"", "127.0.0.1", "127.0.0.1",
     "3306", "db", ""},
    {"\"u@x\"@h", 1, false, "\"u@x\"", "", "h", "h", "", "", ""},
    {"\"u@x\"", 1, false, "", "", "", "", "", "", ""},
    // A "/" inside quotes still ends the user name; the quote state carries on.
    {"\"a/b\"/pw@h", 1, false, "\"a", "b\"/pw", "h", "h", "", "", ""},
    {"\"a/b@h", 1, false, "\"a", "b@h", "", "", "", "", ""},
    // Host part fields.
    {"u@:3306", 1, false, "u", "", "", "", "3306", "", ""},
    {"u@h::db", 1, false, "u", "", "h", "h", "", "db", ""},
    {"u@::db:/run/s.sock", 1, false, "u", "", "", "", "", "db", "/run/s.sock"},
    {"u@h:1:d:/s:more:x", 1, false, "u", "", "h", "h", "1", "d", "/s"},
    {"u@h:65535", 1, false, "u", "", "h", "h", "65535", "", ""},
    {"u@h:1", 1, false, "u", "", "h", "h", "1", "", ""},
    {"u@h:03307:d", 1, false, "u", "", "h", "h", "03307", "d", ""},
    {"u@h:65536", 1, true, "", "", "", "", "", "", ""},
    // A port that is not a plain decimal number 1..65535 would reach another
    // port (the library's default for 0 and for what it cannot read).
    {"u/secret@h:33x", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h:x", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h: 3307:d", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h:3307 :d", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h:O3307:d", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h:-3307:d", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h:+3307:d", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h:3307junk:d", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h:0x0ceb:d", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h:0:d", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@h:000:d", 1, true, "", "", "", "", "", "", ""},
    {"u@h:99999999999999999999", 1, true, "", "", "", "", "", "", ""},
    // A bracketed IPv6 address: its colons cut nothing, the brackets go.
    {"u/p@[::1]:3306:db", 1, false, "u", "p", "[::1]", "::1", "3306", "db", ""},
    {"u@[::1]", 1, false, "u", "", "[::1]", "::1", "", "", ""},
    {"u@[fe80::1%lo]::db:/s", 1, false, "u", "", "[fe80::1%lo]", "fe80::1%lo", "", "db", "/s"},
    {"u@h0,[::1]:3307", 1, false, "u", "", "h0,[::1]", "::1", "3307", "", ""},
    {"u@h0,[::1]:3307", 2, false, "u", "", "h0,[::1]", "h0", "3307", "", ""},
    {"u@[::1", 1, false, "u", "", "[::1", "[::1", "", "", ""},
    {"u@h:1:[d:x]", 1, false, "u", "", "h", "h", "1", "[d", "x]"},
    // Host lists.
    {"u@h0,h1,h2:3306", 4, false, "u", "", "h0,h1,h2", "h1", "3306", "", ""},
    {"u@h0,h1,h2:3306", 1, false, "u", "", "h0,h1,h2", "h1", "3306", "", ""},
    {"u@h0,h1,h2:3306", 3, false, "u", "", "h0,h1,h2", "h0", "3306", "", ""},
    {"u@h0,h1,h2:3306", 0, false, "u", "", "h0,h1,h2", "h0", "3306", "", ""},
    {"u@h0,h1,h2", -1, false, "u", "", "h0,h1,h2", "h2", "", "", ""},
    {"u@h0,h1,h2", -3, false, "u", "", "h0,h1,h2", "h0", "", "", ""},
    {"u@h0,,h2", 1, false, "u", "", "h0,,h2", "", "", "", ""},
    {"u@h0,,h2", 2, false, "u", "", "h0,,h2", "h2", "", "", ""},
    {"u@h0,h1,", 1, false, "u", "", "h0,h1,", "h1", "", "", ""},
    {"u@h0,h1,", 2, false, "u", "", "h0,h1,", "h0", "", "", ""},
    {"u@h0,", 7, false, "u", "", "h0,", "h0", "", "", ""},
    {"u@,h1", 2, false, "u", "", ",h1", "", "", "", ""},
    {"u@,", 1, false, "u", "", ",", "", "", "", ""},
    {"u@a,b,c,d,e,f,g,h,i,j", 9, false, "u", "", "a,b,c,d,e,f,g,h,i,j", "j", "", "", ""},
    {"u@a,b,c,d,e,f,g,h,i,j,", 19, false, "u", "", "a,b,c,d,e,f,g,h,i,j,", "j", "", "", ""},
    {"u/secret@a,b,c,d,e,f,g,h,i,j,k", 1, true, "", "", "", "", "", "", ""},
    {"u/secret@a,b,c,d,e,f,g,h,i,j,,", 1, true, "", "", "", "", "", "", ""},
    // Longer than the option fields can hold.
    {"u/secret@" + std::string(122, 'h'), 1, false, "u", "secret", std::string(122, 'h'),
     std::string(122, 'h'), "", "", ""},
    {"u/secret@" + std::string(123, 'h'), 1, true, "", "", "", "", "", "", ""},
};

TEST(LogonString, SplitsPartsAndChoosesHost) {
  for (const LogonCase &c : kLogonCases) {
    SCOPED_TRACE("log-on string \"" + c.input + "\", slaveid " + std::to_string(c.slaveid));
    LOGONPARTS parts;
    std::memset(&parts, 'z', sizeof parts);
    const char *why = "unset";
    int rc = splitLogonString(c.input.c_str(), c.slaveid, &parts, &why);
    if (c.refused) {
      EXPECT_NE(rc, 0);
      ASSERT_NE(why, nullptr);
      EXPECT_EQ(std::string(why).rfind("ERROR -- ", 0), 0u) << why;
      EXPECT_EQ(std::string(why).find("secret"), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(why, nullptr);
    EXPECT_EQ(parts.o_user, c.user);
    EXPECT_EQ(parts.o_pass, c.pass);
    EXPECT_EQ(parts.o_hostlist, c.hostlist);
    EXPECT_EQ(parts.o_host, c.host);
    EXPECT_EQ(parts.o_port, c.port);
    EXPECT_EQ(parts.o_dbid, c.dbid);
    EXPECT_EQ(parts.o_socket, c.socket);

    // The span the driver blanks out is the password that is sent.
    size_t start = 99, len = 99;
    int found = findPasswordSpan(c.input.c_str(), &start, &len);
    EXPECT_EQ(found, c.pass.empty() ? 0 : 1);
    if (found) {
      EXPECT_EQ(c.input.substr(start, len), c.pass);
    }
  }
}

TEST(LogonString, CopyHostnameCountsBytesWithoutTerminator) {
  char dest[16];
  std::memset(dest, 0, sizeof dest);
  dest[5] = 'Z';  // past the copied bytes nothing is written
  EXPECT_EQ(copyHostname(dest, "ab,cde,f", 1), 3);
  EXPECT_EQ(std::string(dest, 6), std::string("cde\0\0Z", 6));
  char dest2[16] = {};
  EXPECT_EQ(copyHostname(dest2, "a,b,c,d,e,f,g,h,i,j,k", 0), -1);
  EXPECT_EQ(dest2[0], 0);
}

TEST(LogonString, PasswordSpanMatchesSplitForArbitraryText) {
  // Every text of the awkward characters, however malformed: splitting never
  // fails for a short string, and the password span is the password sent.
  const char alphabet[] = {'a', 'b', '/', '@', '"', ':', ','};
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 40, ' ');
    for (char &ch : s) ch = alphabet[rng() % sizeof alphabet];
    LOGONPARTS parts;
    const char *why = nullptr;
    int rc = splitLogonString(s.c_str(), static_cast<int>(rng() % 7) - 3, &parts, &why);
    if (rc != 0) {
      // Only a list of more than ten hosts, or a port with other characters
      // than digits, is refused at this length.
      const std::string w = why;
      EXPECT_TRUE(w.find("more than 10 hosts") != std::string::npos ||
                  w == "ERROR -- the port of the log-on string is not a number")
          << s << ": " << w;
      continue;
    }
    size_t start = 0, len = 0;
    if (findPasswordSpan(s.c_str(), &start, &len)) {
      ASSERT_LE(start + len, s.size()) << s;
      EXPECT_EQ(s.substr(start, len), parts.o_pass) << s;
      EXPECT_EQ(s[start - 1], '/') << s;
    } else {
      EXPECT_STREQ(parts.o_pass, "") << s;
    }
  }
}

}  // namespace
