// The command with PostgreSQL data: --pg, --query, --timeout, end to end through the built binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cli/cli_fixture.h"
#include "cli/run_cli.h"
#include "data/pgdataset.h"
#include "data/sqlitedataset.h"
#include "pg/pgserver.h"

namespace qz::test {
namespace {

const std::string kSourceDir = std::filesystem::path(QZ_FIXTURES_DIR).parent_path().parent_path().string();

class PgCliTest : public CliFolderTest {
protected:
  void SetUp() override {
    QZ_REQUIRE_PG_SERVER();
    database_ = PgFreshDatabase();
  }
  std::string Conninfo() const { return PgServer::Instance().Conninfo(database_); }
  void Execute(const std::string& sql) const { PgExecute(sql, database_); }

  std::string database_;  // the test's own
};

// The client library is loaded when a report first reads from PostgreSQL: where it cannot be
// loaded (here a broken file found first on the library path), other reports run as ever and a
// PostgreSQL source says why it cannot be read.
TEST_F(CliFolderTest, PostgresClientLibraryIsLoadedOnlyWhenUsed) {
  std::filesystem::create_directory(dir.File("lib"));
  Write("lib/libpq.so.5", "not a library");
  const std::string tmpl = Write("t.rtf", "{\\rtf1 \\\\Name\\\\}");
  CliOptions broken;
  broken.env = {"LD_LIBRARY_PATH=" + dir.File("lib")};
  CliResult plain = RunCli({tmpl, "-o", dir.File("plain.rtf"), "--var", "Name=Ada"}, broken);
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_NE(ReadFile(dir.File("plain.rtf")).find("Ada"), std::string::npos);
  CliResult pg = RunCli({tmpl, "-o", dir.File("pg.rtf"), "--pg", "dbname=none", "--query", "D=SELECT 1"}, broken);
  EXPECT_EQ(pg.exitCode, 1);
  EXPECT_NE(pg.err.find("Cannot use PostgreSQL: the client library could not be loaded ("), std::string::npos) << pg.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("pg.rtf")));
}

// The sample invoice, once from PostgreSQL and once from SQLite, both loaded from the same script:
// the reports are the same bytes.
TEST_F(PgCliTest, TheSampleInvoiceFromPostgresEqualsTheOneFromSqlite) {
  const std::string script = ReadFile(kSourceDir + "/examples/invoice.sql");
  Execute(script);
  const std::string db = dir.File("example.db");
  TQzSQLiteDataSet::ExecuteScript(db, script);

  const std::string invoice =
      "Invoice=SELECT i.invoice_no AS InvoiceNo, i.issued AS Issued, i.due AS Due, i.vat_rate AS VatRate, "
      "i.paid AS Paid, i.link AS Link, c.customer_no AS CustomerNo, c.name AS Customer, c.contact AS Contact, "
      "c.street AS Street, c.post_code AS PostCode, c.city AS City, c.country AS Country "
      "FROM invoice i JOIN customer c USING (customer_no) WHERE i.invoice_no = '2024-0815'";
  const std::string lines =
      "Lines=SELECT line_no AS Pos, description AS Description, quantity AS Qty, unit_price AS Price, "
      "quantity * unit_price AS Amount FROM invoice_line WHERE invoice_no = '2024-0815' ORDER BY line_no";
  auto render = [&](const std::vector<std::string>& source, const std::string& out) {
    std::vector<std::string> args = {kSourceDir + "/examples/invoice.rtf", "-o", out, "--locale", "de_DE", "--lang", "1031",
                                     "--unicode", "--var", "Clerk=Jörg Weiß", "--date", "PrintedAt=2024-03-15T09:30:00",
                                     "--num", "Skonto=2", "--bool", "DirectDebit=false"};
    args.insert(args.end(), source.begin(), source.end());
    args.insert(args.end(), {"--query", invoice, "--query", lines, "--json", "Company=" + kSourceDir + "/examples/company.json",
                             "--csv", "Bank=" + kSourceDir + "/examples/bank.csv"});
    CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(out);
  };
  const std::string fromPg = render({"--pg", Conninfo()}, dir.File("pg.rtf"));
  const std::string fromSqlite = render({"--db", db}, dir.File("sqlite.rtf"));
  EXPECT_NE(fromPg.find("Kassenrollen"), std::string::npos);
  EXPECT_EQ(fromPg, fromSqlite);
}

TEST_F(PgCliTest, TheLastDatabaseBeforeAQueryRunsIt) {
  Execute("CREATE TABLE src (what text); INSERT INTO src VALUES ('postgres')");
  const std::string db = dir.File("x.db");
  TQzSQLiteDataSet::ExecuteScript(db, "CREATE TABLE src (what TEXT); INSERT INTO src VALUES ('sqlite');");
  const std::string tpl = Write("t.rtf", Doc(Field("A:what") + "," + Field("B:what") + "," + Field("C:what")));
  CliResult r = RunCli({tpl, "-o", "-", "--pg", Conninfo(), "--query", "A=SELECT what FROM src", "--db", db, "--query",
                        "B=SELECT what FROM src", "--pg", Conninfo(), "--query", "C=SELECT what FROM src"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("postgres,\\lang0 sqlite,\\lang0 postgres"), std::string::npos) << r.out;
}

TEST_F(PgCliTest, FailuresExitWithPostgresTextAndNoOutput) {
  Execute("CREATE TABLE t (x int); INSERT INTO t VALUES (1)");
  const std::string tpl = Write("t.rtf", Doc("\\\\SCAN(A)\\\\" + Field("A:g") + "\\par \\\\ENDSCAN\\\\"));
  const std::string dirName = PgServer::Instance().SocketDir();
  struct Case {
    const char* Title;
    std::vector<std::string> Args;
    std::vector<std::string> Expected;  // one of these
  };
  const Case cases[] = {
      {"no server", {"--pg", "host=" + dirName + "/none user=postgres password=Secret123", "--query", "A=SELECT 1 AS g"},
       {"No such file or directory"}},
      {"bad query", {"--pg", Conninfo() + " password=Secret123", "--query", "A=SELECT g FROM nowhere"},
       {"relation \"nowhere\" does not exist"}},
      {"writing", {"--pg", Conninfo(), "--query", "A=DELETE FROM t RETURNING x AS g"}, {"the query must only read"}},
      {"writing in a read-only transaction",
       {"--pg", Conninfo(), "--query", "A=WITH d AS (DELETE FROM t RETURNING x) SELECT x AS g FROM d"},
       {"cannot execute SELECT in a read-only transaction"}},
      {"connection string that does not parse",
       {"--pg", "postgresql://report:Secret123%zz@db.example.com/shop", "--query", "A=SELECT 1 AS g"},
       {"invalid connection string: invalid percent-encoded token"}},
      {"timeout", {"--pg", Conninfo(), "--timeout", "1", "--query", "A=SELECT pg_sleep(30) AS g"},
       {"canceling statement due to statement timeout"}},
      // The server ends the connection after the report has written many records.
      {"lost connection",
       {"--pg", Conninfo(), "--query",
        "A=SELECT g, CASE WHEN g = 20000 THEN pg_terminate_backend(pg_backend_pid()) END AS bye "
        "FROM generate_series(1, 40000) AS g"},
       {"terminating connection due to administrator command", "server closed the connection unexpectedly"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    const std::string out = dir.File(std::string("out-") + c.Title + ".rtf");
    std::vector<std::string> args = {tpl, "-o", out};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(std::any_of(c.Expected.begin(), c.Expected.end(),
                            [&](const std::string& text) { return r.err.find(text) != std::string::npos; }))
        << r.err;
    EXPECT_EQ(r.err.find("Secret123"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  EXPECT_EQ(dir.Count(), 1u);  // the template alone: no output and no part file
  Execute("DO $$ BEGIN IF (SELECT count(*) FROM t) <> 1 THEN RAISE 'the table changed'; END IF; END $$");
}

// A query that tries to do more than read fails, and afterwards the server shows that nothing
// happened: no file of the server's user, no large object, the sequence and the table as they were.
// The attacks run as the superuser and as an ordinary user with rights beyond SELECT that they
// would use (reading server files, running programs, the sequence).
TEST_F(PgCliTest, QueriesThatWouldWriteFailAndLeaveTheServerAsItWas) {
  Execute("CREATE TABLE t (x int); INSERT INTO t VALUES (1); CREATE SEQUENCE s; SELECT lo_from_bytea(0, 'kept');"
          "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'reporter') THEN "
          "CREATE ROLE reporter LOGIN; END IF; END $$;"
          "GRANT SELECT ON t TO reporter; GRANT USAGE ON SEQUENCE s TO reporter;"
          "GRANT pg_read_server_files, pg_execute_server_program TO reporter; GRANT EXECUTE ON FUNCTION lo_import(text) TO reporter");
  const std::string serverDir = PgServer::Instance().SocketDir();  // the server's user writes here
  const std::string written = serverDir + "/written";
  // What the attacks could change.
  auto serverState = [&] {
    TQzPgDataSet state(u"S", Conninfo(),
                       "SELECT (SELECT count(*) FROM pg_largeobject_metadata) AS objects, "
                       "(SELECT last_value || ',' || is_called FROM s) AS sequence, (SELECT string_agg(x::text, ',') FROM t) AS t");
    state.Open();
    std::string text;
    for (int i = 0; i < state.FieldCount(); ++i) text += StringToUtf8(state.Fields()[i].AsString()) + ";";
    return text;
  };
  const std::string before = serverState();
  const std::string refused = "the query must only read, but this statement could change a database or write a file: '";
  // Each detail query runs once per record of M (n = 1, 2).
  const std::string masters = Write("m.csv", "n\n1\n2\n");
  const std::string tpl = Write("t.rtf", Doc(Field("SCAN(M)") + Field("SCAN(A)") + "x" + Field("ENDSCAN") + Field("ENDSCAN")));
  struct Case {
    const char* Title;
    std::string Sql;
    const char* Expected;
    bool AsSuperuser;  // a superuser's lo_export writes server files, which no read-only transaction stops
  };
  const Case cases[] = {
      {"copy to a program", "COPY (SELECT 1) TO PROGRAM 'id > " + written + "'", refused.c_str(), true},
      {"copy to a file", "copy t to '" + written + "'", refused.c_str(), true},
      {"copy to stdout", "COPY t TO STDOUT", refused.c_str(), true},
      {"copy behind a comment", "/* a */ -- b\n COPY t TO STDOUT", refused.c_str(), true},
      {"large object export", "SELECT lo_export(lo_from_bytea(0, 'x'), '" + written + "')", "permission denied for function lo_export",
       false},
      {"large object from bytes", "SELECT lo_from_bytea(0, 'abc') AS id", refused.c_str(), true},
      {"large object import", "SELECT lo_import('/etc/hostname') AS id", refused.c_str(), true},
      {"set role", "SET ROLE postgres", refused.c_str(), true},
      {"reset", "RESET ALL", refused.c_str(), true},
      {"do", "DO $$ BEGIN PERFORM nextval('s'); END $$", refused.c_str(), true},
      {"transaction control", "COMMIT", refused.c_str(), true},
      // The first run switches the session's default off; the second, for n = 2, would then write.
      {"read-write default for later runs",
       "SELECT set_config('default_transaction_read_only', 'off', false) AS x, "
       "CASE WHEN :M.n = 2 THEN nextval('s') END AS v",
       "cannot execute nextval() in a read-only transaction", true},
      {"read-write transaction", "SELECT set_config('transaction_read_only', 'off', true) AS x",
       "transaction read-write mode must be set before any query", true},
      {"sequence", "SELECT nextval('s') AS v", "cannot execute nextval() in a read-only transaction", true},
  };
  for (const std::string& user : {std::string("postgres"), std::string("reporter")}) {
    for (const Case& c : cases) {
      if (!c.AsSuperuser && user == "postgres") continue;
      SCOPED_TRACE(user + ": " + c.Title);
      CliOptions opts;
      opts.ulimit = "-t 30";  // a command that spins ends by this, not by the test's time limit
      CliResult r = RunCli({tpl, "-o", "-", "--csv", "M=" + masters, "--pg", Conninfo() + " user=" + user, "--timeout",
                            "5", "--query", "A=" + c.Sql},
                           opts);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find(c.Expected), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(written));
      EXPECT_EQ(serverState(), before);
    }
  }
}

TEST_F(PgCliTest, OptionsAreCheckedAndExplained) {
  for (const char* bad : {"0", "-1", "abc", "86401"}) {
    CliResult r = RunCli({"t.rtf", "--timeout", bad});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find("--timeout"), std::string::npos) << r.err;
  }
  CliResult noDatabase = RunCli({"t.rtf", "--query", "A=SELECT 1"});
  EXPECT_EQ(noDatabase.exitCode, 2);
  CliResult help = RunCli({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  for (const char* text : {"--pg CONNINFO", "--timeout SECONDS", "PGPASSWORD or ~/.pgpass", "last --db or --pg"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  EXPECT_EQ(help.out.find("password="), std::string::npos);
}

}  // namespace
}  // namespace qz::test
