// Fuzz target: any bytes after "{\rtf1 " go through the whole report (scanner, field text,
// classifier, item stream, run pass, final assembly) with a data set of several records of every
// common field type, report variables, and user-defined functions of each result kind (a value, RTF
// text, a picture, nothing), then through a check of it. Errors must be exceptions of the system,
// never crashes, hangs or sanitizer reports.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/exceptions.h"
#include "platform/memdataset.h"
#include "platform/picture.h"
#include "report/qzrtf.h"
#include "udf/qzfunc.h"
#include "values/variables.h"

using namespace qz;

namespace {

// A 1 × 1 24-bit BMP, the picture that PIC() yields.
const uint8_t kPixelBmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                             1,   0,   24, 0, 0, 0, 0, 0, 4, 0, 0,  0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0,   0,   0,  0, 0x20, 0x40, 0xF0, 0};

TMemDataSet& People() {
  static TMemDataSet* people = [] {
    auto* ds = new TMemDataSet(u"People");
    ds->AddField(u"Name", ftString, 20);
    ds->AddField(u"Born", ftDate);
    ds->AddField(u"Qty", ftInteger);
    ds->AddField(u"Price", ftFloat);
    ds->AddField(u"Paid", ftBoolean);
    ds->AddField(u"Notes", ftMemo);
    ds->AppendRecord({u"Ann", 45000.0, 3, 12.5, true, u"{\\b first}"});
    ds->AppendRecord({u"Bob", 30000.5, -7, -0.125, false, u"plain"});
    ds->AppendRecord({u"", 0.0, 0, 1e300, true, u""});
    ds->Open();
    return ds;
  }();
  return *people;
}

TQzUDFList& Functions() {
  static TQzUDFList* list = [] {
    auto* l = new TQzUDFList;
    TQzUDF& twice = l->Functions().Add();
    twice.SetName(u"TWICE");
    twice.SetArgMinCount(1);
    twice.SetArgMaxCount(2);
    twice.OnCalculate = [](TObject*, const TQzUDFArgs& args, int, TObject* result) {
      auto* v = static_cast<TQzReportVariable*>(result);
      TObject* arg = args.empty() ? nullptr : args[0];
      if (auto* var = dynamic_cast<TQzReportVariable*>(arg))
        v->SetAsFloat(var->AsFloat() * 2);
      else if (auto* field = dynamic_cast<TField*>(arg))
        v->SetAsFloat(field->AsFloat() * 2);  // a text field that is no number raises EConvertError
      else
        v->SetAsFloat(-1);
    };
    TQzUDF& bold = l->Functions().Add();
    bold.SetName(u"BOLD");
    bold.ResultType = udfrTMemoryStream;
    bold.OnCalculate = [](TObject*, const TQzUDFArgs&, int, TObject* result) {
      static_cast<TMemoryStream*>(result)->WriteBuffer("{\\b bold}", 9);
    };
    TQzUDF& pic = l->Functions().Add();
    pic.SetName(u"PIC");
    pic.ResultType = udfrTPicture;
    pic.OnCalculate = [](TObject*, const TQzUDFArgs&, int, TObject* result) {
      static_cast<TPicture*>(result)->LoadBMP(kPixelBmp, sizeof kPixelBmp);
    };
    TQzUDF& nothing = l->Functions().Add();
    nothing.SetName(u"NOTHING");
    nothing.SetArgMaxCount(3);
    nothing.ResultType = udfrNil;
    return l;
  }();
  return *list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess();
  TMemDataSet& people = People();
  static const char prefix[] = "{\\rtf1 ";
  ByteArray tpl(prefix, prefix + sizeof prefix - 1);
  tpl.insert(tpl.end(), data, data + size);
  TQzRTF report;
  report.SetUDFList(&Functions());
  report.CreateVar(u"V", u"value");
  report.CreateVar(u"D", u"{2024-01-02}");
  report.SetTemplateBuffer(std::move(tpl));
  TMemoryStream out;
  try {
    report.ExecuteStream({&people}, &out);
  } catch (const Exception&) {
    // Bad templates end in the system's exceptions; that is the expected outcome.
  }
  // Looked at without running: the compile pass goes on after its errors, and every field and
  // error is placed from the bytes; the problems of a template are errors, never exceptions.
  const TQzCheckResult check = report.Check({{u"People", {u"Name", u"Born", u"Qty"}, true}});
  TemplateInfoToJson(check.Info);
  TemplateInfoToText(check.Info);
  for (const TQzDiagnostic& d : check.Diagnostics) DiagnosticToJson(d);
  return 0;
}
