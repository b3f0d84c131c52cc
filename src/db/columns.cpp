// Column descriptors of prepared statements and their slot arrays, in the
// text and the native flavour, the batch fill and small queries. The control
// file and the formatting of values belong to the unload side.
#include "db/columns.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "db/holders.h"

namespace {

constexpr ub8 kTextBatchBytes = 41943040;   // 40 MiB of slots per text batch
constexpr ub8 kNativeBatchBytes = 2097152;  // 2 MiB per native batch
constexpr ub4 kTimeSlot = 48;               // room for one MYSQL_TIME
constexpr ub4 kMaxNumberWidth = 1024;       // no number's text is longer
// The decimals the server reports for a floating-point value without a fixed
// number of decimals (the protocol's NOT_FIXED_DEC).
constexpr unsigned kFloatingDecimals = 31;
// Significant digits of a FLOAT's text without fixed decimals.
constexpr int kFloatDigits = 6;
static_assert(sizeof(MYSQL_TIME) <= kTimeSlot);
static_assert(kFloatTextWidth >= 20 && kDoubleTextWidth >= 20);

ub4 capWidth(unsigned long length, ub4 limit) {
  return length > limit ? limit : static_cast<ub4>(length);
}

// A number's or a time's text is at least the table width and never cut
// below the width the server reports for the field (DECIMAL(30,10),
// DATETIME(6), TIME(6), ZEROFILL columns need more than the table gives).
ub4 numberWidth(ub4 table_width, unsigned long length) {
  return std::max(table_width, capWidth(length, kMaxNumberWidth));
}

// Two decimal digits per lookup.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v at the end of a 20-byte scratch; returns the first.
char *putDecimal(ub8 v, char *end) {
  char *p = end;
  while (v >= 100) {
    const unsigned pair = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    p -= 2;
    p[0] = kDigitPairs[pair];
    p[1] = kDigitPairs[pair + 1];
  }
  if (v >= 10) {
    const unsigned pair = static_cast<unsigned>(v) * 2;
    p -= 2;
    p[0] = kDigitPairs[pair];
    p[1] = kDigitPairs[pair + 1];
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return p;
}

text *putTwo(text *dst, unsigned v) {
  // Values of 100 and above (hours of a long TIME) take all their digits.
  if (v >= 100) {
    char scratch[24];
    char *end = scratch + sizeof scratch;
    char *first = putDecimal(v, end);
    std::memcpy(dst, first, static_cast<size_t>(end - first));
    return dst + (end - first);
  }
  dst[0] = static_cast<text>(kDigitPairs[2 * v]);
  dst[1] = static_cast<text>(kDigitPairs[2 * v + 1]);
  return dst + 2;
}

text *putFour(text *dst, unsigned v) {
  if (v >= 10000) return putTwo(dst, v);  // never for a valid year
  dst = putTwo(dst, v / 100);
  return putTwo(dst, v % 100);
}

// The fraction as the library writes it: the six microsecond digits cut to
// the column's number of decimals.
text *putFraction(text *dst, unsigned long micros, unsigned decimals) {
  if (decimals == 0) return dst;
  char six[8];
  unsigned long v = micros % 1000000;
  for (int i = 5; i >= 0; --i) {
    six[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  *dst++ = '.';
  std::memcpy(dst, six, decimals);
  return dst + decimals;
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

// The longest text of a DECIMAL. The server's width counts the digits, the
// point and the sign; for DECIMAL(M,M) it leaves out the zero written before
// the point ("-0.5" of a DECIMAL(18,18) is 21 bytes, described as 20). Its
// precision is the width less the point and the sign; a ZEROFILL column is
// unsigned and textLength has the byte already.
unsigned long decimalTextLength(const MYSQL_FIELD *field) {
  const unsigned long sign = (field->flags & UNSIGNED_FLAG) != 0 ? 0 : 1;
  const bool fractionOnly = field->decimals > 0 && field->length == field->decimals + 1 + sign;
  return std::max(textLength(field), fractionOnly ? field->length + 1 : field->length);
}

SlotShape textSlotShape(const MYSQL_FIELD *field, ub4 longsize) {
  const unsigned long len = textLength(field);
  switch (field->type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return {MYSQL_TYPE_STRING, numberWidth(20, decimalTextLength(field)), 0, 0};
    case MYSQL_TYPE_LONGLONG:
      return {MYSQL_TYPE_STRING, numberWidth(20, len), 0, 0};
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: {
      // A fixed number of decimals (FLOAT(M,D)) adds a sign and a point to
      // M, and one digit more: the largest value of M digits is held by the
      // float of the next power of ten (DOUBLE(40,30) can hold 1e10, 11
      // digits before the point).
      const unsigned long fixed = field->decimals < kFloatingDecimals ? 3 : 2;
      const ub4 least = field->type == MYSQL_TYPE_FLOAT ? kFloatTextWidth : kDoubleTextWidth;
      return {MYSQL_TYPE_STRING, numberWidth(least, len + fixed), 0, 0};
    }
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

// Native binding of a text-flavour column whose text renderNativeText makes
// byte for byte as the library does: integers (YEAR and ZEROFILL included),
// dates, times and date-times with at most 6 fraction digits. Every other
// type, DECIMAL (sent as text anyway) and floating point (the library's own
// shortest-digits formatting) among them, stays on text binding.
void chooseNativeBinding(const MYSQL_FIELD *field, COLUMN *col) {
  const bool uns = (field->flags & UNSIGNED_FLAG) != 0;
  ub4 dbtype = 0, nsize = 0;
  ub1 kind = kNativeNone;
  switch (field->type) {
    case MYSQL_TYPE_TINY:
      dbtype = MYSQL_TYPE_TINY, nsize = 1, kind = uns ? kNativeUint8 : kNativeInt8;
      break;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:  // two bytes on the wire, unsigned and zero-filled
      dbtype = MYSQL_TYPE_SHORT, nsize = 2, kind = uns ? kNativeUint16 : kNativeInt16;
      break;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:  // four bytes on the wire
      dbtype = MYSQL_TYPE_LONG, nsize = 4, kind = uns ? kNativeUint32 : kNativeInt32;
      break;
    case MYSQL_TYPE_LONGLONG:
      dbtype = MYSQL_TYPE_LONGLONG, nsize = 8, kind = uns ? kNativeUint64 : kNativeInt64;
      break;
    case MYSQL_TYPE_DATE:
      dbtype = MYSQL_TYPE_DATE, nsize = sizeof(MYSQL_TIME), kind = kNativeDate;
      break;
    case MYSQL_TYPE_TIME:
      dbtype = MYSQL_TYPE_TIME, nsize = sizeof(MYSQL_TIME), kind = kNativeTime;
      break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      dbtype = MYSQL_TYPE_DATETIME, nsize = sizeof(MYSQL_TIME), kind = kNativeDatetime;
      break;
    case MYSQL_TYPE_DOUBLE:
      // Only the library's general form (no fixed decimals, no zero fill)
      // into a slot of at least kDoubleTextWidth bytes: there its text is the
      // shortest round-trip digits, placed as renderDouble does. A narrower
      // slot would make it drop digits.
      if (field->decimals < kFloatingDecimals || (field->flags & ZEROFILL_FLAG) != 0 ||
          col->dsize < kDoubleTextWidth) {
        return;
      }
      col->dbtype = MYSQL_TYPE_DOUBLE;
      col->nsize = sizeof(double);
      col->ntext = kNativeDouble;
      return;
    default:
      return;
  }
  const bool temporal = kind >= kNativeDate;
  // A time type whose fraction digits are unknown (more than 6) keeps the
  // library's own text.
  if (temporal && field->decimals > 6) return;
  // The library pads a ZEROFILL number to the field's width with zeros.
  const unsigned long zerofill = (field->flags & ZEROFILL_FLAG) != 0 ? field->length : 0;
  if (!temporal && zerofill >= col->dsize) return;
  col->dbtype = dbtype;
  col->nsize = nsize;
  col->ntext = kind;
  col->ndecimals = temporal && kind != kNativeDate ? static_cast<ub1>(field->decimals) : 0;
  col->nzerofill = static_cast<ub2>(zerofill);
}

// A FLOAT or DOUBLE whose text the client library makes only for some
// values (see kNativeReal) is bound as a DOUBLE whatever the binding asked:
// fixed decimals, or ZEROFILL.
void chooseRealBinding(const MYSQL_FIELD *field, COLUMN *col) {
  if (field->type != MYSQL_TYPE_FLOAT && field->type != MYSQL_TYPE_DOUBLE) return;
  const bool fixed = field->decimals < kFloatingDecimals;
  const bool zerofill = (field->flags & ZEROFILL_FLAG) != 0;
  if (!fixed && !zerofill) return;
  col->dbtype = MYSQL_TYPE_DOUBLE;
  col->nsize = 0;
  col->ntext = kNativeReal;
  col->ndecimals = static_cast<ub1>(fixed ? field->decimals : kFloatingDecimals);
  col->nzerofill = static_cast<ub2>(zerofill ? std::min<unsigned long>(field->length, 255) : 0);
}

// Bytes without a character set: the binary string and BLOB types (the
// binary collation, number 63), BIT and GEOMETRY (an SRID and the
// well-known binary form).
bool isBinaryField(const MYSQL_FIELD *field) {
  switch (field->type) {
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
      return true;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return field->charsetnr == 63;
    default:
      return false;
  }
}

// A type of the server's own that the client library names (INET6, INET4,
// UUID): its values arrive as text, but a binary string of that text (as
// unhex() gives) the server takes for the type's binary form. GEOMETRY
// types, named too, are bytes.
bool isTypedText(const MYSQL_FIELD *field) {
  if (field->type == MYSQL_TYPE_GEOMETRY) return false;
  MARIADB_CONST_STRING name{};
  return mariadb_field_attr(&name, field, MARIADB_FIELD_ATTR_DATA_TYPE_NAME) == 0 &&
         name.length > 0;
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

}  // namespace

size_t keptNameLength(const char *csname, const char *name, size_t len) {
  if (len <= kMaxNameBytes) return len;
  const MARIADB_CHARSET_INFO *cs =
      csname != nullptr ? mariadb_get_charset_by_name(csname) : nullptr;
  if (cs == nullptr || cs->char_maxlen <= 1 || cs->mb_valid == nullptr) return kMaxNameBytes;
  const char *end = name + len;
  size_t kept = 0;
  while (kept < len) {
    const unsigned int n = cs->mb_valid(name + kept, end);
    const size_t step = n > 1 ? n : 1;
    if (kept + step > kMaxNameBytes) break;
    kept += step;
  }
  return kept;
}

namespace {

int describeColumns(MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data, const Flavour &flavour) {
  data->colcount = 0;
  data->realtexts = 0;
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

  data->longsize = flavour.longsize;
  // Names arrive in the connection's character set.
  const char *csname = db->conn != nullptr ? mysql_character_set_name(db->conn) : nullptr;
  ub8 rowlen = flavour.extra_row;
  for (unsigned int i = 0; i < fields; ++i) {
    const MYSQL_FIELD *field = mysql_fetch_field(meta.get());
    auto *col = static_cast<COLUMN *>(std::calloc(1, sizeof(COLUMN)));
    if (col == nullptr) {
      sendMessage(db, "ERROR -- cannot allocate memory for a column descriptor: out of memory");
      return kColumnsNoMemory;
    }
    const size_t namelen = keptNameLength(csname, field->name, field->name_length);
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
    // A blob's slot is the long size whatever its type allows; another
    // column's only where its width was cut to it.
    const bool blob = field->type >= MYSQL_TYPE_TINY_BLOB && field->type <= MYSQL_TYPE_BLOB;
    col->bylong =
        shape.dsize == flavour.longsize && (blob || textLength(field) >= flavour.longsize) ? 1 : 0;
    col->typedtext = isTypedText(field) ? 1 : 0;
    col->isbinary = isBinaryField(field) && !col->typedtext ? 1 : 0;
    col->ismember = (field->flags & (ENUM_FLAG | SET_FLAG)) != 0 ? 1 : 0;
    if (flavour.text) {
      col->quote = shape.quote;
      col->raw = shape.raw;
      if (data->nativefetch) chooseNativeBinding(field, col);
      if (col->nsize == 0) chooseRealBinding(field, col);
      if (col->ntext == kNativeReal && col->nsize == 0) data->realtexts = 1;
    }
    // The batch size follows the text widths whatever the binding, so that
    // both bindings cut a result into the same batches.
    rowlen += col->dsize;
  }

  ub8 n = flavour.wished_rows;
  if (rowlen > 0 && n > flavour.batch_bytes / rowlen) n = flavour.batch_bytes / rowlen;
  n = std::clamp<ub8>(n, 2, kMaxSlots);
  // Rows of very long slots are fetched one at a time, so that the slots
  // of a batch stay within its cap as far as one row allows.
  // Small internal queries keep their two rows at least.
  if (flavour.text && rowlen > flavour.batch_bytes / 2) n = 1;
  data->DEFAULT_ARRAY_SIZE = static_cast<ub4>(n);

  for (int i = 0; i < data->colcount; ++i) {
    COLUMN *col = data->cols[i];
    // A zero-width slot (a NULL or '' literal) still gets a valid buffer.
    size_t bytes = std::max<size_t>(1, static_cast<size_t>(n) * slotWidth(col));
    col->colbuf = static_cast<text *>(std::calloc(1, bytes));
    if (col->colbuf == nullptr) {
      char message[kMaxNameBytes + 96];
      std::snprintf(message, sizeof message,
                    "ERROR -- cannot allocate %zu bytes of fetch buffer for column %s: out of "
                    "memory",
                    bytes, col->buf);
      sendMessage(db, message);
      return kColumnsNoMemory;
    }
  }
  return 0;
}

// With db, false after a message naming it when a token names no column
// of the result: the key meant would be updated as any other column.
bool markUniqueColumns(MYDATABASE *db, TABLEDATA *data, const text *unique, size_t capacity) {
  if (unique[0] == 0) return true;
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
    bool found = false;
    for (int i = 0; i < data->colcount; ++i) {
      COLUMN *col = data->cols[i];
      if (col->buflen == toklen && equalsIgnoringCase(col->buf, token, toklen)) {
        col->ispk = 1;
        found = true;
      }
    }
    if (!found && db != nullptr) {
      char msg[512];
      std::snprintf(msg, sizeof msg,
                    "ERROR -- unique= names \"%.*s\", which is no column of the query's result "
                    "(names are taken as they stand, blanks included); nothing was unloaded.",
                    toklen, token);
      sendMessage(db, msg);
      return false;
    }
  }
  return true;
}

}  // namespace

ub4 readLongMax(MYDATABASE *db) {
  ub4 most = kMaxLongSize;
  db->results[0] = 0;
  if (db->conn == nullptr ||
      mysql_query(db->conn, "SELECT @@max_allowed_packet, @@character_set_results") != 0) {
    return most;
  }
  ResultHolder res(mysql_store_result(db->conn));
  MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr;
  if (row != nullptr && mysql_num_fields(res.get()) == 2 && row[1] != nullptr) {
    std::snprintf(db->results, sizeof db->results, "%s", row[1]);
  }
  if (row != nullptr && row[0] != nullptr) {
    const unsigned long long v = std::strtoull(row[0], nullptr, 10);
    if (v > 0 && v < most) most = static_cast<ub4>(v);
  }
  return most;
}

void describeTruncation(const TABLEDATA *data, const COLUMN *col, unsigned long full, char *out,
                        size_t outlen) {
  if (col == nullptr) {
    std::snprintf(out, outlen, "a value did not fit its fetch buffer");
  } else if (!col->bylong) {
    // The slot is the width the server described; long= does not change it.
    std::snprintf(out, outlen,
                  "a value of column %s is %lu bytes long, but the server described the column "
                  "as %u bytes wide (as for an expression over a :name parameter, whose width "
                  "is not known when the query is prepared); give it a width in the query, "
                  "for instance CAST(... AS CHAR(%lu))",
                  col->buf, full, col->dsize, full);
  } else if (data->longsize < data->longmax) {
    std::snprintf(out, outlen,
                  "a value of column %s is %lu bytes long, more than its %u-byte buffer; raise "
                  "long= (at most %u here, the server's max_allowed_packet)",
                  col->buf, full, col->dsize, data->longmax);
  } else {
    std::snprintf(out, outlen,
                  "a value of column %s is %lu bytes long, more than the %u bytes that long= "
                  "allows at most here (the server's max_allowed_packet)",
                  col->buf, full, data->longmax);
  }
}

int getMYColumnsText(MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data, CMDOPTIONS *cmdopts) {
  const ub4 longmax = cmdopts->knownlongmax != 0 ? cmdopts->knownlongmax : readLongMax(db);
  Flavour flavour{true, cmdopts->DEFAULT_ARRAY_SIZE, std::min(cmdopts->DEFAULT_LONG_SIZE, longmax),
                  static_cast<ub8>(std::max(cmdopts->rlen, 0)), kTextBatchBytes};
  int rc = describeColumns(db, stmt, data, flavour);
  data->longmax = longmax;
  if (rc != 0) return rc;
  // The key columns matter to the duplicate-key clause only.
  if (cmdopts->format == 1 && cmdopts->update == 1 && cmdopts->loaduser[0] == 0) {
    if (!markUniqueColumns(db, data, cmdopts->unique, sizeof cmdopts->unique))
      return kColumnsBadUnique;
  } else {
    markUniqueColumns(nullptr, data, cmdopts->unique, sizeof cmdopts->unique);
  }
  return 0;
}

int getMYColumnsNative(MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data, ub4 maxrows,
                       ub4 maxlong) {
  return describeColumns(db, stmt, data, Flavour{false, maxrows, maxlong, 0, kNativeBatchBytes});
}

int bindLastSlot(MYSQL_STMT *stmt, TABLEDATA *data, MYSQL_BIND *rowbind) {
  // The library reads one record per result column of the server's count.
  if (mysql_stmt_field_count(stmt) != static_cast<unsigned int>(data->colcount)) return 1;
  const ub4 last = data->DEFAULT_ARRAY_SIZE - 1;
  std::memset(rowbind, 0, sizeof(MYSQL_BIND) * static_cast<size_t>(data->colcount));
  for (int i = 0; i < data->colcount; ++i) {
    COLUMN *col = data->cols[i];
    const ub4 width = slotWidth(col);
    rowbind[i].buffer = col->colbuf + static_cast<size_t>(last) * width;
    rowbind[i].length = &col->length[last];
    rowbind[i].is_null = &col->is_null[last];
    rowbind[i].buffer_length = width;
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
    if (data->realtexts && !placeRealTexts(data, row)) return MYSQL_DATA_TRUNCATED;
    if (row != last) {
      for (int i = 0; i < data->colcount; ++i) {
        COLUMN *col = data->cols[i];
        if (col->ntext == kNativeReal && col->nsize == 0) continue;
        col->is_null[row] = col->is_null[last];
        col->length[row] = col->length[last];
        // The value and the terminator the library wrote after it when there
        // was room; nothing beyond is ever read.
        const ub4 width = slotWidth(col);
        size_t bytes = col->nsize != 0 ? width : std::min<size_t>(col->length[last] + 1, width);
        std::memcpy(col->colbuf + static_cast<size_t>(row) * width,
                    col->colbuf + static_cast<size_t>(last) * width, bytes);
      }
    }
    ++data->rows;
    if (static_cast<ub4>(data->rows) == n) return 0;
  }
}

int findTruncatedColumn(const TABLEDATA *data, const MYSQL_BIND *rowbind) {
  const ub4 last = data->DEFAULT_ARRAY_SIZE - 1;
  for (int i = 0; i < data->colcount; ++i) {
    if (rowbind[i].error_value) return i;
    const COLUMN *col = data->cols[i];
    if (col->ntext == kNativeReal && col->nsize == 0 && !col->is_null[last] &&
        col->length[last] > col->dsize) {
      return i;
    }
  }
  return -1;
}

// A DOUBLE as the client library writes it into a text buffer of at least
// kDoubleTextWidth bytes: the shortest digits that read back as the same
// value, in positional form when the decimal point falls within 14 places
// before the first digit and 15 places after it (or inside the digits),
// else as d.ddde[-]x.
// precision < 0: the shortest such digits; else precision + 1 significant
// digits, rounded, without the zeros at their end (a FLOAT's text).
size_t renderGeneral(double x, int precision, text *dst) {
  char sci[40];
  const std::to_chars_result r =
      precision < 0
          ? std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific)
          : std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific, precision);
  const char *end = r.ptr;
  text *o = dst;
  const char *p = sci;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[24];
  int len = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[len++] = *p;
  }
  int exp10 = 0;
  if (p < end) {
    ++p;
    const bool negexp = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) exp10 = exp10 * 10 + (*p - '0');
    if (negexp) exp10 = -exp10;
  }
  while (len > 1 && digits[len - 1] == '0') --len;
  if (len == 1 && digits[0] == '0') {
    *o++ = '0';
    return static_cast<size_t>(o - dst);
  }
  const int decpt = exp10 + 1;  // digits = 0.DDD x 10^decpt
  if (decpt >= -14 && (decpt <= 15 || len > decpt)) {
    if (decpt <= 0) {
      *o++ = '0';
      *o++ = '.';
      std::memset(o, '0', static_cast<size_t>(-decpt));
      o += -decpt;
      std::memcpy(o, digits, static_cast<size_t>(len));
      o += len;
    } else if (decpt < len) {
      std::memcpy(o, digits, static_cast<size_t>(decpt));
      o += decpt;
      *o++ = '.';
      std::memcpy(o, digits + decpt, static_cast<size_t>(len - decpt));
      o += len - decpt;
    } else {
      std::memcpy(o, digits, static_cast<size_t>(len));
      o += len;
      std::memset(o, '0', static_cast<size_t>(decpt - len));
      o += decpt - len;
    }
    return static_cast<size_t>(o - dst);
  }
  *o++ = static_cast<text>(digits[0]);
  if (len > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<size_t>(len - 1));
    o += len - 1;
  }
  *o++ = 'e';
  int ex = decpt - 1;
  if (ex < 0) {
    *o++ = '-';
    ex = -ex;
  }
  if (ex >= 100) {
    *o++ = static_cast<text>('0' + ex / 100);
    ex %= 100;
    *o++ = static_cast<text>('0' + ex / 10);
  } else if (ex >= 10) {
    *o++ = static_cast<text>('0' + ex / 10);
  }
  *o++ = static_cast<text>('0' + ex % 10);
  return static_cast<size_t>(o - dst);
}

size_t renderDouble(double x, text *dst) { return renderGeneral(x, -1, dst); }

namespace {

// The text of len bytes into dst, ZEROFILL's zeros before it up to the
// column's width, as the server and the library pad it.
size_t placeZeroFilled(const COLUMN *col, const char *value, size_t len, text *dst) {
  if (col->nzerofill > len) {
    const size_t pad = col->nzerofill - len;
    std::memset(dst, '0', pad);
    std::memcpy(dst + pad, value, len);
    return col->nzerofill;
  }
  std::memcpy(dst, value, len);
  return len;
}

}  // namespace

size_t renderNativeValue(const COLUMN *col, const void *src, text *dst) {
  bool neg = false;
  ub8 mag = 0;
  switch (col->ntext) {
    case kNativeInt8: {
      const auto v = *static_cast<const signed char *>(src);
      neg = v < 0, mag = neg ? 0 - static_cast<ub8>(v) : static_cast<ub8>(v);
      break;
    }
    case kNativeUint8:
      mag = *static_cast<const unsigned char *>(src);
      break;
    case kNativeInt16: {
      std::int16_t v;
      std::memcpy(&v, src, sizeof v);
      neg = v < 0, mag = neg ? 0 - static_cast<ub8>(v) : static_cast<ub8>(v);
      break;
    }
    case kNativeUint16: {
      std::uint16_t v;
      std::memcpy(&v, src, sizeof v);
      mag = v;
      break;
    }
    case kNativeInt32: {
      std::int32_t v;
      std::memcpy(&v, src, sizeof v);
      neg = v < 0, mag = neg ? 0 - static_cast<ub8>(v) : static_cast<ub8>(v);
      break;
    }
    case kNativeUint32: {
      std::uint32_t v;
      std::memcpy(&v, src, sizeof v);
      mag = v;
      break;
    }
    case kNativeInt64: {
      std::int64_t v;
      std::memcpy(&v, src, sizeof v);
      // 0 - (unsigned)v is the magnitude even for the minimum.
      neg = v < 0, mag = neg ? 0 - static_cast<ub8>(v) : static_cast<ub8>(v);
      break;
    }
    case kNativeUint64:
      std::memcpy(&mag, src, sizeof mag);
      break;
    case kNativeDouble: {
      double v;
      std::memcpy(&v, src, sizeof v);
      return renderDouble(v, dst);
    }
    case kNativeDate:
    case kNativeTime:
    case kNativeDatetime: {
      MYSQL_TIME t;
      std::memcpy(&t, src, sizeof t);
      text *p = dst;
      if (col->ntext == kNativeTime) {
        if (t.neg) *p++ = '-';
        p = putTwo(p, t.hour);
      } else {
        p = putFour(p, t.year);
        *p++ = '-';
        p = putTwo(p, t.month);
        *p++ = '-';
        p = putTwo(p, t.day);
        if (col->ntext == kNativeDate) return static_cast<size_t>(p - dst);
        *p++ = ' ';
        p = putTwo(p, t.hour);
      }
      *p++ = ':';
      p = putTwo(p, t.minute);
      *p++ = ':';
      p = putTwo(p, t.second);
      p = putFraction(p, t.second_part, col->ndecimals);
      return static_cast<size_t>(p - dst);
    }
    default:
      return 0;
  }
  char scratch[24];
  char *end = scratch + sizeof scratch;
  char *first = putDecimal(mag, end);
  if (neg) *--first = '-';
  return placeZeroFilled(col, first, static_cast<size_t>(end - first), dst);
}

size_t renderRealText(const COLUMN *col, double x, text *dst) {
  char t[kRealTextMax];
  size_t len = 0;
  const unsigned decimals = col->ndecimals;
  if (decimals >= kFloatingDecimals) {
    // A FLOAT's six significant digits; a DOUBLE's shortest.
    len = renderGeneral(x, col->oldtype == MYSQL_TYPE_FLOAT ? kFloatDigits - 1 : -1,
                        reinterpret_cast<text *>(t));
  } else if (x == 0) {
    // No sign for a zero.
    t[len++] = '0';
    if (decimals > 0) t[len++] = '.';
    std::memset(t + len, '0', decimals);
    len += decimals;
  } else {
    // The server writes the shortest digits that read back as x, with zeros
    // up to the decimals, and rounds x itself only where those digits have
    // more decimals than the column.
    char sci[40];
    const char *end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
    const char *e =
        static_cast<const char *>(std::memchr(sci, 'e', static_cast<size_t>(end - sci)));
    int exp10 = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exp10);
    char digits[24];
    int n = 0;
    for (const char *p = sci; p < e; ++p) {
      if (*p >= '0' && *p <= '9') digits[n++] = *p;
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    const int own = n - 1 - exp10;  // decimals of the shortest digits
    if (own > static_cast<int>(decimals)) {
      len = static_cast<size_t>(
          std::to_chars(t, t + sizeof t, x, std::chars_format::fixed, static_cast<int>(decimals))
              .ptr -
          t);
    } else {
      if (x < 0) t[len++] = '-';
      const int whole = exp10 + 1;  // digits before the point
      if (whole <= 0) {
        t[len++] = '0';
      } else {
        for (int i = 0; i < whole; ++i) t[len++] = i < n ? digits[i] : '0';
      }
      if (decimals > 0) {
        t[len++] = '.';
        for (int i = 0; i < static_cast<int>(decimals); ++i) {
          const int at = whole + i;  // index into the digits
          t[len++] = at >= 0 && at < n ? digits[at] : '0';
        }
      }
    }
  }
  return placeZeroFilled(col, t, len, dst);
}

size_t placeRealText(const COLUMN *col, const text *src, text *dst, size_t width) {
  double x;
  std::memcpy(&x, src, sizeof x);
  // Made aside first: src and dst may be one slot.
  text t[kRealTextMax];
  const size_t len = renderRealText(col, x, t);
  if (len <= width) std::memcpy(dst, t, len);
  return len;
}

bool placeRealTexts(TABLEDATA *data, ub4 row) {
  const ub4 last = data->DEFAULT_ARRAY_SIZE - 1;
  for (int i = 0; i < data->colcount; ++i) {
    COLUMN *col = data->cols[i];
    if (col->ntext != kNativeReal || col->nsize != 0) continue;
    col->is_null[row] = col->is_null[last];
    if (col->is_null[row]) continue;
    text *dst = col->colbuf + static_cast<size_t>(row) * col->dsize;
    const size_t len =
        placeRealText(col, col->colbuf + static_cast<size_t>(last) * col->dsize, dst, col->dsize);
    if (len > col->dsize) {
      col->length[last] = static_cast<unsigned long>(len);
      return false;
    }
    if (len < col->dsize) dst[len] = 0;
    col->length[row] = static_cast<unsigned long>(len);
  }
  return true;
}

size_t renderNativeText(const COLUMN *col, ub4 slot, text *dst) {
  return renderNativeValue(col, col->colbuf + static_cast<size_t>(slot) * col->nsize, dst);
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
  // Nothing is bound to parameters; each result column gets its slot.
  if (checkStmtCounts(db, stmt.get(), 0, data->colcount, "a statement of the key ranges") != 0)
    return nullptr;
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
    char message[kMaxNameBytes + 96];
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
