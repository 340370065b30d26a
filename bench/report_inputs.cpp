/*
 * Produces repeatable input for the report benchmarks: two RTF templates, and one set of rows
 * stored as CSV, JSON and SQLite. WriteInputs makes a single pass, deriving each row from its
 * index and writing it to all three stores with the quoting each needs, so the sources hold the
 * same data. The templates refer to the columns by the names written there and to the data set as
 * R. Failures that are detected surface as runtime_error.
 */
#include "bench/report_inputs.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qzbench {

namespace {

// The RTF before and after the table; the engine regenerates the font table, so it is kept to one
// font that comes out as written.
constexpr const char* kHead =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\n"
    "\\pard\\plain\\f0\\fs20{\\b Sales by line}\\par\n";

struct Row {
  int Id;
  std::string Name;
  int Qty;
  std::string Price;  // two decimals, as written in the sources
  std::string Due;    // YYYY-MM-DD
};

// Civil date of the day `n` days after 2020-01-01 (n < 3000 keeps it simple and exact).
std::string DateAfter(int n) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // day starts as a one-based offset from January 1 and loses one month's length per pass. For n =
  // 59 it is 60, then 29 after January, which fits the leap February: 2020-02-29.
  int year = 2020, month = 0, day = 1 + n;
  for (;;) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int inMonth = kDays[month] + (month == 1 && leap ? 1 : 0);
    if (day <= inMonth) break;
    day -= inMonth;
    if (++month == 12) month = 0, ++year;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month + 1, day);
  return text;
}

// For i = 7 this gives Id 8, the second name followed by 7, Qty 50, Price 554.33 and Due
// 2020-01-08.
Row MakeRow(int i) {
  // The two-byte UTF-8 umlauts, the braces and the backslash make the report escape text for RTF.
  static const char* kNames[] = {"Anderson Ltd", "M\xC3\xBCller & S\xC3\xB6hne", "Brown {Trading}",
                                 "Nakamura 7", "O'Neil Supplies", "Weber\\Partner"};
  Row r;
  r.Id = i + 1;
  r.Name = std::string(kNames[i % 6]) + " " + std::to_string(i % 977);
  r.Qty = 1 + (i * 7) % 100;
  char price[32];
  // 7919 shares no factor with 100000, so 100000 consecutive rows take each price from 0.00 to
  // 999.99 once.
  const int cents = (i * 7919) % 100000;
  std::snprintf(price, sizeof price, "%d.%02d", cents / 100, cents % 100);
  r.Price = price;
  r.Due = DateAfter(i % 2900);
  return r;
}

// Three codes count as success because the helper also checks sqlite3_step, which returns
// SQLITE_DONE for an insert.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Escaping quotes and backslashes is enough here, as the names hold no control characters; UTF-8
// bytes pass unchanged.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Six backslashes before tab are three in the RTF: two close the field and one starts the control
// word. SUM fills Total during the scan, so it is printed after ENDSCAN. The C floor program must
// reproduce this report byte for byte, so a layout change here needs the same change there.
std::string PlainTemplate() {
  return std::string(kHead) +
         "\\\\SCAN(R),SUM(R:Price,Total)\\\\\\par\n"
         "\\\\R:Id\\\\\\tab \\\\R:Name\\\\\\tab \\\\R:Qty\\\\\\tab \\\\FFIX(R:Price,2)\\\\\\tab "
         "\\\\FDTM(R:Due,'dd.mm.yyyy')\\\\\\par\n"
         "\\\\ENDSCAN\\\\\\par\n"
         "Total \\\\FFIX(Total,2)\\\\\\par\n}\n";
}

// Qty runs from 1 to 100, so the IIF test at 50 takes both branches.
std::string ExpressionTemplate() {
  return std::string(kHead) +
         "\\\\SCAN(R)\\\\\\par\n"
         "\\\\R:Id\\\\\\tab \\\\FFIX(R:Price*R:Qty,2)\\\\\\tab \\\\IIF(R:Qty>50,'bulk','small')\\\\\\tab "
         "\\\\UPPER(R:Name)\\\\\\tab \\\\COPY(R:Name,1,8)\\\\\\tab \\\\POS('7',R:Name)\\\\\\tab "
         "\\\\STR(R:Qty,5)\\\\\\tab \\\\ROUND(R:Price,1)\\\\\\par\n"
         "\\\\ENDSCAN\\\\\\par\n}\n";
}

InputFiles WriteInputs(const std::string& dir, int rows) {
  // The initialisers follow the member order Csv, Db, Json.
  InputFiles files{dir + "/rows.csv", dir + "/rows.db", dir + "/rows.json"};
  std::FILE* csv = std::fopen(files.Csv.c_str(), "wb");
  std::FILE* json = std::fopen(files.Json.c_str(), "wb");
  if (!csv || !json) throw std::runtime_error("cannot write the benchmark inputs in " + dir);
  // CREATE TABLE would fail on a database left from an earlier run; fopen has already truncated
  // the other two files.
  std::remove(files.Db.c_str());
  sqlite3* db = nullptr;
  Check(sqlite3_open(files.Db.c_str(), &db), db, "open");
  Check(sqlite3_exec(db, "CREATE TABLE t (Id INTEGER, Name VARCHAR(40), Qty INTEGER, Price REAL, Due DATE);"
                         "BEGIN", nullptr, nullptr, nullptr), db, "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), db, "prepare");

  std::fputs("Id,Name,Qty,Price,Due\r\n", csv);
  std::fputs("[\n", json);
  for (int i = 0; i < rows; ++i) {
    const Row r = MakeRow(i);
    std::string quoted = "\"";
    for (char c : r.Name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    std::fprintf(csv, "%d,%s,%d,%s,%s\r\n", r.Id, quoted.c_str(), r.Qty, r.Price.c_str(), r.Due.c_str());
    std::fprintf(json, "%s{\"Id\": %d, \"Name\": %s, \"Qty\": %d, \"Price\": %s, \"Due\": \"%s\"}", i ? ",\n" : "",
                 r.Id, JsonString(r.Name).c_str(), r.Qty, r.Price.c_str(), r.Due.c_str());
    sqlite3_bind_int(insert, 1, r.Id);
    sqlite3_bind_text(insert, 2, r.Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, r.Qty);
    // The column is REAL, so SQLite gets a number, while CSV and JSON keep the two-decimal text.
    sqlite3_bind_double(insert, 4, std::stod(r.Price));
    sqlite3_bind_text(insert, 5, r.Due.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  std::fputs("\n]\n", json);
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  // fclose flushes the last buffered bytes, so a full disk may show up only here.
  const bool ok = std::fclose(csv) == 0 && std::fclose(json) == 0;
  if (!ok) throw std::runtime_error("cannot write the benchmark inputs in " + dir);
  return files;
}

}  // namespace qzbench
