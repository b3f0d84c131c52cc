// Fuzzes the parameter-file reader against a model of its rules: a line that
// begins with white space (an empty line too) continues the option before
// it, any other line begins a new one, trailing blanks, tabs, carriage
// returns and line feeds of every line are dropped, a statement (query=,
// presql=, postsql=) that ends inside a line comment is joined to the next
// line with its line feed, and each joined option goes to the keyword
// parser. A file with a zero byte, with an option longer than the join
// buffer, with a text value longer than its field or a coded value whose
// characters would be dropped, or with an escape of more than one byte,
// must be refused instead.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/sql_text.h"
#include "fuzz_support.h"
#include "rowdrain/cmd_options.h"
#include "rowdrain/keyword_parser.h"
#include "rowdrain/option_sources.h"

namespace {

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isTrimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the option text o is a statement that ends inside a "--" or "#"
// comment, read in the character set cs.
bool endsInLineComment(const std::string &o, const char *cs) {
  OPTIONPOS pos;
  getCommandValue(reinterpret_cast<const text *>(o.c_str()), &pos);
  if (!matchKeyword(&pos, "query") && !matchKeyword(&pos, "presql") &&
      !matchKeyword(&pos, "postsql"))
    return false;
  const size_t n = static_cast<size_t>(pos.vlen);
  for (size_t i = 0; i < n;) {
    const SqlSpan span = sqlSpanAt(pos.val, n, i, cs);
    if (span.kind == SqlSpanKind::kComment && span.end >= n && pos.val[i] != '/') return true;
    i = span.end > i ? span.end : i + 1;
  }
  return false;
}

// The options of the file; scratch gets each one as it ends, so that the
// comment rule reads the character set given so far.
std::vector<std::string> modelOptions(const std::string &file, CMDOPTIONS *scratch) {
  std::vector<std::string> options;
  auto take = [&](const std::string &o) {
    options.push_back(o);
    parseCommandOption(scratch, reinterpret_cast<const text *>(o.c_str()));
  };
  std::string join;
  size_t start = 0;
  while (start < file.size()) {
    size_t nl = file.find('\n', start);
    std::string line = file.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // An empty line's first character is its line feed: white space.
    const bool continues = line.empty() || isBlank(static_cast<unsigned char>(line[0]));
    if (continues) {
      if (!join.empty() &&
          endsInLineComment(join, reinterpret_cast<const char *>(scratch->charset)))
        join += '\n';
      join += line;
    } else {
      if (!join.empty()) take(join);
      join = line;
    }
    while (!join.empty() && isTrimmed(static_cast<unsigned char>(join.back()))) join.pop_back();
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (!join.empty()) take(join);
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;  // fmemopen wants at least one byte
  std::string file(reinterpret_cast<const char *>(data), size);
  FILE *fp = fmemopen(file.data(), file.size(), "rb");
  if (fp == nullptr) return 0;
  auto got = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(got.get());
  const int rc = readParameterFile(got.get(), fp, "fuzz");
  std::fclose(fp);

  const bool hasZero = file.find('\0') != std::string::npos;
  auto scratch = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(scratch.get());
  const std::vector<std::string> options = modelOptions(file, scratch.get());
  bool tooLong = false;
  for (const std::string &o : options) {
    tooLong = tooLong || o.size() > kMaxOptionLen;
    // A text value that would have to be cut is refused too, and so is a
    // coded value whose characters would be dropped, or an escape of more
    // than one byte.
    OPTIONPOS pos;
    getCommandValue(reinterpret_cast<const text *>(o.c_str()), &pos);
    const int limit = plainValueLimit(&pos);
    tooLong = tooLong || (limit >= 0 && pos.vlen > limit);
    const int coded = codedValueLimit(&pos);
    const int bytes = coded >= 0 ? decodedValueLength(&pos, coded) : 0;
    tooLong = tooLong || bytes < 0 || (matchKeyword(&pos, "escape") && bytes > 1);
  }
  if (hasZero || tooLong) {
    FUZZ_CHECK(rc != 0);
    return 0;
  }
  FUZZ_CHECK(rc == 0);
  auto want = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(want.get());
  for (const std::string &o : options) {
    parseCommandOption(want.get(), reinterpret_cast<const text *>(o.c_str()));
  }
  FUZZ_CHECK(std::memcmp(got.get(), want.get(), sizeof(CMDOPTIONS)) == 0);
  return 0;
}
