// Binary columns in delimited text: with binary=hex or binary=base64 a CSV
// unload of BLOB, BINARY, VARBINARY and BIT columns reads cleanly as UTF-8
// through Python's csv module, and the digits decode to the source's bytes;
// text columns stay text, GEOMETRY ones are bytes too. Without the keyword
// the raw bytes break a UTF-8 reader, as they always did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using rdtest::runRowdrain;
using rdtest::runShell;

std::string hexOf(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// Each data row as "id|b|bi|vb|bit|s|t": binary columns as upper-case hex of
// their decoded bytes, BIT as its number, an empty field as "".
const char kReader[] =
    "import base64, binascii, csv, sys\n"
    "mode = sys.argv[1]\n"
    "def dec(v):\n"
    "    if mode == 'hex':\n"
    "        return binascii.unhexlify(v)\n"
    "    return base64.b64decode(v, validate=True)\n"
    "out = []\n"
    "with open(sys.argv[2], newline='', encoding='utf-8', errors='strict') as f:\n"
    "    for i, row in enumerate(csv.reader(f)):\n"
    "        if i == 0:\n"
    "            continue\n"
    "        b, bi, vb, bt = (dec(x) for x in row[1:5])\n"
    "        bit = str(int.from_bytes(bt, 'big')) if bt else ''\n"
    "        out.append((int(row[0]), '|'.join([row[0], b.hex().upper(), bi.hex().upper(),\n"
    "                                         vb.hex().upper(), bit, row[5], row[6]])))\n"
    "for _, line in sorted(out):\n"
    "    print(line)\n";

class BinaryText : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.sql().exec(
        "CREATE TABLE bt (id INT PRIMARY KEY, b BLOB, bi BINARY(5), vb VARBINARY(40),"
        " bits BIT(12), s VARCHAR(40), t TEXT) CHARACTER SET utf8mb4");
    const std::string every = rdtest::everyByte();
    const std::vector<std::string> rows = {
        "1, X'" + hexOf(every) + "', X'00ff0a2c22', X'c328e282', b'101010101010', 'plain', 'x'",
        "2, X'', X'', X'', b'0', '', ''",
        "3, NULL, NULL, NULL, NULL, NULL, NULL",
        "4, X'0d0a2c225c', X'e9', X'f0908080ff', b'111111111111', 'caf\xc3\xa9 \xe6\x97\xa5', "
        "'a,\"b\"\nc'",
        "5, X'41', X'4142', X'414243', b'1', 'one', 'two'",
    };
    for (const std::string &r : rows) db_.sql().exec("INSERT INTO bt VALUES (" + r + ")");
    rdtest::writeFile(dir_.file("reader.py"), kReader);
  }
  std::string expected() {
    std::string s;
    for (auto &r :
         db_.sql().query("SELECT CONCAT_WS('|', id, IFNULL(HEX(b), ''), IFNULL(HEX(bi), ''),"
                         " IFNULL(HEX(vb), ''), IFNULL(CAST(bits AS UNSIGNED), ''), IFNULL(s, ''),"
                         " IFNULL(t, '')) FROM bt ORDER BY id")) {
      s += *r[0] + "\n";
    }
    return s;
  }
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

TEST_F(BinaryText, CsvWithBinaryAsDigitsReadsBackThroughAUtf8Reader) {
  const std::string want = expected();
  for (const char *mode : {"hex", "base64"}) {
    SCOPED_TRACE(mode);
    const std::string file = dir_.file(std::string(mode) + ".csv");
    auto r = runRowdrain({"user=" + db_.logon(), "charset=utf8mb4", "query=select * from bt",
                          "text=CSV", std::string("binary=") + mode, "file=" + file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto py = runShell("python3 " + dir_.file("reader.py") + " " + mode + " " + file);
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, want);
  }
}

TEST_F(BinaryText, DigitsForBinaryColumnsOnlyAndOnlyInDelimitedText) {
  struct Case {
    const char *label;
    std::vector<std::string> options;
    std::string expected;  // the unload of row 5
  };
  const Case cases[] = {
      {"hex", {"binary=hex"}, "5,41,4142000000,414243,0001,one,two\n"},
      {"HEX in capitals", {"binary=HEX"}, "5,41,4142000000,414243,0001,one,two\n"},
      {"base64", {"binary=base64"}, "5,QQ==,QUIAAAA=,QUJD,AAE=,one,two\n"},
      {"raw", {"binary=raw"}, std::string("5,A,AB\0\0\0,ABC,\0\1,one,two\n", 25)},
      {"none", {}, std::string("5,A,AB\0\0\0,ABC,\0\1,one,two\n", 25)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"user=" + db_.logon(), "charset=utf8mb4",
                                     "query=select * from bt where id = 5", "file=-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = runRowdrain(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

// A GEOMETRY value is bytes (the SRID and the well-known binary form, with
// NUL bytes): binary=hex and base64 write it as digits as they do a BLOB,
// and the control file loads it as one.
TEST_F(BinaryText, GeometryValuesAreBytesToo) {
  db_.sql().exec(
      "CREATE TABLE geo (id INT PRIMARY KEY, g GEOMETRY, p POINT);"
      "INSERT INTO geo VALUES (1, ST_GeomFromText('LINESTRING(0 0, 1 2)'),"
      " ST_GeomFromText('POINT(1 2)', 4326)), (2, NULL, NULL)");
  const std::vector<rdtest::Row> hex =
      db_.sql().query("SELECT LOWER(HEX(g)), LOWER(HEX(p)) FROM geo WHERE id = 1");
  const std::vector<rdtest::Row> b64 =
      db_.sql().query("SELECT TO_BASE64(g), TO_BASE64(p) FROM geo WHERE id = 1");
  const std::vector<rdtest::Row> raw = db_.sql().query("SELECT g, p FROM geo WHERE id = 1");
  ASSERT_EQ(*hex[0][1], "e61000000101000000000000000000f03f0000000000000040");
  ASSERT_EQ(raw[0][1]->size(), 25u);
  struct Case {
    const char *label;
    std::vector<std::string> options;
    std::string expected;
    const char *control;  // what the control file says of column g
  };
  const Case cases[] = {
      {"hex",
       {"binary=hex"},
       "1," + *hex[0][0] + "," + *hex[0][1] + "\n2,,\n",
       "  g CHAR(65536) \"HEXTORAW(:g)\" NULLIF g=BLANKS,\n"},
      {"base64",
       {"binary=base64"},
       "1," + *b64[0][0] + "," + *b64[0][1] + "\n2,,\n",
       "  g CHAR(43692) \"UTL_ENCODE.BASE64_DECODE(UTL_RAW.CAST_TO_RAW(:g))\" NULLIF g=BLANKS,\n"},
      {"csv",
       {"binary=hex", "text=CSV"},
       "id,g,p\n1,\"" + *hex[0][0] + "\",\"" + *hex[0][1] + "\"\n2,,\n",
       nullptr},
      {"raw",
       {},
       "1," + *raw[0][0] + "," + *raw[0][1] + "\n2,,\n",
       "  g CHAR(32768) NULLIF g=BLANKS,\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = dir_.file(std::string(c.label) + ".txt");
    const std::string ctl = dir_.file(std::string(c.label) + ".ctl");
    std::vector<std::string> args = {"user=" + db_.logon(), "charset=utf8mb4",
                                     "query=select * from geo order by id", "file=" + out};
    if (c.control != nullptr) {
      args.push_back("table=geo");
      args.push_back("control=" + ctl);
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = runRowdrain(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(rdtest::readFile(out), c.expected);
    if (c.control != nullptr) {
      const std::string control = rdtest::readFile(ctl);
      EXPECT_NE(control.find(c.control), std::string::npos) << control;
    }
  }
}

// The other layouts keep their own forms of binary values: the keyword
// changes nothing there, nor in fixed-width text.
TEST_F(BinaryText, OtherLayoutsAreUnchanged) {
  const std::vector<std::vector<std::string>> layouts = {{"text=MYSQLINS", "table=bt2"},
                                                         {"text=ORACLEINS", "table=bt2"},
                                                         {"text=MYSQL"},
                                                         {"field=0x20"}};
  for (const auto &layout : layouts) {
    SCOPED_TRACE(layout[0]);
    std::vector<std::string> args = {"user=" + db_.logon(), "charset=utf8mb4",
                                     "query=select * from bt order by id", "file=-"};
    args.insert(args.end(), layout.begin(), layout.end());
    auto before = runRowdrain(args);
    args.push_back("binary=hex");
    auto after = runRowdrain(args);
    ASSERT_EQ(before.status, 0) << before.err;
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_GT(before.out.size(), 256u);
    EXPECT_TRUE(after.out == before.out);
  }
}

TEST_F(BinaryText, RawBytesInCsvBreakAUtf8Reader) {
  const std::string file = dir_.file("raw.csv");
  auto r = runRowdrain({"user=" + db_.logon(), "charset=utf8mb4", "query=select * from bt",
                        "text=CSV", "file=" + file});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto py = runShell("python3 " + dir_.file("reader.py") + " hex " + file);
  EXPECT_NE(py.status, 0);
  EXPECT_NE(py.err.find("UnicodeDecodeError"), std::string::npos) << py.err;
}

// A value the keyword does not know is refused before anything is read or
// written: a typing error must not quietly write the raw bytes it was meant
// to avoid, nor a misspelt progress= guess.
TEST_F(BinaryText, UnknownValuesAreRefused) {
  const struct {
    const char *option;
    const char *message;
  } cases[] = {
      {"binary=hexx", "ERROR -- binary= takes raw, hex or base64."},
      {"binary=", "ERROR -- binary= takes raw, hex or base64."},
      {"progress=maybe", "ERROR -- progress= takes yes or no."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    const std::string file = dir_.file("refused.csv");
    auto r = runRowdrain(
        {"user=" + db_.logon(), "query=select * from bt", "text=CSV", c.option, "file=" + file});
    EXPECT_EQ(r.status, 14);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(rdtest::fileExists(file));
  }
}

}  // namespace
