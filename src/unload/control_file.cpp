// The SQL*Loader control file written beside a delimited or fixed-width
// unload: a suggested Oracle CREATE TABLE as comments, then the loader
// directives. The whole text is composed first and written in one go.
#include "unload/control_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "db/sql_names.h"
#include "rowdrain/result_codes.h"
#include "rowdrain/run_guards.h"
#include "rowdrain/version.h"
#include "unload/output_file.h"

namespace {

void appendf(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string *out, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) out->append(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

void appendText(std::string *out, const text *s, size_t cap) {
  out->append(reinterpret_cast<const char *>(s), strnlen(reinterpret_cast<const char *>(s), cap));
}

void appendHex(std::string *out, const text *bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out->push_back(kHex[bytes[i] >> 4]);
    out->push_back(kHex[bytes[i] & 15]);
  }
}

// Names in the loader's own quoting: bare when regular, else in double
// quotes; the table name as the user wrote it, part by part.
std::string columnName(const COLUMN *col) {
  std::string name;
  appendPlainName(&name, col->buf, col->buflen);
  return name;
}

std::string tableName(const text *tabname) {
  std::string name;
  const char *t = reinterpret_cast<const char *>(tabname);
  appendPlainUserName(&name, t, strnlen(t, sizeof(CMDOPTIONS::tabname)));
  return name;
}

// Text inside the commented CREATE TABLE: a line feed in it must not end the
// comment, so the next line is marked as comment too.
void appendCommented(std::string *out, const std::string &s) {
  for (char c : s) {
    out->push_back(c);
    if (c == '\n') out->append("--");
  }
}

const char *oracleTypeWord(ub4 type) {
  switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_NEWDECIMAL:
      return "NUMBER";
    case MYSQL_TYPE_TINY:
      return "NUMBER(4)";
    case MYSQL_TYPE_SHORT:
      return "NUMBER(8)";
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
      return "NUMBER(12)";
    case MYSQL_TYPE_LONGLONG:
      return "NUMBER(24)";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
      return "DATE";
    default:
      return nullptr;  // VARCHAR2 of the slot width
  }
}

// The text width of a binary column written as digits (binary=hex or
// base64), or 0 when the column goes as it is.
unsigned long long digitWidth(const COLUMN *col, int binmode) {
  if (!col->isbinary) return 0;
  if (binmode == kBinaryHex) return 2ull * col->dsize;
  if (binmode == kBinaryBase64) return 4ull * ((col->dsize + 2ull) / 3);
  return 0;
}

void appendCreateTable(std::string *out, const TABLEDATA *data, const text *tabname, int binmode) {
  out->append("--  CREATE TABLE ");
  appendCommented(out, tableName(tabname));
  out->append(" (\n");
  for (int c = 0; c < data->colcount; ++c) {
    const COLUMN *col = data->cols[c];
    if (c > 0) out->append(",\n");
    out->append("--    ");
    appendCommented(out, columnName(col));
    const char *word = oracleTypeWord(col->oldtype);
    if (digitWidth(col, binmode) != 0) {
      // Oracle's RAW holds at most 2000 bytes.
      if (col->dsize <= 2000) {
        appendf(out, " RAW(%u)", col->dsize);
      } else {
        out->append(" BLOB");
      }
    } else if (word != nullptr) {
      out->push_back(' ');
      out->append(word);
    } else {
      appendf(out, " VARCHAR2(%u)", col->dsize);
    }
  }
  if (data->colcount > 0) out->push_back('\n');
  out->append("--  );\n");
}

void appendFieldList(std::string *out, const TABLEDATA *data, bool fixed, int binmode) {
  unsigned long long first = 1;  // position counter of the fixed-width form
  for (int c = 0; c < data->colcount; ++c) {
    const COLUMN *col = data->cols[c];
    const std::string name = columnName(col);
    const unsigned long long last = first + col->dsize - 1;
    if (c > 0) out->append(",\n");
    out->append("  ");
    out->append(name);
    if (fixed) appendf(out, " POSITION(%llu:%llu)", first, last);
    const unsigned long long digits = fixed ? 0 : digitWidth(col, binmode);
    if (digits != 0) {
      // The digits become bytes again as the loader stores them.
      appendf(out, " CHAR(%llu)", digits);
      out->append(binmode == kBinaryHex ? " \"HEXTORAW(:"
                                        : " \"UTL_ENCODE.BASE64_DECODE(UTL_RAW.CAST_TO_RAW(:");
      out->append(name);
      out->append(binmode == kBinaryHex ? ")\"" : "))\"");
      out->append(" NULLIF ");
      out->append(name);
      out->append("=BLANKS");
      first += col->dsize;
      continue;
    }
    switch (col->oldtype) {
      case MYSQL_TYPE_DATE:
        out->append(fixed ? " DATE \"YYYY-MM-DD\"" : " DATE \"YYYY-MM-DD HH24:MI:SS\"");
        break;
      case MYSQL_TYPE_TIMESTAMP:
      case MYSQL_TYPE_DATETIME:
        out->append(" DATE \"YYYY-MM-DD HH24:MI:SS\"");
        break;
      default:
        appendf(out, " CHAR(%u)", col->dsize);
        break;
    }
    out->append(" NULLIF ");
    out->append(name);
    out->append("=BLANKS");
    first += col->dsize;
  }
}

// The data file as the control file names it: the one file a run without
// pieces writes, its pattern expanded as the output's first name is (an
// append file without its "+"); a split, a run cut into pieces, a command
// and standard output keep the pattern as given.
std::string dataFileName(const CMDOPTIONS *o) {
  // The clock reading the row writer names its first file by.
  const time_t now = o->filetime != 0 ? o->filetime : time(nullptr);
  const std::string pattern(reinterpret_cast<const char *>(o->fname),
                            strnlen(reinterpret_cast<const char *>(o->fname), sizeof o->fname));
  // A split writes one file per worker.
  if (cutsIntoPieces(o) || splitKind(o) != 0 || o->loaduser[0] != 0 || pattern.empty() ||
      pattern[0] == '-')
    return pattern;
  text name[kNameMax];
  if (expandFileName(o->fname, name, 1, o->slaveid, now) < 0) return pattern;
  const char *n = reinterpret_cast<const char *>(name);
  return n[0] == '+' ? n + 1 : n;
}

std::string composeControlFile(const TABLEDATA *data, const CMDOPTIONS *o) {
  const size_t fieldlen = strnlen(reinterpret_cast<const char *>(o->field), sizeof o->field);
  const bool fixed = o->field[0] == ' ';
  size_t rlen = o->rlen < 0 ? 0 : static_cast<size_t>(o->rlen);
  if (rlen > sizeof o->record) rlen = sizeof o->record;

  std::string out;
  out.append("--\n-- ROWDRAIN: Fast Text Unloader (GZIP), Release ");
  out.append(kRowdrainVersion);
  out.append("\n--\n");
  const int binmode = fixed ? 0 : o->binmode;
  appendCreateTable(&out, data, o->tabname, binmode);
  out.append("--\n");
  if (o->header && !fixed) {
    appendf(&out, "OPTIONS(BINDSIZE=%d,READSIZE=%d,SKIP=1,ERRORS=-1,ROWS=50000)\n", o->buffer,
            o->buffer);
  } else {
    appendf(&out, "OPTIONS(BINDSIZE=%d,READSIZE=%d,ERRORS=-1,ROWS=50000)\n", o->buffer, o->buffer);
  }
  out.append("LOAD DATA\n");
  // Between single quotes, or double ones for a name that holds a single
  // quote (a name with both, or a line break, is refused before the run).
  const std::string infile = dataFileName(o);
  const char q = infile.find('\'') != std::string::npos ? '"' : '\'';
  out.append("INFILE ");
  out.push_back(q);
  out.append(infile);
  out.push_back(q);
  if (fixed) {
    unsigned long long reclen = rlen;
    for (int c = 0; c < data->colcount; ++c) reclen += data->cols[c]->dsize;
    appendf(&out, " \"FIX %llu\"\n", reclen);
  } else {
    out.append(" \"STR X'");
    appendHex(&out, o->record, rlen);
    out.append("'\"\n");
  }
  appendText(&out, o->tabmode, sizeof o->tabmode);
  out.append(" INTO TABLE ");
  out.append(tableName(o->tabname));
  out.append("\nFIELDS TERMINATED BY X'");
  appendHex(&out, o->field, fieldlen);
  out.append("'");
  if (!fixed && o->quote[0] != 0) {
    // Between single quotes as written; one that holds a single quote or a
    // byte that is no printable character, in hexadecimal as the separators.
    const size_t qlen = strnlen(reinterpret_cast<const char *>(o->quote), sizeof o->quote);
    bool plain = true;
    for (size_t i = 0; i < qlen; ++i) {
      const text c = o->quote[i];
      if (c == '\'' || c < 0x20 || c >= 0x7f) plain = false;
    }
    if (plain) {
      out.append(" OPTIONALLY ENCLOSED BY '");
      appendText(&out, o->quote, sizeof o->quote);
    } else {
      out.append(" OPTIONALLY ENCLOSED BY X'");
      appendHex(&out, o->quote, qlen);
    }
    out.append("' ");
  }
  out.append(" TRAILING NULLCOLS \n(\n");
  appendFieldList(&out, data, fixed, binmode);
  out.append("\n)\n");
  return out;
}

}  // namespace

int writeControlFile(MYDATABASE *db, const TABLEDATA *data, const CMDOPTIONS *cmdopts) {
  if (cmdopts->tabname[0] == 0 || cmdopts->format != 0 || cmdopts->slaveid != 1) return 0;
  char name[256];
  if (cmdopts->ctlfname[0] != 0) {
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof cmdopts->ctlfname),
                  reinterpret_cast<const char *>(cmdopts->ctlfname));
  } else {
    std::snprintf(name, sizeof name, "%.*s_sqlldr.ctl", static_cast<int>(sizeof cmdopts->tabname),
                  reinterpret_cast<const char *>(cmdopts->tabname));
  }
  const std::string content = composeControlFile(data, cmdopts);

  // A control file that cannot be written is reported, but the unload it
  // describes goes on: the data file is the point of the run. The run ends
  // with kResultWrite all the same, and no part of the file stays to be
  // taken for a whole one.
  const char *step = nullptr;  // the failed step, null when all went well
  int err = 0;
  FILE *fp = std::fopen(name, "wb");
  bool regular = false;  // only a regular file is removed again, never a device
  if (fp == nullptr) {
    step = "open";
    err = errno;
  } else {
    struct stat st {};
    regular = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
    errno = 0;
    if (std::fwrite(content.data(), 1, content.size(), fp) != content.size()) {
      step = "write";
      err = errno;
    }
    if (std::fclose(fp) != 0 && step == nullptr) {
      step = "close";
      err = errno;
    }
  }
  if (step == nullptr) return 0;
  if (regular) ::unlink(name);
  if (db == nullptr || db->msgfunc == nullptr) return kResultWrite;
  char msg[512];
  std::snprintf(msg, sizeof msg, "ERROR -- Cannot %s control file %s : %s", step, name,
                std::strerror(err != 0 ? err : EIO));
  db->msgfunc(db->context, reinterpret_cast<text *>(msg));
  return kResultWrite;
}
