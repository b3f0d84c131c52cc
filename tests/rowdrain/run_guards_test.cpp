// Ordinary mistakes that would lose, double or mix rows: refused before any
// data is written (status 14, a message naming the keyword and the way out),
// or made to hold every row once; messages beside data on standard output;
// the log of a split; one transaction for a split copy over one connection;
// and SIGTERM to a run or to the parent of a split.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parallel/attempt_sink.h"
#include "rowdrain/result_codes.h"
#include "support/test_support.h"

namespace {

using rdtest::fileExists;
using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::splitLines;

// Sorting takes away the order in which workers or pieces wrote their rows, but keeps duplicates,
// so a lost row and a doubled row both still show when two results are compared.
std::vector<std::string> sortedLines(const std::string &text) {
  std::vector<std::string> lines = splitLines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
size_t countOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// "@D" in an argument stands for the test's folder.
std::vector<std::string> inFolder(std::vector<std::string> args, const std::string &dir) {
  // The arguments came in by value, so the case tables of the tests keep their "@D" and can be
  // expanded anew.
  for (std::string &a : args) {
    // The search begins again at the start of the argument after each replacement, so dir itself
    // must not contain "@D", or the loop would not end.
    for (size_t at = a.find("@D"); at != std::string::npos; at = a.find("@D"))
      a.replace(at, 2, dir);
  }
  return args;
}

// Googletest builds a new fixture object for each test, so tables, files and links made by one
// test are not seen by the next. Cases within one test do share the database and the folder, which
// is why many of them use names of their own or clean up first.
class RunGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ids run from 1 to 1000 without a gap, so key ranges come out nearly equal, and a takes
    // the values 0 to 19, fifty rows each. Tests that need more than one piece of 1,000 rows make
    // a larger table of their own.
    src_.sql().exec(
        "CREATE TABLE big (id INT PRIMARY KEY, a INT);"
        "INSERT INTO big SELECT seq, seq % 20 FROM seq_1_to_1000");
  }
  // Runs the program to its end with the source log-on and the default layout in front of the
  // case's own arguments. A case may give such a keyword again, as charset=gbk or text=CSV do;
  // those cases count on the later one winning, so the defaults must stay in front.
  rdtest::RunResult run(std::vector<std::string> args) {
    args = inFolder(args, dir_.path());
    args.insert(args.begin(), {"user=" + src_.logon(), "charset=utf8mb4", "text=mysql"});
    return runRowdrain(args);
  }
  // Every file of the folder whose name begins with prefix.
  std::vector<std::string> filesOf(const std::string &prefix) {
    // The prefix lands unescaped in a grep pattern inside single quotes, so it must hold no quote
    // and no character special to grep. When nothing matches, grep ends with status 1, which "||
    // true" hides; the result is then an empty list.
    auto r = rdtest::runShell("cd '" + dir_.path() + "' && ls -1 | grep '^" + prefix + "' || true");
    return splitLines(r.out);
  }
  // Puts the files together in the order ls gives them and with nothing in between, so the lines
  // stay whole only if each file ends with a line break. Callers compare the result through
  // sortedLines(), as that order need not be the order of the rows.
  std::string joined(const std::string &prefix) {
    std::string all;
    for (const std::string &f : filesOf(prefix)) all += readFile(dir_.file(f));
    return all;
  }

  // Tests that copy into a target make a second TestDatabase with the number 2 beside this one.
  rdtest::TestDatabase src_{1};
  rdtest::TempDir dir_;
};

// One command line that must be refused. The texts may hold "@D", which is expanded in the message
// as it is in the arguments.
struct RefusalCase {
  const char *what;
  std::vector<std::string> args;
  const char *message;  // part of the message on standard error
  // For a split this is mostly the file of one of its workers, whose absence shows that the
  // refusal came before that worker opened its output. It is empty where the file is there
  // beforehand or where there is no single name to look for.
  const char *nofile;   // a file that must not have been written ("" for none)
};

// Runs the cases one after another in one folder without cleaning up, and checks for each the
// status, the message, an empty standard output and the absence of an output file. Files that the
// cases name as both input and output are made before the loop and compared after it.
TEST_F(RunGuards, MistakesThatWouldLoseOrMixRowsAreRefusedBeforeAnyData) {
  // The folder part is 247 bytes long, one slash and 246 letters. With "/part_%p.txt", 12 bytes,
  // the name has 259; cut to 254 it would end in "/part_%" and all workers would share one name.
  // "/log_1.txt" gives 257 and "/q_1.sql" 255, so these are over the limit as well.
  const std::string folder = "/" + std::string(246, 'f');
  // The cases with degree=12 need worker numbers of two digits. With x_%p%b, worker 1 with piece
  // 11 and worker 11 with piece 1 would both write x_111.txt. With file=a%p.txt and log=a1%p.txt,
  // the log of worker 0 is a10.txt, the data file of worker 10.
  const RefusalCase table[] = {
      {"split without %p",
       {"split=big", "splitkey=id", "degree=4", "file=@D/same.txt"},
       "file=@D/same.txt has no %p",
       "same.txt"},
      {"split without %p, gzip",
       {"split=big", "splitkey=id", "degree=4", "file=@D/same.txt.gz"},
       "has no %p",
       "same.txt.gz"},
      {"split into an append file without %p",
       {"split=big", "splitkey=id", "degree=2", "file=+@D/app.txt"},
       "has no %p",
       "app.txt"},
      {"a name the cut would lose %p from",
       {"split=big", "splitkey=id", "degree=4", "file=" + folder + "/part_%p.txt"},
       "the value of file= on the command line is 259 bytes long; at most 254 fit",
       ""},
      {"an over-long name of a single unload",
       {"query=big", "file=" + folder + "/whole_1.txt"},
       "at most 254 fit",
       ""},
      {"an over-long log name",
       {"query=big", "file=@D/x.txt", "log=" + folder + "/log_1.txt"},
       "the value of log=",
       "x.txt"},
      {"an over-long SQL file name",
       {"sql=" + folder + "/q_1.sql", "file=@D/x.txt"},
       "the value of sql=",
       "x.txt"},
      {"pieces by size without %b",
       {"query=big", "size=0", "file=@D/orders_%d.csv"},
       "has no %b, so each piece (size=)",
       ""},
      {"pieces by batch without %b",
       {"query=big", "batch=yes", "rows=1000", "file=@D/o.txt"},
       "has no %b, so each piece (batch=yes)",
       "o.txt"},
      {"pieces of split workers without %b",
       {"split=big", "splitkey=id", "degree=2", "size=0", "file=@D/w_%p.txt"},
       "has no %b",
       "w_0.txt"},
      {"worker and piece numbers run together",
       {"split=big", "splitkey=id", "degree=12", "batch=yes", "rows=10", "file=@D/x_%p%b.txt"},
       "file=@D/x_%p%b.txt puts the worker number %p and the piece number %b into one run of "
       "digits",
       "x_01.txt"},
      {"worker and piece numbers with digits between them",
       {"split=big", "splitkey=id", "degree=12", "size=0", "file=@D/x_%b0%d%P.txt"},
       "into one run of digits",
       ""},
      {"an empty field separator",
       {"query=big", "field=", "file=@D/e.txt"},
       "field= is empty, so the values of a row would run together",
       "e.txt"},
      {"an empty record separator",
       {"query=big", "record=", "file=@D/e.txt"},
       "record= is empty, so the rows would run together",
       "e.txt"},
      {"an empty record separator in MySQL tab text",
       {"query=big", "text=mysql", "record=", "file=@D/e.txt"},
       "record= is empty",
       "e.txt"},
      {"MySQL tab text with a field separator LOAD DATA reads as a tab once escaped",
       {"query=big", "field=t", "file=@D/l.txt"},
       "with text=MYSQL, field= may not begin with t: inside a value it would be written \\t",
       "l.txt"},
      {"MySQL tab text with a record separator read as NULL once escaped",
       {"query=big", "record=N", "file=@D/l.txt"},
       "record= may not begin with N",
       "l.txt"},
      {"MySQL tab text with the escape as quote",
       {"query=big", "quote=0x5c", "file=@D/l.txt"},
       "quote= may not begin with a backslash, the escape of that layout",
       "l.txt"},
      {"a log of the data file's name",
       {"query=big", "file=@D/same.txt", "log=@D/./same.txt"},
       "file= and log= name one file, @D/same.txt: the one would overwrite the other",
       "same.txt"},
      {"a run record of the data file's name",
       {"query=big", "file=@D/mm.json", "manifest=@D/mm.json"},
       "file= and manifest= name one file",
       "mm.json"},
      {"a control file of the data file's name",
       {"query=big", "table=big", "file=@D/s.txt", "control=@D/s.txt"},
       "file= and control= name one file",
       "s.txt"},
      {"a log of the control file's name",
       {"query=big", "table=big", "file=@D/d.txt", "log=@D/c.ctl", "control=@D/c.ctl"},
       "log= and control= name one file",
       "d.txt"},
      {"a split log of a worker's data file",
       {"split=big", "splitkey=id", "degree=2", "file=@D/w_%p.txt", "log=@D/w_0.txt"},
       "file= and log= name one file, @D/w_0.txt",
       "w_1.txt"},
      {"a run record of a later piece's name",
       {"query=big", "batch=yes", "rows=1000", "file=@D/x_%b.txt", "manifest=@D/x_2.txt"},
       "file= and manifest= name one file, @D/x_2.txt: the one would overwrite the other",
       "x_1.txt"},
      {"a run record of a later worker's file",
       {"split=big", "splitkey=id", "degree=4", "file=@D/sx_%p.txt", "manifest=@D/sx_2.txt"},
       "file= and manifest= name one file, @D/sx_2.txt",
       "sx_0.txt"},
      {"a log of a later piece's name",
       {"query=big", "batch=yes", "rows=1000", "file=@D/x_%b.txt", "log=@D/x_2.txt"},
       "file= and log= name one file, @D/x_2.txt",
       "x_1.txt"},
      {"a log of a later compressed piece's name",
       {"query=big", "batch=yes", "rows=1000", "file=@D/g_%b.txt.gz", "log=@D/g_2.txt.gz"},
       "file= and log= name one file, @D/g_2.txt.gz",
       "g_1.txt.gz"},
      {"a split log of a later worker's data file",
       {"split=big", "splitkey=id", "degree=4", "file=@D/sx_%p.txt", "log=@D/sx_2.txt"},
       "file= and log= name one file, @D/sx_2.txt",
       "sx_0.txt"},
      {"a control file of a later piece's name",
       {"query=big", "table=big", "batch=yes", "rows=1000", "file=@D/x_%b.txt",
        "control=@D/x_2.txt"},
       "file= and control= name one file, @D/x_2.txt",
       "x_1.txt"},
      {"a run record of a later piece's name, spelt another way",
       {"query=big", "size=0", "file=@D/x_%b.txt", "manifest=@D/./x_2.txt"},
       "file= and manifest= name one file, @D/./x_2.txt",
       "x_1.txt"},
      {"a log through a link to a later piece's name",
       {"query=big", "batch=yes", "rows=1000", "file=@D/x_%b.txt", "log=@D/to_x_2.log"},
       "file= and log= name one file, @D/to_x_2.log",
       "x_1.txt"},
      {"worker files named as the run record's parts",
       {"split=big", "splitkey=id", "degree=3", "file=@D/m.json.range%p", "manifest=@D/m.json"},
       "file= and manifest= name one file, @D/m.json.range0",
       "m.json.range0"},
      {"a split's log named as its table's control file",
       {"text=CSV", "split=big", "splitkey=id", "degree=3", "file=@D/sc_%p.txt",
        "log=big_sqlldr.ctl"},
       "log= and control= name one file, big_sqlldr.ctl",
       "sc_0.txt"},
      {"a worker's file linked beforehand to the log",
       {"split=big", "splitkey=id", "degree=2", "file=@D/lw_%p.txt", "log=@D/lw.log"},
       "file= and log= name one file, @D/lw_1.txt",
       "lw_0.txt"},
      {"worker logs that are other workers' files",
       {"split=big", "splitkey=id", "degree=12", "file=@D/a%p.txt", "log=@D/a1%p.txt"},
       "file= and log= name one file, @D/a1",
       "a0.txt"},
      {"the SQL file as the data file",
       {"sql=@D/q.sql", "file=@D/q.sql"},
       "file= and sql= name one file, @D/q.sql",
       ""},
      {"the SQL file as the log",
       {"sql=@D/q.sql", "file=@D/y.txt", "log=@D/q.sql"},
       "log= and sql= name one file, @D/q.sql",
       "y.txt"},
      {"the parameter file as the data file",
       {"parfile=@D/p.par"},
       "file= and parfile= name one file, @D/p.par",
       ""},
      {"the key file as the data file",
       {"query=big", "keyfile=@D/k.keys", "file=@D/k.keys"},
       "file= and keyfile= name one file, @D/k.keys",
       "k.keys"},
      {"split to standard output",
       {"split=big", "splitkey=id", "degree=4", "file=-"},
       "cannot write to standard output (file=-)",
       ""},
      {"split with a preset that writes to standard output",
       {"split=big", "splitkey=id", "degree=2", "text=MYSQLINS"},
       "standard output",
       ""},
      {"split query without markers",
       {"query=select * from big where a<10", "split=big", "splitkey=id", "degree=4",
        "file=@D/q_%p.txt"},
       "it does not use the marker :minrid",
       "q_0.txt"},
      {"split query with :minrid only",
       {"query=select * from big where id >= :minrid", "split=big", "splitkey=id", "degree=2",
        "file=@D/q_%p.txt"},
       "it does not use the marker :maxrid",
       "q_0.txt"},
      {"split query with BETWEEN",
       {"query=select * from big where id between :minrid and :maxrid", "split=big", "splitkey=id",
        "degree=2", "file=@D/q_%p.txt"},
       "the marker :minrid is not compared as id >= :minrid",
       "q_0.txt"},
      {"split query with <=",
       {"query=select * from big where id >= :minrid and id <= :maxrid", "split=big", "splitkey=id",
        "degree=2", "file=@D/q_%p.txt"},
       "the marker :maxrid is not compared as id < :maxrid",
       "q_0.txt"},
      {"split query comparing another column",
       {"query=select * from big where a >= :minrid and a < :maxrid", "split=big", "splitkey=id",
        "degree=2", "file=@D/q_%p.txt"},
       "is not compared as id >= :minrid",
       "q_0.txt"},
      {"split query inside a larger expression",
       {"query=select * from big where id >= :minrid + 1 and id < :maxrid", "split=big",
        "splitkey=id", "degree=2", "file=@D/q_%p.txt"},
       "part of a larger expression",
       "q_0.txt"},
      {"split query beside an OR",
       {"query=select * from big where a = 1 or a = 2 and id >= :minrid and id < :maxrid",
        "split=big", "splitkey=id", "degree=2", "file=@D/q_%p.txt"},
       "stands beside an OR",
       "q_0.txt"},
      {"split query after an OR",
       {"query=select * from big where a = 1 or id >= :minrid and id < :maxrid", "split=big",
        "splitkey=id", "degree=2", "file=@D/q_%p.txt"},
       "part of a larger expression",
       "q_0.txt"},
      {"scrambled pieces into one append file",
       {"query=big", "batch=yes", "rows=1000", "crack=Kz9#Qw2!", "file=+@D/sa.txt"},
       "crack= scrambles each piece (batch=yes) on its own, so the pieces that file=+@D/sa.txt "
       "puts into one file could not be unscrambled as one",
       "sa.txt"},
      {"scrambled pieces into one command",
       {"query=big", "size=0", "crack=Kz9#Qw2!", "file=-cat >> @D/sc.txt"},
       "so the pieces that file=-cat >> @D/sc.txt puts into one command could not be unscrambled",
       "sc.txt"},
      {"scrambled pieces of split workers, each into one append file",
       {"split=big", "splitkey=id", "degree=2", "batch=yes", "rows=1000", "crack=Kz9#Qw2!",
        "file=+@D/sw_%p.txt"},
       "puts into one file could not be unscrambled",
       "sw_0.txt"},
      {"scrambled pieces without %b: no append file or command offered",
       {"query=big", "batch=yes", "rows=1000", "crack=Kz9#Qw2!", "file=@D/o.txt"},
       "rowdrain: file=@D/o.txt has no %b, so each piece (batch=yes) would overwrite the one "
       "before. Put %b (the piece number) into the name, as in file=t_%b.txt.\n",
       "o.txt"},
      {"scrambled bytes behind the bytes of an append file",
       {"query=big", "crack=Kz9#Qw2!", "file=+@D/held.txt"},
       "crack= with file=+@D/held.txt would append scrambled bytes to @D/held.txt, which holds 6 "
       "bytes already: the file could not be unscrambled",
       ""},
      {"scrambled bytes behind the bytes of a split worker's append file",
       {"split=big", "splitkey=id", "degree=2", "crack=Kz9#Qw2!", "file=+@D/hw_%p.txt"},
       "would append scrambled bytes to @D/hw_1.txt, which holds 6 bytes already",
       "hw_0.txt"},
      {"a header line in MySQL INSERT statements",
       {"query=big", "text=MYSQLINS", "head=yes", "file=@D/h.sql"},
       "head=yes would begin the INSERT statements (text=MYSQLINS, format=MYSQL) with a line of "
       "column names",
       "h.sql"},
      {"a header line in SQL INSERT statements",
       {"query=big", "format=SQL", "head=yes", "file=@D/h.sql"},
       "head=yes would begin the INSERT statements (text=ORACLEINS, format=SQL)",
       "h.sql"},
      {"a loading mode the loader does not know",
       {"query=big", "format=", "mode=bogus", "file=@D/m.txt"},
       "mode=bogus is no loading mode of the control file; give INSERT, APPEND, REPLACE or "
       "TRUNCATE",
       "m.txt"},
      {"a data file name no quotes of the control file hold",
       {"query=big", "format=", "file=@D/it's \"q\".txt"},
       "cannot be named in the control file, whose loader reads it between quotes: it holds "
       "both a single and a double quote",
       "it's \"q\".txt"},
      {"a data file name with a line break",
       {"query=big", "format=", "file=@D/two\nlines.txt"},
       "it holds a line break",
       "two\nlines.txt"},
      {"split copy over one connection with a query without markers",
       {"load=" + src_.logon(), "table=big", "query=select * from big", "split=big", "splitkey=id",
        "degree=3"},
       ":minrid",
       ""},
  };
  // Earlier bytes of the files that scrambled bytes must not follow.
  for (const char *held : {"held.txt", "hw_1.txt"}) rdtest::writeFile(dir_.file(held), "plain\n");
  // Files the run reads, which no output may overwrite, and a link to a
  // piece's name that is not there yet.
  const std::string sql = "select * from big\n";
  // The parameter file names itself as the output. Its path is written out in full, since
  // inFolder() expands "@D" in arguments and not in the contents of files.
  const std::string par = "query=big\nfile=" + dir_.file("p.par") + "\n";
  rdtest::writeFile(dir_.file("q.sql"), sql);
  rdtest::writeFile(dir_.file("p.par"), par);
  // The link's target is relative, so it leads to x_2.txt in the same folder. Opening the link for
  // writing would create that file, which the check after the loop would find.
  ASSERT_EQ(symlink("x_2.txt", dir_.file("to_x_2.log").c_str()), 0);
  rdtest::writeFile(dir_.file("lw.log"), "kept\n");
  // The second worker's file leads to the log. Neither name gives this away, so the refusal
  // depends on following the link; the log's bytes are compared after the loop.
  ASSERT_EQ(symlink("lw.log", dir_.file("lw_1.txt").c_str()), 0);
  // Several cases use the same names, such as same.txt or x_1.txt. A case that wrongly writes its
  // file therefore makes later cases with that name fail too, so the first failure is the one to
  // look at.
  for (const RefusalCase &c : table) {
    SCOPED_TRACE(c.what);
    auto r = run(c.args);
    EXPECT_EQ(r.status, kResultOptions) << r.out << r.err;
    // The message goes through the same expansion as the arguments, because the program prints
    // real paths and not "@D".
    const std::string message = inFolder({c.message}, dir_.path())[0];
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // A refusal speaks on standard error alone, so a reader of standard output never takes a
    // message for data.
    EXPECT_EQ(r.out, "");
    // An empty name means that this case has no file to look for.
    if (c.nofile[0] != 0) {
      EXPECT_FALSE(fileExists(dir_.file(c.nofile))) << c.nofile;
    }
  }
  // These are the 6 bytes that the refusals above speak of: "plain" and its line break.
  for (const char *held : {"held.txt", "hw_1.txt"}) EXPECT_EQ(readFile(dir_.file(held)), "plain\n");
  EXPECT_EQ(readFile(dir_.file("q.sql")), sql);
  EXPECT_EQ(readFile(dir_.file("p.par")), par);
  // Covers the cases that name x_2.txt as log, run record or control file, and the one that
  // reaches it through the link to_x_2.log.
  EXPECT_FALSE(fileExists(dir_.file("x_2.txt")));
  EXPECT_EQ(readFile(dir_.file("lw.log")), "kept\n");
}

// The last guard: a piece whose name leads to another file of the run
// through a link made beforehand, which the names alone do not show, stops
// the run before its open empties that file.
TEST_F(RunGuards, APieceThatIsAnotherFileOfTheRunStopsTheRun) {
  // With rows=1000 these rows make four pieces, of 1,000, 1,000, 1,000 and 500 rows. The linked
  // names are those of the second or third piece, so the run has already finished a piece when it
  // meets the link.
  src_.sql().exec(
      "CREATE TABLE more (id INT PRIMARY KEY, a INT);"
      "INSERT INTO more SELECT seq, seq % 20 FROM seq_1_to_3500");
  struct GuardCase {
    const char *what;
    std::vector<std::string> args;
    const char *other;    // the other file, which must keep what it held
    const char *link;     // the piece's name, linked to it beforehand
    // The kinds of link are found out in different ways: a symbolic link has a target that can be
    // followed, while a hard link is an equal name of the same file and shows only by its device
    // and inode numbers.
    bool hard;            // a hard link, else a symbolic one
    const char *message;  // part of the messages (in the log, when there is one)
    // The value also chooses the checks. Empty text marks the log, which is searched for the
    // message; null marks the run record, which does not exist yet, so the link to it dangles and
    // must be a symbolic one; other text marks an input that must come through unchanged.
    const char *held;     // the other file's bytes before the run; null: a JSON record after
  } table[] = {
      {"a piece hard-linked to the log",
       {"query=more", "batch=yes", "rows=1000", "file=@D/h_%b.txt", "log=@D/h.log"},
       "h.log",
       "h_2.txt",
       true,
       "ERROR -- @D/h_2.txt is the log= file of this run as well: the piece would overwrite it, "
       "so the run stops here.",
       ""},
      {"a piece linked to the run record",
       {"query=more", "batch=yes", "rows=1000", "file=@D/m_%b.txt", "manifest=@D/m.json"},
       "m.json",
       "m_3.txt",
       false,
       "ERROR -- @D/m_3.txt is the manifest= file of this run as well",
       nullptr},
      {"a piece hard-linked to the SQL file",
       {"sql=@D/q2.sql", "batch=yes", "rows=1000", "file=@D/s_%b.txt"},
       "q2.sql",
       "s_2.txt",
       true,
       "ERROR -- @D/s_2.txt is the sql= file of this run as well",
       "select * from more\n"},
  };
  for (const GuardCase &c : table) {
    SCOPED_TRACE(c.what);
    const std::string other = dir_.file(c.other), link = dir_.file(c.link);
    // This comes before the link is made, since a hard link needs a file that is there.
    if (c.held != nullptr) rdtest::writeFile(other, c.held);
    // The local variable link hides the function of the same name, hence the "::" before the call.
    ASSERT_EQ(c.hard ? ::link(other.c_str(), link.c_str()) : symlink(other.c_str(), link.c_str()),
              0);
    auto r = run(c.args);
    // Not the status of a refused command line: the clash comes to light when the piece is about
    // to be opened, after the run has begun.
    EXPECT_EQ(r.status, kResultOpen) << r.out << r.err;
    // With log= the messages go into the log, so its text is searched as well. For the other cases
    // the two streams are enough.
    const std::string said =
        r.out + r.err + (c.held != nullptr && c.held[0] == 0 ? readFile(other) : "");
    EXPECT_NE(said.find(inFolder({c.message}, dir_.path())[0]), std::string::npos) << said;
    const std::string after = readFile(other);
    if (c.held == nullptr) {
      // Searching backwards from position 0 can only match at the very beginning, so this asks
      // whether the file starts with a brace, as the JSON record does and rows of numbers do not.
      EXPECT_EQ(after.rfind("{", 0), 0u) << after.substr(0, 200);
    } else if (c.held[0] != 0) {
      EXPECT_EQ(after, c.held);
    } else {
      // The log holds the run's lines and no row.
      EXPECT_EQ(after.find("\n1,1\n"), std::string::npos) << after.substr(0, 200);
      // The run closes its log in the usual way although it was stopped, so the messages written
      // before and after the clash are both kept.
      EXPECT_NE(after.find("Summary: "), std::string::npos) << after;
    }
  }
}

// A scrambled run into an append file or a command that its unscramble run
// gives back whole is not refused: a new or empty file, a command without
// pieces, pieces each in a file of its own; a later piece whose append file
// holds bytes already fails the run rather than scramble behind them.
TEST_F(RunGuards, ScrambledOutputsComeBackWhole) {
  // 3,500 rows: four pieces of batch=yes rows=1000.
  src_.sql().exec(
      "CREATE TABLE more (id INT PRIMARY KEY, a INT);"
      "INSERT INTO more SELECT seq, seq % 20 FROM seq_1_to_3500");
  const std::string key = "Kz9#Qw2!";
  // The same rows without crack=. The unscrambled outputs are compared with this text byte for
  // byte and in order, not sorted.
  ASSERT_EQ(run({"query=more", "file=@D/plain.txt"}).status, 0);
  const std::string plain = readFile(dir_.file("plain.txt"));
  ASSERT_EQ(splitLines(plain).size(), 3500u);
  // One append file is there but empty, and one holds 6 bytes under the name of a second piece.
  // Only bytes already in the file matter, not whether the file exists.
  rdtest::writeFile(dir_.file("se.txt"), "");
  rdtest::writeFile(dir_.file("sl_2.txt"), "plain\n");
  struct ScrambledCase {
    const char *what;
    std::vector<std::string> args;
    int status;
    // The files are listed in the order of the pieces, because their texts are joined as they
    // stand and must give the plain text again.
    std::vector<const char *> files;  // unscrambled one by one and joined
    const char *said;                 // part of the messages, "" for none
  } table[] = {
      {"a new append file", {"query=more", "file=+@D/sn.txt"}, 0, {"sn.txt"}, ""},
      {"an empty append file", {"query=more", "file=+@D/se.txt"}, 0, {"se.txt"}, ""},
      {"a command without pieces", {"query=more", "file=-cat > @D/sc.txt"}, 0, {"sc.txt"}, ""},
      {"pieces each in an append file of its own",
       {"query=more", "batch=yes", "rows=1000", "file=+@D/sb_%b.txt"},
       0,
       {"sb_1.txt", "sb_2.txt", "sb_3.txt", "sb_4.txt"},
       ""},
      {"a later piece whose append file holds bytes",
       {"query=more", "batch=yes", "rows=1000", "file=+@D/sl_%b.txt"},
       kResultOpen,
       {"sl_1.txt"},
       "ERROR -- crack= would append scrambled bytes to @D/sl_2.txt, which holds 6 bytes already"},
  };
  for (const ScrambledCase &c : table) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    // The key is added here once for all cases; the same key goes to uncrack= below.
    args.push_back("crack=" + key);
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.said[0] != 0) {
      const std::string said = inFolder({c.said}, dir_.path())[0];
      EXPECT_NE((r.out + r.err).find(said), std::string::npos) << r.out << r.err;
    }
    std::string back;
    for (const char *f : c.files) {
      // Each file gets a run of its own, since each piece was scrambled on its own. The call does
      // not go through run(), as unscrambling takes a file and a key and no log-on; the plain text
      // comes back on standard output.
      auto u = runRowdrain({"uncrack=" + key, "file=" + dir_.file(f)});
      EXPECT_EQ(u.err, "") << f;
      back += u.out;
    }
    if (c.status == 0) {
      // Comparing inside EXPECT_TRUE keeps a failure short: it prints the two sizes instead of
      // thousands of rows.
      EXPECT_TRUE(back == plain) << back.size() << " bytes back of " << plain.size();
    } else {
      // The run fails at its second piece, so the first piece must still unscramble to the
      // beginning of the plain text.
      EXPECT_EQ(plain.substr(0, back.size()), back);
      // The file of the second piece must not have been touched: a single scrambled byte behind
      // the old ones would make both parts unreadable as one.
      EXPECT_EQ(readFile(dir_.file("sl_2.txt")), "plain\n");
    }
  }
}

// The duplicate-key clause leaves out the key columns that unique= names: a
// name of no result column would leave the key to be updated as any other.
TEST_F(RunGuards, KeyColumnsTheResultDoesNotHaveAreRefused) {
  // Names are taken as they stand between the commas, so the blank in "id, a" belongs to the
  // second name and makes it unknown. Upper and lower case do not matter: "ID,a" finds the columns
  // id and a.
  const struct {
    const char *unique;
    int status;
    const char *message;  // on the message stream; "" for none
  } cases[] = {
      {"unique=idx", kResultOptions, "unique= names \"idx\", which is no column of the query's"},
      {"unique=id, a", kResultOptions, "unique= names \" a\""},
      {"unique=ID,a", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.unique);
    const std::string out = dir_.file("u.sql");
    // Without this the file of an earlier case could be taken for output of the present one.
    std::remove(out.c_str());
    auto r = run({"query=big", "text=MYSQLINS", "update=yes", c.unique, "file=" + out});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status != 0) {
      // The message is looked for on standard output, unlike those of the refused command lines:
      // the data goes to a file here, so that stream is free for messages.
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_FALSE(fileExists(out));
    } else {
      // Both columns are keys here, so none is left to update. The clause cannot be empty, and
      // setting id to itself makes it valid without changing a row.
      EXPECT_NE(readFile(out).find("ON DUPLICATE KEY UPDATE \n    `id`=`id`;"), std::string::npos);
    }
  }
}

// The counterpart of the refusals: names that look close to the refused ones but lose nothing.
// Each run is compared with an unsplit unload of the same table, so a piece that overwrote another
// would show as missing rows.
TEST_F(RunGuards, PiecesThatCanBeToldApartAreNotRefused) {
  // 3,500 rows, cut after every 1,000 rows by batch=yes: four pieces per run
  // (two per worker of a split), which must not overwrite one another.
  src_.sql().exec(
      "CREATE TABLE more (id INT PRIMARY KEY, a INT);"
      "INSERT INTO more SELECT seq, seq % 20 FROM seq_1_to_3500");
  ASSERT_EQ(run({"query=more", "file=@D/all.txt"}).status, 0);
  const std::string whole = readFile(dir_.file("all.txt"));
  ASSERT_EQ(splitLines(whole).size(), 3500u);
  struct PassCase {
    const char *what;
    std::vector<std::string> args;
    // Output files are found by this prefix and counted, so no two cases may use prefixes that
    // match each other's files.
    const char *prefix;
    // For the split, two workers with about 1,750 rows each write a piece of 1,000 and one of 750,
    // which makes four files. The append file and the command take all four pieces into one file.
    size_t files;
  } table[] = {
      {"with %b", {"query=more", "batch=yes", "rows=1000", "file=@D/pb_%b.txt"}, "pb_", 4},
      {"an append file", {"query=more", "batch=yes", "rows=1000", "file=+@D/pa.txt"}, "pa", 1},
      {"a command", {"query=more", "batch=yes", "rows=1000", "file=-cat >> @D/pc.txt"}, "pc", 1},
      {"workers' pieces with a separator between the numbers",
       {"split=more", "splitkey=id", "degree=2", "batch=yes", "rows=1000", "file=@D/ps_%p_%b.txt"},
       "ps_",
       4},
  };
  for (const PassCase &c : table) {
    SCOPED_TRACE(c.what);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(filesOf(c.prefix).size(), c.files);
    // The order of the rows is left out of the comparison, as it follows the order of the file
    // names.
    EXPECT_EQ(sortedLines(joined(c.prefix)), sortedLines(whole));
  }
  // A split's worker numbers run from 0 to the degree less one only: a
  // name of another number is no worker's.
  struct OtherNumber {
    const char *what;
    std::vector<std::string> args;
    std::vector<const char *> files;  // each there after the run
  } others[] = {
      {"a log of a worker number the degree does not make",
       {"split=more", "splitkey=id", "degree=3", "file=@D/pw_%p.txt", "log=@D/pw_5.txt"},
       {"pw_0.txt", "pw_1.txt", "pw_2.txt", "pw_5.txt"}},
      {"a run record of a worker number the degree does not make",
       {"split=more", "splitkey=id", "degree=2", "file=@D/pr%p.txt", "manifest=@D/pr10.txt"},
       {"pr0.txt", "pr1.txt", "pr10.txt"}},
  };
  for (const OtherNumber &c : others) {
    SCOPED_TRACE(c.what);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char *f : c.files) EXPECT_TRUE(fileExists(dir_.file(f))) << f;
  }
}

// The accepted forms differ in spelling: a table alias, backquotes, missing blanks, parentheses
// around a comparison, an OR closed in parentheses of its own, and clauses after the markers. Each
// is checked against the same query without markers.
TEST_F(RunGuards, SplitQueriesInTheAcceptedFormsReadEveryRowOnce) {
  struct FormCase {
    const char *query;  // with the markers
    const char *whole;  // the same rows in one query
  } table[] = {
      {"select * from big where id >= :minrid and id < :maxrid", "select * from big"},
      {"select * from big b where (a = 1 or a = 2) and b.id>=:minrid and (b.`id` < :maxrid)",
       "select * from big where a = 1 or a = 2"},
      {"select id, a from big where `id` >= :minrid and id < :maxrid and a <> 3 order by id",
       "select id, a from big where a <> 3"},
  };
  for (const FormCase &c : table) {
    SCOPED_TRACE(c.query);
    ASSERT_EQ(run({std::string("query=") + c.whole, "file=@D/f_all.txt"}).status, 0);
    const std::vector<std::string> all = sortedLines(readFile(dir_.file("f_all.txt")));
    // If the whole query gave no rows, a split that also gave none would pass without showing
    // anything.
    ASSERT_FALSE(all.empty());
    auto r = run({std::string("query=") + c.query, "split=big", "splitkey=id", "degree=3",
                  "file=@D/f_%p.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The three files belong to workers 0 to 2. The names are the same for each case, and each run
    // writes them anew.
    EXPECT_EQ(sortedLines(readFile(dir_.file("f_0.txt")) + readFile(dir_.file("f_1.txt")) +
                          readFile(dir_.file("f_2.txt"))),
              all);
  }
}

// Keys at the top of their type, and keys whose order is not their text's:
// a query of the user's own with both markers holds every non-NULL row once,
// unloaded or copied, as the program's own range queries do.
struct EdgeKey {
  const char *what;
  // Goes as it is into CREATE TABLE, so lengths and value lists belong to it.
  const char *type;
  // SQL literals with their quotes, put as they are into INSERT. They must differ from one
  // another, since the column is the primary key.
  std::vector<const char *> values;
};

// A range ends with id < :maxrid, and above the largest value of a type there is no further value
// to serve as that bound, so such a key is easily left out. An ENUM sorts by position in its list:
// ENUM('z','a','m') gives z, a, m, while the texts sort a, m, z, and a bound compared as text
// would put rows into the wrong range.
const EdgeKey kEdgeKeys[] = {
    {"TIME at its largest", "TIME", {"'838:59:59'", "'-838:59:59'", "'12:00:00'", "'100:00:00'"}},
    {"TIME(6) at its largest",
     "TIME(6)",
     {"'838:59:59.999999'", "'838:59:59'", "'-838:59:59.999999'", "'0:00:00.5'"}},
    {"DATETIME(6) at its largest",
     "DATETIME(6)",
     {"'9999-12-31 23:59:59.999999'", "'9999-12-31 23:59:59'", "'1000-01-01 00:00:00'",
      "'2000-01-01 12:00:00.25'"}},
    {"DATETIME at its largest",
     "DATETIME",
     {"'9999-12-31 23:59:59'", "'1000-01-01 00:00:00'", "'2020-06-01 00:00:00'"}},
    {"ENUM ordered against its text", "ENUM('z','a','m')", {"'z'", "'a'", "'m'"}},
    {"ENUM of two", "ENUM('z','a')", {"'z'", "'a'"}},
};

TEST_F(RunGuards, UserQueriesHoldTheLargestKeyAndEveryEnumValue) {
  rdtest::TestDatabase dst{2};
  const std::string q = "query=select * from e where id >= :minrid and id < :maxrid";
  for (const EdgeKey &k : kEdgeKeys) {
    // The key's type changes with each case, so both tables are made anew.
    src_.sql().exec("DROP TABLE IF EXISTS e");
    src_.sql().exec(std::string("CREATE TABLE e (id ") + k.type + " PRIMARY KEY, n INT)");
    dst.sql().exec("DROP TABLE IF EXISTS e");
    dst.sql().exec(std::string("CREATE TABLE e (id ") + k.type + " PRIMARY KEY, n INT)");
    int n = 0;
    for (const char *v : k.values) {
      // The column n numbers the rows as they were inserted. Ordering by it compares source and
      // target without relying on how the key type sorts.
      src_.sql().exec(std::string("INSERT INTO e VALUES (") + v + ", " + std::to_string(++n) + ")");
    }
    ASSERT_EQ(run({"query=e", "file=@D/e_all.txt"}).status, 0);
    const std::vector<std::string> all = sortedLines(readFile(dir_.file("e_all.txt")));
    // Makes sure that the reference is complete: a value missing from the unload itself would
    // otherwise be missing on both sides of the comparisons below.
    ASSERT_EQ(all.size(), k.values.size());
    // Degree 3 asks for more ranges than the ENUM of two has keys, which must neither fail nor
    // double a row.
    for (int degree : {2, 3}) {
      SCOPED_TRACE(std::string(k.what) + ", degree " + std::to_string(degree));
      // The degree is part of the prefix, so that joined() does not mix the files of degree 2 with
      // those of degree 3 or with e_all.txt.
      const std::string pre = "e" + std::to_string(degree) + "_";
      auto r = run({q, "split=e", "splitkey=id", "degree=" + std::to_string(degree),
                    "file=@D/" + pre + "%p.txt"});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(sortedLines(joined(pre)), all);
      // The same copy over one connection for all ranges and with one worker per range.
      for (const char *how : {"parallel=no", "parallel=yes"}) {
        SCOPED_TRACE(how);
        // Rows left from the copy before would collide with the same primary keys.
        dst.sql().exec("DELETE FROM e");
        r = run({q, "load=" + dst.logon(), "table=e", "split=e", "splitkey=id",
                 "degree=" + std::to_string(degree), how});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(dst.sql().query("SELECT * FROM e ORDER BY n"),
                  src_.sql().query("SELECT * FROM e ORDER BY n"));
      }
    }
  }
}

TEST_F(RunGuards, UnconvertibleKeyTextFailsAUserQueryAsTheOwnRangeQueries) {
  // An emoji key under gbk: the own range queries end with status 15, and
  // so must a query of the user's own.
  src_.sql().exec(
      "CREATE TABLE u (id VARCHAR(10) CHARACTER SET utf8mb4 PRIMARY KEY, n INT);"
      "INSERT INTO u VALUES ('a', 1), ('\xf0\x9f\x98\x80', 2), ('b\xf0\x9f\x98\x81', 3), ('m', 4)");
  // A negative value means that no status has been noted yet. The first pass notes the one of the
  // program's own range queries, and the second must end with the same.
  int ownStatus = -1;
  // The empty entry has to stay first, as its status is what the user's query is measured against.
  for (const std::vector<std::string> &extra :
       {std::vector<std::string>{},
        {"query=select * from u where id >= :minrid and id < :maxrid"}}) {
    SCOPED_TRACE(extra.empty() ? "own range queries" : "user query");
    // The size of extra, 0 or 1, gives the two runs files of different names, u0_ and u1_. The
    // character set here comes after the default one and replaces it for this run.
    std::vector<std::string> args = {"charset=gbk", "split=u", "splitkey=id", "degree=2",
                                     "file=@D/u" + std::to_string(extra.size()) + "_%p.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run(args);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("cannot be held by the character set gbk"), std::string::npos) << r.out;
    if (ownStatus < 0) {
      ownStatus = r.status;
    } else {
      EXPECT_EQ(r.status, ownStatus);
    }
  }
}

// When the rows go to standard output, a message there would become a line of data. The cases
// check the stream byte for byte, both for runs that succeed and for runs that fail before the
// first row.
TEST_F(RunGuards, MessagesBesideDataOnStandardOutputGoToStandardError) {
  ASSERT_EQ(run({"query=big", "file=@D/all.txt"}).status, 0);
  const std::string whole = readFile(dir_.file("all.txt"));
  struct StreamCase {
    const char *what;
    std::vector<std::string> args;
    int status;
    // The whole of standard output, not a part of it; empty where the run fails or the data goes
    // elsewhere.
    std::string out;
    // An empty text is found in any output, so for the cases that succeed this asks nothing.
    const char *err;  // part of standard error
  } table[] = {
      {"data", {"query=big", "file=-", "rows=1000"}, 0, whole, ""},
      {"data into standard output by its name", {"query=big", "file=/dev/stdout"}, 0, whole, ""},
      {"data and log into one device, which loses neither",
       {"query=big", "file=/dev/null", "log=/dev/null"},
       0,
       "",
       ""},
      {"a failing query",
       {"query=select nosuchcolumn from big", "file=-"},
       kResultPrepare,
       "",
       "nosuchcolumn"},
      {"the preset that writes statements to standard output",
       {"query=select nosuchcolumn from big", "text=MYSQLINS", "table=big"},
       kResultPrepare,
       "",
       "nosuchcolumn"},
      {"a failed log-on",
       {"user=nobody@127.0.0.1:1", "query=big", "file=-"},
       1,
       "",
       "cannot connect to source database"},
  };
  for (const StreamCase &c : table) {
    SCOPED_TRACE(c.what);
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(RunGuards, WorkersOfASplitShareTheLogWithoutTruncatingIt) {
  // The first form starts the log anew, the second adds to it. In both, the old content may be
  // dropped once at most and never by a worker, or the lines of the others would go with it.
  for (const char *log : {"log=@D/split.log", "log=+@D/split.log"}) {
    SCOPED_TRACE(log);
    rdtest::writeFile(dir_.file("split.log"), "from before\n");
    auto r = run({"split=big", "splitkey=id", "degree=4", "file=@D/s_%p.txt", log});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = readFile(dir_.file("split.log"));
    // One closing line per worker: a worker that emptied the log when opening it would leave fewer
    // than four.
    EXPECT_EQ(countOf(text, "closed at"), 4u) << text;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(text.find("output file " + dir_.file("s_" + std::to_string(i) + ".txt")),
                std::string::npos)
          << text;
    }
    // Whole lines only: the progress and closing lines and the summary of
    // four workers.
    for (const std::string &line : splitLines(text)) {
      // Two workers writing into the middle of each other's lines would produce a line that fits
      // none of these forms.
      EXPECT_TRUE(
          line == "from before" || line.find(" rows exported at ") != std::string::npos ||
          line.find("output file ") != std::string::npos ||
          (line.rfind("Summary: ", 0) == 0 && line.find(" rows in 1 file, ") != std::string::npos))
          << line;
    }
    EXPECT_EQ(countOf(text, "Summary: "), 4u) << text;
    // Position 4 is the first character after "log=", so it is a plus sign only in the form that
    // appends; only then may the old line still be there.
    EXPECT_EQ(text.find("from before") != std::string::npos, log[4] == '+') << text;
  }
}

// The target holds a key that the copy brings again. All ranges share one connection and one
// transaction, so the failure of one has to undo the ranges loaded before it.
TEST_F(RunGuards, ASplitCopyOverOneConnectionKeepsAllRangesOrNone) {
  rdtest::TestDatabase dst{2};
  dst.sql().exec("CREATE TABLE big (id INT PRIMARY KEY, a INT); INSERT INTO big VALUES (900, 0)");
  struct CopyCase {
    const char *what;
    std::vector<std::string> extra;
    int status;
    // Text and not a number, because scalar() is compared with it directly. One row remains: the
    // one with key 900 that was there before the copy.
    const char *rows;
  } table[] = {
      // Key 900 lies in the last of three ranges: the first two were loaded
      // before it failed, and go with it.
      {"own range queries", {}, kResultTarget, "1"},
      {"a query of the user's own",
       {"query=select * from big where id >= :minrid and id < :maxrid"},
       kResultTarget,
       "1"},
  };
  for (const CopyCase &c : table) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"load=" + dst.logon(), "table=big", "split=big", "splitkey=id",
                                     "degree=3"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // One such line per range: the failure comes after the first two ranges were loaded, so their
    // rows really had to be taken back.
    EXPECT_EQ(countOf(r.out, "LOAD DATA into big: 3"), 3u) << r.out;
    EXPECT_NE(r.out.find("key range 3 of 3 failed; no range of the copy is kept."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dst.sql().scalar("SELECT COUNT(*) FROM big"), c.rows);
  }
}

// A stop signal while the run is in the middle of its rows. The rows come
// slowly (sleep() per row) so that the signal finds every worker busy.
// SIGKILL of a split's parent, which says nothing, ends its workers all the
// same: they stop as on SIGTERM.
struct SignalCase {
  const char *what;
  std::vector<std::string> args;
  // Decides how the test sees that the work has begun, by a running LOAD DATA or by a file, and
  // what it looks at after the stop.
  bool copy;              // into the target's table big
  // For a split this is the file of the last worker. The first letter also selects the check after
  // the stop: 'w' and 'o' for files that must be gone, 'c' and 'p' for what a command wrote and
  // that stays, so a new name has to keep to this.
  const char *waitFor;    // a file that exists once the work has begun, or "" (copy)
  const char *appendTo;   // an append file whose size must come back, or ""
  // Comes before the other checks: a case that sets it is judged by the number of attempts alone.
  const char *once;       // a file of attempts that must hold one line, or ""
  int sig = SIGTERM;      // sent to the run's process
  const char *said = "";  // what the stop message must also say
};

// The child processes of pid (a split's workers).
std::vector<int> childrenOf(int pid) {
  std::vector<int> kids;
  const std::string p = std::to_string(pid);
  // Linux lists here the children started by the process's main thread. The list must be read
  // while the parent lives, since children pass to another parent when it ends.
  std::istringstream list(readFile("/proc/" + p + "/task/" + p + "/children"));
  for (int kid = 0; list >> kid;) kids.push_back(kid);
  return kids;
}

// Whether process pid has ended (gone, or a zombie no one has collected yet).
bool ended(int pid) {
  // The line reads like "123 (name) Z 1 ...". The name may itself hold blanks and parentheses, so
  // the state is looked for behind the last closing one. A text without any parenthesis means that
  // the process is gone.
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// Starts each run in the background, waits until it is at work, sends the signal and checks how
// the run ended, that its workers ended too, and what is left in the folder or the target.
TEST_F(RunGuards, StopSignalsEndTheRunAndItsWorkersAndLeaveNoUnfinishedOutput) {
  rdtest::TestDatabase dst{2};
  dst.sql().exec("CREATE TABLE big (id INT PRIMARY KEY, a INT)");
  // sleep() returns 0, so the values stay as they are and only time passes: about 10 s for all
  // 1,000 rows, or 2.5 s for each of four workers. The signal has to arrive within that time.
  const std::string slow =
      "query=select id, a + sleep(0.01) as a from big where id >= :minrid and id < :maxrid";
  // The runs without a split have no range to put in, so their query has no markers.
  const std::string slowWhole = "query=select id, a + sleep(0.01) as a from big";
  const SignalCase table[] = {
      {"single unload", {slowWhole, "file=@D/one.txt"}, false, "one.txt", "", ""},
      {"single unload into an append file",
       {slowWhole, "file=+@D/app.txt"},
       false,
       "app.txt",
       "app.txt",
       ""},
      {"split unload",
       {slow, "split=big", "splitkey=id", "degree=4", "file=@D/w_%p.txt"},
       false,
       "w_3.txt",
       "",
       "",
       SIGTERM,
       "4 of 4 key ranges were not finished. Their workers were stopped, the files they were "
       "writing removed, and what they were copying is rolled back."},
      // What went into a command stays: the message says so.
      {"split unload into commands",
       {slow, "split=big", "splitkey=id", "degree=4", "file=-cat > @D/c_%p.txt"},
       false,
       "c_3.txt",
       "",
       "",
       SIGTERM,
       "4 of 4 key ranges were not finished. Their workers were stopped; the commands they were "
       "writing into got part of the rows only, and what those commands wrote is left as it is "
       "(output into a command cannot be removed)."},
      {"split copy, one worker per range",
       {slow, "load=" + dst.logon(), "table=big", "split=big", "splitkey=id", "degree=4",
        "parallel=yes"},
       true,
       "",
       "",
       ""},
      {"split copy over one connection",
       {slow, "load=" + dst.logon(), "table=big", "split=big", "splitkey=id", "degree=4"},
       true,
       "",
       "",
       ""},
      {"single copy", {slowWhole, "load=" + dst.logon(), "table=big"}, true, "", "", ""},
      // Range 2 fails at once; the signal comes in the 5 s pause before its
      // re-run, which then never starts.
      {"split waiting to run a failed range again",
       {"split=big", "splitkey=id", "degree=4", "sleep=50", "file=-sh @D/sink.sh %p"},
       false,
       "attempts_2",
       "",
       "attempts_2"},
      {"split unload, SIGHUP",
       {slow, "split=big", "splitkey=id", "degree=4", "file=@D/w_%p.txt"},
       false,
       "w_3.txt",
       "",
       "",
       SIGHUP},
      {"single unload, SIGQUIT", {slowWhole, "file=@D/one.txt"}, false, "one.txt", "", "", SIGQUIT},
      // A single unload names its command, and speaks of no copy.
      {"single unload into a command",
       {slowWhole, "file=-gzip -1 -c > @D/pipe.gz"},
       false,
       "pipe.gz",
       "",
       "",
       SIGTERM,
       "before the work was done; the command it was writing into (gzip -1 -c > @D/pipe.gz) got "
       "part of the rows only, and what that command wrote is left as it is (output into a "
       "command cannot be removed).\n"},
      {"split copy, one worker per range, SIGHUP",
       {slow, "load=" + dst.logon(), "table=big", "split=big", "splitkey=id", "degree=4",
        "parallel=yes"},
       true,
       "",
       "",
       "",
       SIGHUP},
      {"split unload, SIGKILL of the parent",
       {slow, "split=big", "splitkey=id", "degree=4", "file=@D/w_%p.txt"},
       false,
       "w_3.txt",
       "",
       "",
       SIGKILL},
  };
  // The sink of range 2 reads all its input before it exits with 3, so the range fails by that
  // status and not by a broken pipe.
  rdtest::writeFile(dir_.file("sink.sh"),
                    rdtest::attemptSinkScript(dir_.path(), "2:*) cat >/dev/null; exit 3 ;;"));

  for (const SignalCase &c : table) {
    SCOPED_TRACE(c.what);
    // Empties the target, so that the count after the stop shows rows of this case alone.
    dst.sql().exec("DELETE FROM big");
    if (c.appendTo[0] != 0) rdtest::writeFile(dir_.file(c.appendTo), "kept\n");
    // These runs do not go through run(), which waits for the end; the test needs the process
    // number while the run is going. So the folder and the log-on are filled in here.
    std::vector<std::string> args = inFolder(c.args, dir_.path());
    args.insert(args.begin(), {"user=" + src_.logon(), "text=mysql"});
    rdtest::BackgroundRun bg(args);
    // Until the work has begun: the output file is there, or the target
    // runs a LOAD DATA statement (and some more time for the rows to flow).
    for (int i = 0; i < 200; ++i) {
      // The wait is 200 turns of 20 ms, 4 s or a little more, and then the test goes on in any
      // case. The query that looks for LOAD DATA begins with SELECT itself, so it does not count
      // as a hit.
      const bool begun = c.copy ? dst.sql().scalar(
                                      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                                      "INFO LIKE 'LOAD DATA%'") != "0"
                                : fileExists(dir_.file(c.waitFor));
      if (begun) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Taken before the signal, because afterwards the ended parent has no list to read.
    const std::vector<int> kids = childrenOf(bg.pid());
    // Without a worker the check that none survived would pass for nothing, and for SIGKILL that
    // check is the point of the case.
    if (c.sig == SIGKILL) {
      EXPECT_FALSE(kids.empty()) << "no worker to watch";
    }
    ASSERT_EQ(kill(bg.pid(), c.sig), 0);
    auto r = bg.wait();
    if (c.sig == SIGKILL) {
      // SIGKILL cannot be caught, so the run can neither choose a status nor write a message; 137
      // stands for an end by signal 9.
      EXPECT_EQ(r.status, 128 + SIGKILL) << r.out << r.err;
    } else {
      EXPECT_EQ(r.status, kResultSignal) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find("ended by signal " + std::to_string(c.sig)), std::string::npos)
          << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(inFolder({c.said}, dir_.path())[0]), std::string::npos)
          << r.out << r.err;
      // A run that only writes files must not speak of rows being rolled back in a target.
      if (!c.copy) {
        EXPECT_EQ((r.out + r.err).find("a copy's rows"), std::string::npos) << r.out << r.err;
      }
    }
    // Nothing goes on after the end: no worker was left behind to write or
    // commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // A worker that has ended but has not been collected yet counts as ended, as it can no longer
    // write or commit.
    for (int kid : kids) EXPECT_TRUE(ended(kid)) << "process " << kid << " still runs";
    // The order of these branches matters: the re-run case and the copies are picked out first,
    // and the rest are told apart by their file name. One line of attempts means that the failed
    // range was not started again.
    if (c.once[0] != 0) {
      EXPECT_EQ(splitLines(readFile(dir_.file(c.once))).size(), 1u);
    } else if (c.copy) {
      EXPECT_EQ(dst.sql().scalar("SELECT COUNT(*) FROM big"), "0");
    } else if (c.appendTo[0] != 0) {
      EXPECT_EQ(readFile(dir_.file(c.appendTo)), "kept\n");
    } else if (c.waitFor[0] == 'c') {
      EXPECT_EQ(filesOf("c_").size(), 4u);  // the commands' files, each with part of its rows
    } else if (c.waitFor[0] == 'p') {
      EXPECT_TRUE(fileExists(dir_.file(c.waitFor)));  // what the command wrote stays
    } else {
      // Unfinished files of a plain unload must be gone. Later cases rely on this too, since they
      // wait for the same names and would take a leftover for the start of their own run.
      EXPECT_TRUE(filesOf(c.waitFor[0] == 'w' ? "w_" : "one").empty());
    }
  }
}

// A stop takes back an unfinished regular file only: a device or a FIFO
// named as the output is no file of the run's, and stays where it is.
TEST_F(RunGuards, AStopLeavesADeviceOrAFifoNamedAsTheOutput) {
  struct NodeCase {
    const char *what;
    const char *name;
    // Also decides whether a reader is started and which type the node must still have at the end.
    bool fifo;  // else a character device like /dev/null (root only)
    bool append;
  };
  const NodeCase cases[] = {
      {"a device", "null.dev", false, false},
      {"a device, appended to", "null.dev", false, true},
      {"a FIFO", "out.fifo", true, false},
  };
  for (const NodeCase &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string node = dir_.file(c.name);
    ::unlink(node.c_str());
    if (c.fifo) {
      ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
    } else if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      // Making a device node takes a privilege that an ordinary user lacks. GTEST_SKIP leaves the
      // whole test and not just this case, so the FIFO case after it does not run either.
      GTEST_SKIP() << "no device node can be made here";
    }
    // A FIFO needs its reader for the open to go through.
    if (c.fifo) {
      // The reader runs in the background, so the shell returns at once. Its output goes to
      // /dev/null, which keeps it from holding the shell's own output open until the FIFO is
      // closed.
      auto r = rdtest::runShell("(cat '" + node + "' > /dev/null 2>&1 &) ; true");
      ASSERT_EQ(r.status, 0);
    }
    rdtest::BackgroundRun bg({"user=" + src_.logon(),
                              "query=select id, a + sleep(0.01) as a from big",
                              std::string("file=") + (c.append ? "+" : "") + node});
    // A fixed wait, since the node is there beforehand and its presence does not tell that the run
    // has begun. The query takes about 10 s, so the signal comes in the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(kill(bg.pid(), SIGTERM), 0);
    auto r = bg.wait();
    EXPECT_EQ(r.status, kResultSignal) << r.out << r.err;
    EXPECT_EQ(r.err.find("was removed"), std::string::npos) << r.err;
    struct stat st;
    // lstat() looks at the node itself, and the check of its type shows that no regular file was
    // put in its place.
    ASSERT_EQ(lstat(node.c_str(), &st), 0) << "the node is gone";
    EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    ::unlink(node.c_str());
  }
}

// A stop cuts an append file back to its size before the run, and no write
// of the run comes after the cut. Here the stop's message cannot be written
// (standard error is a full pipe), so the process stays in its end while
// the file is looked at; the rows it goes on fetching must not reach it.
TEST_F(RunGuards, AStopCutsAnAppendFileBackAndNoWriteFollowsTheCut) {
  // The query joins this table with itself without a condition, which makes 400 million rows, so
  // the run cannot come to its end before the signal.
  src_.sql().exec(
      "CREATE TABLE wide (id INT PRIMARY KEY, v VARCHAR(60));"
      "INSERT INTO wide SELECT seq, REPEAT('w', 50) FROM seq_1_to_20000");
  const struct {
    const char *what;
    // The ending of the name selects the compression. A compressor may hold back bytes and write
    // them late, so the cut is checked for each of these kinds.
    const char *name;
  } cases[] = {{"plain", "app.txt"}, {"gzip", "app.txt.gz"}, {"zstd", "app.txt.zst"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.file(c.name);
    rdtest::writeFile(path, "kept\n");
    int err[2];
    // The flag keeps both ends out of the program started below; the copy that dup2() makes as its
    // standard error does not carry it.
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    // A small pipe is full after one write of 4,096 bytes.
    fcntl(err[1], F_SETPIPE_SZ, 4096);
    // While the pipe is being filled, a write must fail when there is no more room instead of
    // blocking the test for ever; that failure ends the loop.
    fcntl(err[1], F_SETFL, O_NONBLOCK);
    const std::string fill(4096, 'x');
    while (write(err[1], fill.data(), fill.size()) > 0) {
    }
    // Blocking has to be back before the program starts. The mode belongs to the open pipe and not
    // to the descriptor, so the child's standard error shares it, and its message then waits
    // instead of failing at once.
    fcntl(err[1], F_SETFL, 0);
    std::vector<std::string> args = {ROWDRAIN_BINARY, "user=" + src_.logon(),
                                     "query=select a.* from wide a, wide b", "file=+" + path,
                                     "progress=no"};
    std::vector<char *> argv;
    // These pointers lead into the strings of args, which must not change or go away before
    // execv().
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Between fork() and execv() the child makes system calls only. If execv() fails, _exit() ends
    // it without flushing the test program's buffers a second time or running its exit handlers.
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(err[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    struct stat st {};
    // Waits up to 5 s until the file has grown well beyond the 5 bytes it held, so that there is
    // something to cut. st begins as zeros, so a file that never appears fails the check below.
    for (int i = 0; i < 250 && (stat(path.c_str(), &st) != 0 || st.st_size < 100000); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(st.st_size, 100000) << "the rows never began";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Read while the process is still there, held up in writing its message. Rows that it wrote
    // after the cut would have made the file grow again in the 800 ms before.
    const std::string after = readFile(path);
    // The size is checked by itself, so a failure prints a number; the check of the content prints
    // no rows either.
    EXPECT_EQ(after.size(), 5u);
    EXPECT_TRUE(after == "kept\n");
    // The process cannot finish by itself while its message finds no room, so it is killed and
    // then collected, which keeps it from staying as a zombie.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The reading end stays open until here. Closed earlier, the waiting write would fail with a
    // broken pipe, and the process would get past the point where the test holds it.
    close(err[0]);
    close(err[1]);
  }
}

}  // namespace
