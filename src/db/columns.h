// Column descriptors of a prepared statement and their fetch buffers: the
// text flavour used by unloads and copies, the native flavour used by small
// internal queries, the batch fill, and the comma-list token scanner.
#pragma once

#include <mysql.h>

#include "db/session.h"
#include "rowdrain/cmd_options.h"

constexpr int kMaxColumns = 1023;
constexpr int kMaxSlots = 2000;
constexpr int kMaxBinds = 4096;

// Results of the descriptor builders besides 0 (any non-zero one is a
// failure of the description).
constexpr int kColumnsNoResult = 1;   // the statement has no result columns
constexpr int kColumnsNoMemory = -1;  // a column record or slot array could not be allocated
constexpr int kColumnsTooMany = 2;    // the result has more than kMaxColumns columns
constexpr int kColumnsBadUnique = 3;  // unique= names a column the result does not have

// The longest texts the client library writes for a FLOAT or DOUBLE with
// all its digits ("-0.0000000000000012345678901234568"). A narrower
// buffer makes it drop digits without reporting truncation.
constexpr unsigned kFloatTextWidth = 23;
constexpr unsigned kDoubleTextWidth = 34;

// How a column fetched in its own binary type becomes text (COLUMN::ntext).
// The text is byte for byte what the client library writes for a
// MYSQL_TYPE_STRING binding of the same value.
enum NativeText : ub1 {
  kNativeNone = 0,  // fetched as text
  kNativeInt8,
  kNativeUint8,
  kNativeInt16,
  kNativeUint16,
  kNativeInt32,
  kNativeUint32,
  kNativeInt64,
  kNativeUint64,
  kNativeDate,      // MYSQL_TIME: YYYY-MM-DD
  kNativeTime,      // MYSQL_TIME: [-]HH:MM:SS[.frac], hours may pass 99
  kNativeDatetime,  // MYSQL_TIME: YYYY-MM-DD HH:MM:SS[.frac]
  kNativeDouble,    // DOUBLE without fixed decimals: shortest round-trip digits
  // A FLOAT or DOUBLE with fixed decimals or ZEROFILL, whose
  // text the client library cannot always make (it writes nothing for a
  // value wider than a ZEROFILL column, and overruns its own buffer for a
  // long fixed-decimal text): bound as a DOUBLE and made into text in its
  // text slot as each row is fetched (nsize stays 0), by renderRealText.
  kNativeReal,
};

// A column name is kept whole up to this many bytes: the server's 64
// characters of up to 4 bytes each. Only a longer alias is cut, and never
// inside a character.
constexpr size_t kMaxNameBytes = 256;

struct COLUMN {
  char buf[kMaxNameBytes + 1];      // column name, zero-filled behind it
  ub2 buflen;                       // name bytes
  ub4 dbtype;                       // buffer type bound for fetching
  ub4 oldtype;                      // server type
  ub4 dsize;                        // slot width in bytes
  text *colbuf;                     // N slots of dsize bytes, owned
  unsigned long length[kMaxSlots];  // valid bytes per slot
  my_bool is_null[kMaxSlots];       // NULL flag per slot
  ub1 ispk;                         // named in the unique option
  ub1 filler;                       // always 0
  ub1 bylong;                       // the slot is as wide as the long size, not the column
  ub1 raw;                          // character/binary: needs escaping
  ub1 quote;                        // quoted and translated by the writers
  ub1 is_unsigned;                  // an UNSIGNED number: bound so, its bits read so
  ub1 isbinary;                     // BLOB, BINARY, VARBINARY, BIT or GEOMETRY: bytes, not
                                    //    characters
  ub1 typedtext;                    // a type of the server's own (INET6, INET4, UUID): its
                                    //    text loads back, its text's bytes do not
  ub1 ismember;                     // ENUM or SET: indexed and sorted by its members' numbers,
                                    //    compared with a text as text
  // Native binding (text flavour with TABLEDATA::nativefetch): the value is
  // fetched in its binary form into slots of nsize bytes (slot i at byte
  // i * nsize) and rendered to text by renderNativeText. dsize stays the
  // width of the value's text. nsize 0: fetched as text into dsize slots.
  ub4 nsize;      // native slot width, 0 = text binding
  ub1 ntext;      // NativeText kind
  ub1 ndecimals;  // fraction digits of a time value, 0..6; of a kNativeReal 0..30, 31 = none
  ub2 nzerofill;  // ZEROFILL: digits padded with zeros, 0 = none
};

struct TABLEDATA {
  int rows;                // filled slots of the current batch
  int colcount;            // described columns
  ub4 DEFAULT_ARRAY_SIZE;  // N, slots per column, 2..2000 once built (1 where two rows
                           // would pass the batch's cap)
  ub4 longsize;            // text flavour: width of a long column's slot
  ub4 longmax;             // text flavour: the widest slot long= may ask for here
  int nativefetch;         // set before getMYColumnsText: 1 fetches numbers and
                           // dates in their binary types where renderNativeText
                           // gives the library's text; 0 fetches all as text
  int realtexts;           // a column is kNativeReal: placeRealTexts after each fetch
  COLUMN *cols[kMaxColumns];
};

struct MYBINDLIST {
  int size;
  int rows[kMaxBinds];
  int indx[kMaxBinds];  // index into sqlargv
  unsigned long len[kMaxBinds];
  ub4 dbtype[kMaxBinds];
  void *buf[kMaxBinds];
  unsigned long buf_len[kMaxBinds];
  my_bool is_null[kMaxBinds];
};

struct CMDLINE {
  ub4 spos;
  ub4 epos;
  ub4 length;
  char buf[8192];
};

// Why a value did not fit column col's slot, and the way out, for a
// message: the long size to raise, or the width the server described.
void describeTruncation(const TABLEDATA *data, const COLUMN *col, unsigned long full, char *out,
                        size_t outlen);

// The bytes of a name of len bytes in the character set csname that are
// kept: all of them up to kMaxNameBytes, else the most whole characters
// that fit.
size_t keptNameLength(const char *csname, const char *name, size_t len);

// Both builders report every failure through the session and return 0, or
// one of the kColumns codes; what was built stays for freeTableData.
int getMYColumnsText(MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data, CMDOPTIONS *cmdopts);
// The server's largest packet, which no value it sends can pass (the
// program's own cap when it cannot be read); db->results gets the results'
// character set from the same round trip.
ub4 readLongMax(MYDATABASE *db);
int getMYColumnsNative(MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data, ub4 maxrows, ub4 maxlong);
// Width of one bound slot: nsize for a native column, else dsize.
inline ub4 slotWidth(const COLUMN *col) { return col->nsize != 0 ? col->nsize : col->dsize; }
// The text of native slot `slot` of col into dst, which has room for
// col->dsize bytes; returns its length. Only for columns with nsize != 0.
size_t renderNativeText(const COLUMN *col, ub4 slot, text *dst);
// The same for one native value at src (nsize bytes).
size_t renderNativeValue(const COLUMN *col, const void *src, text *dst);
// Room for the longest text renderRealText makes.
constexpr size_t kRealTextMax = 400;
// The text of a kNativeReal column's value x, as the server writes it, into
// dst (kRealTextMax bytes): fixed decimals as the shortest digits that read
// back as x, padded with zeros, or rounded where those have more decimals;
// ZEROFILL pads zeros in front up to the column's width.
size_t renderRealText(const COLUMN *col, double x, text *dst);
// The text of the DOUBLE at src (a kNativeReal column's landed value) into
// dst, a slot of width bytes; returns its length, which is more than width
// (nothing written) when it does not fit.
size_t placeRealText(const COLUMN *col, const text *src, text *dst, size_t width);
// After each fetch into a slot bound by bindLastSlot: the kNativeReal values
// of that slot made into their text in slot row. false when one is longer
// than its slot (its length is then left in the last slot's length).
bool placeRealTexts(TABLEDATA *data, ub4 row);

// Binds every column to its last slot (first step of the batch fill);
// rowbind has colcount records. Returns mysql_stmt_bind_result's result.
int bindLastSlot(MYSQL_STMT *stmt, TABLEDATA *data, MYSQL_BIND *rowbind);
// Fills one batch; returns 0 when it ended full, MYSQL_NO_DATA at the end of
// the result, or the failing fetch result. data->rows holds the rows gathered.
int fetchBatch(MYSQL_STMT *stmt, TABLEDATA *data);
// After a fetch that reported truncation (MYSQL_DATA_TRUNCATED): the first
// column whose value did not fit its slot, or -1. rowbind is the array
// bound by bindLastSlot.
int findTruncatedColumn(const TABLEDATA *data, const MYSQL_BIND *rowbind);
// Runs a small query and keeps its first batch. The record is allocated with
// calloc: release it with freeTableData, then free(). Null after a failure,
// which has been reported through the session.
TABLEDATA *queryData(MYDATABASE *db, const char *query, ub4 maxrows, ub4 maxlong);
void freeTableData(TABLEDATA *data);
int scanNextString(CMDLINE *cmdline, char c);
