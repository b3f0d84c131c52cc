#!/usr/bin/env python3
"""Benchmark of rowdrain beside the tools a user would pick instead.

Starts its own throwaway MariaDB servers with scripts/testserver.sh, builds a
deterministic table of mixed types and runs the same unload by rowdrain and
by its peers, interleaved in rounds, so that noise falls on all alike. Writes
a Markdown table, the raw figures and a chart under bench/results/.

  bench/run.sh                  # 1,000,000 rows, 5 rounds
  bench/run.sh --rows 5000000   # a bigger table
  bench/run.sh --rounds 11 --cases single,gzip
  bench/run.sh --cases conn     # TLS and compression against a plain session
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESULTS = os.path.join(TOP, "bench", "results")
SERVER = os.path.join(TOP, "scripts", "testserver.sh")

# The table: a BIGINT key and mixed types, about 10% NULLs in every other
# column, texts with commas, quotes, backslashes, tabs, line feeds and empty
# strings. Deterministic: the same rows every time for the same size.
CREATE_TABLE = """
CREATE TABLE {name} (
  id BIGINT NOT NULL PRIMARY KEY,
  qty INT,
  price DECIMAL(12,2),
  ratio DOUBLE,
  note VARCHAR(64),
  created DATETIME,
  day DATE,
  code CHAR(8)
) ENGINE=InnoDB
"""

FILL_ROWS = """
INSERT INTO {name}
SELECT {key},
  IF(s % 10 = 1, NULL, (s * 7919) % 2000001 - 1000000),
  IF(s % 10 = 2, NULL, ((s * 104729) % 100000000) / 100 - 300000),
  IF(s % 10 = 3, NULL, (s % 1000) * 1.25 + s / 7e0),
  CASE WHEN s % 10 = 4 THEN NULL
       WHEN s % 13 = 0 THEN ''
       WHEN s % 13 = 1 THEN CONCAT('a,b "q" ''x'' ', s)
       WHEN s % 13 = 2 THEN CONCAT('back\\\\slash ', s)
       WHEN s % 13 = 3 THEN CONCAT('tab\\there\\nline feed ', s)
       ELSE CONCAT('name-', s, '-', REPEAT(CHAR(97 + s % 26), s % 20)) END,
  IF(s % 10 = 5, NULL, TIMESTAMP('2001-01-01') + INTERVAL (s * 7717) % 700000000 SECOND),
  IF(s % 10 = 6, NULL, DATE('1990-01-01') + INTERVAL (s * 31) % 15000 DAY),
  IF(s % 10 = 7, NULL, CONCAT('C', LPAD(s % 100000, 5, '0')))
FROM (SELECT CAST(seq AS SIGNED) AS s FROM seq_{lo}_to_{hi}) q
"""

# rowdrain writes what SELECT ... INTO OUTFILE writes: tab-separated fields,
# backslash escapes for backslash, tab and line feed, NULL as \N.
ROWDRAIN_TEXT = ["field=0x09", "escape=0x5c", "escf=0x090x0a", "esct=tn", "null=0x5cN"]

# "parallel" holds the server floor; "snapshot" the split's consistency and
# the writers' stall behind its lock; "record" the run record and verify=;
# "conn" runs against a third server with TLS: the same unload and copy in
# clear, over TLS and compressed; "fixed" the fixed costs on a small table;
# "textkeys" the balance of splits on text keys.
ALL_CASES = ["single", "gzip", "parallel", "copy", "skew", "snapshot", "record", "conn", "fixed",
             "textkeys"]

# The split degrees set beside the server floor at the same number of ranges.
FLOOR_DEGREES = (2, 4, 8, 16)

# Text keys of the balance check: a random version-4-like UUID, the server's
# time-based uuid() and a name that repeats, with an index.
TEXT_KEY_TABLES = {
    "bench_uuid": ("CREATE TABLE bench_uuid (k CHAR(36) NOT NULL PRIMARY KEY, v INT) "
                   "ENGINE=InnoDB",
                   "INSERT INTO bench_uuid SELECT INSERT(INSERT(INSERT(INSERT(MD5(seq), 9, 0, "
                   "'-'), 14, 0, '-'), 19, 0, '-'), 24, 0, '-'), seq FROM seq_1_to_{rows}", "k"),
    "bench_tuuid": ("CREATE TABLE bench_tuuid (k CHAR(36) NOT NULL PRIMARY KEY, v INT) "
                    "ENGINE=InnoDB",
                    "INSERT INTO bench_tuuid SELECT UUID(), seq FROM seq_1_to_{rows}", "k"),
    "bench_name": ("CREATE TABLE bench_name (id INT NOT NULL PRIMARY KEY, name VARCHAR(40), "
                   "KEY (name)) ENGINE=InnoDB",
                   "INSERT INTO bench_name SELECT seq, CONCAT(ELT(1 + (seq * 7) % 12, 'Anna', "
                   "'Bernd', 'Carla', 'Dieter', 'Emma', 'Frank', 'Greta', 'Hans', 'Ida', 'Jonas', "
                   "'Klara', 'Lukas'), ' ', ELT(1 + (seq * 13) % 10, 'Schmidt', 'Meyer', "
                   "'Weber', 'Wagner', 'Becker', 'Hoffmann', 'Koch', 'Richter', 'Wolf', "
                   "'Zimmermann'), ' ', seq % 997) FROM seq_1_to_{rows}", "name"),
}
# Only when asked for: a primary and two replicas on this machine, read by
# one split at one replication position.
EXTRA_CASES = ["replicas"]
REPLICA_HOSTS = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]


def log(msg):
    print(msg, flush=True)


def run_sql(server, sql, db=None):
    cmd = ["mariadb", "--no-defaults", "-uroot", "--socket=" + server["SOCKET"], "-N", "-B"]
    if db:
        cmd.append(db)
    out = subprocess.run(cmd, input=sql, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("SQL failed: %s\n%s" % (sql[:200], out.stderr))
    return out.stdout


def start_server(folder, tls=False):
    subprocess.run([SERVER, "start", folder] + (["--tls"] if tls else []), check=True,
                   stdout=subprocess.DEVNULL)
    env = {}
    with open(os.path.join(folder, "server.env")) as f:
        for line in f:
            k, _, v = line.strip().partition("=")
            env[k] = v
    return env


def stop_server(folder):
    subprocess.run([SERVER, "stop", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fill_table(server, name, rows, skewed=False):
    run_sql(server, "CREATE DATABASE IF NOT EXISTS benchdb")
    run_sql(server, "DROP TABLE IF EXISTS %s" % name, "benchdb")
    run_sql(server, CREATE_TABLE.format(name=name), "benchdb")
    step = 1000000
    for lo in range(1, rows + 1, step):
        hi = min(rows, lo + step - 1)
        # Skewed keys: nine rows in ten are dense at the low end, the tenth
        # spread over a range a thousand times wider.
        key = "IF(s % 10 = 0, 1000000000 + s * 1000, s)" if skewed else "s"
        run_sql(server, FILL_ROWS.format(name=name, key=key, lo=lo, hi=hi), "benchdb")
    run_sql(server, "ANALYZE TABLE %s" % name, "benchdb")


class Proc:
    """One process of a case, with its output redirected."""

    def __init__(self, argv, stdin=None, stdout=None):
        self.argv, self.stdin, self.stdout = argv, stdin, stdout


def measure_tool(work):
    """The launcher that reports a command's wait4 figures (bench/measure.c),
    compiled into the work folder."""
    exe = os.path.join(work, "measure")
    if not os.path.exists(exe):
        subprocess.run(["cc", "-O2", "-o", exe, os.path.join(TOP, "bench", "measure.c")],
                       check=True)
    return exe


def commit_timer_tool(work):
    """bench/commit_timer.c, compiled against the client library."""
    exe = os.path.join(work, "commit_timer")
    if not os.path.exists(exe):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libmariadb"],
                               capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", exe, os.path.join(TOP, "bench", "commit_timer.c")] +
                       flags, check=True)
    return exe


def fetch_floor_tool(work):
    """bench/fetch_floor.c, compiled against the client library."""
    exe = os.path.join(work, "fetch_floor")
    if not os.path.exists(exe):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libmariadb"],
                               capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", exe, os.path.join(TOP, "bench", "fetch_floor.c")] +
                       flags, check=True)
    return exe


def run_processes(procs, work, side_by_side=False):
    """Starts the processes as a pipeline (each one's stdout into the next
    one's stdin unless redirected), or side by side with no pipes, each
    through the measuring launcher, and returns (wall seconds, CPU seconds
    summed, largest peak RSS in KiB, exit statuses)."""
    measure = measure_tool(work)
    started = []
    reports = []
    opened = []
    prev_read = None
    t0 = time.perf_counter()
    for i, p in enumerate(procs):
        stdin = prev_read if prev_read is not None else subprocess.DEVNULL
        if p.stdout is not None:
            stdout = open(p.stdout, "wb")
            opened.append(stdout)
            next_read = None
        elif i + 1 < len(procs) and not side_by_side:
            next_read, stdout = os.pipe()
        else:
            stdout = subprocess.DEVNULL
            next_read = None
        report = os.path.join(work, "measure.%d" % i)
        reports.append(report)
        # In the work folder: files a run leaves beside its output (the
        # loader control file of a split) stay out of the project.
        child = subprocess.Popen([measure, report] + p.argv, stdin=stdin, stdout=stdout,
                                 stderr=subprocess.DEVNULL, cwd=work)
        if isinstance(stdout, int) and stdout >= 0:
            os.close(stdout)
        if prev_read is not None:
            os.close(prev_read)
        prev_read = next_read
        started.append(child)
    for child in started:
        child.wait()
    wall = time.perf_counter() - t0
    for f in opened:
        f.close()
    cpu, rss, statuses = 0.0, 0, []
    for child, report in zip(started, reports):
        try:
            with open(report) as f:
                code, user, sys_, maxrss = f.read().split()
            statuses.append(int(code))
            cpu += float(user) + float(sys_)
            rss = max(rss, int(maxrss))
            os.unlink(report)
        except (OSError, ValueError):
            statuses.append(child.returncode if child.returncode else 255)
    return wall, cpu, rss, statuses


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.rowdrain = os.path.join(TOP, "build", "rowdrain")
        self.cases = []  # (name, group, builder, prepare)
        self.results = {}  # name -> list of (wall, cpu, rss)
        self.text_bytes = {}
        self.notes = []
        self.rep = None  # replicas.env of the primary and its replicas
        self.holds = []  # (primary lock ms, [applier stop ms]) of each replica run

    def src_logon(self, table_db="benchdb"):
        return "root@127.0.0.1:%s:%s" % (self.s1["PORT"], table_db)

    def client(self, server, sql):
        return ["mariadb", "--no-defaults", "-uroot", "-h127.0.0.1", "-P" + server["PORT"],
                "--quick", "-B", "-N", "-e", sql]

    def out(self, name):
        return os.path.join(self.work, "out", name)

    # -- the cases ---------------------------------------------------------
    def add(self, name, group, procs, prepare=None, check=None, side_by_side=False):
        self.cases.append((name, group, procs, prepare, check, side_by_side))

    def define(self):
        a = self.args
        rd = self.rowdrain
        sel = "select * from bench"
        has_mydumper = shutil.which("mydumper") is not None
        if not has_mydumper:
            self.notes.append("mydumper is not installed: its cases were left out.")
        cases = set(a.cases)

        def rm(*paths):
            def go():
                for p in paths:
                    if os.path.isdir(p):
                        shutil.rmtree(p)
                    elif os.path.exists(p):
                        os.unlink(p)
            return go

        if "single" in cases:
            self.add("rowdrain", "single",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "query=" + sel,
                                    "file=" + self.out("rd.txt")] + ROWDRAIN_TEXT)],
                     rm(self.out("rd.txt")))
            # The live progress line forced on (its standard error goes to
            # /dev/null here): the counters and the drawing thread cost.
            self.add("rowdrain progress=yes", "single",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "query=" + sel,
                                    "file=" + self.out("rd.progress.txt"), "progress=yes"] +
                                   ROWDRAIN_TEXT)],
                     rm(self.out("rd.progress.txt")))
            self.add("mariadb client", "single",
                     lambda: [Proc(self.client(self.s1, "select * from benchdb.bench"),
                                   stdout=self.out("client.txt"))])
            outfile = self.out("outfile.txt")
            self.add("SELECT INTO OUTFILE", "single",
                     lambda: [Proc(self.client(self.s1, "select * into outfile '%s' from "
                                               "benchdb.bench" % outfile))],
                     rm(outfile))
            if has_mydumper:
                self.add("mydumper -t 1", "single", lambda: [Proc(self.mydumper(1))],
                         rm(self.out("mydumper")))
        if "gzip" in cases:
            self.add("rowdrain gzip", "gzip",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "query=" + sel,
                                    "file=" + self.out("rd.txt.gz")] + ROWDRAIN_TEXT)])
            self.add("mariadb | gzip -6", "gzip",
                     lambda: [Proc(self.client(self.s1, "select * from benchdb.bench")),
                              Proc(["gzip", "-6"], stdout=self.out("client.gz"))])
            if shutil.which("pigz"):
                self.add("mariadb | pigz -6", "gzip",
                         lambda: [Proc(self.client(self.s1, "select * from benchdb.bench")),
                                  Proc(["pigz", "-6"], stdout=self.out("client.pigz.gz"))])
            self.add("rowdrain zstd -3", "gzip",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "query=" + sel,
                                    "file=" + self.out("rd.txt.zst")] + ROWDRAIN_TEXT)])
            if shutil.which("zstd"):
                self.add("mariadb | zstd -3 -T0", "gzip",
                         lambda: [Proc(self.client(self.s1, "select * from benchdb.bench")),
                                  Proc(["zstd", "-3", "-T0", "-q", "-c"],
                                       stdout=self.out("client.zst"))])
        if "parallel" in cases:
            for d in (2, 4, 8):
                # As for the single unload, the last round's files go before
                # the clock starts: truncating files already written back to
                # disk costs 15 to 45 ms inside the run.
                self.add("rowdrain degree %d" % d, "parallel",
                         lambda d=d: [Proc([rd, "user=" + self.src_logon(), "split=bench",
                                            "splitkey=id", "degree=%d" % d,
                                            "file=" + self.out("par_%p.txt")] + ROWDRAIN_TEXT)],
                         rm(*[self.out("par_%d.txt" % i) for i in range(d)]))
                if has_mydumper:
                    self.add("mydumper -t %d" % d, "parallel",
                             lambda d=d: [Proc(self.mydumper(d))], rm(self.out("mydumper")))
            # What the server alone allows: clients that only fetch, one per
            # key range, side by side.
            floor = fetch_floor_tool(self.work)
            # The whole table without a condition, as the single unload reads
            # it: the server's scan of a key range costs more per row.
            self.add("server floor, whole table", "floor",
                     lambda: [Proc([floor, self.s1["PORT"], "benchdb", sel])])
            for d in (1, 4, 8):
                self.add("server floor, %d range%s" % (d, "s" if d > 1 else ""), "floor",
                         lambda d=d: [Proc([floor, self.s1["PORT"], "benchdb", q])
                                      for q in self.range_queries(d)], side_by_side=True)
        if "snapshot" in cases:
            # Degree 8 with each way of consistency; "rowdrain degree 8" of
            # the parallel cases is the default, the table lock.
            for mode in ("table", "server", "no"):
                self.add("rowdrain degree 8, snapshot=%s" % mode, "snapshot",
                         lambda mode=mode: [Proc([rd, "user=" + self.src_logon(), "split=bench",
                                                  "splitkey=id", "degree=8", "snapshot=" + mode,
                                                  "file=" + self.out("snap_%p.txt")] +
                                                 ROWDRAIN_TEXT)],
                         rm(*[self.out("snap_%d.txt" % i) for i in range(8)]))
        if "record" in cases:
            # The run record: its SHA-256 of every file and the server's
            # checksum of every range, beside the same unloads without it;
            # then verify= of the degree 8 record against files and source.
            rec = self.out("rec8.json")
            self.add("rowdrain degree 8 + manifest", "record",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "split=bench",
                                    "splitkey=id", "degree=8", "file=" + self.out("rec_%p.txt"),
                                    "manifest=" + rec] + ROWDRAIN_TEXT)],
                     rm(*[self.out("rec_%d.txt" % i) for i in range(8)]))
            self.add("rowdrain + manifest", "record",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "query=" + sel,
                                    "file=" + self.out("rec1.txt"),
                                    "manifest=" + self.out("rec1.json")] + ROWDRAIN_TEXT)],
                     rm(self.out("rec1.txt")))
            self.add("verify= of degree 8", "record",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "verify=" + rec])])
            self.add("verify= of degree 8, files only", "record",
                     lambda: [Proc([rd, "verify=" + rec, "fileonly=yes"])])
            # verify= cuts the ranges on the key and runs as many sessions
            # as the machine has processors; degree=8 holds it to the
            # record's degree. The single unload's range is cut on the
            # table's integer primary key.
            self.add("verify= of degree 8, 8 sessions", "record",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "verify=" + rec, "degree=8"])])
            self.add("verify= of single", "record",
                     lambda: [Proc([rd, "user=" + self.src_logon(),
                                    "verify=" + self.out("rec1.json")])])
        if "replicas" in cases:
            self.define_replicas(rd)
        if "copy" in cases:
            truncate = lambda: run_sql(self.s2, "TRUNCATE TABLE bench", "benchdb")
            dst = "root@127.0.0.1:%s:benchdb" % self.s2["PORT"]
            self.add("rowdrain copy", "copy",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "load=" + dst,
                                    "table=bench", "query=" + sel])],
                     truncate, self.check_copy)
            copyfile = self.out("copy.txt")

            def out_then_load():
                return [Proc(["sh", "-c",
                              '"$@" -e "select * into outfile \'%s\' from benchdb.bench" && '
                              '"$@" -P%s -e "load data infile \'%s\' into table benchdb.bench"'
                              % (copyfile, self.s2["PORT"], copyfile), "sh",
                              "mariadb", "--no-defaults", "-uroot", "-h127.0.0.1",
                              "-P" + self.s1["PORT"]])]

            def prep():
                truncate()
                rm(copyfile)()

            self.add("INTO OUTFILE + LOAD DATA INFILE", "copy", out_then_load, prep,
                     self.check_copy)
        if "conn" in cases:
            # All over loopback to the TLS server, root (who may go in clear).
            tls_src = "root@127.0.0.1:%s:benchdb" % self.s3["PORT"]
            verify = ["tls=verifyid", "tlsca=" + self.s3["CA"]]
            variants = [("off", ["tls=off"]), ("TLS", ["tls=required"]), ("TLS verified", verify),
                        ("compress", ["tls=off", "compress=yes"]),
                        ("TLS + compress", ["tls=required", "compress=yes"])]
            for label, extra in variants:
                self.add("conn: unload, %s" % label, "conn",
                         lambda extra=extra: [Proc([rd, "user=" + tls_src, "query=" + sel,
                                                    "file=" + self.out("conn.txt")] +
                                                   ROWDRAIN_TEXT + extra)],
                         rm(self.out("conn.txt")))
            truncate3 = lambda: run_sql(self.s3, "TRUNCATE TABLE bench_copy", "benchdb")
            for label, extra in variants[:2] + variants[3:4]:
                self.add("conn: copy, %s" % label, "conn",
                         lambda extra=extra: [Proc([rd, "user=" + tls_src, "load=" + tls_src,
                                                    "table=bench_copy", "query=" + sel] + extra)],
                         truncate3, self.check_conn_copy)
            # Degree 8: eight sessions (and for the copy eight targets) pay
            # the handshake and the ciphering side by side.
            split8 = ["split=bench", "splitkey=id", "degree=8"]
            for label, extra in variants[:2] + variants[3:4]:
                self.add("conn: unload degree 8, %s" % label, "conn",
                         lambda extra=extra: [Proc([rd, "user=" + tls_src] + split8 +
                                                   ["file=" + self.out("conn8_%p.txt")] +
                                                   ROWDRAIN_TEXT + extra)],
                         rm(*[self.out("conn8_%d.txt" % i) for i in range(8)]))
                self.add("conn: copy degree 8, %s" % label, "conn",
                         lambda extra=extra: [Proc([rd, "user=" + tls_src, "load=" + tls_src,
                                                    "table=bench_copy"] + split8 +
                                                   ["parallel=yes"] + extra)],
                         truncate3, self.check_conn_copy)
        self.define_floors_and_copies()

    def define_replicas(self, rd):
        """Degree 4 on the primary alone, degree 12 over the primary and its
        two replicas at one position, and the fetch floor of each server and
        of all three side by side."""
        port = self.rep["PORT"]
        one = "root@127.0.0.1:%s:benchdb" % port
        three = "root@%s:%s:benchdb" % (",".join(REPLICA_HOSTS), port)
        for name, logon, d in (("rowdrain degree 4, primary only", one, 4),
                               ("rowdrain degree 12, primary only", one, 12),
                               ("rowdrain degree 12 over primary + 2 replicas", three, 12)):
            log_file = self.out("rep_log_%d_%s.txt" % (d, "3" if logon == three else "1"))
            self.add(name, "replicas",
                     lambda logon=logon, d=d, log_file=log_file: [
                         Proc([rd, "user=" + logon, "split=bench", "splitkey=id",
                               "degree=%d" % d, "file=" + self.out("rep_%p.txt")] +
                              ROWDRAIN_TEXT, stdout=log_file)],
                     rm_files([self.out("rep_%d.txt" % i) for i in range(d)] + [log_file]),
                     (lambda log_file=log_file: self.note_hold(log_file))
                     if logon == three else None)
        floor = fetch_floor_tool(self.work)
        for host in REPLICA_HOSTS:
            self.add("server floor, 4 ranges, %s" % host, "replica floor",
                     lambda host=host: [Proc([floor, port, "benchdb", q, host])
                                        for q in self.range_queries(4)], side_by_side=True)
        self.add("server floor, 12 ranges over 3 servers", "replica floor",
                 lambda: [Proc([floor, port, "benchdb", q, REPLICA_HOSTS[i % 3]])
                          for i, q in enumerate(self.range_queries(12))], side_by_side=True)

    def note_hold(self, log_file):
        """The primary's lock hold and the appliers' stop times, from the
        snapshot line of a run over the replicas."""
        with open(log_file) as f:
            text = f.read()
        m = re.search(r"held ([0-9.]+) ms.*appliers stopped (.*)", text)
        if not m:
            raise RuntimeError("no snapshot line over the replicas:\n" + text[:2000])
        stops = [float(x) for x in re.findall(r" ([0-9.]+) ms", " " + m.group(2))]
        self.holds.append((float(m.group(1)), stops))

    def check_conn_copy(self):
        n = run_sql(self.s3, "SELECT COUNT(*) FROM bench_copy", "benchdb").strip()
        if int(n) != self.args.rows:
            raise RuntimeError("the copy left %s rows, not %d" % (n, self.args.rows))

    def define_floors_and_copies(self):
        """The split at every degree of FLOOR_DEGREES beside the server floor
        of as many ranges; the copy in parallel beside the one-connection copy
        and beside a split unload followed by parallel LOAD DATA INFILEs; and
        with --scaling, the single and degree-8 unloads of a table five times
        as big."""
        a = self.args
        rd = self.rowdrain
        cases = set(a.cases)

        def rm(*paths):
            def go():
                for p in paths:
                    if os.path.exists(p):
                        os.unlink(p)
            return go

        if "parallel" in cases:
            floor = fetch_floor_tool(self.work)
            for d in FLOOR_DEGREES:
                if d not in (2, 4, 8):
                    self.add("rowdrain degree %d" % d, "parallel",
                             lambda d=d: [Proc([rd, "user=" + self.src_logon(), "split=bench",
                                                "splitkey=id", "degree=%d" % d,
                                                "file=" + self.out("par_%p.txt")] +
                                               ROWDRAIN_TEXT)],
                             rm(*[self.out("par_%d.txt" % i) for i in range(d)]))
                if d not in (1, 4, 8):
                    self.add("server floor, %d ranges" % d, "floor",
                             lambda d=d: [Proc([floor, self.s1["PORT"], "benchdb", q])
                                          for q in self.range_queries(d)], side_by_side=True)
        if "copy" in cases:
            truncate = lambda: run_sql(self.s2, "TRUNCATE TABLE bench", "benchdb")
            dst = "root@127.0.0.1:%s:benchdb" % self.s2["PORT"]
            self.add("rowdrain copy parallel=yes degree 4", "copy",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "load=" + dst,
                                    "table=bench", "split=bench", "splitkey=id", "degree=4",
                                    "parallel=yes"])],
                     truncate, self.check_copy)
            files = [self.out("cpu_%d.txt" % i) for i in range(4)]
            # The split unload's files are read by the target server itself,
            # four LOAD DATA INFILEs side by side: the copy's own work without
            # the client in the middle.
            script = ('"$RD" "$@" || exit 1; s=0; pids=""; '
                      'for f in %s; do mariadb --no-defaults -uroot -h127.0.0.1 -P%s -e '
                      '"load data infile \'$f\' into table benchdb.bench" & pids="$pids $!"; '
                      'done; for p in $pids; do wait $p || s=1; done; exit $s'
                      % (" ".join(files), self.s2["PORT"]))

            def unload_then_load():
                return [Proc(["env", "RD=" + rd, "sh", "-c", script, "sh",
                              "user=" + self.src_logon(), "split=bench", "splitkey=id",
                              "degree=4", "file=" + self.out("cpu_%p.txt")] + ROWDRAIN_TEXT)]

            def prep():
                truncate()
                rm(*files)()

            self.add("split unload degree 4 + 4 LOAD DATA INFILE", "copy", unload_then_load,
                     prep, self.check_copy)
        if a.scaling:
            sel = "select * from bench5"
            self.add("rowdrain, 5x rows", "scaling",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "query=" + sel,
                                    "file=" + self.out("rd5.txt")] + ROWDRAIN_TEXT)],
                     rm(self.out("rd5.txt")))
            self.add("rowdrain degree 8, 5x rows", "scaling",
                     lambda: [Proc([rd, "user=" + self.src_logon(), "split=bench5",
                                    "splitkey=id", "degree=8",
                                    "file=" + self.out("par5_%p.txt")] + ROWDRAIN_TEXT)],
                     rm(*[self.out("par5_%d.txt" % i) for i in range(8)]))

    def range_queries(self, n, rows=None, table="bench"):
        """n queries over equal ranges of the dense key 1..rows."""
        rows = rows or self.args.rows
        bounds = [1 + rows * i // n for i in range(n + 1)]
        bounds[-1] = rows + 1
        return ["select * from %s where id >= %d and id < %d" % (table, bounds[i], bounds[i + 1])
                for i in range(n)]

    def fixed_costs(self):
        """Whole-process times on a table of 1,000 rows, where a run is all
        fixed cost: rowdrain single and degree 8 (default settings, the
        snapshot included) beside the floor program on the whole table and on
        8 ranges side by side; many interleaved rounds."""
        rows = FIXED_ROWS
        floor = fetch_floor_tool(self.work)
        rd = self.rowdrain
        files = [self.out("fx_%d.txt" % i) for i in range(8)] + [self.out("fx.txt")]
        # Timed straight from here, without the measuring launcher: a
        # launcher per process would cost more than these runs. The eight
        # floor clients start from one shell, each forked as rowdrain forks
        # its workers, and the shell waits for all of them.
        ranges = " ".join("'%s'" % q for q in self.range_queries(8, rows, "bench_small"))
        floor8 = ('s=0; pids=""; for q in %s; do "$0" %s benchdb "$q" >/dev/null & '
                  'pids="$pids $!"; done; for p in $pids; do wait $p || s=1; done; exit $s'
                  % (ranges, self.s1["PORT"]))
        runs = [
            ("rowdrain single", [rd, "user=" + self.src_logon(), "query=select * from bench_small",
                                 "file=" + self.out("fx.txt")]),
            ("server floor, whole table", [floor, self.s1["PORT"], "benchdb",
                                           "select * from bench_small"]),
            ("rowdrain degree 8", [rd, "user=" + self.src_logon(), "split=bench_small",
                                   "splitkey=id", "degree=8", "file=" + self.out("fx_%p.txt")]),
            ("server floor, 8 ranges", ["sh", "-c", floor8, floor]),
        ]
        walls = {name: [] for name, _ in runs}
        n = self.args.fixed_rounds
        for rnd in range(n + 3):
            k = rnd % len(runs)
            for name, argv in runs[k:] + runs[:k]:
                for f in files:
                    if os.path.exists(f):
                        os.unlink(f)
                t0 = time.perf_counter()
                done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, cwd=self.work)
                wall = time.perf_counter() - t0
                if done.returncode != 0:
                    raise RuntimeError("%s on the small table failed with %d" %
                                       (name, done.returncode))
                if rnd >= 3:  # three warm-up rounds
                    walls[name].append(wall)
        found = {name: {"ms": statistics.median(w) * 1e3, "walls": w} for name, w in walls.items()}

        def ratio(a, b):
            return statistics.median(x / y for x, y in zip(walls[a], walls[b]))
        found["single / floor"] = ratio("rowdrain single", "server floor, whole table")
        found["degree 8 / floor 8"] = ratio("rowdrain degree 8", "server floor, 8 ranges")
        log("  fixed costs, %d rows: single %.2f ms (floor %.2f, %.2f x), degree 8 %.2f ms "
            "(floor of 8 ranges %.2f, %.2f x)" % (
                rows, found["rowdrain single"]["ms"], found["server floor, whole table"]["ms"],
                found["single / floor"], found["rowdrain degree 8"]["ms"],
                found["server floor, 8 ranges"]["ms"], found["degree 8 / floor 8"]))
        return found

    def text_balance(self):
        """Rows per range of splits on text keys at degree 4 and 8: the
        largest range over the mean, and whether the union holds every row."""
        found = {}
        rows = self.args.text_rows
        for table, (_, _, key) in TEXT_KEY_TABLES.items():
            for d in (4, 8):
                folder = self.out("tk")
                if os.path.isdir(folder):
                    shutil.rmtree(folder)
                os.makedirs(folder)
                wall, _, _, st = run_processes([Proc([
                    self.rowdrain, "user=" + self.src_logon(), "split=" + table,
                    "splitkey=" + key, "degree=%d" % d,
                    "file=" + os.path.join(folder, "t_%p.txt")] + ROWDRAIN_TEXT,
                    stdout=os.path.join(folder, "log"))], self.work)
                if any(st):
                    raise RuntimeError("the split of %s failed" % table)
                counts = []
                for i in range(d):
                    p = os.path.join(folder, "t_%d.txt" % i)
                    if not os.path.exists(p):
                        counts.append(0)
                        continue
                    with open(p, "rb") as f:
                        counts.append(sum(1 for _ in f))
                mean = sum(counts) / d
                found["%s degree %d" % (table, d)] = {
                    "table": table, "key": key, "degree": d, "wall": wall, "rows": counts,
                    "largest_over_mean": max(counts) / mean if mean else float("nan"),
                    "union_complete": sum(counts) == rows}
                log("  %s on %s, degree %d: %s rows, largest %.2f x the mean%s" % (
                    table, key, d, "/".join(str(c) for c in counts), max(counts) / mean,
                    "" if sum(counts) == rows else " (the union misses rows!)"))
        return found

    def mydumper(self, threads):
        return ["mydumper", "--host=127.0.0.1", "--port=" + self.s1["PORT"], "--user=root",
                "--database=benchdb", "--tables-list=benchdb.bench", "--threads=%d" % threads,
                "--rows=100000", "--outputdir=" + self.out("mydumper")]

    def check_copy(self):
        n = run_sql(self.s2, "SELECT COUNT(*) FROM bench", "benchdb").strip()
        if int(n) != self.args.rows:
            raise RuntimeError("the copy left %s rows, not %d" % (n, self.args.rows))

    # -- running -----------------------------------------------------------
    def run(self):
        rounds = self.args.rounds
        order = list(range(len(self.cases)))
        if not order:  # only cases of their own, such as fixed or textkeys
            return
        for rnd in range(rounds + 1):
            warm = rnd == 0
            log("round %d%s" % (rnd, " (warm-up, not counted)" if warm else ""))
            # Rotate the order so that no case always runs first or last.
            k = rnd % len(order)
            for i in order[k:] + order[:k]:
                name, group, procs, prepare, check, side = self.cases[i]
                if prepare:
                    prepare()
                settle()
                wall, cpu, rss, statuses = run_processes(procs(), self.work, side)
                if any(s != 0 for s in statuses):
                    raise RuntimeError("%s failed with statuses %s" % (name, statuses))
                if check:
                    check()
                log("  %-34s %7.3f s  cpu %6.2f s  rss %6.1f MiB" % (name, wall, cpu, rss / 1024))
                if not warm:
                    self.results.setdefault(name, []).append((wall, cpu, rss))
        if os.path.exists(self.out("rd.txt")):
            self.text_bytes["plain"] = os.path.getsize(self.out("rd.txt"))
        elif os.path.exists(self.out("conn.txt")):
            self.text_bytes["plain"] = os.path.getsize(self.out("conn.txt"))

    def skew(self):
        """Rows and end time of every worker of a split of the skewed table."""
        found = {}
        for d in (4, 8):
            walls = []
            spreads = []
            for _ in range(max(1, self.args.rounds // 2)):
                folder = self.out("skew")
                if os.path.isdir(folder):
                    shutil.rmtree(folder)
                os.makedirs(folder)
                settle()
                t0 = time.time_ns()
                wall, _, _, st = run_processes([Proc([
                    self.rowdrain, "user=" + self.src_logon(), "split=bench_skew",
                    "splitkey=id", "degree=%d" % d,
                    "file=" + os.path.join(folder, "w_%p.txt")] + ROWDRAIN_TEXT,
                    stdout=os.path.join(folder, "log"))], self.work)
                if any(st):
                    raise RuntimeError("skewed split failed")
                ends, sizes = [], []
                for f in sorted(os.listdir(folder)):
                    if f.startswith("w_"):
                        p = os.path.join(folder, f)
                        ends.append((os.stat(p).st_mtime_ns - t0) / 1e9)
                        sizes.append(os.path.getsize(p))
                walls.append(wall)
                spreads.append((max(ends) / statistics.mean(ends),
                                max(sizes) / statistics.mean(sizes), len(ends)))
            found[d] = {
                "wall": statistics.median(walls),
                "slowest_over_mean_time": statistics.median(s[0] for s in spreads),
                "largest_over_mean_bytes": statistics.median(s[1] for s in spreads),
                "workers": spreads[0][2],
            }
            log("  skewed degree %d: slowest worker %.2f x the mean time, largest file %.2f x "
                "the mean" % (d, found[d]["slowest_over_mean_time"],
                              found[d]["largest_over_mean_bytes"]))
        return found


    def stall(self):
        """A writer timing its commits on the table while a degree-8 split
        unload runs beside it, with each way of consistency; and the lock
        hold time the unload reports."""
        timer = commit_timer_tool(self.work)
        found = {}
        for mode in ("no", "table", "server"):
            longest, p99, holds, walls = [], [], [], []
            for _ in range(max(1, self.args.rounds)):
                settle()
                writer = subprocess.Popen([timer, self.s1["PORT"], "benchdb", "3"],
                                          stdout=subprocess.PIPE, text=True)
                time.sleep(1.0)
                log_path = self.out("stall.log")
                wall, _, _, st = run_processes([Proc([
                    self.rowdrain, "user=" + self.src_logon(), "split=bench", "splitkey=id",
                    "degree=8", "snapshot=" + mode, "file=" + self.out("stall_%p.txt")] +
                    ROWDRAIN_TEXT, stdout=log_path)], self.work)
                out, _ = writer.communicate()
                if any(st) or writer.returncode != 0:
                    raise RuntimeError("the stall run with snapshot=%s failed" % mode)
                _, _, q99, top = out.split()
                longest.append(float(top))
                p99.append(float(q99))
                walls.append(wall)
                with open(log_path) as f:
                    for line in f:
                        if line.startswith("snapshot: "):
                            holds.append(float(line.split(" held ")[1].split(" ms")[0]))
            found[mode] = {
                "wall": statistics.median(walls),
                "longest_commit_ms": statistics.median(longest),
                "worst_longest_commit_ms": max(longest),
                "p99_commit_ms": statistics.median(p99),
                "lock_held_ms": statistics.median(holds) if holds else None,
                "worst_lock_held_ms": max(holds) if holds else None,
            }
            log("  snapshot=%s: longest commit %.1f ms (worst %.1f), p99 %.2f ms, lock held %s ms"
                % (mode, found[mode]["longest_commit_ms"], found[mode]["worst_longest_commit_ms"],
                   found[mode]["p99_commit_ms"],
                   "%.2f" % found[mode]["lock_held_ms"] if holds else "-"))
        return found


def rm_files(paths):
    def go():
        for p in paths:
            if os.path.exists(p):
                os.unlink(p)
    return go


# The table of the fixed costs: small enough that a run is all set-up.
FIXED_ROWS = 1000


def settle():
    """Writes back what earlier cases left in the page cache, so that no case
    pays for the write-back of another's output."""
    os.sync()


def median_ratio(results, a, b):
    """Median of the round-by-round ratios of a's wall time to b's."""
    if a not in results or b not in results:
        return None
    pairs = zip(results[a], results[b])
    return statistics.median(x[0] / y[0] for x, y in pairs)


def machine():
    cpu = platform.processor()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    server = subprocess.run(["mariadbd", "--version"], capture_output=True, text=True).stdout
    return {"nproc": os.cpu_count(), "usable_cores": len(os.sched_getaffinity(0)), "cpu": cpu,
            "kernel": platform.release(), "server": server.strip()}


def floor_lines(res):
    """The split at each degree beside the server floor of as many ranges,
    and the single unload beside the whole-table floor."""
    lines = ["", "The unloads beside the server floor of the same number of ranges (medians of "
             "the round-by-round ratios):", "",
             "| unload | rowdrain s | floor s | rowdrain / floor | target |",
             "|---|---:|---:|---:|---|"]
    pairs = [("single", "rowdrain", "server floor, whole table", "<= 1.05")]
    pairs += [("degree %d" % d, "rowdrain degree %d" % d, "server floor, %d ranges" % d,
               "<= 1.10") for d in FLOOR_DEGREES]
    found = {}
    for label, a, b, target in pairs:
        r = median_ratio(res, a, b)
        if r is None:
            continue
        found[label] = r
        lines.append("| %s | %.3f | %.3f | %.2f | %s |" % (
            label, statistics.median(x[0] for x in res[a]),
            statistics.median(x[0] for x in res[b]), r, target))
    return (lines if found else []), found


def extra_ratio_lines(res):
    """The copy's speed-ups and the growth from 1 to 5 times the rows."""
    lines = []
    found = {}
    rows = [
        ("copy parallel=yes degree 4 / one-connection copy", "rowdrain copy parallel=yes degree 4",
         "rowdrain copy", "<= 0.5"),
        ("copy parallel=yes degree 4 / (split unload + 4 LOAD DATA INFILE)",
         "rowdrain copy parallel=yes degree 4", "split unload degree 4 + 4 LOAD DATA INFILE",
         "<= 1.0"),
        ("single unload: 5x rows / 1x rows", "rowdrain, 5x rows", "rowdrain", "<= 5.5"),
        ("degree 8: 5x rows / 1x rows", "rowdrain degree 8, 5x rows", "rowdrain degree 8",
         "<= 5.5"),
    ]
    for label, a, b, target in rows:
        r = median_ratio(res, a, b)
        if r is None:
            continue
        found[label] = r
        lines.append("| %s | %.2f | %s |" % (label, r, target))
    if lines:
        lines = ["", "Copies and growth (medians of the round-by-round ratios):", "",
                 "| ratio | value | target |", "|---|---:|---|"] + lines
    for a, b in (("rowdrain, 5x rows", "rowdrain"),
                 ("rowdrain degree 8, 5x rows", "rowdrain degree 8")):
        if a in res and b in res:
            lines.append("")
            lines.append("Peak RSS, %s: %.1f MiB at 5x the rows, %.1f MiB at 1x." % (
                b, max(x[2] for x in res[a]) / 1024, max(x[2] for x in res[b]) / 1024))
    return lines, found


def fixed_lines(fixed, rounds):
    if not fixed:
        return []
    return ["", "Fixed costs: whole processes on a table of %s rows, %d interleaved rounds, "
            "medians (the split with default settings, its snapshot included):" % (
                format(FIXED_ROWS, ","), rounds), "",
            "| run | ms | floor ms | ratio | target |", "|---|---:|---:|---:|---|",
            "| single | %.2f | %.2f | %.2f | |" % (
                fixed["rowdrain single"]["ms"], fixed["server floor, whole table"]["ms"],
                fixed["single / floor"]),
            "| degree 8 | %.2f | %.2f | %.2f | <= 1.5 |" % (
                fixed["rowdrain degree 8"]["ms"], fixed["server floor, 8 ranges"]["ms"],
                fixed["degree 8 / floor 8"])]


def balance_lines(balance, rows):
    if not balance:
        return []
    lines = ["", "Splits on text keys (%s rows): rows per range, largest over the mean "
             "(target: at most 1.3), the union of the ranges against the table:" % format(
                 rows, ","), "",
             "| table | key | degree | rows per range | largest / mean | union |",
             "|---|---|---:|---|---:|---|"]
    for f in balance.values():
        lines.append("| %s | %s | %d | %s | %.2f | %s |" % (
            f["table"], f["key"], f["degree"], " / ".join(format(c, ",") for c in f["rows"]),
            f["largest_over_mean"], "all rows" if f["union_complete"] else "ROWS MISSING"))
    return lines


def write_results(bench, skew, stall, args, fixed=None, balance=None):
    os.makedirs(RESULTS, exist_ok=True)
    res = bench.results
    rows = args.rows
    plain = bench.text_bytes.get("plain")
    m = machine()
    lines = []
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    lines.append("Table of %s rows (%s of text); %d rounds, medians; machine: %d cores "
                 "(`nproc`), %s; %s." % (format(rows, ","),
                                          "%.1f MB" % (plain / 1e6) if plain else "size unknown",
                                          args.rounds, m["nproc"], m["cpu"], m["server"]))
    lines.append("")
    lines.append("| case | wall s | rows/s | MB/s of text | client CPU s | peak RSS MiB |")
    lines.append("|---|---:|---:|---:|---:|---:|")
    summary = {}
    for name, group, *_ in bench.cases:
        if name not in res:
            continue
        walls = [r[0] for r in res[name]]
        cpus = [r[1] for r in res[name]]
        rss = max(r[2] for r in res[name]) / 1024
        wall = statistics.median(walls)
        text_mb = plain / 1e6 / wall if plain else float("nan")
        summary[name] = {"group": group, "wall": wall, "cpu": statistics.median(cpus),
                         "rss_mib": rss, "rows_per_s": rows / wall, "mb_per_s": text_mb,
                         "walls": walls}
        lines.append("| %s | %.3f | %s | %.0f | %.2f | %.1f |" % (
            name.replace("|", "\\|"), wall, format(int(rows / wall), ","), text_mb,
            statistics.median(cpus), rss))
    lines.append("")
    lines.append("Ratios (median of the round-by-round ratios of wall times):")
    lines.append("")
    lines.append("| ratio | value | target |")
    lines.append("|---|---:|---|")
    targets = [
        ("rowdrain / mariadb client", "rowdrain", "mariadb client", "<= 0.6"),
        ("rowdrain / SELECT INTO OUTFILE", "rowdrain", "SELECT INTO OUTFILE", "<= 0.75"),
        ("rowdrain / mydumper -t 1", "rowdrain", "mydumper -t 1", ""),
        ("rowdrain gzip / rowdrain", "rowdrain gzip", "rowdrain", "<= 1.5 (8+ cores)"),
        ("rowdrain gzip / mariadb \\| gzip -6", "rowdrain gzip", "mariadb | gzip -6", ""),
        ("rowdrain gzip / mariadb \\| pigz -6", "rowdrain gzip", "mariadb | pigz -6", ""),
        ("rowdrain zstd -3 / rowdrain", "rowdrain zstd -3", "rowdrain", "<= 1.15 (8+ cores)"),
        ("rowdrain zstd -3 / mariadb \\| zstd -3 -T0", "rowdrain zstd -3", "mariadb | zstd -3 -T0",
         ""),
        ("rowdrain progress=yes / rowdrain", "rowdrain progress=yes", "rowdrain", "~ 1.00"),
        ("rowdrain / rowdrain degree 2 (speed-up)", "rowdrain", "rowdrain degree 2", ""),
        ("rowdrain / rowdrain degree 4 (speed-up)", "rowdrain", "rowdrain degree 4",
         ">= 3.2 (8+ cores)"),
        ("rowdrain / rowdrain degree 8 (speed-up)", "rowdrain", "rowdrain degree 8",
         ">= 5.5 (8+ cores)"),
        ("server floor: 1 range / whole table", "server floor, 1 range",
         "server floor, whole table", ""),
        ("server floor: whole table / 4 ranges (speed-up)", "server floor, whole table",
         "server floor, 4 ranges", ""),
        ("server floor: whole table / 8 ranges (speed-up)", "server floor, whole table",
         "server floor, 8 ranges", ""),
        ("rowdrain / server floor, whole table", "rowdrain", "server floor, whole table", ""),
        ("rowdrain degree 4 / server floor, 4 ranges", "rowdrain degree 4",
         "server floor, 4 ranges", ""),
        ("rowdrain degree 8 / server floor, 8 ranges", "rowdrain degree 8",
         "server floor, 8 ranges", ""),
        ("rowdrain degree 2 / mydumper -t 2", "rowdrain degree 2", "mydumper -t 2", ""),
        ("rowdrain degree 4 / mydumper -t 4", "rowdrain degree 4", "mydumper -t 4", ""),
        ("rowdrain degree 8 / mydumper -t 8", "rowdrain degree 8", "mydumper -t 8", ""),
        ("degree 8: snapshot=table / snapshot=no", "rowdrain degree 8, snapshot=table",
         "rowdrain degree 8, snapshot=no", "<= 1.05"),
        ("degree 8: snapshot=server / snapshot=no", "rowdrain degree 8, snapshot=server",
         "rowdrain degree 8, snapshot=no", "<= 1.05"),
        ("rowdrain degree 8 + manifest / rowdrain degree 8", "rowdrain degree 8 + manifest",
         "rowdrain degree 8", "<= 1.1"),
        ("rowdrain + manifest / rowdrain", "rowdrain + manifest", "rowdrain", ""),
        ("verify= of degree 8 / rowdrain degree 8 + manifest", "verify= of degree 8",
         "rowdrain degree 8 + manifest", "<= 0.5"),
        ("verify= files only / rowdrain degree 8 + manifest", "verify= of degree 8, files only",
         "rowdrain degree 8 + manifest", ""),
        ("verify= of degree 8, 8 sessions / rowdrain degree 8 + manifest",
         "verify= of degree 8, 8 sessions", "rowdrain degree 8 + manifest", ""),
        ("verify= of single / rowdrain + manifest", "verify= of single", "rowdrain + manifest",
         "<= 0.5"),
        ("degree 4 primary only / degree 12 over 3 servers (speed-up)",
         "rowdrain degree 4, primary only", "rowdrain degree 12 over primary + 2 replicas", ""),
        ("degree 12 primary only / degree 12 over 3 servers (speed-up)",
         "rowdrain degree 12, primary only", "rowdrain degree 12 over primary + 2 replicas", ""),
        ("floor 4 ranges on the primary / floor 12 ranges over 3 servers",
         "server floor, 4 ranges, 127.0.0.1", "server floor, 12 ranges over 3 servers", ""),
        ("degree 12 over 3 servers / floor 12 ranges over 3 servers",
         "rowdrain degree 12 over primary + 2 replicas",
         "server floor, 12 ranges over 3 servers", ""),
        ("rowdrain copy / (INTO OUTFILE + LOAD DATA INFILE)", "rowdrain copy",
         "INTO OUTFILE + LOAD DATA INFILE", "<= 1.0"),
        ("conn: unload, TLS / off", "conn: unload, TLS", "conn: unload, off", ""),
        ("conn: unload, TLS verified / off", "conn: unload, TLS verified", "conn: unload, off",
         ""),
        ("conn: unload, compress / off", "conn: unload, compress", "conn: unload, off", ""),
        ("conn: unload, TLS + compress / off", "conn: unload, TLS + compress",
         "conn: unload, off", ""),
        ("conn: copy, TLS / off", "conn: copy, TLS", "conn: copy, off", ""),
        ("conn: copy, compress / off", "conn: copy, compress", "conn: copy, off", ""),
        ("conn: unload degree 8, TLS / off", "conn: unload degree 8, TLS",
         "conn: unload degree 8, off", ""),
        ("conn: unload degree 8, compress / off", "conn: unload degree 8, compress",
         "conn: unload degree 8, off", ""),
        ("conn: copy degree 8, TLS / off", "conn: copy degree 8, TLS", "conn: copy degree 8, off",
         ""),
        ("conn: copy degree 8, compress / off", "conn: copy degree 8, compress",
         "conn: copy degree 8, off", ""),
    ]
    ratios = {}
    for label, a, b, target in targets:
        r = median_ratio(res, a, b)
        if r is None:
            continue
        ratios[label] = r
        lines.append("| %s | %.2f | %s |" % (label, r, target))
    more, found = floor_lines(res)
    lines += more
    ratios.update({"floor " + k: v for k, v in found.items()})
    more, found = extra_ratio_lines(res)
    lines += more
    ratios.update(found)
    lines += fixed_lines(fixed, args.fixed_rounds)
    lines += balance_lines(balance, args.text_rows)
    peak = [summary[n]["rss_mib"] for n in ("rowdrain",) if n in summary]
    if peak:
        lines.append("")
        lines.append("Peak resident memory of the single unload: %.1f MiB (target: at most "
                     "64 MiB, the same for 1,000,000 and 5,000,000 rows)." % peak[0])
    if skew:
        lines.append("")
        lines.append("Skewed keys (nine rows in ten dense, the tenth spread a thousand times "
                     "wider), split on the key:")
        lines.append("")
        lines.append("| degree | wall s | slowest worker / mean (end time) | largest file / "
                     "mean |")
        lines.append("|---:|---:|---:|---:|")
        for d, f in sorted(skew.items()):
            lines.append("| %d | %.3f | %.2f | %.2f |" % (d, f["wall"],
                                                         f["slowest_over_mean_time"],
                                                         f["largest_over_mean_bytes"]))
    if stall:
        lines.append("")
        lines.append("A writer committing one-row transactions on the table while a degree-8 "
                     "split unload runs (bench/commit_timer.c; medians over the rounds, the worst "
                     "round in brackets):")
        lines.append("")
        lines.append("| snapshot= | unload wall s | writer's longest commit ms | p99 commit ms "
                     "| lock held ms |")
        lines.append("|---|---:|---:|---:|---:|")
        for mode, f in stall.items():
            held = ("%.2f (%.2f)" % (f["lock_held_ms"], f["worst_lock_held_ms"])
                    if f["lock_held_ms"] is not None else "-")
            lines.append("| %s | %.3f | %.1f (%.1f) | %.2f | %s |" % (
                mode, f["wall"], f["longest_commit_ms"], f["worst_longest_commit_ms"],
                f["p99_commit_ms"], held))
    if bench.holds:
        locks = [h[0] for h in bench.holds]
        stops = [max(h[1]) for h in bench.holds if h[1]]
        lines.append("")
        lines.append("Degree 12 over the primary and its two replicas (all on this machine, one "
                     "port on 127.0.0.1-3, no writers): the primary's table lock held %.2f ms "
                     "(median; worst %.2f), the longer of the two appliers' stops %.1f ms "
                     "(median; worst %.1f), over %d runs." % (
                         statistics.median(locks), max(locks), statistics.median(stops),
                         max(stops), len(bench.holds)))
    for note in bench.notes:
        lines.append("")
        lines.append(note)
    lines.append("")
    lines.append("The server floor is bench/fetch_floor.c: clients that fetch every row in "
                 "binary and throw it away: one for the whole table as the single unload "
                 "reads it, or one per key range side by side; no unloading client can be "
                 "faster.")
    lines.append("")
    lines.append("Client CPU and peak RSS come from wait4 of every process of a case (a "
                 "pipeline sums its CPU and takes its largest RSS); INTO OUTFILE and LOAD DATA "
                 "do their work in the server, so their client figures are the client's only. "
                 "Run at %s." % stamp)
    table = "\n".join(lines) + "\n"
    suffix = "" if rows == 1000000 else "-%d" % rows
    # A run of some cases only keeps its own files beside the full results.
    if set(args.cases) != set(ALL_CASES):
        suffix += "-" + "-".join(args.cases)
    with open(os.path.join(RESULTS, "results%s.md" % suffix), "w") as f:
        f.write(table)
    with open(os.path.join(RESULTS, "results%s.json" % suffix), "w") as f:
        json.dump({"machine": m, "rows": rows, "rounds": args.rounds, "text_bytes": plain,
                   "cases": summary, "ratios": ratios,
                   "skew": {str(k): v for k, v in skew.items()} if skew else None,
                   "stall": stall,
                   "fixed": ({k: v for k, v in fixed.items()} if fixed else None),
                   "text_balance": balance, "replica_holds": bench.holds}, f, indent=1)
    chart(summary, rows, m, os.path.join(RESULTS, "chart%s.png" % suffix), fixed, balance)
    return table


def chart(summary, rows, m, path, fixed=None, balance=None):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("matplotlib is missing (Debian: python3-matplotlib): no chart")
        return
    names = list(summary)
    walls = [summary[n]["wall"] for n in names]
    colours = ["#1f77b4" if n.startswith("rowdrain") else
               "#9ccc9c" if n.startswith("server floor") else "#999999" for n in names]
    main = 1 if names else 0
    panels = main + (1 if fixed else 0) + (1 if balance else 0)
    if panels == 0:
        return
    heights = ([0.45 * len(names) + 1.5] if main else []) + ([2.8] if fixed else []) + (
        [0.3 * len(balance) + 1.5] if balance else [])
    fig, axes = plt.subplots(panels, 1, figsize=(9, sum(heights)),
                             gridspec_kw={"height_ratios": heights}, squeeze=False)
    if main:
        ax = axes[0][0]
        ax.barh(names, walls, color=colours)
        ax.invert_yaxis()
        for i, w in enumerate(walls):
            ax.text(w, i, " %.2f s" % w, va="center", fontsize=8)
        ax.set_xlabel("median wall time, seconds (lower is better)")
        ax.set_title("Unload of %s rows, %d cores" % (format(rows, ","), m["nproc"]))
    panel = main
    if fixed:
        ax = axes[panel][0]
        panel += 1
        fnames = ["rowdrain single", "server floor, whole table", "rowdrain degree 8",
                  "server floor, 8 ranges"]
        fms = [fixed[n]["ms"] for n in fnames]
        ax.barh(fnames, fms, color=["#1f77b4", "#9ccc9c", "#1f77b4", "#9ccc9c"])
        ax.invert_yaxis()
        for i, v in enumerate(fms):
            ax.text(v, i, " %.1f ms" % v, va="center", fontsize=8)
        ax.set_xlabel("median wall time of the whole process, ms, %s rows (fixed costs)" %
                      format(FIXED_ROWS, ","))
    if balance:
        ax = axes[panel][0]
        bnames = list(balance)
        bvals = [balance[n]["largest_over_mean"] for n in bnames]
        ax.barh(bnames, bvals, color=["#1f77b4" if v <= 1.3 else "#d62728" for v in bvals])
        ax.axvline(1.3, color="#999999", linestyle="--", linewidth=1)
        ax.invert_yaxis()
        for i, v in enumerate(bvals):
            ax.text(v, i, " %.2f" % v, va="center", fontsize=8)
        ax.set_xlabel("text keys: largest range / mean range (target at most 1.3)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    log("chart: %s" % path)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=1000000, help="table size (default 1000000)")
    ap.add_argument("--rounds", type=int, default=5, help="counted rounds (default 5)")
    ap.add_argument("--cases", default=",".join(ALL_CASES),
                    help="comma list of: " + ", ".join(ALL_CASES + EXTRA_CASES) +
                    " (default all but " + ", ".join(EXTRA_CASES) + ")")
    ap.add_argument("--keep", action="store_true", help="keep the servers' folder")
    ap.add_argument("--scaling", action="store_true",
                    help="also unload a table of 5 times the rows (single and degree 8)")
    ap.add_argument("--fixed-rounds", type=int, default=40,
                    help="rounds of the fixed costs on 1,000 rows (default 40)")
    ap.add_argument("--text-rows", type=int, default=300000,
                    help="rows of the text-key tables (default 300000)")
    args = ap.parse_args()
    args.cases = [c.strip() for c in args.cases.split(",") if c.strip()]
    rowdrain = os.path.join(TOP, "build", "rowdrain")
    if not os.access(rowdrain, os.X_OK):
        sys.exit("build rowdrain first (scripts/build.sh); bench/run.sh does both")

    work = tempfile.mkdtemp(prefix="rowdrain-bench-")
    os.makedirs(os.path.join(work, "out"))
    bench = Bench(args, work)
    s1, s2, s3 = os.path.join(work, "s1"), os.path.join(work, "s2"), os.path.join(work, "s3")
    try:
        log("starting the servers in %s" % work)
        bench.s1 = start_server(s1)
        rep = os.path.join(work, "rep")
        if "replicas" in args.cases:
            subprocess.run([SERVER, "start-replicas", rep], check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(rep, "replicas.env")) as f:
                bench.rep = dict(line.strip().partition("=")[::2] for line in f if "=" in line)
            primary = {"SOCKET": os.path.join(rep, "primary", "mysqld.sock")}
            fill_table(primary, "bench", args.rows)
            pos = run_sql(primary, "SELECT @@GLOBAL.gtid_binlog_pos").strip()
            for r in ("replica1", "replica2"):
                got = run_sql({"SOCKET": os.path.join(rep, r, "mysqld.sock")},
                              "SELECT MASTER_GTID_WAIT('%s', 600)" % pos).strip()
                if got != "0":
                    raise RuntimeError("%s did not catch up with the primary" % r)
        bench.s2 = start_server(s2) if "copy" in args.cases else None
        bench.s3 = start_server(s3, tls=True) if "conn" in args.cases else None
        log("building the table of %s rows" % format(args.rows, ","))
        fill_table(bench.s1, "bench", args.rows)
        if bench.s2:
            run_sql(bench.s2, "CREATE DATABASE IF NOT EXISTS benchdb")
            run_sql(bench.s2, CREATE_TABLE.format(name="bench"), "benchdb")
        if "skew" in args.cases:
            fill_table(bench.s1, "bench_skew", args.rows, skewed=True)
        if bench.s3:
            fill_table(bench.s3, "bench", args.rows)
            run_sql(bench.s3, CREATE_TABLE.format(name="bench_copy"), "benchdb")
        if "fixed" in args.cases:
            fill_table(bench.s1, "bench_small", FIXED_ROWS)
        if "textkeys" in args.cases:
            for table, (create, fill, _) in TEXT_KEY_TABLES.items():
                run_sql(bench.s1, "DROP TABLE IF EXISTS %s" % table, "benchdb")
                run_sql(bench.s1, create, "benchdb")
                run_sql(bench.s1, fill.format(rows=args.text_rows), "benchdb")
                run_sql(bench.s1, "ANALYZE TABLE %s" % table, "benchdb")
        if args.scaling:
            log("building the table of %s rows" % format(5 * args.rows, ","))
            fill_table(bench.s1, "bench5", 5 * args.rows)
        bench.define()
        bench.run()
        skew = bench.skew() if "skew" in args.cases else None
        stall = bench.stall() if "snapshot" in args.cases else None
        fixed = bench.fixed_costs() if "fixed" in args.cases else None
        balance = bench.text_balance() if "textkeys" in args.cases else None
        table = write_results(bench, skew, stall, args, fixed, balance)
        print()
        print(table)
    finally:
        stop_server(s1)
        if "replicas" in args.cases:
            stop_server(os.path.join(work, "rep"))
        if "copy" in args.cases:
            stop_server(s2)
        if "conn" in args.cases:
            stop_server(s3)
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
