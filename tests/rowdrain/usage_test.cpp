// The usage text, byte for byte, and the status of a run that prints it.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

const char kTail[] =
    "\n"
    "  for field and record, you can use '0x' to specify hex character code,\n"
    "  \\r=0x0d \\n=0x0a |=0x7c ,=0x2c, \\t=0x09, :=0x3a, #=0x23, \"=0x22 '=0x27 \n"
    "\n";

const char kShortList[] =
    "Usage: ROWDRAIN keyword=value [,keyword=value,...]\n"
    "\n"
    "Valid Keywords:\n"
    "   user    = username/password@tnsname\n"
    "   sql     = SQL file name\n"
    "   query   = select statement\n"
    "   field   = separator string between fields\n"
    "   record  = separator string between records\n"
    "   rows    = print progress for every given rows (default, 1000000) \n"
    "   file    = output file name(default: rowdraindata.txt)\n"
    "   log     = log file name, prefix with + to append mode\n"
    "   fast    = auto tuning the session level parameters(YES)\n"
    "   text    = output type (MYSQL, CSV, MYSQLINS, ORACLEINS, FORM, SEARCH).\n"
    "   charset = character set name of the target database.\n"
    "   ncharset= national character set name of the target database.\n"
    "   parfile = read command option from parameter file \n";

// Everything after the two banner lines, whose wording is free.
std::string afterBanner(const std::string &out) {
  size_t first = out.find('\n');               // the empty first line
  size_t second = out.find('\n', first + 1);   // banner 1
  size_t third = out.find('\n', second + 1);   // banner 2
  EXPECT_EQ(first, 0u);
  return out.substr(third + 1);
}

TEST(Usage, NoArgumentsPrintsTheShortTextAndFails) {
  auto r = rdtest::runRowdrain({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(afterBanner(r.out), std::string("\n") + kShortList + kTail);
}

}  // namespace
