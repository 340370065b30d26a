// Renders a template with 10,000 simple fields (variables, data set fields, numeric and date
// formats) against an in-memory data set; reports fields per second.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"

namespace {

using namespace qz;

// Sizes the template and also scales the rate counter, so the two stay in step.
constexpr int kFields = 10000;

std::string BuildTemplate() {
  // Each four backslashes here become two in the template, which is RTF's escape for one literal
  // backslash.
  static const char* fields[] = {"\\\\Customer\\\\", "\\\\A:Name\\\\", "\\\\FFIX(A:Price,2)\\\\",
                                 "\\\\FDTM(A:Due,'dd.mm.yyyy')\\\\", "\\\\FNUM(Total,2)\\\\"};
  std::string t = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\\f0 ";
  for (int i = 0; i < kFields; ++i) {
    t += "Row ";
    t += fields[i % 5];
    // Ten fields share a paragraph, so each of the five kinds occurs twice in it: i = 9 ends the
    // first, i = 19 the second.
    t += (i % 10 == 9) ? "\\par\n" : " | ";
  }
  t += "}";
  return t;
}

void BM_SimpleFields(benchmark::State& state) {
  SetProcessLocale("C");
  const std::string tpl = BuildTemplate();
  TMemDataSet items(u"Items");
  items.AddField(u"Name", ftString, 30);
  items.AddField(u"Price", ftFloat);
  items.AddField(u"Due", ftDate);
  items.AppendRecord({u"Widget \u00e9", 1234.567, EncodeDate(2026, 12, 15)});
  items.Open();
  TQzRTF report;
  // Braces delimit groups in RTF, so this value needs escaping to appear as text.
  report.CreateVar(u"Customer", u"ACME {Ltd}");
  report.CreateVar(u"Total", Extended(98765.4321));
  report.SetTemplateBuffer(ByteArray(tpl.begin(), tpl.end()));
  // Setup above stays untimed; a fresh stream per pass keeps output from accumulating.
  for (auto _ : state) {
    TMemoryStream out;
    report.ExecuteStream({&items}, &out);
    benchmark::DoNotOptimize(out.Memory());
  }
  // kIsRate divides the total by elapsed time: 50 iterations in 2 seconds give 250,000.
  state.counters["fields/s"] =
      benchmark::Counter(static_cast<double>(kFields) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimpleFields)->Unit(benchmark::kMillisecond);

}  // namespace
