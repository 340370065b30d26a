/*
 * Builds one TQzDataShape for each data set on the command line, so that a template can be checked
 * against its fields. DataShapes picks a reader by kind, and that reader opens its own source,
 * collects names through AddName and closes the source before the next one starts. HasRecords is
 * set only where the answer holds whatever the master record is; otherwise it keeps the value the
 * shape was made with. The CSV, JSON and SQLite readers report trouble through Fail, an exception
 * that ends the whole run of shapes.
 */
#include "cli/datashapes.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "cli/reportsetup.h"
#include "data/columndataset.h"
#include "data/masterdetail.h"
#include "platform/dataset.h"

namespace qz::cli {

namespace {

[[noreturn]] void Fail(const DataSetArg& arg, const std::string& source, const std::string& message) {
  throw EDatabaseError(arg.name + ": " + source + ": " + message);
}

// Keeps names in the order first met. A name that SameText holds equal to a known one is dropped,
// so the first spelling stays.
void AddName(TQzDataShape& shape, const String& name) {
  for (const String& known : shape.Fields)
    if (SameText(known, name)) return;
  shape.Fields.push_back(name);
}

std::ifstream OpenFile(const DataSetArg& arg) {
  std::ifstream in(arg.file, std::ios::binary);
  if (!in) Fail(arg, arg.file, std::string("cannot read the file: ") + std::strerror(errno));
  return in;
}

// The header of a CSV file (a name may carry its type, name:type), and whether a record follows.
TQzDataShape CsvShape(const DataSetArg& arg) {
  std::ifstream in = OpenFile(arg);
  TQzDataShape shape;
  shape.Name = Utf8ToString(arg.name);
  // Reads one line of cells (quoted cells may hold line breaks); false at the end of the file.
  auto readRow = [&](std::vector<std::string>& cells) {
    cells.clear();
    std::string cell;
    // `any` tells a blank line from the end of the file: a lone line break still gives true and
    // one empty cell.
    bool quoted = false, any = false;
    int c;
    while ((c = in.get()) != EOF) {
      any = true;
      if (quoted) {
        // A doubled quote inside a quoted cell is one quote: "say ""hi""" gives say "hi". Peeking
        // leaves the next character unread when the quote turns out to be the closing one.
        if (c == '"' && in.peek() == '"') cell += static_cast<char>(in.get());
        else if (c == '"') quoted = false;
        else cell += static_cast<char>(c);
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        cells.push_back(std::move(cell));
        cell.clear();
      } else if (c == '\n' || c == '\r') {
        // CR LF is taken as one line end; otherwise the LF would come back as a blank row of its
        // own.
        if (c == '\r' && in.peek() == '\n') in.get();
        break;
      } else {
        cell += static_cast<char>(c);
      }
    }
    // The last cell has no comma after it, and the last row may have no line break, so both are
    // completed here.
    if (any) cells.push_back(std::move(cell));
    return any;
  };
  std::vector<std::string> cells;
  if (!readRow(cells)) {
    shape.HasRecords = false;
    return shape;
  }
  // A UTF-8 byte order mark would otherwise become part of the first field's name.
  if (!cells.empty() && cells[0].rfind("\xEF\xBB\xBF", 0) == 0) cells[0].erase(0, 3);
  for (std::string& cell : cells) {
    // Only what follows the last colon can be a type, and it is cut off only when FieldTypeByName
    // knows it. A name that merely contains a colon stays whole.
    const size_t colon = cell.rfind(':');
    TFieldType type;
    if (colon != std::string::npos) {
      std::string typeName = cell.substr(colon + 1);
      const String trimmed = Trim(Utf8ToString(typeName));
      if (FieldTypeByName(StringToUtf8(trimmed), type)) cell.resize(colon);
    }
    AddName(shape, Trim(Utf8ToString(cell)));
  }
  // Blank lines are no records; a record after the header says the file has some, unless a
  // --where keeps only some of them.
  bool record = false;
  // Stops at the first row with a cell that is not blank; a row such as ",," is passed over.
  while (!record && readRow(cells))
    for (const std::string& c : cells) record = record || !Trim(Utf8ToString(c)).empty();
  // With --where, a record found proves nothing for a given master, so HasRecords is left alone.
  // No record at all means none for any master, so false is set even then.
  if (arg.masterFilters.empty() || !record) shape.HasRecords = record;
  return shape;
}

// The keys of the first records of a JSON array of objects.
class JsonKeys {
public:
  JsonKeys(std::istream& in, TQzDataShape& shape) : in_(in), shape_(shape) {}

  // False when the text is not an array of objects as far as it is read.
  bool Read(size_t records, bool& any) {
    any = false;
    if (!Take('[')) return false;
    if (Take(']')) return true;
    // After `records` objects the reading stops with success, and the closing bracket is not
    // looked for. A shorter array must end properly.
    for (size_t n = 0; n < records; ++n) {
      if (!Object()) return false;
      any = true;
      if (!Take(',')) return Take(']');
    }
    return true;
  }

private:
  void Space() {
    while (in_.peek() == ' ' || in_.peek() == '\n' || in_.peek() == '\r' || in_.peek() == '\t') in_.get();
  }
  // Skips white space, then consumes the character only if it matches, so a caller can try one
  // character after another.
  bool Take(char c) {
    Space();
    if (in_.peek() != c) return false;
    in_.get();
    return true;
  }
  bool ReadString(std::string& out) {
    if (!Take('"')) return false;
    for (int c; (c = in_.get()) != EOF;) {
      if (c == '"') return true;
      if (c == '\\') {
        const int e = in_.get();
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            char hex[5] = {};
            in_.read(hex, 4);
            const unsigned long cp = std::strtoul(hex, nullptr, 16);
            out += StringToUtf8(qz::String(1, static_cast<char16_t>(cp)));
            break;
          }
          default: out += static_cast<char>(e);
        }
        continue;
      }
      out += static_cast<char>(c);
    }
    return false;
  }
  // Any value, passed over.
  bool Value(int depth) {
    Space();
    const int c = in_.peek();
    if (c == '"') {
      std::string ignored;
      return ReadString(ignored);
    }
    if (c == '{' || c == '[') {
      // Bounds the recursion, so deeply nested input fails instead of using up the stack.
      if (depth > 64) return false;
      in_.get();
      const char close = c == '{' ? '}' : ']';
      if (Take(close)) return true;
      do {
        if (c == '{') {
          std::string key;
          if (!ReadString(key) || !Take(':')) return false;
        }
        if (!Value(depth + 1)) return false;
      } while (Take(','));
      return Take(close);
    }
    // Numbers, true, false and null run up to the next delimiter and are not checked further. An
    // empty token, as in {"a":}, is a failure.
    bool any = false;
    while (in_.peek() != EOF && std::strchr(",]} \n\r\t", in_.peek()) == nullptr) {
      in_.get();
      any = true;
    }
    return any;
  }
  bool Object() {
    if (!Take('{')) return false;
    if (Take('}')) return true;
    do {
      std::string key;
      if (!ReadString(key) || !Take(':') || !Value(0)) return false;
      // Only the record's own keys are added: {"a":{"b":1}} gives a, since Value passes over b.
      AddName(shape_, Utf8ToString(key));
    } while (Take(','));
    return Take('}');
  }

  std::istream& in_;
  TQzDataShape& shape_;
};

TQzDataShape JsonShape(const DataSetArg& arg) {
  std::ifstream in = OpenFile(arg);
  TQzDataShape shape;
  shape.Name = Utf8ToString(arg.name);
  bool any = false;
  if (!JsonKeys(in, shape).Read(kJsonRecordsRead, any))
    Fail(arg, arg.file, "not an array of flat objects (as far as --check reads it)");
  // Declared columns count even if no record read so far has them; those already found are not
  // added twice.
  for (const auto& [key, type] : arg.columnTypes) AddName(shape, Utf8ToString(key));
  if (arg.masterFilters.empty() || !any) shape.HasRecords = any;
  return shape;
}

// The columns of an SQLite query as its prepared statement names them, and its first row.
TQzDataShape SqliteShape(const DataSetArg& arg) {
  TQzDataShape shape;
  shape.Name = Utf8ToString(arg.name);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(arg.file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually gives a handle even when opening fails, so it is owned before rc is tested and
  // is closed when Fail throws.
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  if (rc != SQLITE_OK) Fail(arg, arg.file, raw ? sqlite3_errmsg(raw) : "cannot open the database");
  bool masters = false;
  // NULL stands in for each master field, so the query can be prepared without a master record.
  const std::string sql = ReplaceMasterReferences(arg.sql, [&](const TQualifiedName&) {
    masters = true;
    return std::string("NULL");
  });
  sqlite3_stmt* stmt = nullptr;
  // SQL that is empty or only a comment prepares without error but yields no statement, hence the
  // second test.
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt)
    Fail(arg, arg.file, sqlite3_errmsg(db.get()));
  // Declared after db so that it is finalized first; sqlite3_close refuses a connection with open
  // statements.
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(stmt, sqlite3_finalize);
  if (!sqlite3_stmt_readonly(stmt)) Fail(arg, arg.file, "the query could write to the database");
  std::vector<String> names;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) names.push_back(Utf8ToString(sqlite3_column_name(stmt, i)));
  // Has to come before AddName, which would drop the second of two columns with the same name.
  NumberRepeatedNames(names);
  for (const String& name : names) AddName(shape, name);
  // A query that follows a master depends on the master's record: it may be empty for some only.
  if (!masters) {
    const int step = sqlite3_step(stmt);
    if (step != SQLITE_ROW && step != SQLITE_DONE) Fail(arg, arg.file, sqlite3_errmsg(db.get()));
    shape.HasRecords = step == SQLITE_ROW;
  }
  return shape;
}

// A PostgreSQL query is prepared and described by the server when its data set is made; nothing
// is run.
TQzDataShape PgShape(const DataSetArg& arg) {
  const std::unique_ptr<TDataSet> ds = MakeDataSet(arg);
  TQzDataShape shape;
  shape.Name = Utf8ToString(arg.name);
  for (int i = 0; i < ds->FieldCount(); ++i) AddName(shape, ds->Fields()[i].FieldName());
  return shape;
}

}  // namespace

std::vector<TQzDataShape> DataShapes(const CommandLine& cl) {
  std::vector<TQzDataShape> shapes;
  for (const DataSetArg& arg : cl.dataSets) {
    switch (arg.kind) {
      case DataSetArg::Kind::Csv: shapes.push_back(CsvShape(arg)); break;
      case DataSetArg::Kind::Json: shapes.push_back(JsonShape(arg)); break;
      case DataSetArg::Kind::Query: shapes.push_back(SqliteShape(arg)); break;
      case DataSetArg::Kind::PgQuery: shapes.push_back(PgShape(arg)); break;
    }
  }
  return shapes;
}

}  // namespace qz::cli
