// Sessions against the test server: every log-on form it can serve, the
// set-up statements, failed log-ons, statement lists, error capture and the
// local-infile rule (only a session's own callbacks serve local files).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "support/test_support.h"

namespace {

using dbtest::Session;

std::string port() { return std::to_string(rdtest::testServer().port); }

TEST(Session, LogsOnThroughEveryForm) {
  rdtest::TestDatabase tdb;
  const std::string sock = rdtest::testServer().socket;
  struct Form {
    std::string connstr;
    int slaveid;
    std::string charset;
  };
  const Form forms[] = {
      {"root@::" + tdb.name() + ":" + sock, 1, "gbk"},
      {"root@127.0.0.1:" + port() + ":" + tdb.name(), 1, "utf8mb4"},
      {"root/@127.0.0.1:" + port() + ":" + tdb.name(), 1, "latin1"},
      {"root@127.0.0.1:0" + port() + ":" + tdb.name(), 1, "gbk"},
      // The chosen entry of the list is the live server; the others are
      // never contacted.
      {"root@h0.invalid,127.0.0.1,h2.invalid:" + port() + ":" + tdb.name(), 1, "gbk"},
      {"root@h0.invalid,127.0.0.1,h2.invalid:" + port() + ":" + tdb.name(), 4, "gbk"},
      {"root@h0.invalid,,127.0.0.1:" + port() + ":" + tdb.name(), -1, "gbk"},
  };
  for (const Form &f : forms) {
    SCOPED_TRACE(f.connstr + " slaveid " + std::to_string(f.slaveid));
    Session s(f.charset);
    ASSERT_EQ(s.logon(f.connstr, f.slaveid), 0) << s.messages.all();
    EXPECT_TRUE(s.messages.texts.empty()) << s.messages.all();
    EXPECT_EQ(s.scalar("select database()"), tdb.name());
    EXPECT_EQ(s.scalar("select @@session.tx_isolation"), "READ-COMMITTED");
    EXPECT_EQ(s.scalar("select @@character_set_client"), f.charset);
    EXPECT_EQ(s.scalar("select @@character_set_connection"), f.charset);
    EXPECT_EQ(s.scalar("select @@character_set_results"), f.charset);
  }
}

TEST(Session, SetUpIsOneStatementThatLeavesWhatItsTwoStatementsLeave) {
  // The set-up goes in one round trip; the session is left as READ
  // COMMITTED and "set names" leave it, which are run again to compare.
  rdtest::TestDatabase tdb;
  const std::string state =
      "select concat_ws(' ', @@session.tx_isolation, @@character_set_client, "
      "@@character_set_connection, @@character_set_results, @@collation_connection)";
  const std::string sets =
      "select variable_value from information_schema.session_status where variable_name = "
      "'COM_SET_OPTION'";
  for (const char *charset : {"gbk", "utf8", "utf8mb4", "latin1", "sjis", "big5", "binary"}) {
    SCOPED_TRACE(charset);
    Session s(charset);
    ASSERT_EQ(s.logon("root@127.0.0.1:" + port() + ":" + tdb.name(), 1), 0) << s.messages.all();
    EXPECT_EQ(s.scalar(sets), "1");
    const std::string got = s.scalar(state);
    s.scalar("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
    s.scalar(std::string("set names ") + charset);
    EXPECT_EQ(got, s.scalar(state));
    EXPECT_EQ(got.substr(0, 15), "READ-COMMITTED ");
  }
}

TEST(Session, LogsOnWithQuotedPasswordHoldingAt) {
  rdtest::TestDatabase tdb;
  rdtest::SqlClient admin;
  const std::string user = "rdq" + std::to_string(getpid());
  admin.tryExec("DROP USER IF EXISTS '" + user + "'@'%'");
  // The quotes are part of the password the log-on string sends.
  admin.exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY '\"p@ss\"'");
  admin.exec("GRANT ALL ON `" + tdb.name() + "`.* TO '" + user + "'@'%'");
  {
    Session s;
    ASSERT_EQ(s.logon(user + "/\"p@ss\"@127.0.0.1:" + port() + ":" + tdb.name()), 0)
        << s.messages.all();
    EXPECT_EQ(s.scalar("select current_user()"), user + "@%");
    EXPECT_EQ(s.scalar("select database()"), tdb.name());

    // Another password in the same quotes is refused.
    Session wrong;
    EXPECT_EQ(wrong.logon(user + "/\"p@sx\"@127.0.0.1:" + port()), 1);
    ASSERT_EQ(wrong.messages.texts.size(), 1u);
    EXPECT_EQ(wrong.db.errcode, 1045u);
    EXPECT_EQ(wrong.messages.texts[0].find("p@sx"), std::string::npos);
  }
  admin.exec("DROP USER '" + user + "'@'%'");
}

TEST(Session, FailedLogonReportsServerErrorOnce) {
  const std::string secret = "n0tTheP4ss";
  struct Failure {
    std::string connstr;
    unsigned errcode;          // 0: refused before connecting
    std::string refusal;       // the message of a refusal
    std::string charset = "";  // of the session; empty for none
  };
  const std::string notANumber = "ERROR -- the port of the log-on string is not a number";
  const std::string outOfRange = "ERROR -- the port of the log-on string is out of range";
  const Failure failures[] = {
      {"root/" + secret + "@127.0.0.1:" + port(), 1045, ""},
      {"root/" + secret + "@127.0.0.1:1", 2002, ""},
      {"root/" + secret + "@::mysql:/nonexistent/rowdrain.sock", 2002, ""},
      {"root/" + secret + "@a,b,c,d,e,f,g,h,i,j,k:" + port(), 0,
       "ERROR -- the log-on string lists more than 10 hosts"},
      // A port with anything but digits, or 0, would reach another port
      // (the default 3306, or the leading digits) without a word.
      {"root/" + secret + "@127.0.0.1:" + port() + "x", 0, notANumber},
      {"root/" + secret + "@127.0.0.1: " + port() + ":mysql", 0, notANumber},
      {"root/" + secret + "@127.0.0.1:O" + port() + ":mysql", 0, notANumber},
      {"root/" + secret + "@127.0.0.1:-" + port() + ":mysql", 0, notANumber},
      {"root/" + secret + "@127.0.0.1:" + port() + "junk:mysql", 0, notANumber},
      {"root/" + secret + "@127.0.0.1:0:mysql", 0, outOfRange},
      {"root/" + secret + "@127.0.0.1:70000:mysql", 0, outOfRange},
      // A set that the client library knows and the server has not (no
      // gb18030 before MariaDB 11.1), or that cannot be the client's, would
      // leave the session in the server's own set.
      {"root@127.0.0.1:" + port(), 1115, "", "gb18030"},
      {"root@127.0.0.1:" + port(), 1231, "", "utf16"},
      {"root@127.0.0.1:" + port(), 2019, "", "nonsense"},
  };
  for (const Failure &f : failures) {
    SCOPED_TRACE(f.connstr + " " + f.charset);
    Session s(f.charset);
    EXPECT_EQ(s.logon(f.connstr), 1);
    ASSERT_EQ(s.messages.texts.size(), 1u) << s.messages.all();
    EXPECT_EQ(s.messages.texts[0].find(secret), std::string::npos) << s.messages.all();
    if (f.errcode != 0) {
      EXPECT_EQ(s.db.errcode, f.errcode) << s.db.errmsg;
      EXPECT_EQ(s.messages.texts[0], s.db.errmsg);
      EXPECT_NE(s.db.conn, nullptr);  // released by disconnectMYDB
    } else {
      EXPECT_EQ(s.messages.texts[0], f.refusal);
      EXPECT_EQ(s.db.conn, nullptr);  // no connection was tried
    }
    EXPECT_EQ(disconnectMYDB(&s.db), 0);
    EXPECT_EQ(s.db.conn, nullptr);
  }
}

// The password "?" stands for the asked one; with none asked the log-on
// stops before it reaches the server. The socket of the run applies only to
// a log-on string that names none.
TEST(Session, AskedPasswordAndRunSocket) {
  rdtest::TestDatabase tdb;
  const std::string sock = rdtest::testServer().socket;
  const text nosock[] = "/nonexistent/rowdrain.sock";
  auto opts = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(opts.get());
  std::snprintf(reinterpret_cast<char *>(opts->socket), sizeof opts->socket, "%s", sock.c_str());
  struct Case {
    std::string connstr;
    bool useopts;
    const text *socket;  // replaces the run's socket when not null
    int rc;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"root/?@::" + tdb.name(), false, nullptr, 1,
       "ERROR -- the password \"?\" was not asked for on a terminal"},
      {"root/?@::" + tdb.name(), true, nullptr, 0, ""},
      {"root/?@127.0.0.1:" + port() + ":" + tdb.name(), true, nullptr, 0, ""},
      {"root/?@::" + tdb.name(), true, nosock, 1, "Can't connect"},
      {"root/?@::" + tdb.name() + ":" + sock, true, nosock, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.connstr);
    Session s;
    if (c.useopts) useConnOptions(&s.db, opts.get(), 0);
    if (c.socket != nullptr) s.db.socket = c.socket;
    EXPECT_EQ(s.logon(c.connstr), c.rc) << s.messages.all();
    if (c.rc == 0) {
      EXPECT_EQ(s.scalar("select database()"), tdb.name());
    } else {
      EXPECT_NE(s.messages.all().find(c.message), std::string::npos) << s.messages.all();
    }
  }
}

TEST(Session, LogsOnAgainAfterDisconnect) {
  Session s;
  ASSERT_EQ(s.logon(rdtest::testServer().logon), 0);
  EXPECT_EQ(disconnectMYDB(&s.db), 0);
  EXPECT_EQ(s.db.conn, nullptr);
  ASSERT_EQ(s.logon(rdtest::testServer().socklogon), 0) << s.messages.all();
  EXPECT_EQ(s.scalar("select 7"), "7");
}

long questions(Session &s) {
  return std::stol(
      s.scalar("select variable_value from information_schema.session_status where variable_name = "
               "'Questions'"));
}

TEST(Session, AlterRunsEachPieceOnce) {
  Session s;
  ASSERT_EQ(s.logon(rdtest::testServer().logon), 0);
  // Every statement the server receives counts as a question, failed or
  // empty ones too; the probe itself is one of them.
  long q0 = questions(s);
  alterMYDB(&s.db, reinterpret_cast<const text *>("set @one=1"));
  long q1 = questions(s);
  alterMYDB(&s.db, reinterpret_cast<const text *>("set @a=1;;set @b=2;"));
  long q2 = questions(s);
  EXPECT_EQ((q2 - q1) - (q1 - q0), 1);
  EXPECT_EQ(s.scalar("select concat(@a, ',', @b)"), "1,2");

  // A long piece runs whole; a statement with a result does not block the
  // next; blanks after the last ";" are no statement.
  const std::string longvalue(600, 'v');
  const std::string list = "set @long='" + longvalue + "'; select 1 ; set @after=5 ; \n ";
  long q3 = questions(s);
  alterMYDB(&s.db, reinterpret_cast<const text *>(list.c_str()));
  long q4 = questions(s);
  EXPECT_EQ((q4 - q3) - (q1 - q0), 2);
  EXPECT_EQ(s.scalar("select length(@long)"), "600");
  EXPECT_EQ(s.scalar("select @after"), "5");
  EXPECT_TRUE(s.messages.texts.empty()) << s.messages.all();
}

TEST(Session, AlterSplitsOnlyOnSemicolonsOutsideQuotesAndComments) {
  Session s("gbk");
  ASSERT_EQ(s.logon(rdtest::testServer().logon), 0);
  struct Case {
    std::string list;
    long statements;     // statements the server received
    bool fails;          // the list stops at a failing statement
    std::string values;  // @a,@b afterwards ("-" for NULL)
  };
  const Case cases[] = {
      {"set @a='x;y'", 1, false, "x;y,-"},
      {"set @a=\"x;y\"; set @b=2", 2, false, "x;y,2"},
      {"set @a='it\\'s;' ; set @b=2", 2, false, "it's;,2"},
      {"set @a='x\\\\'; set @b='y'", 2, false, "x\\,y"},
      {"set @a='x'';y'", 1, false, "x';y,-"},
      {"set @`a;b`=1; set @a=@`a;b`", 2, false, "1,-"},
      {"set @a=1 -- ; set @b=2", 1, false, "1,-"},
      {"set @a=1 -- ;\n, @b=2", 1, false, "1,2"},
      {"set @a=1 # ; set @b=2", 1, false, "1,-"},
      {"set @a=1 /* ; set @b=2 */ ; set @b=3", 2, false, "1,3"},
      // "--" before anything else than a blank is no comment.
      {"set @a=1--1; set @b=2", 2, false, "2,2"},
      // A piece of comments only is no statement, as a piece of blanks.
      {"set @a=1; -- done", 1, false, "1,-"},
      {"set @a=1; /* x; */ ;\n# y\n", 1, false, "1,-"},
      // The server runs what an executable comment holds, as one statement.
      {"/*!50000 set @a=5 */; set @b=6", 2, false, "5,6"},
      {"/*!50000 set @a='*/;' */; set @b=6", 2, false, "*/;,6"},
      // In GBK 0x81 0x5c is one character: its second byte escapes nothing.
      {"set @a='\x81\x5c'; set @b=2", 2, false, "\x81\x5c,2"},
      {"set @a='x;y'; select * from no_such_table; set @b=2", 2, true, "x;y,-"},
      {"set @a=1 -- ;\nset @b=2; set @b=3", 1, true, "-,-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    ASSERT_EQ(mysql_query(s.db.conn, "set @a=NULL, @b=NULL"), 0);
    s.messages.texts.clear();
    const long q0 = questions(s);
    const long probe = questions(s) - q0;  // the probe's own question
    const long q1 = questions(s);
    const int rc = alterMYDB(&s.db, reinterpret_cast<const text *>(c.list.c_str()));
    EXPECT_EQ(questions(s) - q1 - probe, c.statements);
    EXPECT_EQ(rc != 0, c.fails) << s.messages.all();
    EXPECT_EQ(s.messages.texts.size(), c.fails ? 1u : 0u) << s.messages.all();
    EXPECT_EQ(s.scalar("select concat(ifnull(@a,'-'), ',', ifnull(@b,'-'))"), c.values);
  }
}

TEST(Session, ErrorCaptureAfterSuccessIsEmpty) {
  Session s;
  ASSERT_EQ(s.logon(rdtest::testServer().logon), 0);
  ASSERT_NE(mysql_query(s.db.conn, "select * from no_such_db.no_such_table"), 0);
  EXPECT_NE(myError8(&s.db), 0);
  ASSERT_EQ(s.messages.texts.size(), 1u);
  EXPECT_NE(s.db.errmsg[0], 0);

  ASSERT_EQ(mysql_query(s.db.conn, "set @x=1"), 0);
  EXPECT_EQ(myError8(&s.db), 0);
  EXPECT_EQ(s.db.errcode, 0u);
  EXPECT_STREQ(s.db.errmsg, "");
  EXPECT_EQ(s.messages.texts.size(), 1u);
}

TEST(Session, PrepareFailureReportsAndReturnsNull) {
  Session s;
  ASSERT_EQ(s.logon(rdtest::testServer().logon), 0);
  const char sql[] = "selec 1";
  EXPECT_EQ(myStmtPrepare(&s.db, sql, sizeof sql - 1), nullptr);
  ASSERT_FALSE(s.messages.texts.empty());
  EXPECT_NE(s.messages.texts[0].find("SQL syntax"), std::string::npos) << s.messages.all();
  EXPECT_EQ(s.db.errcode, 1064u);

  const char good[] = "select 1";
  MYSQL_STMT *stmt = myStmtPrepare(&s.db, good, sizeof good - 1);
  ASSERT_NE(stmt, nullptr);
  mysql_stmt_close(stmt);
}

TEST(Session, DefaultMessageFunctionWritesLineToLog) {
  rdtest::TempDir dir;
  const std::string path = dir.file("log.txt");
  MYDATABASE db;
  initMYDB(&db);
  EXPECT_EQ(db.fp_log, stdout);
  db.fp_log = std::fopen(path.c_str(), "w");
  ASSERT_NE(db.fp_log, nullptr);
  db.context = &db;
  db.msgfunc = defaultMyMessageFunc;
  sendMessage(&db, "first");
  sendMessage(&db, "second\n");
  defaultMyMessageFunc(nullptr, reinterpret_cast<text *>(const_cast<char *>("dropped")));
  ASSERT_EQ(std::fclose(db.fp_log), 0);
  EXPECT_EQ(rdtest::readFile(path), "first\nsecond\n\n");
}

// Test callbacks serving a fixed text as the local file.
struct InfileSource {
  std::string data;
  size_t pos = 0;
  std::string asked_name;
  int inits = 0, ends = 0;
};

int testInfileInit(void **ptr, const char *filename, void *userdata) {
  auto *src = static_cast<InfileSource *>(userdata);
  src->asked_name = filename;
  src->pos = 0;
  ++src->inits;
  *ptr = src;
  return 0;
}
int testInfileRead(void *ptr, char *buf, unsigned int buflen) {
  auto *src = static_cast<InfileSource *>(ptr);
  size_t n = std::min<size_t>(buflen, src->data.size() - src->pos);
  std::memcpy(buf, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}
void testInfileEnd(void *ptr) { ++static_cast<InfileSource *>(ptr)->ends; }
int testInfileError(void *, char *, unsigned int) { return 0; }

TEST(Session, LocalInfileOnlyThroughOwnCallbacks) {
  rdtest::TestDatabase tdb;
  tdb.sql().exec("create table t (id int, name varchar(20))");
  rdtest::TempDir dir;
  const std::string file = dir.file("rows.txt");
  rdtest::writeFile(file, "9\tfrom-file\n");
  const std::string load = "LOAD DATA LOCAL INFILE '" + file +
                           "' INTO TABLE t FIELDS TERMINATED BY '\\t' LINES TERMINATED BY '\\n'";
  {
    Session s;
    ASSERT_EQ(s.logon(tdb.logon()), 0);
    EXPECT_EQ(s.db.conn->client_flag & CLIENT_LOCAL_FILES, 0u);
    EXPECT_NE(mysql_query(s.db.conn, load.c_str()), 0);
    EXPECT_EQ(tdb.sql().scalar("select count(*) from t"), "0");
  }
  {
    InfileSource src;
    src.data = "1\tone\n2\ttwo\n";
    Session s;
    s.db.infile_init = testInfileInit;
    s.db.infile_read = testInfileRead;
    s.db.infile_end = testInfileEnd;
    s.db.infile_error = testInfileError;
    s.db.infile_userdata = &src;
    ASSERT_EQ(s.logon(tdb.logon()), 0);
    ASSERT_EQ(mysql_query(s.db.conn, load.c_str()), 0) << mysql_error(s.db.conn);
    EXPECT_EQ(src.inits, 1);
    EXPECT_EQ(src.ends, 1);
    EXPECT_EQ(src.asked_name, file);
    auto rows = tdb.sql().query("select id, name from t order by id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0][1], "one");
    EXPECT_EQ(*rows[1][1], "two");
  }
}

}  // namespace
