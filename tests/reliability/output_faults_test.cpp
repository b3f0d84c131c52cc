// Outputs that cannot be written: a folder that does not exist, a full
// device, a small full file system, the process's file size limit, a command
// that stops reading or fails, standard output into a closed pipe. Every
// case must end with a non-zero status and a message naming the output, and
// what stays on disk must be a clean prefix of the real output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "reliability/fault_fixtures.h"
#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::runShell;

// A small tmpfs mounted in the test's folder, unmounted at the end.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string &path, const std::string &size) : path_(path) {
    runShell("mkdir -p " + path);
    auto r = runShell("mount -t tmpfs -o size=" + size + " rowdrain-test " + path + " 2>&1");
    mounted_ = r.status == 0;
    why_ = r.out;
  }
  ~SmallFileSystem() {
    if (mounted_) runShell("umount " + path_);
  }
  bool mounted() const { return mounted_; }
  const std::string &why() const { return why_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

class OutputFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // About 3 MB of text: more than the 1 MiB file system, the 64 KiB pipe
    // buffer and the file size limit below, less than one output buffer.
    db_.sql().exec(
        "CREATE TABLE big (id INT PRIMARY KEY, v VARCHAR(200));"
        "INSERT INTO big SELECT seq, CONCAT('row ', seq, ' ', REPEAT('v', 140))"
        " FROM seq_1_to_20000");
    base_ = {"user=" + db_.logon(), "query=select * from big order by id"};
    auto r = runRowdrain(args("file=" + dir_.file("full.txt")));
    ASSERT_EQ(r.status, 0) << r.out;
    full_ = readFile(dir_.file("full.txt"));
    ASSERT_GT(full_.size(), 2000000u);
  }
  std::vector<std::string> args(const std::string &extra1, const std::string &extra2 = "",
                                const std::string &extra3 = "") {
    std::vector<std::string> a = base_;
    for (const std::string *e : {&extra1, &extra2, &extra3}) {
      if (!e->empty()) a.push_back(*e);
    }
    return a;
  }
  std::string shellArgs(const std::vector<std::string> &a) {
    std::string s;
    for (const std::string &x : a) s += " '" + x + "'";
    return s;
  }
  // What stays of a failed output is the start of the real one, shorter.
  void expectCleanPrefix(const std::string &path, const std::string &whole) {
    const std::string got = readFile(path);
    EXPECT_LT(got.size(), whole.size()) << path;
    EXPECT_EQ(got, whole.substr(0, got.size())) << path << " holds other bytes";
  }

  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
  std::vector<std::string> base_;
  std::string full_;
};

TEST_F(OutputFaults, FolderThatDoesNotExist) {
  const std::string name = dir_.file("nowhere/out.txt");
  auto r = runRowdrain(args("file=" + name));
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.out.find("ERROR -- Cannot write to file : " + name), std::string::npos) << r.out;
  EXPECT_FALSE(rdtest::fileExists(dir_.file("nowhere")));
}

TEST_F(OutputFaults, FullDevicePlainAndCompressed) {
  runShell("ln -s /dev/full " + dir_.file("full.gz"));
  for (const std::string &name : {std::string("/dev/full"), dir_.file("full.gz")}) {
    SCOPED_TRACE(name);
    auto r = runRowdrain(args("file=" + name));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("ERROR -- Write to file " + name + " failed : No space left on device"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("closed at"), std::string::npos) << r.out;
  }
}

// A log that cannot be written does not stop the unload, whose data is
// whole, but the messages it lost are named on standard error.
TEST_F(OutputFaults, ALogThatCannotBeWrittenIsNamed) {
  const struct {
    const char *what;
    std::vector<std::string> extra;
    int status = 0;  // a control file that cannot be written fails the run
  } cases[] = {
      {"a log on a full device", {"log=/dev/full"}},
      {"a log and a control file whose error only the log would show",
       {"log=/dev/full", "table=big", "control=/dev/full/x.ctl"},
       2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> a = args("file=" + dir_.file("logged.txt"));
    a.insert(a.end(), c.extra.begin(), c.extra.end());
    auto r = runRowdrain(a);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(readFile(dir_.file("logged.txt")) == full_);
    EXPECT_NE(r.err.find("rowdrain: the log /dev/full could not be written whole ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("); messages of the run are missing from it\n"), std::string::npos);
  }
}

// An output name that is a link to a file not there yet makes that file,
// plain or compressed, as an open that empties a file always did.
TEST_F(OutputFaults, ALinkToAFileNotYetThereMakesThatFile) {
  for (const std::string suffix : {".txt", ".txt.gz"}) {
    SCOPED_TRACE(suffix);
    const std::string link = dir_.file("link" + suffix), target = dir_.file("target" + suffix);
    ASSERT_EQ(runShell("ln -s '" + target + "' '" + link + "'").status, 0);
    auto r = runRowdrain(args("file=" + link));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string got =
        suffix == ".txt" ? readFile(target) : runShell("gzip -dc '" + target + "'").out;
    EXPECT_TRUE(got == full_);
  }
}

TEST_F(OutputFaults, SmallFileSystemRunsFull) {
  SmallFileSystem fs(dir_.file("small"), "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.why();

  // One file: what fits stays, the run fails.
  const std::string one = dir_.file("small/one.txt");
  auto r = runRowdrain(args("file=" + one));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("ERROR -- Write to file " + one + " failed : No space left on device"),
            std::string::npos)
      << r.out;
  expectCleanPrefix(one, full_);
  runShell("rm -f " + one);

  // Pieces of 5000 rows: the first fits and is complete, the second is cut.
  r = runRowdrain(args("file=" + dir_.file("small/p_%b.txt"), "rows=5000", "batch=yes"));
  EXPECT_EQ(r.status, 2);
  const std::string p1 = dir_.file("small/p_1.txt"), p2 = dir_.file("small/p_2.txt");
  EXPECT_NE(r.out.find("output file " + p1 + " closed at 5000 rows"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR -- Write to file " + p2 + " failed : No space left on device"),
            std::string::npos)
      << r.out;
  size_t cut = 0;
  for (int i = 0; i < 5000; ++i) cut = full_.find('\n', cut) + 1;
  EXPECT_EQ(readFile(p1), full_.substr(0, cut));
  expectCleanPrefix(p2, full_.substr(cut));
  EXPECT_FALSE(rdtest::fileExists(dir_.file("small/p_3.txt")));
}

// A control file that cannot be written whole leaves no part of itself to
// be taken for a whole one, and the run, whose data file is whole, ends
// with status 2.
TEST_F(OutputFaults, AControlFileThatCannotBeWrittenFailsTheRun) {
  SmallFileSystem fs(dir_.file("small"), "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.why();
  runShell("dd if=/dev/zero of=" + dir_.file("small/fill") + " bs=64k 2>/dev/null");
  const struct {
    const char *what;
    std::string control;
    int status;
    std::string message;
  } cases[] = {
      {"on a full file system", dir_.file("small/t.ctl"), 2,
       "ERROR -- Cannot close control file " + dir_.file("small/t.ctl") +
           " : No space left on device"},
      {"in a folder that does not exist", dir_.file("nowhere/t.ctl"), 2,
       "ERROR -- Cannot open control file " + dir_.file("nowhere/t.ctl") +
           " : No such file or directory"},
      {"a full device, which stays", "/dev/full", 2,
       "ERROR -- Cannot close control file /dev/full : No space left on device"},
      {"where it fits", dir_.file("t.ctl"), 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = runRowdrain(args("file=" + dir_.file("d.txt"), "table=big", "control=" + c.control));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(readFile(dir_.file("d.txt")) == full_);
    if (c.status == 0) {
      EXPECT_NE(readFile(c.control).find("LOAD DATA"), std::string::npos);
      continue;
    }
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    struct stat st {};
    if (c.control == "/dev/full") {
      EXPECT_TRUE(stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));
    } else {
      EXPECT_FALSE(rdtest::fileExists(c.control));
    }
  }
}

TEST_F(OutputFaults, FileSizeLimitOfTheProcess) {
  const std::string name = dir_.file("limited.txt");
  auto r = runShell("prlimit --fsize=100000 " + std::string(ROWDRAIN_BINARY) +
                    shellArgs(args("file=" + name)));
  EXPECT_EQ(r.status, 2) << "ended by a signal?";
  EXPECT_NE(r.out.find("ERROR -- Write to file " + name + " failed : File too large"),
            std::string::npos)
      << r.out;
  EXPECT_LE(readFile(name).size(), 100000u);
  expectCleanPrefix(name, full_);
}

// An output file removed or replaced by someone else while the run writes
// it: the run must not end well with a summary of bytes that are not on
// disk. The query waits at row 1500 on a lock the test holds while the file
// is open; then the test does its deed and lets the rows flow.
TEST_F(OutputFaults, AFileRemovedOrReplacedWhileWrittenFailsTheRun) {
  const struct {
    const char *what;
    std::string pattern;  // file=
    std::string deed;     // shell command in the folder while the run waits
    std::string named;    // the file the message names, "" when the run succeeds
    std::vector<std::string> extra = {};
    int status = 2;  // a split ends with the number of its failed ranges
  } cases[] = {
      {"plain, left alone", "left.txt", "true", ""},
      {"plain, removed", "rm.txt", "rm rm.txt", "rm.txt"},
      {"plain, replaced", "rp.txt", "echo other >other.txt && mv other.txt rp.txt", "rp.txt"},
      {"gzip, left alone", "left.txt.gz", "true", ""},
      {"gzip, removed", "rm.txt.gz", "rm rm.txt.gz", "rm.txt.gz"},
      {"zstd, replaced", "rp.txt.zst", "echo other >other && mv other rp.txt.zst", "rp.txt.zst"},
      {"append, left alone", "+ap1.txt", "true", ""},
      {"append, replaced", "+ap2.txt", "echo other >other && mv other ap2.txt", "ap2.txt"},
      {"append, cut", "+ap3.txt", "truncate -s 0 ap3.txt", "ap3.txt"},
      {"a split's file, removed",
       "w_%p.txt",
       "rm w_0.txt",
       "w_0.txt",
       {"split=big", "splitkey=id", "degree=2", "retry=0"},
       1},
  };
  const std::string lock = "rdout_" + db_.name();
  rdtest::SqlClient admin;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    rdtest::writeFile(dir_.file("ap1.txt"), "before\n");
    rdtest::writeFile(dir_.file("ap2.txt"), "before\n");
    rdtest::writeFile(dir_.file("ap3.txt"), "before\n");
    const bool split = !c.extra.empty();
    std::vector<std::string> a = {
        "user=" + db_.logon(),
        "query=select id, v, IF(id = 1500, GET_LOCK('" + lock + "', 60), 0) AS l from big" +
            (split ? " where id >= :minrid and id < :maxrid" : ""),
        "file=" +
            (c.pattern[0] == '+' ? "+" + dir_.file(c.pattern.substr(1)) : dir_.file(c.pattern))};
    a.insert(a.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(admin.scalar("SELECT GET_LOCK('" + lock + "', 10)"), "1");
    rdtest::BackgroundRun run(a, dir_.path());
    EXPECT_NE(rdtest::waitForLockWait(admin, lock), 0u) << "the run never reached row 1500";
    EXPECT_EQ(runShell("cd '" + dir_.path() + "' && " + c.deed).status, 0);
    admin.exec("DO RELEASE_LOCK('" + lock + "')");
    auto r = run.wait();
    if (c.named.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
      if (c.pattern == "+ap1.txt") {
        // The rows follow the bytes the file had.
        const std::string got = readFile(dir_.file("ap1.txt"));
        EXPECT_EQ(got.substr(0, 7), "before\n");
        EXPECT_EQ(rdtest::splitLines(got).size(), 20001u);
      }
      continue;
    }
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find("ERROR -- " + dir_.file(c.named) + " on disk is not the "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("bytes written to it: it was changed or removed during the run."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("output file " + dir_.file(c.named) + " closed at"), std::string::npos)
        << r.out;
  }
}

// Memory that runs out: the threads of a compression cannot start, or a
// fetch buffer cannot be had under the process's address space limit. The
// run ends with status 9 and says that memory ran out; fewer threads do.
TEST_F(OutputFaults, MemoryThatRunsOutEndsWithStatus9) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address space limit leaves the sanitizer no room for its shadow memory";
#endif
  db_.sql().exec(
      "CREATE TABLE lng (id INT PRIMARY KEY, b LONGBLOB, t LONGTEXT);"
      "INSERT INTO lng VALUES (1, 'a', 'b')");
  const struct {
    const char *what;
    std::string limit;  // bytes of address space
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"gzip with 32 threads",
       "100000000",
       {"file=" + dir_.file("m.txt.gz"), "threads=32"},
       9,
       "ERROR -- the compression of " + dir_.file("m.txt.gz") +
           " cannot start: out of memory for its buffers and its 32 threads; fewer threads "
           "(threads=) need less."},
      {"zstd with 32 threads",
       "100000000",
       {"file=" + dir_.file("m.txt.zst"), "threads=32"},
       9,
       "ERROR -- the compression of " + dir_.file("m.txt.zst") + " cannot start: out of memory"},
      {"gzip with one thread", "100000000", {"file=" + dir_.file("m1.txt.gz"), "threads=1"}, 0, ""},
      {"fetch buffers of 64 MiB",
       "150000000",
       {"query=select * from lng order by id", "long=67108864", "file=" + dir_.file("l.txt")},
       9,
       "ERROR -- cannot allocate 67108864 bytes of fetch buffer for column t: out of memory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> a = base_;
    a.insert(a.end(), c.args.begin(), c.args.end());
    auto r =
        runShell("prlimit --as=" + c.limit + " " + std::string(ROWDRAIN_BINARY) + shellArgs(a));
    EXPECT_EQ(r.status, c.status) << r.out;
    if (!c.message.empty()) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
}

struct PipeCase {
  std::string command;                // after the "-"
  bool big;                           // the 3 MB table, else one row
  std::vector<std::string> messages;  // one of them must appear
};

TEST_F(OutputFaults, CommandThatStopsReadingOrFails) {
  const PipeCase cases[] = {
      {"head -c 10 >/dev/null", true, {"failed : Broken pipe"}},
      {"cat >/dev/null; exit 3", true, {"failed : the command exited with status 3"}},
      {"cat >/dev/null; exit 3", false, {"failed : the command exited with status 3"}},
      {"cat >" + dir_.file("nowhere/x"), true, {"failed : "}},
      // The shell may die before or after the row reaches the pipe.
      {"kill -9 $$", false, {"failed : the command was ended by signal 9", "failed : Broken pipe"}},
  };
  for (const PipeCase &c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> a = {"user=" + db_.logon(),
                                  c.big ? "query=select * from big" : "query=select 1 as x",
                                  "file=-" + c.command};
    auto r = runRowdrain(a);
    EXPECT_EQ(r.status, 2) << r.out;
    const bool named = r.out.find("ERROR -- ") != std::string::npos &&
                       r.out.find("command " + c.command + " failed") != std::string::npos;
    bool found = false;
    for (const std::string &m : c.messages) found = found || r.out.find(m) != std::string::npos;
    EXPECT_TRUE(named) << r.out;
    EXPECT_TRUE(found) << r.out;
    EXPECT_EQ(r.out.find("closed at"), std::string::npos) << r.out;
  }
}

TEST_F(OutputFaults, StandardOutputIntoAPipeThatCloses) {
  // The messages go to the log file, since standard output is the data.
  const std::string log = dir_.file("run.log"), status = dir_.file("status");
  auto r = runShell("(" + std::string(ROWDRAIN_BINARY) + shellArgs(args("file=-", "log=" + log)) +
                    "; echo $? >" + status + ") | head -c 100 >/dev/null");
  EXPECT_EQ(readFile(status), "2\n");
  EXPECT_NE(readFile(log).find("ERROR -- Write to standard output failed : Broken pipe"),
            std::string::npos)
      << readFile(log);
}

}  // namespace
