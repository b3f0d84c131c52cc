// The install target and the manual page: cmake --install into a temporary
// prefix puts the program and rowdrain.1 where man finds them, the installed
// program runs, and man renders the page without a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::runShell;

TEST(Install, ProgramAndManualPageGoUnderThePrefix) {
  rdtest::TempDir prefix;
  auto inst = runShell(std::string("'") + ROWDRAIN_CMAKE_COMMAND + "' --install '" +
                       ROWDRAIN_BUILD_DIR + "' --prefix '" + prefix.path() + "'");
  ASSERT_EQ(inst.status, 0) << inst.out << inst.err;

  const std::string bin = prefix.file("bin/rowdrain");
  struct stat st {};
  ASSERT_EQ(stat(bin.c_str(), &st), 0) << inst.out;
  EXPECT_TRUE((st.st_mode & S_IXUSR) != 0);
  auto usage = runShell("'" + bin + "'");
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.out.find("Usage: ROWDRAIN keyword=value"), std::string::npos) << usage.out;

  const std::string page = prefix.file("share/man/man1/rowdrain.1");
  ASSERT_TRUE(rdtest::fileExists(page)) << inst.out;
  EXPECT_TRUE(readFile(page) == readFile(rdtest::sourceDir() + "/rowdrain.1"));

  // man finds it by name under the prefix and renders it without warnings.
  auto man = runShell("MANWIDTH=80 man --warnings -E UTF-8 -M '" + prefix.file("share/man") +
                      "' rowdrain");
  EXPECT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.err, "");
  for (const char *section :
       {"NAME", "SYNOPSIS", "LOG-ON STRING", "KEYWORDS", "FILE NAMES", "EXIT STATUS", "EXAMPLES"}) {
    EXPECT_NE(man.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  for (const std::string &line : rdtest::splitLines(man.out)) EXPECT_LE(line.size(), 80u) << line;
}

// The page names every keyword of this program that README lists.
TEST(Install, ManualPageNamesEveryOwnKeyword) {
  const std::string readme = readFile(rdtest::sourceDir() + "/README.md");
  const size_t start = readme.find("## Keywords of this program beyond the classic list");
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("\n## ", start + 1);
  auto man = runShell("MANWIDTH=200 man -E UTF-8 -l '" + rdtest::sourceDir() + "/rowdrain.1'");
  ASSERT_EQ(man.status, 0) << man.err;
  int listed = 0;
  for (const std::string &line : rdtest::splitLines(readme.substr(start, end - start))) {
    if (line.rfind("- `", 0) != 0) continue;
    const std::string kw = line.substr(3, line.find_first_of("=`", 3) - 3);
    EXPECT_NE(man.out.find(kw + "="), std::string::npos) << kw;
    ++listed;
  }
  EXPECT_GE(listed, 6);
}

}  // namespace
