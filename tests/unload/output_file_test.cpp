// Output files: name patterns on a fixed date, files, append files, command
// pipes, gzip streams, standard output, and every way a write or close fails.
#include "unload/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <regex>
#include <string>

#include "rowdrain/result_codes.h"
#include "support/test_support.h"
#include "unload_fixtures.h"

namespace {

using unloadtest::T;
using unloadtest::TestSession;

// The month, day and hour each have one digit, so names built from this time also show the zero
// padding: 05, 06 and not 5, 6.
constexpr time_t kMay6 = 1714979289;  // 2024-05-06 07:08:09 UTC, a Monday

// An empty handler rather than SIG_IGN: a caught signal goes back to its default action across
// exec, while an ignored one stays ignored, so the commands that the tests start still die of
// SIGPIPE as usual.
void ignoreSignal(int) {}

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected names are written in UTC. tzset makes the C library take up the new TZ,
    // whatever zone the machine is set to.
    setenv("TZ", "UTC0", 1);
    tzset();
    // As the program does: a dead pipe shows up as EPIPE, not as a signal.
    std::signal(SIGPIPE, ignoreSignal);
  }
  // gtest builds a new fixture for each test, so the directory and the message list in
  // session.log.texts start out empty. Tests that loop over cases and count messages clear the
  // list themselves at the start of each round.
  rdtest::TempDir dir;
  TestSession session;
};

// Expands a pattern at the fixed date and turns a negative result into the marker "<refused>", so
// that the tables can compare plain strings. The returned length is checked against the text in
// the buffer on the way.
std::string expand(const std::string &pattern, int batch = 1, int slaveid = 1) {
  text buf[kNameMax];
  // The fill is not zero because a zeroed buffer would hide a missing terminator: strlen would
  // stop at the right place anyway.
  std::memset(buf, 0x55, sizeof buf);
  const int n = expandFileName(T(pattern.c_str()), buf, batch, slaveid, kMay6);
  if (n < 0) return "<refused>";
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(reinterpret_cast<char *>(buf)));
  return reinterpret_cast<char *>(buf);
}

// Upper and lower case letters give the same value, so %M is the month and not the minute. A
// percent sign before an unknown character is dropped and the character kept ("%q" gives "q"), and
// one at the end of the pattern vanishes. The leading + and - are left in place here, as they are
// not part of the expansion.
TEST_F(OutputFile, NamePatterns) {
  struct Case {
    const char *pattern;
    int batch, slaveid;
    const char *expected;
  };
  const Case cases[] = {
      {"rowdraindata.%p.txt", 1, 1, "rowdraindata.1.txt"},
      {"%Y%m%d", 1, 1, "20240506"},
      {"%y-%M-%D", 1, 1, "2024-05-06"},
      {"%w %W", 1, 1, "1 1"},
      {"%t", 1, 1, "1714979289"},
      {"%T.log", 1, 1, "1714979289.log"},
      {"part%b_%B", 12, 1, "part12_12"},
      {"w%p/%P", 1, 37, "w37/37"},
      {"100%%", 1, 1, "100%"},
      {"abc%", 1, 1, "abc"},
      {"%", 1, 1, ""},
      {"%q%Q%.", 1, 1, "qQ."},
      {"+app_%d.txt", 1, 1, "+app_06.txt"},
      {"-gzip > %y.gz", 1, 1, "-gzip > 2024.gz"},
      {"", 1, 1, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(expand(c.pattern, c.batch, c.slaveid), c.expected) << c.pattern;
  }
}

TEST_F(OutputFile, NamesOverLimitAreRefused) {
  // The limit counts the expanded bytes, not those of the pattern. %t becomes ten digits, so 501
  // letters and %t make exactly 511 bytes and pass, while 502 letters make 512 and are refused.
  EXPECT_EQ(expand(std::string(511, 'a')), std::string(511, 'a'));
  EXPECT_EQ(expand(std::string(512, 'a')), "<refused>");
  EXPECT_EQ(expand(std::string(501, 'a') + "%t"), std::string(501, 'a') + "1714979289");
  EXPECT_EQ(expand(std::string(502, 'a') + "%t"), "<refused>");

  // A refused name keeps its first 511 bytes, terminated, for messages only.
  text buf[kNameMax];
  // The name starts with the temporary directory so that a file made under the shortened name
  // would land there and be seen by the last check of this test. Each "%t" grows from 2 bytes to
  // 10: a start of 20 bytes takes 90 of them, which is a pattern of 200 bytes and a name of 920.
  std::string pattern = dir.path() + "/";
  while (pattern.size() < 200) pattern += "%t";
  ASSERT_LT(pattern.size(), 255u);  // fits the options field, expands past 511
  EXPECT_EQ(expandFileName(T(pattern.c_str()), buf, 1, 1, kMay6), -1);
  EXPECT_EQ(std::strlen(reinterpret_cast<char *>(buf)), 511u);

  // The 7 is neither of the values openFile stores, so the 0 expected below proves that the flag
  // is set even when the name is refused. Clearing errno likewise ties ENAMETOOLONG to this call.
  int ispipe = 7;
  errno = 0;
  EXPECT_EQ(openFile(T(pattern.c_str()), buf, 1, 1, &ispipe), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(ispipe, 0);

  OUTSTREAM out;
  EXPECT_EQ(openOutput(&session.db, &out, T(pattern.c_str()), 1, 1, 0, 0, 0), kResultOpen);
  ASSERT_EQ(session.log.texts.size(), 2u);
  // A failed open still leaves the shortened name in out.name, and the first message quotes it.
  // The reason follows as a message of its own, so this is the one failed open here that logs two.
  EXPECT_EQ(session.log.texts[0],
            "ERROR -- Cannot write to file : " + std::string(out.name) + "\n");
  EXPECT_EQ(session.log.texts[1], "ERROR -- The expanded file name is longer than 511 bytes.");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // nothing was opened under a cut name
}

// Writes the pieces through one output; returns the first failure code.
int writeAll(MYDATABASE *db, const std::string &pattern, int gzipmode,
             const std::vector<std::string> &pieces, int batch = 1) {
  OUTSTREAM out;
  int rc = openOutput(db, &out, T(pattern.c_str()), batch, 1, 0, gzipmode, 0);
  // After a failed open there is nothing to close, so closeOutput is not called.
  if (rc != 0) return rc;
  for (const std::string &p : pieces) {
    const int w = writeOutput(db, &out, T(p.data()), p.size());
    // Writing goes on after a failure, and only the first code is kept. FullDeviceFailsOnce relies
    // on this to see what a second write to a failed output does.
    if (rc == 0) rc = w;
  }
  // The output is closed even after a failed write, since that ends the command and releases the
  // stream. The result of the close counts only if the writes went well.
  const int c = closeOutput(db, &out);
  return rc != 0 ? rc : c;
}

// The same file is written three times: created with "abc", extended through the + prefix to
// "abcdefg", then opened without the prefix, which cuts it back to "x". The + comes before the
// whole path and is not part of the file's name.
TEST_F(OutputFile, CreateAppendAndEmpty) {
  const std::string path = dir.file("piece.%b.txt");
  const std::string real = dir.file("piece.2.txt");
  EXPECT_EQ(writeAll(&session.db, path, 0, {"abc"}, 2), 0);
  EXPECT_EQ(rdtest::readFile(real), "abc");
  EXPECT_EQ(writeAll(&session.db, "+" + path, 0, {"def", "g"}, 2), 0);
  EXPECT_EQ(rdtest::readFile(real), "abcdefg");
  EXPECT_EQ(writeAll(&session.db, path, 0, {"x"}, 2), 0);
  EXPECT_EQ(rdtest::readFile(real), "x");
  EXPECT_TRUE(session.log.texts.empty());
}

TEST_F(OutputFile, PipeIntoCommand) {
  const std::string result = dir.file("count");
  // Two blocks of 40000 bytes and ten digits make the 80010 that wc must count. That is more than
  // the 65536 bytes a Linux pipe holds by default, so the command has to read while the writes are
  // still going on.
  const std::string block(40000, 'z');
  EXPECT_EQ(writeAll(&session.db, "-wc -c > " + result, 0, {block, block, "0123456789"}), 0);
  // The close waited for the command, so its output is complete now.
  EXPECT_EQ(std::atoi(rdtest::readFile(result).c_str()), 80010);
  EXPECT_TRUE(session.log.texts.empty());
}

TEST_F(OutputFile, FailingCommandsFailTheOutput) {
  // Each command stops reading early or ends badly; 4 MiB cannot all fit a pipe.
  const char *commands[] = {"exit 3", "true", "kill -9 $$", "cat > /dev/null; exit 1"};
  const std::string block(4 << 20, 'q');
  for (const char *command : commands) {
    SCOPED_TRACE(command);
    session.log.texts.clear();
    EXPECT_EQ(writeAll(&session.db, std::string("-") + command, 0, {block}), kResultWrite);
    // Both a write and the close can meet the dead command, yet only one message may appear.
    ASSERT_EQ(session.log.texts.size(), 1u);
    EXPECT_NE(session.log.texts[0].find(std::string("command ") + command), std::string::npos)
        << session.log.texts[0];
  }
  // Commands that read everything, then end badly: only their status tells.
  struct Ending {
    const char *command, *reason;
  };
  // $$ is the process number of the shell that runs the command line, so the shell itself is
  // killed and has no exit status to give. cat has drained the input by then, which rules out a
  // broken pipe and lets the whole message be compared.
  const Ending endings[] = {
      {"cat > /dev/null; exit 4", "the command exited with status 4"},
      {"cat > /dev/null; kill -9 $$", "the command was ended by signal 9"},
  };
  for (const Ending &e : endings) {
    SCOPED_TRACE(e.command);
    session.log.texts.clear();
    EXPECT_EQ(writeAll(&session.db, std::string("-") + e.command, 0, {"small"}), kResultWrite);
    ASSERT_EQ(session.log.texts.size(), 1u);
    EXPECT_EQ(session.log.texts[0],
              std::string("ERROR -- Close of command ") + e.command + " failed : " + e.reason);
  }
}

// A command that stops reading and then exits 0 has lost the bytes still
// waiting in the stream's buffer: the close must say so. The FIFO tells the
// test that the command has closed its input, so no timing is involved.
TEST_F(OutputFile, ReaderGoneBeforeCloseFailsTheClose) {
  const std::string fifo = dir.file("closed");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // exec with nothing but a redirection acts on the shell itself, so this closes the reading end
  // of the pipe. It has to come before the echo, because the word in the FIFO is the sign that the
  // input is already closed.
  const std::string command = "exec 0<&-; echo closed > '" + fifo + "'";
  OUTSTREAM out;
  ASSERT_EQ(openOutput(&session.db, &out, T(("-" + command).c_str()), 1, 1, 0, 0, 0), 0);
  // Eight bytes stay in the stream's buffer, so this write succeeds whether or not the command has
  // closed its input yet. They meet the dead pipe only when the close flushes them.
  EXPECT_EQ(writeOutput(&session.db, &out, T("buffered"), 8), 0);
  EXPECT_EQ(rdtest::readFile(fifo), "closed\n");  // blocks until the command wrote it
  EXPECT_EQ(closeOutput(&session.db, &out), kResultWrite);
  ASSERT_EQ(session.log.texts.size(), 1u);
  EXPECT_NE(session.log.texts[0].find("command " + command), std::string::npos);
  // The command ends with status 0, so the reason has to be the broken pipe and not the command's
  // ending.
  EXPECT_NE(session.log.texts[0].find(std::strerror(EPIPE)), std::string::npos)
      << session.log.texts[0];
}

TEST_F(OutputFile, CloseFileReportsTheCommandStatus) {
  text name[kNameMax];
  int ispipe = 0;
  // Nothing is written to this command, so its exit status is the only thing that can make the
  // close fail. The flag set by openFile has to be handed back to closeFile together with the
  // stream.
  FILE *fp = openFile(T("-exit 5"), name, 1, 1, &ispipe);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(ispipe, 1);
  EXPECT_NE(closeFile(fp, ispipe), 0);

  fp = openFile(T("-cat > /dev/null"), name, 1, 1, &ispipe);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(closeFile(fp, ispipe), 0);

  const std::string plain = dir.file("plain");
  fp = openFile(T(plain.c_str()), name, 1, 1, &ispipe);
  ASSERT_NE(fp, nullptr);
  // The flag still held 1 from the command before, so this shows that opening a plain file sets it
  // back.
  EXPECT_EQ(ispipe, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name)), plain);
  EXPECT_EQ(closeFile(fp, ispipe), 0);
}

TEST_F(OutputFile, MissingDirectory) {
  // The slave id of 4 passed below replaces %p, so the message must name out_4.txt: the expanded
  // name, not the pattern. Compression makes no difference to the message.
  const std::string path = dir.file("no/such/dir/out_%p.txt");
  for (int gzipmode : {0, 1}) {
    session.log.texts.clear();
    OUTSTREAM out;
    EXPECT_EQ(openOutput(&session.db, &out, T(path.c_str()), 1, 4, 0, gzipmode, 0), kResultOpen);
    ASSERT_EQ(session.log.texts.size(), 1u);
    EXPECT_EQ(session.log.texts[0],
              "ERROR -- Cannot write to file : " + dir.file("no/such/dir/out_4.txt") + "\n");
  }
}

TEST_F(OutputFile, FullDeviceFailsOnce) {
  for (int gzipmode : {0, 1}) {
    // Writes to /dev/full fail with ENOSPC on Linux. Ten bytes can wait in a buffer until the
    // close, while 4 MiB are too many to be held back, so the two sizes fail at different moments.
    for (size_t size : {size_t{10}, size_t{4} << 20}) {
      SCOPED_TRACE("gzip " + std::to_string(gzipmode) + " size " + std::to_string(size));
      session.log.texts.clear();
      // Random bytes do not shrink, so the large case stays large under gzip too. A run of one
      // letter would pack into a few kilobytes. The fixed seed gives the same data on each run.
      std::mt19937 rng(7);
      std::string data(size, '\0');
      for (char &c : data) c = static_cast<char>(rng());
      // A second write after the failure must neither succeed nor report again.
      EXPECT_EQ(writeAll(&session.db, "/dev/full", gzipmode, {data, data}), kResultWrite);
      ASSERT_EQ(session.log.texts.size(), 1u);
      EXPECT_NE(session.log.texts[0].find("file /dev/full"), std::string::npos)
          << session.log.texts[0];
      EXPECT_NE(session.log.texts[0].find(std::strerror(ENOSPC)), std::string::npos)
          << session.log.texts[0];
    }
  }
}

// The order matters to the tests that cut pieces off the front: 16384 bytes of counting values,
// then 1048576 times 'r', then 2097152 bytes of noise, 3162112 in all. The noise starts at offset
// 1064960, so a shorter prefix holds none of it.
std::string sampleData() {
  // Every byte value, long compressible runs and incompressible noise.
  std::string data;
  for (int round = 0; round < 64; ++round) {
    for (int c = 0; c < 256; ++c) data += static_cast<char>(c);
  }
  data += std::string(1 << 20, 'r');
  // mt19937 gives the same sequence for the same seed on every platform, so repeated calls return
  // equal data.
  std::mt19937 rng(99);
  for (int i = 0; i < (2 << 20); ++i) data += static_cast<char>(rng());
  return data;
}

// Lets the gzip tool judge the file, so that the writing code is not checked against itself. The
// unpacked copy stays in the directory as "unpacked", where a caller can compare it again. The
// ASSERT leaves only this function; the calling test goes on.
void expectGzipHolds(const std::string &gzfile, const std::string &data,
                     const rdtest::TempDir &dir) {
  EXPECT_EQ(rdtest::runShell("gzip -t '" + gzfile + "'").status, 0);
  const std::string plain = dir.file("unpacked");
  ASSERT_EQ(rdtest::runShell("gzip -dc '" + gzfile + "' > '" + plain + "'").status, 0);
  const std::string back = rdtest::readFile(plain);
  EXPECT_EQ(back.size(), data.size());
  // Compared as a truth value, because EXPECT_EQ would print megabytes of binary data on a
  // mismatch.
  EXPECT_TRUE(back == data);
}

TEST_F(OutputFile, GzipFileRoundTrip) {
  const std::string data = sampleData();
  const std::string gzfile = dir.file("data.txt.gz");
  // Uneven pieces, as the row writer hands them over.
  std::vector<std::string> pieces;
  // The step is added to pos before it grows, so the pieces are 1, 10, 37, 118 bytes and so on
  // without gaps. substr shortens the last one to what is left.
  for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 + 7) {
    pieces.push_back(data.substr(pos, step));
  }
  EXPECT_EQ(writeAll(&session.db, gzfile, 1, pieces), 0);
  EXPECT_TRUE(session.log.texts.empty());
  expectGzipHolds(gzfile, data, dir);
}

TEST_F(OutputFile, GzipIntoCommand) {
  const std::string data = sampleData();
  const std::string gzfile = dir.file("piped.gz");
  // The mode argument asks for compression here. The .gz at the end of a command line would not,
  // as GzipNames shows.
  EXPECT_EQ(writeAll(&session.db, "-cat > '" + gzfile + "'", 1, {data}), 0);
  EXPECT_TRUE(session.log.texts.empty());
  // closeOutput waited for cat, so the file is complete.
  expectGzipHolds(gzfile, data, dir);
}

TEST_F(OutputFile, StandardOutputIsFlushedNotClosed) {
  OUTSTREAM out;
  // The sixth argument selects standard output, so the "-" is not taken as the start of a command.
  // Compression is asked for as well, and the checks below show that it is turned off for this
  // stream.
  ASSERT_EQ(openOutput(&session.db, &out, T("-"), 1, 1, 1, 1, 0), 0);
  EXPECT_EQ(out.fp, stdout);
  EXPECT_EQ(out.gzipmode, 0);
  EXPECT_EQ(out.gzipf, nullptr);
  EXPECT_EQ(writeOutput(&session.db, &out, T("[stdout]\n"), 9), 0);
  EXPECT_EQ(closeOutput(&session.db, &out), 0);
  // fcntl fails on a closed descriptor, so this proves that closeOutput left standard output open
  // for the rest of the process.
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
  EXPECT_GE(std::fputs("", stdout), 0);
  EXPECT_EQ(std::fflush(stdout), 0);
  EXPECT_TRUE(session.log.texts.empty());
}

// The suffix counts in any case, but only at the very end and with something before it, so ".gz"
// alone is no match. A leading - makes the text a command, whose last word says nothing about the
// stream; a leading + is still a file.
TEST_F(OutputFile, GzipNames) {
  struct Case {
    const char *name;
    int expected;
  };
  const Case cases[] = {
      {"a.gz", 1},    {"data.txt.GZ", 1}, {"x.gZ", 1},
      {"+app.gz", 1}, {"-cat>x.Gz", 0},   {".gz", 0},
      {"gz", 0},      {"data.gz.txt", 0}, {"-gzip -c > x.gz", 0},
      {"a.g", 0},     {"abgz", 0},        {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(isGzipName(T(c.name)), c.expected) << c.name;
}

// The rules of isGzipName hold for .zst as well. The suffix has to match whole: neither "a.zs" nor
// "a.zstd" selects zstd.
TEST_F(OutputFile, CompressionBySuffix) {
  struct Case {
    const char *name;
    int expected;
  };
  const Case cases[] = {
      {"a.gz", kCompressGzip},
      {"a.zst", kCompressZstd},
      {"D.TXT.ZST", kCompressZstd},
      {"+app.zSt", kCompressZstd},
      {"-cat>x.zst", kCompressNone},
      {".zst", kCompressNone},
      {"-zstd -q -c > p.zst", kCompressNone},
      {"-cat > p.GZ", kCompressNone},
      {"zst", kCompressNone},
      {"a.zst.txt", kCompressNone},
      {"a.zs", kCompressNone},
      {"a.zstd", kCompressNone},
      {"abzst", kCompressNone},
      {"", kCompressNone},
      {"data.txt", kCompressNone},
  };
  for (const Case &c : cases) EXPECT_EQ(compressionOf(T(c.name)), c.expected) << c.name;
}

// zstd frames of any worker count, level and size pass zstd -t and unpack
// to the bytes written, into a file and through a command; the byte counts
// before and after compression are those of the data and of the file.
TEST_F(OutputFile, ZstdRoundTripAtEveryThreadCountAndLevel) {
  const std::string sample = sampleData();
  struct Case {
    std::string data;
    int threads, level;
    bool piped;
  };
  const Case cases[] = {
      {"", 1, 0, false},     {"x", 1, 3, false},     {sample, 1, 1, false},
      {sample, 4, 3, false}, {sample, 7, 19, false}, {sample.substr(0, 70000), 2, 3, true},
      {sample, 3, 0, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    session.log.texts.clear();
    const std::string zfile = dir.file("z" + std::to_string(i) + ".zst");
    // The command form copies through cat into the same file, so the checks below, the file size
    // among them, serve both forms.
    const std::string pattern = c.piped ? "-cat > '" + zfile + "'" : zfile;
    OUTSTREAM out;
    ASSERT_EQ(openOutput(&session.db, &out, T(pattern.c_str()), 1, 1, 0, kCompressZstd, c.threads,
                         c.level),
              0);
    // The pieces are 1000, 2001, 4003 bytes and so on. For the empty case the loop makes no call
    // at all, and opening and closing alone must still leave a valid frame.
    for (size_t pos = 0, step = 1000; pos < c.data.size(); pos += step, step = step * 2 + 1) {
      ASSERT_EQ(writeOutput(&session.db, &out, T(c.data.data() + pos),
                            std::min(step, c.data.size() - pos)),
                0);
    }
    ASSERT_EQ(closeOutput(&session.db, &out), 0);
    EXPECT_TRUE(session.log.texts.empty());
    EXPECT_EQ(rdtest::runShell("zstd -q -t '" + zfile + "'").status, 0);
    const std::string plain = dir.file("unpacked");
    ASSERT_EQ(rdtest::runShell("zstdcat '" + zfile + "' > '" + plain + "'").status, 0);
    EXPECT_TRUE(rdtest::readFile(plain) == c.data);
    // The counts are read after the close, because compressed bytes may still be on their way
    // until then. closeOutput leaves them in the struct.
    EXPECT_EQ(out.rawbytes, c.data.size());
    EXPECT_EQ(out.outbytes, std::filesystem::file_size(zfile));
  }
}

// The level keyword reaches gzip too: level 1 packs the same data into more
// bytes than the default 6, and both unpack to it; the counted bytes after
// compression are the file's.
TEST_F(OutputFile, GzipLevelAndCountedBytes) {
  // The first 1 MiB of the sample ends before its noise begins, so all of this data compresses
  // well and the level has something to act on. Noise would come out at nearly the same size at
  // either level.
  const std::string data = sampleData().substr(0, 1 << 20) + std::string(1 << 20, 'q');
  std::uintmax_t size[2] = {0, 0};
  // Level 0 stands for the default. Index 0 therefore holds the size at level 1 and index 1 the
  // size at the default, which is the order the last comparison needs.
  const int levels[2] = {1, 0};
  for (int i = 0; i < 2; ++i) {
    const std::string gzfile = dir.file("l" + std::to_string(i) + ".gz");
    OUTSTREAM out;
    ASSERT_EQ(
        openOutput(&session.db, &out, T(gzfile.c_str()), 1, 1, 0, kCompressGzip, 2, levels[i]), 0);
    ASSERT_EQ(writeOutput(&session.db, &out, T(data.data()), data.size()), 0);
    ASSERT_EQ(closeOutput(&session.db, &out), 0);
    expectGzipHolds(gzfile, data, dir);
    size[i] = std::filesystem::file_size(gzfile);
    EXPECT_EQ(out.outbytes, size[i]);
    EXPECT_EQ(out.rawbytes, data.size());
  }
  EXPECT_GT(size[0], size[1]);
}

TEST_F(OutputFile, ProgressLine) {
  // The row count is set right in 12 columns: 1000000 gets five spaces and 0 gets eleven, while a
  // number of 15 digits is written whole. The size is rounded to whole megabytes, so 2.6 shows as
  // 3.
  printRowInfo(&session.db, 1000000, 2.6f);
  printRowInfo(&session.db, 0, 0.0f);
  printRowInfo(&session.db, 123456789012345ull, 1e6f);
  ASSERT_EQ(session.log.texts.size(), 3u);
  // The time is that of the real clock, so only its form can be checked. The pattern would accept
  // any of the three counts with any of the three sizes; the checks after the loop tie the first
  // line's count to its size.
  const std::regex stamp(
      "( {5}1000000| {11}0|123456789012345) rows exported at "
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, size (3|0|1000000) MB\\.");
  for (const std::string &line : session.log.texts) {
    EXPECT_TRUE(std::regex_match(line, stamp)) << line;
  }
  EXPECT_EQ(session.log.texts[0].substr(0, 12), "     1000000");
  EXPECT_EQ(session.log.texts[0].substr(session.log.texts[0].size() - 12), ", size 3 MB.");
  EXPECT_EQ(session.log.texts[1].substr(0, 12), "           0");
}

}  // namespace

namespace {

// The compressed stream cut into blocks that threads compress: any thread
// count, block-boundary sizes and the empty stream give one valid gzip
// member that standard readers unpack to the same bytes.
TEST_F(OutputFile, GzipBlocksJoinIntoOneStreamAtEveryThreadCount) {
  const std::string sample = sampleData();
  // The lengths below lie around this size of 131072 bytes: exactly one block, one byte more
  // (131073) and one byte short of three blocks (393215).
  const size_t block = 128 * 1024;
  const std::vector<std::string> datas = {"",
                                          "x",
                                          std::string(block, 'b'),
                                          sample.substr(0, block + 1),
                                          sample.substr(0, 3 * block - 1),
                                          sample};
  for (int threads : {1, 2, 3, 7}) {
    for (size_t d = 0; d < datas.size(); ++d) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " data " + std::to_string(d));
      const std::string &data = datas[d];
      // The name depends on the thread count only, so each data set replaces the file of the one
      // before; opening without + empties it first.
      const std::string gzfile = dir.file("t" + std::to_string(threads) + ".gz");
      OUTSTREAM out;
      ASSERT_EQ(openOutput(&session.db, &out, T(gzfile.c_str()), 1, 1, 0, 1, threads), 0);
      // Uneven pieces that straddle the block boundaries.
      for (size_t pos = 0, step = 1000; pos < data.size(); pos += step, step = step * 2 + 1) {
        // The first seven pieces add up to 127120 bytes and the eighth would reach 255247, so a
        // single call carries data across the first boundary at 131072.
        ASSERT_EQ(
            writeOutput(&session.db, &out, T(data.data() + pos), std::min(step, data.size() - pos)),
            0);
      }
      ASSERT_EQ(closeOutput(&session.db, &out), 0);
      EXPECT_TRUE(session.log.texts.empty());
      expectGzipHolds(gzfile, data, dir);
      // Python's gzip module is a second reader, independent of the gzip tool. This has to follow
      // expectGzipHolds, which has just written the "unpacked" file that cmp reads. The status is
      // that of cmp, the last command in the pipe.
      auto py = rdtest::runShell(
          "python3 -c \"import gzip,sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())\" "
          "'" +
          gzfile + "' | cmp - '" + dir.file("unpacked") + "'");
      EXPECT_EQ(py.status, 0) << py.out << py.err;
    }
  }
}

// A command that stops reading: the writer thread's failure is reported once
// and fails the output, whichever call sees it.
TEST_F(OutputFile, GzipIntoACommandThatStopsReadingFailsOnce) {
  const std::string sample = sampleData();
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    session.log.texts.clear();
    OUTSTREAM out;
    // The command ends with status 0, so only the broken pipe can fail this output.
    ASSERT_EQ(openOutput(&session.db, &out, T("-exit 0"), 1, 1, 0, 1, threads), 0);
    int rc = 0;
    // One sample holds 2 MiB of noise, far more than a pipe takes in, but a writer thread may meet
    // the failure after the call that handed over the data has returned. The loop stops at the
    // first call that reports it; if none does, the close has to.
    for (int i = 0; i < 8 && rc == 0; ++i) {
      rc = writeOutput(&session.db, &out, T(sample.data()), sample.size());
    }
    const int crc = closeOutput(&session.db, &out);
    EXPECT_EQ(rc != 0 ? rc : crc, kResultWrite);
    ASSERT_EQ(session.log.texts.size(), 1u);
    EXPECT_NE(session.log.texts[0].find("command exit 0"), std::string::npos)
        << session.log.texts[0];
  }
}

}  // namespace
