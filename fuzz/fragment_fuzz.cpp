// Fuzz target: RTF fragments merged into a report. The bytes after the first are an RTF text held by
// a report variable and by the memo field of two records; the template merges it in running text,
// inside a table row and once per record of a scan, so that the fragment's fonts, colours and
// styles meet the report's tables again and again. The first byte chooses eoKeepFrtfPar (bit 0)
// and how the bytes become the variable's text (bit 1: as UTF-8, else one character per byte).
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"

using namespace qz;

namespace {

const std::string kTemplate =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss Arial;}}"
    "{\\colortbl;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}"
    "{\\stylesheet{\\ql Normal;}{\\s1\\sbasedon0\\snext0\\b\\fs32 Heading 1;}{\\*\\cs10 Default Paragraph Font;}}"
    "\\f0 [\\\\FRTF(V)\\\\]\\par\n"
    "\\trowd\\cellx2000\\cellx4000\\pard\\intbl [\\\\FRTF(A:Memo)\\\\]\\cell\\pard\\intbl x\\cell\\row\\pard\n"
    "\\\\SCAN(A)\\\\{\\cf1 [\\\\FRTF(A:Memo)\\\\]}\\par\\\\ENDSCAN\\\\"
    "}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess();
  const fuzz::Selected in = fuzz::Select(data, size);
  const std::string_view bytes(reinterpret_cast<const char*>(in.data), in.size);
  const String text = in.selector & 2 ? Utf8ToString(bytes) : String(bytes.begin(), bytes.end());

  try {
    TMemDataSet notes(u"Notes");
    notes.AddField(u"Memo", ftMemo);
    notes.AppendRecord({text});
    notes.AppendRecord({text});
    notes.Open();
    TQzRTF report;
    report.CreateVar(u"V", StringView(text));
    if (in.selector & 1) report.Options.Include(eoKeepFrtfPar);
    report.SetTemplateBuffer(ByteArray(kTemplate.begin(), kTemplate.end()));
    TMemoryStream out;
    report.ExecuteStream({&notes}, &out);
  } catch (const Exception&) {
    // A fragment the reader refuses (or a memo text outside the code page) ends in the system's
    // exceptions.
  }
  return 0;
}
