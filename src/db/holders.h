// Owners of the client library's handles, of malloc'ed memory and of the
// descriptor tables, so that every exit path releases what it took.
#pragma once

#include <mysql.h>

#include <cstdlib>
#include <memory>

#include "db/columns.h"

struct StmtClose {
  void operator()(MYSQL_STMT *stmt) const { mysql_stmt_close(stmt); }
};
using StmtHolder = std::unique_ptr<MYSQL_STMT, StmtClose>;

struct ResultFree {
  void operator()(MYSQL_RES *res) const { mysql_free_result(res); }
};
using ResultHolder = std::unique_ptr<MYSQL_RES, ResultFree>;

struct MemFree {
  void operator()(void *p) const { std::free(p); }
};

// A descriptor table from calloc (queryData, getMYColumns...), released with
// its columns.
struct TableDataFree {
  void operator()(TABLEDATA *data) const {
    freeTableData(data);
    std::free(data);
  }
};
using TableDataHolder = std::unique_ptr<TABLEDATA, TableDataFree>;
