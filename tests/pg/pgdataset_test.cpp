// The PostgreSQL data set's own rules, against the test server: field types, exact numerics,
// pictures from bytea, parameters, master-detail runs, the read-only session, the timeout and the
// errors of a connection.
#include "data/pgdataset.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "data/masterdetail.h"
#include "pg/pgserver.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "support/render.h"
#include "support/tempdir.h"

namespace qz::test {
namespace {

class PgDataSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    QZ_REQUIRE_PG_SERVER();
    database_ = PgFreshDatabase();
    saved_ = FormatSettings();
    FormatSettings() = TFormatSettings::EnUS();
  }
  void TearDown() override { FormatSettings() = saved_; }

  static std::string Conninfo() { return PgServer::Instance().Conninfo(database_); }
  static void Execute(const std::string& sql) { PgExecute(sql, database_); }
  static std::unique_ptr<TQzPgDataSet> Query(const std::string& sql, const std::vector<std::string>& params = {},
                                             const std::string& conninfo = Conninfo(), int timeout = 0) {
    auto ds = std::make_unique<TQzPgDataSet>(u"Q", conninfo, sql, params, timeout);
    ds->Open();
    return ds;
  }
  // The message of the EDatabaseError that making the data set or reading its records raises.
  static std::string ErrorOf(const std::string& sql, const std::string& conninfo = Conninfo(), int timeout = 0) {
    try {
      for (auto ds = Query(sql, {}, conninfo, timeout); !ds->Eof();) ds->Next();
      ADD_FAILURE() << "no error for " << sql;
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return {};
  }

  static inline std::string database_;  // the current test's own
  TFormatSettings saved_;
};

TEST_F(PgDataSetTest, ColumnTypesMapToFieldTypes) {
  struct Case {
    const char* Expression;
    TFieldType Type;
    int Size;
    std::optional<std::string> Text;  // AsString; none for null
  };
  const Case cases[] = {
      {"(-32768)::int2", ftSmallint, 0, "-32768"},
      {"(-2147483648)::int4", ftInteger, 0, "-2147483648"},
      {"9223372036854775807::int8", ftLargeint, 0, "9223372036854775807"},
      {"12.50::numeric(10,2)", ftBCD, 0, "12.5"},
      {"1.23456::numeric", ftBCD, 0, "1.23456"},  // more than four decimals: the exact text
      {"'NaN'::numeric", ftBCD, 0, "NaN"},
      {"0.1::float4", ftFloat, 0, "0.1"},
      {"-0.25::float8", ftFloat, 0, "-0.25"},
      {"'Infinity'::float8", ftFloat, 0, "Infinity"},
      {"'1234.5'::money", ftCurrency, 0, "1234.5"},
      {"'-5.5'::money", ftCurrency, 0, "-5.5"},
      {"true", ftBoolean, 0, "True"},
      {"false", ftBoolean, 0, "False"},
      {"DATE '2024-03-01'", ftDate, 0, "3/1/2024"},
      {"DATE '0044-03-15 BC'", ftDate, 0, "0044-03-15 BC"},
      {"TIME '23:59:59'", ftTime, 0, "11:59:59 PM"},
      {"TIMESTAMP '2024-03-01 10:15:30.5'", ftDateTime, 0, "3/1/2024 10:15:30 AM"},
      {"'infinity'::timestamp", ftDateTime, 0, "infinity"},
      // In the session's zone (Europe/Berlin, one hour ahead of UTC in March).
      {"TIMESTAMPTZ '2024-03-01 10:15:30+00'", ftDateTime, 0, "3/1/2024 11:15:30 AM"},
      {"'abc'::varchar(5)", ftString, 5, "abc"},
      {"'ab'::char(4)", ftString, 4, "ab  "},
      {"'Zoë'::text", ftMemo, 0, "Zoë"},
      {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", ftString, 0, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"'{1,2}'::int[]", ftString, 0, "{1,2}"},
      {"'1 day 02:00'::interval", ftString, 0, "1 day 02:00:00"},
      {"NULL::int4", ftInteger, 0, std::nullopt},
      {"NULL::text", ftMemo, 0, std::nullopt},
  };
  const std::string conninfo = Conninfo() + " options='-c TimeZone=Europe/Berlin'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expression);
    auto ds = Query(std::string("SELECT ") + c.Expression + " AS v", {}, conninfo);
    TField& f = ds->FieldByName(u"v");
    EXPECT_EQ(FieldTypeName(f.DataType()), FieldTypeName(c.Type));
    EXPECT_EQ(f.Size(), c.Size);
    EXPECT_EQ(f.IsNull(), !c.Text.has_value());
    if (c.Text) {
      EXPECT_EQ(StringToUtf8(f.AsString()), *c.Text);
    }
  }
}

TEST_F(PgDataSetTest, ValuesReadInTheirKinds) {
  auto ds = Query(
      "SELECT 5000000000::int8 AS big, 0.1::numeric + 0.2::numeric AS exact, 0.1::float8 + 0.2::float8 AS inexact, "
      "'\\x0041e9ff'::bytea AS data, TIME '10:15:30.25' AS t, '19.99'::money AS price");
  EXPECT_EQ(ds->FieldByName(u"big").AsLargeInt(), 5000000000);
  EXPECT_EQ(ds->FieldByName(u"exact").Value().Kind, vkCurrency);
  EXPECT_EQ(ds->FieldByName(u"exact").Value().Int, 3000);  // 0.3 exactly, scaled by 10,000
  EXPECT_EQ(ds->FieldByName(u"inexact").AsFloat(), 0.1 + 0.2);
  EXPECT_EQ(ds->FieldByName(u"data").AsBytes(), (ByteArray{0x00, 0x41, 0xE9, 0xFF}));
  EXPECT_NEAR(ds->FieldByName(u"t").AsDateTime(), EncodeTime(10, 15, 30, 250), 1e-9);
  EXPECT_DOUBLE_EQ(ds->FieldByName(u"price").AsCurrency(), 19.99);
}

TEST_F(PgDataSetTest, NumericsReachFixedAndCurrencyFormatsExactly) {
  // Through a double, 0.1 + 0.2 would print ...00004 and 1234567890123456.78 would print .75.
  auto ds = std::make_unique<TQzPgDataSet>(
      u"N", Conninfo(),
      "SELECT 0.1::numeric + 0.2::numeric AS sum, 1234567890123456.78::numeric AS big, "
      "12345678901234567.89::numeric AS huge");
  ds->Open();
  EXPECT_EQ(ds->FieldByName(u"huge").AsString(), u"12345678901234567.89");  // beyond the scaled integer: its text
  TQzRTF report;
  const std::string out =
      Render(report, Doc("\\\\FFIX(N:sum,18)\\\\|\\\\FFIX(N:big,2)\\\\|\\\\FCUR(N:big)\\\\"), {ds.get()});
  EXPECT_NE(out.find("0.300000000000000000|\\lang0 1234567890123456.78|\\lang0 $1,234,567,890,123,456.78"), std::string::npos)
      << out;
}

TEST_F(PgDataSetTest, ByteaIsAPictureAsFromAnyBlob) {
  const std::string png = ReadFile(std::string(QZ_FIXTURES_DIR) + "/../../examples/logo.png");
  ASSERT_GT(png.size(), 100u);
  std::string hex;
  for (unsigned char b : png) {
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02x", b);
    hex += buffer;
  }
  Execute("CREATE TABLE pictures (logo bytea); INSERT INTO pictures VALUES ('\\x" + hex + "')");
  auto pg = Query("SELECT logo AS \"Logo\" FROM pictures");
  TMemDataSet mem(u"P");
  mem.AddField(u"Logo", ftBlob);
  mem.AppendRecord({ByteArray(png.begin(), png.end())});
  mem.Open();
  pg->SetName(u"P");

  const std::string rtf = Doc("\\\\FIMG(P:Logo)\\\\");
  TQzRTF fromPg, fromMemory;
  const std::string out = Render(fromPg, rtf, {pg.get()});
  EXPECT_NE(out.find("\\pict"), std::string::npos);
  EXPECT_EQ(out, Render(fromMemory, rtf, {&mem}));
}

TEST_F(PgDataSetTest, ParametersAreBoundNeverSpliced) {
  Execute("CREATE TABLE people (name text); INSERT INTO people VALUES ('Ann'), ('O''Brien')");
  const std::string hostile = "x' OR '1'='1";
  auto none = Query("SELECT name FROM people WHERE name = $1", {hostile});
  EXPECT_TRUE(none->Eof());
  auto one = Query("SELECT name, $2::text AS echo FROM people WHERE name = $1", {"O'Brien", "'); DROP TABLE people; --"});
  ASSERT_FALSE(one->Eof());
  EXPECT_EQ(one->FieldByName(u"echo").AsString(), u"'); DROP TABLE people; --");
  EXPECT_EQ(one->RecordCount(), 1);
}

TEST_F(PgDataSetTest, DetailQueryRunsAgainForEachMasterRecord) {
  Execute(
      "CREATE TABLE invoices (id int, note text);"
      "INSERT INTO invoices VALUES (1, 'a'), (2, 'b'), (3, 'c');"
      "CREATE TABLE lines (invoice_id int, pos int, item text);"
      "INSERT INTO lines VALUES (1, 1, 'Tea'), (1, 2, 'Cake'), (3, 1, 'Milk');");
  TQzPgDataSet invoices(u"Invoices", Conninfo(), "SELECT id AS \"Id\" FROM invoices ORDER BY id");
  // A cast and a quoted ':Invoices.Id' are not master fields.
  TQzPgDataSet lines(u"Lines", Conninfo(),
                     "SELECT item, ':Invoices.Id' AS quoted FROM lines WHERE invoice_id = :Invoices.Id::int ORDER BY pos");
  OpenDataSets({&invoices, &lines});
  std::vector<std::string> seen;
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    std::string items;
    for (lines.First(); !lines.Eof(); lines.Next())
      items += StringToUtf8(lines.FieldByName(u"item").AsString()) + StringToUtf8(lines.FieldByName(u"quoted").AsString());
    seen.push_back(items);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Tea:Invoices.IdCake:Invoices.Id", "", "Milk:Invoices.Id"}));
}

TEST_F(PgDataSetTest, AMasterMovingAwayFromAStreamedDetailStartsAFreshRun) {
  // The detail's first run is far from read when its master moves on.
  TMemDataSet master(u"M");
  master.AddField(u"N", ftInteger);
  master.AppendRecord({2000000});
  master.AppendRecord({3});
  TQzPgDataSet detail(u"D", Conninfo(), "SELECT g FROM generate_series(1, :M.N) AS g");
  detail.SetAccess(daForwardOnce);
  OpenDataSets({&master, &detail});
  EXPECT_EQ(detail.FieldByName(u"g").AsInteger(), 1);
  detail.Next();
  EXPECT_EQ(detail.FieldByName(u"g").AsInteger(), 2);
  master.Next();
  std::vector<int> values;
  for (detail.First(); !detail.Eof(); detail.Next()) values.push_back(detail.FieldByName(u"g").AsInteger());
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
}

// Only a single statement that reads rows runs, in a read-only transaction: any other is refused
// before it runs (though PostgreSQL would prepare it), and a run in which a function still wrote
// (a large object) fails and is rolled back.
TEST_F(PgDataSetTest, OnlyAStatementThatReadsRuns) {
  Execute("CREATE TABLE t (x int); INSERT INTO t VALUES (1); CREATE SEQUENCE s;"
          "CREATE PROCEDURE p(INOUT v int) LANGUAGE sql AS 'SELECT 1'");
  const std::string refused = "the query must only read, but this statement could change a database or write a file: '";
  struct Case {
    const char* Sql;
    std::string Expected;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (2)", refused},
      {"UPDATE t SET x = 3 RETURNING x", refused},
      {"DELETE FROM t RETURNING x", refused},
      {"CREATE TABLE u (y int)", refused},
      {"SELECT 1 INTO u", refused},  // makes a table and returns no rows
      {"SELECT FROM t", refused},    // rows without columns
      {"SHOW TimeZone", refused},
      {"EXPLAIN SELECT 1", refused},
      {"CALL p(1)", refused},
      {"DO $$ BEGIN PERFORM 1; END $$", refused},
      {"COPY (SELECT 1) TO PROGRAM 'true'", refused},
      {"SET statement_timeout = 0", refused},
      {"RESET ALL", refused},
      {"BEGIN", refused},
      {"ROLLBACK", refused},
      {"DECLARE c CURSOR FOR SELECT 1", refused},
      {"LOCK TABLE t", refused},
      {"SELECT lo_from_bytea(0, 'abc') AS id", refused},
      {"WITH gone AS (DELETE FROM t RETURNING x) SELECT x FROM gone", "cannot execute SELECT in a read-only transaction"},
      {"SELECT nextval('s')", "cannot execute nextval() in a read-only transaction"},
      {"SELECT x FROM t FOR UPDATE", "cannot execute SELECT FOR UPDATE in a read-only transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string message = ErrorOf(c.Sql);
    EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
    if (c.Expected == refused) EXPECT_NE(message.find(refused + c.Sql + "'"), std::string::npos) << message;
  }
  auto left = Query(
      "SELECT (SELECT string_agg(x::text, ',') FROM t) AS t, (SELECT count(*) FROM pg_largeobject_metadata) AS objects, "
      "(SELECT is_called FROM s) AS called, to_regclass('u') IS NULL AS nothing_made");
  EXPECT_EQ(left->FieldByName(u"t").AsString(), u"1");
  EXPECT_EQ(left->FieldByName(u"objects").AsInteger(), 0);
  EXPECT_FALSE(left->FieldByName(u"called").AsBoolean());
  EXPECT_TRUE(left->FieldByName(u"nothing_made").AsBoolean());
}

TEST_F(PgDataSetTest, AReadingStatementRunsWhateverItBeginsWith) {
  Execute("CREATE TABLE one (v int); INSERT INTO one VALUES (1)");
  for (const char* sql : {"select 1 AS v", "\n\tSelect 1 AS v", "-- a note\n/* a /* nested */ comment */ ((SELECT 1 AS v))",
                          "VALUES (1)", "TABLE one", "WITH w AS (SELECT 1 AS v) SELECT v FROM w"}) {
    SCOPED_TRACE(sql);
    auto ds = Query(sql);
    ASSERT_EQ(ds->RecordCount(), 1);
    EXPECT_EQ(ds->Fields()[0].AsInteger(), 1);
  }
}

TEST_F(PgDataSetTest, QueryErrorsCarryPostgresText) {
  struct Case {
    const char* Sql;
    std::vector<std::string> Params;
    const char* Expected;
  };
  const Case cases[] = {
      {"SELECT * FROM nowhere", {}, "relation \"nowhere\" does not exist"},
      {"SELECT 1; DELETE FROM t", {}, "cannot insert multiple commands into a prepared statement"},
      {"SELECT $1::int, $2::int", {"1"}, "the query takes 2 parameter(s), 1 given"},
      {"SELECT $1::int", {"abc"}, "invalid input syntax for type integer: \"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    try {
      Query(c.Sql, c.Params);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("Q: PostgreSQL 'user=postgres dbname=test")) << message;
      EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
    }
  }
}

TEST_F(PgDataSetTest, AQueryBeyondTheTimeoutIsCancelled) {
  const std::string message = ErrorOf("SELECT pg_sleep(30)", Conninfo(), 1);
  EXPECT_NE(message.find("canceling statement due to statement timeout"), std::string::npos) << message;
  // Within the timeout the query runs.
  EXPECT_FALSE(Query("SELECT 1 AS one", {}, Conninfo(), 1)->Eof());
}

// Runs `rescue` when the test has waited `seconds` for something that should have ended long
// before: a fault then fails the test instead of hanging it.
class Watchdog {
public:
  Watchdog(int seconds, std::function<void()> rescue)
      : thread_([this, seconds, rescue = std::move(rescue)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) rescue();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// A server that takes the connection and never answers (here a socket nobody accepts on).
TEST_F(PgDataSetTest, ATimeoutEndsTheWaitForAServerThatNeverAnswers) {
  TempDir dir;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketFile = dir.File(".s.PGSQL.5999");
  ASSERT_LT(socketFile.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketFile.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::fcntl(listener, F_SETFL, O_NONBLOCK), 0);
  std::string message;
  {
    // Ends what is waiting: the connection is taken and closed at once.
    Watchdog hangUp(60, [listener] {
      for (int taken; (taken = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) ::close(taken);
    });
    message = ErrorOf("SELECT 1", "host=" + dir.Path().string() + " port=5999 user=postgres password=Secret123", 2);
  }
  ::close(listener);
  EXPECT_NE(message.find("timeout expired"), std::string::npos) << message;
  EXPECT_EQ(message.find("Secret123"), std::string::npos) << message;
}

// The server's process for the query stops in mid-result (as when its machine hangs): the server's
// own statement timeout cannot fire, the command's wait ends.
TEST_F(PgDataSetTest, ATimeoutEndsTheWaitForAServerThatStopsInMidResult) {
  auto ds = std::make_unique<TQzPgDataSet>(u"Q", Conninfo(), "SELECT g, 'stopping' AS marker FROM generate_series(1, 1000000) AS g",
                                           std::vector<std::string>{}, 2);
  ds->SetAccess(daForwardOnce);
  ds->Open();
  auto backend = Query("SELECT pid FROM pg_stat_activity WHERE query LIKE '%''stopping''%' AND pid <> pg_backend_pid()");
  ASSERT_EQ(backend->RecordCount(), 1);
  const pid_t pid = static_cast<pid_t>(backend->FieldByName(u"pid").AsInteger());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0) << std::strerror(errno);
  std::string message;
  {
    Watchdog resume(60, [pid] { ::kill(pid, SIGCONT); });
    try {
      while (!ds->Eof()) ds->Next();
      ADD_FAILURE() << "all rows read from a stopped server";
    } catch (const EDatabaseError& e) {
      message = e.what();
    }
  }
  ::kill(pid, SIGCONT);
  EXPECT_NE(message.find("no answer from the server within the timeout of 2 second(s)"), std::string::npos) << message;
  // The connection is closed; a later read says so.
  ds->Close();
  try {
    ds->Open();
    ADD_FAILURE() << "read again over a closed connection";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("the connection to the server was closed after an earlier error"), std::string::npos)
        << e.what();
  }
}

TEST_F(PgDataSetTest, AFailedConnectionNamesItWithoutThePassword) {
  const std::string dir = PgServer::Instance().SocketDir();
  struct Case {
    std::string Conninfo;
    const char* Expected;
  };
  const Case cases[] = {
      {"host=" + dir + "/nowhere user=postgres password=Secret123", "No such file or directory"},
      {"host=" + dir + "/nowhere user=postgres sslpassword=Secret123", "No such file or directory"},
      {"postgresql://postgres:Secret123@/nosuchdb?host=" + dir, "database \"nosuchdb\" does not exist"},
      // libpq's reasons quote the part of the string they stumble on.
      {"host=" + dir + " password=Secret123 dbname", "invalid connection string: missing \"=\" after \"...\""},
      {"host=" + dir + " user=postgres Secret123", "invalid connection string: missing \"=\" after \"...\""},
      {"postgresql://report:Secret123%zz@db.example.com/shop", "invalid connection string: invalid percent-encoded token: \"...\""},
      {"postgresql://report:Secret123@[::1/shop",
       "invalid connection string: end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"...\""},
      // An '@' or '/' of the password, not encoded, would make the rest of it a host or a port.
      {"postgresql://postgres:my@Secret123@" + dir + "/postgres", "invalid connection string: an '@' or '/' in the user name, password"},
      {"postgresql://postgres:Secret123/x@db.example.com/shop", "invalid connection string: an '@' or '/' in the user name, password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Conninfo);
    const std::string message = ErrorOf("SELECT 1", c.Conninfo);
    EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
    EXPECT_EQ(message.find("Secret123"), std::string::npos) << message;
  }
  EXPECT_EQ(TQzPgDataSet::ConnectionName("postgresql://ann:Secret123@db.example.com:6543/shop?sslpassword=Secret123"),
            "PostgreSQL 'user=ann dbname=shop host=db.example.com port=6543'");
  // A password whose percent-encoding is wrong.
  const std::string message = ErrorOf("SELECT 1", "postgresql://report:Secr%zzet@host/shop");
  EXPECT_EQ(message, "Q: PostgreSQL (a connection string that does not parse): invalid connection string: "
                     "invalid percent-encoded token: \"...\"");
}

TEST_F(PgDataSetTest, ALostConnectionEndsTheReadWithPostgresText) {
  auto ds = std::make_unique<TQzPgDataSet>(u"Q", Conninfo(), "SELECT g FROM generate_series(1, 50000000) AS g");
  ds->SetAccess(daForwardOnce);
  ds->Open();
  for (int i = 0; i < 10; ++i) ds->Next();
  EXPECT_EQ(ds->FieldByName(u"g").AsInteger(), 11);
  Execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'qzrtf' AND pid <> pg_backend_pid()");
  try {
    while (!ds->Eof()) ds->Next();
    ADD_FAILURE() << "the read ended without an error";
  } catch (const EDatabaseError& e) {
    // The server's farewell, or libpq's word for a connection closed without one.
    const std::string message = e.what();
    EXPECT_TRUE(message.find("terminating connection due to administrator command") != std::string::npos ||
                message.find("server closed the connection unexpectedly") != std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace qz::test
