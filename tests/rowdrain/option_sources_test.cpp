// Gathering the options: parameter files, the keyword and parameter passes,
// the SQL file and the composition of the query from a bare table name.
#include "rowdrain/option_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rowdrain/keyword_parser.h"
#include "rowdrain/result_codes.h"
#include "support/test_support.h"

namespace {

std::string str(const text *p) { return std::string(reinterpret_cast<const char *>(p)); }
std::string bytes(const text *p, int n) {
  return std::string(reinterpret_cast<const char *>(p), n);
}

std::unique_ptr<CMDOPTIONS> freshOptions() {
  auto o = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(o.get());
  return o;
}

// A read stream over content (the stand-in for standard input).
struct MemFile {
  explicit MemFile(const std::string &content) : data(content) {
    fp = data.empty() ? std::fopen("/dev/null", "r") : fmemopen(data.data(), data.size(), "r");
  }
  ~MemFile() { std::fclose(fp); }
  std::string data;
  FILE *fp;
};

int readPar(CMDOPTIONS *o, const std::string &content) {
  MemFile f(content);
  return readParameterFile(o, f.fp, "test.par");
}

int keywordPass(CMDOPTIONS *o, const std::vector<std::string> &args, const std::string &in = "") {
  std::vector<const char *> av;
  for (const auto &a : args) av.push_back(a.c_str());
  MemFile f(in);
  return runKeywordPass(o, static_cast<int>(av.size()), av.data(), f.fp);
}

int gather(CMDOPTIONS *o, const std::vector<std::string> &args, const std::string &in = "") {
  std::vector<const char *> av;
  for (const auto &a : args) av.push_back(a.c_str());
  MemFile f(in);
  return gatherOptions(o, static_cast<int>(av.size()), av.data(), f.fp);
}

TEST(ParameterFile, ContinuationLinesJoinWithTheirBlanks) {
  auto o = freshOptions();
  ASSERT_EQ(readPar(o.get(),
                    "user=scott/tiger@db\n"
                    "query=select a,\n"
                    "   b\n"
                    "\n"
                    "\tfrom t  \n"
                    "field=|\r\n"
                    "nonsense line\n"
                    "record=0x0a0x0a"),  // last line without a line feed
            0);
  EXPECT_EQ(str(o->username), "scott/tiger@db");
  EXPECT_EQ(str(o->query), "select a,   b\tfrom t");
  EXPECT_EQ(bytes(o->field, o->flen), "|");
  EXPECT_EQ(bytes(o->record, o->rlen), "\n\n");
}

TEST(ParameterFile, ALineCommentOfAStatementEndsAtItsLine) {
  // Joined without its line feed, the lines after a "--" or "#" comment
  // would become part of it, and a WHERE clause would silently go.
  struct JoinCase {
    std::string file;
    std::string query, presql, field;
  };
  const JoinCase cases[] = {
      {"query=select * from t  -- the test table\n   where id = 1\n",
       "select * from t  -- the test table\n   where id = 1", "", ","},
      {"query=select * from t # all\n\n\twhere id = 1\n", "select * from t # all\n\twhere id = 1",
       "", ","},
      {"presql=set @a = 1; -- one\n set @b = 2\n", "", "set @a = 1; -- one\n set @b = 2", ","},
      // No comment, or none left open: joined as before.
      {"query=select a,\n   b -- c\n   from t\n", "select a,   b -- c\n   from t", "", ","},
      {"query=select '-- not' as x\n   from t\n", "select '-- not' as x   from t", "", ","},
      {"query=select 1 /* a\n   b */ from t\n", "select 1 /* a   b */ from t", "", ","},
      {"query=select 1--2\n   from t\n", "select 1--2   from t", "", ","},
      // Other keywords hold no SQL.
      {"field=# \n x\n", "", "", "# x"},
  };
  for (const JoinCase &c : cases) {
    auto o = freshOptions();
    ASSERT_EQ(readPar(o.get(), c.file), 0) << c.file;
    EXPECT_EQ(str(o->query), c.query) << c.file;
    EXPECT_EQ(str(o->presql), c.presql) << c.file;
    EXPECT_EQ(bytes(o->field, o->flen), c.field) << c.file;
  }
}

TEST(ParameterFile, BlankLinesAloneGiveNoOption) {
  auto o = freshOptions();
  ASSERT_EQ(readPar(o.get(), "\n\n   \n\t\n"), 0);
  auto fresh = freshOptions();
  EXPECT_EQ(std::memcmp(o.get(), fresh.get(), sizeof *o), 0);
}

TEST(ParameterFile, LongLinesStayWhole) {
  // Longer than any read piece: the tail must not become an option of its
  // own, nor lose the blank at a piece boundary.
  std::string value = "select '" + std::string(20000, 'x') + " file=evil.txt' from dual";
  auto o = freshOptions();
  ASSERT_EQ(readPar(o.get(), "query=" + value + "   \nfield=;\n"), 0);
  EXPECT_EQ(str(o->query), value);
  EXPECT_EQ(str(o->fname), "rowdraindata.%p.txt");
  EXPECT_EQ(bytes(o->field, o->flen), ";");
}

TEST(ParameterFile, OptionAtTheLimitFitsAndOneMoreIsRefused) {
  std::string head = "query=";
  std::string exact(kMaxOptionLen - head.size(), 'q');
  {
    // Blanks behind the limit end the line and are dropped.
    auto o = freshOptions();
    ASSERT_EQ(readPar(o.get(), head + exact + std::string(100, ' ') + "\n"), 0);
    EXPECT_EQ(str(o->query), exact);
  }
  {
    auto o = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(readPar(o.get(), head + exact + "q\n"), kResultOptions);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "rowdrain: an option in parameter file test.par is longer than 32767 characters\n");
    EXPECT_EQ(str(o->query), "");
  }
  {
    // Joined from continuation lines, the same limit holds.
    auto o = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(readPar(o.get(), head + exact.substr(0, 20000) + "\n " + exact.substr(20000) + "\n"),
              kResultOptions);
    testing::internal::GetCapturedStderr();
  }
}

TEST(ParameterFile, ZeroByteIsRefused) {
  auto o = freshOptions();
  testing::internal::CaptureStderr();
  EXPECT_EQ(readPar(o.get(), std::string("query=select 1\0 from t\n", 23)), kResultOptions);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("zero byte"), std::string::npos);
}

TEST(KeywordPass, ParameterFilesAndTheLogonString) {
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("a.par"), "table=emp\nfield=;\n");
  // A parameter file may name another, which is read in its place.
  rdtest::writeFile(dir.file("b.par"), "split=s\nparfile = " + dir.file("a.par") + "\n");
  rdtest::writeFile(dir.file("c.par"), "parfile=" + dir.file("b.par") + "\nfield=|\n");
  struct PassCase {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string username, tabname, tabsplit, field;
  };
  const PassCase cases[] = {
      {{"scott/tiger@db", "table=t"}, "", "scott/tiger@db", "t", "", ","},
      {{":id=3", "table=t"}, "", ":id=3", "t", "", ","},  // a first colon argument, too
      {{"table=t", "scott/tiger@db"}, "", "", "t", "", ","},
      {{"parfile=" + dir.file("a.par"), "scott/x@db"}, "", "", "emp", "", ";"},
      {{"PARFILE=" + dir.file("a.par"), "field=|"}, "", "", "emp", "", "|"},
      {{"field=|", "parfile=" + dir.file("a.par")}, "", "", "emp", "", ";"},
      {{"user=u", "parfile=-"}, "table=fromstdin\n  _x\n", "u", "fromstdin  _x", "", ","},
      {{"parfile=-anything"}, "split=s\n", "", "", "s", ","},
      // Blanks around the keyword, as every keyword allows.
      {{"parfile =" + dir.file("a.par")}, "", "", "emp", "", ";"},
      {{" parfile= " + dir.file("a.par")}, "", "", "emp", "", ";"},
      {{"user=u", "parfile=" + dir.file("b.par")}, "", "u", "emp", "s", ";"},
      {{"user=u", "parfile=" + dir.file("c.par")}, "", "u", "emp", "s", "|"},
      {{"user=u", "parfile=-"}, "parfile=" + dir.file("a.par") + "\n", "u", "emp", "", ";"},
      {{std::string(128, 'u')}, "", std::string(128, 'u'), "", "", ","},
      // A first named parameter is no log-on string too long.
      {{":p=" + std::string(126, 'v')}, "", ":p=" + std::string(125, 'v'), "", "", ","},
  };
  for (const PassCase &c : cases) {
    auto o = freshOptions();
    EXPECT_EQ(keywordPass(o.get(), c.args, c.stdin_text), 0) << c.args[0];
    EXPECT_EQ(str(o->username), c.username) << c.args[0];
    EXPECT_EQ(str(o->tabname), c.tabname) << c.args[0];
    EXPECT_EQ(str(o->tabsplit), c.tabsplit) << c.args[0];
    EXPECT_EQ(bytes(o->field, o->flen), c.field) << c.args[0];
  }
}

TEST(KeywordPass, MissingParameterFileIsRefused) {
  // Skipping it would run with other settings than the user wrote; so
  // would reading standard input a second time, when it is spent.
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("loop.par"), "parfile=" + dir.file("loop.par") + "\n");
  rdtest::writeFile(dir.file("in.par"), "table=t\nparfile=" + dir.file("missing.par") + "\n");
  struct RefusedCase {
    std::vector<std::string> args;
    std::string stdin_text, err;
  };
  const RefusedCase cases[] = {
      {{"parfile=" + dir.file("missing.par"), "table=t"},
       "",
       "rowdrain: cannot open parameter file " + dir.file("missing.par") +
           ": No such file or directory\n"},
      {{"table=t", " parfile =" + dir.file("in.par")},
       "",
       "rowdrain: cannot open parameter file " + dir.file("missing.par") +
           ": No such file or directory\n"},
      {{"parfile=" + dir.file("loop.par")},
       "",
       "rowdrain: parameter file " + dir.file("loop.par") +
           " lies more than 8 parameter files deep; do they name each other?\n"},
      {{"parfile=-", "parfile=-"},
       "table=t\n",
       "rowdrain: parfile=- is given more than once; standard input holds one parameter file\n"},
      {{"parfile=-", "sql=-"},
       "table=t\n",
       "rowdrain: standard input holds the parameter file (parfile=-) and cannot also hold the "
       "SQL file (sql=-)\n"},
  };
  for (const RefusedCase &c : cases) {
    auto o = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(keywordPass(o.get(), c.args, c.stdin_text), 14) << c.args[0];
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
}

TEST(KeywordPass, ReadOnlyParameterFileIsRead) {
  // A parameter file holding a password is often kept read-only: reading it
  // must not need write access. Root passes every permission check, so the
  // check runs as nobody in a child process then.
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("ro.par"), "split=dept\n");
  ASSERT_EQ(chmod(dir.file("ro.par").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    auto o = freshOptions();
    int rc = keywordPass(o.get(), {"parfile=" + dir.file("ro.par")});
    _exit(rc == 0 && str(o->tabsplit) == "dept" ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(KeywordPass, QueryLongerThanTheFieldIsRefused) {
  auto o = freshOptions();
  testing::internal::CaptureStderr();
  EXPECT_EQ(keywordPass(o.get(), {"query=" + std::string(kMaxOptionLen + 1, 's')}), kResultOptions);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "rowdrain: the query text on the command line is 32768 bytes long; at most 32767 fit\n");
  auto p = freshOptions();
  EXPECT_EQ(keywordPass(p.get(), {"query=" + std::string(kMaxOptionLen, 's')}), 0);
  EXPECT_EQ(std::strlen(reinterpret_cast<char *>(p->query)), 32767u);
}

TEST(KeywordPass, TextValuesLongerThanTheirFieldAreRefused) {
  // Cut, a log-on string would log on to another database, a path would
  // name another file, a word would be another word: every text keyword is
  // refused one byte beyond what its field keeps, on the command line and
  // in a parameter file, and taken whole up to it.
  struct LimitCase {
    std::string keyword;  // empty: the log-on string as the first argument
    int limit;
  };
  const LimitCase cases[] = {
      {"user", 128},    {"load", 128},     {"mode", 128},    {"part", 131},    {"sock", 254},
      {"width", 2047},  {"alter", 2047},   {"charset", 63},  {"ncharset", 63}, {"keyfile", 255},
      {"tlsca", 255},   {"tlscadir", 255}, {"tlscert", 255}, {"tlskey", 255},  {"tlscrl", 255},
      {"optfile", 255}, {"manifest", 255}, {"verify", 255},  {"resume", 255},  {"", 128},
      {"USER", 128},    {"Manifest", 255},
  };
  rdtest::TempDir dir;
  for (const LimitCase &c : cases) {
    SCOPED_TRACE(c.keyword + " " + std::to_string(c.limit));
    const std::string head = c.keyword.empty() ? "" : c.keyword + "=";
    // The message names the keyword in lower case, as the usage text does.
    std::string shown = c.keyword;
    for (char &ch : shown) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto fits = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(keywordPass(fits.get(), {head + std::string(c.limit, 'v'), "table=t"}), 0);
    // (Only the keywords that change nothing say so.)
    const bool inert =
        shown == "width" || shown == "alter" || shown == "part" || shown == "ncharset";
    const std::string note = inert ? shown + "= is read but" : "";
    const std::string fitsErr = testing::internal::GetCapturedStderr();
    if (note.empty()) {
      EXPECT_EQ(fitsErr, "");
    } else {
      EXPECT_EQ(fitsErr.rfind("rowdrain: " + note, 0), 0u) << fitsErr;
    }
    if (c.keyword.empty() || shown == "user") {
      EXPECT_EQ(str(fits->username), std::string(c.limit, 'v'));
    }

    const std::string over = head + std::string(c.limit + 1, 'v');
    auto o = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(keywordPass(o.get(), {over, "table=t"}), kResultOptions);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string n = std::to_string(c.limit + 1), lim = std::to_string(c.limit);
    if (c.keyword.empty()) {
      EXPECT_EQ(err, "rowdrain: the log-on string (the first argument) is " + n +
                         " bytes long; at most " + lim + " fit\n");
      EXPECT_EQ(str(o->username), "");
      continue;
    }
    EXPECT_EQ(err, "rowdrain: the value of " + shown + "= on the command line is " + n +
                       " bytes long; at most " + lim + " fit\n");
    EXPECT_EQ(str(o->username), "");
    rdtest::writeFile(dir.file("p.par"), over + "\n");
    auto p = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(keywordPass(p.get(), {"table=t", "parfile=" + dir.file("p.par")}), kResultOptions);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rowdrain: the value of " + shown + "= in parameter file " + dir.file("p.par") +
                  " is " + n + " bytes long; at most " + lim + " fit\n");
  }
}

TEST(KeywordPass, CodedValuesThatWouldBeCutAreRefused) {
  // A separator, NULL text or quote cut short reads back otherwise than it
  // was written: refused one character beyond what is read, taken whole up
  // to it, also when a byte code that begins before the limit ends behind it.
  struct CodedCase {
    std::string keyword;
    int limit;
  };
  const CodedCase cases[] = {
      {"field", 131},  {"record", 131}, {"rowpre", 63}, {"rowsuf", 63}, {"colsep", 63},
      {"prehead", 63}, {"null", 127},   {"exec", 60},   {"sedf", 60},   {"sedt", 60},
      {"escf", 60},    {"esct", 60},    {"quote", 40},  {"NULL", 127},
  };
  std::string shown;
  for (const CodedCase &c : cases) {
    SCOPED_TRACE(c.keyword);
    shown = c.keyword;
    for (char &ch : shown) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string &value :
         {std::string(c.limit, 'v'), std::string(c.limit - 1, 'v') + "0x41"}) {
      auto o = freshOptions();
      testing::internal::CaptureStderr();
      EXPECT_EQ(keywordPass(o.get(), {"user=u", c.keyword + "=" + value}), 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    auto o = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(keywordPass(o.get(), {"user=u", c.keyword + "=" + std::string(c.limit + 1, 'v')}),
              kResultOptions);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rowdrain: the value of " + shown + "= on the command line is " +
                  std::to_string(c.limit + 1) + " characters long; at most " +
                  std::to_string(c.limit) + " fit\n");
  }
  // An escape is one character.
  struct EscapeCase {
    std::string value;
    int rc;
    char escape;
  };
  const EscapeCase escapes[] = {
      {"0x5c", 0, '\\'},
      {"\\", 0, '\\'},
      {"0", 0, ' '},
      {"", 0, 0},
      {"ab", kResultOptions, ' '},
      {"0x5c0x5c", kResultOptions, ' '},
  };
  for (const EscapeCase &e : escapes) {
    auto o = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(keywordPass(o.get(), {"user=u", "escape=" + e.value}), e.rc) << e.value;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("an escape is one character") != std::string::npos, e.rc != 0) << err;
    EXPECT_EQ(o->escape, e.escape) << e.value;
  }
  // The scrambling keys keep their cut at 31 characters.
  auto k = freshOptions();
  EXPECT_EQ(keywordPass(k.get(), {"user=u", "crack=" + std::string(40, 'k')}), 0);
  EXPECT_EQ(str(k->crackkey), std::string(31, 'k'));
}

TEST(ParameterPass, ColonArguments) {
  std::vector<std::string> args = {"user=u", ":=ignored", ":lo=5", ":empty", ":name=a=b", ":e="};
  for (int i = 0; i < 15; ++i) args.push_back(":p" + std::to_string(i) + "=" + std::to_string(i));
  std::vector<const char *> av;
  for (const auto &a : args) av.push_back(a.c_str());
  auto o = freshOptions();
  // Eighteen colon arguments define something: all are kept.
  ASSERT_EQ(runParameterPass(o.get(), static_cast<int>(av.size()) - 1, av.data()), 0);
  ASSERT_EQ(o->sqlargc, 18);
  struct Want {
    std::string name, value;
  };
  const Want want[] = {{"lo", "5"}, {"empty", ""}, {"name", "a=b"}, {"e", ""}, {"p0", "0"}};
  for (int i = 0; i < 5; ++i) {
    const SQLPARAM &p = o->sqlargv[i];
    EXPECT_EQ(p.dbtype, 254u);
    EXPECT_EQ(bytes(p.pname, p.nlen), want[i].name);
    EXPECT_EQ(p.pname[p.nlen], 0);
    EXPECT_EQ(bytes(p.pval, p.vlen), want[i].value);
  }
  EXPECT_EQ(str(o->sqlargv[17].pname), "p13");

  // A nineteenth is refused, not dropped: its placeholder would go without
  // a value, or a name given twice would bind the earlier value.
  for (const std::string &last : {std::string(":p14=14"), std::string(":p0=again")}) {
    av.back() = last.c_str();
    auto p = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runParameterPass(p.get(), static_cast<int>(av.size()), av.data()), kResultOptions);
    const std::string name = last.substr(0, last.find('='));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rowdrain: at most 18 named parameters fit; " + name + " is one more\n");
  }
}

TEST(ParameterPass, FirstColonArgumentIsAlsoTheLogonString) {
  auto o = freshOptions();
  ASSERT_EQ(gather(o.get(), {":id=3", "table=t"}), 0);
  EXPECT_EQ(str(o->username), ":id=3");
  ASSERT_EQ(o->sqlargc, 1);
  EXPECT_EQ(str(o->sqlargv[0].pname), "id");
  EXPECT_EQ(bytes(o->sqlargv[0].pval, o->sqlargv[0].vlen), "3");
}

TEST(ParameterPass, LongNamesAndValuesAreRefusedNotCut) {
  struct LenCase {
    std::string arg;
    int rc;
  };
  const LenCase cases[] = {
      {":" + std::string(30, 'n') + "=v", 0},
      {":" + std::string(31, 'n') + "=v", kResultOptions},
      {":n=" + std::string(127, 'v'), 0},
      {":n=" + std::string(128, 'v'), kResultOptions},
      {":n=" + std::string(300, 'v'), kResultOptions},
  };
  for (const LenCase &c : cases) {
    const char *av[] = {c.arg.c_str()};
    auto o = freshOptions();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runParameterPass(o.get(), 1, av), c.rc) << c.arg.size();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.empty(), c.rc == 0) << err;
    EXPECT_EQ(o->sqlargc, c.rc == 0 ? 1 : 0);
  }
}

TEST(SqlFile, StandardInputEndsAtASlashLine) {
  auto o = freshOptions();
  ASSERT_EQ(gather(o.get(), {"sql=-"}, "select 1\n/\nselect 2\n"), 0);
  EXPECT_EQ(str(o->query), "select 1\n ");
}

TEST(SqlFile, FileFollowsTheQueryText) {
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("q.sql"), "from t\n/\nwhere x = 1");
  auto o = freshOptions();
  ASSERT_EQ(gather(o.get(), {"query=select *", "sql=" + dir.file("q.sql")}), 0);
  // In a file a "/" line is text; the last line gets its space too.
  EXPECT_EQ(str(o->query), "select *from t\n /\n where x = 1 ");
}

TEST(SqlFile, MissingFileIsRefused) {
  // Skipping it would run another query than the user wrote.
  auto o = freshOptions();
  testing::internal::CaptureStderr();
  ASSERT_EQ(gather(o.get(), {"query=t", "sql=/nonexistent/q.sql"}), 14);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "rowdrain: cannot open SQL file /nonexistent/q.sql: No such file or directory\n");
}

TEST(SqlFile, LongLinesGetNoBlanksInside) {
  std::string line = "select '" + std::string(3000, 'z') + "' as v";
  auto o = freshOptions();
  ASSERT_EQ(gather(o.get(), {"sql=-"}, line + "\n"), 0);
  EXPECT_EQ(str(o->query), line + "\n ");
}

TEST(SqlFile, OverflowingTheQueryIsRefused) {
  struct Fill {
    size_t query_len, file_len;  // the file holds one line of file_len bytes and its "\n"
    int rc;
  };
  const Fill fills[] = {
      {0, 32765, 0},  // line, line feed, space: 32767
      {0, 32766, kResultOptions},
      {30000, 2765, 0},
      {30000, 2766, kResultOptions},
  };
  for (const Fill &f : fills) {
    auto o = freshOptions();
    std::string q = "query=" + std::string(f.query_len, 'q');
    testing::internal::CaptureStderr();
    EXPECT_EQ(gather(o.get(), {q, "sql=-"}, std::string(f.file_len, 'f') + "\n"), f.rc);
    std::string err = testing::internal::GetCapturedStderr();
    if (f.rc != 0) {
      EXPECT_EQ(err, "rowdrain: the query text with SQL file - is longer than 32767 bytes\n");
    } else {
      EXPECT_EQ(std::strlen(reinterpret_cast<char *>(o->query)), 32767u);
    }
  }
}

TEST(ComposeQuery, BareTableNames) {
  const std::string n30(30, 'n'), n31(31, 'n');
  struct Compose {
    std::string query, tabname, tabsplit;                 // before
    std::string want_query, want_tabname, want_tabsplit;  // after
  };
  const Compose cases[] = {
      {"emp", "", "", "select * from emp", "emp", "emp"},
      {"  \temp", "", "", "select * from emp", "emp", "emp"},
      {"emp\n ", "", "", "select * from emp", "emp", "emp"},   // from a SQL file
      {"emp;\n ", "", "", "select * from emp", "emp", "emp"},  // a statement's end is no name
      {"emp ;", "", "", "select * from emp", "emp", "emp"},
      {"emp\n/\n ", "", "", "select * from emp", "emp", "emp"},
      {"db1.emp", "t1", "", "select * from db1.emp", "t1", "db1.emp"},
      {"emp", "", "t2", "select * from emp", "emp", "t2"},
      {n30, "", "", "select * from " + n30, n30, n30},
      {n31, "", "", "select * from " + n31, "", ""},
      {"selection", "", "", "selection", "", ""},
      {"SELECT 1", "", "", "SELECT 1", "", ""},
      {"  with x as (select 1) select * from x", "", "", "  with x as (select 1) select * from x",
       "", ""},
      {"withdrawals", "", "", "withdrawals", "", ""},  // the letters after "with" are not examined
      {"", "t1", "", "", "t1", ""},
      {"   ", "", "", "   ", "", ""},
  };
  for (const Compose &c : cases) {
    auto o = freshOptions();
    std::strcpy(reinterpret_cast<char *>(o->query), c.query.c_str());
    std::strcpy(reinterpret_cast<char *>(o->tabname), c.tabname.c_str());
    std::strcpy(reinterpret_cast<char *>(o->tabsplit), c.tabsplit.c_str());
    EXPECT_EQ(composeQuery(o.get()), 0) << c.query;
    EXPECT_EQ(str(o->query), c.want_query) << c.query;
    EXPECT_EQ(str(o->tabname), c.want_tabname) << c.query;
    EXPECT_EQ(str(o->tabsplit), c.want_tabsplit) << c.query;
  }
}

TEST(ComposeQuery, NameTooLongForTheQueryIsRefused) {
  auto o = freshOptions();
  std::string name(kMaxQueryLen - 13, 'n');  // "select * from " is 14 bytes
  std::strcpy(reinterpret_cast<char *>(o->query), name.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(composeQuery(o.get()), kResultOptions);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than 32767"), std::string::npos);
  EXPECT_EQ(str(o->query), name);

  auto p = freshOptions();
  name.pop_back();
  std::strcpy(reinterpret_cast<char *>(p->query), name.c_str());
  EXPECT_EQ(composeQuery(p.get()), 0);
  EXPECT_EQ(str(p->query), "select * from " + name);
}

}  // namespace
