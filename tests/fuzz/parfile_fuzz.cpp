// Fuzzes the parameter-file reader against a model of its rules: a line that
// begins with white space (an empty line too) continues the option before
// it, any other line begins a new one, trailing blanks, tabs, carriage
// returns and line feeds of every line are dropped, and each joined option
// goes to the keyword parser. A file with a zero byte, with an option
// longer than the join buffer, or with a text value longer than its field,
// must be refused instead.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rowdrain/cmd_options.h"
#include "rowdrain/keyword_parser.h"
#include "rowdrain/option_sources.h"

namespace {

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isTrimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string> modelOptions(const std::string &file) {
  std::vector<std::string> options;
  std::string join;
  size_t start = 0;
  while (start < file.size()) {
    size_t nl = file.find('\n', start);
    std::string line = file.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // An empty line's first character is its line feed: white space.
    const bool continues = line.empty() || isBlank(static_cast<unsigned char>(line[0]));
    while (!line.empty() && isTrimmed(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (continues) {
      join += line;
    } else {
      if (!join.empty()) options.push_back(join);
      join = line;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (!join.empty()) options.push_back(join);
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
  const std::vector<std::string> options = modelOptions(file);
  bool tooLong = false;
  for (const std::string &o : options) {
    tooLong = tooLong || o.size() > kMaxOptionLen;
    // A text value that would have to be cut is refused too.
    OPTIONPOS pos;
    getCommandValue(reinterpret_cast<const text *>(o.c_str()), &pos);
    const int limit = plainValueLimit(&pos);
    tooLong = tooLong || (limit >= 0 && pos.vlen > limit);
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
