// The run record's JSON: every byte of a string comes back as it was, the
// text is JSON that python3 reads, and broken texts are refused with the
// place of the fault.
#include "rowdrain/json_text.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(JsonText, EveryByteComesBackAndPythonReadsIt) {
  const std::string bytes = rdtest::everyByte();
  std::string doc = "{\"s\": ";
  appendJsonString(&doc, bytes);
  doc += ", \"n\": -12, \"a\": [true, false, null, {\"x\": \"\\u00e9\"}]}";
  JSONVALUE v;
  size_t where = 0;
  ASSERT_EQ(parseJson(doc, &v, &where), 0) << where;
  EXPECT_EQ(v.str("s"), bytes);
  EXPECT_EQ(v.num("n"), -12);
  ASSERT_NE(v.member("a"), nullptr);
  ASSERT_EQ(v.member("a")->items.size(), 4u);
  EXPECT_EQ(v.member("a")->items[3].str("x"), "\xe9");
  rdtest::TempDir dir;
  rdtest::writeFile(dir.file("d.json"), doc);
  // Python sees one character per byte: code points 0 to 255.
  auto r = rdtest::runShell(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "print(len(d[\"s\"]), max(map(ord, d[\"s\"])))' " +
      dir.file("d.json"));
  EXPECT_EQ(r.out, "256 255\n") << r.err;
}

TEST(JsonText, BrokenTextsAreRefusedWhereTheyBreak) {
  struct Case {
    const char *text;
    size_t where;
  };
  const Case cases[] = {
      {"{\"a\": }", 6}, {"{\"a\" 1}", 5}, {"[1, 2", 5}, {"\"abc", 4}, {"{} x", 3}, {"nul", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    JSONVALUE v;
    size_t where = 99;
    EXPECT_EQ(parseJson(c.text, &v, &where), -1);
    EXPECT_EQ(where, c.where);
  }
}

}  // namespace
