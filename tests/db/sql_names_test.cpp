// Quoting identifiers of composed SQL, and reading names the user wrote.
#include "db/sql_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The output starts empty, so the result is exactly what one call appends; passing data and size
// means the length comes from the string, not from a terminator.
std::string mysqlName(const std::string &s) {
  std::string out;
  appendMysqlName(&out, s.data(), s.size());
  return out;
}

std::string plainName(const std::string &s) {
  std::string out;
  appendPlainName(&out, s.data(), s.size());
  return out;
}

std::string plainUserName(const std::string &s) {
  std::string out;
  appendPlainUserName(&out, s.data(), s.size());
  return out;
}

// Each name is checked in both quoted forms and then read back from its MySQL form, so quoting has
// to lose nothing.
TEST(SqlNames, ColumnNames) {
  struct Case {
    std::string name, mysql, plain;
  };
  // A quote inside a name is doubled: two back quotes become four, plus the enclosing pair makes
  // six. The plain form stays bare for a name like Emp_No$2#, but a leading digit or underscore, a
  // blank or a non-ASCII byte brings double quotes. An empty name gives an empty plain form, yet
  // still a pair of back quotes for MySQL.
  const Case cases[] = {
      {"id", "`id`", "id"},
      {"Emp_No$2#", "`Emp_No$2#`", "Emp_No$2#"},
      {"v`) VALUES (0,0);DROP TABLE victim;# ", "`v``) VALUES (0,0);DROP TABLE victim;# `",
       "\"v`) VALUES (0,0);DROP TABLE victim;# \""},
      {"``", "``````", "\"``\""},
      {"a\"b", "`a\"b`", "\"a\"\"b\""},
      {"1st", "`1st`", "\"1st\""},
      {"_x", "`_x`", "\"_x\""},
      {"two words", "`two words`", "\"two words\""},
      {"gr\xc3\xb6\xc3\x9f"
       "e",
       "`gr\xc3\xb6\xc3\x9f"
       "e`",
       "\"gr\xc3\xb6\xc3\x9f"
       "e\""},
      {"x\ny", "`x\ny`", "\"x\ny\""},
      {"", "``", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mysqlName(c.name), c.mysql);
    EXPECT_EQ(plainName(c.name), c.plain);
    std::string back;
    // The count must cover the whole quoted text; a smaller one would mean that a back quote
    // within the name had ended it early.
    EXPECT_EQ(readQuotedName(c.mysql.data(), c.mysql.size(), &back), c.mysql.size());
    EXPECT_EQ(back, c.name);
  }
}

TEST(SqlNames, UserWrittenTableNames) {
  struct Case {
    const char *written, *mysql, *plain;
  };
  // A dot splits only between two complete, non-empty parts; otherwise the whole text is one name
  // and its quotes are data, as in `db`x. A part written in quotes stays quoted in the plain form,
  // even where it could stand bare.
  const Case cases[] = {
      {"t", "`t`", "t"},
      {"db.t", "`db`.`t`", "db.t"},
      {"`db`.`t`", "`db`.`t`", "\"db\".\"t\""},
      {"`t`", "`t`", "\"t\""},
      {"\"Scott\".emp", "`Scott`.`emp`", "\"Scott\".emp"},
      {"`a.b`.c", "`a.b`.`c`", "\"a.b\".c"},
      {"`x``y`", "`x``y`", "\"x`y\""},
      {"t` (a) VALUES (1);DROP TABLE victim;#", "`t`` (a) VALUES (1);DROP TABLE victim;#`",
       "\"t` (a) VALUES (1);DROP TABLE victim;#\""},
      {"`open", "```open`", "\"`open\""},
      {"`db`x", "```db``x`", "\"`db`x\""},
      {"db.", "`db.`", "\"db.\""},
      {".t", "`.t`", "\".t\""},
      {"a..b", "`a..b`", "\"a..b\""},
      {"my table", "`my table`", "\"my table\""},
      {"", "``", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(mysqlUserName(c.written), c.mysql);
    EXPECT_EQ(plainUserName(c.written), c.plain);
    // Already quoted, it stays as it is.
    EXPECT_EQ(mysqlUserName(mysqlUserName(c.written).c_str()), c.mysql);
  }
}

TEST(SqlNames, QuotedNamesReadBack) {
  struct Case {
    std::string s;
    size_t taken;
    std::string name;
  };
  // The count includes both quotes: "a""b" takes 6 bytes and leaves the rest unread. In `a`` the
  // last two quotes are a doubled pair, so nothing closes the name and 0 is returned. An empty
  // quoted name returns 2, which tells it from a failure.
  const Case cases[] = {
      {"`a`.b", 3, "a"},     {"\"a\"\"b\" x", 6, "a\"b"},
      {"`a``", 0, ""},       {"`", 0, ""},
      {"a", 0, ""},          {"``", 2, ""},
      {"`a\"b`", 5, "a\"b"}, {"\"a`b\"", 5, "a`b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.s);
    // The old content shows that the name is replaced, and emptied when nothing is read.
    std::string name = "junk";
    EXPECT_EQ(readQuotedName(c.s.data(), c.s.size(), &name), c.taken);
    EXPECT_EQ(name, c.name);
  }
}

TEST(SqlNames, BackQuoteInsideATwoByteCharacter) {
  struct Case {
    const char *name, *csname;
    bool hidden;
  };
  // The quote is hidden only when a lead byte directly before it is still unpaired. In GBK 0x81
  // takes the quote as its second byte, but 0x81 0x81 is already a full character, so the quote
  // after it stands alone.
  const Case cases[] = {
      {"\x81`x", "gbk", true},     {"\x81`x", "utf8mb4", false},
      {"\x81`x", "latin1", false}, {"\xa1`", "big5", true},
      {"\x81`", "big5", false},    {"\x81`", "sjis", true},
      {"\x81\x81`", "gbk", false}, {"a`", "gbk", false},
      {"\xd6\xd0`", "GBK", false}, {"\x81\x30\x81\x30`", "gb18030", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.csname) + " " + c.name);
    EXPECT_EQ(backQuoteHidesInCharacter(c.name, std::strlen(c.name), c.csname), c.hidden);
  }
}

}  // namespace
