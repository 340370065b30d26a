// Loading a million rows from each source and reading every value once: rows per second.
// The input files are generated once into a temporary directory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "data/csvdataset.h"
#include "data/jsondataset.h"
#include "data/sqlitedataset.h"

namespace {

// The generator, the record count check and the rows/s counter all use this one figure, so
// changing it keeps them in step.
constexpr int kRows = 1000000;

struct Row {
  int64_t Id;
  std::string Name;
  double Amount;
  std::string Price;
  std::string Born;
  std::string Note;
};

// Every value follows from i alone, so each run gets the same data. For i = 10 the row has born
// 1960-11-11, price 10.10, amount 12.5 and the quoted note. Days stop at 28, which makes the date
// valid in every month.
Row MakeRow(int i) {
  char born[16], price[32];
  std::snprintf(born, sizeof born, "%04d-%02d-%02d", 1950 + i % 70, 1 + i % 12, 1 + i % 28);
  std::snprintf(price, sizeof price, "%d.%02d", i % 1000, i % 100);
  return {i, "Customer " + std::to_string(i), (i % 997) * 1.25, price, born,
          i % 10 == 0 ? "said \"hello\", then left" : "regular"};
}

// The generated files, made on first use and removed at exit.
class Inputs {
public:
  // The local static is built on the first call and destroyed at normal exit, so the benchmarks
  // share one set of files.
  static const Inputs& Get() {
    static Inputs inputs;
    return inputs;
  }
  std::string Csv, Json, Db;

private:
  Inputs() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzbench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name only after this
    // call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    Csv = (dir_ / "rows.csv").string();
    Json = (dir_ / "rows.json").string();
    Db = (dir_ / "rows.db").string();

    std::ofstream csv(Csv, std::ios::binary), json(Json, std::ios::binary);
    csv << "id,name,amount,price:currency,born,note\r\n";
    json << "[\n";
    // The table must exist before the INSERT below is prepared, because SQLite compiles a
    // statement against the current schema.
    qz::TQzSQLiteDataSet::ExecuteScript(
        Db, "CREATE TABLE t (id INTEGER, name VARCHAR(40), amount REAL, price MONEY, born DATE, note TEXT)");
    sqlite3* db = nullptr;
    sqlite3_open(Db.c_str(), &db);
    // One transaction spans all the inserts; without it SQLite would commit after each row, which
    // is far slower.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      Row r = MakeRow(i);
      std::string quotedNote = "\"";
      // CSV doubles a quote inside a quoted field, so row 0 is written as "said ""hello"", then
      // left". The outer quotes also protect its comma.
      for (char c : r.Note) quotedNote += c == '"' ? std::string("\"\"") : std::string(1, c);
      quotedNote += '"';
      // The stream's default six significant digits are enough for Amount: the values go up to
      // 1245 in steps of 1.25, so 1243.75 is as long as they get.
      csv << r.Id << ',' << r.Name << ',' << r.Amount << ',' << r.Price << ',' << r.Born << ',' << quotedNote << "\r\n";
      std::string escapedNote;
      for (char c : r.Note) escapedNote += c == '"' ? std::string("\\\"") : std::string(1, c);
      // The separator goes before each row except the first, which leaves no trailing comma in the
      // array.
      json << (i ? ",\n" : "") << "{\"id\": " << r.Id << ", \"name\": \"" << r.Name << "\", \"amount\": " << r.Amount
           << ", \"price\": " << r.Price << ", \"born\": \"" << r.Born << "\", \"note\": \"" << escapedNote << "\"}";
      sqlite3_bind_int64(insert, 1, r.Id);
      sqlite3_bind_text(insert, 2, r.Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, r.Amount);
      sqlite3_bind_text(insert, 4, r.Price.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, r.Born.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, r.Note.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      // A stepped statement must be reset before it accepts new bindings in the next pass.
      sqlite3_reset(insert);
    }
    json << "\n]\n";
    // The statement is finalized before the close, since sqlite3_close refuses a connection that
    // still has one open.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~Inputs() {
    // With an error_code, remove_all reports a failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// Reads every value of every record; the sum keeps the reads from being optimised away.
void ReadAll(qz::TDataSet& ds) {
  uint64_t sum = 0;
  const int fields = ds.FieldCount();
  for (ds.First(); !ds.Eof(); ds.Next())
    for (int i = 0; i < fields; ++i) {
      qz::TFieldValue v = ds.Fields()[i].Value();
      sum += v.Length + v.Kind + (v.Kind == qz::vkInteger ? static_cast<uint64_t>(v.Int) : 0);
    }
  benchmark::DoNotOptimize(sum);
}

// make runs inside the timed loop, so each iteration pays for constructing, opening, reading and
// destroying a fresh data set, and nothing carries over from the previous one.
template <typename Make>
void LoadAndRead(benchmark::State& state, Make make) {
  for (auto _ : state) {
    auto ds = make();
    ds->Open();
    // The rate below assumes kRows per iteration and does not count them, so a short load must
    // fail the run.
    if (ds->RecordCount() != kRows) state.SkipWithError("wrong record count");
    ReadAll(*ds);
  }
  // kIsRate divides the total by the elapsed time: 5 iterations in 10 seconds give 500,000 rows/s.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Csv(benchmark::State& state) {
  // Fetching the path before the loop keeps the generation of the files out of the measured time.
  const std::string& file = Inputs::Get().Csv;
  LoadAndRead(state, [&] { return std::make_unique<qz::TQzCsvDataSet>(u"Rows", file); });
}

void BM_Json(benchmark::State& state) {
  const std::string& file = Inputs::Get().Json;
  LoadAndRead(state, [&] {
    return std::make_unique<qz::TQzJsonDataSet>(u"Rows", file, std::map<std::string, std::string>{{"born", "date"}, {"price", "currency"}});
  });
}

void BM_Sqlite(benchmark::State& state) {
  const std::string& file = Inputs::Get().Db;
  LoadAndRead(state, [&] { return std::make_unique<qz::TQzSQLiteDataSet>(u"Rows", file, "SELECT * FROM t"); });
}

// UseRealTime bases the iteration count and the rate on wall time, so waiting for the disk counts
// too.
BENCHMARK(BM_Csv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Json)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
