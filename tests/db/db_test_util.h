// Helpers of the database-access tests: a message sink that keeps every text
// a session sends, and sessions logged on to the test servers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/columns.h"
#include "db/session.h"

namespace dbtest {

// A descriptor table from queryData or calloc, released with its columns.
struct TableDataDeleter {
  void operator()(TABLEDATA *data) const {
    freeTableData(data);
    std::free(data);
  }
};
using TableDataPtr = std::unique_ptr<TABLEDATA, TableDataDeleter>;

struct Messages {
  std::vector<std::string> texts;
  std::string all() const {
    std::string s;
    for (const auto &t : texts) s += t + "\n";
    return s;
  }
};

inline void collectMessage(void *context, text *message) {
  static_cast<Messages *>(context)->texts.emplace_back(reinterpret_cast<const char *>(message));
}

// A session record wired to a Messages sink, released at the end.
struct Session {
  MYDATABASE db;
  Messages messages;
  explicit Session(const std::string &charset = "") {
    initMYDB(&db);
    db.context = &messages;
    db.msgfunc = collectMessage;
    charset.copy(db.charset, sizeof db.charset - 1);
  }
  ~Session() { disconnectMYDB(&db); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  int logon(const std::string &connstr, int slaveid = 1) {
    return LogonMYDB(&db, reinterpret_cast<const text *>(connstr.c_str()), slaveid);
  }
  // First column of the first row of a plain query; "<error>" on failure.
  std::string scalar(const std::string &sql) {
    if (mysql_query(db.conn, sql.c_str()) != 0) return "<error>";
    MYSQL_RES *res = mysql_store_result(db.conn);
    std::string value = "<none>";
    if (res != nullptr) {
      MYSQL_ROW row = mysql_fetch_row(res);
      if (row != nullptr) value = row[0] != nullptr ? row[0] : "<null>";
      mysql_free_result(res);
    }
    return value;
  }
};

}  // namespace dbtest
