#pragma once
// The inputs of the report benchmarks: a table of rows written as CSV, as a SQLite table and as
// JSON, and the two templates over it (the plain table report and the expression-heavy one).
#include <string>

namespace qzbench {

// The data set's alias in both templates.
inline constexpr const char* kAlias = "R";

// The plain table report: a title, one line per row with an integer, a text, an integer, a price
// with FFIX and a date with FDTM, and the SUM of the prices below the table.
std::string PlainTemplate();
// The same rows with 8 fields, 7 of them expressions (arithmetic with FFIX, IIF, UPPER, COPY, POS,
// STR, ROUND).
std::string ExpressionTemplate();

// Writes `rows` rows as <dir>/rows.csv, <dir>/rows.db (table t) and <dir>/rows.json.
struct InputFiles {
  std::string Csv, Db, Json;
};
InputFiles WriteInputs(const std::string& dir, int rows);

}  // namespace qzbench
