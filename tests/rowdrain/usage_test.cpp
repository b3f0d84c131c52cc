// The usage text, byte for byte, and the status of a run that prints it.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Runs the rowdrain binary and checks its usage text, error output and exit status. The expected
// classic text is joined from constants: an empty line, the short list, the long list when help is
// on, and the tail. afterBanner() drops the start of the output before these comparisons.
// ownPart() goes one step further and returns what follows the classic text, which the last two
// tests search for examples and compare with the keyword list in README.md. The tests share no
// state: each run is a new process, and nothing here needs a database server.
const char kTail[] =
    "\n"
    "  for field and record, you can use '0x' to specify hex character code,\n"
    "  \\r=0x0d \\n=0x0a |=0x7c ,=0x2c, \\t=0x09, :=0x3a, #=0x23, \"=0x22 '=0x27 \n"
    "\n";

// Compared byte for byte, so trailing blanks, as after "(default, 1000000)", and uneven spacing
// are part of the expected text and must survive any reformatting.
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

// Follows kShortList directly, with no empty line between them, and is expected only when help
// ends up as yes. Spellings such as "sufix" are compared as they stand, so changing one here needs
// the same change in the program.
const char kLongList[] =
    "   head    = print row header(Yes|No)\n"
    "   batch   = save to new file for every rows batch (Yes/No)\n"
    "   size    = maximum output file piece size (UNIB:MB)\n"
    "   table   = table name in the sqlldr control file\n"
    "   control = sqlldr control file and path.\n"
    "   mode    = sqlldr option, INSERT or APPEND or REPLACE or TRUNCATE \n"
    "   buffer  = sqlldr READSIZE and BINDSIZE, default 16 (MB)\n"
    "   long    = maximum long field size\n"
    "   width   = customized max column width (w1:w2:...) \n"
    "   quote   = optional quote string \n"
    "   data    = disable real data unload (NO, OFF) \n"
    "   alter   = alter session SQLs to be execute before unload \n"
    "   safe    = use large buffer to avoid ORA-24345 error (Yes|No) \n"
    "   crypt   = encrypted user information only (Yes|No) \n"
    "   sedf/t  = enable character translation function \n"
    "   null    = replace null with given value \n"
    "   escape  = escape character for special characters\n"
    "   escf/t  = escape from/to characters list \n"
    "   format  = MYSQL: MySQL Insert SQLs, SQL: Insert SQLs.\n"
    "   exec    = the command to execute the SQLs.\n"
    "   prehead = column name prefix for head line.\n"
    "   rowpre  = row prefix string for each line.\n"
    "   rowsuf  = row sufix string for each line.\n"
    "   colsep  = separator string between column name and value.\n"
    "   split   = table name for automatically parallelization.\n"
    "   splitkey= key column name for automatically parallelization.\n"
    "   degree  = parallelize data copy degree (2-128).\n"
    "   hint    = MySQL SQL hint for the Insert, for example IGNORE.\n"
    "   unique  = Unique Column List for the MySQL target table.\n"
    "   update  = Enable MySQL ON DUPLICATE SQL statement(YES/NO).\n"
    "   crack   = The crack key for the content protection.\n"
    "   uncrack = The uncrack key for the content protection.\n";

// Everything after the two banner lines, whose wording is free.
std::string afterBanner(const std::string &out) {
  // Three line ends are skipped: one for the empty line and two for the banner. For "\nA\nB\nrest"
  // they are found at 0, 2 and 4, and the result is "rest".
  size_t first = out.find('\n');              // the empty first line
  size_t second = out.find('\n', first + 1);  // banner 1
  size_t third = out.find('\n', second + 1);  // banner 2
  EXPECT_EQ(first, 0u);
  // If the third line end is missing, third is npos and third + 1 wraps to 0, so the whole output
  // comes back and the caller's comparison shows it.
  return out.substr(third + 1);
}

// The comparison is exact, so the long list or any text after the tail would fail this test as
// well.
TEST(Usage, NoArgumentsPrintsTheShortTextAndFails) {
  auto r = rdtest::runRowdrain({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(afterBanner(r.out), std::string("\n") + kShortList + kTail);
}

// Asking for help is no success either: each of these runs is expected to end with status 1,
// whichever list it prints.
TEST(Usage, RunsWithoutQueryTableOrSplitPrintTheUsage) {
  struct UsageCase {
    // Must not be empty, because args[0] labels the failure messages.
    std::vector<std::string> args;
    // Fed to standard input, for the cases that read parameters or SQL from "-".
    std::string stdin_text;
    // True when help is yes after the last setting has been applied, so the long list and the
    // program's own section are expected too.
    bool long_list;
    std::string err;  // the notes on what was not taken as written
  };
  // The cases fix how help is read: the keyword in either case, a value such as Yessir counted as
  // yes with a note, and the last setting winning, so help=yes followed by a bare help gives the
  // short text. The value may also come from a parameter file, and a logon or SQL text does not
  // stop the usage as long as help=yes is given.
  const UsageCase cases[] = {
      {{"help=yes"}, "", true, ""},
      {{"HELP=Yessir"},
       "",
       true,
       "rowdrain: help=Yessir is taken as yes (the values are yes and no)\n"},
      {{"help=ON"}, "", false, "rowdrain: help=ON is taken as no (the values are yes and no)\n"},
      {{"help"}, "", false, ""},  // a bare keyword has an empty value
      {{"help=yes", "help"}, "", false, ""},
      {{"scott/tiger@db", "help=yes"}, "", true, ""},
      {{"parfile=-"}, "user=u\nhelp=yes\n", true, ""},
      {{"sql=-", "help=yes"}, "/\nselect 1\n", true, ""},  // the "/" line ends the text at once
      {{":id=3", "field=;"}, "", false, ""},
  };
  for (const UsageCase &c : cases) {
    auto r = rdtest::runRowdrain(c.args, c.stdin_text);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    // The tail comes after the long list when there is one, so it ends the classic text in both
    // forms.
    std::string want = std::string("\n") + kShortList + (c.long_list ? kLongList : "") + kTail;
    std::string got = afterBanner(r.out);
    if (c.long_list) {
      // The classic text byte for byte, then the program's own keywords.
      ASSERT_GE(got.size(), want.size()) << c.args[0];
      EXPECT_EQ(got.substr(0, want.size()), want) << c.args[0];
      // The size check above keeps this offset within the string; substr would throw beyond its
      // end.
      std::string own = got.substr(want.size());
      // rfind with position 0 tests for a prefix: the section must start right after the classic
      // text.
      EXPECT_EQ(own.rfind("Keywords of this program:\n", 0), 0u) << own;
      for (const char *kw : {"binary",
                             "charset = (classic)",
                             "compress",
                             "contime",
                             "crypt   = (classic)",
                             "fileonly",
                             "keyfile",
                             "level",
                             "lockwait",
                             "manifest",
                             "maxlag",
                             "native",
                             "optfile",
                             "progress",
                             "rdtime",
                             "resume",
                             "snapshot",
                             "threads",
                             "tls",
                             "tlsca",
                             "tlscadir",
                             "tlscert",
                             "tlscrl",
                             "tlskey",
                             "verify",
                             "wrtime"}) {
        // The line break and three blanks tie the keyword to the start of a line, so a mention
        // inside a description does not count.
        EXPECT_NE(own.find(std::string("\n   ") + kw), std::string::npos) << kw;
      }
      EXPECT_NE(own.find("\nRefused before any data is written (exit status 14):\n"),
                std::string::npos)
          << own;
    } else {
      // Without help the output must end with the tail, so nothing of the program's own section
      // may appear.
      EXPECT_EQ(got, want) << c.args[0];
    }
  }
}

TEST(Usage, MissingParameterOrSqlFileIsRefusedBeforeTheUsage) {
  // Once skipped without a word; now the run stops, naming the file.
  struct MissingCase {
    std::vector<std::string> args;
    std::string err;
  };
  // The first case also passes help=yes, to show that an unreadable file wins over the request for
  // help.
  const MissingCase cases[] = {
      {{"parfile=/nonexistent/rowdrain.par", "help=yes"},
       "rowdrain: cannot open parameter file /nonexistent/rowdrain.par: No such file or "
       "directory\n"},
      {{"sql=/nonexistent/q.sql"},
       "rowdrain: cannot open SQL file /nonexistent/q.sql: No such file or directory\n"},
  };
  for (const MissingCase &c : cases) {
    auto r = rdtest::runRowdrain(c.args);
    EXPECT_EQ(r.status, 14) << c.args[0];
    // Standard output stays empty, without even the banner; the message goes to standard error
    // alone.
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

}  // namespace

namespace {

// The text of help=yes after the classic keyword lists.
std::string ownPart() {
  auto r = rdtest::runRowdrain({"help=yes"});
  const std::string got = afterBanner(r.out);
  const std::string classic = std::string("\n") + kShortList + kLongList + kTail;
  // ASSERT macros need a function that returns void, so a mismatch is recorded here and the
  // function goes on.
  EXPECT_EQ(got.substr(0, classic.size()), classic);
  // std::min keeps the offset valid when the output is shorter than the classic text; the result
  // is then "" and the caller's own checks fail instead of substr throwing.
  return got.substr(std::min(classic.size(), got.size()));
}

// The long help teaches every feature with an example: each needle below
// must appear in the section after the keyword lists.
TEST(Usage, LongHelpTeachesEveryFeatureByExample) {
  const std::string own = ownPart();
  const size_t at = own.find("\nHow to use it, by example:\n");
  ASSERT_NE(at, std::string::npos) << own;
  // Searching from this heading on keeps the keyword lines above it from satisfying a needle.
  const std::string examples = own.substr(at);
  // Blanks inside the needles count: "file=-  " is met only where two blanks follow the dash, and
  // the status needles include their indentation.
  const char *const needles[] = {
      "load=",       "file=-  ",    "file=+",       "file=\"-wc -l\"",
      ".gz ",        ".zst ",       "%y",           "%m",
      "%d",          "%w",          "%t",           "%b",
      "%p",          "%%",          "size=",        "batch=yes",
      "split=",      "splitkey=",   "degree=",      ":minrid",
      ":maxrid",     ":dept=SALES", "parallel=yes", ":sales:/",
      "long=",       "32768",       "level=",       "threads=",
      "progress=no", "binary=hex",  "sql=-",        "Exit status:",
      "    0  done", "    8  ",     "    14 ",      "log=",
  };
  for (const char *n : needles) EXPECT_NE(examples.find(n), std::string::npos) << n;
  // Every line of the examples fits a terminal of 80 columns.
  for (const std::string &line : rdtest::splitLines(examples)) EXPECT_LE(line.size(), 79u) << line;
}

// Every keyword that README lists beyond the classic list has its line in
// the long help, in the same alphabetical order.
TEST(Usage, OwnKeywordsMatchTheReadme) {
  const std::string readme = rdtest::readFile(rdtest::sourceDir() + "/README.md");
  const size_t start = readme.find("## Keywords of this program beyond the classic list");
  ASSERT_NE(start, std::string::npos);
  // Starting one past the heading finds the next one of the same level; with none, the section
  // runs to the end of the README.
  const size_t end = readme.find("\n## ", start + 1);
  std::vector<std::string> listed;
  for (const std::string &line :
       rdtest::splitLines(readme.substr(start, end == std::string::npos ? end : end - start))) {
    // List items that do not open with a code span are passed over.
    if (line.rfind("- `", 0) != 0) continue;
    // The name starts at index 3, after the dash, blank and backquote, and ends at "=" or the
    // closing backquote: "- `level=N`" gives stop 8 and the name "level".
    const size_t stop = line.find_first_of("=`", 3);
    listed.push_back(line.substr(3, stop - 3));
  }
  // Guards against a changed README layout, where the loop would collect few names or none.
  ASSERT_GE(listed.size(), 6u);
  const std::string own = ownPart();
  // The section "Keywords of this program:" up to its empty line; notes on
  // classic keywords are marked "(classic)".
  const size_t from = own.find("Keywords of this program:\n");
  ASSERT_NE(from, std::string::npos) << own;
  const std::string section = own.substr(from, own.find("\n\n", from) - from);
  std::vector<std::string> helped;
  for (const std::string &line : rdtest::splitLines(section)) {
    // A keyword line has exactly three blanks before its name. A fourth blank marks a deeper
    // indented line, and the size test makes line[3] valid.
    if (line.size() < 12 || line.compare(0, 3, "   ") != 0 || line[3] == ' ') continue;
    if (line.find("= (classic)") != std::string::npos) continue;
    // For "   level   = ..." the first blank or "=" from index 3 on is at 8, which leaves "level".
    helped.push_back(line.substr(3, line.find_first_of(" =", 3) - 3));
  }
  // Comparing the vectors catches a missing name, an extra one and a different order.
  EXPECT_EQ(helped, listed);
}

}  // namespace
