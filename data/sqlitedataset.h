#pragma once
// A data set over the result of one SQL query on an SQLite database file:
//
//   TQzSQLiteDataSet orders(u"Orders", "shop.db", "SELECT * FROM orders WHERE region = ?1", {"North"});
//   orders.Open();
//
// The database is opened read-only, the query prepared (a single statement), the parameters bound
// as text to ?1..?n, every row read into the data set's own storage, and the database closed again,
// all in the constructor. Field types follow the declared column types (INTEGER -> ftInteger,
// DATE -> ftDate, ...); a column without one takes the type of its first non-null value.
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
