// End-to-end unloads of small tables through the built program, compared
// byte for byte: the layouts and presets, the control file, fixed width.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::runRowdrain;

// Creates small tables in a test database, runs the program on them and compares its files or
// standard output with exact text. Layouts covers the presets and the progress lines; ControlFile
// covers the loader control file together with the data file it describes. Each fixture fills its
// table in SetUp and holds its own database and directory. The tests check the exit status first,
// since the output means little after a failed run.
class Layouts : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec(
        "CREATE TABLE t (id INT, name VARCHAR(30), created DATETIME);"
        "INSERT INTO t VALUES (1, 'O''Brien', '2020-01-02 03:04:05'),"
        " (2, NULL, '2020-01-03 00:00:00')");
  }
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

// One run of the program: the options added to the common ones, where the result is to be found,
// and its full text.
struct LayoutCase {
  const char *name;
  std::vector<std::string> args;
  bool toFile;  // the preset writes to a file, not to standard output
  std::string expected;
};

TEST_F(Layouts, WorkedExampleGivesTheExactLinesOfEveryPreset) {
  // The quote in O'Brien and the NULL name are what set the presets apart. The quote is left
  // alone, enclosed, escaped with a backslash, doubled, or avoided by writing the value in hex:
  // 4f27427269656e is O'Brien. NULL becomes an empty field, \N, (null) or the word null.
  const std::vector<LayoutCase> cases = {
      {"defaults", {}, true, "1,O'Brien,2020-01-02 03:04:05\n2,,2020-01-03 00:00:00\n"},
      {"csv",
       {"text=CSV"},
       true,
       "id,name,created\n1,\"O'Brien\",\"2020-01-02 03:04:05\"\n2,,\"2020-01-03 00:00:00\"\n"},
      {"mysql",
       {"text=MYSQL"},
       true,
       "1\tO\\'Brien\t2020-01-02 03:04:05\n2\t\\N\t2020-01-03 00:00:00\n"},
      {"form",
       {"text=FORM"},
       false,
       "id : 1\nname : O'Brien\ncreated : 2020-01-02 03:04:05\n\n"
       "id : 2\nname : (null)\ncreated : 2020-01-03 00:00:00\n\n"},
      {"search",
       {"text=SEARCH"},
       true,
       "<DOC>\x01\nid=1\x01\nname=O'Brien\x01\ncreated=2020-01-02 03:04:05\x01\n</DOC>\x01\n"
       "<DOC>\x01\nid=2\x01\nname=\x01\ncreated=2020-01-03 00:00:00\x01\n</DOC>\x01\n"},
      {"mysqlins",
       {"text=MYSQLINS"},
       false,
       "INSERT  INTO `t` (`id`,`name`,`created`) VALUES \n"
       "(1,unhex('4f27427269656e'),'2020-01-02 03:04:05'),\n"
       "(2,null,'2020-01-03 00:00:00');\n"},
      {"oracleins",
       {"text=ORACLEINS"},
       false,
       "INSERT  INTO t (id,name,created) VALUES \n(1,'O''Brien','2020-01-02 03:04:05');\n"
       "INSERT  INTO t (id,name,created) VALUES \n(2,null,'2020-01-03 00:00:00');\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir_.file(std::string(c.name) + ".txt");
    std::vector<std::string> args = {"user=" + db_.logon(), "query=t"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.toFile) args.push_back("file=" + out);
    auto r = runRowdrain(args, "", dir_.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // For presets without a file, standard output must hold the rows and nothing else, as it is
    // compared whole.
    EXPECT_EQ(c.toFile ? readFile(out) : r.out, c.expected);
  }
}

TEST_F(Layouts, ProgressAndClosingLinesFrameAFileUnload) {
  std::string out = dir_.file("t.txt");
  auto r = runRowdrain({"user=" + db_.logon(), "query=select * from t", "file=" + out});
  ASSERT_EQ(r.status, 0) << r.out;
  auto lines = rdtest::splitLines(r.out);
  // Stops here on a different count, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // A time follows "at", so only the text before it and the size after it can be compared. The
  // closing line has no time and is compared whole.
  EXPECT_TRUE(lines[0].rfind("           0 rows exported at ", 0) == 0) << lines[0];
  EXPECT_TRUE(lines[0].find(", size 0 MB.") != std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].rfind("           2 rows exported at ", 0) == 0) << lines[1];
  EXPECT_EQ(lines[2], "         output file " + out + " closed at 2 rows, size 0 MB.");
}

// One row with values and one with NULLs, in latin1, where a character is one byte: NAME's 20
// characters are then 20 bytes in the control file and in the fixed-width data.
class ControlFile : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec(
        "CREATE TABLE EMP (ID INT, NAME VARCHAR(20), HIRED DATETIME) CHARACTER SET latin1;"
        "INSERT INTO EMP VALUES (7, 'SMITH', '1980-12-17 00:00:00'), (8, NULL, NULL)");
  }
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

// Both control files open with this text; they differ from the INFILE line on.
const char kEmpHead[] =
    "--\n"
    "-- ROWDRAIN: Fast Text Unloader (GZIP), Release 3.0.1\n"
    "--\n"
    "--  CREATE TABLE EMP (\n"
    "--    ID NUMBER(12),\n"
    "--    NAME VARCHAR2(20),\n"
    "--    HIRED DATE\n"
    "--  );\n"
    "--\n"
    "OPTIONS(BINDSIZE=2097152,READSIZE=2097152,ERRORS=-1,ROWS=50000)\n"
    "LOAD DATA\n";

TEST_F(ControlFile, DelimitedExampleIsWrittenByteForByte) {
  auto r = runRowdrain({"user=" + db_.logon(), "charset=latin1", "query=select * from EMP",
                        "table=EMP", "file=emp.txt"},
                       "", dir_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // The control file takes its name from table= and lands beside the data file, in the directory
  // passed to the run. X'0a' and X'2c' are the line feed and comma that end records and fields in
  // emp.txt.
  EXPECT_EQ(readFile(dir_.file("EMP_sqlldr.ctl")),
            std::string(kEmpHead) +
                "INFILE 'emp.txt' \"STR X'0a'\"\n"
                "INSERT INTO TABLE EMP\n"
                "FIELDS TERMINATED BY X'2c' TRAILING NULLCOLS \n"
                "(\n"
                "  ID CHAR(16) NULLIF ID=BLANKS,\n"
                "  NAME CHAR(20) NULLIF NAME=BLANKS,\n"
                "  HIRED DATE \"YYYY-MM-DD HH24:MI:SS\" NULLIF HIRED=BLANKS\n"
                ")\n");
  EXPECT_EQ(readFile(dir_.file("emp.txt")), "7,SMITH,1980-12-17 00:00:00\n8,,\n");
}

TEST_F(ControlFile, FixedWidthExampleAndItsDataFile) {
  // Only field= and null= differ from the delimited run, and they turn the output into fixed
  // width.
  auto r = runRowdrain({"user=" + db_.logon(), "charset=latin1", "query=select * from EMP",
                        "table=EMP", "file=emp.txt", "field=0x20", "null=NULL"},
                       "", dir_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // The record length is the sum of the widths and the line feed: 16 + 20 + 19 + 1 = 56. Positions
  // count from 1 and follow without gaps, so ID ends at 16, NAME runs from 17 to 36 and HIRED from
  // 37 to 55. No byte is set aside for a separator, although X'20' is still named as one.
  EXPECT_EQ(readFile(dir_.file("EMP_sqlldr.ctl")),
            std::string(kEmpHead) +
                "INFILE 'emp.txt' \"FIX 56\"\n"
                "INSERT INTO TABLE EMP\n"
                "FIELDS TERMINATED BY X'20' TRAILING NULLCOLS \n"
                "(\n"
                "  ID POSITION(1:16) CHAR(16) NULLIF ID=BLANKS,\n"
                "  NAME POSITION(17:36) CHAR(20) NULLIF NAME=BLANKS,\n"
                "  HIRED POSITION(37:55) DATE \"YYYY-MM-DD HH24:MI:SS\" NULLIF HIRED=BLANKS\n"
                ")\n");
  // Every value and every NULL text takes exactly its column's width.
  std::string row1 = std::string("7") + std::string(15, ' ') + "SMITH" + std::string(15, ' ') +
                     "1980-12-17 00:00:00\n";
  // NULL is padded like a value: 4 + 16 spaces for NAME, 4 + 15 for HIRED. With 16 bytes of ID and
  // the line feed, this row is 56 bytes long too, as FIX 56 requires.
  std::string row2 = std::string("8") + std::string(15, ' ') + "NULL" + std::string(16, ' ') +
                     "NULL" + std::string(15, ' ') + "\n";
  EXPECT_EQ(readFile(dir_.file("emp.txt")), row1 + row2);
}

}  // namespace
