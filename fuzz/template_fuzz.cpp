// Fuzz target: any bytes after "{\rtf1 " go through the whole report (scanner, field text,
// classifier, item stream, run pass, final assembly). Errors must be exceptions of the system,
// never crashes, hangs or sanitizer reports.
#include <cstddef>
#include <cstdint>

#include "platform/exceptions.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"

using namespace qz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TMemDataSet* people = [] {
    SetProcessLocale("C");
    auto* ds = new TMemDataSet(u"People");
    ds->AddField(u"Name", ftString, 20);
    ds->AddField(u"Born", ftDate);
    ds->AppendRecord({u"Ann", 45000.0});
    ds->Open();
    return ds;
  }();
  static const char prefix[] = "{\\rtf1 ";
  ByteArray tpl(prefix, prefix + sizeof prefix - 1);
  tpl.insert(tpl.end(), data, data + size);
  TQzRTF report;
  report.CreateVar(u"V", u"value");
  report.CreateVar(u"D", u"{2024-01-02}");
  report.SetTemplateBuffer(std::move(tpl));
  TMemoryStream out;
  try {
    report.ExecuteStream({people}, &out);
  } catch (const Exception&) {
    // Bad templates end in the system's exceptions; that is the expected outcome.
  }
  return 0;
}
