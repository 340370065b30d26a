#pragma once
// A data set over the result of one SQL query on an SQLite database file:
//
//   TQzSQLiteDataSet orders(u"Orders", "shop.db", "SELECT * FROM orders WHERE region = ?1", {"North"});
//   orders.Open();
//
// The database is opened read-only and stays open while the data set lives. The query must be a
// single statement that only reads (a statement that could write, such as VACUUM INTO, is
// refused). Its parameters are bound as text to the given values in order, except those written
// ":DataSet.Field", which name a field of another data set: that field's current value is bound
// there, and the query runs again whenever that data set makes another record current (see
// data/masterdetail.h). The query runs once when the data set is made, to settle the fields (for
// a query that names master fields: when it first opens, with the masters' current values), and
// again as the records are read.
//
// Field types follow the declared column types: INT, INTEGER, BIGINT, ... -> ftInteger (ftLargeint
// when a value needs more than 32 bits); REAL, FLOAT, DOUBLE -> ftFloat; NUMERIC, DECIMAL -> ftBCD
// (four fixed decimals); MONEY, CURRENCY -> ftCurrency; BOOL, BOOLEAN -> ftBoolean; DATE, DATETIME,
// TIMESTAMP, TIME -> ftDate, ftDateTime, ftTime; CHAR, VARCHAR, TEXT, ... -> ftString (size from the
// declaration, else the longest value); MEMO, CLOB -> ftMemo; BLOB -> ftBlob; IMAGE, PICTURE,
// GRAPHIC -> ftGraphic. A column without a known declaration (an expression) takes the type of its
// first non-null value, and becomes ftFloat when an integer column meets a fraction.
//
// Date and time columns take ISO texts, and numbers as SQLite's date functions take them with
// 'auto' (a Julian day number up to 5373484.5, else seconds since 1970). A value the column's type
// cannot hold exactly (the text 'n/a' in an INTEGER column) is handed over as its text. A column
// name that comes twice is numbered: id, id_1, id_2.
//
// Master values are bound by kind: numbers as numbers, texts as texts, bytes as blobs, dates as
// ISO texts ("2024-03-01", "2024-03-01 10:15:30", "10:15:30").
#include <memory>
#include <string>
#include <vector>

#include "data/columndataset.h"

namespace qz {

class TQzSQLiteDataSet : public TQzColumnDataSet {
public:
  // Raises EDatabaseError with SQLite's message and the file name when the database cannot be
  // opened, the query does not prepare, would write, or reading fails.
  TQzSQLiteDataSet(StringView name, const std::string& dbFile, const std::string& sql,
                   const std::vector<std::string>& params = {});
  ~TQzSQLiteDataSet() override;

  // Creates or opens `dbFile` read-write and runs every statement of `sqlScript`; raises
  // EDatabaseError with SQLite's message and the file name on failure.
  static void ExecuteScript(const std::string& dbFile, const std::string& sqlScript);

protected:
  void InternalOpen() override;
  void SourceRestart() override;
  bool SourceFetch() override;
  void SourceAppend(std::vector<TDataColumn>& columns) override;
  int SourceCount() override;
  void SourceBind() override;

private:
  struct TQuery;
  // Runs the query once to settle the fields and count the records.
  void SettleStructure();
  // What the query's values tell of its columns (see TColumnProfile), and the number of rows: in one
  // statement that runs the query inside SQLite (false when it cannot), or row by row.
  bool ProfileInOneStatement(std::vector<TDataColumn>& cells, std::vector<TColumnProfile>& profiles, size_t& rows);
  void ProfileRowByRow(std::vector<TDataColumn>& cells, std::vector<TColumnProfile>& profiles, size_t& rows);
  [[noreturn]] void QueryError(const std::string& message) const { SourceError(FDbFile, 0, message); }

  std::string FDbFile;
  std::unique_ptr<TQuery> FQuery;
  bool FSettled = false;
};

}  // namespace qz
