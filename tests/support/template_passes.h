#pragma once
// Drives the RTF reader over a template through the report's own compile and run passes, with every
// field written back as it stood (compiled as a template stretch), and gives the fields found, the
// items recorded and the assembled output.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compile/compilepass.h"
#include "platform/codepage.h"
#include "program/datasetlookup.h"
#include "program/itemstream.h"
#include "rtf/doctables.h"
#include "rtf/fieldscanner.h"
#include "run/runpass.h"

namespace qz::test {

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(QZ_FIXTURES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Utf8(const String& s) { return StringToUtf8(s); }

// Selects the process-wide code page for one test and puts the previous one back.
class PinnedCodePage {
public:
  explicit PinnedCodePage(int page) : saved_(TCodePage::Current().Number()) { TCodePage::SetCurrent(page); }
  ~PinnedCodePage() { TCodePage::SetCurrent(saved_); }
  PinnedCodePage(const PinnedCodePage&) = delete;
  PinnedCodePage& operator=(const PinnedCodePage&) = delete;

private:
  int saved_;
};

// An item as (id, pnt).
using Item = std::pair<int32_t, int32_t>;

class ScanHarness {
public:
  explicit ScanHarness(std::string_view bytes, TQzRTFOptions scanOptions = {}) : options(scanOptions) {
    auto buffer = std::make_shared<ByteArray>(bytes.begin(), bytes.end());
    source.SetTemplateBuffer(buffer, static_cast<int32_t>(buffer->size()));
    Begin();
  }
  // The template file `path`, read as a report reads it (a large one is mapped), through a window of
  // `windowSize` bytes.
  struct File {
    std::string path;
    int32_t windowSize = TQzTemplateSource::kWindowSize;
  };
  explicit ScanHarness(const File& file, TQzRTFOptions scanOptions = {}) : options(scanOptions) {
    source.SetInFile(Utf8ToString(file.path));
    source.SetWindowSize(file.windowSize);
    Begin();
  }

  void Begin() {
    source.ReadFileBody();
    tables.FreeLists();
    tables.CreateLists();
    items.CreateCmStream();
    items.CmSaveBegin();
    scanner.ResetScanState();
  }

  // The compile pass: every field found is kept as raw text and compiled as a template stretch.
  void Compile() {
    TQzCompileContext context(source, scanner, items, blocks, udf, iif, options, 2, aliases);
    TQzCompilePass pass(context);
    TQzCompileField& f = context.Field;
    while (!source.FileEof()) {
      scanner.NextField(f);
      if (!f.testf.empty()) {
        fields.push_back(Utf8(f.testf));
        boundaries.push_back(scanner.FLastBoundaryPnt);
        fieldTexts.push_back(Utf8(f.fldname));
        fieldCodes.push_back(Utf8(f.fldoutstr));
      }
      pass.CompileField(cmiBlock);
    }
    items.CmSaveEnd();
    program.Load(items.Decode());
  }

  // The items recorded, begin and end records included (so far, when the scanner was driven by hand).
  std::vector<Item> Items() const {
    TQzItemProgram decoded;
    if (program.RecordCount() > 0) {
      decoded = program.Program();
    } else {
      int32_t fpnt = 0;
      TQzItemWriter copy(fpnt);
      copy.CreateCmStream();
      copy.Stream().WriteBuffer(items.FCmStream->Memory(), items.FCmStream->Size());
      copy.FCmStrings = items.FCmStrings;
      decoded = copy.Decode();
    }
    std::vector<Item> list;
    for (const TQzDecodedRecord& r : decoded.Records) list.emplace_back(r.Id, r.Pnt);
    return list;
  }

  // The run pass and the final assembly, as the report does them, into memory.
  std::string Run() {
    TMemoryStream target;
    sink.SetStream(&target);
    sink.BeginRun();
    TQzRunContext context(program, sink, source, tables, blocks, vars, udf, aliases, settings, events, nullptr,
                          manageResult);
    TQzRunPass(context).Run();
    TStream& run = *sink.RunStream();
    tables.SaveToOutTable(0, run);
    sink.BeginFinal();
    tables.Assemble(run, target);
    if (target.Size() > target.Position()) target.SetSize(target.Position());
    const ByteArray bytes = target.ToBytes();
    sink.Release();
    sink.SetStream(nullptr);
    return std::string(bytes.begin(), bytes.end());
  }

  std::string CompileAndRun() {
    Compile();
    return Run();
  }

  std::vector<std::string> Lines(const TStringList& list) const {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(Utf8(list.Strings(i)));
    return lines;
  }

  TQzTemplateSource source;
  TQzItemWriter items{source.Fpnt};
  TQzItemReader program;
  TQzDocTables tables;
  TQzRTFOptions options;
  TQzFontCharset charset;
  TQzFieldScanner scanner{source, items, tables, options, charset};
  bool manageResult = false;
  TQzScans blocks{nullptr, manageResult};
  TQzUDFReferences udf;
  TQzIifCounter iif;
  TQzDataSetAliases aliases;
  TQzRunSettings settings;
  TQzRunEvents events;
  TQzReportVars vars{settings.TrueValue, settings.FalseValue};
  TQzReportSink sink;
  std::vector<std::string> fields;      // raw texts of the fields found
  std::vector<std::string> fieldTexts;  // their field texts
  std::vector<std::string> fieldCodes;  // their RTF codes
  std::vector<int32_t> boundaries;      // the last boundary before each of them
};

}  // namespace qz::test
