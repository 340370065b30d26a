#include "data/sqlitedataset.h"

#include <sqlite3.h>

#include <cmath>
#include <memory>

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
// the type came from the declaration, and its values.
struct ResultColumn {
  String Name;
  TFieldType Type = ftUnknown;
  int Size = 0;
  bool Declared = false;
  TDataColumn Values;
};

void AppendCellAsText(sqlite3_stmt* stmt, int i, TDataColumn& column) {
  const void* text = sqlite3_column_text16(stmt, i);
  size_t units = static_cast<size_t>(sqlite3_column_bytes16(stmt, i)) / 2;
  column.AppendText(StringView(static_cast<const char16_t*>(text), text ? units : 0));
}

std::string_view CellUtf8(sqlite3_stmt* stmt, int i) {
  const unsigned char* text = sqlite3_column_text(stmt, i);
  return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
              : std::string_view();
}

// Appends cell `i` of the current row in the column's kind; a value the kind cannot hold exactly is
// kept as text.
void AppendCell(sqlite3_stmt* stmt, int i, ResultColumn& column) {
  int type = sqlite3_column_type(stmt, i);
  TDataColumn& values = column.Values;
  if (type == SQLITE_NULL) {
    values.AppendNull();
    return;
  }
  if (column.Type == ftUnknown) {
    column.Type = ValueFieldType(type);
    values.SetKind(FieldTypeValueKind(column.Type));
  }
  TValueKind kind = values.Kind();
  // An inferred integer column meeting a fraction becomes a float column.
  if (kind == vkInteger && type == SQLITE_FLOAT && !column.Declared) {
    column.Type = ftFloat;
    values.WidenToFloat();
    kind = vkFloat;
  }
  switch (kind) {
    case vkText: AppendCellAsText(stmt, i, values); return;
    case vkBytes: {
      if (type == SQLITE_BLOB || type == SQLITE_TEXT) {
        const void* blob = type == SQLITE_BLOB ? sqlite3_column_blob(stmt, i) : sqlite3_column_text(stmt, i);
        values.AppendBytes(static_cast<const uint8_t*>(blob), static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
        return;
      }
      break;
    }
    case vkInteger: {
      if (type == SQLITE_INTEGER) {
        values.AppendInteger(sqlite3_column_int64(stmt, i));
        return;
      }
      if (type == SQLITE_FLOAT) {
        double d = sqlite3_column_double(stmt, i);
        if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
          values.AppendInteger(static_cast<int64_t>(d));
          return;
        }
        break;
      }
      if (type == SQLITE_TEXT && values.AppendParsed(CellUtf8(stmt, i))) return;
      break;
    }
    case vkFloat: {
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        values.AppendReal(sqlite3_column_double(stmt, i));
        return;
      }
      if (type == SQLITE_TEXT && values.AppendParsed(CellUtf8(stmt, i))) return;
      break;
    }
    case vkCurrency:  // exact decimals: a float through its shortest text
    case vkBoolean:
      if (type != SQLITE_BLOB && values.AppendParsed(CellUtf8(stmt, i))) return;
      if (kind == vkBoolean && type == SQLITE_INTEGER) {
        values.AppendBoolean(sqlite3_column_int64(stmt, i) != 0);
        return;
      }
      break;
    case vkDate:
    case vkTime:
    case vkDateTime: {
      TDateTime d;
      if (type == SQLITE_TEXT && values.AppendParsed(CellUtf8(stmt, i))) return;
      if ((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && NumberAsDateTime(sqlite3_column_double(stmt, i), d)) {
        values.AppendReal(d);
        return;
      }
      break;
    }
    case vkNull: break;
  }
  AppendCellAsText(stmt, i, values);
}

bool OnlySeparatorsLeft(const char* tail) {
  for (; tail && *tail; ++tail)
    if (*tail != ';' && !std::isspace(static_cast<unsigned char>(*tail))) return false;
  return true;
}

}  // namespace

TQzSQLiteDataSet::TQzSQLiteDataSet(StringView name, const std::string& dbFile, const std::string& sql,
                                   const std::vector<std::string>& params)
    : TQzColumnDataSet(name) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(dbFile.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) SourceError(dbFile, 0, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(db.get(), 2000);  // let a writer that holds the file finish

  sqlite3_stmt* rawStmt = nullptr;
  const char* tail = nullptr;
  rc = sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size()), &rawStmt, &tail);
  Statement stmt(rawStmt);
  if (rc != SQLITE_OK) SourceError(dbFile, 0, sqlite3_errmsg(db.get()));
  if (!stmt) SourceError(dbFile, 0, "the query holds no SQL statement");
  if (!OnlySeparatorsLeft(tail)) SourceError(dbFile, 0, "the query must be a single SQL statement; found more after it: " + std::string(tail));

  int wanted = sqlite3_bind_parameter_count(stmt.get());
  if (static_cast<size_t>(wanted) != params.size())
    SourceError(dbFile, 0, "the query takes " + std::to_string(wanted) + " parameter(s), " +
                               std::to_string(params.size()) + " given");
  for (size_t i = 0; i < params.size(); ++i)
    if (sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
      SourceError(dbFile, 0, sqlite3_errmsg(db.get()));

  int count = sqlite3_column_count(stmt.get());
  std::vector<ResultColumn> columns(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    ResultColumn& c = columns[i];
    const void* columnName = sqlite3_column_name16(stmt.get(), i);
    c.Name = columnName ? String(static_cast<const char16_t*>(columnName)) : String();
    c.Type = DeclaredFieldType(sqlite3_column_decltype(stmt.get(), i), c.Size);
    c.Declared = c.Type != ftUnknown;
    if (c.Declared) c.Values = TDataColumn(FieldTypeValueKind(c.Type));
  }

  for (;;) {
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) SourceError(dbFile, 0, sqlite3_errmsg(db.get()));
    for (int i = 0; i < count; ++i) AppendCell(stmt.get(), i, columns[i]);
    if (count > 0 && columns[0].Values.Count() > static_cast<size_t>(INT32_MAX))
      SourceError(dbFile, 0, "the query returns too many rows");
  }
  stmt.reset();
  db.reset();

  // A name that comes twice (SELECT * over a join) is numbered: id, id_1, id_2.
  for (size_t i = 0; i < columns.size(); ++i) {
    auto taken = [&](const String& name) {
      for (size_t j = 0; j < columns.size(); ++j)
        if (j != i && SameText(columns[j].Name, name)) return true;
      return false;
    };
    bool earlier = false;
    for (size_t j = 0; j < i; ++j) earlier = earlier || SameText(columns[j].Name, columns[i].Name);
    if (!earlier) continue;
    String base = columns[i].Name;
    for (int n = 1; taken(columns[i].Name); ++n) columns[i].Name = base + u"_" + IntToStr(n);
  }

  std::vector<TColumnDef> defs;
  std::vector<TDataColumn> values;
  for (ResultColumn& c : columns) {
    if (c.Type == ftUnknown) {  // no declaration and nothing but nulls
      c.Type = ftString;
      c.Values.SetKind(vkText);
    }
    TFieldType type = FieldTypeOfColumn(c.Type, c.Values);
    int size = type == ftString && c.Size > 0 ? c.Size : FieldSizeOfColumn(type, c.Values);
    defs.push_back({c.Name, type, size});
    values.push_back(std::move(c.Values));
  }
  SetColumns(dbFile, defs, std::move(values));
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
