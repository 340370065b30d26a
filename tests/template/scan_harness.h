#pragma once
// Drives the field scanner over a template the way the report's compile and run passes do, with
// every field written back as it stood, and gives the items recorded and the assembled output.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "rtf/doctables.h"
#include "rtf/fieldscanner.h"
#include "io/templatechannel.h"
#include "program/itemstream.h"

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
    channel.SetTemplateBuffer(buffer, static_cast<int32_t>(buffer->size()));
    Begin();
  }
  // The template file `path`, read as a report reads it (a large one is mapped), through a window of
  // `windowSize` bytes.
  struct File {
    std::string path;
    int32_t windowSize = TQzTemplateChannel::kWindowSize;
  };
  explicit ScanHarness(const File& file, TQzRTFOptions scanOptions = {}) : options(scanOptions) {
    channel.SetInFile(Utf8ToString(file.path));
    channel.SetWindowSize(file.windowSize);
    Begin();
  }

  void Begin() {
    channel.ReadFileBody();
    tables.FreeLists();
    tables.CreateLists();
    items.CreateCmStream();
    items.CmSaveBegin();
    scanner.ResetScanState();
  }

  // The compile pass: every field found is kept as raw text and written back as a stretch.
  void Compile() {
    String fld, codes;
    while (!channel.FileEof()) {
      const String raw = scanner.GetNextReportField();
      if (!raw.empty()) {
        fields.push_back(Utf8(raw));
        boundaries.push_back(scanner.FLastBoundaryPnt);
        scanner.CutRtString(raw, fld, codes);
        fieldTexts.push_back(Utf8(fld));
        fieldCodes.push_back(Utf8(codes));
      }
      items.CmSaveBlocItem();
    }
    items.CmSaveEnd();
  }

  // The items recorded, begin and end records included.
  std::vector<Item> Items() {
    std::vector<Item> list;
    const int32_t cursor = channel.Fpnt;
    items.SeekToBeginCmStream();
    while (items.FCmLastId != cmiEnd) {
      items.CmReadItemInfo();
      list.emplace_back(items.FCmLastId, channel.Fpnt);
      items.SkipItem();
    }
    channel.Fpnt = cursor;
    return list;
  }

  // The run pass and the final assembly, as the report does them, into memory.
  std::string Run() {
    TMemoryStream target;
    channel.FUseStream = true;
    channel.FOutStream = &target;
    channel.CreateTmpStream();
    channel.SetOutfToTmp();
    channel.Fpnt = 0;
    items.SeekToBeginCmStream();
    TStream& tmp = *channel.TmpStream();
    while (items.FCmLastId != cmiEnd) {
      items.CmReadItemInfo();
      switch (items.FCmLastId) {
        case cmiBlock:
          items.CmReadBlocItem();
          channel.wrTemplate(items.FCmLastFpnt, channel.Fpnt);
          break;
        case cmiBalancedBlock:
          items.CmReadBalancedBlocItem();
          channel.wrTemplate(items.FCmLastFpnt, channel.Fpnt);
          break;
        case cmiFontTable:
          items.CmReadFontTable();
          tables.SaveToOutTable(cmiFontTable, tmp);
          break;
        case cmiColorTable:
          items.CmReadColorTable();
          tables.SaveToOutTable(cmiColorTable, tmp);
          break;
        case cmiStyleSheet:
          items.CmReadStyleSheet();
          tables.SaveToOutTable(cmiStyleSheet, tmp);
          break;
        case cmiDocInfo:
          items.CmReadDocInfo();
          tables.SaveToOutTable(cmiDocInfo, tmp);
          break;
        default:
          items.SkipItem();
          break;
      }
    }
    tables.SaveToOutTable(0, tmp);
    channel.SetOutf();
    tables.Assemble(channel);
    const ByteArray bytes = target.ToBytes();
    channel.FreeTmpStream();
    channel.FreeOutf();
    channel.FOutStream = nullptr;
    channel.FUseStream = false;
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

  TQzTemplateChannel channel;
  TQzItemStream items{channel.Fpnt};
  TQzDocTables tables;
  TQzRTFOptions options;
  uint8_t charset = 1;
  TQzFieldScanner scanner{channel, items, tables, options, charset};
  std::vector<std::string> fields;      // raw texts of the fields found
  std::vector<std::string> fieldTexts;  // their field texts
  std::vector<std::string> fieldCodes;  // their RTF codes
  std::vector<int32_t> boundaries;      // the last boundary before each of them
};

}  // namespace qz::test
