// The row writer: executes the prepared statement, fetches batch after batch
// into the column slots and assembles every row of every layout in one output
// buffer, which goes out in large blocks through the output layer. Escaping,
// statement heads and file handling are its neighbours' work.
//
// Fetching and formatting overlap (unless the options ask for one thread, as
// the workers of a split run do): a helper thread fetches the next batch into
// a second set of slots while this thread formats the current one. Only the
// helper uses the statement and its connection until it has stopped; every
// message, the output and the session record stay with the calling thread.
#include "unload/row_writer.h"

#include <sched.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "db/holders.h"
#include "db/result_warnings.h"
#include "db/sql_names.h"
#include "rowdrain/result_codes.h"
#include "rowdrain/run_guards.h"
#include "rowdrain/run_stats.h"
#include "rowdrain/stop_signals.h"
#include "tarndes3/scramble.h"
#include "unload/conv_check.h"
#include "unload/field_escape.h"
#include "unload/load_escape.h"
#include "unload/output_file.h"
#include "unload/range_result.h"
#include "unload/sql_statement.h"

namespace {

constexpr size_t kIoBufSize = 4194304;  // 4 MiB
// A second set of batch slots costs this much at most; wider batches are
// fetched and formatted in turn by one thread.
constexpr size_t kMaxSpareBatchBytes = 16u << 20;
const char kHexDigits[] = "0123456789abcdef";
// A value copied as it is from this size on goes out from its slot, not
// through the output buffer, which then never holds it.
constexpr size_t kDirectValueBytes = 1u << 20;
// The most digits of a DECIMAL, and so of an exact numeric literal.
constexpr size_t kDecimalDigits = 65;
// Closes the CONVERT around a value of a type of the server's own, whose
// text is ASCII.
const char kAsciiTail[] = " USING ascii)";
const char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// How the text of one column's values is produced, decided before the loop.
enum ValueKind {
  kValueCopy,       // the bytes as fetched
  kValueEscape,     // through the escape lists
  kValueHex,        // unhex('...') digits of layout 1
  kValueLibEscape,  // mysql_real_escape_string of layout 3
  kValueHexText,    // binary bytes as hexadecimal digits (binary=hex)
  kValueBase64      // binary bytes in base64 (binary=base64)
};

struct ColumnPlan {
  ValueKind kind;
  bool native;     // rendered from its binary slot straight into the output
  bool translate;  // sedf/sedt apply
  bool quoted;     // the quote string goes around the value
  bool pad;        // fixed width: the value takes exactly dsize bytes
  bool reread;     // layout 1: a text column of another set than the session's; its
                   // values that are not plain ASCII are wrapped in CONVERT(... USING)
  bool wide;       // reread, and the column's set reads ASCII bytes as other characters
                   // (ucs2, utf16, utf16le, utf32)
  bool lowFirst;   // wide, and its low byte comes first (utf16le): one byte alone, padded
                   // with a zero byte in front, becomes the high byte of another character
  bool typed;      // layout 1: text of a type of the server's own (INET6, UUID), always
                   // wrapped in CONVERT(... USING ascii): as bytes it would be read as the
                   // type's binary form
  bool padNull;    // fixed width: so does the NULL text
  bool longReal;   // statements: a FLOAT or DOUBLE of fixed decimals, whose text of more
                   // digits than a DECIMAL holds would read back as an overflowed DECIMAL
  ub4 dsize;       // width of the value's text
  ub4 width;       // width of one fetch slot
  const char *name;
  ub2 namelen;
  size_t reserve;  // the most bytes this column can add to a row
};

// One batch of fetched rows: the slots of every column and how the fill ended.
struct Batch {
  TABLEDATA *data;  // slot arrays (the caller's record, or a copy of it)
  int rc;           // 0 full, MYSQL_NO_DATA end of result, else the failed fetch
};

// Where the library puts each fetched row; the fill copies it into a batch.
struct Landing {
  std::vector<MYSQL_BIND> binds;
  std::unique_ptr<text, MemFree> bytes;  // calloc'ed: untouched long slots stay unmapped
  std::vector<unsigned long> length;
  std::unique_ptr<my_bool[]> isnull;
  std::unique_ptr<my_bool[]> error;
  std::vector<size_t> offset;
  std::vector<ub4> width;
  std::vector<ub1> native;
  std::vector<ub1> real;  // kNativeReal: a DOUBLE landed, its text goes to the slot
  // One row a batch and no second batch: the library writes straight into
  // the batch's slots, so that a very long value is held once less.
  bool direct = false;
};

struct RowWriter {
  // Settings, fixed for the call.
  MYDATABASE *db;
  MYSQL_STMT *stmt;
  TABLEDATA *data;
  const CMDOPTIONS *opts;
  const text *fname;
  const text *field;
  int flen;
  const text *record;
  int rlen;
  int fixlen;
  const text *quote;
  int quotelen;
  const text *snull;
  int lnull;
  int format;
  const text *rowpre;
  int rowprelen;
  const text *rowsuf;
  int rowsuflen;
  const text *colsep;
  int colseplen;
  bool colsepBlankOnly;
  const text *sqlexec;
  int sqlexeclen;
  const ub1 *crackkey;
  int gzipmode;
  int isstdout;
  ub4 rowbatch;
  int batch;
  int piecesize;
  REPLACETABLE replace;
  ESCAPETABLE escapes;
  LOADESCAPE loadesc;  // layout 3: the session's character set, for escaping

  std::string head;       // statement head
  std::string usingTail;  // " USING <session's set>)" closing a CONVERT
  std::string dupsql;     // duplicate-key clause, empty unless asked
  std::string headerLine;
  bool headerWritten = false;
  std::vector<ColumnPlan> plans;
  size_t rowReserve = 0;    // the most bytes one row can add
  bool roomPerRow = false;  // one room check per row covers all its pieces

  std::unique_ptr<text, MemFree> iobufHolder;
  text *iobuf = nullptr;
  size_t iosize = 0;
  size_t iopos = 0;

  CONVCHECK conv;             // characters the session's set cannot hold
  RANGESTAT *stat = nullptr;  // the run's counters of this unload, or null

  OUTSTREAM out{};
  bool outOpen = false;
  bool stmtOpen = false;  // layout 1: a statement head has been written
  bool cutDue = false;    // the file is cut before the next row, if one comes
  ub8 trows = 0;
  int bcount = 1;
  float writemb = 0;
  float splitmb = 0;
  ub8 flushes = 0;  // write-outs so far: a row begun before one is partly out

  // Fixed width: the first value whose text did not fit its column.
  int overCol = -1;
  size_t overLen = 0;
  bool overNull = false;
};

bool isNumericType(ub4 t) { return t <= 5 || t == 8 || t == 9 || t == 246; }

bool isTemporalType(ub4 t) { return t == 7 || (t >= 10 && t <= 12) || t == 13; }

void append(RowWriter *w, const void *p, size_t n) {
  std::memcpy(w->iobuf + w->iopos, p, n);
  w->iopos += n;
}

void appendByte(RowWriter *w, text c) { w->iobuf[w->iopos++] = c; }

void appendBlanks(RowWriter *w, size_t n) {
  std::memset(w->iobuf + w->iopos, ' ', n);
  w->iopos += n;
}

// Writes out what is ready. With a scramble key only whole 8-byte words go
// out and the 1 to 8 bytes behind them move to the front; the final
// write-out of a file sends everything, so a file's tail stays plain.
int flushOutput(RowWriter *w, bool final) {
  size_t n = static_cast<size_t>(doCrackBuffer(w->iobuf, static_cast<int>(w->iopos), w->crackkey));
  if (final) n = w->iopos;
  if (n > 0) {
    int rc = writeOutput(w->db, &w->out, w->iobuf, n);
    if (rc != 0) return rc;
    w->writemb += static_cast<float>(static_cast<double>(n) / 1048576.0);
    if (w->stat != nullptr) w->stat->rawbytes.fetch_add(n, std::memory_order_relaxed);
  }
  std::memmove(w->iobuf, w->iobuf + n, w->iopos - n);
  w->iopos -= n;
  w->flushes += 1;
  if (w->stat != nullptr) w->stat->buffered.store(w->iopos, std::memory_order_relaxed);
  return 0;
}

// Writes out what the buffer holds, then n bytes from p straight after it.
int writeAround(RowWriter *w, const text *p, size_t n) {
  int rc = flushOutput(w, false);
  if (rc != 0) return rc;
  if ((rc = writeOutput(w->db, &w->out, p, n)) != 0) return rc;
  w->writemb += static_cast<float>(static_cast<double>(n) / 1048576.0);
  if (w->stat != nullptr) w->stat->rawbytes.fetch_add(n, std::memory_order_relaxed);
  w->flushes += 1;
  return 0;
}

// Makes sure that `need` more bytes fit into the buffer.
int ensureRoom(RowWriter *w, size_t need) {
  if (w->iopos + need < w->iosize) return 0;
  return flushOutput(w, false);
}

// A stop signal removes the file while it is unfinished (an append file is
// cut back); an earlier file still kept whole is left alone; a command
// keeps what it got, and the stop message names it.
void watchPiece(RowWriter *w) {
  if (w->out.ispipe) {
    watchOutputCommand(w->opts->stopwatch, w->out.name + 1);
    return;
  }
  const bool kept = w->out.isstdout || w->out.keepsbytes;
  watchOutputFile(w->opts->stopwatch, kept ? nullptr : w->out.name);
}

// A piece whose name leads to another file of the run (a link the run's
// refusal could not see) would overwrite it: the run stops before the open
// empties it, after a message.
bool pieceIsOtherRunFile(RowWriter *w) {
  if (w->isstdout) return false;
  const time_t now = w->bcount == 1 && w->opts->filetime != 0 ? w->opts->filetime : time(nullptr);
  std::string path;
  if (!outputFilePath(w->fname, w->bcount, w->opts->slaveid, now, &path)) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const char *other = otherFileOfRun(w->opts, w->db->fp_log, st);
  if (other == nullptr) return false;
  char msg[kNameMax + 160];
  std::snprintf(msg, sizeof msg,
                "ERROR -- %s is the %s= file of this run as well: the piece would overwrite it, "
                "so the run stops here.",
                path.c_str(), other);
  sendMessage(w->db, msg);
  return true;
}

// keep: the first file keeps an earlier file's bytes until the statement
// has run (emptyPiece).
int openPiece(RowWriter *w, bool keep = false) {
  if (pieceIsOtherRunFile(w)) return kResultOpen;
  // The run record's digest of each file is taken from the bytes as they
  // are written. The first file's name takes the clock reading that the
  // control file named it by.
  int rc = openOutput(w->db, &w->out, w->fname, w->bcount, w->opts->slaveid, w->isstdout,
                      w->gzipmode, w->opts->zthreads, w->opts->zlevel,
                      w->opts->rangeres != nullptr ? 1 : 0, keep ? 1 : 0,
                      appendWriteLock(w->opts->stopwatch), w->bcount == 1 ? w->opts->filetime : 0);
  if (rc != 0) return rc;
  // Scrambled bytes behind earlier bytes of an append file would not line
  // up with the words of an unscramble run (the run refuses this for the
  // first file; a later piece of a %b pattern may hold bytes too).
  struct stat st;
  if (w->crackkey[0] != 0 && w->out.name[0] == '+' && !w->out.ispipe &&
      fstat(fileno(w->out.fp), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    char msg[kNameMax + 160];
    std::snprintf(msg, sizeof msg,
                  "ERROR -- crack= would append scrambled bytes to %s, which holds %lld bytes "
                  "already: the file could not be unscrambled.",
                  w->out.name + 1, static_cast<long long>(st.st_size));
    sendMessage(w->db, msg);
    abandonOutput(w->db, &w->out);
    return kResultOpen;
  }
  w->outOpen = true;
  watchPiece(w);
  // An earlier file kept whole is not this run's until it is emptied.
  if (!w->out.keepsbytes) noteLedgerFile(w->opts->fileledger, w->opts->slaveid, &w->out);
  return 0;
}

int emptyPiece(RowWriter *w) {
  if (!w->out.keepsbytes) return 0;
  const int rc = emptyOutput(w->db, &w->out);
  if (rc == 0) {
    watchPiece(w);
    noteLedgerFile(w->opts->fileledger, w->opts->slaveid, &w->out);
  }
  return rc;
}

int closePiece(RowWriter *w) {
  w->outOpen = false;
  const int rc = closeOutput(w->db, &w->out);
  if (rc == 0) forgetOutputFile(w->opts->stopwatch);
  if (w->stat != nullptr && !w->isstdout) {
    w->stat->outbytes.fetch_add(w->out.outbytes, std::memory_order_relaxed);
    w->stat->files.fetch_add(1, std::memory_order_relaxed);
  }
  if (rc == 0 && w->opts->rangeres != nullptr && !w->isstdout) {
    noteOutputFile(w->db, w->opts->rangeres, w->out.name, w->trows, w->out.sha256, w->out.outbytes);
  }
  return rc;
}

void sendClosingLine(RowWriter *w) {
  char msg[kNameMax + 128];
  std::snprintf(msg, sizeof msg, "         output file %s closed at %llu rows, size %.0f MB.",
                w->out.name, static_cast<unsigned long long>(w->trows),
                static_cast<double>(w->writemb));
  sendMessage(w->db, msg);
}

void appendStatementEnd(RowWriter *w) {
  append(w, w->dupsql.data(), w->dupsql.size());
  append(w, w->sqlexec, w->sqlexeclen);
  appendByte(w, '\n');
  w->stmtOpen = false;
}

// Ends the current file and begins the next one. A layout 1 statement open at
// the cut is ended first, so that every piece is a complete SQL file.
int cutFile(RowWriter *w) {
  if (w->format == 1 && w->stmtOpen) {
    int rc = ensureRoom(w, w->dupsql.size() + w->sqlexeclen + 2);
    if (rc != 0) return rc;
    appendStatementEnd(w);
  }
  int rc = flushOutput(w, true);
  if (rc != 0) return rc;
  rc = closePiece(w);
  if (rc != 0) return rc;
  sendClosingLine(w);
  w->bcount += 1;
  w->splitmb = static_cast<float>(static_cast<double>(w->bcount) * w->piecesize);
  rc = openPiece(w);
  if (rc != 0) return rc;
  w->trows = 0;
  if (w->headerWritten) append(w, w->headerLine.data(), w->headerLine.size());
  return 0;
}

// The progress line after every row, and whether the file is cut by row
// count or size. The cut itself waits for the next row: a result that ends
// right at a cut leaves no empty piece behind.
void checkProgress(RowWriter *w) {
  if (w->isstdout) return;
  if (w->trows % w->rowbatch == 0) {
    printRowInfo(w->db, w->trows, w->writemb);
    if (w->batch == 1 || w->writemb > w->splitmb) w->cutDue = true;
  } else if (w->writemb > w->splitmb) {
    w->cutDue = true;
  }
}

// Eight bytes at a time: a value is ASCII when no byte has its top bit set.
bool isPlainAscii(const text *p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

void appendHex(RowWriter *w, const text *src, size_t len) {
  text *dst = w->iobuf + w->iopos;
  for (size_t i = 0; i < len; ++i) {
    dst[2 * i] = kHexDigits[src[i] >> 4];
    dst[2 * i + 1] = kHexDigits[src[i] & 15];
  }
  w->iopos += 2 * len;
}

// Standard base64 with padding: 4 digits for every 3 bytes begun.
void appendBase64(RowWriter *w, const text *src, size_t len) {
  text *dst = w->iobuf + w->iopos;
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const unsigned v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    *dst++ = kBase64Digits[v >> 18];
    *dst++ = kBase64Digits[(v >> 12) & 63];
    *dst++ = kBase64Digits[(v >> 6) & 63];
    *dst++ = kBase64Digits[v & 63];
  }
  if (i < len) {
    const unsigned v = (src[i] << 16) | (i + 1 < len ? src[i + 1] << 8 : 0);
    *dst++ = kBase64Digits[v >> 18];
    *dst++ = kBase64Digits[(v >> 12) & 63];
    *dst++ = i + 1 < len ? kBase64Digits[(v >> 6) & 63] : '=';
    *dst++ = '=';
  }
  w->iopos = static_cast<size_t>(dst - w->iobuf);
}

// Fixed width: the text from start on takes exactly dsize bytes; shorter
// text is padded with blanks. Longer text (escaped, or a wide number) is
// never cut, which would change the value without a word: the column is
// noted and false returned.
bool padToWidth(RowWriter *w, size_t start, size_t dsize, int col) {
  const size_t written = w->iopos - start;
  if (written <= dsize) {
    appendBlanks(w, dsize - written);
    return true;
  }
  w->overCol = col;
  w->overLen = written;
  return false;
}

// A row that cannot be written whole is taken back out of the buffer, as
// far as none of it has gone out yet.
int refuseRow(RowWriter *w, size_t rowStart, ub8 flushesBefore) {
  if (w->flushes == flushesBefore) w->iopos = rowStart;
  return kResultFetch;
}

int writeRow(RowWriter *w, const TABLEDATA *batch, int r) {
  const int format = w->format;
  const bool checkPieces = !w->roomPerRow;
  int rc;
  if (!checkPieces && (rc = ensureRoom(w, w->rowReserve)) != 0) return rc;
  const size_t rowStart = w->iopos;
  const ub8 flushesBefore = w->flushes;
  if (format == 2) {
    if (checkPieces && (rc = ensureRoom(w, w->head.size())) != 0) return rc;
    append(w, w->head.data(), w->head.size());
  }
  if (checkPieces && (rc = ensureRoom(w, w->rowprelen + 10)) != 0) return rc;
  if (format == 1) {
    if (w->stmtOpen) {
      appendByte(w, ',');
      appendByte(w, '\n');
    }
    appendByte(w, '(');
  } else if (format == 2) {
    appendByte(w, '(');
  } else if (w->rowprelen > 0) {
    append(w, w->rowpre, w->rowprelen);
  }

  const size_t ncols = w->plans.size();
  const ColumnPlan *plans = w->plans.data();
  const bool separate = !w->fixlen;
  for (size_t c = 0; c < ncols; ++c) {
    const ColumnPlan &p = plans[c];
    const COLUMN *col = batch->cols[c];
    text *value = col->colbuf + static_cast<size_t>(r) * p.width;
    if (checkPieces && (rc = ensureRoom(w, p.reserve)) != 0) return rc;
    if (c > 0 && separate) {
      if (w->flen == 1) {
        appendByte(w, w->field[0]);
      } else {
        append(w, w->field, w->flen);
      }
    }
    if (w->colseplen > 0) {
      if (w->colsepBlankOnly) {
        appendByte(w, ' ');
      } else {
        append(w, p.name, p.namelen);
        append(w, w->colsep, w->colseplen);
      }
    }
    if (col->is_null[r]) {
      if (p.padNull) {
        if (static_cast<size_t>(w->lnull) > p.dsize) {
          w->overCol = static_cast<int>(c);
          w->overLen = static_cast<size_t>(w->lnull);
          w->overNull = true;
          return refuseRow(w, rowStart, flushesBefore);
        }
        append(w, w->snull, w->lnull);
        appendBlanks(w, p.dsize - w->lnull);
      } else if (w->lnull > 0) {
        append(w, w->snull, w->lnull);
      }
      continue;
    }
    if (p.native) {
      // Numbers and dates: their text is made in the output buffer, where
      // translation, quotes and padding apply as to fetched text.
      if (p.quoted) append(w, w->quote, w->quotelen);
      const size_t start = w->iopos;
      const size_t n = renderNativeValue(col, value, w->iobuf + start);
      if (p.translate) replaceTableBuffer(&w->replace, w->iobuf + start, static_cast<int>(n));
      w->iopos += n;
      if (p.pad && !padToWidth(w, start, p.dsize, static_cast<int>(c))) {
        return refuseRow(w, rowStart, flushesBefore);
      }
      if (p.quoted) append(w, w->quote, w->quotelen);
      continue;
    }
    const size_t len = col->length[r];
    if (p.translate) replaceTableBuffer(&w->replace, value, static_cast<int>(len));
    // The server takes unhex's bytes as they are into the column's own set:
    // bytes of the session's set that are not plain ASCII must say which set
    // they are in. A wide set reads ASCII bytes as other characters, but for
    // one byte alone, which it pads with zero bytes in front into the same
    // character (not in utf16le, where the byte so padded is the high one).
    const bool reread =
        p.typed ||
        (p.reread && len > 0 && ((p.wide && (len > 1 || p.lowFirst)) || !isPlainAscii(value, len)));
    if (reread) append(w, "CONVERT(", 8);
    if (p.kind == kValueHex) append(w, "unhex(", 6);
    if (p.quoted) append(w, w->quote, w->quotelen);
    const size_t start = w->iopos;
    switch (p.kind) {
      case kValueHex:
        appendHex(w, value, len);
        break;
      case kValueLibEscape:
        w->iopos += escapeForLoadData(&w->loadesc, w->iobuf + w->iopos, value, len);
        break;
      case kValueEscape:
        w->iopos += static_cast<size_t>(
            copyTableEscape(&w->escapes, w->iobuf + w->iopos, value, static_cast<int>(len)));
        break;
      case kValueCopy:
        // A scramble key needs every byte in the buffer; so does padding.
        if (len >= kDirectValueBytes && !p.pad && w->crackkey[0] == 0) {
          if ((rc = writeAround(w, value, len)) != 0) return rc;
        } else {
          append(w, value, len);
        }
        // The server reads a literal of more digits than a DECIMAL holds
        // as an overflowed DECIMAL (1e65, with a warning); with an exponent
        // it reads a double, the very value.
        if (p.longReal && len > kDecimalDigits) append(w, "e0", 2);
        break;
      case kValueHexText:
        appendHex(w, value, len);
        break;
      case kValueBase64:
        appendBase64(w, value, len);
        break;
    }
    if (p.pad && !padToWidth(w, start, p.dsize, static_cast<int>(c))) {
      return refuseRow(w, rowStart, flushesBefore);
    }
    if (p.quoted) append(w, w->quote, w->quotelen);
    if (p.kind == kValueHex) appendByte(w, ')');
    if (p.typed) {
      append(w, kAsciiTail, sizeof kAsciiTail - 1);
    } else if (reread) {
      append(w, w->usingTail.data(), w->usingTail.size());
    }
  }

  if (checkPieces && (rc = ensureRoom(w, w->rlen + 16 + w->rowsuflen + w->sqlexeclen)) != 0) {
    return rc;
  }
  if (format == 1) {
    appendByte(w, ')');
  } else if (format == 2) {
    appendByte(w, ')');
    append(w, w->sqlexec, w->sqlexeclen);
    appendByte(w, '\n');
  } else {
    if (w->rowsuflen > 0) append(w, w->rowsuf, w->rowsuflen);
    if (w->rlen == 1) {
      appendByte(w, w->record[0]);
    } else {
      append(w, w->record, w->rlen);
    }
  }
  return 0;
}

void planColumns(RowWriter *w, const text *sedf, const text *sedt, char escape) {
  const bool hexLayout = w->format == 1;
  const bool libLayout = w->format == 3;
  // A separator that can stand in a number's or a date's text (field=: or
  // field=-) is escaped there too; such a run fetches every value as text.
  const bool libNumbers = libLayout && numbersNeedLoadEscape(&w->loadesc);
  const bool listEscape = w->format != 3 && escape != ' ';
  const int replacecount = countReplacePairs(sedf, sedt);
  // Delimited text (CSV included) may carry binary columns as digits.
  const int binText = w->format == 0 && !w->fixlen ? w->opts->binmode : kBinaryRaw;
  size_t fixedParts = w->flen + w->colseplen + 2 * static_cast<size_t>(w->quotelen) + 16 +
                      static_cast<size_t>(w->lnull);
  for (int c = 0; c < w->data->colcount; ++c) {
    const COLUMN *col = w->data->cols[c];
    ColumnPlan p{};
    const bool plainType = isNumericType(col->oldtype) || isTemporalType(col->oldtype);
    if ((binText == kBinaryHex || binText == kBinaryBase64) && col->isbinary) {
      p.kind = binText == kBinaryHex ? kValueHexText : kValueBase64;
    } else if (hexLayout && col->raw) {
      p.kind = kValueHex;
    } else if (libLayout && (col->raw || (libNumbers && col->nsize == 0))) {
      p.kind = kValueLibEscape;
    } else if (listEscape && !plainType && !(col->raw && hexLayout)) {
      p.kind = kValueEscape;
    } else {
      p.kind = kValueCopy;
    }
    // Natively fetched columns are numbers and dates: never escaped or hex.
    p.native = col->nsize != 0 && p.kind == kValueCopy;
    p.translate =
        replacecount > 0 && col->quote && p.kind != kValueHexText && p.kind != kValueBase64;
    p.quoted = w->quotelen > 0 && !w->fixlen && col->quote;
    // Layout 3 values and layout 1 hexadecimal values keep their own length.
    p.pad = w->fixlen && !libLayout && (p.kind == kValueCopy || p.kind == kValueEscape);
    p.padNull = w->fixlen;
    p.longReal = (w->format == 1 || w->format == 2) && col->ntext == kNativeReal &&
                 col->nsize == 0 && p.kind == kValueCopy;
    p.reread = p.kind == kValueHex && c < w->conv.ncols && w->conv.foreign[c];
    p.wide = p.reread && isWideCharset(w->conv.csname[c]);
    p.lowFirst = p.wide && strcasecmp(w->conv.csname[c], "utf16le") == 0;
    p.typed = p.kind == kValueHex && col->typedtext;
    p.dsize = col->dsize;
    p.width = slotWidth(col);
    p.name = col->buf;
    p.namelen = col->buflen;
    // Escaped, hexadecimal and library-escaped text take at most twice the
    // value (plus one byte for the library's terminator).
    p.reserve = fixedParts + col->buflen + 2 * static_cast<size_t>(col->dsize) + 1;
    if (p.reread || p.typed) p.reserve += 8 + std::max(w->usingTail.size(), sizeof kAsciiTail);
    w->plans.push_back(p);
  }
  // Every piece of one row; checked once per row when that is small beside
  // the buffer, else piece by piece.
  size_t row = w->head.size() + w->rowprelen + 10 + w->rlen + 16 + w->rowsuflen + w->sqlexeclen;
  for (const ColumnPlan &p : w->plans) row += p.reserve;
  w->rowReserve = row;
}

// A back quote that is the second byte of a character of the session's set
// ends the quotes for a reader in another set: no safe statement names it.
int checkQuotableNames(MYDATABASE *db, const TABLEDATA *data) {
  const char *csname = db->conn != nullptr ? mysql_character_set_name(db->conn) : nullptr;
  for (int c = 0; c < data->colcount; ++c) {
    const COLUMN *col = data->cols[c];
    if (!backQuoteHidesInCharacter(col->buf, col->buflen, csname)) continue;
    char msg[kMaxNameBytes + 256];
    std::snprintf(msg, sizeof msg,
                  "ERROR -- the name of column %s holds a back quote inside a character of the "
                  "character set %s and cannot be quoted safely; use charset=utf8mb4.",
                  col->buf, csname);
    sendMessage(db, msg);
    return kResultConvert;
  }
  return 0;
}

// A column name in the header line that holds the field separator, the
// record separator's first byte, the quote string or a line break would read
// as other columns or rows: where the layout quotes values, such a name is
// quoted and escaped as a text value is (CSV: "a,b"); any other stays as
// it is.
bool headerNameNeedsQuotes(const RowWriter *w, const char *name, size_t len) {
  if (w->quotelen == 0) return false;
  const std::string_view n(name, len);
  const auto holds = [&n](const text *s, int slen) {
    return slen > 0 && n.find(std::string_view(reinterpret_cast<const char *>(s),
                                               static_cast<size_t>(slen))) != n.npos;
  };
  return holds(w->field, w->flen) || holds(w->record, w->rlen > 0 ? 1 : 0) ||
         holds(w->quote, w->quotelen) || n.find_first_of("\r\n") != n.npos;
}

void buildHeaderLine(RowWriter *w, const text *prehead, int preheadlen) {
  std::string &h = w->headerLine;
  h.assign(reinterpret_cast<const char *>(w->rowpre), w->rowprelen);
  for (int c = 0; c < w->data->colcount; ++c) {
    if (c > 0) h.append(reinterpret_cast<const char *>(w->field), w->flen);
    h.append(reinterpret_cast<const char *>(prehead), preheadlen);
    const COLUMN *col = w->data->cols[c];
    if (!headerNameNeedsQuotes(w, col->buf, col->buflen)) {
      h.append(col->buf, col->buflen);
      continue;
    }
    const text *name = reinterpret_cast<const text *>(col->buf);
    const int len = static_cast<int>(col->buflen);
    std::string quoted(col->buf, col->buflen);
    if (w->escapes.escape != ' ') {  // a blank escape character escapes nothing
      quoted.assign(static_cast<size_t>(len + countTableEscape(&w->escapes, name, len)), '\0');
      copyTableEscape(&w->escapes, reinterpret_cast<text *>(quoted.data()), name, len);
    }
    h.append(reinterpret_cast<const char *>(w->quote), w->quotelen);
    h.append(quoted);
    h.append(reinterpret_cast<const char *>(w->quote), w->quotelen);
  }
  h.append(reinterpret_cast<const char *>(w->rowsuf), w->rowsuflen);
  h.append(reinterpret_cast<const char *>(w->record), w->rlen);
}

// A fetch that did not succeed: the statement's and the connection's errors,
// and for truncation the column whose value did not fit its slot.
void reportFetchFailure(RowWriter *w, const Landing &landing, int rc, ub8 rowsBefore) {
  myStmtError8(w->db, w->stmt);
  myError8(w->db);
  char msg[kMaxNameBytes + 1024];
  if (rc == MYSQL_DATA_TRUNCATED) {
    const COLUMN *col = nullptr;
    unsigned long full = 0;
    for (int c = 0; c < w->data->colcount; ++c) {
      if (landing.error[c]) {
        col = w->data->cols[c];
        full = landing.length[c];
        break;
      }
    }
    char why[kMaxNameBytes + 768];
    describeTruncation(w->data, col, full, why, sizeof why);
    std::snprintf(msg, sizeof msg, "ERROR -- %s (after %llu rows); nothing more was unloaded.", why,
                  static_cast<unsigned long long>(rowsBefore));
  } else {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- fetching rows failed after %llu rows; the output is incomplete.",
                  static_cast<unsigned long long>(rowsBefore));
  }
  sendMessage(w->db, msg);
}

size_t batchBytes(const TABLEDATA *data) {
  size_t bytes = 0;
  for (int c = 0; c < data->colcount; ++c) {
    bytes += static_cast<size_t>(data->DEFAULT_ARRAY_SIZE) * slotWidth(data->cols[c]);
  }
  return bytes;
}

// Binds every column to its landing slot; 0, or non-zero when the library
// refuses the binding.
int bindLanding(MYSQL_STMT *stmt, const TABLEDATA *data, Landing *l) {
  const int n = data->colcount;
  // The library reads one record per result column of the server's count.
  if (mysql_stmt_field_count(stmt) != static_cast<unsigned int>(n)) return 1;
  l->binds.assign(n, MYSQL_BIND{});
  l->length.assign(n, 0);
  l->isnull.reset(new my_bool[n]());
  l->error.reset(new my_bool[n]());
  l->offset.resize(n);
  l->width.resize(n);
  l->native.resize(n);
  l->real.resize(n);
  size_t total = 0;
  for (int c = 0; c < n; ++c) {
    l->offset[c] = total;
    l->width[c] = slotWidth(data->cols[c]);
    l->native[c] = data->cols[c]->nsize != 0;
    l->real[c] = data->cols[c]->ntext == kNativeReal && data->cols[c]->nsize == 0;
    total += (l->width[c] + 7) & ~static_cast<size_t>(7);  // MYSQL_TIME stays aligned
  }
  l->direct = data->DEFAULT_ARRAY_SIZE == 1 && batchBytes(data) > kMaxSpareBatchBytes;
  l->bytes.reset(static_cast<text *>(std::calloc(l->direct ? 1 : std::max<size_t>(total, 1), 1)));
  if (!l->bytes) return 1;
  for (int c = 0; c < n; ++c) {
    const COLUMN *col = data->cols[c];
    MYSQL_BIND &b = l->binds[c];
    b.buffer = l->direct ? col->colbuf : l->bytes.get() + l->offset[c];
    b.buffer_length = l->width[c];
    b.buffer_type = static_cast<enum_field_types>(col->dbtype);
    b.is_unsigned = col->is_unsigned;
    b.length = &l->length[c];
    b.is_null = &l->isnull[c];
    b.error = &l->error[c];
  }
  return mysql_stmt_bind_result(stmt, l->binds.data()) ? 1 : 0;
}

// Fetches up to N rows into the batch. Stops early, with rc 0 and fewer
// rows, when cancel is set.
void fillBatch(MYSQL_STMT *stmt, const Landing &l, Batch *b, ub4 n,
               const std::atomic<bool> *cancel) {
  TABLEDATA *t = b->data;
  const int ncols = t->colcount;
  const text *land = l.bytes.get();
  t->rows = 0;
  b->rc = 0;
  for (ub4 row = 0; row < n; ++row) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
    const int rc = mysql_stmt_fetch(stmt);
    if (rc != 0) {
      b->rc = rc;
      return;
    }
    for (int c = 0; c < ncols; ++c) {
      COLUMN *col = t->cols[c];
      const my_bool isnull = l.isnull[c];
      col->is_null[row] = isnull;
      const unsigned long len = l.length[c];
      col->length[row] = len;
      if (isnull) continue;
      const ub4 width = l.width[c];
      text *dst = col->colbuf + static_cast<size_t>(row) * width;
      const text *src = l.direct ? dst : land + l.offset[c];
      if (l.real[c]) {
        // A DOUBLE made into the text the server would write.
        const size_t full = placeRealText(col, src, dst, width);
        if (full > width) {
          // Reported as the library reports a value wider than its slot.
          l.error[c] = 1;
          *l.binds[c].length = static_cast<unsigned long>(full);
          b->rc = MYSQL_DATA_TRUNCATED;
          return;
        }
        col->length[row] = static_cast<unsigned long>(full);
        continue;
      }
      if (l.direct) continue;
      // Copies of a constant size compile to a few moves where a call of
      // memcpy would cost more than the copy: a number's 8 bytes, and a
      // short text as 16 (both slots have room; what lies beyond the
      // value's length is never read).
      if (l.native[c]) {
        if (width == 8) {
          std::memcpy(dst, src, 8);
        } else {
          std::memcpy(dst, src, width);
        }
      } else if (len <= 16 && width >= 16) {
        std::memcpy(dst, src, 16);
      } else {
        std::memcpy(dst, src, std::min<size_t>(len, width));
      }
    }
    t->rows = static_cast<int>(row) + 1;
  }
}

// A second record with the same descriptors and slot arrays of its own, or
// null when it cannot be had.
TABLEDATA *copySlots(const TABLEDATA *data) {
  auto *copy = static_cast<TABLEDATA *>(std::calloc(1, sizeof(TABLEDATA)));
  if (copy == nullptr) return nullptr;
  std::unique_ptr<TABLEDATA, TableDataFree> holder(copy);
  copy->DEFAULT_ARRAY_SIZE = data->DEFAULT_ARRAY_SIZE;
  copy->nativefetch = data->nativefetch;
  copy->realtexts = data->realtexts;
  for (int c = 0; c < data->colcount; ++c) {
    auto *col = static_cast<COLUMN *>(std::malloc(sizeof(COLUMN)));
    if (col == nullptr) return nullptr;
    std::memcpy(col, data->cols[c], sizeof(COLUMN));
    col->colbuf = nullptr;
    copy->cols[c] = col;
    copy->colcount = c + 1;
    const size_t bytes =
        std::max<size_t>(1, static_cast<size_t>(data->DEFAULT_ARRAY_SIZE) * slotWidth(col));
    col->colbuf = static_cast<text *>(std::malloc(bytes));
    if (col->colbuf == nullptr) return nullptr;
  }
  return holder.release();
}

int availableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}

// Two batches passed between the fetching helper and the formatting caller.
// The helper fills a free batch and hands it over; the caller formats it and
// gives it back. The helper stops after the batch that ends the result or
// failed, or when the caller cancels.
struct FetchPipe {
  MYSQL_STMT *stmt;
  const Landing *landing;
  ub4 n;
  Batch batches[2];
  std::mutex mu;
  std::condition_variable changed;
  int fullCount = 0;  // batches filled and not yet taken
  int nextFull = 0;   // the batch the caller takes next
  int freeCount = 2;  // batches the helper may fill
  std::atomic<bool> cancel{false};
  std::thread helper;

  void run() {
    for (int i = 0;; i ^= 1) {
      {
        std::unique_lock<std::mutex> lock(mu);
        changed.wait(lock, [&] { return freeCount > 0 || cancel.load(); });
        if (cancel.load()) return;
        --freeCount;
      }
      Batch *b = &batches[i];
      fillBatch(stmt, *landing, b, n, &cancel);
      const bool last = b->rc != 0 || static_cast<ub4>(b->data->rows) != n;
      {
        std::lock_guard<std::mutex> lock(mu);
        ++fullCount;
      }
      changed.notify_all();
      if (last) return;
    }
  }

  Batch *take() {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return fullCount > 0; });
    --fullCount;
    Batch *b = &batches[nextFull];
    nextFull ^= 1;
    return b;
  }

  void giveBack() {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++freeCount;
    }
    changed.notify_all();
  }

  // Stops the helper (at once when cancel) and waits for it.
  void finish(bool stop) {
    if (!helper.joinable()) return;
    if (stop) {
      {
        std::lock_guard<std::mutex> lock(mu);
        cancel.store(true);
      }
      changed.notify_all();
    }
    helper.join();
  }
};

// Fixed width never cuts: the value that did not fit names its column and
// the width it needs.
void reportOverWidth(RowWriter *w, ub8 rowsBefore) {
  const COLUMN *col = w->data->cols[w->overCol];
  char msg[kMaxNameBytes + 512];
  std::snprintf(msg, sizeof msg,
                "ERROR -- %s of column %s needs a width of %zu bytes, more than its fixed width "
                "of %u (after %llu rows); nothing more was unloaded. Widen the column in the "
                "query, or choose a field separator that does not begin with a blank.",
                w->overNull ? "the NULL text" : "a value", col->buf, w->overLen, col->dsize,
                static_cast<unsigned long long>(rowsBefore));
  sendMessage(w->db, msg);
}

// Assembles the rows of one batch; returns the first failure.
int writeBatch(RowWriter *w, const TABLEDATA *batch, ub8 *total) {
  countConvMarks(&w->conv, batch);
  // Before translation changes fetched text in place.
  if (w->opts->rangeres != nullptr) sumBatchChecksum(w->opts->rangeres, batch);
  const int rows = batch->rows;
  int written = 0;
  int rc = 0;
  for (; written < rows; ++written) {
    if (w->cutDue) {
      w->cutDue = false;
      if ((rc = cutFile(w)) != 0) break;
    }
    if (w->format == 1 && !w->stmtOpen) {
      if ((rc = ensureRoom(w, w->head.size())) != 0) break;
      append(w, w->head.data(), w->head.size());
      rc = writeRow(w, batch, written);
      w->stmtOpen = true;
    } else {
      rc = writeRow(w, batch, written);
    }
    if (rc != 0) {
      if (w->overCol >= 0) reportOverWidth(w, *total);
      break;
    }
    w->trows += 1;
    *total += 1;
    checkProgress(w);
  }
  // Once per batch (the live progress line reads it twice a second), and
  // for a batch that stopped at a row, the rows before it, which stay.
  if (w->stat != nullptr) {
    w->stat->rows.fetch_add(written, std::memory_order_relaxed);
    w->stat->buffered.store(w->iopos, std::memory_order_relaxed);
  }
  if (rc != 0) return rc;
  if (w->format == 1 && w->stmtOpen) {
    if ((rc = ensureRoom(w, w->dupsql.size() + w->sqlexeclen + 2)) != 0) return rc;
    appendStatementEnd(w);
  }
  return 0;
}

// The batches: fetch, assemble, check progress. Returns the first failure.
int runBatches(RowWriter *w, const Landing &landing) {
  TABLEDATA *data = w->data;
  const ub4 n = data->DEFAULT_ARRAY_SIZE;
  ub8 total = 0;

  // The formatting never touches the connection (layout 3 escapes by the
  // character set read before the loop), so the helper has it to itself.
  std::unique_ptr<TABLEDATA, TableDataFree> spare;
  if (w->opts->fetchahead != 0 && availableCores() > 1 && batchBytes(data) <= kMaxSpareBatchBytes) {
    spare.reset(copySlots(data));
  }
  auto pipe = std::make_unique<FetchPipe>();
  if (spare) {
    pipe->stmt = w->stmt;
    pipe->landing = &landing;
    pipe->n = n;
    pipe->batches[0] = Batch{data, 0};
    pipe->batches[1] = Batch{spare.get(), 0};
    try {
      pipe->helper = std::thread([p = pipe.get()] { p->run(); });
    } catch (const std::system_error &) {
      spare.reset();  // no thread to be had: one thread does both
    }
  }

  if (!spare) {
    Batch b{data, 0};
    for (;;) {
      fillBatch(w->stmt, landing, &b, n, nullptr);
      if (b.rc != 0 && b.rc != MYSQL_NO_DATA) {
        reportFetchFailure(w, landing, b.rc, total);
        return kResultFetch;
      }
      int rc = writeBatch(w, data, &total);
      if (rc != 0) return rc;
      if (static_cast<ub4>(data->rows) != n || b.rc == MYSQL_NO_DATA) return 0;
    }
  }

  for (;;) {
    Batch *b = pipe->take();
    if (b->rc != 0 && b->rc != MYSQL_NO_DATA) {
      pipe->finish(false);  // it stopped after this batch
      reportFetchFailure(w, landing, b->rc, total);
      return kResultFetch;
    }
    const bool last = static_cast<ub4>(b->data->rows) != n || b->rc == MYSQL_NO_DATA;
    int rc = writeBatch(w, b->data, &total);
    if (rc != 0) {
      pipe->finish(true);
      return rc;
    }
    if (last) {
      pipe->finish(false);
      return 0;
    }
    pipe->giveBack();
  }
}

// After the whole result: a value the server cut or replaced, which it
// tells by a warning only, fails the unload as a failed fetch does.
int checkValueWarnings(MYDATABASE *db, MYSQL_STMT *stmt) {
  std::string what;
  if (findValueWarning(db->conn, stmt, &what) == 0) return 0;
  const std::string msg = "ERROR -- the server cut or replaced a value of the result (" + what +
                          "); the rows written stay in the output, that value among them as "
                          "the server gave it.";
  sendMessage(db, msg.c_str());
  return kResultFetch;
}

}  // namespace

void printRow8(const text *fname, MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data,
               const text *field, int flen, const text *record, int rlen, int batch, int header,
               int fixlen, const text *sedf, const text *sedt, const text *quote, ub4 rowbatch,
               const text *snull, int lnull, char escape, int format, const text *tabname,
               int piecesize, const text *rowpre, int rowprelen, const text *rowsuf, int rowsuflen,
               const text *colsep, int colseplen, const text *escf, const text *esct,
               const text *sqlexec, int sqlexeclen, const text *prehead, int preheadlen,
               CMDOPTIONS *cmdopts) {
  auto w = std::make_unique<RowWriter>();
  w->db = db;
  chooseLoadEscape(db->conn, &w->loadesc);
  w->stmt = stmt;
  w->data = data;
  w->opts = cmdopts;
  w->stat = statSlot(cmdopts->runstats, cmdopts->slaveid);
  w->fname = fname;
  w->field = field;
  w->flen = flen;
  w->record = record;
  w->rlen = rlen;
  w->fixlen = fixlen;
  w->quote = quote;
  w->quotelen = static_cast<int>(std::strlen(reinterpret_cast<const char *>(quote)));
  w->snull = snull;
  w->lnull = lnull;
  w->format = format;
  if (format == 3) {
    escapeSeparatorForLoadData(&w->loadesc, field, flen);
    escapeSeparatorForLoadData(&w->loadesc, record, rlen);
    // A quote of the user's own encloses values: inside them it is escaped.
    escapeSeparatorForLoadData(&w->loadesc, quote, w->quotelen);
  }
  w->rowpre = rowpre;
  w->rowprelen = rowprelen;
  w->rowsuf = rowsuf;
  w->rowsuflen = rowsuflen;
  w->colsep = colsep;
  w->colseplen = colseplen;
  w->colsepBlankOnly = colseplen == 1 && colsep[0] == ' ';
  w->sqlexec = sqlexec;
  w->sqlexeclen = sqlexeclen;
  w->crackkey = cmdopts->crackkey;
  w->rowbatch = rowbatch == 0 ? 1 : rowbatch;
  w->batch = batch;
  w->piecesize = piecesize;
  buildReplaceTable(&w->replace, sedf, sedt);
  buildEscapeTable(&w->escapes, escape, escf, esct, countEscapePairs(escf, esct),
                   usesDoubleByteRule(reinterpret_cast<const char *>(cmdopts->charset)));

  // Learned before the execution, while the connection is free; layout 1
  // needs the columns' own character sets for its values.
  int rc = 0;
  if (cmdopts->knownconv != nullptr) {
    w->conv = *cmdopts->knownconv;
  } else {
    rc = planConvCheck(db, reinterpret_cast<const char *>(cmdopts->query), stmt,
                       cmdopts->format == 1, &w->conv);
  }
  if (rc == 0 && cmdopts->format == 1) rc = checkQuotableNames(db, data);
  if (rc != 0) {
    db->return_code = rc;
    return;
  }
  w->usingTail = std::string(" USING ") + w->conv.results + ")";

  getInsertSQL(data, &w->head, tabname, cmdopts->format, cmdopts->sqlhint);
  if (cmdopts->format == 1 && cmdopts->update == 1) getDuplicateSQL(data, &w->dupsql);
  planColumns(w.get(), sedf, sedt, escape);

  // The buffer holds 4 MiB, or more when a single column's text could need
  // more room than that (long values escaped or written in hexadecimal).
  size_t widest = w->head.size() + w->dupsql.size() + 64;
  for (const ColumnPlan &p : w->plans) widest = std::max(widest, p.reserve);
  w->iosize = std::max(kIoBufSize, widest + rowprelen + rowsuflen + rlen + sqlexeclen + 64);
  w->roomPerRow = w->rowReserve <= w->iosize / 4;
  w->iobufHolder.reset(static_cast<text *>(std::malloc(w->iosize)));
  w->iobuf = w->iobufHolder.get();
  if (w->iobuf == nullptr) {
    sendMessage(db, "ERROR -- cannot allocate the output buffer.");
    db->return_code = kResultMemory;
    return;
  }

  const char *fn = reinterpret_cast<const char *>(fname);
  w->isstdout = std::strcmp(fn, "-") == 0;
  w->gzipmode = w->isstdout ? kCompressNone : compressionOf(fname);
  // The first file is opened now, so that a name that cannot be written
  // fails before the server works, but an earlier file of that name keeps
  // its bytes until the statement has run: a statement that fails leaves
  // it as it was.
  rc = openPiece(w.get(), true);
  if (rc != 0) {
    db->return_code = rc;
    return;
  }

  if (!fixlen && header == 1) {
    buildHeaderLine(w.get(), prehead, preheadlen);
    append(w.get(), w->headerLine.data(), w->headerLine.size());
    w->headerWritten = true;
  }

  unsigned long st_type = CURSOR_TYPE_NO_CURSOR;
  unsigned long st_prefetch_rows = std::min<unsigned long>(500, data->DEFAULT_ARRAY_SIZE);
  mysql_stmt_attr_set(stmt, STMT_ATTR_CURSOR_TYPE, &st_type);
  mysql_stmt_attr_set(stmt, STMT_ATTR_PREFETCH_ROWS, &st_prefetch_rows);

  auto landing = std::make_unique<Landing>();
  if (checkStmtCounts(db, stmt, -1, data->colcount, "the query") != 0 ||
      bindLanding(stmt, data, landing.get()) != 0 || mysql_stmt_execute(stmt) != 0) {
    myStmtError8(db, stmt);
    sendMessage(db, "ERROR -- the query could not be executed; nothing was unloaded.");
    forgetOutputFile(cmdopts->stopwatch);
    w->outOpen = false;
    abandonOutput(db, &w->out);
    db->return_code = kResultExecute;
    return;
  }
  if ((rc = emptyPiece(w.get())) != 0) {
    forgetOutputFile(cmdopts->stopwatch);
    w->outOpen = false;
    closeOutput(db, &w->out);
    db->return_code = rc;
    return;
  }

  if (!w->isstdout) printRowInfo(db, 0, 0);
  w->splitmb = static_cast<float>(piecesize);

  rc = runBatches(w.get(), *landing);
  if (rc == 0) rc = checkValueWarnings(db, stmt);
  if (rc == kResultWrite || rc == kResultOpen) {
    // The output is unusable: release it without writing anything more.
    if (w->outOpen) {
      w->outOpen = false;
      closeOutput(db, &w->out);
    }
    db->return_code = rc;
    return;
  }
  // The end of the result, or a failed fetch: what was gathered goes out.
  int endrc = flushOutput(w.get(), true);
  if (endrc == 0 && !w->isstdout && w->trows % w->rowbatch != 0) {
    printRowInfo(db, w->trows, w->writemb);
  }
  if (endrc == 0) {
    endrc = closePiece(w.get());
  } else if (w->outOpen) {
    w->outOpen = false;
    closeOutput(db, &w->out);
  }
  if (endrc == 0 && !w->isstdout) {
    sendClosingLine(w.get());
    if (db->fp_log) std::fflush(db->fp_log);
  }
  cmdopts->rowsdone = w->trows;
  // Only a complete result tells how many "?" the server put in.
  if (rc == 0 && endrc == 0) endrc = finishConvCheck(db, stmt, &w->conv);
  if (rc != 0) {
    db->return_code = rc;
  } else if (endrc != 0) {
    db->return_code = endrc;
  }
}
