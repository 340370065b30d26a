#pragma once
// A data set over the result of one SQL query on an SQLite database file:
//
//   TQzSQLiteDataSet orders(u"Orders", "shop.db", "SELECT * FROM orders WHERE region = ?1", {"North"});
//   orders.Open();
//
// The database is opened read-only, the query prepared (a single statement), the parameters bound
// as text to ?1..?n, every row read into the data set's own storage, and the database closed again,
// all in the constructor.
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
#include <string>
#include <vector>

#include "data/columndataset.h"

namespace qz {

class TQzSQLiteDataSet : public TQzColumnDataSet {
public:
  // Raises EDatabaseError with SQLite's message and the file name when the database cannot be
  // opened, the query does not prepare, or reading fails.
  TQzSQLiteDataSet(StringView name, const std::string& dbFile, const std::string& sql,
                   const std::vector<std::string>& params = {});
  ~TQzSQLiteDataSet() override { Close(); }

  // Creates or opens `dbFile` read-write and runs every statement of `sqlScript`; raises
  // EDatabaseError with SQLite's message and the file name on failure.
  static void ExecuteScript(const std::string& dbFile, const std::string& sqlScript);
};

}  // namespace qz
