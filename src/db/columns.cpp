// Column descriptors of prepared statements and their slot arrays, in the
// text and the native flavour, the batch fill and small queries. The control
// file and the formatting of values belong to the unload side.
#include "db/columns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr ub8 kTextBatchBytes = 41943040;   // 40 MiB of slots per text batch
constexpr ub8 kNativeBatchBytes = 2097152;  // 2 MiB per native batch
constexpr ub4 kTimeSlot = 48;               // room for one MYSQL_TIME
constexpr ub4 kMaxNumberWidth = 1024;       // no number's text is longer
static_assert(sizeof(MYSQL_TIME) <= kTimeSlot);
static_assert(kFloatTextWidth >= 20 && kDoubleTextWidth >= 20);

struct ResultFree {
  void operator()(MYSQL_RES *res) const { mysql_free_result(res); }
};
using ResultHolder = std::unique_ptr<MYSQL_RES, ResultFree>;

struct StmtClose {
  void operator()(MYSQL_STMT *stmt) const { mysql_stmt_close(stmt); }
};
using StmtHolder = std::unique_ptr<MYSQL_STMT, StmtClose>;

struct TableDataFree {
  void operator()(TABLEDATA *data) const {
    freeTableData(data);
    std::free(data);
  }
};
using TableDataHolder = std::unique_ptr<TABLEDATA, TableDataFree>;

struct MemFree {
  void operator()(void *p) const { std::free(p); }
};

ub4 capWidth(unsigned long length, ub4 limit) {
  return length > limit ? limit : static_cast<ub4>(length);
}

// A number's or a time's text is at least the table width and never cut
// below the width the server reports for the field (DECIMAL(30,10),
// DATETIME(6), TIME(6), ZEROFILL columns need more than the table gives).
ub4 numberWidth(ub4 table_width, unsigned long length) {
  return std::max(table_width, capWidth(length, kMaxNumberWidth));
}

struct SlotShape {
  ub4 dbtype;
  ub4 dsize;
  ub1 quote;
  ub1 raw;
};

// The client library pads a ZEROFILL number (YEAR is one) only into a
// buffer longer than the field's width, and reports truncation otherwise.
unsigned long textLength(const MYSQL_FIELD *field) {
  return (field->flags & ZEROFILL_FLAG) != 0 ? field->length + 1 : field->length;
}

SlotShape textSlotShape(const MYSQL_FIELD *field, ub4 longsize) {
  const unsigned long len = textLength(field);
  switch (field->type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_LONGLONG:
      return {MYSQL_TYPE_STRING, numberWidth(20, len), 0, 0};
    case MYSQL_TYPE_FLOAT:
      // A fixed number of decimals (FLOAT(M,D)) adds a sign and a point to M.
      return {MYSQL_TYPE_STRING, numberWidth(kFloatTextWidth, len + 2), 0, 0};
    case MYSQL_TYPE_DOUBLE:
      return {MYSQL_TYPE_STRING, numberWidth(kDoubleTextWidth, len + 2), 0, 0};
    case MYSQL_TYPE_TINY:
      return {MYSQL_TYPE_STRING, numberWidth(8, len), 0, 0};
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
      return {MYSQL_TYPE_STRING, numberWidth(16, len), 0, 0};
    case MYSQL_TYPE_TIMESTAMP:
      return {MYSQL_TYPE_STRING, numberWidth(26, len), 1, 0};
    case MYSQL_TYPE_DATE:
      return {MYSQL_TYPE_STRING, numberWidth(10, len), 1, 0};
    case MYSQL_TYPE_TIME:
      return {MYSQL_TYPE_STRING, numberWidth(8, len), 1, 0};
    case MYSQL_TYPE_DATETIME:
      return {MYSQL_TYPE_STRING, numberWidth(19, len), 1, 0};
    case MYSQL_TYPE_YEAR:
      return {MYSQL_TYPE_STRING, numberWidth(20, len), 1, 0};
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return {MYSQL_TYPE_STRING, longsize, 1, 1};
    default:
      // Strings and every other type: the reported width, but never more than
      // the long size. A GEOMETRY reports 4 GiB, which no slot array could
      // hold; a longer value then shows as a truncated fetch.
      return {MYSQL_TYPE_STRING, capWidth(len, longsize), 1, 1};
  }
}

SlotShape nativeSlotShape(const MYSQL_FIELD *field, ub4 maxlong) {
  const unsigned long len = field->length;
  switch (field->type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_NEWDECIMAL:
      return {MYSQL_TYPE_DOUBLE, 8, 0, 0};
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
      return {MYSQL_TYPE_LONG, 4, 0, 0};
    case MYSQL_TYPE_FLOAT:
      return {MYSQL_TYPE_FLOAT, 4, 0, 0};
    case MYSQL_TYPE_LONGLONG:
      return {MYSQL_TYPE_LONGLONG, 8, 0, 0};
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
      return {static_cast<ub4>(field->type), kTimeSlot, 0, 0};
    case MYSQL_TYPE_YEAR:
      return {MYSQL_TYPE_STRING, capWidth(textLength(field), maxlong), 0, 0};
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
      return {MYSQL_TYPE_STRING, capWidth(len, maxlong), 0, 0};
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return {MYSQL_TYPE_STRING, maxlong, 0, 0};
    default:
      return {static_cast<ub4>(field->type), capWidth(len, maxlong), 0, 0};
  }
}

bool equalsIgnoringCase(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Flavour {
  bool text;        // text flavour: quote and raw are set
  ub4 wished_rows;  // N asked for
  ub4 longsize;     // widest slot of a long column
  ub8 extra_row;    // bytes counted per row besides the slots
  ub8 batch_bytes;  // cap of one batch
};

int describeColumns(MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data, const Flavour &flavour) {
  data->colcount = 0;
  data->DEFAULT_ARRAY_SIZE = flavour.wished_rows;
  ResultHolder meta(mysql_stmt_result_metadata(stmt));
  unsigned int fields = meta ? mysql_num_fields(meta.get()) : 0;
  if (fields == 0) {
    sendMessage(db, "ERROR -- the statement returns no result columns");
    return kColumnsNoResult;
  }
  if (fields > static_cast<unsigned int>(kMaxColumns)) {
    // Binding fewer columns than the result has is not possible.
    char message[128];
    std::snprintf(message, sizeof message,
                  "ERROR -- the query returns %u columns, more than the %d that can be fetched",
                  fields, kMaxColumns);
    sendMessage(db, message);
    return kColumnsTooMany;
  }

  ub8 rowlen = flavour.extra_row;
  for (unsigned int i = 0; i < fields; ++i) {
    const MYSQL_FIELD *field = mysql_fetch_field(meta.get());
    auto *col = static_cast<COLUMN *>(std::calloc(1, sizeof(COLUMN)));
    if (col == nullptr) {
      sendMessage(db, "ERROR -- cannot allocate memory for a column descriptor");
      return kColumnsNoMemory;
    }
    size_t namelen = std::min<size_t>(field->name_length, sizeof col->buf - 1);
    std::memcpy(col->buf, field->name, namelen);
    col->buflen = static_cast<ub2>(namelen);
    data->cols[i] = col;
    data->colcount = static_cast<int>(i) + 1;
    SlotShape shape = flavour.text ? textSlotShape(field, flavour.longsize)
                                   : nativeSlotShape(field, flavour.longsize);
    col->dbtype = shape.dbtype;
    col->dsize = shape.dsize;
    col->oldtype = static_cast<ub4>(field->type);
    col->is_unsigned = (field->flags & UNSIGNED_FLAG) != 0 ? 1 : 0;
    if (flavour.text) {
      col->quote = shape.quote;
      col->raw = shape.raw;
    }
    rowlen += col->dsize;
  }

  ub8 n = flavour.wished_rows;
  if (rowlen > 0 && n > flavour.batch_bytes / rowlen) n = flavour.batch_bytes / rowlen;
  n = std::clamp<ub8>(n, 2, kMaxSlots);
  data->DEFAULT_ARRAY_SIZE = static_cast<ub4>(n);

  for (int i = 0; i < data->colcount; ++i) {
    COLUMN *col = data->cols[i];
    // A zero-width slot (a NULL or '' literal) still gets a valid buffer.
    size_t bytes = std::max<size_t>(1, static_cast<size_t>(n) * col->dsize);
    col->colbuf = static_cast<text *>(std::calloc(1, bytes));
    if (col->colbuf == nullptr) {
      char message[192];
      std::snprintf(message, sizeof message,
                    "ERROR -- cannot allocate %zu bytes of fetch buffer for column %s", bytes,
                    col->buf);
      sendMessage(db, message);
      return kColumnsNoMemory;
    }
  }
  return 0;
}

void markUniqueColumns(TABLEDATA *data, const text *unique, size_t capacity) {
  if (unique[0] == 0) return;
  auto list = std::make_unique<CMDLINE>();
  size_t len = strnlen(reinterpret_cast<const char *>(unique), capacity);
  len = std::min(len, sizeof list->buf);
  std::memcpy(list->buf, unique, len);
  list->length = static_cast<ub4>(len);
  list->spos = list->epos = 0;
  // Tokens are taken as they stand: " code" names no column, and the first
  // empty token ends the list.
  for (int toklen; (toklen = scanNextString(list.get(), ',')) > 0;) {
    const char *token = list->buf + list->spos;
    for (int i = 0; i < data->colcount; ++i) {
      COLUMN *col = data->cols[i];
      if (col->buflen == toklen && equalsIgnoringCase(col->buf, token, toklen)) col->ispk = 1;
    }
  }
}

}  // namespace

int getMYColumnsText(MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data, CMDOPTIONS *cmdopts) {
  Flavour flavour{true, cmdopts->DEFAULT_ARRAY_SIZE, cmdopts->DEFAULT_LONG_SIZE,
                  static_cast<ub8>(std::max(cmdopts->rlen, 0)), kTextBatchBytes};
  int rc = describeColumns(db, stmt, data, flavour);
  if (rc != 0) return rc;
  markUniqueColumns(data, cmdopts->unique, sizeof cmdopts->unique);
  return 0;
}

int getMYColumnsNative(MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data, ub4 maxrows,
                       ub4 maxlong) {
  return describeColumns(db, stmt, data, Flavour{false, maxrows, maxlong, 0, kNativeBatchBytes});
}

int bindLastSlot(MYSQL_STMT *stmt, TABLEDATA *data, MYSQL_BIND *rowbind) {
  const ub4 last = data->DEFAULT_ARRAY_SIZE - 1;
  std::memset(rowbind, 0, sizeof(MYSQL_BIND) * static_cast<size_t>(data->colcount));
  for (int i = 0; i < data->colcount; ++i) {
    COLUMN *col = data->cols[i];
    rowbind[i].buffer = col->colbuf + static_cast<size_t>(last) * col->dsize;
    rowbind[i].length = &col->length[last];
    rowbind[i].is_null = &col->is_null[last];
    rowbind[i].buffer_length = col->dsize;
    rowbind[i].buffer_type = static_cast<enum_field_types>(col->dbtype);
    // An INT UNSIGNED above 2^31 in a 32-bit slot is no truncation.
    rowbind[i].is_unsigned = col->is_unsigned;
    // The library flags each truncated value here; findTruncatedColumn
    // reads it back.
    rowbind[i].error = &rowbind[i].error_value;
  }
  return mysql_stmt_bind_result(stmt, rowbind) ? 1 : 0;
}

int fetchBatch(MYSQL_STMT *stmt, TABLEDATA *data) {
  const ub4 n = data->DEFAULT_ARRAY_SIZE;
  const ub4 last = n - 1;
  data->rows = 0;
  for (;;) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc != 0) return rc;
    const ub4 row = static_cast<ub4>(data->rows);
    if (row != last) {
      for (int i = 0; i < data->colcount; ++i) {
        COLUMN *col = data->cols[i];
        col->is_null[row] = col->is_null[last];
        col->length[row] = col->length[last];
        // The value and the terminator the library wrote after it when there
        // was room; nothing beyond is ever read.
        size_t bytes = std::min<size_t>(col->length[last] + 1, col->dsize);
        std::memcpy(col->colbuf + static_cast<size_t>(row) * col->dsize,
                    col->colbuf + static_cast<size_t>(last) * col->dsize, bytes);
      }
    }
    ++data->rows;
    if (static_cast<ub4>(data->rows) == n) return 0;
  }
}

int findTruncatedColumn(const TABLEDATA *data, const MYSQL_BIND *rowbind) {
  for (int i = 0; i < data->colcount; ++i) {
    if (rowbind[i].error_value) return i;
  }
  return -1;
}

TABLEDATA *queryData(MYDATABASE *db, const char *query, ub4 maxrows, ub4 maxlong) {
  StmtHolder stmt(myStmtPrepare(db, query, std::strlen(query)));
  if (!stmt) return nullptr;
  TableDataHolder data(static_cast<TABLEDATA *>(std::calloc(1, sizeof(TABLEDATA))));
  if (!data) {
    sendMessage(db, "ERROR -- cannot allocate memory for the column descriptors");
    return nullptr;
  }
  if (getMYColumnsNative(db, stmt.get(), data.get(), maxrows, maxlong) != 0) return nullptr;
  std::unique_ptr<MYSQL_BIND, MemFree> rowbind(
      static_cast<MYSQL_BIND *>(std::calloc(data->colcount, sizeof(MYSQL_BIND))));
  if (!rowbind) {
    sendMessage(db, "ERROR -- cannot allocate memory for the result binds");
    return nullptr;
  }
  if (bindLastSlot(stmt.get(), data.get(), rowbind.get()) != 0) {
    myStmtError8(db, stmt.get());
    return nullptr;
  }
  // A failed execution is reported with its own error; a fetch after it
  // would only say "commands out of sync".
  if (mysql_stmt_execute(stmt.get()) != 0) {
    myStmtError8(db, stmt.get());
    myError8(db);
    return nullptr;
  }
  int rc = fetchBatch(stmt.get(), data.get());
  if (rc == 0 || rc == MYSQL_NO_DATA) return data.release();
  if (rc == MYSQL_DATA_TRUNCATED) {
    int col = findTruncatedColumn(data.get(), rowbind.get());
    char message[192];
    std::snprintf(message, sizeof message,
                  "ERROR -- a value of column %s is longer than its %u-byte fetch buffer",
                  col >= 0 ? data->cols[col]->buf : "?", col >= 0 ? data->cols[col]->dsize : 0);
    sendMessage(db, message);
    return nullptr;
  }
  myStmtError8(db, stmt.get());
  myError8(db);
  return nullptr;
}

void freeTableData(TABLEDATA *data) {
  if (data == nullptr) return;
  for (int i = 0; i < data->colcount; ++i) {
    if (data->cols[i] == nullptr) continue;
    std::free(data->cols[i]->colbuf);
    std::free(data->cols[i]);
    data->cols[i] = nullptr;
  }
  data->colcount = 0;
}

int scanNextString(CMDLINE *cmdline, char c) {
  cmdline->spos = cmdline->epos != 0 ? cmdline->epos + 1 : 0;
  if (cmdline->spos >= cmdline->length || cmdline->buf[cmdline->spos] == c) {
    cmdline->epos = cmdline->spos;
    return 0;
  }
  ub4 e = cmdline->spos + 1;
  while (e < cmdline->length && cmdline->buf[e] != c) ++e;
  cmdline->epos = e;
  return static_cast<int>(e - cmdline->spos);
}
