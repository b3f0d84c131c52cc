// The row writer: executes the prepared statement, fetches batch after batch
// into the column slots and assembles every row of every layout in one output
// buffer, which goes out in large blocks through the output layer. Escaping,
// statement heads and file handling are its neighbours' work.
#include "unload/row_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rowdrain/result_codes.h"
#include "tarndes3/scramble.h"
#include "unload/conv_check.h"
#include "unload/field_escape.h"
#include "unload/load_escape.h"
#include "unload/output_file.h"
#include "unload/sql_statement.h"

namespace {

constexpr size_t kIoBufSize = 4194304;  // 4 MiB
const char kHexDigits[] = "0123456789abcdef";

// How the text of one column's values is produced, decided before the loop.
enum ValueKind {
  kValueCopy,      // the bytes as fetched
  kValueEscape,    // through the escape lists
  kValueHex,       // unhex('...') digits of layout 1
  kValueLibEscape  // mysql_real_escape_string of layout 3
};

struct ColumnPlan {
  const COLUMN *col;
  ValueKind kind;
  bool translate;  // sedf/sedt apply
  bool quoted;     // the quote string goes around the value
  bool pad;        // fixed width: the value takes exactly dsize bytes
  bool padNull;    // fixed width: so does the NULL text
  size_t reserve;  // the most bytes this column can add to a row
};

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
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
  const text *sedf;
  const text *sedt;
  const text *quote;
  int quotelen;
  const text *snull;
  int lnull;
  char escape;
  int format;
  const text *rowpre;
  int rowprelen;
  const text *rowsuf;
  int rowsuflen;
  const text *colsep;
  int colseplen;
  bool colsepBlankOnly;
  const text *escf;
  const text *esct;
  int esclen;
  int dbcs;  // the session's text keeps two-byte characters whole (GBK, Big5)
  const text *sqlexec;
  int sqlexeclen;
  const ub1 *crackkey;
  int gzipmode;
  int isstdout;
  ub4 rowbatch;
  int batch;
  int piecesize;
  LOADESCAPE loadesc;  // layout 3: the session's character set, for escaping

  std::string head;    // statement head
  std::string dupsql;  // duplicate-key clause, empty unless asked
  std::string headerLine;
  bool headerWritten = false;
  std::vector<ColumnPlan> plans;

  std::unique_ptr<text, FreeDeleter> iobufHolder;
  text *iobuf = nullptr;
  size_t iosize = 0;
  size_t iopos = 0;

  CONVCHECK conv;  // characters the session's set cannot hold

  OUTSTREAM out{};
  bool outOpen = false;
  bool stmtOpen = false;  // layout 1: a statement head has been written
  ub8 trows = 0;
  int bcount = 1;
  float writemb = 0;
  float splitmb = 0;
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
  }
  std::memmove(w->iobuf, w->iobuf + n, w->iopos - n);
  w->iopos -= n;
  return 0;
}

// Makes sure that `need` more bytes fit into the buffer.
int ensureRoom(RowWriter *w, size_t need) {
  if (w->iopos + need < w->iosize) return 0;
  return flushOutput(w, false);
}

int openPiece(RowWriter *w) {
  int rc = openOutput(w->db, &w->out, w->fname, w->bcount, w->opts->slaveid, w->isstdout,
                      w->gzipmode, w->opts->zthreads);
  if (rc != 0) return rc;
  w->outOpen = true;
  return 0;
}

int closePiece(RowWriter *w) {
  w->outOpen = false;
  return closeOutput(w->db, &w->out);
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

// The progress line and the cut by row count or size, after every row.
int checkProgress(RowWriter *w) {
  if (w->isstdout) return 0;
  if (w->trows % w->rowbatch == 0) {
    printRowInfo(w->db, w->trows, w->writemb);
    if (w->batch == 1 || w->writemb > w->splitmb) return cutFile(w);
  } else if (w->writemb > w->splitmb) {
    return cutFile(w);
  }
  return 0;
}

void appendHex(RowWriter *w, const text *src, size_t len) {
  text *dst = w->iobuf + w->iopos;
  for (size_t i = 0; i < len; ++i) {
    dst[2 * i] = kHexDigits[src[i] >> 4];
    dst[2 * i + 1] = kHexDigits[src[i] & 15];
  }
  w->iopos += 2 * len;
}

int writeRow(RowWriter *w, int r) {
  const int format = w->format;
  int rc;
  if (format == 2) {
    if ((rc = ensureRoom(w, w->head.size())) != 0) return rc;
    append(w, w->head.data(), w->head.size());
  }
  if ((rc = ensureRoom(w, w->rowprelen + 10)) != 0) return rc;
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
  for (size_t c = 0; c < ncols; ++c) {
    const ColumnPlan &p = w->plans[c];
    const COLUMN *col = p.col;
    text *value = col->colbuf + static_cast<size_t>(r) * col->dsize;
    size_t len = col->length[r];
    const bool isnull = col->is_null[r];
    if ((rc = ensureRoom(w, p.reserve)) != 0) return rc;
    if (c > 0 && !w->fixlen) append(w, w->field, w->flen);
    if (w->colseplen > 0) {
      if (w->colsepBlankOnly) {
        appendByte(w, ' ');
      } else {
        append(w, col->buf, col->buflen);
        append(w, w->colsep, w->colseplen);
      }
    }
    if (isnull) {
      if (p.padNull) {
        size_t n = std::min<size_t>(w->lnull, col->dsize);
        append(w, w->snull, n);
        appendBlanks(w, col->dsize - n);
      } else if (w->lnull > 0) {
        append(w, w->snull, w->lnull);
      }
      continue;
    }
    if (p.translate) replaceBuffer(value, static_cast<int>(len), w->sedf, w->sedt);
    if (p.kind == kValueHex) append(w, "unhex(", 6);
    if (p.quoted) append(w, w->quote, w->quotelen);
    size_t start = w->iopos;
    switch (p.kind) {
      case kValueHex:
        appendHex(w, value, len);
        break;
      case kValueLibEscape:
        w->iopos += escapeForLoadData(&w->loadesc, w->iobuf + w->iopos, value, len);
        break;
      case kValueEscape:
        w->iopos +=
            static_cast<size_t>(copyBufferEscape(w->iobuf + w->iopos, value, static_cast<int>(len),
                                                 w->escape, w->escf, w->esct, w->esclen, w->dbcs));
        break;
      case kValueCopy:
        append(w, value, len);
        break;
    }
    if (p.pad) {
      // Exactly dsize bytes: shorter text is padded with blanks, longer
      // (escaped) text is cut.
      size_t written = w->iopos - start;
      if (written < col->dsize) {
        appendBlanks(w, col->dsize - written);
      } else {
        w->iopos = start + col->dsize;
      }
    }
    if (p.quoted) append(w, w->quote, w->quotelen);
    if (p.kind == kValueHex) appendByte(w, ')');
  }

  if ((rc = ensureRoom(w, w->rlen + 16 + w->rowsuflen + w->sqlexeclen)) != 0) return rc;
  if (format == 1) {
    appendByte(w, ')');
  } else if (format == 2) {
    appendByte(w, ')');
    append(w, w->sqlexec, w->sqlexeclen);
    appendByte(w, '\n');
  } else {
    if (w->rowsuflen > 0) append(w, w->rowsuf, w->rowsuflen);
    append(w, w->record, w->rlen);
  }
  return 0;
}

void planColumns(RowWriter *w) {
  const bool hexLayout = w->format == 1;
  const bool libLayout = w->format == 3;
  const bool listEscape = w->format != 3 && w->escape != ' ';
  const int replacecount = countReplacePairs(w->sedf, w->sedt);
  size_t fixedParts = w->flen + w->colseplen + 2 * static_cast<size_t>(w->quotelen) + 16 +
                      static_cast<size_t>(w->lnull);
  for (int c = 0; c < w->data->colcount; ++c) {
    const COLUMN *col = w->data->cols[c];
    ColumnPlan p{};
    p.col = col;
    const bool plainType = isNumericType(col->oldtype) || isTemporalType(col->oldtype);
    if (hexLayout && col->raw) {
      p.kind = kValueHex;
    } else if (libLayout && col->raw) {
      p.kind = kValueLibEscape;
    } else if (listEscape && !plainType && !(col->raw && hexLayout)) {
      p.kind = kValueEscape;
    } else {
      p.kind = kValueCopy;
    }
    p.translate = replacecount > 0 && col->quote;
    p.quoted = w->quotelen > 0 && !w->fixlen && col->quote;
    // Layout 3 values and layout 1 hexadecimal values keep their own length.
    p.pad = w->fixlen && !libLayout && (p.kind == kValueCopy || p.kind == kValueEscape);
    p.padNull = w->fixlen;
    // Escaped, hexadecimal and library-escaped text take at most twice the
    // value (plus one byte for the library's terminator).
    p.reserve = fixedParts + col->buflen + 2 * static_cast<size_t>(col->dsize) + 1;
    w->plans.push_back(p);
  }
}

void buildHeaderLine(RowWriter *w, const text *prehead, int preheadlen) {
  std::string &h = w->headerLine;
  h.assign(reinterpret_cast<const char *>(w->rowpre), w->rowprelen);
  for (int c = 0; c < w->data->colcount; ++c) {
    if (c > 0) h.append(reinterpret_cast<const char *>(w->field), w->flen);
    h.append(reinterpret_cast<const char *>(prehead), preheadlen);
    h.append(w->data->cols[c]->buf, w->data->cols[c]->buflen);
  }
  h.append(reinterpret_cast<const char *>(w->rowsuf), w->rowsuflen);
  h.append(reinterpret_cast<const char *>(w->record), w->rlen);
}

// A fetch that did not succeed: the statement's and the connection's errors,
// and for truncation the column whose value did not fit its slot.
void reportFetchFailure(RowWriter *w, int rc, ub8 rowsBefore) {
  myStmtError8(w->db, w->stmt);
  myError8(w->db);
  char msg[512];
  if (rc == MYSQL_DATA_TRUNCATED) {
    const ub4 last = w->data->DEFAULT_ARRAY_SIZE - 1;
    const char *name = "?";
    unsigned long full = 0, room = 0;
    for (int c = 0; c < w->data->colcount; ++c) {
      const COLUMN *col = w->data->cols[c];
      if (!col->is_null[last] && col->length[last] > col->dsize) {
        name = col->buf;
        full = col->length[last];
        room = col->dsize;
        break;
      }
    }
    std::snprintf(msg, sizeof msg,
                  "ERROR -- a value of column %s is %lu bytes long, more than its %lu-byte "
                  "buffer (after %llu rows); nothing more was unloaded. Raise long= for long "
                  "columns.",
                  name, full, room, static_cast<unsigned long long>(rowsBefore));
  } else {
    std::snprintf(msg, sizeof msg,
                  "ERROR -- fetching rows failed after %llu rows; the output is incomplete.",
                  static_cast<unsigned long long>(rowsBefore));
  }
  sendMessage(w->db, msg);
}

// The batches: fetch, assemble, check progress. Returns the first failure.
int runBatches(RowWriter *w) {
  TABLEDATA *data = w->data;
  const ub4 N = data->DEFAULT_ARRAY_SIZE;
  ub8 total = 0;
  for (;;) {
    int frc = fetchBatch(w->stmt, data);
    if (frc != 0 && frc != MYSQL_NO_DATA) {
      reportFetchFailure(w, frc, total);
      return kResultFetch;
    }
    countConvMarks(&w->conv, data);
    const int rows = data->rows;
    for (int r = 0; r < rows; ++r) {
      int rc;
      if (w->format == 1 && !w->stmtOpen) {
        if ((rc = ensureRoom(w, w->head.size())) != 0) return rc;
        append(w, w->head.data(), w->head.size());
        rc = writeRow(w, r);
        w->stmtOpen = true;
      } else {
        rc = writeRow(w, r);
      }
      if (rc != 0) return rc;
      w->trows += 1;
      total += 1;
      if ((rc = checkProgress(w)) != 0) return rc;
    }
    if (w->format == 1 && w->stmtOpen) {
      int rc = ensureRoom(w, w->dupsql.size() + w->sqlexeclen + 2);
      if (rc != 0) return rc;
      appendStatementEnd(w);
    }
    if (static_cast<ub4>(rows) != N || frc == MYSQL_NO_DATA) return 0;
  }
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
  w->fname = fname;
  w->field = field;
  w->flen = flen;
  w->record = record;
  w->rlen = rlen;
  w->fixlen = fixlen;
  w->sedf = sedf;
  w->sedt = sedt;
  w->quote = quote;
  w->quotelen = static_cast<int>(std::strlen(reinterpret_cast<const char *>(quote)));
  w->snull = snull;
  w->lnull = lnull;
  w->escape = escape;
  w->format = format;
  w->rowpre = rowpre;
  w->rowprelen = rowprelen;
  w->rowsuf = rowsuf;
  w->rowsuflen = rowsuflen;
  w->colsep = colsep;
  w->colseplen = colseplen;
  w->colsepBlankOnly = colseplen == 1 && colsep[0] == ' ';
  w->escf = escf;
  w->esct = esct;
  w->esclen = countEscapePairs(escf, esct);
  // The values arrive in the session's character set: only in a two-byte
  // set may an ASCII byte belong to the character before it.
  w->dbcs = usesDoubleByteRule(db->conn ? mysql_character_set_name(db->conn) : nullptr);
  w->sqlexec = sqlexec;
  w->sqlexeclen = sqlexeclen;
  w->crackkey = cmdopts->crackkey;
  w->rowbatch = rowbatch == 0 ? 1 : rowbatch;
  w->batch = batch;
  w->piecesize = piecesize;

  getInsertSQL(data, &w->head, tabname, cmdopts->format, cmdopts->sqlhint);
  if (cmdopts->format == 1 && cmdopts->update == 1) getDuplicateSQL(data, &w->dupsql);
  planColumns(w.get());

  // The buffer holds 4 MiB, or more when a single column's text could need
  // more room than that (long values escaped or written in hexadecimal).
  size_t widest = w->head.size() + w->dupsql.size() + 64;
  for (const ColumnPlan &p : w->plans) widest = std::max(widest, p.reserve);
  w->iosize = std::max(kIoBufSize, widest + rowprelen + rowsuflen + rlen + sqlexeclen + 64);
  w->iobufHolder.reset(static_cast<text *>(std::malloc(w->iosize)));
  w->iobuf = w->iobufHolder.get();
  if (w->iobuf == nullptr) {
    sendMessage(db, "ERROR -- cannot allocate the output buffer.");
    db->return_code = kResultMemory;
    return;
  }

  const char *fn = reinterpret_cast<const char *>(fname);
  w->isstdout = std::strcmp(fn, "-") == 0;
  w->gzipmode = !w->isstdout && isGzipName(fname);
  int rc = openPiece(w.get());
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

  std::unique_ptr<MYSQL_BIND, FreeDeleter> rowbind(
      static_cast<MYSQL_BIND *>(std::calloc(data->colcount, sizeof(MYSQL_BIND))));
  if (!rowbind) {
    sendMessage(db, "ERROR -- cannot allocate the result bind records.");
    closePiece(w.get());
    db->return_code = kResultMemory;
    return;
  }
  // Learned before the execution, while the connection is free.
  if ((rc = planConvCheck(db, reinterpret_cast<const char *>(cmdopts->query), &w->conv)) != 0) {
    closePiece(w.get());
    db->return_code = rc;
    return;
  }
  if (bindLastSlot(stmt, data, rowbind.get()) != 0 || mysql_stmt_execute(stmt) != 0) {
    myStmtError8(db, stmt);
    sendMessage(db, "ERROR -- the query could not be executed; nothing was unloaded.");
    closePiece(w.get());
    db->return_code = kResultExecute;
    return;
  }

  if (!w->isstdout) printRowInfo(db, 0, 0);
  w->splitmb = static_cast<float>(piecesize);

  rc = runBatches(w.get());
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
  // Only a complete result tells how many "?" the server put in.
  if (rc == 0 && endrc == 0) endrc = finishConvCheck(db, stmt, &w->conv);
  if (rc != 0) {
    db->return_code = rc;
  } else if (endrc != 0) {
    db->return_code = endrc;
  }
}
