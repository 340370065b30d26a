// Passes a large template without fields through the report (scanner, item stream, run pass and
// final assembly); reports template bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/formatsettings.h"
#include "report/qzrtf.h"

namespace {

using namespace qz;

// About `paragraphs` paragraphs of mixed RTF: formatted text, table rows, pictures with hex data,
// hyperlink fields and Unicode escapes.
std::string BuildTemplate(int paragraphs) {
  std::string t =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fswiss\\fcharset0 Arial;}}"
      "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}"
      "{\\stylesheet{\\s0 Normal;}{\\s1\\b Heading 1;}}{\\info{\\title Bench}{\\author qz}}\n";
  std::string hex;
  for (int i = 0; i < 256; ++i) hex += "0123456789abcdef"[i % 16];
  for (int i = 0; i < paragraphs; ++i) {
    switch (i % 4) {
      case 0:
        t += "\\pard\\plain\\f0\\fs24 Plain text with {\\b bold} and {\\i italic} words \\u1046\\'3f and \\'e9.\\par\n";
        break;
      case 1:
        t += "\\trowd\\cellx3000\\cellx6000\\pard\\intbl Cell one\\cell Cell two\\cell\\row\n";
        break;
      case 2:
        t += "{\\pict\\pngblip\\picw10\\pich10 " + hex + "}\\par\n";
        break;
      default:
        t += "{\\field{\\*\\fldinst HYPERLINK \"http://example.org\"}{\\fldrslt link}}\\par\n";
        break;
    }
  }
  t += "}";
  return t;
}

void BM_TemplatePassThrough(benchmark::State& state) {
  SetProcessLocale("C");
  const std::string tpl = BuildTemplate(static_cast<int>(state.range(0)));
  TQzRTF report;
  report.SetTemplateBuffer(ByteArray(tpl.begin(), tpl.end()));
  for (auto _ : state) {
    TMemoryStream out;
    report.ExecuteStream({}, &out);
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetBytesProcessed(static_cast<int64_t>(tpl.size()) * state.iterations());
}
BENCHMARK(BM_TemplatePassThrough)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
