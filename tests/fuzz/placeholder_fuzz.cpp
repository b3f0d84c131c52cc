// Fuzzes the placeholder rewriter: every ":name" outside quotes becomes one
// "?", nothing else changes, so a second pass over the rewritten text finds
// no placeholder and leaves it as it is; the bytes freed behind the shorter
// text are zero; the bind list names, in order, the parameters whose names
// match (ignoring case), and the counts of the check add up.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "db/query_params.h"
#include "fuzz_support.h"
#include "rowdrain/cmd_options.h"

namespace {

void addParam(CMDOPTIONS *o, const char *name) {
  SQLPARAM &p = o->sqlargv[o->sqlargc++];
  std::memset(&p, 0, sizeof p);
  p.dbtype = 254;
  p.nlen = static_cast<sb4>(std::strlen(name));
  std::memcpy(p.pname, name, static_cast<size_t>(p.nlen));
  p.pval[0] = 'v';
  p.vlen = 1;
}

bool sameNameIgnoringCase(const text *a, const text *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    text x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<text>(a[i] + 32) : a[i];
    text y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<text>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

size_t countByte(const unsigned char *s, size_t n, unsigned char c) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) k += s[i] == c;
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto opts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(opts.get());
  opts->sqlargc = 0;
  // Two of one name (ignoring case) make a placeholder ambiguous; a name of
  // 30 bytes is the longest that can match.
  for (const char *name :
       {"lo", "hi", "minrid", "maxrid", "id", "ID", "a_1", "abcdefghijklmnopqrstuvwxyz0123"}) {
    addParam(opts.get(), name);
  }
  const size_t len = std::min(size, sizeof opts->query - 1);
  const rdfuzz::CText in(data, len);

  // The query in a heap block of exactly its size plus the terminator.
  auto query = std::make_unique<text[]>(in.len + 1);
  std::memcpy(query.get(), in.get(), in.len + 1);
  auto bind = std::make_unique<MYBINDLIST>();
  PLACEHOLDERCHECK check;
  getMySQLQueryParams(opts.get(), query.get(), bind.get(), &check);

  const size_t outlen = std::strlen(reinterpret_cast<const char *>(query.get()));
  FUZZ_CHECK(outlen <= in.len);
  for (size_t i = outlen; i < in.len; ++i) FUZZ_CHECK(query[i] == 0);
  FUZZ_CHECK(countByte(query.get(), outlen, '?') ==
             countByte(in.get(), in.len, '?') + static_cast<size_t>(check.placeholders));
  FUZZ_CHECK(check.unmatched + check.ambiguous <= check.placeholders);
  FUZZ_CHECK(std::memchr(check.name, 0, sizeof check.name) != nullptr);
  if (check.unmatched + check.ambiguous > 0) FUZZ_CHECK(check.name[0] != 0);

  // Every placeholder matched once, or twice for an ambiguous one ("id"
  // and "ID" are the only two of one name).
  const int matched = check.placeholders - check.unmatched - check.ambiguous;
  const int entries = matched + 2 * check.ambiguous;
  FUZZ_CHECK(bind->size == std::min(entries, kMaxBinds));
  for (int k = 0; k < bind->size; ++k) {
    FUZZ_CHECK(bind->indx[k] >= 0 && bind->indx[k] < opts->sqlargc);
    FUZZ_CHECK(bind->rows[k] == 0);
  }

  // A second pass finds nothing more to rewrite.
  std::string first(reinterpret_cast<const char *>(query.get()), outlen);
  auto bind2 = std::make_unique<MYBINDLIST>();
  PLACEHOLDERCHECK check2;
  getMySQLQueryParams(opts.get(), query.get(), bind2.get(), &check2);
  FUZZ_CHECK(check2.placeholders == 0 && bind2->size == 0);
  FUZZ_CHECK(first == reinterpret_cast<const char *>(query.get()));

  // Without the placeholders, the text is the input with each ":name"
  // replaced: walking both, every "?" added stands for a colon and a name
  // whose parameter entries, when it matched, are the next in the list.
  size_t i = 0, o = 0;
  int entry = 0;
  while (i < in.len && o < outlen) {
    if (in.get()[i] == query[o]) {
      ++i;
      ++o;
      continue;
    }
    // Here the input holds ":name" and the output "?".
    FUZZ_CHECK(in.get()[i] == ':' && query[o] == '?');
    size_t n = 1;
    while (i + 1 + n < in.len && (std::isalnum(in.get()[i + 1 + n]) || in.get()[i + 1 + n] == '_'))
      ++n;
    const text *name = in.get() + i + 1;
    for (int p = 0; p < opts->sqlargc && entry < bind->size; ++p) {
      const SQLPARAM &param = opts->sqlargv[p];
      if (static_cast<size_t>(param.nlen) == n && sameNameIgnoringCase(param.pname, name, n)) {
        FUZZ_CHECK(bind->indx[entry] == p);
        ++entry;
      }
    }
    i += 1 + n;
    ++o;
  }
  FUZZ_CHECK(i == in.len && o == outlen);
  FUZZ_CHECK(entry == bind->size);
  return 0;
}
