// Round trips through real peers: a table of awkward values is unloaded and
// read back by the server (LOAD DATA, the mariadb client running the
// statements), by a standard CSV reader, by gzip and by the unscramble run,
// and compared with the source.
#include <gtest/gtest.h>

#include <set>

#include "support/awkward_table.h"
#include "support/test_support.h"

namespace {

using rdtest::readFile;
using rdtest::runRowdrain;
using rdtest::runShell;

using rdtest::awkwardTableSql;
using rdtest::fillAwkward;

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { fillAwkward(db_.sql()); }
  void expectSameTable(const std::string &copy) {
    EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM " + copy), "6");
    EXPECT_EQ(rdtest::tableChecksum(db_.sql(), "aw"), rdtest::tableChecksum(db_.sql(), copy));
    // A row-by-row comparison names the first difference.
    for (auto &id : rdtest::awkwardDifferences(db_.sql(), copy))
      ADD_FAILURE() << "row " << id << " differs in " << copy;
  }
  rdtest::TestDatabase db_;
  rdtest::TempDir dir_;
};

TEST_F(RoundTrip, MysqlLayoutLoadsBackWithLoadData) {
  // Separators of the user's own escape their first byte inside values as
  // tab and line feed are escaped (the table holds every byte value).
  struct Separators {
    std::vector<std::string> options;
    const char *clauses;  // of LOAD DATA
  };
  const Separators cases[] = {
      {{}, ""},
      {{"field=0x2c"}, " FIELDS TERMINATED BY ','"},
      {{"field=0x7c", "record=0x3b"}, " FIELDS TERMINATED BY '|' LINES TERMINATED BY ';'"},
      {{"field=0x3a0x3a"}, " FIELDS TERMINATED BY '::'"},
      // Separators that stand in the text of numbers and dates, and a quote
      // of the user's own, are escaped there too.
      {{"field=0x3a"}, " FIELDS TERMINATED BY ':'"},
      {{"field=0x2d", "record=0x2e"}, " FIELDS TERMINATED BY '-' LINES TERMINATED BY '.'"},
      {{"field=0x2c", "quote=0x7c"}, " FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '|'"},
  };
  int n = 0;
  for (const Separators &c : cases) {
    SCOPED_TRACE(c.clauses);
    const std::string out = dir_.file("aw" + std::to_string(n) + ".txt");
    const std::string copy = "aw_sep" + std::to_string(n++);
    std::vector<std::string> args = {"user=" + db_.logon(), "charset=utf8mb4",
                                     "query=select * from aw", "text=MYSQL", "file=" + out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = runRowdrain(args);
    ASSERT_EQ(r.status, 0) << r.out;
    db_.sql().exec(awkwardTableSql(copy));
    db_.sql().exec("LOAD DATA INFILE '" + out + "' INTO TABLE " + copy + " CHARACTER SET utf8mb4" +
                   c.clauses);
    expectSameTable(copy);
  }
}

// A quote of the user's own in MySQL tab text is escaped inside the values
// it encloses, where it could otherwise end one before a separator.
TEST_F(RoundTrip, MysqlLayoutEscapesAQuoteOfTheUsersOwnInsideValues) {
  db_.sql().exec(
      "CREATE TABLE q (id INT PRIMARY KEY, v VARCHAR(20), w VARCHAR(20));"
      "INSERT INTO q VALUES (1, '|', 'one'), (2, 'two', '2'), (3, 'a|,b', '|'), (4, '||', NULL)");
  const struct {
    const char *quote;
    const char *clause;
  } cases[] = {{"quote=0x7c", "'|'"}, {"quote=0x25", "'%'"}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.quote);
    const std::string out = dir_.file("q" + std::to_string(n) + ".txt");
    const std::string copy = "q_copy" + std::to_string(n++);
    auto r = runRowdrain({"user=" + db_.logon(), "charset=utf8mb4", "query=select * from q",
                          "text=MYSQL", "field=0x2c", c.quote, "file=" + out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    db_.sql().exec("CREATE TABLE " + copy + " LIKE q");
    db_.sql().exec("LOAD DATA INFILE '" + out + "' INTO TABLE " + copy +
                   " CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY " +
                   c.clause);
    EXPECT_EQ(db_.sql().scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', id, HEX(v), IFNULL(HEX(w), "
                               "'null')) ORDER BY id) FROM " +
                               copy),
              db_.sql().scalar("SELECT GROUP_CONCAT(CONCAT_WS(':', id, HEX(v), IFNULL(HEX(w), "
                               "'null')) ORDER BY id) FROM q"));
  }
}

TEST_F(RoundTrip, MysqlInsertStatementsRunInTheClient) {
  std::string out = dir_.file("aw.sql");
  auto r = runRowdrain({"user=" + db_.logon(), "charset=utf8mb4", "query=select * from aw",
                        "text=MYSQLINS", "table=aw2", "file=" + out, "array=4"});
  ASSERT_EQ(r.status, 0) << r.out;
  db_.sql().exec(awkwardTableSql("aw2"));
  auto load = runShell("mariadb --no-defaults -uroot --default-character-set=utf8mb4 --socket=" +
                       rdtest::testServer().socket + " " + db_.name() + " < " + out);
  ASSERT_EQ(load.status, 0) << load.err;
  expectSameTable("aw2");
}

// Statements with the duplicate-key clause run in the client, again over
// the rows they inserted, also when every column is a key column.
TEST_F(RoundTrip, UpdatingInsertStatementsRunTwiceInTheClient) {
  const struct {
    const char *what;
    const char *query;
    const char *unique;
  } cases[] = {{"a key and a value", "select id, s from aw", "unique=id"},
               {"every column a key column", "select id from aw", "unique=id"}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = "aw_up" + std::to_string(n);
    const std::string out = dir_.file(copy + ".sql");
    ++n;
    auto r = runRowdrain({"user=" + db_.logon(), "charset=utf8mb4", std::string("query=") + c.query,
                          "text=MYSQLINS", "update=yes", c.unique, "table=" + copy, "file=" + out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    db_.sql().exec(awkwardTableSql(copy));
    for (int pass = 0; pass < 2; ++pass) {
      auto load =
          runShell("mariadb --no-defaults -uroot --default-character-set=utf8mb4 --socket=" +
                   rdtest::testServer().socket + " " + db_.name() + " < " + out);
      EXPECT_EQ(load.status, 0) << "pass " << pass << ": " << load.err;
    }
    EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM " + copy), "6");
  }
}

// Tables that "select *" does not give back as they are: types of the
// server's own (INET6, INET4, UUID), whose text arrives where a binary
// string would be read as their binary form, and a table read whole with
// generated columns (which the target computes again) and an invisible one
// (which "select *" leaves out). Each is loaded back by its reader and
// compared value by value with the source.
TEST_F(RoundTrip, TypesOfTheServersOwnAndHiddenColumnsLoadBack) {
  db_.sql().exec(
      "CREATE TABLE ty (id INT, i6 INET6, i4 INET4, uu UUID);"
      "INSERT INTO ty VALUES (1, '::1', '1.2.3.4', '123e4567-e89b-12d3-a456-426655440000'),"
      " (2, 'fe80::abcd:1', '255.0.0.255', '00000000-0000-0000-0000-000000000000'),"
      " (3, NULL, NULL, NULL);"
      "CREATE TABLE gen (id INT PRIMARY KEY, gen INT AS (id * 2) VIRTUAL,"
      " gs VARCHAR(20) AS (CONCAT('g', id)) STORED, inv INT INVISIBLE DEFAULT 7, v VARCHAR(10),"
      " l VARCHAR(10) CHARACTER SET latin1);"
      "INSERT INTO gen (id, inv, v, l) VALUES (1, 9, 'a', 'caf\xc3\xa9'), (2, 10, NULL, 'x'),"
      " (3, NULL, 'c', NULL)");
  enum Reader { kClient, kClientNoBackslashEscapes, kLoadCsv };
  const struct {
    const char *what;
    const char *table;
    std::vector<std::string> options;
    Reader reader;
    int loads;  // runs of the statements
  } cases[] = {
      {"MySQL statements of INET6, INET4, UUID", "ty", {"text=MYSQLINS", "query=ty"}, kClient, 1},
      {"MySQL statements of a query of them",
       "ty",
       {"text=MYSQLINS", "query=select * from ty", "table=ty"},
       kClient,
       1},
      {"SQL statements of INET6, INET4, UUID",
       "ty",
       {"text=ORACLEINS", "query=ty"},
       kClientNoBackslashEscapes,
       1},
      {"CSV of INET6, INET4, UUID", "ty", {"text=CSV", "query=ty"}, kLoadCsv, 1},
      {"CSV of INET6, INET4, UUID with binary=hex",
       "ty",
       {"text=CSV", "query=ty", "binary=hex"},
       kLoadCsv,
       1},
      {"MySQL statements of a table with generated and invisible columns",
       "gen",
       {"text=MYSQLINS", "query=gen"},
       kClient,
       1},
      {"the same, updating, run twice",
       "gen",
       {"text=MYSQLINS", "query=gen", "update=yes", "unique=id"},
       kClient,
       2},
      {"the same, read by a split of the table",
       "gen",
       {"text=MYSQLINS", "query=gen", "split=gen", "splitkey=id", "degree=2", "file=@_%p.sql"},
       kClient,
       1},
      {"SQL statements of a table with generated and invisible columns",
       "gen",
       {"text=ORACLEINS", "query=gen"},
       kClientNoBackslashEscapes,
       1},
  };
  const char *columns[] = {"id, HEX(i6), HEX(i4), HEX(uu)", "id, gen, gs, inv, v, HEX(l)"};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = dir_.file("hid" + std::to_string(n++));
    std::vector<std::string> args = {"user=" + db_.logon(), "charset=utf8mb4"};
    std::vector<std::string> files;
    bool named = false;
    for (std::string o : c.options) {
      if (o.rfind("file=@", 0) == 0) {
        named = true;
        o = "file=" + base + o.substr(6);
        files = {base + "_0.sql", base + "_1.sql"};
      }
      args.push_back(o);
    }
    if (!named) {
      args.push_back("file=" + base);
      files = {base};
    }
    auto r = runRowdrain(args, "", dir_.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string copy = std::string(c.table) + "_copy";
    db_.sql().exec("DROP TABLE IF EXISTS " + copy + "; CREATE TABLE " + copy + " LIKE " + c.table);
    for (const std::string &f : files) {
      if (c.reader == kLoadCsv) {
        db_.sql().exec("LOAD DATA INFILE '" + f + "' INTO TABLE " + copy +
                       " CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY "
                       "'\"' IGNORE 1 LINES (id, @a, @b, @c) SET i6 = NULLIF(@a, ''),"
                       " i4 = NULLIF(@b, ''), uu = NULLIF(@c, '')");
        continue;
      }
      // The statements name the table they were unloaded from.
      const std::string prefix =
          std::string("echo 'SET sql_mode=CONCAT(@@sql_mode, \",STRICT_ALL_TABLES") +
          (c.reader == kClientNoBackslashEscapes ? ",NO_BACKSLASH_ESCAPES" : "") + "\");'; ";
      for (int pass = 0; pass < c.loads; ++pass) {
        auto load = runShell("(" + prefix + "sed 's/INTO `\\?" + c.table + "`\\? /INTO " + copy +
                             " /' " + f +
                             ") | mariadb --no-defaults -uroot --default-character-set=utf8mb4 "
                             "--socket=" +
                             rdtest::testServer().socket + " " + db_.name());
        EXPECT_EQ(load.status, 0) << "pass " << pass << ": " << load.err << readFile(f);
      }
    }
    const char *list = columns[std::string(c.table) == "ty" ? 0 : 1];
    EXPECT_EQ(db_.sql().query(std::string("SELECT ") + list + " FROM " + copy + " ORDER BY id"),
              db_.sql().query(std::string("SELECT ") + list + " FROM " + c.table + " ORDER BY id"));
  }
}

TEST_F(RoundTrip, OracleInsertStatementsRunInTheClient) {
  // Doubled single quotes are standard SQL; the server reads them with
  // backslashes taken literally.
  std::string out = dir_.file("aw.sql");
  auto r = runRowdrain({"user=" + db_.logon(), "charset=utf8mb4",
                        "query=select id, s, t, d, dt, n, tm, y, e, big, ti from aw",
                        "text=ORACLEINS", "table=aw2", "file=" + out});
  ASSERT_EQ(r.status, 0) << r.out;
  db_.sql().exec(awkwardTableSql("aw2"));
  auto load =
      runShell("(echo \"SET sql_mode='NO_BACKSLASH_ESCAPES';\"; cat " + out +
               ") | mariadb --no-defaults -uroot --default-character-set=utf8mb4 --socket=" +
               rdtest::testServer().socket + " " + db_.name());
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_TRUE(rdtest::awkwardDifferences(db_.sql(), "aw2", "id,s,t,dt,n,tm,big").empty());
}

TEST_F(RoundTrip, CsvIsReadBackByAStandardReader) {
  std::string out = dir_.file("aw.csv");
  auto r = runRowdrain({"user=" + db_.logon(), "charset=utf8mb4",
                        "query=select id, s, HEX(b) AS b, t, dt, n from aw order by id", "text=CSV",
                        "file=" + out});
  ASSERT_EQ(r.status, 0) << r.out;
  // Python's csv module prints the fields back as one hex line per row.
  auto py = runShell(
      "python3 -c 'import csv,sys\n"
      "for row in csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\")):\n"
      "    print(\"|\".join(f.encode().hex() for f in row))' " +
      out);
  ASSERT_EQ(py.status, 0) << py.err;
  auto expected = db_.sql().query(
      "SELECT id, IFNULL(s,''), IFNULL(HEX(b),''), IFNULL(t,''), IFNULL(dt,''), IFNULL(n,'')"
      " FROM aw ORDER BY id");
  std::string want = "6964|73|62|74|6474|6e\n";  // the header line
  for (auto &row : expected) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) line += "|";
      for (unsigned char ch : *row[i]) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", ch);
        line += h;
      }
    }
    want += line + "\n";
  }
  EXPECT_EQ(py.out, want);
}

TEST_F(RoundTrip, CsvHeaderQuotesTheNamesThatNeedIt) {
  // Names that hold the separator, the quote or a line break are quoted as
  // values are; the others stay bare. The reader gets every name back.
  std::string out = dir_.file("names.csv");
  auto r = runRowdrain({"user=" + db_.logon(), "charset=utf8mb4",
                        "query=select 1 AS `a,b`, 2 AS `say \"hi\"`, 3 AS `two\nlines`, 4 AS plain,"
                        " 5 AS `x|y`",
                        "text=CSV", "file=" + out});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(out), "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",plain,x|y\n1,2,3,4,5\n");
  auto py = runShell(
      "python3 -c 'import csv,sys\n"
      "print(next(csv.reader(open(sys.argv[1], newline=\"\"))))' " +
      out);
  EXPECT_EQ(py.out, "['a,b', 'say \"hi\"', 'two\\nlines', 'plain', 'x|y']\n") << py.err;
}

TEST_F(RoundTrip, GzipAndScrambledOutputsGiveBackThePlainBytes) {
  const std::vector<std::string> base = {"user=" + db_.logon(), "charset=utf8mb4",
                                         "query=select * from aw order by id", "text=MYSQL"};
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = runRowdrain(args);
    EXPECT_EQ(r.status, 0) << r.out;
  };
  run({"file=" + dir_.file("plain.txt")});
  run({"file=" + dir_.file("z.txt.gz")});
  run({"file=" + dir_.file("x.txt"), "crack=s3cr3tkey"});
  run({"file=" + dir_.file("xz.txt.GZ"), "crack=s3cr3tkey"});
  const std::string plain = readFile(dir_.file("plain.txt"));
  ASSERT_GT(plain.size(), 20000u);

  EXPECT_EQ(runShell("gzip -t " + dir_.file("z.txt.gz")).status, 0);
  EXPECT_EQ(runShell("zcat " + dir_.file("z.txt.gz")).out, plain);

  std::string scrambled = readFile(dir_.file("x.txt"));
  EXPECT_EQ(scrambled.size(), plain.size());
  EXPECT_NE(scrambled.substr(0, 64), plain.substr(0, 64));
  auto un = runRowdrain({"uncrack=s3cr3tkey", "file=" + dir_.file("x.txt")});
  EXPECT_EQ(un.out, plain);
  auto unz = runShell("zcat " + dir_.file("xz.txt.GZ") + " | " + std::string(ROWDRAIN_BINARY) +
                      " uncrack=s3cr3tkey file=-");
  EXPECT_EQ(unz.out, plain);
}

TEST_F(RoundTrip, PiecesByRowCountHoldEveryRowOnceEachWithTheHeader) {
  db_.sql().exec(
      "CREATE TABLE seq (n INT PRIMARY KEY, v VARCHAR(20));"
      "INSERT INTO seq SELECT seq, CONCAT('v', seq) FROM seq_1_to_2500");
  struct Case {
    const char *what;
    int rows;  // of the result
    const char *suffix;
    const char *unpack;  // reads a piece to standard output
    std::vector<size_t> counts;
  };
  // A result that ends right at a cut leaves no empty piece after it.
  const Case cases[] = {
      {"a short last piece", 2500, ".txt", "cat", {1000, 1000, 500}},
      {"ending at a cut", 2000, ".txt", "cat", {1000, 1000}},
      {"ending at a cut, gzip", 2000, ".txt.gz", "zcat", {1000, 1000}},
      {"ending at the first cut", 1000, ".txt", "cat", {1000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = "p" + std::to_string(c.rows) + (c.suffix[4] == 0 ? "" : "z");
    auto r = runRowdrain(
        {"user=" + db_.logon(),
         "query=select * from seq where n <= " + std::to_string(c.rows) + " order by n",
         "rows=1000", "batch=yes", "head=yes", "file=" + dir_.file(tag + "_%b" + c.suffix)});
    ASSERT_EQ(r.status, 0) << r.out;
    std::set<std::string> seen;
    for (size_t b = 1; b <= c.counts.size(); ++b) {
      auto piece = runShell(std::string(c.unpack) + " " +
                            dir_.file(tag + "_" + std::to_string(b) + c.suffix));
      auto lines = rdtest::splitLines(piece.out);
      ASSERT_EQ(lines.size(), c.counts[b - 1] + 1) << "piece " << b;
      EXPECT_EQ(lines[0], "n,v");
      for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(seen.insert(lines[i]).second);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.rows));
    EXPECT_FALSE(
        rdtest::fileExists(dir_.file(tag + "_" + std::to_string(c.counts.size() + 1) + c.suffix)));
    // Each piece gets a progress line and a closing line for its own rows.
    EXPECT_NE(r.out.find("closed at 1000 rows"), std::string::npos);
    EXPECT_EQ(r.out.find("closed at 0 rows"), std::string::npos) << r.out;
  }
}

TEST_F(RoundTrip, PiecesBySizeAreCompleteSqlFilesInLayout1) {
  db_.sql().exec(
      "CREATE TABLE wide (n INT PRIMARY KEY, v VARCHAR(2000));"
      "INSERT INTO wide SELECT seq, REPEAT('x', 1500) FROM seq_1_to_6000");
  auto r = runRowdrain({"user=" + db_.logon(), "query=select * from wide", "text=MYSQLINS",
                        "table=wide2", "size=2", "file=" + dir_.file("w_%b.sql")});
  ASSERT_EQ(r.status, 0) << r.out;
  db_.sql().exec("CREATE TABLE wide2 LIKE wide");
  int pieces = 0;
  for (int b = 1; rdtest::fileExists(dir_.file("w_" + std::to_string(b) + ".sql")); ++b) {
    ++pieces;
    auto load = runShell("mariadb --no-defaults -uroot --socket=" + rdtest::testServer().socket +
                         " " + db_.name() + " < " + dir_.file("w_" + std::to_string(b) + ".sql"));
    EXPECT_EQ(load.status, 0) << "piece " << b << ": " << load.err;
  }
  EXPECT_GT(pieces, 2);
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM wide2"), "6000");
  EXPECT_EQ(db_.sql().query("CHECKSUM TABLE wide")[0][1],
            db_.sql().query("CHECKSUM TABLE wide2")[0][1]);
}

}  // namespace

// Compressed outputs cut into pieces, scrambled, or piped into a command:
// every piece is a complete stream that its own tool checks, and the pieces
// unpacked and joined (then unscrambled) give the plain unload's bytes.
TEST_F(RoundTrip, CompressedPiecesScramblingAndPipesGiveThePlainBytes) {
  db_.sql().exec(
      "CREATE TABLE seq (n INT PRIMARY KEY, v VARCHAR(40));"
      "INSERT INTO seq SELECT seq, CONCAT('v', seq, REPEAT(CHAR(97 + seq % 26), seq % 30))"
      " FROM seq_1_to_2500");
  const std::vector<std::string> base = {"user=" + db_.logon(),
                                         "query=select * from seq order by n", "rows=1000"};
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = runRowdrain(args, "", dir_.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  };
  run({"file=" + dir_.file("plain.txt")});
  const std::string plain = readFile(dir_.file("plain.txt"));
  ASSERT_GT(plain.size(), 40000u);

  struct Case {
    const char *label;
    const char *suffix;  // of the pattern
    const char *check;   // the format's own test of one file
    const char *unpack;  // to standard output
    std::vector<std::string> extra;
    int pieces;                   // files p_1.. ; 0: the one file named by the pipe
    const char *command = "cat";  // what the pipe runs, into that file
  };
  const Case cases[] = {
      {"gzip pieces", ".txt.gz", "gzip -t", "zcat", {"batch=yes"}, 3},
      {"zstd pieces", ".txt.zst", "zstd -q -t", "zstdcat", {"batch=yes"}, 3},
      {"zstd level 19", ".txt.ZST", "zstd -q -t", "zstdcat", {"level=19", "threads=2"}, 1},
      {"zstd scrambled pieces",
       ".txt.zst",
       "zstd -q -t",
       "zstdcat",
       {"batch=yes", "crack=s3cr3tkey"},
       3},
      // A command's output is the command's alone: compressed once, by it.
      {"zstd by a command", ".txt.zst", "zstd -q -t", "zstdcat", {}, 0, "zstd -q -c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string tag = std::to_string(std::hash<std::string>{}(c.label));
    std::vector<std::string> files;
    std::vector<std::string> extra = c.extra;
    if (c.pieces == 0) {
      files.push_back(dir_.file(tag + c.suffix));
      extra.push_back("file=-" + std::string(c.command) + " > " + files[0]);
    } else {
      extra.push_back("file=" + dir_.file(tag + "_%b" + c.suffix));
      for (int b = 1; b <= c.pieces; ++b)
        files.push_back(dir_.file(tag + "_" + std::to_string(b) + c.suffix));
    }
    run(extra);
    EXPECT_FALSE(
        rdtest::fileExists(dir_.file(tag + "_" + std::to_string(c.pieces + 1) + c.suffix)));
    std::string joined;
    for (const std::string &f : files) {
      EXPECT_EQ(runShell(std::string(c.check) + " " + f).status, 0) << f;
      auto u = runShell(std::string(c.unpack) + " " + f);
      EXPECT_EQ(u.status, 0) << f;
      joined += u.out;
    }
    bool scrambled = false;
    for (const std::string &e : c.extra) scrambled = scrambled || e.rfind("crack=", 0) == 0;
    if (scrambled) {
      // Each piece was scrambled on its own: unscramble piece by piece.
      joined.clear();
      for (const std::string &f : files) {
        joined += runShell(std::string(c.unpack) + " " + f + " | " + ROWDRAIN_BINARY +
                           " uncrack=s3cr3tkey file=-")
                      .out;
      }
    }
    EXPECT_EQ(joined.size(), plain.size());
    EXPECT_TRUE(joined == plain);
  }
}
