// The row writer: executes a prepared statement, fetches batch after batch
// and writes every row in its layout through one output buffer.
#pragma once

#include "db/columns.h"

void printRow8(const text *fname, MYDATABASE *db, MYSQL_STMT *stmt, TABLEDATA *data,
               const text *field, int flen, const text *record, int rlen, int batch, int header,
               int fixlen, const text *sedf, const text *sedt, const text *quote, ub4 rowbatch,
               const text *snull, int lnull, char escape, int format, const text *tabname,
               int piecesize, const text *rowpre, int rowprelen, const text *rowsuf, int rowsuflen,
               const text *colsep, int colseplen, const text *escf, const text *esct,
               const text *sqlexec, int sqlexeclen, const text *prehead, int preheadlen,
               CMDOPTIONS *cmdopts);
