// The run record through the built program: manifest= on splits, pieces,
// gzip, single unloads and copies; verify= against the files and the source;
// resume= after damage and after a run killed in the middle. Files are
// judged by sha256sum, gzip -t and python3's json, rows against the single
// unload of the same table.
#include "rowdrain/run_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "rowdrain/json_text.h"
#include "support/test_support.h"

namespace {

using rdtest::fileExists;
using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::runShell;
using rdtest::splitLines;
using rdtest::writeFile;

constexpr int kRows = 4000;

struct FileStamp {
  ino_t ino = 0;
  long long mtime_ns = 0;
  bool operator==(const FileStamp &o) const { return ino == o.ino && mtime_ns == o.mtime_ns; }
};

FileStamp stampOf(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::vector<std::string> sortedLines(const std::string &text) {
  std::vector<std::string> lines = splitLines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

JSONVALUE readRecord(const std::string &path) {
  JSONVALUE v;
  size_t where = 0;
  EXPECT_EQ(parseJson(readFile(path), &v, &where), 0) << path << " at " << where;
  return v;
}

// The file names of each range, by range id.
std::map<int, std::vector<std::string>> rangeFiles(const JSONVALUE &rec) {
  std::map<int, std::vector<std::string>> out;
  const JSONVALUE *ranges = rec.member("ranges");
  if (ranges == nullptr) return out;
  for (const JSONVALUE &r : ranges->items) {
    auto &names = out[static_cast<int>(r.num("id"))];
    if (const JSONVALUE *files = r.member("files")) {
      for (const JSONVALUE &f : files->items) names.push_back(f.str("name"));
    }
  }
  return out;
}

class RunRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec(
        "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40), d DOUBLE, ts TIMESTAMP NULL, b BLOB,"
        " dt DATETIME(3), f FLOAT, de DECIMAL(12,3), bt BIT(10), en ENUM('a','b,c'), tm TIME(2),"
        " yr YEAR, js JSON, l1 VARCHAR(20) CHARACTER SET latin1, u8 TEXT, vb VARBINARY(20),"
        " ub BIGINT UNSIGNED) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    SetUpRows();
  }

  void SetUpRows() {
    db_.sql().exec(
        "INSERT INTO t SELECT seq, IF(seq % 9 = 0, NULL, CONCAT('v,', seq, '\\t\"', seq % 7)),"
        " seq / 7, IF(seq % 5 = 0, NULL, FROM_UNIXTIME(1600000000 + seq)),"
        " IF(seq % 11 = 0, '', UNHEX(HEX(seq * 12345))), '2021-01-02 03:04:05.678' + INTERVAL seq"
        " MINUTE, IF(seq % 6 = 0, NULL, seq / 3.7e0), seq * 1.125 - 2000, seq % 1024,"
        " IF(seq % 3 = 0, NULL, 1 + seq % 2), SEC_TO_TIME(seq * 97.25 - 200000),"
        " IF(seq % 4 = 0, NULL, 1901 + seq % 200), JSON_OBJECT('k', seq, 's', 'a\"b'),"
        " CONCAT(_latin1 0x6ce9, seq), IF(seq % 8 = 0, NULL, CONCAT('\xc3\xa9t\xc3\xa9 ', seq, "
        "'\x1f')),"
        " IF(seq % 10 = 0, NULL, UNHEX(CONCAT('1f00', HEX(seq)))), 18446744073709551615 - seq"
        " FROM seq_1_to_" +
        std::to_string(kRows));
  }

  rdtest::RunResult run(std::vector<std::string> args, const std::string &cwd = "") {
    args.insert(args.begin(), {"user=" + db_.logon(), "charset=utf8mb4"});
    return runRowdrain(args, "", cwd.empty() ? dir_.path() : cwd);
  }

  std::vector<std::string> whole(const std::vector<std::string> &layout = {}) {
    std::vector<std::string> args = {"query=select * from t", "file=whole.txt"};
    args.insert(args.end(), layout.begin(), layout.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return sortedLines(readFile(dir_.file("whole.txt")));
  }

  // A split at degree 4 into folder sub, recorded in sub/run.json.
  void splitInto(const std::string &sub, const std::vector<std::string> &extra = {}) {
    runShell("mkdir -p " + dir_.file(sub));
    std::vector<std::string> args = {"split=t", "splitkey=id", "degree=4",
                                     "file=" + sub + "/part_%p.txt",
                                     "manifest=" + sub + "/run.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  std::vector<std::string> unionOf(const JSONVALUE &rec, const char *reader = "cat") {
    std::string all;
    for (const auto &[id, names] : rangeFiles(rec)) {
      for (const std::string &n : names) {
        all += runShell(std::string(reader) + " " + dir_.file(n)).out;
      }
    }
    return sortedLines(all);
  }

  // A run in the background that waits at row 2500 of t for a lock the test
  // holds, until "DO RELEASE_LOCK(lock)"; cond narrows the query first.
  std::unique_ptr<rdtest::BackgroundRun> runHeldAtRow2500(rdtest::SqlClient &admin,
                                                          const std::string &tag,
                                                          const std::string &cond,
                                                          std::vector<std::string> args,
                                                          std::string *lock) {
    *lock = "rd_" + tag + "_" + db_.name();
    EXPECT_EQ(admin.scalar("SELECT GET_LOCK('" + *lock + "', 0)"), "1");
    args.insert(args.begin(), {"user=" + db_.logon(), "charset=utf8mb4",
                               "query=select * from t where " + cond + "(id <> 2500 or get_lock('" +
                                   *lock + "', 60) >= 0)"});
    auto bg = std::make_unique<rdtest::BackgroundRun>(args, dir_.path());
    EXPECT_NE(rdtest::waitForLockWait(admin, *lock), 0u);
    return bg;
  }

  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

TEST_F(RunRecord, SplitRecordParsesAndMatchesFilesAndSource) {
  splitInto("s");
  // python3 reads the record; its rows add up to the table's count, and
  // every sha256 is what sha256sum says of the file.
  auto py = runShell("cd " + dir_.path() +
                     " && python3 -c 'import json; d=json.load(open(\"s/run.json\"));"
                     " print(sum(r[\"rows\"] for r in d[\"ranges\"]), len(d[\"ranges\"]),"
                     " d[\"mode\"], d[\"snapshot\"][\"lock\"], d[\"snapshot\"][\"sessions\"] >= 4);"
                     " [print(f[\"sha256\"] + \"  \" + f[\"name\"]) for r in d[\"ranges\"]"
                     " for f in r[\"files\"]]'");
  ASSERT_EQ(py.status, 0) << py.err;
  const std::vector<std::string> lines = splitLines(py.out);
  ASSERT_EQ(lines.size(), 5u) << py.out;
  EXPECT_EQ(lines[0], db_.sql().scalar("SELECT COUNT(*) FROM t") + " 4 split table True");
  writeFile(dir_.file("sums"), py.out.substr(py.out.find('\n') + 1));
  auto check = runShell("cd " + dir_.path() + " && sha256sum --check --strict sums");
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  const JSONVALUE rec = readRecord(dir_.file("s/run.json"));
  for (const JSONVALUE &r : rec.member("ranges")->items) {
    EXPECT_EQ(r.str("state"), "done");
    EXPECT_FALSE(r.str("checksum").empty()) << r.str("checksum_error");
    EXPECT_NE(r.str("checksum_sql").find("CRC32"), std::string::npos);
  }
  EXPECT_EQ(unionOf(rec), whole());
  auto v = run({"verify=s/run.json"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_NE(v.err.find("4 range checksums checked against the source: all match."),
            std::string::npos)
      << v.err;
}

// Damage of one kind after the unload, and what verify= must name.
struct Damage {
  const char *what;
  std::string shell;  // run in the run's folder
  std::string sql;    // run on the source
  std::vector<std::string> extra;
  int status;
  std::string named;
};

TEST_F(RunRecord, VerifyNamesWhatDiffers) {
  // Row 3100 lies in range 3 (bounds at 1000, 2000, 3000 on ids 1 to 4000).
  const Damage cases[] = {
      {"one byte changed",
       "printf X | dd of=part_1.txt bs=1 seek=50 conv=notrunc",
       "",
       {},
       18,
       "file d1/part_1.txt is damaged"},
      {"file cut short", "truncate -s -1 part_2.txt", "", {}, 18, "file d2/part_2.txt has "},
      {"file removed", "rm part_0.txt", "", {}, 18, "file d3/part_0.txt is missing"},
      {"extra piece",
       "cp part_0.txt part_9.txt",
       "",
       {},
       18,
       "file d4/part_9.txt is not in the record"},
      {"row updated",
       "",
       "UPDATE t SET v = 'changed' WHERE id = 3100",
       {},
       18,
       "range 3: the rows in the source changed"},
      {"row deleted",
       "",
       "DELETE FROM t WHERE id = 1500",
       {},
       18,
       "range 1: the rows in the source changed"},
      {"bits flipped",
       "",
       "UPDATE t SET bt = bt ^ 1 WHERE id = 3300",
       {},
       18,
       "range 3: the rows in the source changed"},
      {"text becomes NULL",
       "",
       "UPDATE t SET u8 = NULL WHERE id = 20",
       {},
       18,
       "range 0: the rows in the source changed"},
      {"two texts of a row swapped",
       "",
       "UPDATE t SET v = u8, u8 = v WHERE id = 2100",
       {},
       18,
       "range 2: the rows in the source changed"},
      {"a fraction of a second",
       "",
       "UPDATE t SET tm = tm + INTERVAL 10000 MICROSECOND WHERE id = 2200",
       {},
       18,
       "range 2: the rows in the source changed"},
      // The row form must change with any value moved between rows or
      // columns, and with a DOUBLE's last bit on either side of its split.
      {"a double moved between two rows",
       "",
       "UPDATE t SET d = IF(id = 1100, 1200 / 7, 1100 / 7) WHERE id IN (1100, 1200)",
       {},
       18,
       "range 1: the rows in the source changed"},
      {"a text moved between two rows",
       "",
       "UPDATE t SET v = CONCAT('v,', 2201 - id, '\\t\"', (2201 - id) % 7) WHERE id IN (1100, "
       "1101)",
       {},
       18,
       "range 1: the rows in the source changed"},
      {"a double and a decimal of a row swapped",
       "",
       "UPDATE t SET d = -425, de = 200 WHERE id = 1400",
       {},
       18,
       "range 1: the rows in the source changed"},
      {"the last bit of a double above 1",
       "",
       "UPDATE t SET d = d + d * 2.3e-16 WHERE id = 3400",
       {},
       18,
       "range 3: the rows in the source changed"},
      {"the last bit of a double below 1",
       "",
       "UPDATE t SET d = d + d * 2.3e-16 WHERE id = 3",
       {},
       18,
       "range 0: the rows in the source changed"},
      {"a binary value changed",
       "",
       "UPDATE t SET vb = UNHEX('1f0031') WHERE id = 2300",
       {},
       18,
       "range 2: the rows in the source changed"},
      // verify= cuts each range into parts on the key: rows beyond the
      // bounds the split found fall into the outer parts.
      {"a row added below the first key",
       "",
       "INSERT INTO t (id, d) VALUES (-5, 1)",
       {},
       18,
       "range 0: the rows in the source changed"},
      {"a row added above the last key",
       "",
       "INSERT INTO t (id, d) VALUES (4100, 1)",
       {},
       18,
       "range 3: the rows in the source changed"},
      {"one statement per range with degree=",
       "",
       "UPDATE t SET v = 'changed' WHERE id = 1500",
       {"degree=4"},
       18,
       "range 1: the rows in the source changed"},
      {"files only leave the source alone",
       "",
       "UPDATE t SET d = -1 WHERE id = 3200",
       {"fileonly=yes"},
       0,
       "0 range checksums checked"},
  };
  int n = 0;
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "d" + std::to_string(++n);
    splitInto(sub);
    if (!c.shell.empty()) {
      auto s = runShell("cd " + dir_.file(sub) + " && " + c.shell);
      ASSERT_EQ(s.status, 0) << s.err;
    }
    if (!c.sql.empty()) db_.sql().exec(c.sql);
    std::vector<std::string> args = {"verify=" + sub + "/run.json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto v = run(args);
    EXPECT_EQ(v.status, c.status) << v.err;
    EXPECT_NE(v.err.find(c.named), std::string::npos) << v.err;
    // Only the one finding and the summary.
    EXPECT_EQ(splitLines(v.err).size(), c.status == 0 ? 1u : 2u) << v.err;
    // The source as it was for the next case.
    if (!c.sql.empty()) {
      db_.sql().exec("DELETE FROM t");
      SetUpRows();
    }
  }
}

// A record whose output is a device (file=/dev/null, a FIFO) names no file
// of the run's own: resume= writes into it again and never removes it.
TEST_F(RunRecord, ResumeLeavesADeviceNamedAsTheOutput) {
  const std::string node = dir_.file("null.dev");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "no device node can be made here";
  }
  auto first = run({"query=select * from t", "file=null.dev", "manifest=dev.json"});
  EXPECT_NE(first.status, 0) << first.out << first.err;  // the device keeps no bytes
  auto again = run({"resume=dev.json"});
  struct stat st;
  ASSERT_EQ(lstat(node.c_str(), &st), 0) << again.out << again.err;
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
}

TEST_F(RunRecord, ResumeRewritesOnlyTheRangesThatAreNotWhole) {
  splitInto("r");
  const JSONVALUE before = readRecord(dir_.file("r/run.json"));
  std::map<std::string, FileStamp> stamps;
  for (int i = 0; i < 4; ++i) {
    const std::string f = dir_.file("r/part_" + std::to_string(i) + ".txt");
    stamps[f] = stampOf(f);
  }
  ASSERT_EQ(unlink(dir_.file("r/part_1.txt").c_str()), 0);
  auto r = run({"resume=r/run.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("range 1: file r/part_1.txt is missing; it is run again."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("read a new snapshot"), std::string::npos) << r.err;
  for (int i : {0, 2, 3}) {
    const std::string f = dir_.file("r/part_" + std::to_string(i) + ".txt");
    EXPECT_TRUE(stampOf(f) == stamps[f]) << f << " was written again";
  }
  const JSONVALUE after = readRecord(dir_.file("r/run.json"));
  EXPECT_EQ(unionOf(after), whole());
  const JSONVALUE *ranges = after.member("ranges");
  for (const JSONVALUE &g : ranges->items) {
    EXPECT_EQ(g.str("state"), "done");
    EXPECT_EQ(g.num("resumed"), g.num("id") == 1 ? 1 : 0);
  }
  ASSERT_EQ(after.member("resumes")->items.size(), 1u);
  const JSONVALUE &resumed = after.member("resumes")->items[0];
  EXPECT_EQ(resumed.member("ranges")->items.size(), 1u);
  // Both positions: the first run's, and the one the resumed range read.
  ASSERT_NE(after.member("snapshot"), nullptr);
  EXPECT_EQ(after.member("snapshot")->str("lock"), "table");
  ASSERT_NE(resumed.member("snapshot"), nullptr);
  EXPECT_EQ(resumed.member("snapshot")->str("lock"), "table");
  for (const JSONVALUE &g : ranges->items) {
    EXPECT_EQ(g.isNull("snapshot"), g.num("id") != 1) << g.num("id");
  }
  EXPECT_EQ(before.member("ranges")->items[1].str("checksum"), ranges->items[1].str("checksum"));
  auto v = run({"verify=r/run.json"});
  EXPECT_EQ(v.status, 0) << v.err;
  // Nothing left to do: a second resume changes nothing.
  auto again = run({"resume=r/run.json"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("nothing to resume"), std::string::npos) << again.err;
}

// The record names the release the banner names; the version of a record
// is information only: verify= and resume= take records written by any
// release, and a record resume= writes names its own.
TEST_F(RunRecord, RecordsNameTheProgramsReleaseAndAnyReleaseIsTaken) {
  const std::string usage = runRowdrain({"help=yes"}).out;
  const std::string mark = "Release ";
  const size_t at = usage.find(mark);
  ASSERT_NE(at, std::string::npos) << usage;
  const std::string release =
      usage.substr(at + mark.size(), usage.find('\n', at) - at - mark.size());
  struct Case {
    const char *version;  // written into the record after the run
  };
  const Case cases[] = {{nullptr}, {"1.0.0"}, {"0.9"}, {"99.0.0-next"}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version != nullptr ? c.version : "as written");
    const std::string sub = "v" + std::to_string(n++);
    splitInto(sub);
    const std::string rec = sub + "/run.json";
    EXPECT_EQ(readRecord(dir_.file(rec)).str("version"), release);
    if (c.version != nullptr) {
      auto py = runShell("cd " + dir_.path() + " && python3 -c 'import json; d=json.load(open(\"" +
                         rec + "\")); d[\"version\"]=\"" + c.version + "\"; json.dump(d, open(\"" +
                         rec + "\", \"w\"))'");
      ASSERT_EQ(py.status, 0) << py.err;
      ASSERT_EQ(readRecord(dir_.file(rec)).str("version"), c.version);
    }
    auto v = run({"verify=" + rec});
    EXPECT_EQ(v.status, 0) << v.err;
    ASSERT_EQ(unlink(dir_.file(sub + "/part_2.txt").c_str()), 0);
    auto r = run({"resume=" + rec});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("range 2: file " + sub + "/part_2.txt is missing; it is run again."),
              std::string::npos)
        << r.err;
    const JSONVALUE after = readRecord(dir_.file(rec));
    EXPECT_EQ(after.str("version"), release);
    EXPECT_EQ(unionOf(after), whole());
  }
}

TEST_F(RunRecord, RunKilledInTheMiddleIsFinishedByResume) {
  rdtest::SqlClient admin;
  std::string lock;
  runShell("mkdir -p " + dir_.file("k"));
  // Range 2 waits at row 2500 for the lock the test holds.
  auto bg = runHeldAtRow2500(
      admin, "record", "id >= :minrid and id < :maxrid and ",
      {"split=t", "splitkey=id", "degree=4", "file=k/part_%p.txt", "manifest=k/run.json"}, &lock);
  // The other three ranges are merged once their workers are collected;
  // range 0 to 1 are collected before range 2 blocks the parent's waits.
  for (int i = 0; i < 500; ++i) {
    const std::string text =
        fileExists(dir_.file("k/run.json")) ? readFile(dir_.file("k/run.json")) : "";
    size_t done = 0;
    for (size_t p = text.find("\"done\""); p != std::string::npos; p = text.find("\"done\"", p + 1))
      ++done;
    if (done >= 2) break;
    usleep(20000);
  }
  ASSERT_EQ(kill(bg->pid(), SIGKILL), 0);
  auto killed = bg->wait();
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  admin.exec("DO RELEASE_LOCK('" + lock + "')");
  const JSONVALUE mid = readRecord(dir_.file("k/run.json"));
  EXPECT_NE(mid.member("ranges")->items[2].str("state"), "done");
  EXPECT_TRUE(mid.isNull("status"));

  // The workers end on their parent's death, in their own time on a busy
  // machine; until then they hold the record's lock, and a resume is
  // refused as a second run.
  EXPECT_EQ(runShell("flock -w 10 " + dir_.file("k/run.json.lock") + " true").status, 0);
  auto r = run({"resume=k/run.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("range 2: it is "), std::string::npos) << r.err;
  const JSONVALUE after = readRecord(dir_.file("k/run.json"));
  EXPECT_EQ(after.num("status", -1), 0);
  for (const JSONVALUE &g : after.member("ranges")->items) EXPECT_EQ(g.str("state"), "done");
  EXPECT_EQ(unionOf(after), whole());
  EXPECT_FALSE(fileExists(dir_.file("k/run.json.range2")));
  auto v = run({"verify=k/run.json"});
  EXPECT_EQ(v.status, 0) << v.err;
}

TEST_F(RunRecord, AFileChangedWhileItIsWrittenFailsTheRun) {
  rdtest::SqlClient admin;
  std::string lock;
  // The unload waits at row 2500 with its file open.
  auto bg =
      runHeldAtRow2500(admin, "changed", "", {"file=changed.txt", "manifest=changed.json"}, &lock);
  // Another process writes past what the run will have written.
  runShell("head -c 8000000 /dev/zero >> " + dir_.file("changed.txt"));
  admin.exec("DO RELEASE_LOCK('" + lock + "')");
  auto r = bg->wait();
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("changed.txt on disk is not the "), std::string::npos)
      << r.out << r.err;
  const JSONVALUE rec = readRecord(dir_.file("changed.json"));
  EXPECT_EQ(rec.member("ranges")->items[0].str("state"), "failed");
  auto v = run({"verify=changed.json"});
  EXPECT_EQ(v.status, 18) << v.err;
}

TEST_F(RunRecord, ASecondRunOfALiveRecordIsRefused) {
  rdtest::SqlClient admin;
  std::string lock;
  runShell("mkdir -p " + dir_.file("live"));
  // Range 2 waits at row 2500 while the first run holds the record.
  auto bg = runHeldAtRow2500(
      admin, "live", "id >= :minrid and id < :maxrid and ",
      {"split=t", "splitkey=id", "degree=4", "file=live/part_%p.txt", "manifest=live/run.json"},
      &lock);
  const std::vector<std::string> second[] = {
      {"resume=live/run.json"},
      {"split=t", "splitkey=id", "degree=4", "file=live/part_%p.txt", "manifest=live/run.json"},
  };
  for (const auto &args : second) {
    SCOPED_TRACE(args[0]);
    auto r = run(args);
    EXPECT_EQ(r.status, 14) << r.err;
    EXPECT_NE(r.err.find("refused: another run is writing live/run.json"), std::string::npos)
        << r.err;
  }
  admin.exec("DO RELEASE_LOCK('" + lock + "')");
  auto first = bg->wait();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(unionOf(readRecord(dir_.file("live/run.json"))), whole());
  EXPECT_EQ(run({"verify=live/run.json"}).status, 0);
  // Once it has ended, its record may be resumed.
  EXPECT_EQ(run({"resume=live/run.json"}).status, 0);
}

TEST_F(RunRecord, APieceBesideARecordOfTheSameStemIsNamed) {
  runShell("mkdir -p " + dir_.file("e"));
  auto r = run({"split=t", "splitkey=id", "degree=4", "file=e/part_%p.txt", "manifest=e/part"});
  ASSERT_EQ(r.status, 0) << r.err;
  runShell("cp " + dir_.file("e/part_3.txt") + " " + dir_.file("e/part_4.txt"));
  auto v = run({"verify=e/part"});
  EXPECT_EQ(v.status, 18) << v.err;
  EXPECT_NE(v.err.find("file e/part_4.txt is not in the record"), std::string::npos) << v.err;
}

TEST_F(RunRecord, VerifyThatCannotLogOnFindsNoDifferenceAndSaysSo) {
  splitInto("nl");
  std::string refused = db_.logon();
  ASSERT_EQ(refused.compare(0, 5, "root@"), 0) << refused;
  refused.replace(0, 4, "nosuchuser/x");
  auto r =
      runRowdrain({"user=" + refused, "charset=utf8mb4", "verify=nl/run.json"}, "", dir_.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot connect to the source to check range 0"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("0 differences. 4 ranges could not be checked against the source."),
            std::string::npos)
      << r.err;
}

// A record edited by hand: resume= refuses it before it removes or writes
// any file.
struct Tamper {
  const char *what;
  const char *edit;  // python over the record r
  const char *message;
};

// Files a pattern could make beside those a record names: in one folder
// per worker (o%p/...) too, verify= names them; resume= names them and
// removes none, also one of the user's own that was there before the run
// and matches the pattern, and a record that lost a range is no whole set.
TEST_F(RunRecord, FilesBesideTheRecordAreNamedAndNeverRemoved) {
  struct Beside {
    const char *what;
    std::string pattern;  // file=
    std::vector<std::string> extra;
    std::string before;  // a file of the user's, made before the run ("": none)
    std::string copyFrom, copyTo;
  };
  const Beside cases[] = {
      {"a piece copied in a folder per worker",
       "o%p/x_%b.txt",
       {"size=1", "rows=1000"},
       "",
       "o1/x_1.txt",
       "o1/x_9.txt"},
      {"a file of the user's that the pattern matches",
       "s_%p_%b.txt",
       {"size=1", "rows=1000"},
       "s_2_2023.txt",
       "",
       ""},
  };
  int n = 0;
  for (const Beside &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "beside" + std::to_string(n++);
    runShell("mkdir -p " + dir_.file(sub) + " " + dir_.file(sub + "/o0") + " " +
             dir_.file(sub + "/o1") + " " + dir_.file(sub + "/o2") + " " + dir_.file(sub + "/o3"));
    if (!c.before.empty()) {
      // Made an hour before the run.
      rdtest::writeFile(dir_.file(sub + "/" + c.before), "precious\n");
      runShell("touch -d '1 hour ago' " + dir_.file(sub + "/" + c.before));
    }
    std::vector<std::string> args = {"split=t", "splitkey=id", "degree=4", "file=" + c.pattern,
                                     "manifest=run.json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The run on its own in its folder: its file names are relative.
    auto r = run(args, dir_.file(sub));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string other = c.before.empty() ? c.copyTo : c.before;
    if (!c.copyFrom.empty()) {
      ASSERT_EQ(runShell("cd " + dir_.file(sub) + " && cp " + c.copyFrom + " " + c.copyTo).status,
                0);
    }
    auto v = run({"verify=run.json", "fileonly=yes"}, dir_.file(sub));
    EXPECT_EQ(v.status, 18) << v.err;
    EXPECT_NE(v.err.find(other), std::string::npos) << v.err;
    // Range 2 made to run again: its files are removed, the other file is not.
    auto edit =
        runShell("cd " + dir_.file(sub) +
                 " && python3 -c \"import json; r = json.load(open('run.json')); "
                 "r['ranges'][2]['state'] = 'failed'; json.dump(r, open('run.json', 'w'))\"");
    ASSERT_EQ(edit.status, 0) << edit.err;
    const std::string kept = readFile(dir_.file(sub + "/" + other));
    auto res = run({"resume=run.json"}, dir_.file(sub));
    EXPECT_EQ(res.status, 18) << res.err;
    EXPECT_NE(res.err.find("file " + other + " is not in the record"), std::string::npos)
        << res.err;
    EXPECT_EQ(readFile(dir_.file(sub + "/" + other)), kept);
  }
  // A record that lost a range (and the range its file) is no whole set.
  splitInto("gap");
  auto edit =
      runShell("cd " + dir_.file("gap") +
               " && rm part_2.txt && python3 -c \"import json; r = json.load(open('run.json'));"
               " del r['ranges'][2]; json.dump(r, open('run.json', 'w'))\"");
  ASSERT_EQ(edit.status, 0) << edit.err;
  auto v = run({"verify=gap/run.json", "fileonly=yes"});
  EXPECT_EQ(v.status, 18) << v.err;
  EXPECT_NE(v.err.find("the record does not agree with itself: it lists 3 ranges"),
            std::string::npos)
      << v.err;
}

TEST_F(RunRecord, ResumeRefusesARecordItCannotTrust) {
  const Tamper cases[] = {
      {"a file the pattern does not make",
       "r['ranges'][1]['state'] = 'failed'; r['ranges'][1]['files'][0]['name'] = VICTIM",
       "resume= refused: the record does not agree with itself: range 1 names file "},
      {"a range left out", "del r['ranges'][2]",
       "resume= refused: the record does not agree with itself: it lists 3 ranges of a split at "
       "degree 4"},
      {"a range that names another range's file",
       "r['ranges'][1]['state'] = 'failed'; "
       "r['ranges'][1]['files'].append(dict(r['ranges'][3]['files'][0]))",
       "range 1 names file "},
      {"one range twice", "r['ranges'][1]['id'] = 0; r['ranges'][1]['state'] = 'failed'",
       "holds range 0 twice"},
      {"more ranges than a run has",
       "r['ranges'] = [dict(r['ranges'][0], id=i, state='planned', files=[]) for i in "
       "range(130)]",
       "holds 130 ranges, more than a run can have (128)"},
  };
  int n = 0;
  for (const Tamper &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "tamper" + std::to_string(n++);
    splitInto(sub);
    const std::string victim = dir_.file(sub + "_victim.txt");
    rdtest::writeFile(victim, "precious\n");
    std::map<std::string, FileStamp> stamps;
    for (int i = 0; i < 4; ++i) {
      const std::string f = dir_.file(sub + "/part_" + std::to_string(i) + ".txt");
      stamps[f] = stampOf(f);
    }
    const std::string record = dir_.file(sub + "/run.json");
    auto edit =
        runShell("VICTIM='" + victim +
                 "' python3 -c \"import json, os; VICTIM = "
                 "os.environ['VICTIM']; r = json.load(open('" +
                 record + "')); " + c.edit + "; json.dump(r, open('" + record + "', 'w'))\"");
    ASSERT_EQ(edit.status, 0) << edit.err;
    auto r = run({"resume=" + sub + "/run.json"});
    EXPECT_EQ(r.status, 14) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(readFile(victim), "precious\n");
    for (const auto &[f, stamp] : stamps) EXPECT_TRUE(stampOf(f) == stamp) << f << " was touched";
  }
}

TEST_F(RunRecord, ResumeRemovesThePiecesAnInterruptedRunLeft) {
  rdtest::SqlClient admin;
  std::string lock;
  runShell("mkdir -p " + dir_.file("kp"));
  // Pieces of a fetch of 1000 rows each; the run waits at row 2500 with two
  // pieces written and the third open.
  auto bg = runHeldAtRow2500(admin, "pieces", "",
                             {"batch=yes", "rows=500", "file=kp/p_%b.txt", "manifest=kp/run.json"},
                             &lock);
  for (int i = 0; i < 500 && !fileExists(dir_.file("kp/p_3.txt")); ++i) usleep(10000);
  ASSERT_EQ(kill(bg->pid(), SIGKILL), 0);
  bg->wait();
  admin.exec("DO RELEASE_LOCK('" + lock + "')");
  ASSERT_TRUE(fileExists(dir_.file("kp/p_3.txt")));
  // The source has shrunk meanwhile: the run again writes two pieces.
  db_.sql().exec("DELETE FROM t WHERE id > 1200");
  auto r = run({"resume=kp/run.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("removed kp/p_3.txt, which the interrupted run left"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fileExists(dir_.file("kp/p_3.txt")));
  EXPECT_EQ(unionOf(readRecord(dir_.file("kp/run.json"))), whole());
  auto v = run({"verify=kp/run.json"});
  EXPECT_EQ(v.status, 0) << v.err;
}

TEST_F(RunRecord, GzipPiecesOfASplit) {
  runShell("mkdir -p " + dir_.file("g"));
  auto r = run({"split=t", "splitkey=id", "degree=2", "batch=yes", "rows=1000",
                "file=g/p_%p_%b.txt.gz", "manifest=g/run.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  JSONVALUE rec = readRecord(dir_.file("g/run.json"));
  EXPECT_EQ(rec.str("compression"), "gzip");
  auto files = rangeFiles(rec);
  ASSERT_EQ(files.size(), 2u);
  ASSERT_GE(files[0].size(), 2u);
  for (const auto &[id, names] : files) {
    for (const std::string &n : names) {
      EXPECT_EQ(runShell("gzip -t " + dir_.file(n)).status, 0) << n;
    }
  }
  EXPECT_EQ(unionOf(rec, "zcat"), whole());
  EXPECT_EQ(run({"verify=g/run.json"}).status, 0);
  // One piece of range 1 gone: range 1 is written again, range 0 stays.
  const std::string keep = dir_.file(files[0][0]);
  const FileStamp st = stampOf(keep);
  ASSERT_EQ(unlink(dir_.file(files[1][1]).c_str()), 0);
  auto v = run({"verify=g/run.json"});
  EXPECT_EQ(v.status, 18);
  EXPECT_NE(v.err.find("file " + files[1][1] + " is missing"), std::string::npos) << v.err;
  auto res = run({"resume=g/run.json"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_TRUE(stampOf(keep) == st);
  rec = readRecord(dir_.file("g/run.json"));
  EXPECT_EQ(unionOf(rec, "zcat"), whole());
  EXPECT_EQ(run({"verify=g/run.json"}).status, 0);
}

// zstd pieces with binary columns as digits: the record names the
// compression and keeps binary= and level= among the options that shape the
// bytes, so that resume= writes a lost file again with the same digits, and
// refuses another binary=.
TEST_F(RunRecord, ZstdAndBinaryDigitsAreKeptForResume) {
  runShell("mkdir -p " + dir_.file("z"));
  auto r = run({"split=t", "splitkey=id", "degree=2", "text=CSV", "binary=hex", "level=5",
                "file=z/p_%p.csv.zst", "manifest=z/run.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  JSONVALUE rec = readRecord(dir_.file("z/run.json"));
  EXPECT_EQ(rec.str("compression"), "zstd");
  const JSONVALUE *opts = rec.member("options");
  ASSERT_NE(opts, nullptr);
  EXPECT_EQ(opts->str("binary"), "1");
  EXPECT_EQ(opts->str("level"), "5");
  auto files = rangeFiles(rec);
  ASSERT_EQ(files.size(), 2u);
  const std::string lost = dir_.file(files[1][0]);
  const std::string before = runShell("zstdcat " + lost).out;
  ASSERT_NE(before.find(",\"01f0"), std::string::npos) << before.substr(0, 600);
  ASSERT_EQ(unlink(lost.c_str()), 0);

  auto refused = run({"resume=z/run.json", "binary=base64"});
  EXPECT_EQ(refused.status, 14) << refused.err;
  EXPECT_FALSE(fileExists(lost));
  auto res = run({"resume=z/run.json"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(runShell("zstd -q -t " + lost).status, 0);
  EXPECT_TRUE(runShell("zstdcat " + lost).out == before);
  EXPECT_EQ(run({"verify=z/run.json"}).status, 0);
}

TEST_F(RunRecord, SingleUnloadInEveryLayout) {
  const std::vector<std::vector<std::string>> layouts = {
      {},
      {"text=CSV"},
      {"text=MYSQL"},
      {"format=MYSQL", "table=t"},
      {"format=SQL", "table=t"},
      {"head=yes", "null=\\N", "quote=\""},
      {"native=no"},
      {"charset=latin1"},
      {"charset=latin1", "native=no", "sedf=ab", "sedt=xy"}};
  int n = 0;
  for (const auto &layout : layouts) {
    const std::string sub = "one" + std::to_string(++n);
    SCOPED_TRACE(sub);
    runShell("mkdir -p " + dir_.file(sub));
    std::vector<std::string> args = {"query=select * from t", "file=" + sub + "/all.txt",
                                     "manifest=" + sub + "/run.json"};
    args.insert(args.end(), layout.begin(), layout.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const JSONVALUE rec = readRecord(dir_.file(sub + "/run.json"));
    EXPECT_EQ(rec.str("mode"), "single");
    ASSERT_EQ(rec.member("ranges")->items.size(), 1u);
    EXPECT_EQ(rec.member("ranges")->items[0].num("rows"), kRows);
    // The same bytes as the same unload without a record.
    std::vector<std::string> plain = {"query=select * from t", "file=" + sub + "/plain.txt"};
    plain.insert(plain.end(), layout.begin(), layout.end());
    ASSERT_EQ(run(plain).status, 0);
    EXPECT_EQ(readFile(dir_.file(sub + "/all.txt")), readFile(dir_.file(sub + "/plain.txt")));
    EXPECT_EQ(run({"verify=" + sub + "/run.json"}).status, 0);
  }
  // A damaged single unload is written again whole, in its own layout.
  const std::string before = readFile(dir_.file("one2/all.txt"));
  runShell("cd " + dir_.path() + " && printf Z | dd of=one2/all.txt bs=1 seek=10 conv=notrunc");
  auto r = run({"resume=one2/run.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("range 1: file one2/all.txt is damaged"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir_.file("one2/all.txt")), before);
  EXPECT_EQ(run({"verify=one2/run.json"}).status, 0);

  db_.sql().exec("UPDATE t SET ts = ts + INTERVAL 1 SECOND WHERE id = 7");
  auto v = run({"verify=one1/run.json"});
  EXPECT_EQ(v.status, 18);
  EXPECT_NE(v.err.find("range 1: the rows in the source changed"), std::string::npos) << v.err;
}

TEST_F(RunRecord, ResumeRefusesKeywordsThatChangeTheBytes) {
  splitInto("x");
  ASSERT_EQ(unlink(dir_.file("x/part_3.txt").c_str()), 0);
  const std::vector<std::string> refused[] = {
      {"field=;"},      {"text=CSV"},  {"file=x/other_%p.txt"},
      {"crack=secret"}, {"degree=3"},  {"query=select id from t"},
      {"null=NULL"},    {"format=SQL"}};
  for (const auto &extra : refused) {
    SCOPED_TRACE(extra[0]);
    std::vector<std::string> args = {"resume=x/run.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 14) << r.err;
    EXPECT_NE(r.err.find("resume= refused: "), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir_.file("x/part_3.txt")));
  }
  // The record's own value is no conflict.
  auto r = run({"resume=x/run.json", "field=,"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fileExists(dir_.file("x/part_3.txt")));

  // A named parameter of another value or name would select other rows.
  runShell("mkdir -p " + dir_.file("p"));
  auto first = run({"split=t", "splitkey=id", "degree=3",
                    "query=select id, v from t where id >= :minrid and id < :maxrid and id > :lo",
                    ":lo=10", "file=p/part_%p.txt", "manifest=p/run.json"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(unlink(dir_.file("p/part_1.txt").c_str()), 0);
  for (const std::string param : {":lo=500", ":zz=10"}) {
    SCOPED_TRACE(param);
    auto p = run({"resume=p/run.json", param});
    EXPECT_EQ(p.status, 14) << p.err;
    EXPECT_FALSE(fileExists(dir_.file("p/part_1.txt")));
  }
  // Names bind without regard to case, and match so.
  auto same = run({"resume=p/run.json", ":LO=10"});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(fileExists(dir_.file("p/part_1.txt")));
}

TEST_F(RunRecord, ManifestRefusesOutputsItCannotDescribe) {
  struct Refusal {
    std::vector<std::string> args;
    const char *said;
  };
  const Refusal refused[] = {
      {{"query=t", "file=-"}, "manifest= refused: standard output"},
      {{"query=t", "file=-cat >/dev/null"}, "manifest= refused: the output of a command"},
      {{"query=t", "file=+app.txt"}, "manifest= refused: an append file"},
      // Refused before the record, as without one.
      {{"split=t", "splitkey=id", "degree=2", "file=same.txt"}, "has no %p"}};
  for (const Refusal &c : refused) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {"manifest=m.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 14) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir_.file("m.json")));
  }
  // A record that cannot be written stops the run before its first file.
  auto r = run({"manifest=nowhere/m.json", "query=t", "file=t.txt"});
  EXPECT_EQ(r.status, 6) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot write the run record nowhere/m.json"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir_.file("t.txt")));
}

// resume= of a scrambled record takes a key that scrambles as the record's
// did and no other: the check covers the 8 bytes that scramble, zero bytes
// among them. A record whose check covers the bytes before the first zero
// byte (one without crack_check_form) still takes its own key.
TEST_F(RunRecord, ResumeOfAScrambledRecordTakesOnlyItsOwnKey) {
  struct KeyCase {
    const char *label;
    const char *sub;
    const char *key;    // crack= of the first run
    const char *wrong;  // refused by resume=
    const char *again;  // taken by resume=: the same bytes scramble
    bool firstForm;     // the record's check made as one without its form
  };
  const KeyCase cases[] = {
      {"a key of 8 bytes", "k8", "firstkey", "otherkey", "firstkey", false},
      {"a key with a zero byte", "kz", "ab0x00cdefgh", "ab0x00ZZZZZZ", "ab0x00cdefgh", false},
      {"a key longer than the bytes that scramble", "kl", "firstkey-one", "firstkex-one",
       "firstkey-two", false},
      {"a check over the bytes before a zero byte", "k1", "firstkey-one", "firstkey-two",
       "firstkey-one", true},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string sub = c.sub, record = dir_.file(sub + "/run.json");
    splitInto(sub, {std::string("crack=") + c.key});
    std::string rec = readFile(record);
    EXPECT_NE(rec.find("\"crack_check\": \""), std::string::npos) << rec;
    EXPECT_NE(rec.find("\"crack_check_form\": 2,"), std::string::npos) << rec;
    EXPECT_EQ(rec.find(c.key), std::string::npos);
    if (c.firstForm) {
      // The check as records without crack_check_form have it: no key here
      // holds a zero byte, so that is all of its bytes.
      const std::string salt = readRecord(record).str("crack_salt");
      const std::string check = readRecord(record).str("crack_check");
      const std::string first = keyCheck(salt, c.key, std::strlen(c.key));
      ASSERT_NE(first, check);
      rec.replace(rec.find(check), check.size(), first);
      const std::string form = "  \"crack_check_form\": 2,\n";
      rec.erase(rec.find(form), form.size());
      rdtest::writeFile(record, rec);
    }
    ASSERT_EQ(unlink(dir_.file(sub + "/part_2.txt").c_str()), 0);
    const FileStamp kept = stampOf(dir_.file(sub + "/part_1.txt"));
    auto wrong = run({"resume=" + sub + "/run.json", std::string("crack=") + c.wrong});
    EXPECT_EQ(wrong.status, 14) << wrong.err;
    EXPECT_NE(wrong.err.find("crack= is not the key the record's files were scrambled with"),
              std::string::npos)
        << wrong.err;
    EXPECT_FALSE(fileExists(dir_.file(sub + "/part_2.txt")));
    auto right = run({"resume=" + sub + "/run.json", std::string("crack=") + c.again});
    ASSERT_EQ(right.status, 0) << right.err;
    EXPECT_TRUE(stampOf(dir_.file(sub + "/part_1.txt")) == kept);
    const std::string uncrack =
        "sh -c 'cat \"$0\" | " + std::string(ROWDRAIN_BINARY) + " uncrack=" + c.key + " file=-'";
    EXPECT_EQ(unionOf(readRecord(record), uncrack.c_str()), whole());
    // The record keeps the form of its check.
    EXPECT_EQ(readRecord(record).num("crack_check_form", 1), c.firstForm ? 1 : 2);
  }
}

TEST(RunRecordKeyCheck, IsPbkdf2WithHmacSha256) {
  struct Vector {
    std::string key, salthex;
    int rounds;
    const char *expected;
  };
  const Vector vectors[] = {
      {"password", "73616c74", 1,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "73616c74", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      // A key longer than a block is hashed first.
      {"passwordPASSWORDpasswordpasswordPASSWORDpasswordpasswordPASSWORDpassword",
       "73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74", 4096,
       "54f1e83aac97884547137ccb9fd85c512913cc2ab466a16572d9b23ca6c99f5b"},
  };
  for (const Vector &v : vectors) {
    EXPECT_EQ(keyCheck(v.salthex, v.key.data(), v.key.size(), v.rounds), v.expected) << v.rounds;
  }
  EXPECT_EQ(keyCheck("not hex", "password", 8, 1), "");
}

TEST_F(RunRecord, NoPasswordInTheRecord) {
  const std::string user = "rd_rec_" + std::to_string(getpid());
  const std::string pw = "Pw4Record" + std::to_string(getpid());
  rdtest::SqlClient admin;
  admin.exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + pw + "'");
  admin.exec("GRANT ALL ON `" + db_.name() + "`.* TO '" + user + "'@'%'");
  const std::string logon = user + "/" + pw +
                            "@127.0.0.1:" + std::to_string(rdtest::testServer().port) + ":" +
                            db_.name();
  auto r = runRowdrain(
      {"user=" + logon, "split=t", "splitkey=id", "degree=2", "file=" + dir_.file("pw_%p.txt"),
       "manifest=" + dir_.file("pw.json"), "crack=scramblekey"},
      "", dir_.path());
  admin.exec("DROP USER '" + user + "'@'%'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string rec = readFile(dir_.file("pw.json"));
  EXPECT_EQ(rec.find(pw), std::string::npos);
  EXPECT_EQ(rec.find(user), std::string::npos);
  EXPECT_EQ(rec.find("scramblekey"), std::string::npos);
  EXPECT_NE(rec.find("\"scrambled\": true"), std::string::npos);
}

TEST_F(RunRecord, CopyRecordsTargetCountsAndCannotBeResumed) {
  rdtest::TestDatabase target(2);
  target.sql().exec(*db_.sql().query("SHOW CREATE TABLE t")[0][1]);
  for (const std::vector<std::string> &extra :
       {std::vector<std::string>{"query=select * from t", "table=t"},
        std::vector<std::string>{"split=t", "splitkey=id", "degree=3", "table=t"},
        std::vector<std::string>{"split=t", "splitkey=id", "degree=3", "table=t",
                                 "parallel=yes"}}) {
    SCOPED_TRACE(extra.back());
    target.sql().exec("DELETE FROM t");
    std::vector<std::string> args = {"load=" + target.logon(), "manifest=copy.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const JSONVALUE rec = readRecord(dir_.file("copy.json"));
    EXPECT_EQ(rec.str("mode"), "copy");
    long long records = 0, rows = 0;
    for (const JSONVALUE &g : rec.member("ranges")->items) {
      EXPECT_EQ(g.str("state"), "done");
      ASSERT_NE(g.member("target"), nullptr);
      records += g.member("target")->num("records");
      rows += g.num("rows");
    }
    EXPECT_EQ(records, kRows);
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(target.sql().scalar("SELECT COUNT(*) FROM t"), std::to_string(kRows));
    auto res = run({"resume=copy.json"});
    EXPECT_EQ(res.status, 14);
    EXPECT_NE(res.err.find("a copy cannot be resumed"), std::string::npos) << res.err;
  }
}

}  // namespace

namespace {

TEST_F(RunRecord, ColumnsOfOneNameKeepNoChecksumButTheirFiles) {
  auto r = run({"query=select a.id, b.id from t a join t b on b.id = a.id + 1", "file=j.txt",
                "manifest=j.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const JSONVALUE rec = readRecord(dir_.file("j.json"));
  const JSONVALUE &range = rec.member("ranges")->items[0];
  EXPECT_EQ(range.str("state"), "done");
  EXPECT_TRUE(range.isNull("checksum"));
  EXPECT_NE(range.str("checksum_error").find("share a name"), std::string::npos);
  auto v = run({"verify=j.json"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_NE(v.err.find("range 1 has no checksum"), std::string::npos) << v.err;
  EXPECT_NE(v.err.find("0 range checksums checked"), std::string::npos) << v.err;
}

}  // namespace

namespace {

// A DOUBLE enters the row checksum as two exact integers between 1 and 2^62
// in magnitude and as its digits elsewhere: at every edge of that split the
// program's sum agrees with the server's, and a change of the last bit is
// seen.
struct DoubleEdge {
  const char *value;
  const char *changed;  // the nearest other double, or a value near it
};

TEST_F(RunRecord, DoublesAtTheEdgesOfTheirFormAgreeWithTheServer) {
  const DoubleEdge edges[] = {
      {"0e0", "4.9406564584124654e-324"},
      {"-0.9999999999999999e0", "-0.9999999999999998e0"},
      {"0.5e0", "0.5000000000000001e0"},
      {"1e0", "1.0000000000000002e0"},
      {"-1e0", "-1.0000000000000002e0"},
      {"1.5e0", "1.5000000000000002e0"},
      {"-123456.789e0", "-123456.78900000002e0"},
      // Whole parts on both sides of a power of ten: the digits' count.
      {"9.5e0", "9.500000000000002e0"},
      {"10.5e0", "10.500000000000002e0"},
      {"-99.5e0", "-99.50000000000001e0"},
      {"100.5e0", "100.50000000000001e0"},
      {"9999999999.5e0", "9999999999.500002e0"},
      {"-10000000000.5e0", "-10000000000.500002e0"},
      {"4503599627370495.5e0", "4503599627370495e0"},
      {"9007199254740993e0", "9007199254740994e0"},
      {"4611686018427387904e0", "4611686018427387392e0"},
      {"-4611686018427387904e0", "-4611686018427388928e0"},
      {"4611686018427388928e0", "4611686018427389952e0"},
      {"9.3e18", "9.300000000000002e18"},
      {"1e300", "1.0000000000000002e300"},
      {"-2.5e-300", "-2.4999999999999996e-300"},
      {"1.7976931348623157e308", "1.7976931348623155e308"},
  };
  db_.sql().exec("CREATE TABLE dbl (id INT PRIMARY KEY, x DOUBLE, y DOUBLE NOT NULL)");
  int id = 0;
  for (const DoubleEdge &e : edges) {
    const std::string n = std::to_string(++id);
    db_.sql().exec("INSERT INTO dbl VALUES (" + n + ", " + e.value + ", -(" + e.value + "))");
  }
  db_.sql().exec("INSERT INTO dbl VALUES (100, NULL, 0e0)");
  runShell("mkdir -p " + dir_.file("dd"));
  auto r =
      run({"split=dbl", "splitkey=id", "degree=3", "file=dd/p_%p.txt", "manifest=dd/run.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto v = run({"verify=dd/run.json"});
  ASSERT_EQ(v.status, 0) << v.err;
  id = 0;
  for (const DoubleEdge &e : edges) {
    SCOPED_TRACE(e.value);
    const std::string n = std::to_string(++id);
    db_.sql().exec(std::string("UPDATE dbl SET x = ") + e.changed + " WHERE id = " + n);
    ASSERT_NE(db_.sql().scalar("SELECT x <> " + std::string(e.value) + " FROM dbl WHERE id = " + n),
              "0");
    auto changed = run({"verify=dd/run.json"});
    EXPECT_EQ(changed.status, 18) << changed.err;
    EXPECT_NE(changed.err.find(": the rows in the source changed"), std::string::npos)
        << changed.err;
    db_.sql().exec(std::string("UPDATE dbl SET x = ") + e.value + " WHERE id = " + n);
  }
  EXPECT_EQ(run({"verify=dd/run.json"}).status, 0);
}

}  // namespace

namespace {

// A single unload from one table with an integer primary key among its
// columns records that key, and verify= cuts the range on it: rows outside
// the keys seen at the cut still count, and a query the server must build
// as a table of its own is checked whole.
struct SingleCut {
  const char *query;
  const char *cutkey;  // what the record names, "" for none
  const char *sql;     // a change of the source
};

TEST_F(RunRecord, SingleUnloadIsCutOnItsKeyWhenVerified) {
  const SingleCut cases[] = {
      {"select * from t", "id", "INSERT INTO t (id, d) VALUES (-7, 1)"},
      {"select * from t", "id", "INSERT INTO t (id, d) VALUES (9000, 1)"},
      {"select * from t", "id", "UPDATE t SET ub = ub - 1 WHERE id = 2000"},
      {"select id as k, v from t where id > 10", "k", "UPDATE t SET v = 'x' WHERE id = 11"},
      {"select * from t order by id limit 3000", "id", "UPDATE t SET v = 'x' WHERE id = 2999"},
      {"select v, d from t", "", "UPDATE t SET d = d + 1 WHERE id = 5"},
      {"select t.*, 1 as one from t join t u on u.id = t.id and u.id < 100", "",
       "UPDATE t SET d = d + 1 WHERE id = 50"},
  };
  int n = 0;
  for (const SingleCut &c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.sql);
    const std::string rec = "cut" + std::to_string(++n) + ".json";
    auto r = run({std::string("query=") + c.query, "file=cut" + std::to_string(n) + ".txt",
                  "manifest=" + rec});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const JSONVALUE v = readRecord(dir_.file(rec));
    EXPECT_EQ(v.member("ranges")->items[0].str("cut_key"), c.cutkey);
    auto same = run({"verify=" + rec});
    EXPECT_EQ(same.status, 0) << same.err;
    db_.sql().exec(c.sql);
    auto changed = run({"verify=" + rec});
    EXPECT_EQ(changed.status, 18) << changed.err;
    EXPECT_NE(changed.err.find("range 1: the rows in the source changed"), std::string::npos)
        << changed.err;
    db_.sql().exec("DELETE FROM t");
    SetUpRows();
  }
}

}  // namespace

namespace {

// presql= sets up what the query reads (here a time zone for the TIMESTAMP
// column and a variable the query uses): the record keeps it, resume= runs
// it again and refuses another one, verify= runs it before the checksum.
// postsql= is kept too; another one on resume= changes no byte.
struct PresqlResume {
  const char *what;
  std::vector<std::string> extra;  // keywords of the resume= run
  int status;
  const char *said;
};

TEST_F(RunRecord, PresqlIsRecordedRunAgainAndNotReplacedOnResume) {
  const std::string presql = "presql=SET time_zone = '+05:00'; SET @lo = 100";
  const std::string query = "query=select * from t where id >= @lo";
  const PresqlResume cases[] = {
      {"the record's own", {}, 0, "it is run again"},
      {"the same given again", {presql}, 0, "it is run again"},
      {"another time zone",
       {"presql=SET time_zone = '+00:00'; SET @lo = 100"},
       14,
       "resume= refused: presql= differs from the record's"},
      {"another variable",
       {"presql=SET time_zone = '+05:00'; SET @lo = 5"},
       14,
       "resume= refused: presql= differs from the record's"},
      {"another postsql", {"postsql=DO 2"}, 0, "it is run again"},
  };
  int n = 0;
  for (const PresqlResume &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "pre" + std::to_string(++n);
    runShell("mkdir -p " + dir_.file(sub));
    auto r = run({query, presql, "postsql=DO 1", "file=" + sub + "/all.txt",
                  "manifest=" + sub + "/run.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const JSONVALUE rec = readRecord(dir_.file(sub + "/run.json"));
    ASSERT_NE(rec.member("options"), nullptr);
    EXPECT_EQ(rec.member("options")->str("presql"), presql.substr(7));
    EXPECT_EQ(rec.member("options")->str("postsql"), "DO 1");
    EXPECT_EQ(rec.member("ranges")->items[0].num("rows"), kRows - 99);
    auto v = run({"verify=" + sub + "/run.json"});
    EXPECT_EQ(v.status, 0) << v.err;
    const std::string before = readFile(dir_.file(sub + "/all.txt"));
    ASSERT_EQ(unlink(dir_.file(sub + "/all.txt").c_str()), 0);
    std::vector<std::string> args = {"resume=" + sub + "/run.json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto res = run(args);
    EXPECT_EQ(res.status, c.status) << res.err;
    EXPECT_NE(res.err.find(c.said), std::string::npos) << res.err;
    if (c.status == 0) {
      // Written again in the record's time zone, from the record's rows.
      EXPECT_EQ(readFile(dir_.file(sub + "/all.txt")), before);
      EXPECT_EQ(run({"verify=" + sub + "/run.json"}).status, 0);
    } else {
      EXPECT_FALSE(fileExists(dir_.file(sub + "/all.txt")));
    }
  }
}

}  // namespace

namespace {

// A record written before the row form 2 has no checksum_form and no
// cut_key, and its statement sums form 1 (the lengths of the texts, then
// every value whole): verify= runs that statement as recorded.
TEST_F(RunRecord, RecordOfTheFirstFormIsVerifiedByItsOwnStatement) {
  auto r = run({"query=select id, v, d from t", "file=old.txt", "manifest=old.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string zone = db_.sql().scalar("SELECT @@time_zone");
  const std::string sql =
      "SET STATEMENT time_zone='" + zone +
      "' FOR SELECT COUNT(*), SUM(CRC32C(CONCAT_WS(0x1f,IFNULL(LENGTH(CAST(CONVERT(`v` USING "
      "utf8mb4) AS BINARY)),'N'),IFNULL(`id`,'N'),CAST(CONVERT(`v` USING utf8mb4) AS "
      "BINARY),IFNULL(`d`,'N')))) FROM (select id, v, d from t) AS rowdrain_range";
  const auto sums = db_.sql().query(sql.substr(sql.find(" FOR ") + 5));
  ASSERT_EQ(sums.size(), 1u);
  const std::string old = *sums[0][0] + ":" + *sums[0][1];
  writeFile(dir_.file("old.sql"), sql);
  auto py = runShell("cd " + dir_.path() +
                     " && python3 -c 'import json; d=json.load(open(\"old.json\"));"
                     " g=d[\"ranges\"][0]; g[\"checksum_sql\"]=open(\"old.sql\").read();"
                     " g[\"checksum\"]=\"" +
                     old +
                     "\"; g.pop(\"checksum_form\"); g.pop(\"cut_key\");"
                     " json.dump(d, open(\"old.json\", \"w\"))'");
  ASSERT_EQ(py.status, 0) << py.err;
  auto same = run({"verify=old.json"});
  EXPECT_EQ(same.status, 0) << same.err;
  db_.sql().exec("UPDATE t SET v = CONCAT(v, 'x') WHERE id = 77");
  auto changed = run({"verify=old.json"});
  EXPECT_EQ(changed.status, 18) << changed.err;
  EXPECT_NE(changed.err.find("range 1: the rows in the source changed"), std::string::npos)
      << changed.err;
}

}  // namespace

namespace {

// A DOUBLE column whose values all lie between 1 and 2^62 in magnitude is
// summed without the server's test for that range: a value moved outside
// it (or to its edge) must still change the checksum.
TEST_F(RunRecord, DoublesWithinTheExactFormStillShowEveryChange) {
  db_.sql().exec("CREATE TABLE inr (id INT PRIMARY KEY, x DOUBLE)");
  db_.sql().exec(
      "INSERT INTO inr SELECT seq, IF(seq % 10 = 0, NULL, seq * 1.25e0 + 1) FROM seq_1_to_300");
  auto r = run({"query=select * from inr", "file=inr.txt", "manifest=inr.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const JSONVALUE rec = readRecord(dir_.file("inr.json"));
  const std::string sql = rec.member("ranges")->items[0].str("checksum_sql");
  EXPECT_EQ(sql.find("BETWEEN"), std::string::npos) << sql;
  ASSERT_EQ(run({"verify=inr.json"}).status, 0);
  const char *values[] = {"0.5e0",
                          "0e0",
                          "-0e0",
                          "-1e0",
                          "1e0",
                          "4611686018427387904e0",
                          "9.3e18",
                          "-9.3e18",
                          "1e300",
                          "NULL",
                          "2.2500000000000004e0"};
  for (const char *v : values) {
    SCOPED_TRACE(v);
    db_.sql().exec(std::string("UPDATE inr SET x = ") + v + " WHERE id = 1");
    auto changed = run({"verify=inr.json"});
    EXPECT_EQ(changed.status, 18) << changed.err;
    EXPECT_NE(changed.err.find("range 1: the rows in the source changed"), std::string::npos)
        << changed.err;
    db_.sql().exec("UPDATE inr SET x = 2.25e0 WHERE id = 1");
  }
  EXPECT_EQ(run({"verify=inr.json"}).status, 0);
}

}  // namespace
