// The SQLite data set's own rules: field types from declarations and values, conversions of the
// values SQLite stores, bound parameters, and its errors.
#include "data/sqlitedataset.h"

#include <gtest/gtest.h>

#include "platform/convert.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::TempDir;

class SqliteDataSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = FormatSettings();
    FormatSettings() = TFormatSettings::EnUS();
  }
  void TearDown() override { FormatSettings() = saved_; }

  std::string Db(const std::string& script) {
    TQzSQLiteDataSet::ExecuteScript(dbFile_, script);
    return dbFile_;
  }
  // Opens the data set before handing it over, so the cursor already stands on the first record
  // and a test can read fields without calling First.
  std::unique_ptr<TQzSQLiteDataSet> Query(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto ds = std::make_unique<TQzSQLiteDataSet>(u"Q", dbFile_, sql, params);
    ds->Open();
    return ds;
  }
  // The message of the EDatabaseError that making the data set raises.
  std::string ErrorOf(const std::string& file, const std::string& sql, const std::vector<std::string>& params = {}) {
    try {
      // Open is not called here, so the error has to come from the constructor itself. An
      // exception of another type passes through and fails the test.
      TQzSQLiteDataSet ds(u"Orders", file, sql, params);
      ADD_FAILURE() << "no error for " << sql;
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return {};
  }

  TFormatSettings saved_;
  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string dbFile_ = dir_.File("test.db");
};

TEST_F(SqliteDataSetTest, FieldTypesFollowTheDeclaredColumnTypes) {
  struct Case {
    const char* Declared;
    TFieldType Type;
    // Used by string fields, 0 for the others. A length in the declaration wins; TEXT has none, so
    // its size comes from the data.
    int Size;
  };
  const Case cases[] = {
      {"INT", ftInteger, 0},           {"INTEGER", ftInteger, 0},       {"bigint", ftInteger, 0},
      {"REAL", ftFloat, 0},            {"FLOAT", ftFloat, 0},           {"DOUBLE PRECISION", ftFloat, 0},
      {"NUMERIC(10,2)", ftBCD, 0},     {"DECIMAL", ftBCD, 0},           {"MONEY", ftCurrency, 0},
      {"Currency", ftCurrency, 0},     {"BOOL", ftBoolean, 0},          {"BOOLEAN", ftBoolean, 0},
      {"DATE", ftDate, 0},             {"DATETIME", ftDateTime, 0},     {"TIMESTAMP", ftDateTime, 0},
      {"TIME", ftTime, 0},             {"CHAR(5)", ftString, 5},        {"VARCHAR (20)", ftString, 20},
      {"TEXT", ftString, 3},           {"MEMO", ftMemo, 0},             {"CLOB", ftMemo, 0},
      {"BLOB", ftBlob, 0},             {"IMAGE", ftGraphic, 0},         {"PICTURE", ftGraphic, 0},
      {"GRAPHIC", ftGraphic, 0},
  };
  // One column per case, named by its index: c0 INT, c1 INTEGER and so on, so field i of the
  // result belongs to case i.
  std::string create = "CREATE TABLE t (";
  for (size_t i = 0; i < std::size(cases); ++i) create += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].Declared;
  // c18 is the TEXT column, and its three letters give the expected size of 3. The other columns
  // stay NULL, so their types can only come from the declarations. A case added before TEXT shifts
  // this index.
  Db(create + "); INSERT INTO t (c18) VALUES ('abc');");
  auto ds = Query("SELECT * FROM t");
  ASSERT_EQ(ds->FieldCount(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Declared);
    const TField& f = ds->Fields()[static_cast<int>(i)];
    EXPECT_EQ(f.FieldName(), u"c" + IntToStr(i));
    EXPECT_EQ(FieldTypeName(f.DataType()), FieldTypeName(cases[i].Type));
    EXPECT_EQ(f.Size(), cases[i].Size);
  }
}

TEST_F(SqliteDataSetTest, ColumnsWithoutAKnownTypeTakeTheFirstNonNullValue) {
  Db("CREATE TABLE t (a WHATEVER, b); "
     "INSERT INTO t VALUES (NULL, NULL), (3, 'x'), (4.5, 7);");
  // SQLite gives no declared type for an expression, so c to f are typed by their values alone. c
  // holds NULL, 4 and 5.5 and becomes a float; 5000000000 does not fit 32 bits, so f needs the
  // large type.
  auto ds = Query("SELECT a, b, a + 1 AS c, x'00ff' AS d, NULL AS e, 5000000000 AS f FROM t");
  const std::pair<const char16_t*, TFieldType> types[] = {
      {u"a", ftFloat},  // an integer first, then a fraction: float
      {u"b", ftString},
      {u"c", ftFloat},
      {u"d", ftBlob},
      {u"e", ftString},  // nothing but nulls
      {u"f", ftLargeint},
  };
  for (const auto& [name, type] : types)
    EXPECT_EQ(FieldTypeName(ds->FieldByName(name).DataType()), FieldTypeName(type)) << StringToUtf8(name);

  TField& a = ds->FieldByName(u"a");
  TField& b = ds->FieldByName(u"b");
  EXPECT_TRUE(a.IsNull());
  ds->Next();
  // The row stores the integer 3, but a field has one type for all rows, and the later 4.5 made it
  // a float.
  EXPECT_EQ(a.Value().Kind, vkFloat);
  EXPECT_EQ(a.AsFloat(), 3.0);
  EXPECT_EQ(b.AsString(), u"x");
  ds->Next();
  EXPECT_EQ(a.AsFloat(), 4.5);
  EXPECT_EQ(b.Value().Kind, vkText);  // a number in a text column reads as its text
  EXPECT_EQ(b.AsString(), u"7");
}

TEST_F(SqliteDataSetTest, ValuesConvertToTheDeclaredType) {
  // SQLite column types do not force a storage class: 'n/a' stays a text and 2.5 a float in the
  // INTEGER column, while '19.99' becomes a number in the NUMERIC one. In the second row, born is
  // the Julian day 2460370.5 and stamp is 1709288130 seconds since 1970.
  Db("CREATE TABLE t (id INTEGER, n INTEGER, amount NUMERIC, paid BOOLEAN, born DATE, stamp DATETIME, start TIME);"
     "INSERT INTO t VALUES (1, 'n/a', 2.71828, 'true', '2024-03-01', '2024-03-01T10:15:30', '10:15:30');"
     "INSERT INTO t VALUES (2, 2.5, '19.99', 0, julianday('2024-03-01'), "
     "  CAST(strftime('%s', '2024-03-01 10:15:30') AS INTEGER), 'noon');"
     "INSERT INTO t VALUES (3, '17', 100, 'maybe', 'someday', julianday('1899-12-29 06:00'), NULL);");
  auto ds = Query("SELECT * FROM t ORDER BY id");
  const double stamp = EncodeDate(2024, 3, 1) + EncodeTime(10, 15, 30, 0);
  TField& n = ds->FieldByName(u"n");
  TField& amount = ds->FieldByName(u"amount");
  TField& paid = ds->FieldByName(u"paid");
  TField& born = ds->FieldByName(u"born");
  TField& stampField = ds->FieldByName(u"stamp");
  TField& start = ds->FieldByName(u"start");

  // Values the type cannot hold exactly are kept as their text.
  EXPECT_EQ(n.Value().Kind, vkText);
  EXPECT_EQ(n.AsString(), u"n/a");
  EXPECT_THROW(n.AsInteger(), EConvertError);
  EXPECT_EQ(amount.Value().Kind, vkCurrency);  // NUMERIC: four fixed decimals
  // 2.71828 rounded to four decimals, held as the integer 27183 in units of 1/10000.
  EXPECT_EQ(amount.AsString(), u"2.7183");
  EXPECT_TRUE(paid.AsBoolean());
  EXPECT_EQ(born.Value().Kind, vkDate);
  EXPECT_DOUBLE_EQ(born.AsDateTime(), EncodeDate(2024, 3, 1));
  EXPECT_NEAR(stampField.AsDateTime(), stamp, 1e-9);
  EXPECT_EQ(start.Value().Kind, vkTime);
  EXPECT_NEAR(start.AsDateTime(), EncodeTime(10, 15, 30, 0), 1e-9);

  ds->Next();  // numbers: a Julian day when small, else seconds since 1970
  EXPECT_EQ(n.AsString(), u"2.5");
  EXPECT_EQ(amount.AsCurrency(), 19.99);
  EXPECT_FALSE(paid.AsBoolean());
  EXPECT_EQ(paid.Value().Kind, vkBoolean);
  // Day 0 of the serial, 1899-12-30, is Julian day 2415018.5, and 2460370.5 - 2415018.5 = 45352,
  // the serial of 2024-03-01.
  EXPECT_DOUBLE_EQ(born.AsDateTime(), EncodeDate(2024, 3, 1));
  EXPECT_NEAR(stampField.AsDateTime(), stamp, 1e-9);
  EXPECT_EQ(start.AsString(), u"noon");

  ds->Next();
  EXPECT_EQ(n.Value().Kind, vkInteger);  // SQLite stored '17' in the INTEGER column as a number
  EXPECT_EQ(n.AsInteger(), 17);
  EXPECT_EQ(amount.AsString(), u"100");
  EXPECT_EQ(paid.AsString(), u"maybe");
  EXPECT_EQ(born.AsString(), u"someday");
  // Before day 0 the sign belongs to the day, and the fraction still counts forward from midnight,
  // so day -1 at 06:00 is -1.25. Subtracting Julian days alone, 2415017.75 - 2415018.5, would give
  // -0.75, which reads as 1899-12-30 18:00.
  EXPECT_NEAR(stampField.AsDateTime(), -1.25, 1e-9);  // 1899-12-29 06:00
  EXPECT_TRUE(start.IsNull());
}

// The sizes of texts, the range of integers and the number of records come from every value of the
// result, whatever form the query takes: trailing separators and comments, a WITH clause, bound
// parameters, names the profiling could take for its own.
TEST_F(SqliteDataSetTest, SizesRangesAndCountsComeFromEveryValue) {
  // The integers in big are exactly the two limits of 32 bits, so the field stays ftInteger, and
  // the text 'n/a' does not change that. The sizes of s are 2 for 'ab', 6 for 'Zoë 😀' (four units
  // plus two) and 7 for 'abcdefg'.
  Db("CREATE TABLE t (id INTEGER, big INTEGER, s TEXT, note VARCHAR(8));"
     "INSERT INTO t VALUES (1, 2147483647, 'ab', 'x');"
     "INSERT INTO t VALUES (2, NULL, 'Zoë 😀', NULL);"      // 😀 is two UTF-16 units
     "INSERT INTO t VALUES (3, -2147483648, NULL, 'yy');"
     "INSERT INTO t VALUES (4, 'n/a', 'abcdefg', 'zzz');");
  struct Case {
    std::string Sql;
    std::vector<std::string> Params;
    TFieldType Big;
    int SSize;
    int Count;
  };
  // The filter decides what is measured: ids up to 2 give size 6, id 1 alone gives 2, and an empty
  // result still gets size 1. Parameters are given as texts, but comparing with an INTEGER column
  // makes SQLite treat '2' as the number 2.
  const Case cases[] = {
      {"SELECT * FROM t", {}, ftInteger, 7, 4},
      {"SELECT * FROM t;  ;\n", {}, ftInteger, 7, 4},
      {"SELECT * FROM t -- all of them", {}, ftInteger, 7, 4},
      {"SELECT * FROM t WHERE id <= ?1", {"2"}, ftInteger, 6, 2},
      {"SELECT * FROM t WHERE id = :n OR s = 'qz_profile_cell(' ORDER BY id DESC", {"1"}, ftInteger, 2, 1},
      {"WITH qz_profiled_rows AS (SELECT * FROM t) SELECT * FROM qz_profiled_rows WHERE id > 1", {}, ftInteger, 7, 3},
      {"SELECT id, id + 0 AS big, s, note FROM t", {}, ftInteger, 7, 4},  // an expression: row by row
      {"SELECT * FROM t WHERE id = 99", {}, ftInteger, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    auto ds = Query(c.Sql, c.Params);
    EXPECT_EQ(FieldTypeName(ds->FieldByName(u"big").DataType()), FieldTypeName(c.Big));
    EXPECT_EQ(ds->FieldByName(u"s").Size(), c.SSize);
    // The declared VARCHAR(8) wins over the data, whose longest note has three letters.
    EXPECT_EQ(ds->FieldByName(u"note").Size(), 8);
    EXPECT_EQ(ds->RecordCount(), c.Count);
  }
  // A value beyond 32 bits, stored as an integer, a whole float or a text, makes the field large.
  for (const char* value : {"2147483648", "-2147483649.0", "'3000000000'"}) {
    SCOPED_TRACE(value);
    // Each pass replaces the row with id 1, so the value from the pass before is gone. The first
    // two values lie just one past the 32-bit limits.
    Db(std::string("DELETE FROM t WHERE id = 1; INSERT INTO t VALUES (1, ") + value + ", 'a', 'b');");
    auto ds = Query("SELECT * FROM t");
    EXPECT_EQ(FieldTypeName(ds->FieldByName(u"big").DataType()), FieldTypeName(ftLargeint));
    EXPECT_EQ(FieldTypeName(ds->FieldByName(u"id").DataType()), FieldTypeName(ftInteger));
  }
  // A failure while the rows are read names SQLite's message, as when they are read one by one.
  const std::string message = ErrorOf(dbFile_, "SELECT * FROM t WHERE abs(-9223372036854775807 - id) > 0");
  // For id 1 the argument of abs is -9223372036854775808, whose absolute value does not fit 64
  // bits. For larger ids the subtraction itself leaves the integer range and SQLite goes on with a
  // float, so only that one row fails.
  EXPECT_EQ(message, "Orders: " + dbFile_ + ": integer overflow");
}

TEST_F(SqliteDataSetTest, ParametersAreBoundNotPastedIntoTheQuery) {
  Db("CREATE TABLE people (name TEXT, city TEXT);"
     "INSERT INTO people VALUES ('O''Brien', 'Cork'), ('x'' OR ''1''=''1', 'Nowhere'), ('Ann', 'Bath');");
  auto ds = Query("SELECT city FROM people WHERE name = ?1 OR city = ?2 ORDER BY city", {"O'Brien", "Bath"});
  std::vector<String> cities;
  for (ds->First(); !ds->Eof(); ds->Next()) cities.push_back(ds->FieldByName(u"city").AsString());
  EXPECT_EQ(cities, (std::vector<String>{u"Bath", u"Cork"}));
  // Text that would change the query if pasted matches only itself.
  EXPECT_EQ(Query("SELECT city FROM people WHERE name = ?1", {"x' OR '1'='1"})->RecordCount(), 1);
  // Pasted between quotes, this value would close the text, make the condition true and comment
  // out the rest, giving all three rows.
  EXPECT_EQ(Query("SELECT city FROM people WHERE name = ?", {"' OR 1=1 --"})->RecordCount(), 0);
}

TEST_F(SqliteDataSetTest, ErrorsNameTheDataSetAndTheFileWithSQLitesMessage) {
  Db("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
  struct Case {
    std::string File;
    const char* Sql;
    std::vector<std::string> Params;
    const char* Message;
  };
  const std::string missing = dir_.File("missing.db");
  // Each message is only a fragment; the loop checks the prefix with the data set name and the
  // file separately.
  const Case cases[] = {
      {missing, "SELECT 1", {}, "unable to open database file"},
      {dbFile_, "SELECT * FROM nope", {}, "no such table: nope"},
      {dbFile_, "SELEC 1", {}, "syntax error"},
      {dbFile_, "SELECT 1; SELECT 2", {}, "single SQL statement"},
      {dbFile_, "  ; ", {}, "no SQL statement"},
      {dbFile_, "DELETE FROM t", {}, "the query must only read"},
      {dbFile_, "SELECT * FROM t WHERE a = ?1", {}, "takes 1 parameter(s), 0 given"},
      {dbFile_, "SELECT * FROM t", {"1"}, "takes 0 parameter(s), 1 given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::string message = ErrorOf(c.File, c.Sql, c.Params);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(message.rfind("Orders: " + c.File + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
  }
  // Separators after the one statement are fine; the read-only open left the data untouched.
  EXPECT_EQ(Query("SELECT * FROM t ;\n ; ")->RecordCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SqliteDataSetTest, StatementsThatCouldWriteAreRefusedBeforeTheyRun) {
  Db("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
  const std::string copy = dir_.File("copy.db");
  // VACUUM INTO leaves the source alone but writes a new file, and the INSERT starts with WITH, so
  // the first keyword does not show whether a statement only reads.
  for (const std::string& sql : {"VACUUM INTO '" + copy + "'", std::string("UPDATE t SET a = 2"),
                                 std::string("WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x"),
                                 std::string("CREATE TABLE u (b)")}) {
    SCOPED_TRACE(sql);
    std::string message = ErrorOf(dbFile_, sql);
    EXPECT_NE(message.find("the query must only read, but this statement could change a database or write a file: '"),
              std::string::npos)
        << message;
  }
  EXPECT_FALSE(std::filesystem::exists(copy));
  // Reading statements other than SELECT are fine.
  EXPECT_EQ(Query("WITH x AS (SELECT a FROM t) SELECT * FROM x")->RecordCount(), 1);
  EXPECT_EQ(Query("VALUES (1), (2)")->RecordCount(), 2);
}

TEST_F(SqliteDataSetTest, ExecuteScriptCreatesTheDatabaseAndReportsFailures) {
  Db("CREATE TABLE t (a); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
  EXPECT_EQ(Query("SELECT * FROM t")->RecordCount(), 2);
  try {
    TQzSQLiteDataSet::ExecuteScript(dbFile_, "INSERT INTO t VALUES (3); INSERT INTO nope VALUES (4);");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    // ExecuteScript is static and has no data set to name, so the message starts with the file.
    EXPECT_EQ(std::string(e.what()), dbFile_ + ": no such table: nope");
  }
  EXPECT_THROW(TQzSQLiteDataSet::ExecuteScript(dir_.File("no/such/dir.db"), "SELECT 1"), EDatabaseError);
}

TEST_F(SqliteDataSetTest, RepeatedColumnNamesAreNumbered) {
  Db("CREATE TABLE a (id INTEGER, v TEXT); CREATE TABLE b (id INTEGER, id_1 TEXT);"
     "INSERT INTO a VALUES (1, 'x'); INSERT INTO b VALUES (2, 'y');");
  // The first id keeps its name. The second would become id_1, but another column of the query is
  // already called that, so it takes id_2. ID equals id when case is ignored, and with 1 and 2 in
  // use it becomes ID_3.
  auto ds = Query("SELECT a.id, b.id, b.id_1, a.v AS ID FROM a JOIN b");
  std::vector<String> names;
  for (int i = 0; i < ds->FieldCount(); ++i) names.push_back(ds->Fields()[i].FieldName());
  EXPECT_EQ(names, (std::vector<String>{u"id", u"id_2", u"id_1", u"ID_3"}));
  EXPECT_EQ(ds->FieldByName(u"id_2").AsInteger(), 2);
}

TEST_F(SqliteDataSetTest, ReadsTextAndBlobsExactly) {
  Db("CREATE TABLE t (s TEXT, m MEMO, b BLOB);"
     "INSERT INTO t VALUES ('Zoë 😀', 'a' || char(13, 10) || 'b', x'00ff10');"
     "INSERT INTO t VALUES ('', '', x'');");
  auto ds = Query("SELECT * FROM t");
  EXPECT_EQ(ds->FieldByName(u"s").AsString(), u"Zoë \U0001F600");
  EXPECT_EQ(ds->FieldByName(u"m").AsString(), u"a\r\nb");
  EXPECT_EQ(ds->FieldByName(u"b").AsBytes(), (ByteArray{0x00, 0xFF, 0x10}));
  EXPECT_NE(dynamic_cast<TBlobField*>(&ds->FieldByName(u"m")), nullptr);
  ds->Next();
  for (const char16_t* name : {u"s", u"m", u"b"}) EXPECT_FALSE(ds->FieldByName(name).IsNull()) << StringToUtf8(name);
  EXPECT_EQ(ds->FieldByName(u"b").Value().Kind, vkBytes);
  EXPECT_EQ(ds->FieldByName(u"b").Value().Length, 0u);
}

}  // namespace
}  // namespace qz
