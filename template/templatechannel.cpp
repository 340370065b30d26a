#include "template/templatechannel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/conscom.h"
#include "platform/codepage.h"

namespace qz {

namespace {
// The file-creation mask, read once (reading it means setting it for a moment).
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}
}  // namespace

TQzTemplateChannel::~TQzTemplateChannel() {
  FreeTmpStream();
  FreeOutf();
}

void TQzTemplateChannel::SetInFile(const String& value) {
  if (value == FInFile) return;
  FTmLoaded = false;
  FInFile = value;
}

void TQzTemplateChannel::SetTemplateBuffer(std::shared_ptr<const ByteArray> buffer, int32_t size) {
  if (FExecute) throw EIOError(std::string_view("Can't set template while executing report"));
  if (!buffer) buffer = std::make_shared<const ByteArray>();
  if (size < 0 || static_cast<size_t>(size) > buffer->size())
    throw EIOError(std::string_view("Template buffer size exceeds the buffer"));
  FPFile = std::move(buffer);
  Flent = size;
  FTmLoaded = true;
  FInFile.clear();
}

void TQzTemplateChannel::ReadFileBody() {
  Fpnt = 1;
  if (FTmLoaded) return;
  const std::string name = StringToUtf8(FInFile);
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    throw EIOError(u"Can't read file " + FInFile);
  auto body = std::make_shared<ByteArray>(static_cast<size_t>(st.st_size));
  int64_t got = 0;
  try {
    TFileStream f(name, fmOpenRead | fmShareDenyNone);
    got = f.Read(body->data(), static_cast<int64_t>(body->size()));
  } catch (const EStreamError&) {
    throw EIOError(u"Can't read report template from file: " + FInFile);
  }
  Flent = static_cast<int32_t>(got);
  FPFile = std::move(body);
  if (got < st.st_size) throw EIOError(u"Can't read report template from file: " + FInFile);
}

void TQzTemplateChannel::FreePFile() { FPFile.reset(); }

void TQzTemplateChannel::FreeTemplate() {
  if (!FTmLoaded) return;
  FreePFile();
  FTmLoaded = false;
  Fpnt = 1;
  Flent = -1;
}

void TQzTemplateChannel::SetOutf() {
  if (FUseStream) {
    FOutStream->SetPosition(0);
    FOutf = FOutStream;
    return;
  }
  const std::string target = StringToUtf8(FOutFile);
  // Written beside the target and renamed into place, so that no half-written report is left.
  std::string pattern = target + ".qzr-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw EFCreateError("Cannot create file \"" + target + "\". " + std::strerror(errno));
  // mkstemp makes the file private; the report gets the permissions of any newly created file.
  ::fchmod(fd, 0666 & ~ProcessUmask());
  ::close(fd);
  outPartName_ = pattern;
  outFile_ = std::make_unique<TFileStream>(outPartName_, fmCreate);
  FOutf = outFile_.get();
  FOutfCreated = true;
}

void TQzTemplateChannel::CommitOutf() {
  if (!outFile_) return;
  outFile_->Flush();
  outFile_.reset();
  FOutf = nullptr;
  FOutfCreated = false;
  const std::string target = StringToUtf8(FOutFile);
  if (::rename(outPartName_.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(outPartName_.c_str());
    outPartName_.clear();
    throw EFCreateError("Cannot create file \"" + target + "\". " + std::strerror(err));
  }
  outPartName_.clear();
}

void TQzTemplateChannel::FreeOutf() {
  if (FUseStream) {
    if (FOutf == FOutStream && FOutStream) FOutStream->SetPosition(0);
    FOutf = nullptr;
    return;
  }
  if (FOutfCreated && FOutf) {
    outFile_.reset();
    FOutf = nullptr;
    FOutfCreated = false;
  }
  if (!outPartName_.empty()) {
    ::unlink(outPartName_.c_str());
    outPartName_.clear();
  }
}

void TQzTemplateChannel::CreateTmpStream() {
  FTmpStream.reset();
  FTmpFileName.clear();
  if (FUseStream && dynamic_cast<TMemoryStream*>(FOutStream)) {
    FTmpStream = std::make_unique<TMemoryStream>();
    return;
  }
  FTmpFileName = CreateTmpFileName("qzr");
  FTmpStream = std::make_unique<TFileStream>(FTmpFileName, fmCreate);
}

void TQzTemplateChannel::FreeTmpStream() {
  FTmpStream.reset();
  if (!FTmpFileName.empty()) {
    ::unlink(FTmpFileName.c_str());
    FTmpFileName.clear();
  }
}

void TQzTemplateChannel::wr(StringView s) {
  if (s.empty()) return;
  uint8_t small[256];
  const TCodePage& cp = TCodePage::Current();
  if (s.size() <= sizeof small) {
    for (size_t i = 0; i < s.size(); ++i) small[i] = cp.ToByte(s[i]);
    FOutf->WriteBuffer(small, static_cast<int64_t>(s.size()));
    return;
  }
  const ByteArray bytes = cp.Encode(s);
  FOutf->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TQzTemplateChannel::wr(const char* ascii) { FOutf->WriteBuffer(ascii, static_cast<int64_t>(std::strlen(ascii))); }

void TQzTemplateChannel::wrBlock(const uint8_t* arb, int64_t index, int64_t ln) {
  if (ln > 0) FOutf->WriteBuffer(arb + index, ln);
}

std::string TQzTemplateChannel::CreateTmpFileName(const std::string& prefix) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  path += prefix + "XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw EIOError("Can't create temporary file " + path + ". " + std::strerror(errno));
  ::close(fd);
  return path;
}

}  // namespace qz
