// Fuzzes the run record's JSON. Properties: any bytes written as a JSON
// string read back as the same bytes; any text the reader takes, written
// again member by member, reads back as the same values (the reader keeps
// what it read, in order); a refused text names an offset inside it.
#include <string>

#include "fuzz_support.h"
#include "rowdrain/json_text.h"

namespace {

void writeValue(std::string *out, const JSONVALUE &v) {
  switch (v.kind) {
    case JSONVALUE::kNull:
      *out += "null";
      break;
    case JSONVALUE::kBool:
      *out += v.boolean ? "true" : "false";
      break;
    case JSONVALUE::kNumber:
      *out += v.text;
      break;
    case JSONVALUE::kString:
      appendJsonString(out, v.text);
      break;
    case JSONVALUE::kArray:
      *out += "[";
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) *out += ",";
        writeValue(out, v.items[i]);
      }
      *out += "]";
      break;
    case JSONVALUE::kObject:
      *out += "{";
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) *out += ",";
        appendJsonString(out, v.members[i].first);
        *out += ":";
        writeValue(out, v.members[i].second);
      }
      *out += "}";
      break;
  }
}

bool sameValue(const JSONVALUE &a, const JSONVALUE &b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text) return false;
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (!sameValue(a.items[i], b.items[i])) return false;
  }
  for (size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].first != b.members[i].first) return false;
    if (!sameValue(a.members[i].second, b.members[i].second)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);

  std::string quoted;
  appendJsonString(&quoted, input);
  JSONVALUE s;
  size_t where = 0;
  FUZZ_CHECK(parseJson(quoted, &s, &where) == 0);
  FUZZ_CHECK(s.kind == JSONVALUE::kString && s.text == input);

  JSONVALUE v;
  if (parseJson(input, &v, &where) != 0) {
    FUZZ_CHECK(where <= input.size());
    return 0;
  }
  std::string again;
  writeValue(&again, v);
  JSONVALUE w;
  FUZZ_CHECK(parseJson(again, &w, &where) == 0);
  FUZZ_CHECK(sameValue(v, w));
  return 0;
}
