/*
 * Steers a report's bytes through one current stream, FOutf, which the wr functions write to
 * without a null check. BeginRun, BeginFinal or WriteInto must therefore come first. In file mode
 * the run pass and the final assembly share one staged file, which Commit puts in place and
 * Release lets go.
 */
#include "io/reportsink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/conscom.h"
#include "io/templatesource.h"
#include "platform/codepage.h"

namespace qz {

TQzReportSink::~TQzReportSink() { Release(); }

void TQzReportSink::BeginRun() {
  ownedTmp_.reset();
  FTmpStream = nullptr;
  if (!FUseStream) {
    outFile_ = std::make_unique<TStagedFileStream>(StringToUtf8(FOutFile));
    FTmpStream = outFile_.get();
  } else if (auto* staged = dynamic_cast<TStagedFileStream*>(FOutStream); staged && !staged->Committed()) {
    staged->SetPosition(0);
    FTmpStream = staged;
  } else if (dynamic_cast<TMemoryStream*>(FOutStream)) {
    ownedTmp_ = std::make_unique<TMemoryStream>();
    FTmpStream = ownedTmp_.get();
  } else {
    try {
      ownedTmp_ = TFileStream::CreateUnnamed(TFileStream::TemporaryFolder());
    } catch (const EFCreateError& e) {
      throw EIOError(e.Message());  // as when the temporary file had a name
    }
    FTmpStream = ownedTmp_.get();
  }
  FOutf = FTmpStream;
}

void TQzReportSink::BeginFinal() {
  if (FUseStream) {
    FOutStream->SetPosition(0);
    FOutf = FOutStream;
    return;
  }
  FOutf = outFile_.get();
}

void TQzReportSink::Commit() {
  if (!FUseStream && outFile_) outFile_->Commit();
}

void TQzReportSink::Release() {
  ownedTmp_.reset();
  FTmpStream = nullptr;
  // Compared before FOutf is cleared: the caller's stream is rewound only if it was the current
  // one, not while a separate run output was.
  if (FUseStream && FOutf == FOutStream && FOutStream) FOutStream->SetPosition(0);
  FOutf = nullptr;
  outFile_.reset();
}

void TQzReportSink::RaiseTooLarge() const {
  throw EIOError(u"The report is larger than the limit of " + IntToStr(MaxSize) + u" bytes");
}

void TQzReportSink::wr(StringView s) {
  if (s.empty()) return;
  uint8_t small[256];
  const TCodePage& cp = TCodePage::Current();
  // One byte per character, so up to 256 characters fit the stack buffer and need no allocation.
  if (s.size() <= sizeof small) {
    for (size_t i = 0; i < s.size(); ++i) small[i] = cp.ToByte(s[i]);
    FOutf->WriteBuffer(small, static_cast<int64_t>(s.size()));
    return;
  }
  const ByteArray bytes = cp.Encode(s);
  FOutf->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TQzReportSink::wr(const char* ascii) { FOutf->WriteBuffer(ascii, static_cast<int64_t>(std::strlen(ascii))); }

void TQzReportSink::wrTemplate(const TQzTemplateSource& source, int32_t from, int32_t to) {
  // KernelCopy may copy less than asked, so from moves on by what it did and wrBlock writes the
  // rest. With from 1 and to 100001, a copy of 70000 bytes leaves from at 70001 and 30000 bytes to
  // write.
  if (source.Mapped() && to - from >= kKernelCopySize)
    if (auto* file = dynamic_cast<TFileStream*>(FOutf))
      from += static_cast<int32_t>(file->KernelCopy(source.MappedFd(), from - 1, to - from));
  wrBlock(source.Bytes(), from - 1, to - from);
}

std::string TQzReportSink::CreateTmpFileName(const std::string& prefix) {
  std::string path = TFileStream::TemporaryFolder() + "/" + prefix + "XXXXXX";
  // mkstemp replaces the X characters in path itself, so path then holds the real name; the file
  // stays for the caller to remove.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw EIOError("Can't create temporary file " + path + ". " + std::strerror(errno));
  ::close(fd);
  return path;
}

}  // namespace qz
