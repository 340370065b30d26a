#include "data/sqlitedataset.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "data/masterdetail.h"

namespace qz {

namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The field type of a declared column type such as "VARCHAR(20)" or "DOUBLE PRECISION", and the
// size in brackets; ftUnknown when the declaration names no type we know (or there is none).
TFieldType DeclaredFieldType(const char* declared, int& size) {
  size = 0;
  if (!declared) return ftUnknown;
  std::string name;
  std::string_view text(declared);
  size_t bracket = text.find('(');
  if (bracket != std::string_view::npos) {
    int n = 0;
    for (size_t i = bracket + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
    size = n;
    text = text.substr(0, bracket);
  }
  for (char c : text) {
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == ' ' || u == '\t') {
      if (!name.empty() && name.back() != ' ') name += ' ';
    } else {
      name += u;
    }
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();

  static const struct {
    const char* Name;
    TFieldType Type;
  } kTypes[] = {
      {"INT", ftInteger},        {"INTEGER", ftInteger},     {"TINYINT", ftInteger},
      {"SMALLINT", ftInteger},   {"MEDIUMINT", ftInteger},   {"BIGINT", ftInteger},
      {"INT2", ftInteger},       {"INT8", ftInteger},        {"UNSIGNED BIG INT", ftInteger},
      {"REAL", ftFloat},         {"FLOAT", ftFloat},         {"DOUBLE", ftFloat},
      {"DOUBLE PRECISION", ftFloat}, {"NUMERIC", ftBCD},     {"DECIMAL", ftBCD},
      {"MONEY", ftCurrency},     {"CURRENCY", ftCurrency},   {"BOOL", ftBoolean},
      {"BOOLEAN", ftBoolean},    {"DATE", ftDate},           {"DATETIME", ftDateTime},
      {"TIMESTAMP", ftDateTime}, {"TIME", ftTime},           {"CHAR", ftString},
      {"CHARACTER", ftString},   {"VARCHAR", ftString},      {"VARYING CHARACTER", ftString},
      {"NCHAR", ftString},       {"NATIVE CHARACTER", ftString}, {"NVARCHAR", ftString},
      {"TEXT", ftString},        {"MEMO", ftMemo},           {"CLOB", ftMemo},
      {"BLOB", ftBlob},          {"IMAGE", ftGraphic},       {"PICTURE", ftGraphic},
      {"GRAPHIC", ftGraphic},
  };
  for (const auto& t : kTypes)
    if (name == t.Name) {
      if (t.Type != ftString) size = 0;
      return t.Type;
    }
  size = 0;
  return ftUnknown;
}

// The type a column without a known declaration takes from its first non-null value.
TFieldType ValueFieldType(int sqliteType) {
  switch (sqliteType) {
    case SQLITE_INTEGER: return ftInteger;
    case SQLITE_FLOAT: return ftFloat;
    case SQLITE_BLOB: return ftBlob;
    default: return ftString;
  }
}

// A number in a date or time column, read as SQLite's date functions read it with 'auto': a Julian
// day number from 0 to 5373484.5, otherwise seconds since 1970-01-01.
bool NumberAsDateTime(double number, TDateTime& result) {
  constexpr double kJulianDayOfSerialZero = 2415018.5;  // 1899-12-30 00:00
  constexpr double kSerialOfUnixEpoch = 25569;          // 1970-01-01
  if (number >= 0 && number < 5373484.5)
    result = number - kJulianDayOfSerialZero;
  else if (number >= -210866760000.0 && number <= 253402300799.0)
    result = kSerialOfUnixEpoch + number / 86400;
  else
    return false;
  // The serial counts a negative day's time forward from its midnight.
  if (result < 0) {
    double day = std::floor(result);
    result = day - (result - day);
  }
  return true;
}

// One result column: its field type (ftUnknown until the first value when not declared), whether
// the type came from the declaration, the declared size.
struct ResultColumn {
  String Name;
  TFieldType Type = ftUnknown;
  int Size = 0;
  bool Declared = false;
};

// One value of a result: a cell of the current row, or an argument of a function that SQLite
// calls with it (the same value through the other half of SQLite's interface).
struct RowCell {
  sqlite3_stmt* Stmt;
  int Index;
  int Type() const { return sqlite3_column_type(Stmt, Index); }
  int64_t Int64() const { return sqlite3_column_int64(Stmt, Index); }
  double Double() const { return sqlite3_column_double(Stmt, Index); }
  const void* Blob() const { return sqlite3_column_blob(Stmt, Index); }
  const unsigned char* Text() const { return sqlite3_column_text(Stmt, Index); }
  int Bytes() const { return sqlite3_column_bytes(Stmt, Index); }
};

struct ArgumentCell {
  sqlite3_value* Value;
  int Type() const { return sqlite3_value_type(Value); }
  int64_t Int64() const { return sqlite3_value_int64(Value); }
  double Double() const { return sqlite3_value_double(Value); }
  const void* Blob() const { return sqlite3_value_blob(Value); }
  const unsigned char* Text() const { return sqlite3_value_text(Value); }
  int Bytes() const { return sqlite3_value_bytes(Value); }
};

template <typename Cell>
std::string_view CellUtf8(const Cell& cell) {
  const unsigned char* text = cell.Text();
  return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(cell.Bytes()))
              : std::string_view();
}

// The type a column takes from a value: the first non-null value's type when it has no known
// declaration, and float when an integer column without declaration meets a fraction.
void SettleType(sqlite3_stmt* stmt, int i, ResultColumn& column) {
  int type = sqlite3_column_type(stmt, i);
  if (type == SQLITE_NULL) return;
  if (column.Type == ftUnknown)
    column.Type = ValueFieldType(type);
  else if (column.Type == ftInteger && type == SQLITE_FLOAT && !column.Declared)
    column.Type = ftFloat;
}

// Appends a cell in the column's kind; a value the kind cannot hold exactly is kept as text.
template <typename Cell>
void AppendCell(const Cell& cell, TDataColumn& values) {
  int type = cell.Type();
  if (type == SQLITE_NULL) {
    values.AppendNull();
    return;
  }
  TValueKind kind = values.Kind();
  switch (kind) {
    case vkText: values.AppendTextUtf8(CellUtf8(cell)); return;
    case vkBytes: {
      if (type == SQLITE_BLOB || type == SQLITE_TEXT) {
        const void* blob = type == SQLITE_BLOB ? cell.Blob() : cell.Text();
        values.AppendBytes(static_cast<const uint8_t*>(blob), static_cast<size_t>(cell.Bytes()));
        return;
      }
      break;
    }
    case vkInteger: {
      if (type == SQLITE_INTEGER) {
        values.AppendInteger(cell.Int64());
        return;
      }
      if (type == SQLITE_FLOAT) {
        double d = cell.Double();
        if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
          values.AppendInteger(static_cast<int64_t>(d));
          return;
        }
        break;
      }
      if (type == SQLITE_TEXT && values.AppendParsed(CellUtf8(cell))) return;
      break;
    }
    case vkFloat: {
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        values.AppendReal(cell.Double());
        return;
      }
      if (type == SQLITE_TEXT && values.AppendParsed(CellUtf8(cell))) return;
      break;
    }
    case vkCurrency:  // exact decimals: a float through its shortest text
    case vkBoolean:
      if (type != SQLITE_BLOB && values.AppendParsed(CellUtf8(cell))) return;
      if (kind == vkBoolean && type == SQLITE_INTEGER) {
        values.AppendBoolean(cell.Int64() != 0);
        return;
      }
      break;
    case vkDate:
    case vkTime:
    case vkDateTime: {
      TDateTime d;
      if (type == SQLITE_TEXT && values.AppendParsed(CellUtf8(cell))) return;
      if ((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && NumberAsDateTime(cell.Double(), d)) {
        values.AppendReal(d);
        return;
      }
      break;
    }
    case vkNull: break;
  }
  values.AppendTextUtf8(CellUtf8(cell));
}

// Whether the values of a column tell more of its field: the length of texts (not when the
// declaration gives the size), the range of integers (until one is beyond 32 bits).
bool NeedsProfile(const ResultColumn& column, const TDataColumn& cells, const TColumnProfile& profile) {
  if (cells.Kind() == vkText) return !(column.Declared && column.Type == ftString && column.Size > 0);
  return cells.Kind() == vkInteger && profile.IntegersFit32;
}

// What one value of a column that NeedsProfile tells: a text its length, an integer (or a value
// that the column reads as one) its range. `cells` is scratch room of the column's kind.
template <typename Cell>
void ProfileCell(const Cell& cell, TDataColumn& cells, TColumnProfile& profile) {
  const int type = cell.Type();
  if (type == SQLITE_NULL) return;
  if (cells.Kind() == vkText) {
    profile.SeeText(CellUtf8(cell));
    return;
  }
  if (type == SQLITE_INTEGER) {
    profile.SeeInteger(cell.Int64());
    return;
  }
  cells.Clear();
  AppendCell(cell, cells);
  TFieldValue v = cells.Value(0);
  if (v.Kind == vkInteger) profile.SeeInteger(v.Int);
}

bool OnlySeparatorsLeft(const char* tail) {
  for (; tail && *tail; ++tail)
    if (*tail != ';' && !std::isspace(static_cast<unsigned char>(*tail))) return false;
  return true;
}

// Binds a value of another data set to parameter `index`; SQLITE_OK or SQLite's error code.
int BindValue(sqlite3_stmt* stmt, int index, const TFieldValue& v) {
  switch (v.Kind) {
    case vkNull: return sqlite3_bind_null(stmt, index);
    case vkInteger: return sqlite3_bind_int64(stmt, index, v.Int);
    case vkBoolean: return sqlite3_bind_int(stmt, index, v.Bool ? 1 : 0);
    case vkFloat: return sqlite3_bind_double(stmt, index, v.Real);
    case vkCurrency:
      return v.Int % 10000 == 0 ? sqlite3_bind_int64(stmt, index, v.Int / 10000)
                                : sqlite3_bind_double(stmt, index, static_cast<double>(v.Int) / 10000);
    case vkDate:
    case vkTime:
    case vkDateTime: {
      std::string text = FormatIsoText(v.Kind, v.Real);
      return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    case vkText: {
      std::string text = StringToUtf8(v.Text());
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case vkBytes: return sqlite3_bind_blob64(stmt, index, v.Data, v.Length, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

}  // namespace

// The database, the prepared query and how its parameters are bound.
struct TQzSQLiteDataSet::TQuery {
  Database Db;
  Statement Stmt;
  std::string Sql;                                  // as prepared (master fields as parameters)
  std::vector<std::pair<int, std::string>> Plain;   // parameter index, value given
  std::vector<std::pair<int, size_t>> Masters;      // parameter index, master reference
  std::vector<ResultColumn> Columns;

  // Binds every parameter of `stmt`; the master values as `value` gives them.
  template <typename MasterValue>
  int BindAll(sqlite3_stmt* stmt, MasterValue value) const {
    for (const auto& [index, text] : Plain) {
      int rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (rc != SQLITE_OK) return rc;
    }
    for (const auto& [index, reference] : Masters) {
      int rc = BindValue(stmt, index, value(reference));
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }
};

TQzSQLiteDataSet::TQzSQLiteDataSet(StringView name, const std::string& dbFile, const std::string& sql,
                                   const std::vector<std::string>& params)
    : TQzColumnDataSet(name), FDbFile(dbFile), FQuery(std::make_unique<TQuery>()) {
  TQuery& q = *FQuery;
  sqlite3* raw = nullptr;
  // One thread at a time uses a data set: no locking on every value read.
  int rc = sqlite3_open_v2(dbFile.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  q.Db.reset(raw);
  if (rc != SQLITE_OK) QueryError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(q.Db.get(), 2000);  // let a writer that holds the file finish

  // Master fields become named parameters with a prefix the query does not use otherwise.
  std::string prefix = "qz_master_";
  while (sql.find(prefix) != std::string::npos) prefix.insert(0, "_");
  q.Sql = ReplaceMasterReferences(sql, [&](const TQualifiedName& master) {
    return ":" + prefix + std::to_string(AddMasterReference(master.DataSet, master.Field));
  });

  sqlite3_stmt* rawStmt = nullptr;
  const char* tail = nullptr;
  rc = sqlite3_prepare_v2(q.Db.get(), q.Sql.c_str(), static_cast<int>(q.Sql.size()), &rawStmt, &tail);
  q.Stmt.reset(rawStmt);
  if (rc != SQLITE_OK) QueryError(sqlite3_errmsg(q.Db.get()));
  sqlite3_stmt* stmt = q.Stmt.get();
  if (!stmt) QueryError("the query holds no SQL statement");
  if (!OnlySeparatorsLeft(tail)) QueryError("the query must be a single SQL statement; found more after it: " + std::string(tail));
  if (!sqlite3_stmt_readonly(stmt)) QueryError(NotOnlyReadingMessage(sqlite3_sql(stmt)));

  int count = sqlite3_bind_parameter_count(stmt);
  const std::string masterName = ":" + prefix;
  for (int i = 1; i <= count; ++i) {
    const char* parameter = sqlite3_bind_parameter_name(stmt, i);
    if (parameter && std::string_view(parameter).starts_with(masterName))
      q.Masters.emplace_back(i, static_cast<size_t>(std::stoul(parameter + masterName.size())));
    else
      q.Plain.emplace_back(i, std::string());
  }
  if (q.Plain.size() != params.size())
    QueryError("the query takes " + std::to_string(q.Plain.size()) + " parameter(s), " + std::to_string(params.size()) +
               " given");
  for (size_t i = 0; i < params.size(); ++i) q.Plain[i].second = params[i];
  if (q.BindAll(stmt, [](size_t) { return TFieldValue(); }) != SQLITE_OK) QueryError(sqlite3_errmsg(q.Db.get()));

  int columnCount = sqlite3_column_count(stmt);
  q.Columns.resize(static_cast<size_t>(columnCount));
  for (int i = 0; i < columnCount; ++i) {
    ResultColumn& c = q.Columns[i];
    const void* columnName = sqlite3_column_name16(stmt, i);
    c.Name = columnName ? String(static_cast<const char16_t*>(columnName)) : String();
    c.Type = DeclaredFieldType(sqlite3_column_decltype(stmt, i), c.Size);
    c.Declared = c.Type != ftUnknown;
  }
  std::vector<String> names;
  for (const ResultColumn& c : q.Columns) names.push_back(c.Name);
  NumberRepeatedNames(names);
  for (size_t i = 0; i < names.size(); ++i) q.Columns[i].Name = std::move(names[i]);
  if (q.Masters.empty()) SettleStructure();
}

TQzSQLiteDataSet::~TQzSQLiteDataSet() { Close(); }

void TQzSQLiteDataSet::SettleStructure() {
  TQuery& q = *FQuery;
  // Each column's cells are scratch room of the type settled so far, as the values will be read.
  std::vector<TDataColumn> cells;
  std::vector<TColumnProfile> profiles(q.Columns.size());
  for (const ResultColumn& c : q.Columns) cells.emplace_back(FieldTypeValueKind(c.Type == ftUnknown ? ftString : c.Type));
  size_t rows = 0;
  if (!ProfileInOneStatement(cells, profiles, rows)) ProfileRowByRow(cells, profiles, rows);
  if (rows > static_cast<size_t>(INT32_MAX)) QueryError("the query returns too many rows");

  std::vector<TColumnDef> defs;
  for (size_t i = 0; i < q.Columns.size(); ++i) {
    ResultColumn& c = q.Columns[i];
    profiles[i].Type = c.Type;
    c.Type = profiles[i].FieldType();  // from now on the type the records are read in
    int size = c.Type == ftString && c.Size > 0 ? c.Size : profiles[i].FieldSize();
    defs.push_back({c.Name, c.Type, size});
  }
  SetColumns(FDbFile, defs);
  SetKnownRecordCount(static_cast<int>(rows));
  FSettled = true;
}

void TQzSQLiteDataSet::ProfileRowByRow(std::vector<TDataColumn>& cells, std::vector<TColumnProfile>& profiles,
                                       size_t& rows) {
  TQuery& q = *FQuery;
  sqlite3_stmt* stmt = q.Stmt.get();
  sqlite3_reset(stmt);
  const int count = static_cast<int>(q.Columns.size());
  rows = 0;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) QueryError(sqlite3_errmsg(q.Db.get()));
    for (int i = 0; i < count; ++i) {
      ResultColumn& c = q.Columns[i];
      // A declared type stays; only the values of the others can change it.
      if (!c.Declared) {
        TFieldType before = c.Type;
        SettleType(stmt, i, c);
        if (c.Type != before) cells[i] = TDataColumn(FieldTypeValueKind(c.Type));
      }
      if (NeedsProfile(c, cells[i], profiles[i])) ProfileCell(RowCell{stmt, i}, cells[i], profiles[i]);
    }
    if (++rows > static_cast<size_t>(INT32_MAX)) break;
  }
  sqlite3_reset(stmt);
}

namespace {

// The state of the profiling function while its statement runs.
struct ProfileState {
  const std::vector<ResultColumn>* Columns;
  std::vector<TDataColumn>* Cells;
  std::vector<TColumnProfile>* Profiles;
};

// The aggregate step of the profiling function: (value, column index).
void ProfileStep(sqlite3_context* context, int, sqlite3_value** args) {
  auto& state = *static_cast<ProfileState*>(sqlite3_user_data(context));
  const auto i = static_cast<size_t>(sqlite3_value_int(args[1]));
  try {
    if (NeedsProfile((*state.Columns)[i], (*state.Cells)[i], (*state.Profiles)[i]))
      ProfileCell(ArgumentCell{args[0]}, (*state.Cells)[i], (*state.Profiles)[i]);
  } catch (...) {
    sqlite3_result_error_nomem(context);  // ends the statement; the rows are then read one by one
  }
}

void ProfileFinal(sqlite3_context* context) { sqlite3_result_null(context); }

// `name` followed by a prefix of underscores long enough that it occurs nowhere in `sql` (letter case
// not counting): a name that cannot clash with one the query uses.
std::string UnusedName(const std::string& sql, std::string name) {
  std::string lower = sql;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  while (lower.find(name) != std::string::npos) name.insert(0, "_");
  return name;
}

}  // namespace

bool TQzSQLiteDataSet::ProfileInOneStatement(std::vector<TDataColumn>& cells, std::vector<TColumnProfile>& profiles,
                                             size_t& rows) {
  // A column typed by its values takes the type of its first value, which depends on the order of
  // the rows: only a query whose every column is declared is profiled here.
  TQuery& q = *FQuery;
  for (const ResultColumn& c : q.Columns)
    if (!c.Declared) return false;

  // The query's rows go through a common table expression into count(*) and a function of ours
  // that SQLite calls with the values that tell something: no row is handed back one by one.
  std::string body = q.Sql;
  while (!body.empty() && (body.back() == ';' || std::isspace(static_cast<unsigned char>(body.back())))) body.pop_back();
  const std::string rowsName = UnusedName(q.Sql, "qz_profiled_rows");
  const std::string functionName = UnusedName(q.Sql, "qz_profile_cell");
  std::string sql = "WITH " + rowsName + "(";
  for (size_t i = 0; i < q.Columns.size(); ++i) sql += (i ? ",c" : "c") + std::to_string(i);
  sql += ") AS (\n" + body + "\n) SELECT count(*)";
  for (size_t i = 0; i < q.Columns.size(); ++i)
    if (NeedsProfile(q.Columns[i], cells[i], profiles[i]))
      sql += ", " + functionName + "(c" + std::to_string(i) + ", " + std::to_string(i) + ")";
  sql += " FROM " + rowsName;

  ProfileState state{&q.Columns, &cells, &profiles};
  sqlite3* db = q.Db.get();
  if (sqlite3_create_function_v2(db, functionName.c_str(), 2, SQLITE_UTF8, &state, nullptr, ProfileStep, ProfileFinal,
                                 nullptr) != SQLITE_OK)
    return false;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  bool done = false;
  {
    Statement stmt(raw);
    if (rc == SQLITE_OK && raw && sqlite3_bind_parameter_count(raw) == sqlite3_bind_parameter_count(q.Stmt.get()) &&
        q.BindAll(raw, [&](size_t reference) { return MasterValue(reference); }) == SQLITE_OK &&
        sqlite3_step(raw) == SQLITE_ROW) {
      const sqlite3_int64 count = sqlite3_column_int64(raw, 0);
      if (sqlite3_step(raw) == SQLITE_DONE && count >= 0) {
        rows = static_cast<size_t>(count);
        done = true;
      }
    }
  }
  sqlite3_create_function_v2(db, functionName.c_str(), 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!done) std::fill(profiles.begin(), profiles.end(), TColumnProfile());
  return done;
}

void TQzSQLiteDataSet::InternalOpen() {
  if (!FSettled) {
    CheckMastersLinked();
    SourceBind();
    SettleStructure();
  } else if (!FQuery->Masters.empty()) {
    SetKnownRecordCount(-1);  // the masters may stand elsewhere than when the records were counted
  }
  TQzColumnDataSet::InternalOpen();
}

void TQzSQLiteDataSet::SourceBind() {
  sqlite3_reset(FQuery->Stmt.get());
  if (FQuery->BindAll(FQuery->Stmt.get(), [&](size_t reference) { return MasterValue(reference); }) != SQLITE_OK)
    QueryError(sqlite3_errmsg(FQuery->Db.get()));
}

void TQzSQLiteDataSet::SourceRestart() { sqlite3_reset(FQuery->Stmt.get()); }

bool TQzSQLiteDataSet::SourceFetch() {
  int rc = sqlite3_step(FQuery->Stmt.get());
  if (rc == SQLITE_ROW) return true;
  sqlite3_reset(FQuery->Stmt.get());  // releases the database until the query runs again
  if (rc != SQLITE_DONE) QueryError(sqlite3_errmsg(FQuery->Db.get()));
  return false;
}

void TQzSQLiteDataSet::SourceAppend(std::vector<TDataColumn>& columns) {
  sqlite3_stmt* stmt = FQuery->Stmt.get();
  for (size_t i = 0; i < columns.size(); ++i) AppendCell(RowCell{stmt, static_cast<int>(i)}, columns[i]);
}

int TQzSQLiteDataSet::SourceCount() {
  // A second run of the query beside the one being read.
  TQuery& q = *FQuery;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(q.Db.get(), q.Sql.c_str(), static_cast<int>(q.Sql.size()), &raw, nullptr) != SQLITE_OK)
    QueryError(sqlite3_errmsg(q.Db.get()));
  Statement counter(raw);
  if (q.BindAll(raw, [&](size_t reference) { return MasterValue(reference); }) != SQLITE_OK)
    QueryError(sqlite3_errmsg(q.Db.get()));
  int rows = 0;
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) QueryError(sqlite3_errmsg(q.Db.get()));
    if (rows == INT32_MAX) QueryError("the query returns too many rows");
    ++rows;
  }
}

void TQzSQLiteDataSet::ExecuteScript(const std::string& dbFile, const std::string& sqlScript) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(dbFile.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database db(raw);
  auto fail = [&](const std::string& message) { throw EDatabaseError(Utf8ToString(dbFile + ": " + message)); };
  if (rc != SQLITE_OK) fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  char* error = nullptr;
  if (sqlite3_exec(db.get(), sqlScript.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db.get());
    sqlite3_free(error);
    fail(message);
  }
}

}  // namespace qz
