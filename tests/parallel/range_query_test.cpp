// A split query of the user's own: which uses of :minrid and :maxrid are
// taken, and the text each range runs (the outer ranges open-ended).
#include "parallel/range_query.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only recasts the pointer: nothing is copied, and bytes above 0x7f, such as those of the GBK
// cases, pass through unchanged.
const text *T(const char *s) { return reinterpret_cast<const text *>(s); }

// Folds the composer's two results into one string, so that a case compares either the composed
// text or the fixed word <refused> with a plain EXPECT_EQ. Ranges count from 0, so i runs from 0
// to n - 1.
std::string rangeForm(const char *query, const char *key, int i, int n, size_t cap = 4096,
                      const char *csname = "gbk") {
  // The array's size is fixed while cap is passed on separately, so a test may give a smaller cap
  // to play a short buffer but must never give one above 4096.
  text out[4096];
  // On a refusal out is not read, since nothing here has initialised it.
  if (composeUserRangeQuery(T(query), T(key), csname, i, n, out, cap) != 0) return "<refused>";
  // The string ends at the first zero byte, so this relies on a successful call leaving terminated
  // text.
  return reinterpret_cast<const char *>(out);
}

// One query with the text expected for each place a range can have. An open end turns its
// comparison into IS NOT NULL instead of dropping it: rows with a NULL key stay out, as the
// comparison would have kept them, and the AND and brackets around it still parse.
struct FormCase {
  const char *query;
  // May be written differently from the query: id matches x.`Id`, and `k` in back quotes matches a
  // plain k.
  const char *key;
  const char *first;   // range 0 of 3
  // Equal to the query byte for byte in every case, because an inner range has both bounds.
  const char *middle;  // range 1 of 3
  const char *last;    // range 2 of 3
  // A single range is the first and the last at once, so both comparisons are replaced.
  const char *only;    // the one range of 1
};

// The key keeps the spelling it has in the query, and a space is put in where the query had none:
// x.`Id`>=:MINRID becomes x.`Id` IS NOT NULL.
TEST(RangeQuery, OuterRangesAreOpenEndedInnerOnesKeepTheMarkers) {
  // In the third case the literal 'k < :maxrid' reads just like a real comparison, yet it must
  // come through all four forms untouched.
  const FormCase table[] = {
      {"select * from t where id >= :minrid and id < :maxrid", "id",
       "select * from t where id IS NOT NULL and id < :maxrid",
       "select * from t where id >= :minrid and id < :maxrid",
       "select * from t where id >= :minrid and id IS NOT NULL",
       "select * from t where id IS NOT NULL and id IS NOT NULL"},
      {"SELECT * FROM t x WHERE (x.`Id`>=:MINRID) AND x.id<:maxrid", "id",
       "SELECT * FROM t x WHERE (x.`Id` IS NOT NULL) AND x.id<:maxrid",
       "SELECT * FROM t x WHERE (x.`Id`>=:MINRID) AND x.id<:maxrid",
       "SELECT * FROM t x WHERE (x.`Id`>=:MINRID) AND x.id IS NOT NULL",
       "SELECT * FROM t x WHERE (x.`Id` IS NOT NULL) AND x.id IS NOT NULL"},
      {"select ':minrid', k from t where k >= :minrid and k < :maxrid and s = 'k < :maxrid'", "`k`",
       "select ':minrid', k from t where k IS NOT NULL and k < :maxrid and s = 'k < :maxrid'",
       "select ':minrid', k from t where k >= :minrid and k < :maxrid and s = 'k < :maxrid'",
       "select ':minrid', k from t where k >= :minrid and k IS NOT NULL and s = 'k < :maxrid'",
       "select ':minrid', k from t where k IS NOT NULL and k IS NOT NULL and s = 'k < :maxrid'"},
      {"select * from t where (a = 1 or b = 2) and id >= :minrid and id < :maxrid", "id",
       "select * from t where (a = 1 or b = 2) and id IS NOT NULL and id < :maxrid",
       "select * from t where (a = 1 or b = 2) and id >= :minrid and id < :maxrid",
       "select * from t where (a = 1 or b = 2) and id >= :minrid and id IS NOT NULL",
       "select * from t where (a = 1 or b = 2) and id IS NOT NULL and id IS NOT NULL"},
      // Brackets that stand alone, and a derived table whose rows are read.
      {"select * from t where ((id >= :minrid) and id < :maxrid)", "id",
       "select * from t where ((id IS NOT NULL) and id < :maxrid)",
       "select * from t where ((id >= :minrid) and id < :maxrid)",
       "select * from t where ((id >= :minrid) and id IS NOT NULL)",
       "select * from t where ((id IS NOT NULL) and id IS NOT NULL)"},
      {"select * from (select * from t where id >= :minrid and id < :maxrid) d", "id",
       "select * from (select * from t where id IS NOT NULL and id < :maxrid) d",
       "select * from (select * from t where id >= :minrid and id < :maxrid) d",
       "select * from (select * from t where id >= :minrid and id IS NOT NULL) d",
       "select * from (select * from t where id IS NOT NULL and id IS NOT NULL) d"},
      // Markers and ORs inside quoted names, escaped quotes and comments are
      // none.
      {"select `a:minrid` from t where v <> 'it\\'s :maxrid' and id >= :minrid and id < :maxrid "
       "and 1 -- or :maxrid",
       "id",
       "select `a:minrid` from t where v <> 'it\\'s :maxrid' and id IS NOT NULL and id < :maxrid "
       "and 1 -- or :maxrid",
       "select `a:minrid` from t where v <> 'it\\'s :maxrid' and id >= :minrid and id < :maxrid "
       "and 1 -- or :maxrid",
       "select `a:minrid` from t where v <> 'it\\'s :maxrid' and id >= :minrid and id IS NOT NULL "
       "and 1 -- or :maxrid",
       "select `a:minrid` from t where v <> 'it\\'s :maxrid' and id IS NOT NULL and id IS NOT "
       "NULL and 1 -- or :maxrid"},
      {"select * /* or :x */ from t where id >= :minrid and id < :maxrid and 1 # or\n", "id",
       "select * /* or :x */ from t where id IS NOT NULL and id < :maxrid and 1 # or\n",
       "select * /* or :x */ from t where id >= :minrid and id < :maxrid and 1 # or\n",
       "select * /* or :x */ from t where id >= :minrid and id IS NOT NULL and 1 # or\n",
       "select * /* or :x */ from t where id IS NOT NULL and id IS NOT NULL and 1 # or\n"},
  };
  for (const FormCase &c : table) {
    SCOPED_TRACE(c.query);
    char why[300];
    // EXPECT rather than ASSERT, so the four forms are still compared when the check refuses a
    // query.
    EXPECT_EQ(checkRangeQuery(T(c.query), T(c.key), "gbk", why, sizeof why), 0) << why;
    EXPECT_EQ(rangeForm(c.query, c.key, 0, 3), c.first);
    EXPECT_EQ(rangeForm(c.query, c.key, 1, 3), c.middle);
    EXPECT_EQ(rangeForm(c.query, c.key, 2, 3), c.last);
    EXPECT_EQ(rangeForm(c.query, c.key, 0, 1), c.only);
  }
}

struct RefusedCase {
  const char *query;
  // A fragment of the reason, searched for within the message, so the wording around it may change
  // freely.
  const char *why;
};

// Each SELECT of the union carries both markers itself; with the second one left unbounded, every
// range would return all of its rows again. Only the check is run here, no form is composed.
TEST(RangeQuery, AUnionWhosePartsEachReadTheRangeIsTaken) {
  char why[300] = "";
  EXPECT_EQ(checkRangeQuery(T("select a from t where id >= :minrid and id < :maxrid union all "
                              "select b from u where id >= :minrid and id < :maxrid"),
                            T("id"), "gbk", why, sizeof why),
            0)
      << why;
}

TEST(RangeQuery, OtherUsesOfTheMarkersAreRefusedByName) {
  // An OR right next to the comparison is reported as a larger expression, one further along the
  // AND chain as standing beside an OR. Either would break the split: AND binds tighter, so in "a
  // = 1 or b = 2 and id >= :minrid and id < :maxrid" a row with a = 1 passes whatever the bounds
  // are, and three ranges would return it three times.
  const RefusedCase table[] = {
      {"select * from t", "it does not use the marker :minrid"},
      {"select * from t where s = ':minrid' and id < :maxrid",
       "it does not use the marker :minrid"},
      {"select * from t where id >= :minrid", "it does not use the marker :maxrid"},
      {"select * from t where id between :minrid and :maxrid",
       "the marker :minrid is not compared as id >= :minrid"},
      {"select * from t where id > :minrid and id < :maxrid",
       "the marker :minrid is not compared as id >= :minrid"},
      {"select * from t where id >= :minrid and id <= :maxrid",
       "the marker :maxrid is not compared as id < :maxrid"},
      {"select * from t where id >= :minrid and id <> :maxrid",
       "the marker :maxrid is not compared as id < :maxrid"},
      {"select * from t where :minrid <= id and id < :maxrid",
       "the marker :minrid is not compared as id >= :minrid"},
      {"select * from t where other >= :minrid and id < :maxrid",
       "the marker :minrid is not compared as id >= :minrid"},
      {"select * from t where id >= :minrid + 1 and id < :maxrid", "part of a larger expression"},
      {"select * from t where a + id >= :minrid and id < :maxrid", "part of a larger expression"},
      {"select * from t where not id >= :minrid and id < :maxrid", "part of a larger expression"},
      {"select * from t where a = 1 or id >= :minrid and id < :maxrid",
       "part of a larger expression"},
      {"select * from t where a = 1 or b = 2 and id >= :minrid and id < :maxrid",
       "stands beside an OR"},
      {"select * from t where (id >= :minrid and id < :maxrid) || a = 1", "stands beside an OR"},
      // A bracket around the comparison must stand alone as well.
      {"select * from t where not (id >= :minrid) and id < :maxrid", "part of a larger expression"},
      {"select * from t where if(id >= :minrid, 0, 1) and id < :maxrid",
       "part of a larger expression"},
      {"select * from t where (id >= :minrid) = 0 and id < :maxrid", "part of a larger expression"},
      {"select * from t where x in (select y from u where id >= :minrid and id < :maxrid)",
       "part of a larger expression"},
      {"select * from t where id >= :minrid and id < :maxrid union all select * from t where id <= "
       "3",
       "a part of its UNION does not use the marker :minrid"},
      // An escaped quote does not end the text, so the OR after it is seen;
      // a marker in a comment is none; what an executable comment holds
      // counts.
      {"select * from t where id >= :minrid and id < :maxrid and v = 'it\\'s' or 1=1",
       "stands beside an OR"},
      {"select * from t where id < :maxrid and 1 -- and id >= :minrid",
       "it does not use the marker :minrid"},
      {"select * from t where id >= :minrid and id < :maxrid /*!50000 or 1=1 */",
       "stands beside an OR"},
      // In GBK 0x81 0x5c is one character, which ends no quoted text.
      {"select * from t where id >= :minrid and id < :maxrid and v = '\x81\x5c' or v = 'x'",
       "stands beside an OR"},
      // A back quote inside a GBK character (0x89 0x60) pairs no name: the
      // key read back from the last marker reaches into the comparison
      // before it.
      {"select * from t WHERE (x.`id`>=:minrid)HER` (p.` AND x.id<:maxrid ax.\x89`.id<:maxrid",
       "cannot be told apart from the comparison before it"},
  };
  for (const RefusedCase &c : table) {
    SCOPED_TRACE(c.query);
    // Starts empty for each case, because it is read below whatever the check returned, and no
    // reason from the case before may satisfy the search.
    char why[300] = "";
    EXPECT_EQ(checkRangeQuery(T(c.query), T("id"), "gbk", why, sizeof why), -1);
    EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    // The composer has to refuse by itself too: it is not told what the check found, and a caller
    // that skipped the check must not get a text to run.
    EXPECT_EQ(rangeForm(c.query, "id", 0, 2), "<refused>");
  }
}

TEST(RangeQuery, AFormThatDoesNotFitIsRefused) {
  const char *q = "select * from t where id >= :minrid and id < :maxrid";
  // Opening the lower end makes the text one character longer, as "IS NOT NULL" has 11 and ">=
  // :minrid" 10: 53 characters from a query of 52, far more than 20 bytes hold.
  EXPECT_EQ(rangeForm(q, "id", 0, 2, 20), "<refused>");
  // The exact fit: range 1 of 3 is the query unchanged, 52 characters, and the 53rd byte takes the
  // terminator. A size test that is off by one would refuse it.
  EXPECT_EQ(rangeForm(q, "id", 1, 3, std::string(q).size() + 1), q);
}

}  // namespace
