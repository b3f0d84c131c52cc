// GTID positions of several domains compared domain by domain: whether a
// replica stands at the run's position, whether it is past the primary's,
// and the furthest of two replicas' positions.
#include <gtest/gtest.h>

#include <string>

#include "parallel/replica_hold.h"

namespace {

TEST(GtidPosition, ComparedDomainByDomain) {
  const struct {
    const char *have, *want;
    int reached, notpast;
    const char *furthest;
  } cases[] = {
      {"0-1-10", "0-1-10", 1, 1, "0-1-10"},
      // Sequence numbers are numbers, not texts.
      {"0-1-9", "0-1-10", 0, 1, "0-1-10"},
      {"0-1-11", "0-1-10", 0, 0, "0-1-11"},
      {"0-1-100", "0-1-99", 0, 0, "0-1-100"},
      // The server of a domain's last GTID may differ (after a switch-over).
      {"0-2-10", "0-1-10", 1, 1, "0-2-10"},
      // Several domains: each must match; the order of the list is free.
      {"0-1-10,1-2-5", "1-2-5,0-1-10", 1, 1, "0-1-10,1-2-5"},
      {"0-1-10,1-2-4", "0-1-10,1-2-5", 0, 1, "0-1-10,1-2-5"},
      {"0-1-11,1-2-4", "0-1-10,1-2-5", 0, 0, "0-1-11,1-2-5"},
      // A domain the replica has not seen is not reached; one the limit
      // lacks is past it.
      {"0-1-10", "0-1-10,1-2-5", 0, 1, "0-1-10,1-2-5"},
      {"0-1-10,2-3-1", "0-1-10", 1, 0, "0-1-10,2-3-1"},
      {"", "0-1-1", 0, 1, "0-1-1"},
      {"", "", 1, 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.have) + " / " + c.want);
    EXPECT_EQ(gtidReached(c.have, c.want), c.reached);
    EXPECT_EQ(gtidNotPast(c.have, c.want), c.notpast);
    char out[200];
    gtidFurthest(c.have, c.want, out, sizeof out);
    EXPECT_STREQ(out, c.furthest);
  }
}

}  // namespace
