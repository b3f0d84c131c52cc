/* The server's floor for the benchmark: fetches every row of a query over
 * TCP with each column bound in its own binary type (text for the rest) and
 * throws the rows away. No formatting and no writing: what remains is the
 * server's and the protocol's time, which no unloading client can beat.
 *   fetch_floor PORT DATABASE QUERY [HOST]   (HOST: default 127.0.0.1) */
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxCols = 256, kSlot = 4096 };

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: fetch_floor PORT DATABASE QUERY [HOST]\n");
    return 2;
  }
  MYSQL *conn = mysql_init(NULL);
  if (conn == NULL ||
      !mysql_real_connect(conn, argc == 5 ? argv[4] : "127.0.0.1", "root", "", argv[2],
                          (unsigned)atoi(argv[1]), NULL, 0)) {
    fprintf(stderr, "connect: %s\n", conn ? mysql_error(conn) : "no memory");
    return 1;
  }
  MYSQL_STMT *stmt = mysql_stmt_init(conn);
  if (stmt == NULL || mysql_stmt_prepare(stmt, argv[3], strlen(argv[3])) != 0) {
    fprintf(stderr, "prepare: %s\n", stmt ? mysql_stmt_error(stmt) : "no memory");
    return 1;
  }
  MYSQL_RES *meta = mysql_stmt_result_metadata(stmt);
  unsigned n = meta ? mysql_num_fields(meta) : 0;
  if (n == 0 || n > kMaxCols) {
    fprintf(stderr, "the query must return 1 to %d columns\n", kMaxCols);
    return 1;
  }
  static MYSQL_BIND binds[kMaxCols];
  static char slots[kMaxCols][kSlot];
  static unsigned long lengths[kMaxCols];
  static my_bool nulls[kMaxCols], errors[kMaxCols];
  for (unsigned i = 0; i < n; ++i) {
    MYSQL_FIELD *f = mysql_fetch_field_direct(meta, i);
    enum enum_field_types t = MYSQL_TYPE_STRING;
    switch (f->type) {
      case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_DOUBLE: case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME:
        t = f->type;
        break;
      case MYSQL_TYPE_TIMESTAMP:
        t = MYSQL_TYPE_DATETIME;
        break;
      default:
        break;
    }
    binds[i].buffer_type = t;
    binds[i].buffer = slots[i];
    binds[i].buffer_length = kSlot;
    binds[i].length = &lengths[i];
    binds[i].is_null = &nulls[i];
    binds[i].error = &errors[i];
    binds[i].is_unsigned = (f->flags & UNSIGNED_FLAG) != 0;
  }
  mysql_free_result(meta);
  if (mysql_stmt_bind_result(stmt, binds) != 0 || mysql_stmt_execute(stmt) != 0) {
    fprintf(stderr, "execute: %s\n", mysql_stmt_error(stmt));
    return 1;
  }
  unsigned long long rows = 0;
  int rc;
  while ((rc = mysql_stmt_fetch(stmt)) == 0 || rc == MYSQL_DATA_TRUNCATED) ++rows;
  if (rc != MYSQL_NO_DATA) {
    fprintf(stderr, "fetch: %s\n", mysql_stmt_error(stmt));
    return 1;
  }
  printf("%llu\n", rows);
  mysql_stmt_close(stmt);
  mysql_close(conn);
  return 0;
}
