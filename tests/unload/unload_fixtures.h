// Hand-built column descriptors and a session whose message function keeps
// every message, for the unit tests of the unload building blocks.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/columns.h"
#include "db/db_test_util.h"
#include "db/session.h"

namespace unloadtest {

// A session that only carries the message function.
struct TestSession {
  dbtest::Messages log;
  MYDATABASE db{};
  TestSession() {
    db.context = &log;
    db.msgfunc = dbtest::collectMessage;
  }
  TestSession(const TestSession &) = delete;
  TestSession &operator=(const TestSession &) = delete;
};

// Column descriptors without slot arrays: the parts under test read only
// names, types, widths and flags.
struct TestTable {
  std::vector<std::unique_ptr<COLUMN>> cols;
  TABLEDATA data{};

  void add(const std::string &name, ub4 oldtype, ub4 dsize, bool ispk = false) {
    auto col = std::make_unique<COLUMN>();
    std::memset(col.get(), 0, sizeof(COLUMN));
    const size_t n = std::min(name.size(), kMaxNameBytes);
    std::memcpy(col->buf, name.data(), n);
    col->buflen = static_cast<ub2>(n);
    col->oldtype = oldtype;
    col->dbtype = MYSQL_TYPE_STRING;
    col->dsize = dsize;
    col->ispk = ispk ? 1 : 0;
    data.cols[data.colcount++] = col.get();
    cols.push_back(std::move(col));
  }
};

inline const text *T(const char *s) { return reinterpret_cast<const text *>(s); }

}  // namespace unloadtest
