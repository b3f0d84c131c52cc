// Fuzzes the split query check and each range's form of an accepted query:
// the middle range runs the query unchanged, the first range no longer
// uses :minrid and the last no longer :maxrid (as the placeholder rewriter
// sees them) while the other marker keeps all its uses, and a refused query
// gives no form.
#include <memory>
#include <string>

#include "db/query_params.h"
#include "fuzz_support.h"
#include "parallel/range_query.h"
#include "rowdrain/cmd_options.h"

namespace {

// How often the placeholder rewriter binds minrid (index 0) and maxrid (1).
void countMarkers(const text *query, int counts[2]) {
  auto opts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(opts.get());
  opts->sqlargc = 2;
  const char *names[2] = {"minrid", "maxrid"};
  for (int i = 0; i < 2; ++i) {
    SQLPARAM &p = opts->sqlargv[i];
    std::memset(&p, 0, sizeof p);
    p.nlen = 6;
    std::memcpy(p.pname, names[i], 6);
  }
  const std::string copy(reinterpret_cast<const char *>(query));
  auto buf = std::make_unique<text[]>(copy.size() + 1);
  std::memcpy(buf.get(), copy.c_str(), copy.size() + 1);
  auto bind = std::make_unique<MYBINDLIST>();
  getMySQLQueryParams(opts.get(), buf.get(), bind.get());
  counts[0] = counts[1] = 0;
  for (int k = 0; k < bind->size; ++k) ++counts[bind->indx[k]];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const rdfuzz::CText in(data, size < 4000 ? size : 4000);
  const text *key = reinterpret_cast<const text *>("id");
  char why[400];
  const int rc = checkRangeQuery(in.get(), key, "gbk", why, sizeof why);
  constexpr size_t kCap = 65536;
  auto out = std::make_unique<text[]>(kCap);
  if (rc != 0) {
    FUZZ_CHECK(composeUserRangeQuery(in.get(), key, "gbk", 0, 2, out.get(), kCap) == -1);
    FUZZ_CHECK(out[0] == 0);
    return 0;
  }
  int whole[2];
  countMarkers(in.get(), whole);
  FUZZ_CHECK(whole[0] >= 1 && whole[1] >= 1);
  const struct {
    int i, n;
    bool minGone, maxGone;
  } forms[] = {{1, 3, false, false}, {0, 3, true, false}, {2, 3, false, true}, {0, 1, true, true}};
  for (const auto &f : forms) {
    FUZZ_CHECK(composeUserRangeQuery(in.get(), key, "gbk", f.i, f.n, out.get(), kCap) == 0);
    const std::string form(reinterpret_cast<const char *>(out.get()));
    int counts[2];
    countMarkers(out.get(), counts);
    FUZZ_CHECK(counts[0] == (f.minGone ? 0 : whole[0]));
    FUZZ_CHECK(counts[1] == (f.maxGone ? 0 : whole[1]));
    if (!f.minGone && !f.maxGone) FUZZ_CHECK(form == reinterpret_cast<const char *>(in.get()));
  }
  return 0;
}
