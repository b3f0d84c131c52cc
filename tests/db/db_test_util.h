// Helpers of the database-access tests: a message sink that keeps every text
// a session sends, sessions logged on to the test servers, and a fetch of
// every row of a query through the text descriptors.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/columns.h"
#include "db/holders.h"
#include "db/session.h"
#include "rowdrain/cmd_options.h"
#include "support/test_support.h"

namespace dbtest {

using TableDataPtr = TableDataHolder;
using StmtPtr = StmtHolder;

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

// Runs sql with text descriptors of batch size arraySize (numbers and dates
// in their binary types when native) and gathers every row batch by batch,
// native slots as renderNativeText writes them. kinds, when given, receives
// every column's ntext. A truncated or failed fetch fails the test.
inline std::vector<rdtest::Row> fetchRows(Session &s, const std::string &sql, ub4 arraySize,
                                          int native = 0, std::vector<int> *kinds = nullptr) {
  std::vector<rdtest::Row> rows;
  auto opts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(opts.get());
  opts->DEFAULT_ARRAY_SIZE = arraySize;
  StmtPtr stmt(myStmtPrepare(&s.db, sql.c_str(), sql.size()));
  EXPECT_TRUE(stmt) << s.messages.all();
  if (!stmt) return rows;
  TableDataPtr data(static_cast<TABLEDATA *>(std::calloc(1, sizeof(TABLEDATA))));
  data->nativefetch = native;
  EXPECT_EQ(getMYColumnsText(&s.db, stmt.get(), data.get(), opts.get()), 0);
  if (kinds != nullptr) {
    kinds->clear();
    for (int c = 0; c < data->colcount; ++c) kinds->push_back(data->cols[c]->ntext);
  }
  std::vector<MYSQL_BIND> binds(data->colcount);
  EXPECT_EQ(bindLastSlot(stmt.get(), data.get(), binds.data()), 0);
  EXPECT_EQ(mysql_stmt_execute(stmt.get()), 0) << mysql_stmt_error(stmt.get());
  for (;;) {
    const int rc = fetchBatch(stmt.get(), data.get());
    for (int r = 0; r < data->rows; ++r) {
      rdtest::Row row;
      for (int c = 0; c < data->colcount; ++c) {
        const COLUMN *col = data->cols[c];
        if (col->is_null[r]) {
          row.emplace_back(std::nullopt);
        } else if (col->nsize != 0) {
          std::string t(col->dsize, '\0');
          t.resize(renderNativeText(col, static_cast<ub4>(r), reinterpret_cast<text *>(t.data())));
          row.emplace_back(std::move(t));
        } else {
          row.emplace_back(std::string(
              reinterpret_cast<const char *>(col->colbuf) + static_cast<size_t>(r) * col->dsize,
              col->length[r]));
        }
      }
      rows.push_back(std::move(row));
    }
    if (rc == MYSQL_NO_DATA) break;
    if (rc != 0) {
      const int bad = findTruncatedColumn(data.get(), binds.data());
      ADD_FAILURE() << "fetch result " << rc << " at column "
                    << (bad >= 0 ? data->cols[bad]->buf : "?");
      break;
    }
  }
  return rows;
}

}  // namespace dbtest
