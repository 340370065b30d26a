// Peak memory of reading a million rows from each source: the data set alone read forward once
// (as the report reads a data set that one scan block walks), the same data set navigated (every
// record kept), and a whole report that scans it into a file. Each figure is the peak resident size
// of a process of its own, in MiB, beside that of a process that only starts; the limit for a
// forward scan is 32 MiB. Then the same for one record whose text is large (100 MB of ASCII by
// default, plain and with doubled quotes or escapes), with the peak of the report as a multiple of
// the text's size.
//
//   bench_datasets_memory [rows [megabytes]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "data/csvdataset.h"
#include "data/jsondataset.h"
#include "data/sqlitedataset.h"
#include "report/qzrtf.h"

extern char** environ;

namespace {

using namespace qz;

constexpr double kLimitMiB = 32;

// --- the input files ---------------------------------------------------------------------------

// Row i: an id, a name, a quantity, a price with two decimals and a date.
struct SampleRow {
  explicit SampleRow(long i) {
    id = i;
    qty = static_cast<int>(i % 97);
    std::snprintf(name, sizeof name, "Item %ld", i * 7919 % 1000003);
    std::snprintf(price, sizeof price, "%ld.%02ld", i % 500, i % 100);
    std::snprintf(born, sizeof born, "%04ld-%02ld-%02ld", 1970 + i % 50, 1 + i % 12, 1 + i % 28);
  }
  long id;
  int qty;
  char name[32], price[24], born[16];
};

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void WriteInputs(const std::filesystem::path& dir, long rows) {
  FILE* csv = std::fopen((dir / "rows.csv").c_str(), "w");
  FILE* json = std::fopen((dir / "rows.json").c_str(), "w");
  Check(csv && json, "cannot write the input files");
  std::fputs("id,name,qty,price,born\n", csv);
  std::fputs("[\n", json);
  TQzSQLiteDataSet::ExecuteScript((dir / "rows.db").string(),
                                  "CREATE TABLE rows (id INTEGER, name TEXT, qty INTEGER, price REAL, born DATE)");
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_open((dir / "rows.db").c_str(), &db) == SQLITE_OK, "cannot open the database");
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?1, ?2, ?3, ?4, ?5)", -1, &insert, nullptr);
  for (long i = 0; i < rows; ++i) {
    SampleRow r(i);
    std::fprintf(csv, "%ld,%s,%d,%s,%s\n", r.id, r.name, r.qty, r.price, r.born);
    std::fprintf(json, "%s{\"id\": %ld, \"name\": \"%s\", \"qty\": %d, \"price\": %s, \"born\": \"%s\"}", i ? ",\n" : "",
                 r.id, r.name, r.qty, r.price, r.born);
    sqlite3_bind_int64(insert, 1, r.id);
    sqlite3_bind_text(insert, 2, r.name, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, r.qty);
    sqlite3_bind_double(insert, 4, std::atof(r.price));
    sqlite3_bind_text(insert, 5, r.born, -1, SQLITE_STATIC);
    Check(sqlite3_step(insert) == SQLITE_DONE, "cannot fill the database");
    sqlite3_reset(insert);
  }
  std::fputs("\n]\n", json);
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  Check(std::fclose(csv) == 0 && std::fclose(json) == 0, "cannot write the input files");
}

// One record whose text is `bytes` long: plain, and written with a doubled quote (CSV) or an escape
// (JSON) every ten characters.
void WriteLargeValueInputs(const std::filesystem::path& dir, size_t bytes) {
  const std::string plain(10, 'a'), quoted = "aaaa\"\"aaaa", escaped = "aaaa\\naaaa";
  const std::pair<const char*, const std::string*> files[] = {
      {"large.csv", &plain}, {"large-quoted.csv", &quoted}, {"large.json", &plain}, {"large-escaped.json", &escaped}};
  for (const auto& [name, piece] : files) {
    FILE* f = std::fopen((dir / name).c_str(), "w");
    Check(f != nullptr, "cannot write the input files");
    const bool json = std::strstr(name, ".json") != nullptr;
    std::fputs(json ? "[{\"id\": 1, \"memo\": \"" : "id,memo\n1,\"", f);
    for (size_t n = 0; n < bytes; n += 10) std::fwrite(piece->data(), 1, piece->size(), f);
    std::fputs(json ? "\"}]\n" : "\"\n", f);
    Check(std::fclose(f) == 0, "cannot write the input files");
  }
}

// --- one measurement, in a process of its own ---------------------------------------------------

std::unique_ptr<TDataSet> MakeDataSet(const std::string& source, const std::filesystem::path& dir) {
  if (source.ends_with(".csv")) return std::make_unique<TQzCsvDataSet>(u"Rows", (dir / source).string());
  if (source.ends_with(".json")) return std::make_unique<TQzJsonDataSet>(u"Rows", (dir / source).string());
  if (source == "csv") return std::make_unique<TQzCsvDataSet>(u"Rows", (dir / "rows.csv").string());
  if (source == "json")
    return std::make_unique<TQzJsonDataSet>(u"Rows", (dir / "rows.json").string(),
                                            std::map<std::string, std::string>{{"born", "date"}});
  return std::make_unique<TQzSQLiteDataSet>(u"Rows", (dir / "rows.db").string(), "SELECT * FROM rows");
}

// Reads every value of every record; returns a sum so that nothing is left unread.
uint64_t ReadAll(TDataSet& ds) {
  uint64_t sum = 0;
  const int fields = ds.FieldCount();
  for (ds.First(); !ds.Eof(); ds.Next())
    for (int i = 0; i < fields; ++i) {
      TFieldValue v = ds.Fields()[i].Value();
      sum += v.Length + v.Kind;
    }
  return sum;
}

void Measure(const std::string& source, const std::string& mode, const std::filesystem::path& dir) {
  uint64_t sum = 0;
  if (mode != "start") {
    std::unique_ptr<TDataSet> ds = MakeDataSet(source, dir);
    ds->Open();
    if (mode == "forward") {
      ds->SetAccess(daForwardOnce);
      sum = ReadAll(*ds);
    } else if (mode == "kept") {
      sum = ReadAll(*ds);
      ds->Last();  // moves back nowhere, but every record is now held
      sum += ReadAll(*ds);
    } else {
      TQzRTF report;
      // Every field of every record.
      std::string body = "{\\rtf1 \\\\SCAN(Rows)\\\\";
      for (int i = 0; i < ds->FieldCount(); ++i)
        body += (i ? " \\\\Rows:" : "\\\\Rows:") + StringToUtf8(ds->Fields()[i].FieldName()) + "\\\\";
      body += "\\par \\\\ENDSCAN\\\\}";
      report.SetTemplateBuffer(ByteArray(body.begin(), body.end()));
      report.SetOutFile(Utf8ToString((dir / ("report-" + source + ".rtf")).string()));
      report.Execute({ds.get()});
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld %llu\n", usage.ru_maxrss, static_cast<unsigned long long>(sum));  // KiB
}

// Runs this program again to measure `source` read in `mode`; the child's peak in MiB.
double PeakOfChild(const std::string& source, const std::string& mode, const std::filesystem::path& dir) {
  int out[2];
  Check(::pipe(out) == 0, "pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string dirText = dir.string();
  std::vector<char*> argv = {self.data(), const_cast<char*>("--measure"), const_cast<char*>(source.c_str()),
                             const_cast<char*>(mode.c_str()), dirText.data(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Check(rc == 0, "cannot start the measuring process");
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty(), "the measuring process failed");
  return std::strtod(text.c_str(), nullptr) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::strcmp(argv[1], "--measure") == 0) {
      Measure(argv[2], argv[3], argv[4]);
      return 0;
    }
    long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long megabytes = argc > 2 ? std::atol(argv[2]) : 100;
    std::string pattern = (std::filesystem::temp_directory_path() / "qzmem-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    std::filesystem::path dir = pattern;
    WriteInputs(dir, rows);

    double start = PeakOfChild("csv", "start", dir);
    std::printf("Peak memory reading %ld rows (MiB; a process that only starts: %.1f)\n", rows, start);
    std::printf("%-8s %14s %10s %12s %10s\n", "source", "forward scan", "report", "navigated", "limit");
    bool withinLimit = true;
    for (const char* source : {"csv", "json", "sqlite"}) {
      double forward = PeakOfChild(source, "forward", dir);
      double report = PeakOfChild(source, "report", dir);
      double kept = PeakOfChild(source, "kept", dir);
      bool ok = forward < kLimitMiB && report < kLimitMiB;
      withinLimit = withinLimit && ok;
      std::printf("%-8s %14.1f %10.1f %12.1f %10s\n", source, forward, report, kept, ok ? "under 32" : "OVER 32");
    }

    WriteLargeValueInputs(dir, static_cast<size_t>(megabytes) * 1000000);
    const double valueMiB = static_cast<double>(megabytes) * 1000000 / (1 << 20);
    std::printf("\nPeak memory of one record whose text is %ld MB (%.1f MiB; MiB, and the report's peak as a "
                "multiple)\n",
                megabytes, valueMiB);
    std::printf("%-20s %14s %10s %10s\n", "source", "forward scan", "report", "multiple");
    for (const char* source : {"large.csv", "large-quoted.csv", "large.json", "large-escaped.json"}) {
      double forward = PeakOfChild(source, "forward", dir);
      double report = PeakOfChild(source, "report", dir);
      std::printf("%-20s %14.1f %10.1f %10.1f\n", source, forward, report, report / valueMiB);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return withinLimit ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_datasets_memory: %s\n", e.what());
    return 2;
  }
}
