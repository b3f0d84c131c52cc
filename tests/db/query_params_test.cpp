// Named query parameters: the placeholder rewriting, the refusals of binding,
// values bound (never spliced) on the server, and the column list.
#include "db/query_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/db_test_util.h"
#include "rowdrain/cmd_options.h"
#include "rowdrain/result_codes.h"
#include "support/test_support.h"

namespace {

using dbtest::Session;
using Params = std::vector<std::pair<std::string, std::string>>;

// Builds options holding the given parameters in the given order. That order matters: the numbers
// in MYBINDLIST's indx are positions in sqlargv, so they can be read off the params list of a
// case.
std::unique_ptr<CMDOPTIONS> optionsWith(const Params &params) {
  auto opts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(opts.get());
  opts->sqlargc = 0;
  for (const auto &[name, value] : params) {
    SQLPARAM &p = opts->sqlargv[opts->sqlargc++];
    p = SQLPARAM{};
    // Every value goes to the server as a string, numbers included; in a comparison such as id > ?
    // the server converts it.
    p.dbtype = MYSQL_TYPE_STRING;
    // copy writes no terminator and returns the number of bytes copied, which becomes nlen. The
    // record was zeroed just before, and a name longer than 30 bytes is cut to 30.
    p.nlen = static_cast<sb4>(name.copy(reinterpret_cast<char *>(p.pname), 30));
    p.vlen = static_cast<sb4>(value.copy(reinterpret_cast<char *>(p.pval), 255));
  }
  return opts;
}

// What one rewrite produced: the text up to its first zero byte, the parameter position chosen for
// each marker in order, and the counts the scan reports.
struct Rewritten {
  std::string text;
  std::vector<int> indx;
  PLACEHOLDERCHECK check;
};

Rewritten rewrite(CMDOPTIONS *opts, const std::string &query) {
  // Exactly the text and its terminator: the rewrite must stay inside.
  std::vector<text> buf(query.begin(), query.end());
  buf.push_back(0);
  auto list = std::make_unique<MYBINDLIST>();
  Rewritten r;
  getMySQLQueryParams(opts, buf.data(), list.get(), &r.check);
  r.text = reinterpret_cast<const char *>(buf.data());
  // Replacing a name by one character shortens the text in place, and the bytes left over must be
  // zero. For "where a=:LO" the text shrinks from 11 to 9 bytes, so bytes 9, 10 and 11 of the
  // 12-byte buffer are checked.
  for (size_t i = r.text.size(); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0) << "byte " << i;
  for (int k = 0; k < list->size; ++k) {
    EXPECT_EQ(list->rows[k], 0);
    r.indx.push_back(list->indx[k]);
  }
  return r;
}

TEST(QueryParams, RewritesPlaceholders) {
  // One character more than a stored parameter name can have. A placeholder this long must not
  // match a parameter equal to its first 30 characters; it counts as unmatched.
  const std::string name31(31, 'n');
  const std::string name300(300, 'q');
  struct Case {
    std::string query;
    Params params;
    std::string expected;
    std::vector<int> indx;
    // unmatched counts placeholders with no parameter of that name, ambiguous those with more than
    // one. first_bad is the name of the first such placeholder, cut to 256 characters as the
    // 300-character case shows, and empty when both counts are zero.
    int unmatched, ambiguous;
    std::string first_bad;
    const char *charset = "gbk";  // the session's, which the text is read in
  };
  // In the first case hi is parameter 0 and lo is parameter 1, while the text names :lo first, so
  // indx is {1, 0}. An unmatched placeholder still becomes "?" but adds nothing to indx: a=:x and
  // b=:y with only y given yields {0} and unmatched 1.
  const Case cases[] = {
      {"select * from t where id >= :lo and id < :hi",
       {{"hi", "9"}, {"lo", "1"}},
       "select * from t where id >= ? and id < ?",
       {1, 0},
       0,
       0,
       ""},
      {"select ':lo', \":lo\" from t", {{"lo", "1"}}, "select ':lo', \":lo\" from t", {}, 0, 0, ""},
      {"where a=:LO", {{"lo", "1"}}, "where a=?", {0}, 0, 0, ""},
      {"where a=:lo2x", {{"lo", "1"}}, "where a=?", {}, 1, 0, "lo2x"},
      {"where a=:2x", {{"lo", "1"}}, "where a=:2x", {}, 0, 0, ""},
      {"set x:=1, a: b", {{"b", "1"}}, "set x:=1, a: b", {}, 0, 0, ""},
      {"a::b", {{"b", "1"}}, "a:?", {0}, 0, 0, ""},
      {"a=:_x1 or b=:_x1", {{"_X1", "1"}}, "a=? or b=?", {0, 0}, 0, 0, ""},
      {"a=:" + name31, {{name31.substr(0, 30), "1"}}, "a=?", {}, 1, 0, name31},
      {"a=:" + name31.substr(0, 30), {{name31.substr(0, 30), "1"}}, "a=?", {0}, 0, 0, ""},
      {"a=:" + name300, {}, "a=?", {}, 1, 0, std::string(256, 'q')},
      // A backslash escapes the quote: the literal goes on.
      {"'it\\':lo'", {{"lo", "1"}}, "'it\\':lo'", {}, 0, 0, ""},
      {"select 'it\\'s :x' from t", {}, "select 'it\\'s :x' from t", {}, 0, 0, ""},
      {"\"a\\\":lo\" :lo", {{"lo", "1"}}, "\"a\\\":lo\" ?", {0}, 0, 0, ""},
      {"'a\\\\' :lo ':lo'", {{"lo", "1"}}, "'a\\\\' ? ':lo'", {0}, 0, 0, ""},
      // A doubled quote closes and reopens: still inside.
      {"'a'':lo'", {{"lo", "1"}}, "'a'':lo'", {}, 0, 0, ""},
      {"\"a\"\":lo\" :lo", {{"lo", "1"}}, "\"a\"\":lo\" ?", {0}, 0, 0, ""},
      // Back-quoted names, a doubled back quote inside, hold no placeholder.
      {"select 1 as `ratio:pct` from t", {}, "select 1 as `ratio:pct` from t", {}, 0, 0, ""},
      {"select `a``:lo` :lo", {{"lo", "1"}}, "select `a``:lo` ?", {0}, 0, 0, ""},
      {"select `a\\` :lo", {{"lo", "1"}}, "select `a\\` ?", {0}, 0, 0, ""},
      // Nor do comments; an executable one is statement text.
      {"select `:lo` -- :hi", {{"lo", "1"}, {"hi", "2"}}, "select `:lo` -- :hi", {}, 0, 0, ""},
      {"a=:lo -- :hi\nand b=:hi",
       {{"lo", "1"}, {"hi", "2"}},
       "a=? -- :hi\nand b=?",
       {0, 1},
       0,
       0,
       ""},
      {"a=:lo --:hi", {{"lo", "1"}, {"hi", "2"}}, "a=? --?", {0, 1}, 0, 0, ""},
      {"a=1--:hi", {{"hi", "2"}}, "a=1--?", {0}, 0, 0, ""},
      {"a=:lo\t--\t:x\n# :y\n/* :z\n */ :hi",
       {{"lo", "1"}, {"hi", "2"}},
       "a=?\t--\t:x\n# :y\n/* :z\n */ ?",
       {0, 1},
       0,
       0,
       ""},
      {"a=1 /* ':lo */ :hi /* open :x",
       {{"hi", "2"}},
       "a=1 /* ':lo */ ? /* open :x",
       {0},
       0,
       0,
       ""},
      {"select /*!50000 :lo, '*/:x' */ :hi /*M! :lo */",
       {{"lo", "1"}, {"hi", "2"}},
       "select /*!50000 ?, '*/:x' */ ? /*M! ? */",
       {0, 1, 0},
       0,
       0,
       ""},
      // A two-byte character whose second byte is a backslash or a back
      // quote is one character of GBK, Big5 and Shift-JIS, two of latin1.
      {"select '\x81\x5c' :lo", {{"lo", "1"}}, "select '\x81\x5c' ?", {0}, 0, 0, ""},
      {"select '\x81\x5c' :lo", {{"lo", "1"}}, "select '\x81\x5c' :lo", {}, 0, 0, "", "latin1"},
      {"select '\xa5\x5c' :lo", {{"lo", "1"}}, "select '\xa5\x5c' ?", {0}, 0, 0, "", "big5"},
      {"select '\x95\x5c' :lo", {{"lo", "1"}}, "select '\x95\x5c' ?", {0}, 0, 0, "", "sjis"},
      {"select \x95\x60 :lo", {{"lo", "1"}}, "select \x95\x60 ?", {0}, 0, 0, ""},
      {"select \x95\x60 :lo", {{"lo", "1"}}, "select \x95\x60 :lo", {}, 0, 0, "", "utf8mb4"},
      // One name given twice: both are listed, and the scan says so.
      {"id=:id", {{"id", "1"}, {"ID", "2"}}, "id=?", {0, 1}, 0, 1, "id"},
      {"a=:x and b=:y", {{"y", "1"}}, "a=? and b=?", {0}, 1, 0, "x"},
      {"trailing :", {}, "trailing :", {}, 0, 0, ""},
      {"", {}, "", {}, 0, 0, ""},
      {"unclosed ':lo", {{"lo", "1"}}, "unclosed ':lo", {}, 0, 0, ""},
      {"? literal :lo", {{"lo", "1"}}, "? literal ?", {0}, 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query.substr(0, 60));
    auto opts = optionsWith(c.params);
    // Has to be set before the rewrite, since the same bytes scan differently. In latin1 the 0x5c
    // after 0x81 is a backslash that escapes the closing quote, so the literal runs on and :lo
    // stays; in gbk both bytes are one character, the quote closes and :lo becomes "?".
    std::strcpy(reinterpret_cast<char *>(opts->charset), c.charset);
    Rewritten r = rewrite(opts.get(), c.query);
    EXPECT_EQ(r.text, c.expected);
    EXPECT_EQ(r.indx, c.indx);
    EXPECT_EQ(r.check.unmatched, c.unmatched);
    EXPECT_EQ(r.check.ambiguous, c.ambiguous);
    EXPECT_EQ(std::string(r.check.name), c.first_bad);
  }
}

TEST(QueryParams, RewriteOfArbitraryTextStaysInsideAndCounts) {
  // The alphabet contains "?" itself, so the counts below subtract the question marks already in
  // the input.
  const char alphabet[] = {'a', 'Z',  '_', '1', ':', '\'', '"', '?', ' ',
                           '`', '\\', '-', '#', '/', '*',  '!', '\n'};
  std::mt19937 rng(4711);
  // a is a prefix of a1, so ":a1" must be taken as the longer name. No two names are equal, even
  // ignoring case, so a match adds exactly one entry to indx.
  auto opts = optionsWith({{"a", "1"}, {"a1", "2"}, {"Z_", "3"}});
  for (int round = 0; round < 20000; ++round) {
    std::string q(rng() % 48, ' ');
    for (char &ch : q) ch = alphabet[rng() % sizeof alphabet];
    Rewritten r = rewrite(opts.get(), q);
    // A placeholder is a colon and at least one name character, so replacing it by "?" can only
    // shorten the text. The fixed seed makes a failing text come up again on the next run.
    ASSERT_LE(r.text.size(), q.size()) << q;
    auto count = [](const std::string &s) { return std::count(s.begin(), s.end(), '?'); };
    // Every placeholder became exactly one "?"; each listed value is one
    // placeholder's, and every one that matched once has exactly one.
    EXPECT_EQ(count(r.text) - count(q), r.check.placeholders) << q;
    EXPECT_EQ(static_cast<int>(r.indx.size()), r.check.placeholders - r.check.unmatched) << q;
  }
}

using dbtest::StmtPtr;

// Keeps together what bindQueryParams needs after the rewrite: the statement, the list of
// parameter positions and the counts of the scan, along with the rewritten text for comparison.
struct Prepared {
  StmtPtr stmt;
  std::unique_ptr<MYBINDLIST> list = std::make_unique<MYBINDLIST>();
  PLACEHOLDERCHECK check{};
  std::vector<text> query;
};

// The rewrite has to come first, because the server knows only "?" markers and would reject a name
// after a colon. If preparing fails, stmt is empty, so callers test it before they bind.
Prepared prepareWithParams(Session &s, CMDOPTIONS *opts, const std::string &sql) {
  Prepared p;
  p.query.assign(sql.begin(), sql.end());
  p.query.push_back(0);
  getMySQLQueryParams(opts, p.query.data(), p.list.get(), &p.check);
  const char *rewritten = reinterpret_cast<const char *>(p.query.data());
  // The length is measured again: the rewritten text may be shorter than sql, and sql.size() would
  // send the zero bytes behind it as well.
  p.stmt.reset(myStmtPrepare(&s.db, rewritten, std::strlen(rewritten)));
  return p;
}

// Markers are filled by position, so one value missing, doubled or left over by a literal "?"
// would shift the others. Each such query must be refused with a single message, and the accepted
// ones must produce none.
TEST(QueryParams, BindRefusesMisalignedPlaceholders) {
  Session s;
  ASSERT_EQ(s.logon(rdtest::testServer().logon), 0);
  struct Case {
    std::string sql;
    Params params;
    std::string message;  // empty: accepted
  };
  // In "select ?, :id" the rewrite yields two markers but lists one value. Only the comparison
  // with the server's marker count can notice this, since the scan itself found nothing unmatched.
  const Case cases[] = {
      {"select :foo, :bar", {{"bar", "1"}}, "ERROR -- query parameter :foo has no value"},
      {"select :id",
       {{"id", "1"}, {"Id", "2"}},
       "ERROR -- query parameter :id is given more than once"},
      {"select ?, :id",
       {{"id", "1"}},
       "ERROR -- the query has 2 parameter markers but 1 parameter values"},
      // Unused parameters, as the range bounds of a query that ignores them.
      {"select 1", {{"minrid", "1"}, {"maxrid", "2"}}, ""},
      {"select :id, :id", {{"id", "1"}, {"minrid", "1"}}, ""},
      // Quoted names, escaped quotes and comments hold no placeholder, and
      // the server sees no marker there either.
      {"select 1 as `ratio:pct`", {}, ""},
      {"select 'it\\'s :x', \"a\\\":y\"", {}, ""},
      {"select :id -- :x\n, 2 # :y\n, 3 /* :z */", {{"id", "1"}}, ""},
      {"select /*!50000 :id, */ 1", {{"id", "1"}}, ""},
      {"select 1 as `a``b:x`, :id", {}, "ERROR -- query parameter :id has no value"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    s.messages.texts.clear();
    auto opts = optionsWith(c.params);
    Prepared p = prepareWithParams(s, opts.get(), c.sql);
    ASSERT_TRUE(p.stmt) << s.messages.all();
    // Starts as a pointer that is not null, so a null afterwards shows that bindQueryParams stored
    // it. It has to be set on every path, because the free at the end of the loop takes whatever
    // is there.
    MYSQL_BIND *bindarr = reinterpret_cast<MYSQL_BIND *>(1);
    int rc = bindQueryParams(&s.db, p.stmt.get(), opts.get(), p.list.get(), &p.check, &bindarr);
    if (c.message.empty()) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(s.messages.texts.empty()) << s.messages.all();
      // An array is handed out exactly when there is something to bind. For "select 1" with minrid
      // and maxrid given, the list is empty, so the call succeeds with a null pointer.
      EXPECT_EQ(bindarr == nullptr, p.list->size == 0);
    } else {
      EXPECT_EQ(rc, kResultParams);
      EXPECT_EQ(bindarr, nullptr);
      ASSERT_EQ(s.messages.texts.size(), 1u);
      EXPECT_EQ(s.messages.texts[0], c.message);
    }
    // The array belongs to the caller once the call returns; on a refusal it is null, and free
    // ignores that.
    std::free(bindarr);
  }
}

// The third row's name is itself a piece of SQL. Bound as a value it finds just row 3; pasted into
// the text it would close the quote, add a condition that is always true and comment out the rest,
// returning all three rows.
TEST(QueryParams, ValuesAreBoundNotSpliced) {
  rdtest::TestDatabase tdb;
  tdb.sql().exec(
      "create table t (id int, name varchar(40));"
      " insert into t values (1, 'a'), (2, 'b'), (3, 'x'' or 1=1 -- ')");
  Session s("utf8mb4");
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  struct Case {
    Params params;
    std::vector<std::string> ids;
  };
  // The last case lists lo before nm, the reverse of their order in the query, and expects nothing
  // because the row named a has id 1, not above 2.
  const Case cases[] = {
      {{{"nm", "b"}, {"lo", "0"}}, {"2"}},
      {{{"nm", "x' or 1=1 -- "}, {"lo", "0"}}, {"3"}},
      {{{"nm", "a' or '1'='1"}, {"lo", "0"}}, {}},
      {{{"lo", "2"}, {"nm", "a"}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params[0].second);
    auto opts = optionsWith(c.params);
    Prepared p = prepareWithParams(s, opts.get(),
                                   "select id from t where name = :nm and id > :LO order by id");
    ASSERT_TRUE(p.stmt) << s.messages.all();
    EXPECT_STREQ(reinterpret_cast<const char *>(p.query.data()),
                 "select id from t where name = ? and id > ? order by id");
    MYSQL_BIND *bindarr = nullptr;
    ASSERT_EQ(bindQueryParams(&s.db, p.stmt.get(), opts.get(), p.list.get(), &p.check, &bindarr),
              0);
    ASSERT_EQ(mysql_stmt_execute(p.stmt.get()), 0) << mysql_stmt_error(p.stmt.get());
    char idbuf[16];
    unsigned long idlen = 0;
    my_bool isnull = 0;
    // The record is zeroed first, so only the fields set below count. Asking for MYSQL_TYPE_STRING
    // has the client library write the INT id as text into idbuf, with its length in idlen for
    // each row fetched.
    MYSQL_BIND out{};
    out.buffer = idbuf;
    out.buffer_length = sizeof idbuf;
    out.length = &idlen;
    out.is_null = &isnull;
    out.buffer_type = MYSQL_TYPE_STRING;
    ASSERT_EQ(mysql_stmt_bind_result(p.stmt.get(), &out), 0);
    std::vector<std::string> ids;
    while (mysql_stmt_fetch(p.stmt.get()) == 0) ids.emplace_back(idbuf, idlen);
    EXPECT_EQ(ids, c.ids);
    // The statement is closed here, not at the end of the iteration, so that it is gone before the
    // array its parameters were bound from is freed.
    p.stmt.reset();
    std::free(bindarr);
  }
}

TEST(QueryParams, ColumnListOfQuery) {
  rdtest::TestDatabase tdb;
  tdb.sql().exec("create table t (id int, name varchar(20))");
  Session s;
  ASSERT_EQ(s.logon(tdb.logon()), 0);
  // 64 characters is the longest column name the server allows in a table.
  const std::string long_name(64, 'c');
  struct Case {
    std::string query, tabsplit, preset;
    int rc;
    std::string columns;
  };
  // The rows show the precedence: a preset list is kept even when a query is given, otherwise the
  // query is described, otherwise the table in tabsplit, and with none of them the list stays
  // empty without an error. Placeholders need no values for this. "do 1" prepares but has no
  // result columns, hence the describe error rather than the prepare error.
  const Case cases[] = {
      {"select * from t", "", "", 0, "`id`,`name`"},
      {"", "t", "", 0, "`id`,`name`"},
      {"", "", "", 0, ""},
      {"select id, name from t where id >= :minrid and id < :maxrid", "", "", 0, "`id`,`name`"},
      {"select * from t", "", "`x`", 0, "`x`"},
      {"select id as `a``b`, name as `" + long_name + "` from t", "", "", 0,
       "`a``b`,`" + long_name + "`"},
      {"select * from no_such_table", "", "", kResultPrepare, ""},
      {"do 1", "", "", kResultDescribe, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query + " / " + c.tabsplit);
    auto opts = optionsWith({});
    c.query.copy(reinterpret_cast<char *>(opts->query), sizeof opts->query - 1);
    // copy adds no terminator, so it is written here; the queries of this table are far shorter
    // than the field.
    opts->query[c.query.size()] = 0;
    std::strcpy(reinterpret_cast<char *>(opts->tabsplit), c.tabsplit.c_str());
    std::strcpy(reinterpret_cast<char *>(opts->columns), c.preset.c_str());
    EXPECT_EQ(getQueryColumns(&s.db, opts.get()), c.rc) << s.messages.all();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(opts->columns)), c.columns);
  }

  // A list that does not fit the option is refused whole.
  std::string wide = "select 1 as `" + std::string(200, 'w') + "0`";
  // The names are 201 or 202 characters long and get two back quotes each; 45 of them with 44
  // commas make 9214 bytes, more than the 8191 the list may hold.
  for (int i = 1; i < 45; ++i) wide += ", 1 as `" + std::string(200, 'w') + std::to_string(i) + "`";
  auto opts = optionsWith({});
  wide.copy(reinterpret_cast<char *>(opts->query), sizeof opts->query - 1);
  // Drops the messages left by the failing cases above, so that the count of one below refers to
  // this call alone.
  s.messages.texts.clear();
  EXPECT_EQ(getQueryColumns(&s.db, opts.get()), kResultDescribe);
  // Nothing is left behind, not even the columns that would have fitted; a shortened list would
  // look like a valid one with fewer columns.
  EXPECT_EQ(opts->columns[0], 0);
  ASSERT_EQ(s.messages.texts.size(), 1u);
  EXPECT_EQ(s.messages.texts[0], "ERROR -- the column list of the query is longer than 8191 bytes");
}

}  // namespace
