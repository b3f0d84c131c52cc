// The loader control file, byte for byte, in its delimited and fixed-width
// forms, and when it is written at all.
#include "unload/control_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "unload_fixtures.h"

namespace {

using unloadtest::TestSession;
using unloadtest::TestTable;

// Checks what writeControlFile puts on disk for a given column list and set of options, and when
// it writes no file or logs a message. The fixture holds a temporary directory, one CMDOPTIONS, a
// session whose log collects messages, and a three-column table. A test changes options, calls
// writeControlFile and reads the result back through written(). Loops over cases share the one
// CMDOPTIONS, so resetOptions() must run before a case that may not inherit earlier settings.
// setText fills the fixed-size option fields, and its value must fit the field. One test runs the
// whole program under strace instead.
template <size_t N>
void setText(text (&field)[N], const std::string &value) {
  // Zeroing the whole field first keeps the tail of a longer earlier text from showing: "my emp"
  // set over "scott.emp" would otherwise read "my empemp".
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), value.size());
}

class ControlFile : public ::testing::Test {
 protected:
  // The widths 16, 20 and 19 add up to 55, the sum behind the FIX and POSITION figures in the
  // fixed-width example.
  void SetUp() override {
    resetOptions();
    emp.add("ID", MYSQL_TYPE_LONG, 16);
    emp.add("NAME", MYSQL_TYPE_VAR_STRING, 20);
    emp.add("HIRED", MYSQL_TYPE_DATETIME, 19);
  }
  // Brings opts back to a delimited run of table EMP into emp.txt, with the control file at ctl.
  // The tables of cases build on this state and change one thing at a time.
  void resetOptions() {
    resetCommandOptions(opts.get());
    setText(opts->tabname, "EMP");
    setText(opts->fname, "emp.txt");
    setText(opts->ctlfname, ctl);
  }
  std::string written() { return rdtest::readFile(ctl); }

  rdtest::TempDir dir;
  // Must stay declared after dir: members are initialised in order of declaration, and this
  // initialiser calls dir.file().
  const std::string ctl = dir.file("emp.ctl");
  std::unique_ptr<CMDOPTIONS> opts = std::make_unique<CMDOPTIONS>();
  TestSession session;
  TestTable emp;
};

// Both examples expect this same head, as the field layout does not alter the suggested table. The
// precision of a number follows the column type, not its width: ID is 16 wide but becomes
// NUMBER(12), while the 20 of NAME goes straight into VARCHAR2(20).
const char kHead[] =
    "--\n"
    "-- ROWDRAIN: Fast Text Unloader (GZIP), Release 3.0.1\n"
    "--\n"
    "--  CREATE TABLE EMP (\n"
    "--    ID NUMBER(12),\n"
    "--    NAME VARCHAR2(20),\n"
    "--    HIRED DATE\n"
    "--  );\n"
    "--\n";

TEST_F(ControlFile, DelimitedExample) {
  writeControlFile(&session.db, &emp.data, opts.get());
  // The whole file is compared here, so an extra or missing line fails this test; the variants
  // further down only search for the lines they change.
  EXPECT_EQ(written(), std::string(kHead) +
                           "OPTIONS(BINDSIZE=2097152,READSIZE=2097152,ERRORS=-1,ROWS=50000)\n"
                           "LOAD DATA\n"
                           "INFILE 'emp.txt' \"STR X'0a'\"\n"
                           "INSERT INTO TABLE EMP\n"
                           "FIELDS TERMINATED BY X'2c' TRAILING NULLCOLS \n"
                           "(\n"
                           "  ID CHAR(16) NULLIF ID=BLANKS,\n"
                           "  NAME CHAR(20) NULLIF NAME=BLANKS,\n"
                           "  HIRED DATE \"YYYY-MM-DD HH24:MI:SS\" NULLIF HIRED=BLANKS\n"
                           ")\n");
  // A control file that was written without trouble leaves no message in the session's log.
  EXPECT_TRUE(session.log.texts.empty());
}

TEST_F(ControlFile, FixedWidthExample) {
  // A single blank as the field separator selects the fixed-width form.
  setText(opts->field, " ");
  setText(opts->quote, "\"");  // no enclosure in the fixed-width form
  opts->header = 1;            // and no SKIP=1
  writeControlFile(&session.db, &emp.data, opts.get());
  // Positions count from 1 and include both ends: ID takes 1 to 16, NAME 17 to 36, HIRED 37 to 55.
  // The record is one byte longer than the last position, for the line feed, hence FIX 56.
  EXPECT_EQ(written(),
            std::string(kHead) +
                "OPTIONS(BINDSIZE=2097152,READSIZE=2097152,ERRORS=-1,ROWS=50000)\n"
                "LOAD DATA\n"
                "INFILE 'emp.txt' \"FIX 56\"\n"
                "INSERT INTO TABLE EMP\n"
                "FIELDS TERMINATED BY X'20' TRAILING NULLCOLS \n"
                "(\n"
                "  ID POSITION(1:16) CHAR(16) NULLIF ID=BLANKS,\n"
                "  NAME POSITION(17:36) CHAR(20) NULLIF NAME=BLANKS,\n"
                "  HIRED POSITION(37:55) DATE \"YYYY-MM-DD HH24:MI:SS\" NULLIF HIRED=BLANKS\n"
                ")\n");
}

// Names that are no regular identifiers are quoted in the loader's form,
// and a line feed in a name cannot end the commented CREATE TABLE.
TEST_F(ControlFile, NamesAreQuotedWhereTheyNeedIt) {
  struct Case {
    const char *what, *table, *column;
    const char *create;  // the lines of the CREATE TABLE comment with the names
    const char *field;   // the field line
  };
  // A quote inside a quoted name is doubled, so the hostile column stays one identifier. The line
  // feed case differs by place: the commented table repeats the -- after the break, while the
  // field list keeps the name unchanged. A dot between two regular names does not call for quotes,
  // but a blank does.
  const Case cases[] = {
      {"plain names stay bare", "EMP", "NAME", "--  CREATE TABLE EMP (\n--    NAME VARCHAR2(20)\n",
       "  NAME CHAR(20) NULLIF NAME=BLANKS\n"},
      {"hostile column", "EMP", "x\" CHAR(1)) INTO TABLE victim (y",
       "--    \"x\"\" CHAR(1)) INTO TABLE victim (y\" VARCHAR2(20)\n",
       "  \"x\"\" CHAR(1)) INTO TABLE victim (y\" CHAR(20) NULLIF \"x\"\" CHAR(1)) INTO TABLE "
       "victim (y\"=BLANKS\n"},
      {"line feed in a name", "EMP", "a\nLOAD DATA", "--    \"a\n--LOAD DATA\" VARCHAR2(20)\n",
       "  \"a\nLOAD DATA\" CHAR(20)"},
      {"table with its schema", "scott.emp", "NAME", "--  CREATE TABLE scott.emp (\n",
       "INSERT INTO TABLE scott.emp\n"},
      {"table name that is no identifier", "my emp", "NAME", "--  CREATE TABLE \"my emp\" (\n",
       "INSERT INTO TABLE \"my emp\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    setText(opts->tabname, c.table);
    // A fresh table with a single column, so its line closes the list and the expected texts carry
    // no comma after it.
    TestTable t;
    t.add(c.column, MYSQL_TYPE_VAR_STRING, 20);
    writeControlFile(&session.db, &t.data, opts.get());
    const std::string got = written();
    EXPECT_NE(got.find(c.create), std::string::npos) << got;
    EXPECT_NE(got.find(c.field), std::string::npos) << got;
  }
}

// One setting changed from the delimited example: the lines that change.
TEST_F(ControlFile, DelimitedVariants) {
  struct Case {
    const char *what;
    // A plain function pointer, so the lambdas below cannot capture and have to take all they
    // change from the argument.
    void (*apply)(CMDOPTIONS *);
    std::string expected;  // must appear in the file
  };
  // A pattern of one file names the file the run writes.
  const time_t now = time(nullptr);
  struct tm lt;
  // The %d of a file name is expected as the local day of the month in two digits, so the 5th
  // gives emp_05.txt.gz.
  localtime_r(&now, &lt);
  char day[8];
  std::snprintf(day, sizeof day, "%02d", lt.tm_mday);
  const Case cases[] = {
      {"CRLF records",
       [](CMDOPTIONS *o) {
         // The length sits in a field of its own beside the text, so the two have to be set
         // together.
         setText(o->record, "\r\n");
         o->rlen = 2;
       },
       "INFILE 'emp.txt' \"STR X'0d0a'\"\n"},
      {"separator with a zero byte inside",
       [](CMDOPTIONS *o) {
         // Copied with memcpy because setText would build its std::string from the literal and
         // stop at the zero byte. The expected X'7c' likewise names just the byte before the zero,
         // although flen is 3.
         std::memcpy(o->field, "|\0;", 3);
         o->flen = 3;
       },
       "FIELDS TERMINATED BY X'7c' TRAILING NULLCOLS \n"},
      {"multi-byte separator",
       [](CMDOPTIONS *o) {
         // Two bytes become four hex digits in their order: 0x01 and the line feed 0x0a give
         // X'010a'.
         setText(o->field, "\x01\n");
         o->flen = 2;
       },
       "FIELDS TERMINATED BY X'010a' TRAILING NULLCOLS \n"},
      {"header skips one line", [](CMDOPTIONS *o) { o->header = 1; },
       "OPTIONS(BINDSIZE=2097152,READSIZE=2097152,SKIP=1,ERRORS=-1,ROWS=50000)\n"},
      {"quote", [](CMDOPTIONS *o) { setText(o->quote, "\""); },
       "FIELDS TERMINATED BY X'2c' OPTIONALLY ENCLOSED BY '\"'  TRAILING NULLCOLS \n"},
      {"a single quote as the quote", [](CMDOPTIONS *o) { setText(o->quote, "'"); },
       "FIELDS TERMINATED BY X'2c' OPTIONALLY ENCLOSED BY X'27'  TRAILING NULLCOLS \n"},
      {"a quote with a byte that is no printable character",
       [](CMDOPTIONS *o) { setText(o->quote, "|\x01"); },
       "FIELDS TERMINATED BY X'2c' OPTIONALLY ENCLOSED BY X'7c01'  TRAILING NULLCOLS \n"},
      {"a file name with a single quote, in double quotes",
       [](CMDOPTIONS *o) { setText(o->fname, "it's.txt"); }, "INFILE \"it's.txt\" \"STR X'0a'\"\n"},
      {"a file name with a double quote, in single quotes",
       [](CMDOPTIONS *o) { setText(o->fname, "a\"b.txt"); }, "INFILE 'a\"b.txt' \"STR X'0a'\"\n"},
      {"the clock reading the first file is named by",
       [](CMDOPTIONS *o) {
         // A fixed clock reading in filetime makes the expansion of %t predictable, with no need
         // to ask the clock here.
         setText(o->fname, "emp_%t.txt");
         o->filetime = 1000000000;
       },
       "INFILE 'emp_1000000000.txt' \"STR X'0a'\"\n"},
      {"loading mode and buffer",
       [](CMDOPTIONS *o) {
         // The mode takes the place of INSERT before INTO TABLE, and the one buffer size appears
         // as both BINDSIZE and READSIZE.
         setText(o->tabmode, "TRUNCATE");
         o->buffer = 65536;
       },
       "OPTIONS(BINDSIZE=65536,READSIZE=65536,ERRORS=-1,ROWS=50000)\nLOAD DATA\n"
       "INFILE 'emp.txt' \"STR X'0a'\"\nTRUNCATE INTO TABLE EMP\n"},
      {"a pattern of one file, expanded", [](CMDOPTIONS *o) { setText(o->fname, "emp_%d.txt.gz"); },
       "INFILE 'emp_" + std::string(day) + ".txt.gz' \"STR X'0a'\"\n"},
      {"an append file, without its +", [](CMDOPTIONS *o) { setText(o->fname, "+emp.txt"); },
       "INFILE 'emp.txt' \"STR X'0a'\"\n"},
      {"pieces keep the pattern",
       [](CMDOPTIONS *o) {
         // With batch set, the run writes several pieces, so no single expanded name would be
         // right and %b stays in the text.
         setText(o->fname, "emp_%b.txt");
         o->batch = 1;
       },
       "INFILE 'emp_%b.txt' \"STR X'0a'\"\n"},
      {"a split keeps the pattern of its workers' files",
       [](CMDOPTIONS *o) {
         setText(o->fname, "emp_%p.txt");
         setText(o->tabsplit, "EMP");
         setText(o->splitkey, "ID");
         o->degree = 4;
       },
       "INFILE 'emp_%p.txt' \"STR X'0a'\"\n"},
      {"a command keeps its text", [](CMDOPTIONS *o) { setText(o->fname, "-gzip > e_%d.gz"); },
       "INFILE '-gzip > e_%d.gz' \"STR X'0a'\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The settings of the previous case would otherwise still be in opts and could change the line
    // this one looks for.
    resetOptions();
    c.apply(opts.get());
    writeControlFile(&session.db, &emp.data, opts.get());
    const std::string file = written();
    EXPECT_NE(file.find(c.expected), std::string::npos) << file;
  }
}

// Runs one table of thirteen types through both forms. TIME is a DATE in the suggested table but
// loads as CHAR(8), and YEAR is text in both places.
TEST_F(ControlFile, ColumnTypes) {
  TestTable t;
  t.add("N1", MYSQL_TYPE_DECIMAL, 10);
  t.add("N2", MYSQL_TYPE_FLOAT, 12);
  t.add("N3", MYSQL_TYPE_DOUBLE, 22);
  t.add("N4", MYSQL_TYPE_NEWDECIMAL, 12);
  t.add("T1", MYSQL_TYPE_TINY, 4);
  t.add("S1", MYSQL_TYPE_SHORT, 6);
  t.add("I3", MYSQL_TYPE_INT24, 9);
  t.add("L8", MYSQL_TYPE_LONGLONG, 21);
  t.add("TS", MYSQL_TYPE_TIMESTAMP, 19);
  t.add("D", MYSQL_TYPE_DATE, 10);
  t.add("TM", MYSQL_TYPE_TIME, 8);
  t.add("Y", MYSQL_TYPE_YEAR, 4);
  t.add("B", MYSQL_TYPE_BLOB, 32768);

  const std::string create =
      "--  CREATE TABLE EMP (\n"
      "--    N1 NUMBER,\n--    N2 NUMBER,\n--    N3 NUMBER,\n--    N4 NUMBER,\n"
      "--    T1 NUMBER(4),\n--    S1 NUMBER(8),\n--    I3 NUMBER(12),\n--    L8 NUMBER(24),\n"
      "--    TS DATE,\n--    D DATE,\n--    TM DATE,\n--    Y VARCHAR2(4),\n"
      "--    B VARCHAR2(32768)\n"
      "--  );\n";
  writeControlFile(&session.db, &t.data, opts.get());
  std::string file = written();
  EXPECT_NE(file.find(create), std::string::npos) << file;
  EXPECT_NE(file.find("  N1 CHAR(10) NULLIF N1=BLANKS,\n"), std::string::npos);
  // In the delimited form a DATE column gets the same mask with a time part as a TIMESTAMP; in the
  // fixed-width form below its mask is the bare YYYY-MM-DD.
  EXPECT_NE(file.find("  TS DATE \"YYYY-MM-DD HH24:MI:SS\" NULLIF TS=BLANKS,\n"
                      "  D DATE \"YYYY-MM-DD HH24:MI:SS\" NULLIF D=BLANKS,\n"
                      "  TM CHAR(8) NULLIF TM=BLANKS,\n"
                      "  Y CHAR(4) NULLIF Y=BLANKS,\n"
                      "  B CHAR(32768) NULLIF B=BLANKS\n)\n"),
            std::string::npos)
      << file;

  // Just the separator changes, so the differences in the second file come from the fixed-width
  // form alone.
  setText(opts->field, " ");
  writeControlFile(&session.db, &t.data, opts.get());
  file = written();
  // 10+12+22+12+4+6+9+21 = 96 bytes of numbers before TS.
  EXPECT_NE(file.find("INFILE 'emp.txt' \"FIX 32906\"\n"), std::string::npos) << file;
  // From TS on the ends are 96+19=115, 115+10=125, 125+8=133, 133+4=137 and 137+32768=32905; the
  // line feed makes the record 32906.
  EXPECT_NE(file.find("  TS POSITION(97:115) DATE \"YYYY-MM-DD HH24:MI:SS\" NULLIF TS=BLANKS,\n"
                      "  D POSITION(116:125) DATE \"YYYY-MM-DD\" NULLIF D=BLANKS,\n"
                      "  TM POSITION(126:133) CHAR(8) NULLIF TM=BLANKS,\n"
                      "  Y POSITION(134:137) CHAR(4) NULLIF Y=BLANKS,\n"
                      "  B POSITION(138:32905) CHAR(32768) NULLIF B=BLANKS\n)\n"),
            std::string::npos)
      << file;
}

// Binary columns written as digits are described as such: RAW (or BLOB
// past 2000 bytes) in the suggested table, CHAR of the digits' width that
// the loader turns back into bytes. Without binary= and in the fixed-width
// form they stay as before.
TEST_F(ControlFile, BinaryColumnsAsDigits) {
  TestTable t;
  t.add("ID", MYSQL_TYPE_LONG, 11);
  t.add("B", MYSQL_TYPE_BLOB, 3000);
  t.add("V", MYSQL_TYPE_VAR_STRING, 16);
  t.add("S", MYSQL_TYPE_VAR_STRING, 20);
  // B and V are marked as binary while S keeps the same type as V without the mark, which shows
  // that the mark decides and not the type.
  t.cols[1]->isbinary = 1;
  t.cols[2]->isbinary = 1;
  struct Case {
    int binmode;
    bool fixed;
    std::vector<std::string> expected;
  };
  // Hex needs two digits a byte: 3000 bytes give CHAR(6000), 16 give CHAR(32). Base64 needs four
  // characters for three bytes or a part of three: 3000 give 4000, and 16 make six groups, so 24.
  // In the fixed-width case B starts at 12, after the 11 of ID, and keeps its own 3000 bytes
  // although binmode is 1.
  const Case cases[] = {
      {1,
       false,
       {"--    B BLOB,\n--    V RAW(16),\n--    S VARCHAR2(20)\n",
        "  B CHAR(6000) \"HEXTORAW(:B)\" NULLIF B=BLANKS,\n"
        "  V CHAR(32) \"HEXTORAW(:V)\" NULLIF V=BLANKS,\n"
        "  S CHAR(20) NULLIF S=BLANKS\n"}},
      {2,
       false,
       {"--    V RAW(16),\n",
        "  B CHAR(4000) \"UTL_ENCODE.BASE64_DECODE(UTL_RAW.CAST_TO_RAW(:B))\" NULLIF B=BLANKS,\n"
        "  V CHAR(24) \"UTL_ENCODE.BASE64_DECODE(UTL_RAW.CAST_TO_RAW(:V))\" NULLIF V=BLANKS,\n"}},
      {0,
       false,
       {"--    B VARCHAR2(3000),\n--    V VARCHAR2(16),\n",
        "  B CHAR(3000) NULLIF B=BLANKS,\n  V CHAR(16) NULLIF V=BLANKS,\n"}},
      {1,
       true,
       {"--    B VARCHAR2(3000),\n",
        "  B POSITION(12:3011) CHAR(3000) NULLIF B=BLANKS,\n"
        "  V POSITION(3012:3027) CHAR(16) NULLIF V=BLANKS,\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.binmode) + (c.fixed ? " fixed" : ""));
    resetOptions();
    opts->binmode = c.binmode;
    if (c.fixed) setText(opts->field, " ");
    writeControlFile(&session.db, &t.data, opts.get());
    const std::string file = written();
    for (const std::string &e : c.expected) EXPECT_NE(file.find(e), std::string::npos) << file;
  }
}

// The control file names the very file the run writes, however long its
// own writing takes: strace holds the open of the control file back past
// the next second.
TEST_F(ControlFile, NamesTheDataFileWrittenWhenTheClockMovesOn) {
  // The delay depends on strace, so the test is skipped on a machine that lacks it.
  if (rdtest::runShell("strace -V").status != 0) GTEST_SKIP() << "no strace";
  rdtest::TestDatabase db;
  db.sql().exec("CREATE TABLE tt (id INT); INSERT INTO tt VALUES (1)");
  // The -P filter ties the injected delay to this path. It lasts 1500000 microseconds, more than
  // one second, so a clock read again after the open would give %t another value.
  const std::string ctlfile = dir.file("tt.ctl");
  // LeakSanitizer cannot run under ptrace: a sanitizer build checks no
  // leaks in this run.
  auto r = rdtest::runShell(
      "cd " + dir.path() + " && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P " +
      ctlfile + " -e trace=openat -e inject=openat:delay_enter=1500000 " + ROWDRAIN_BINARY +
      " user=" + db.logon() + " query=tt file=tt_%t.txt control=" + ctlfile);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string file = rdtest::readFile(ctlfile);
  const size_t at = file.find("INFILE '");
  // Has to stop the test here: with no match, at + 8 would wrap round and the next line would cut
  // out some other text.
  ASSERT_NE(at, std::string::npos) << file;
  // INFILE, the blank and the quote are 8 characters, so the name starts at at + 8 and runs to the
  // next quote. With at = 100 and that quote at 125, the length is 125 - 100 - 8 = 17, as for
  // tt_1000000000.txt.
  const std::string named = file.substr(at + 8, file.find('\'', at + 8) - at - 8);
  EXPECT_TRUE(rdtest::fileExists(dir.file(named))) << named << "\n"
                                                   << rdtest::runShell("ls " + dir.path()).out;
}

TEST_F(ControlFile, DefaultNameFromTable) {
  setText(opts->ctlfname, "");
  const auto cwd = std::filesystem::current_path();
  // The default name is relative, so the process moves into the temporary directory for the call.
  // It must move back afterwards, because the working directory is shared with the tests that
  // follow.
  std::filesystem::current_path(dir.path());
  writeControlFile(&session.db, &emp.data, opts.get());
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(rdtest::fileExists(dir.file("EMP_sqlldr.ctl")));
  EXPECT_EQ(rdtest::readFile(dir.file("EMP_sqlldr.ctl")).substr(0, 3), "--\n");
}

TEST_F(ControlFile, WrittenOnlyForSingleDelimitedRunsWithATable) {
  struct Case {
    const char *what;
    void (*apply)(CMDOPTIONS *);
  };
  // Workers are numbered from 0, so a slaveid of 0 already means a worker and must not be taken
  // for a run without one.
  const Case cases[] = {
      {"no table name", [](CMDOPTIONS *o) { setText(o->tabname, ""); }},
      {"MySQL INSERT layout", [](CMDOPTIONS *o) { o->format = 1; }},
      {"SQL INSERT layout", [](CMDOPTIONS *o) { o->format = 2; }},
      {"tab text layout", [](CMDOPTIONS *o) { o->format = 3; }},
      {"first worker", [](CMDOPTIONS *o) { o->slaveid = 0; }},
      {"third worker", [](CMDOPTIONS *o) { o->slaveid = 2; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    resetOptions();
    c.apply(opts.get());
    writeControlFile(&session.db, &emp.data, opts.get());
    EXPECT_FALSE(rdtest::fileExists(ctl));
  }
  // Leaving the file out is normal in these cases and is not reported as an error.
  EXPECT_TRUE(session.log.texts.empty());
}

TEST_F(ControlFile, FailuresAreReported) {
  struct Case {
    std::string name;
    const char *reason;
  };
  // The two names fail at different steps: a missing directory stops the open, while /dev/full
  // opens but refuses the data with "No space left on device".
  const Case cases[] = {
      {dir.file("missing/emp.ctl"), "Cannot open control file "},
      {"/dev/full", "control file /dev/full : No space left on device"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Messages pile up in the session, so without this the count of one would fail at the second
    // case.
    session.log.texts.clear();
    setText(opts->ctlfname, c.name);
    writeControlFile(&session.db, &emp.data, opts.get());
    ASSERT_EQ(session.log.texts.size(), 1u);
    EXPECT_NE(session.log.texts[0].find(c.reason), std::string::npos) << session.log.texts[0];
    EXPECT_NE(session.log.texts[0].find(c.name), std::string::npos) << session.log.texts[0];
  }
}

}  // namespace
