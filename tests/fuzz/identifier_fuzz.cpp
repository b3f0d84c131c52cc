// Fuzzes the quoting of identifiers. Properties: any bytes quoted for MySQL
// read back as one identifier that takes the whole quoted text and gives the
// bytes back; the plain SQL form is the bytes themselves only for a regular
// identifier, and otherwise reads back the same way; a name the user wrote,
// quoted part by part, reads back part by part, and quoting it again leaves
// it as it is in both forms (a table= already quoted keeps working).
#include <string>
#include <vector>

#include "db/sql_names.h"
#include "fuzz_support.h"

namespace {

void checkOneName(const std::string &name) {
  std::string q;
  appendMysqlName(&q, name.data(), name.size());
  std::string back = "junk";
  FUZZ_CHECK(readQuotedName(q.data(), q.size(), &back) == q.size());
  FUZZ_CHECK(back == name);

  std::string p;
  appendPlainName(&p, name.data(), name.size());
  if (name.empty()) {
    FUZZ_CHECK(p.empty());
  } else if (isRegularName(name.data(), name.size())) {
    FUZZ_CHECK(p == name);
  } else {
    FUZZ_CHECK(p[0] == '"');
    FUZZ_CHECK(readQuotedName(p.data(), p.size(), &back) == p.size());
    FUZZ_CHECK(back == name);
  }
}

// Reads a dot-separated list of quoted identifiers that must take all of s.
std::vector<std::string> readQuotedList(const std::string &s) {
  std::vector<std::string> names;
  size_t pos = 0;
  for (;;) {
    std::string name;
    const size_t n = readQuotedName(s.data() + pos, s.size() - pos, &name);
    FUZZ_CHECK(n > 0);
    names.push_back(name);
    pos += n;
    if (pos == s.size()) return names;
    FUZZ_CHECK(s[pos] == '.');
    ++pos;
  }
}

void checkUserName(const std::string &written) {
  const std::vector<NamePart> parts = splitUserName(written.data(), written.size());
  FUZZ_CHECK(!parts.empty());
  std::string q;
  appendMysqlUserName(&q, written.data(), written.size());
  const std::vector<std::string> names = readQuotedList(q);
  FUZZ_CHECK(names.size() == parts.size());
  for (size_t i = 0; i < names.size(); ++i) FUZZ_CHECK(names[i] == parts[i].name);
  std::string again;
  appendMysqlUserName(&again, q.data(), q.size());
  FUZZ_CHECK(again == q);

  std::string plain;
  appendPlainUserName(&plain, written.data(), written.size());
  std::string plainAgain;
  appendPlainUserName(&plainAgain, plain.data(), plain.size());
  FUZZ_CHECK(plainAgain == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  checkOneName(input);
  checkUserName(input);
  // The check of characters that hide a back quote reads only inside the name.
  for (const char *cs : {"gbk", "big5", "sjis", "utf8mb4"}) {
    rdfuzz::CText name(data, size);
    backQuoteHidesInCharacter(name.str(), name.len, cs);
  }
  return 0;
}
