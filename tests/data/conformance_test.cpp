// The shared data set suite over each source: the canonical table is written out as an SQLite
// database, a CSV file and a JSON file, then read back through the source's data set.
#include <charconv>
#include <map>
#include <memory>
#include <string>

#include "data/csvdataset.h"
#include "data/jsondataset.h"
#include "data/masterdetail.h"
#include "data/sqlitedataset.h"
#include "support/dataset_conformance.h"
#include "support/tempdir.h"
#include "sourcetext.h"

namespace qz::test {
namespace {

// The canonical table's values, one vector of cells per record, read from the memory data set.
std::vector<std::vector<TFieldValue>> CanonicalCells(TMemDataSet& mem) {
  std::vector<std::vector<TFieldValue>> rows;
  for (mem.First(); !mem.Eof(); mem.Next()) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < mem.FieldCount(); ++i) row.push_back(mem.Fields()[i].Value());
  }
  return rows;
}

const char* SqlType(TFieldType type) {
  switch (type) {
    case ftInteger:
    case ftLargeint: return "INTEGER";
    case ftString: return "VARCHAR(20)";
    case ftFloat: return "REAL";
    case ftCurrency: return "MONEY";
    case ftBoolean: return "BOOLEAN";
    case ftDate: return "DATE";
    case ftDateTime: return "DATETIME";
    case ftTime: return "TIME";
    case ftMemo: return "MEMO";
    case ftBlob: return "BLOB";
    default: return "UNKNOWN";
  }
}

// The canonical table as an SQL script: a table with declared types, filled when `rows` is true.
std::string CanonicalSql(bool rows) {
  auto mem = MakeCanonicalMemDataSet(true);
  std::string sql = "BEGIN;\nCREATE TABLE canonical (";
  for (size_t i = 0; i < CanonicalFields().size(); ++i)
    sql += std::string(i ? ", " : "") + CanonicalFields()[i].Name + " " + SqlType(CanonicalFields()[i].Type);
  sql += ");\n";
  if (rows)
    for (const auto& row : CanonicalCells(*mem)) {
      sql += "INSERT INTO canonical VALUES (";
      for (size_t i = 0; i < row.size(); ++i) sql += (i ? ", " : "") + SqlLiteral(row[i]);
      sql += ");\n";
    }
  return sql + "COMMIT;\n";
}

struct SqliteKind {
  static std::unique_ptr<TDataSet> Make(bool rows) {
    TempDir dir;
    std::string db = dir.File("canonical.db");
    TQzSQLiteDataSet::ExecuteScript(db, CanonicalSql(rows));
    auto ds = std::make_unique<TQzSQLiteDataSet>(u"Canonical", db, "SELECT * FROM canonical WHERE ID >= ?1 ORDER BY ID",
                                                 std::vector<std::string>{"1"});
    ds->Open();
    return ds;
  }
  static std::unique_ptr<TDataSet> MakeCanonical() { return Make(true); }
  static std::unique_ptr<TDataSet> MakeEmpty() { return Make(false); }
};

// The query takes its parameter from a field of another data set, so it settles its fields when it
// opens and counts its records with a query of its own.
struct SqliteDetailKind {
  static std::unique_ptr<TDataSet> Make(bool rows) {
    TempDir dir;
    std::string db = dir.File("canonical.db");
    TQzSQLiteDataSet::ExecuteScript(db, CanonicalSql(rows));
    auto ds = std::make_unique<TQzSQLiteDataSet>(u"Canonical", db, "SELECT * FROM canonical WHERE ID >= :Params.Low ORDER BY ID");
    OpenDataSets({&ParamsMaster(), ds.get()});
    return ds;
  }
  static std::unique_ptr<TDataSet> MakeCanonical() { return Make(true); }
  static std::unique_ptr<TDataSet> MakeEmpty() { return Make(false); }
};

// Types that CSV and JSON cannot tell from the values alone, and so are declared.
bool NeedsDeclaring(TFieldType type) {
  return type == ftCurrency || type == ftTime || type == ftMemo || type == ftBlob;
}

struct CsvKind {
  // Every column typed when `declareAll`, else only those the values cannot tell.
  static std::unique_ptr<TDataSet> Make(bool rows, bool declareAll) {
    auto mem = MakeCanonicalMemDataSet(true);
    std::string csv;
    for (size_t i = 0; i < CanonicalFields().size(); ++i) {
      const CanonicalField& f = CanonicalFields()[i];
      csv += std::string(i ? "," : "") + f.Name;
      if (declareAll || NeedsDeclaring(f.Type)) csv += std::string(":") + TypeName(f.Type);
    }
    csv += "\r\n";
    if (rows)
      for (const auto& row : CanonicalCells(*mem)) {
        for (size_t i = 0; i < row.size(); ++i) csv += (i ? "," : "") + CsvCellText(row[i]);
        csv += "\r\n";
      }
    TempDir dir;
    WriteFile(dir.File("canonical.csv"), csv);
    auto ds = std::make_unique<TQzCsvDataSet>(u"Canonical", dir.File("canonical.csv"));
    ds->Open();
    return ds;
  }
  static std::unique_ptr<TDataSet> MakeCanonical() { return Make(true, false); }
  static std::unique_ptr<TDataSet> MakeEmpty() { return Make(false, true); }
};

struct JsonKind {
  static std::unique_ptr<TDataSet> Make(bool rows, bool declareAll) {
    auto mem = MakeCanonicalMemDataSet(true);
    std::map<std::string, std::string> declared;
    for (const CanonicalField& f : CanonicalFields())
      if (declareAll || NeedsDeclaring(f.Type) || f.Type == ftDate || f.Type == ftDateTime)
        declared[f.Name] = TypeName(f.Type);
    std::string json = "[";
    if (rows) {
      auto cells = CanonicalCells(*mem);
      for (size_t r = 0; r < cells.size(); ++r) {
        json += r ? ",\n {" : "\n {";
        bool first = true;
        for (size_t i = 0; i < cells[r].size(); ++i) {
          // The last record leaves its nulls out; the one before writes them.
          if (r + 1 == cells.size() && cells[r][i].Kind == vkNull) continue;
          json += std::string(first ? "" : ", ") + "\"" + CanonicalFields()[i].Name + "\": " + JsonValueText(cells[r][i]);
          first = false;
        }
        json += "}";
      }
    }
    json += "\n]\n";
    TempDir dir;
    WriteFile(dir.File("canonical.json"), json);
    auto ds = std::make_unique<TQzJsonDataSet>(u"Canonical", dir.File("canonical.json"), declared);
    ds->Open();
    return ds;
  }
  static std::unique_ptr<TDataSet> MakeCanonical() { return Make(true, false); }
  static std::unique_ptr<TDataSet> MakeEmpty() { return Make(false, true); }
};

}  // namespace

using SourceKinds = ::testing::Types<SqliteKind, CsvKind, JsonKind, SqliteDetailKind, Streamed<SqliteKind>,
                                     Streamed<CsvKind>, Streamed<JsonKind>, Streamed<SqliteDetailKind>>;
INSTANTIATE_TYPED_TEST_SUITE_P(Sources, DataSetConformance, SourceKinds);

}  // namespace qz::test
