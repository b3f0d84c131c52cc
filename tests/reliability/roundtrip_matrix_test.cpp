// The round-trip matrix: every layout that a peer reads back (MySQL tab text
// by LOAD DATA INFILE, MySQL INSERT statements by the mariadb client, CSV by
// python's csv module, SQL INSERT statements by the client with
// NO_BACKSLASH_ESCAPES), plain, gzip and zstd, single and split four ways, with and
// without a scramble key, over the awkward table, compared with the source:
// CHECKSUM TABLE where the layout carries the types exactly, a hash per row
// where it cannot (CSV has no NULL).
#include <gtest/gtest.h>

#include <algorithm>

#include "support/awkward_table.h"
#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::runShell;

enum class Reader { kLoadData, kClient, kClientNoBackslashEscapes, kCsv };

struct Layout {
  const char *name;
  std::vector<std::string> options;
  const char *select;   // the select list over aw
  const char *columns;  // the columns that travel, for the comparison
  Reader reader;
};

const char kAll[] = "id,s,b,t,d,dt,n,f,tm,y,e,big,ti";
// SQL statements carry no binary value in this layout, and a DOUBLE's text
// is the program's own: both stay out of the plain SQL layout and CSV.
const char kTextual[] = "id,s,t,d,dt,n,tm,y,e,big,ti";

const Layout kLayouts[] = {
    {"MYSQL", {"text=MYSQL"}, "*", kAll, Reader::kLoadData},
    {"MYSQLINS", {"text=MYSQLINS", "table=aw2"}, "*", kAll, Reader::kClient},
    {"ORACLEINS",
     {"text=ORACLEINS", "table=aw2"},
     kTextual,
     kTextual,
     Reader::kClientNoBackslashEscapes},
    {"CSV", {"text=CSV"}, "id,s,HEX(b) AS b,t,d,dt,n,tm,y,e,big,ti", "", Reader::kCsv},
};

// The CSV reader's view of each data row: its id and the MD5 of its fields
// joined by "|", in id order; the header line of each file is skipped.
const char kCsvHashes[] =
    "import csv, hashlib, sys\n"
    "rows = []\n"
    "for name in sys.argv[1:]:\n"
    "    with open(name, newline='', encoding='utf-8') as f:\n"
    "        for i, row in enumerate(csv.reader(f)):\n"
    "            if i > 0:\n"
    "                rows.append((int(row[0]), hashlib.md5('|'.join(row).encode()).hexdigest()))\n"
    "for r in sorted(rows):\n"
    "    print(r[0], r[1])\n";

class RoundTripMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    rdtest::fillAwkward(db_.sql());
    rdtest::writeFile(dir_.file("hashes.py"), kCsvHashes);
  }
  std::string client() const {
    return "mariadb --no-defaults -uroot --default-character-set=utf8mb4 --socket=" +
           rdtest::testServer().socket + " " + db_.name();
  }
  // The plain bytes of one output file: unpacked (after zstd's own check of
  // the frame), then unscrambled.
  std::string decode(const std::string &path, const std::string &ext, const std::string &key) {
    std::string cmd = ext == ".txt.gz"    ? "zcat " + path
                      : ext == ".txt.zst" ? "zstd -q -t " + path + " && zstdcat " + path
                                          : "cat " + path;
    if (!key.empty()) cmd += " | " + std::string(ROWDRAIN_BINARY) + " uncrack=" + key + " file=-";
    auto r = runShell(cmd);
    EXPECT_EQ(r.err, "") << cmd;
    return r.out;
  }
  // What the source holds of the columns: CHECKSUM TABLE of a table of
  // exactly those columns, beside the same of the copy.
  void expectSameColumns(const std::string &columns) {
    db_.sql().exec(
        "DROP TABLE IF EXISTS src_cols, copy_cols;"
        "CREATE TABLE src_cols AS SELECT " +
        columns +
        " FROM aw;"
        "CREATE TABLE copy_cols AS SELECT " +
        columns + " FROM aw2");
    EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM aw2"), std::to_string(rdtest::kAwkwardRows));
    EXPECT_EQ(rdtest::tableChecksum(db_.sql(), "src_cols"),
              rdtest::tableChecksum(db_.sql(), "copy_cols"));
    for (auto &id : rdtest::awkwardDifferences(db_.sql(), "aw2", columns))
      ADD_FAILURE() << "row " << id << " differs";
  }
  std::string sourceHashes() {
    std::string s;
    for (auto &r : db_.sql().query(
             "SELECT id, MD5(CONCAT_WS('|', id, IFNULL(s, ''), IFNULL(HEX(b), ''), IFNULL(t, ''),"
             " IFNULL(d, ''), IFNULL(dt, ''), IFNULL(n, ''), IFNULL(tm, ''), IFNULL(y, ''),"
             " IFNULL(e, ''), IFNULL(big, ''), IFNULL(ti, ''))) FROM aw ORDER BY id")) {
      s += *r[0] + " " + *r[1] + "\n";
    }
    return s;
  }

  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

TEST_F(RoundTripMatrix, EveryLayoutCompressionSplitAndKeyReadsBackAsTheSource) {
  const std::string expectedHashes = sourceHashes();
  for (const Layout &layout : kLayouts) {
    for (const std::string ext : {".txt", ".txt.gz", ".txt.zst"}) {
      for (bool split : {false, true}) {
        for (const std::string key : {"", "Kr4ck-k3y"}) {
          const std::string label = std::string(layout.name) + " " + ext +
                                    (split ? " split" : " single") + (key.empty() ? "" : " key");
          SCOPED_TRACE(label);
          const std::string tag = std::to_string(std::hash<std::string>{}(label));
          std::vector<std::string> args = {"user=" + db_.logon(), "charset=utf8mb4"};
          args.insert(args.end(), layout.options.begin(), layout.options.end());
          std::string query = std::string("query=select ") + layout.select + " from aw";
          std::vector<std::string> files;
          if (split) {
            query += " where id >= :minrid and id < :maxrid";
            for (const char *a : {"split=aw", "splitkey=id", "degree=4"}) args.push_back(a);
            args.push_back("file=" + dir_.file(tag + "_%p" + ext));
            for (int i = 0; i < 4; ++i)
              files.push_back(dir_.file(tag + "_" + std::to_string(i) + ext));
          } else {
            args.push_back("file=" + dir_.file(tag + ext));
            files.push_back(dir_.file(tag + ext));
          }
          args.push_back(query);
          if (!key.empty()) args.push_back("crack=" + key);
          auto r = runRowdrain(args, "", dir_.path());
          ASSERT_EQ(r.status, 0) << r.out;

          std::vector<std::string> plain;
          std::string joined;
          for (size_t i = 0; i < files.size(); ++i) {
            const std::string name = dir_.file(tag + "_plain_" + std::to_string(i));
            rdtest::writeFile(name, decode(files[i], ext, key));
            plain.push_back(name);
            joined += readFile(name);
          }
          const std::string all = dir_.file(tag + "_plain");
          rdtest::writeFile(all, joined);

          if (layout.reader == Reader::kCsv) {
            std::string cmd = "python3 " + dir_.file("hashes.py");
            for (const std::string &p : plain) cmd += " " + p;
            auto py = runShell(cmd);
            ASSERT_EQ(py.status, 0) << py.err;
            EXPECT_EQ(py.out, expectedHashes);
            continue;
          }
          db_.sql().exec("DROP TABLE IF EXISTS aw2; " + rdtest::awkwardTableSql("aw2"));
          if (layout.reader == Reader::kLoadData) {
            db_.sql().exec("LOAD DATA INFILE '" + all + "' INTO TABLE aw2 CHARACTER SET utf8mb4");
          } else {
            const std::string prefix = layout.reader == Reader::kClientNoBackslashEscapes
                                           ? "echo \"SET sql_mode='NO_BACKSLASH_ESCAPES';\"; "
                                           : "";
            auto load = runShell("(" + prefix + "cat " + all + ") | " + client());
            ASSERT_EQ(load.status, 0) << load.err;
          }
          expectSameColumns(layout.columns);
        }
      }
    }
  }
}

// Text columns of several character sets through both INSERT layouts, from
// sessions of several sets: loaded back by the client in the session's set,
// every value holds the bytes of the source. Layout 1 writes its values in
// hexadecimal, which the server takes as bytes of the column's own set: a
// value of another set than the session's must say which set its bytes are in.
TEST_F(RoundTripMatrix, TextOfEveryCharacterSetComesBackByteForByte) {
  const char *table =
      " (id INT PRIMARY KEY, lat VARCHAR(20) CHARACTER SET latin1,"
      " g VARCHAR(20) CHARACTER SET gbk, u VARCHAR(40) CHARACTER SET utf8mb4,"
      " w VARCHAR(20) CHARACTER SET utf16, l VARCHAR(20) CHARACTER SET utf16le,"
      " b VARBINARY(20),"
      " e ENUM('caf\xc3\xa9', 'plain') CHARACTER SET latin1)";
  db_.sql().exec(std::string("CREATE TABLE cs") + table);
  db_.sql().exec(
      "INSERT INTO cs VALUES"
      " (1, 'caf\xc3\xa9', '\xe4\xb8\xad\xe6\x96\x87', 'caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87',"
      "  'caf\xc3\xa9', 'caf\xc3\xa9', 0xFF00C3A9, 'caf\xc3\xa9'),"
      " (2, 'plain', 'plain', 'plain', 'plain', 'plain', 'plain', 'plain'),"
      " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
      " (4, '', '', '', '', '', '', NULL),"
      " (5, 'it''s \\\\ \xc3\xa9', 'it''s \xe4\xb8\xad', 'it''s \\\\ \xc3\xa9', 'it''s', 'it''s',"
      "  'q''', 'plain'),"
      // One byte alone is read into a wide set's character with the zero
      // byte in front: in utf16le that is another character.
      " (6, 'a', 'a', 'a', 'a', 'a', 'a', 'plain'), (7, '7', '7', '7', '7', '7', '7', 'plain')");
  struct Case {
    const char *charset;  // of the session and of the client that loads the statements
    const char *columns;  // the columns the session's set can hold
  };
  const Case sessions[] = {
      {"utf8mb4", "id,lat,g,u,w,l,b,e"},
      {"gbk", "id,lat,g,u,w,l,b,e"},
      {"latin1", "id,lat,w,l,b,e"},
  };
  for (const Case &c : sessions) {
    for (const char *layout : {"MYSQLINS", "ORACLEINS"}) {
      const bool oracle = std::string(layout) == "ORACLEINS";
      // SQL statements of the plain layout carry no binary value.
      std::string columns = c.columns;
      if (oracle) columns.erase(columns.find(",b,"), 2);
      SCOPED_TRACE(std::string(c.charset) + " " + layout + " " + columns);
      const std::string out = dir_.file(std::string("cs_") + c.charset + "_" + layout + ".sql");
      auto r = runRowdrain({"user=" + db_.logon(), std::string("charset=") + c.charset,
                            std::string("text=") + layout, "table=cs2",
                            "query=select " + columns + " from cs", "file=" + out});
      ASSERT_EQ(r.status, 0) << r.out;
      db_.sql().exec(std::string("DROP TABLE IF EXISTS cs2; CREATE TABLE cs2") + table);
      const std::string prefix = oracle ? "echo \"SET sql_mode='NO_BACKSLASH_ESCAPES';\"; " : "";
      auto load = runShell("(" + prefix + "cat " + out +
                           ") | mariadb --no-defaults -uroot --default-character-set=" + c.charset +
                           " --socket=" + rdtest::testServer().socket + " " + db_.name());
      ASSERT_EQ(load.status, 0) << load.err;
      std::string hexes = "id";
      for (size_t pos = 3; pos < columns.size();) {
        size_t end = columns.find(',', pos);
        if (end == std::string::npos) end = columns.size();
        hexes += ", HEX(" + columns.substr(pos, end - pos) + ")";
        pos = end + 1;
      }
      EXPECT_EQ(db_.sql().query("SELECT " + hexes + " FROM cs2 ORDER BY id"),
                db_.sql().query("SELECT " + hexes + " FROM cs ORDER BY id"));
    }
  }
  // Values that load back as they are keep their plain hexadecimal form:
  // binary and ASCII values, and text in the session's own set.
  const std::string out = dir_.file("cs_forms.sql");
  auto r = runRowdrain({"user=" + db_.logon(), "charset=utf8mb4", "text=MYSQLINS", "table=cs2",
                        "query=select lat, u, w, b from cs where id <= 2 or id = 6 order by id",
                        "file=" + out});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(out),
            "INSERT  INTO `cs2` (`lat`,`u`,`w`,`b`) VALUES \n"
            "(CONVERT(unhex('636166c3a9') USING utf8mb4),unhex('636166c3a920e4b8ade69687'),"
            "CONVERT(unhex('636166c3a9') USING utf8mb4),unhex('ff00c3a9')),\n"
            "(unhex('706c61696e'),unhex('706c61696e'),CONVERT(unhex('706c61696e') USING utf8mb4),"
            "unhex('706c61696e')),\n"
            "(unhex('61'),unhex('61'),unhex('61'),unhex('61'));\n");
}

}  // namespace
