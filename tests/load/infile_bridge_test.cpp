// The local-infile callbacks driven directly against the source test server,
// the way the client library drives them, with buffers of several sizes: the
// stream, read back by LOAD DATA's rules, must give the source rows.
#include "load/infile_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "rowdrain/keyword_parser.h"
#include "support/test_support.h"

namespace {

using dbtest::collectMessage;
using dbtest::Messages;
using rdtest::Row;

std::unique_ptr<CMDOPTIONS> makeOptions(const std::vector<std::string> &options, Messages *sink) {
  auto cmdopts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(cmdopts.get());
  for (const auto &o : options) {
    EXPECT_EQ(parseCommandOption(cmdopts.get(), reinterpret_cast<const text *>(o.c_str())), 1) << o;
  }
  cmdopts->context = sink;
  cmdopts->msgfunc = collectMessage;
  return cmdopts;
}

// Splits a stream of LOAD DATA's default text format into rows, undoing the
// backslash escapes; a field that is exactly \N is NULL.
std::vector<Row> decodeStream(const std::string &s) {
  std::vector<Row> rows;
  Row row;
  std::string field;
  bool escaped = false, nullField = false, fieldStarted = false;
  auto endField = [&]() {
    if (nullField && field == "N") {
      row.emplace_back(std::nullopt);
    } else {
      row.emplace_back(field);
    }
    field.clear();
    nullField = false;
    fieldStarted = false;
  };
  for (char c : s) {
    if (escaped) {
      escaped = false;
      switch (c) {
        case '0':
          field += '\0';
          break;
        case 'b':
          field += '\b';
          break;
        case 'n':
          field += '\n';
          break;
        case 'r':
          field += '\r';
          break;
        case 't':
          field += '\t';
          break;
        case 'Z':
          field += '\x1a';
          break;
        case 'N':
          // Only a field that is \N alone stands for NULL.
          if (!fieldStarted) nullField = true;
          field += 'N';
          break;
        default:
          field += c;
      }
      fieldStarted = true;
      continue;
    }
    if (c == '\\') {
      escaped = true;
      continue;
    }
    if (c == '\t') {
      endField();
      continue;
    }
    if (c == '\n') {
      endField();
      rows.push_back(std::move(row));
      row.clear();
      continue;
    }
    if (nullField) nullField = false;  // "\N" followed by more text
    field += c;
    fieldStarted = true;
  }
  EXPECT_FALSE(escaped) << "the stream ends inside an escape";
  EXPECT_TRUE(row.empty() && field.empty()) << "the stream does not end with a line feed";
  return rows;
}

struct Stream {
  int initResult = -1;
  std::string bytes;
  int reads = 0;
  int lastRead = 0;  // 0 at the end of the data, negative after a failure
  std::string error;
  int errorCode = 0;
};

// Runs init, read until it returns 0 or less, the error callback when a
// step failed, and end, as the client library does.
Stream runStream(CMDOPTIONS *cmdopts, unsigned int buflen, const char *filename = "t") {
  Stream s;
  void *state = nullptr;
  std::vector<char> buf(buflen);
  s.initResult = rowdrain_infile_init(&state, filename, cmdopts);
  if (s.initResult == 0) {
    for (;;) {
      int n = rowdrain_infile_read(state, buf.data(), buflen);
      s.lastRead = n;
      if (n <= 0) break;
      ++s.reads;
      EXPECT_LE(static_cast<unsigned>(n), buflen);
      s.bytes.append(buf.data(), n);
    }
  }
  if (s.initResult != 0 || s.lastRead < 0) {
    char msg[512] = "untouched";
    s.errorCode = rowdrain_infile_error(state, msg, sizeof msg);
    s.error = msg;
  }
  rowdrain_infile_end(state);
  return s;
}

using rdtest::everyPair;

class InfileBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec(
        "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(300), b LONGBLOB) CHARACTER SET utf8mb4;"
        "INSERT INTO t VALUES (1, NULL, NULL), (2, '', ''), (3, '\\\\N', 'N'),"
        " (4, 'tab\\there\\nlf\\rcr\\\\ ''q'' \"dq\" \\Z \\0', '\\t'),"
        " (5, 'h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80', REPEAT('x\\t', 1500)),"
        " (7, '\\\\', '\\n')");
    db_.sql().exec(
        "INSERT INTO t SELECT 100 + seq, seq, REPEAT(CHAR(seq), seq * 7) FROM seq_1_to_40");
    std::string pairs = everyPair();
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : pairs) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    db_.sql().exec("INSERT INTO t VALUES (6, REPEAT('\xc3\xa9', 300), X'" + hex + "')");
  }
  std::vector<std::string> baseOptions() {
    return {"user=" + db_.logon(), "query=select id, s, b from t order by id", "charset=utf8mb4",
            "long=200000", "array=9"};
  }
  std::vector<Row> sourceRows() { return db_.sql().query("SELECT id, s, b FROM t ORDER BY id"); }

  rdtest::TestDatabase db_{1};
};

// 24 bytes puts nearly every field alone into a buffer and cuts the longer
// ones into many pieces; 4096 is what the client library passes.
class InfileBuffers : public InfileBridge, public ::testing::WithParamInterface<unsigned> {};

TEST_P(InfileBuffers, StreamReadsBackAsTheSourceRows) {
  Messages messages;
  auto cmdopts = makeOptions(baseOptions(), &messages);
  Stream s = runStream(cmdopts.get(), GetParam());
  ASSERT_EQ(s.initResult, 0) << messages.all();
  EXPECT_EQ(s.lastRead, 0) << s.error;
  auto rows = decodeStream(s.bytes);
  auto want = sourceRows();
  ASSERT_EQ(rows.size(), want.size());
  for (size_t r = 0; r < want.size(); ++r) {
    EXPECT_EQ(rows[r], want[r]) << "row " << r;
  }
  // Every buffer but the last goes out full.
  EXPECT_EQ(static_cast<size_t>(s.reads), (s.bytes.size() + GetParam() - 1) / GetParam());
  EXPECT_EQ(messages.texts.size(), 2u) << messages.all();  // progress at 0 and at the end
}

INSTANTIATE_TEST_SUITE_P(Lengths, InfileBuffers, ::testing::Values(24u, 100u, 4096u, 70000u));

TEST_F(InfileBridge, ProgressLinesCountTheRowsSent) {
  Messages messages;
  db_.sql().exec("CREATE TABLE big (n INT) ; INSERT INTO big SELECT seq FROM seq_1_to_2000");
  auto cmdopts =
      makeOptions({"user=" + db_.logon(), "query=select n from big", "rows=1000"}, &messages);
  Stream s = runStream(cmdopts.get(), 4096);
  ASSERT_EQ(s.initResult, 0);
  EXPECT_EQ(decodeStream(s.bytes).size(), 2000u);
  // 0, 1000 and 2000, and nothing more at the end of a whole multiple.
  ASSERT_EQ(messages.texts.size(), 3u) << messages.all();
  EXPECT_EQ(messages.texts[0].substr(0, 30), "           0 rows loaded at 20");
  EXPECT_EQ(messages.texts[1].substr(0, 30), "        1000 rows loaded at 20");
  EXPECT_EQ(messages.texts[2].substr(0, 30), "        2000 rows loaded at 20");
}

TEST_F(InfileBridge, NoRowsEndAtTheFirstRead) {
  Messages messages;
  auto cmdopts =
      makeOptions({"user=" + db_.logon(), "query=select * from t where id < 0"}, &messages);
  Stream s = runStream(cmdopts.get(), 4096);
  ASSERT_EQ(s.initResult, 0);
  EXPECT_EQ(s.reads, 0);
  EXPECT_EQ(s.lastRead, 0);
  ASSERT_EQ(messages.texts.size(), 1u) << messages.all();
  EXPECT_EQ(messages.texts[0].substr(0, 30), "           0 rows loaded at 20");
}

TEST_F(InfileBridge, TheNameTheServerSendsIsNeverOpened) {
  rdtest::TempDir dir;
  const std::string path = dir.file("secret");
  rdtest::writeFile(path, "secret\tline\n");
  Messages messages;
  auto cmdopts = makeOptions(baseOptions(), &messages);
  Stream s = runStream(cmdopts.get(), 4096, path.c_str());
  ASSERT_EQ(s.initResult, 0);
  EXPECT_EQ(s.bytes.find("secret"), std::string::npos);
  EXPECT_EQ(decodeStream(s.bytes), sourceRows());
}

TEST_F(InfileBridge, ATruncatedValueFailsTheStreamByName) {
  Messages messages;
  // long=1 keeps 1024 bytes of a long value; row 6 holds 131072 and comes
  // in the ninth batch of five, after rows 140 down to 101.
  auto cmdopts =
      makeOptions({"user=" + db_.logon(),
                   "query=select id, b from t where id <> 5 order by id desc", "long=1", "array=5"},
                  &messages);
  Stream s = runStream(cmdopts.get(), 4096);
  ASSERT_EQ(s.initResult, 0);
  EXPECT_LT(s.lastRead, 0);
  EXPECT_EQ(s.errorCode, 2000);
  EXPECT_EQ(s.error,
            "ERROR -- the copy stopped: a value of column b is 131072 bytes long, more than its "
            "1024-byte buffer; raise long= (at most 268435456 here, the server's "
            "max_allowed_packet), after 40 rows");
  // No closing progress line for a stream that failed.
  EXPECT_EQ(messages.texts.size(), 1u) << messages.all();
}

TEST_F(InfileBridge, FailuresToStartNameTheStep) {
  struct Case {
    std::vector<std::string> options;
    int initResult;
    const char *message;  // among the source session's messages
    const char *error;    // the error callback's text
  };
  const std::string badLogon =
      "user=root@127.0.0.1:" + std::to_string(rdtest::testServer(1).port) + ":no_such_db_here";
  const Case cases[] = {
      {{badLogon, "query=select 1"},
       1,
       "cannot connect to source database\n",
       "ERROR -- the copy stopped: cannot connect to source database"},
      {{"user=" + db_.logon(), "query=select * from no_such_table"},
       2,
       "no_such_table' doesn't exist",
       "ERROR -- the copy stopped: the source query could not be prepared"},
      {{"user=" + db_.logon(), "query=select * from t where id = :nobody"},
       4,
       "nobody",
       "ERROR -- the copy stopped: the source query's parameters could not be bound"},
      {{"user=" + db_.logon(), "query=do 1"},
       2,
       "no result columns",
       "ERROR -- the copy stopped: the source query's columns could not be described"},
  };
  for (const auto &c : cases) {
    Messages messages;
    auto cmdopts = makeOptions(c.options, &messages);
    Stream s = runStream(cmdopts.get(), 4096);
    EXPECT_EQ(s.initResult, c.initResult) << c.options[1];
    EXPECT_NE(messages.all().find(c.message), std::string::npos) << messages.all();
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.errorCode, 2000);
  }
}

}  // namespace
