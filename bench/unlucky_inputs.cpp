// Inputs whose size grows a table with every record: memo fields merged with FRTF that each bring a
// font, a colour and a style of their own, and a JSON array each of whose objects brings a key of
// its own (n records, n fields). The time per record (counter us_per_record, microseconds) stays
// flat from 1,000 to 20,000 records when the work is linear; each run also prints how many times
// the time per record at 1,000 records that figure is (counter vs_1000).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>

#include "data/jsondataset.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "process_time.h"
#include "scratch.h"

namespace {

using namespace qz;

// Time per record at 1,000 records of each benchmark, measured in this run.
std::map<std::string, double>& Baselines() {
  static std::map<std::string, double> baselines;
  return baselines;
}

void Report(benchmark::State& state, const std::string& name, double seconds) {
  const int n = static_cast<int>(state.range(0));
  const double perRecord = seconds / static_cast<double>(state.iterations()) / n;
  state.counters["us_per_record"] = benchmark::Counter(perRecord * 1e6);
  if (n == 1000) Baselines()[name] = perRecord;
  if (const auto it = Baselines().find(name); it != Baselines().end())
    state.counters["vs_1000"] = benchmark::Counter(perRecord / it->second);
}

// Record i: a memo in the form a word processor saves, with font, colour and style i.
String Memo(int i) {
  const std::string n = std::to_string(i);
  const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Font " + n +
                          ";}}\r\n{\\colortbl ;\\red" + std::to_string(i % 256) + "\\green" +
                          std::to_string(i / 256 % 256) + "\\blue" + std::to_string(i / 65536) +
                          ";}\r\n{\\stylesheet{\\s0\\f0 Normal;}{\\s1\\sbasedon0\\snext1\\f0\\cf1 Style " + n +
                          ";}}\r\n\\pard\\s1\\f0\\cf1 Text " + n + "\\par\r\n}";
  return String(rtf.begin(), rtf.end());
}

void BM_FrtfMemosWithNewTables(benchmark::State& state) {
  SetProcessLocale("C");
  const int n = static_cast<int>(state.range(0));
  TMemDataSet a(u"A");
  a.AddField(u"Memo", ftMemo);
  for (int i = 0; i < n; ++i) a.AppendRecord({Memo(i)});
  a.Open();
  const std::string tpl =
      "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
      "{\\stylesheet{\\ql\\f0 Normal;}}\n\\\\SCAN(A)\\\\\\\\FRTF(A:Memo)\\\\\\par\n\\\\ENDSCAN\\\\}";
  TQzRTF report;
  report.SetTemplateBuffer(ByteArray(tpl.begin(), tpl.end()));
  Report(state, "frtf",
         qzbench::ProcessSecondsOfRuns(state, [&](TMemoryStream& out) { report.ExecuteStream({&a}, &out); }));
}

void BM_JsonRecordsWithNewKeys(benchmark::State& state) {
  SetProcessLocale("C");
  const int n = static_cast<int>(state.range(0));
  qzbench::Folder folder;
  const std::string file = folder.File("keys.json");
  {
    std::ofstream json(file, std::ios::binary);
    json << "[\n";
    for (int i = 0; i < n; ++i) json << (i ? ",\n" : "") << "{\"id\": " << i << ", \"key" << i << "\": " << i << "}";
    json << "\n]\n";
  }
  // The data set is made and scanned once per iteration: its first pass settles the n fields.
  const std::string tpl = "{\\rtf1\\ansi \\\\SCAN(A)\\\\\\\\A:id\\\\ \\\\ENDSCAN\\\\}";
  TQzRTF report;
  report.SetTemplateBuffer(ByteArray(tpl.begin(), tpl.end()));
  Report(state, "json", qzbench::ProcessSecondsOfRuns(state, [&](TMemoryStream& out) {
           TQzJsonDataSet a(u"A", file);
           a.Open();
           report.ExecuteStream({&a}, &out);
         }));
}

BENCHMARK(BM_FrtfMemosWithNewTables)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonRecordsWithNewKeys)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
