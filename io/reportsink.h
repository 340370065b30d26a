#pragma once
// Where a report goes: the report file OutFile or a caller's stream. The run pass writes into the
// run output; the final assembly makes the target current and completes the report there. The report
// file is a staged file (platform/streams.h): nothing of it shows at its place until it is committed,
// FIFOs and devices get it whole at the commit, and a failed report leaves nothing behind.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/streams.h"
#include "platform/ustring.h"

namespace qz {

class TQzTemplateSource;

class TQzReportSink {
public:
  TQzReportSink() = default;
  ~TQzReportSink();
  TQzReportSink(const TQzReportSink&) = delete;
  TQzReportSink& operator=(const TQzReportSink&) = delete;

  // The target of the next execution: the file `OutFile`, or a caller's stream from position 0.
  const String& OutFile() const { return FOutFile; }
  void SetOutFile(const String& value) { FOutFile = value; }
  void SetStream(TStream* stream) {
    FOutStream = stream;
    FUseStream = stream != nullptr;
  }
  bool UseStream() const { return FUseStream; }

  // The report is larger than this many bytes: the run stops (0: no limit).
  int64_t MaxSize = 0;
  // Raises EIOError when the report has grown past MaxSize.
  void CheckSize() {
    if (MaxSize > 0 && FOutf && FOutf->Position() > MaxSize) RaiseTooLarge();
  }

  // The run pass's output becomes current. The report file, or a caller's staged file, is written
  // straight away (nobody sees it before it is committed); a caller's memory stream gets a memory
  // stream, any other caller's stream a temporary file without a name.
  void BeginRun();
  TStream* RunStream() const { return FTmpStream; }
  // The final target becomes current: the caller's stream rewound to 0, or the report file.
  void BeginFinal();
  // Puts the report file in place.
  void Commit();
  // Releases the run output and the target; a report file not committed leaves nothing behind, a
  // caller's stream stands at 0.
  void Release();

  // The stream being written, nullptr outside a run.
  TStream* Outf() const { return FOutf; }
  // Writes go into `stream` (the writers of pieces of a report, outside an execution).
  void WriteInto(TStream* stream) { FOutf = stream; }
  // Writes `s`, one byte per character through the code page.
  void wr(StringView s);
  void wr(const char* ascii);
  // Writes `ln` bytes of `arb` from 0-based `index`.
  void wrBlock(const uint8_t* arb, int64_t index, int64_t ln) {
    if (ln > 0) FOutf->WriteBuffer(arb + index, ln);
  }
  // Copies the template bytes from 1-based position `from` up to, not including, position `to`.
  // Long stretches of a mapped template file go to a report file inside the kernel.
  void wrTemplate(const TQzTemplateSource& source, int32_t from, int32_t to);
  static constexpr int64_t kKernelCopySize = int64_t(64) << 10;

  // A new empty file in the temporary directory whose name begins with `prefix`.
  static std::string CreateTmpFileName(const std::string& prefix);

private:
  [[noreturn]] void RaiseTooLarge() const;

  String FOutFile;
  TStream* FOutStream = nullptr;
  bool FUseStream = false;
  TStream* FOutf = nullptr;
  TStream* FTmpStream = nullptr;
  std::unique_ptr<TStream> ownedTmp_;
  std::unique_ptr<TStagedFileStream> outFile_;  // file mode: the report file in the making
};

}  // namespace qz
