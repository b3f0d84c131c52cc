/* A writer for the benchmark of a split run's snapshot lock: commits small
 * transactions on the benchmark table for a number of seconds, timing each
 * from its first statement to the commit's answer, and prints the count, the
 * median, the 99th percentile and the longest time in milliseconds. A writer
 * that queues behind a read lock shows the stall as its longest commit.
 *   commit_timer PORT DATABASE SECONDS */
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: commit_timer PORT DATABASE SECONDS\n");
    return 2;
  }
  MYSQL *conn = mysql_init(NULL);
  if (conn == NULL || !mysql_real_connect(conn, "127.0.0.1", "root", "", argv[2],
                                          (unsigned)atoi(argv[1]), NULL, 0)) {
    fprintf(stderr, "connect: %s\n", conn ? mysql_error(conn) : "no memory");
    return 1;
  }
  const double end = now_ms() + atof(argv[3]) * 1e3;
  size_t n = 0, cap = 1 << 16;
  double *t = malloc(cap * sizeof *t);
  char sql[128];
  while (now_ms() < end) {
    /* +1 then -1 on the same row: the table is back as it was after every
     * pair of commits. */
    long id = (long)(n / 2 % 1000) + 1;
    snprintf(sql, sizeof sql, "UPDATE bench SET qty = qty %s 1 WHERE id = %ld",
             n % 2 ? "-" : "+", id);
    double t0 = now_ms();
    if (mysql_query(conn, "BEGIN") || mysql_query(conn, sql) || mysql_query(conn, "COMMIT")) {
      fprintf(stderr, "write: %s\n", mysql_error(conn));
      return 1;
    }
    if (n == cap) t = realloc(t, (cap *= 2) * sizeof *t);
    t[n++] = now_ms() - t0;
  }
  if (n == 0) return 1;
  qsort(t, n, sizeof *t, cmp);
  printf("%zu %.3f %.3f %.3f\n", n, t[n / 2], t[(size_t)(n * 0.99)], t[n - 1]);
  mysql_close(conn);
  return 0;
}
