// Fuzz target: the bytes are an SQLite database file. Every table it names (a few at most) is read
// with "SELECT *" through the SQLite data set and walked through every record and every value
// conversion, so that declared column types and stored values of every kind meet the data set.
// Damaged databases must end in the system's exceptions.
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/sqlitedataset.h"
#include "fuzz/dataset_walk.h"
#include "fuzz/fuzz_support.h"

using namespace qz;

namespace {

constexpr size_t kMaxTables = 4;

// The names of the database's tables, read straight from the schema; none when it cannot be read.
std::vector<std::string> TableNames(const std::string& path) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type IN ('table','view')", -1, &st,
                           nullptr) == SQLITE_OK) {
      while (names.size() < kMaxTables && sqlite3_step(st) == SQLITE_ROW)
        if (const auto* text = sqlite3_column_text(st, 0))
          names.emplace_back(reinterpret_cast<const char*>(text));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return names;
}

// The name quoted as an SQL identifier.
std::string Quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess();
  static fuzz::ScratchFile file(".db");
  file.Write(data, size);
  std::vector<std::string> queries{"SELECT * FROM sqlite_master"};
  for (const std::string& table : TableNames(file.Path())) queries.push_back("SELECT * FROM " + Quoted(table));
  for (size_t i = 0; i < queries.size(); ++i) {
    try {
      TQzSQLiteDataSet ds(u"Db", file.Path(), queries[i]);
      fuzz::WalkDataSet(ds, i % 2 ? daForwardOnce : daNavigated);
    } catch (const Exception&) {
      // A damaged database is refused with the system's exceptions.
    }
  }
  // A database in write-ahead mode may leave its side files; the next input starts without them.
  ::unlink((file.Path() + "-wal").c_str());
  ::unlink((file.Path() + "-shm").c_str());
  return 0;
}
