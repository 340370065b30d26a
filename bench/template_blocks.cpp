// Compile and run time per block of templates with many block commands: IF blocks nested n deep,
// SCAN blocks nested n deep, and n IF and SCAN blocks one after another in one paragraph (no
// paragraph mark after any command). The time per block (counter us_per_block, microseconds) stays flat from 1,000
// to 20,000 blocks when template work is linear; each run also prints, in the same run, how many
// times the time per block at 1,000 blocks that figure is (counter vs_1000).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "process_time.h"

namespace {

using namespace qz;

constexpr const char* kHead = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\n";

// Each level: a paragraph with a formatting group, the command alone in its paragraph.
std::string NestedIfs(int n) {
  std::string t = kHead;
  for (int i = 0; i < n; ++i) t += "\\pard {\\b \\\\IF(T)\\\\}\\par\n\\pard level {\\i x}\\par\n";
  for (int i = 0; i < n; ++i) t += "\\pard {\\\\ENDIF\\\\}\\par\n";
  return t + "}";
}

std::string NestedScans(int n) {
  std::string t = kHead;
  for (int i = 0; i < n; ++i) t += "\\pard {\\b \\\\SCAN(A)\\\\}\\par\n\\pard row {\\i \\\\A:Name\\\\}\\par\n";
  for (int i = 0; i < n; ++i) t += "\\pard {\\\\ENDSCAN\\\\}\\par\n";
  return t + "}";
}

// One paragraph: no command is alone in its paragraph and none is followed by a paragraph mark.
std::string SequentialBlocks(int n) {
  std::string t = std::string(kHead) + "\\pard ";
  for (int i = 0; i < n; ++i)
    t += i % 2 ? "{\\\\IF(T)\\\\a}{\\b b}\\\\ENDIF\\\\ " : "\\\\SCAN(A)\\\\{\\i \\\\A:Name\\\\}\\\\ENDSCAN\\\\ ";
  return t + "\\par}";
}

using TBuilder = std::string (*)(int);

// Time per block of each template kind at 1,000 blocks, measured in this run.
std::map<TBuilder, double>& Baselines() {
  static std::map<TBuilder, double> baselines;
  return baselines;
}

void RunBlocks(benchmark::State& state, TBuilder build) {
  SetProcessLocale("C");
  const int n = static_cast<int>(state.range(0));
  const std::string tpl = build(n);
  TMemDataSet a(u"A");
  a.AddField(u"Name", ftString, 10);
  a.AppendRecord({u"Ann"});
  a.Open();
  TQzRTF report;
  report.CreateVar(u"T", true);
  report.SetTemplateBuffer(ByteArray(tpl.begin(), tpl.end()));
  const double seconds =
      qzbench::ProcessSecondsOfRuns(state, [&](TMemoryStream& out) { report.ExecuteStream({&a}, &out); });
  const double perBlock = seconds / static_cast<double>(state.iterations()) / n;
  state.counters["us_per_block"] = benchmark::Counter(perBlock * 1e6);
  if (n == 1000) Baselines()[build] = perBlock;
  if (const auto it = Baselines().find(build); it != Baselines().end())
    state.counters["vs_1000"] = benchmark::Counter(perBlock / it->second);
}

void BM_NestedIfBlocks(benchmark::State& state) { RunBlocks(state, NestedIfs); }
void BM_NestedScanBlocks(benchmark::State& state) { RunBlocks(state, NestedScans); }
void BM_SequentialBlocksWithoutParagraphMarks(benchmark::State& state) { RunBlocks(state, SequentialBlocks); }

BENCHMARK(BM_NestedIfBlocks)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedScanBlocks)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialBlocksWithoutParagraphMarks)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
