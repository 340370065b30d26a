// The report benchmarks: a table report of many rows from CSV, SQLite and JSON, the same rows with
// expression fields, and the floor, a small C program that reads the CSV and writes the same report
// with stdio. Every figure is measured in the same run and printed as a ratio; the floor's output
// must equal the engine's byte for byte, else the run fails.
//
//   bench_reports [--rows N] [--repeat K] [--keep] [--verify | --only plain|expressions|read [--source csv|sqlite|json] [--memory]]
//
// --keep leaves the inputs and outputs in the temporary directory it names.
// --verify makes each report once and only checks the outputs (what the test suite runs); --only
// makes one report K times, or only reads the rows K times (for a profiler); --source picks the data
// it reads (CSV unless told), --memory makes the report into a memory stream.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/floor.h"
#include "bench/report_inputs.h"
#include "data/csvdataset.h"
#include "data/jsondataset.h"
#include "data/sqlitedataset.h"
#include "platform/formatsettings.h"
#include "platform/streams.h"
#include "report/qzrtf.h"

namespace {

using namespace qz;

struct Times {
  double Cpu = 0;   // seconds of process CPU time
  double Wall = 0;  // seconds
};

double Clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The best of `repeat` runs (CPU and wall time each at its minimum).
Times Measure(int repeat, const std::function<void()>& run) {
  Times best{1e300, 1e300};
  for (int i = 0; i < repeat; ++i) {
    const double cpu0 = Clock(CLOCK_PROCESS_CPUTIME_ID), wall0 = Clock(CLOCK_MONOTONIC);
    run();
    const double cpu = Clock(CLOCK_PROCESS_CPUTIME_ID) - cpu0, wall = Clock(CLOCK_MONOTONIC) - wall0;
    best.Cpu = std::min(best.Cpu, cpu);
    best.Wall = std::min(best.Wall, wall);
  }
  return best;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

enum class Source { Csv, Sqlite, Json };

const char* SourceName(Source s) { return s == Source::Csv ? "CSV" : s == Source::Sqlite ? "SQLite" : "JSON"; }

std::unique_ptr<TDataSet> OpenSource(Source s, const qzbench::InputFiles& in) {
  std::unique_ptr<TDataSet> ds;
  switch (s) {
    case Source::Csv: ds = std::make_unique<TQzCsvDataSet>(u"R", in.Csv); break;
    case Source::Sqlite: ds = std::make_unique<TQzSQLiteDataSet>(u"R", in.Db, "SELECT * FROM t"); break;
    case Source::Json:
      ds = std::make_unique<TQzJsonDataSet>(u"R", in.Json, std::map<std::string, std::string>{{"Due", "date"}});
      break;
  }
  ds->Open();
  return ds;
}

// Reads the source and makes the report into `outFile`, or into memory when `outFile` is empty.
void RunEngine(Source s, const qzbench::InputFiles& in, const std::string& templateFile, const std::string& outFile) {
  TQzRTF report;
  report.SetInFile(Utf8ToString(templateFile));
  std::unique_ptr<TDataSet> ds = OpenSource(s, in);
  if (outFile.empty()) {
    TMemoryStream out;
    report.ExecuteStream({ds.get()}, &out);
    if (out.Size() == 0) throw std::runtime_error("empty report");
  } else {
    report.SetOutFile(Utf8ToString(outFile));
    report.Execute({ds.get()});
  }
}

// Opens the source and reads every value of every row once, as the report does.
void ReadOnly(Source s, const qzbench::InputFiles& in) {
  std::unique_ptr<TDataSet> ds = OpenSource(s, in);
  size_t seen = 0;
  for (ds->First(); !ds->Eof(); ds->Next())
    for (int i = 0; i < ds->FieldCount(); ++i) seen += ds->Fields()[i].Value().Kind;
  if (seen == 0) throw std::runtime_error("no rows");
}

struct Line {
  std::string Name;
  Times T;
  std::string Ratio;   // "4.10 x floor"
  std::string Target;  // "<= 4" and whether it holds
};

std::string Fixed(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string RatioText(double value, const char* of) { return Fixed(value, 2) + " x " + of; }

std::string TargetText(double value, double limit) {
  return "<= " + Fixed(limit, 0) + (value <= limit ? "  met" : "  MISSED");
}

void PrintTable(int rows, int repeat, const std::vector<Line>& lines) {
  std::printf("Report benchmarks: %d rows, best of %d rounds (each round runs every line once)\n", rows, repeat);
  std::printf("%-38s %9s %9s  %-15s %s\n", "", "CPU ms", "wall ms", "ratio (CPU)", "target");
  for (const Line& l : lines)
    std::printf("%-38s %9.1f %9.1f  %-15s %s\n", l.Name.c_str(), l.T.Cpu * 1e3, l.T.Wall * 1e3, l.Ratio.c_str(),
                l.Target.c_str());
}

struct Options {
  int Rows = 100000;
  int Repeat = 5;
  bool VerifyOnly = false;
  bool Keep = false;
  std::string Only;
  std::string Source = "csv";
  bool Memory = false;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) o.Rows = std::atoi(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc) o.Repeat = std::atoi(argv[++i]);
    else if (a == "--verify") o.VerifyOnly = true;
    else if (a == "--keep") o.Keep = true;
    else if (a == "--only" && i + 1 < argc) o.Only = argv[++i];
    else if (a == "--source" && i + 1 < argc) o.Source = argv[++i];
    else if (a == "--memory") o.Memory = true;
    else throw std::runtime_error("usage: bench_reports [--rows N] [--repeat K] [--keep] [--verify | --only plain|expressions|read [--source csv|sqlite|json] [--memory]]");
  }
  if (o.Rows < 1 || o.Repeat < 1) throw std::runtime_error("--rows and --repeat must be at least 1");
  if (!o.Only.empty() && o.Only != "plain" && o.Only != "expressions" && o.Only != "read")
    throw std::runtime_error("--only takes plain, expressions or read");
  if (o.Source != "csv" && o.Source != "sqlite" && o.Source != "json")
    throw std::runtime_error("--source takes csv, sqlite or json");
  return o;
}

// Fails when the two files differ, naming the first differing byte.
void ExpectSameBytes(const std::string& expectedFile, const std::string& actualFile, const std::string& what) {
  const std::string a = ReadFile(expectedFile), b = ReadFile(actualFile);
  if (a == b) return;
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  throw std::runtime_error(what + ": outputs differ at byte " + std::to_string(at) + " (" + std::to_string(a.size()) +
                           " and " + std::to_string(b.size()) + " bytes); see " + expectedFile + " and " + actualFile);
}

int Run(const Options& o) {
  SetProcessLocale("C");
  std::string dirPattern = (std::filesystem::temp_directory_path() / "qzbench-XXXXXX").string();
  if (!::mkdtemp(dirPattern.data())) throw std::runtime_error("mkdtemp failed");
  const std::string dir = dirPattern;
  bool keep = o.Keep;
  if (keep) std::printf("bench_reports: files in %s\n", dir.c_str());
  struct Cleanup {
    const std::string& dir;
    const bool& keep;
    ~Cleanup() {
      std::error_code ec;
      if (!keep) std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir, keep};

  const qzbench::InputFiles in = qzbench::WriteInputs(dir, o.Rows);
  const std::string plainTpl = dir + "/plain.rtf", exprTpl = dir + "/expressions.rtf";
  WriteFile(plainTpl, qzbench::PlainTemplate());
  WriteFile(exprTpl, qzbench::ExpressionTemplate());
  const std::string floorOut = dir + "/floor.rtf";
  auto runFloor = [&] {
    if (qz_floor_report(in.Csv.c_str(), floorOut.c_str()) != 0) throw std::runtime_error("the floor failed");
  };
  const Source sources[] = {Source::Csv, Source::Sqlite, Source::Json};

  try {
    if (!o.Only.empty()) {
      const Source s = o.Source == "sqlite" ? Source::Sqlite : o.Source == "json" ? Source::Json : Source::Csv;
      const Times t = Measure(o.Repeat, [&] {
        if (o.Only == "read") ReadOnly(s, in);
        else RunEngine(s, in, o.Only == "plain" ? plainTpl : exprTpl, o.Memory ? "" : dir + "/only.rtf");
      });
      std::printf("%s, %s: %.1f ms CPU\n", o.Only.c_str(), SourceName(s), t.Cpu * 1e3);
      return 0;
    }
    if (o.VerifyOnly) {
      runFloor();
      for (Source s : sources) {
        const std::string out = dir + "/plain-" + SourceName(s) + ".rtf";
        RunEngine(s, in, plainTpl, out);
        ExpectSameBytes(floorOut, out, std::string("floor and plain report from ") + SourceName(s));
      }
      RunEngine(Source::Csv, in, exprTpl, dir + "/expressions-out.rtf");
      std::printf("bench_reports: floor and engine outputs identical (%d rows)\n", o.Rows);
      return 0;
    }

    // Every program runs once per round, all of them in turn: on a machine whose speed changes from
    // minute to minute, each figure (the best of its rounds) then comes from the same conditions.
    struct Job {
      std::string Name;
      std::function<void()> Run;
      Times Best{1e300, 1e300};
    };
    std::vector<Job> jobs;
    jobs.push_back({"floor", runFloor});
    for (Source s : sources)
      jobs.push_back({std::string("plain ") + SourceName(s),
                      [&, s] { RunEngine(s, in, plainTpl, dir + "/plain-" + SourceName(s) + ".rtf"); }});
    jobs.push_back({"memory", [&] { RunEngine(Source::Csv, in, plainTpl, ""); }});
    jobs.push_back({"expressions", [&] { RunEngine(Source::Csv, in, exprTpl, dir + "/expressions-out.rtf"); }});
    for (Source s : sources) jobs.push_back({std::string("read ") + SourceName(s), [&, s] { ReadOnly(s, in); }});
    for (int round = 0; round < o.Repeat; ++round)
      for (Job& job : jobs) {
        const Times t = Measure(1, job.Run);
        job.Best.Cpu = std::min(job.Best.Cpu, t.Cpu);
        job.Best.Wall = std::min(job.Best.Wall, t.Wall);
      }
    for (Source s : sources)
      ExpectSameBytes(floorOut, dir + "/plain-" + SourceName(s) + ".rtf",
                      std::string("floor and plain report from ") + SourceName(s));
    auto best = [&](const std::string& name) {
      for (const Job& job : jobs)
        if (job.Name == name) return job.Best;
      throw std::logic_error("no benchmark " + name);
    };

    std::vector<Line> lines;
    const Times floor = best("floor");
    lines.push_back({"floor: C stdio, CSV -> file", floor, "1.00 x floor", ""});
    for (Source s : sources) {
      const Times t = best(std::string("plain ") + SourceName(s));
      lines.push_back({std::string("plain report, ") + SourceName(s) + " -> file", t,
                       RatioText(t.Cpu / floor.Cpu, "floor"), TargetText(t.Cpu / floor.Cpu, 4)});
    }
    const Times memory = best("memory");
    lines.push_back({"plain report, CSV -> memory stream", memory, RatioText(memory.Cpu / floor.Cpu, "floor"), ""});
    const Times plainCsv = best("plain CSV"), expr = best("expressions");
    lines.push_back({"expression report, CSV -> file", expr, RatioText(expr.Cpu / plainCsv.Cpu, "plain"),
                     TargetText(expr.Cpu / plainCsv.Cpu, 3)});
    for (Source s : sources) {
      const Times t = best(std::string("read ") + SourceName(s));
      lines.push_back({std::string("  of which: reading ") + SourceName(s), t, RatioText(t.Cpu / floor.Cpu, "floor"), ""});
    }
    PrintTable(o.Rows, o.Repeat, lines);
    return 0;
  } catch (...) {
    keep = true;
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(ParseOptions(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_reports: %s\n", e.what());
    return 1;
  }
}
