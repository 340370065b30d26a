/*
 * Keeps a template as one byte buffer read through a 1-based cursor, and sends report output to
 * whichever stream FOutf points at. The buffer comes from the caller through SetTemplateBuffer or
 * from the named file through ReadFileBody, which rewinds the cursor in either case. In file mode
 * CreateTmpStream must run before SetOutf, because it makes the staged file that serves as both
 * temporary and final target. CommitOutf must then come before FreeOutf, which destroys that
 * staged file.
 */
#include "template/templatechannel.h"

#include <fcntl.h>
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

// All of what `fd` gives until its end (a FIFO or a terminal); raises for more than `limit` bytes.
std::shared_ptr<const uint8_t> ReadToEnd(int fd, const String& name, int64_t limit, int64_t& got) {
  auto bytes = std::make_shared<ByteArray>();
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EIOError(u"Can't read report template from file: " + name);
    }
    // Tested before the chunk is appended, so the buffer never grows past the limit. The size
    // reported is what had arrived by then, not the source's full length.
    if (static_cast<int64_t>(bytes->size()) + n > limit)
      throw EIOError(TQzTemplateChannel::TooLargeText(name, static_cast<int64_t>(bytes->size()) + n));
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  got = static_cast<int64_t>(bytes->size());
  return std::shared_ptr<const uint8_t>(bytes, bytes->data());
}

// Closes a descriptor when it goes out of scope.
struct TFdCloser {
  int fd;
  ~TFdCloser() { ::close(fd); }
};

}  // namespace

TQzTemplateChannel::~TQzTemplateChannel() {
  FreeTmpStream();
  FreeOutf();
}

void TQzTemplateChannel::SetInFile(const String& value) {
  // Setting the same name again keeps the current state; a different name drops the loaded flag,
  // so the next ReadFileBody goes to the file.
  if (value == FInFile) return;
  FTmLoaded = false;
  FInFile = value;
}

void TQzTemplateChannel::SetTemplateBuffer(std::shared_ptr<const ByteArray> buffer, int32_t size) {
  if (FExecute) throw EIOError(std::string_view("Can't set template while executing report"));
  if (!buffer) buffer = std::make_shared<const ByteArray>();
  // The sign is tested first, since a negative size cast to size_t would become a huge number.
  if (size < 0 || static_cast<size_t>(size) > buffer->size())
    throw EIOError(std::string_view("Template buffer size exceeds the buffer"));
  if (size > kMaxTemplateSize) throw EIOError(TooLargeText(u"the buffer", size));
  // This shared_ptr points at the bytes but shares ownership of the whole ByteArray, which
  // therefore lives as long as FPFile does.
  FPFile = std::shared_ptr<const uint8_t>(buffer, buffer->data());
  Flent = size;
  FTmLoaded = true;
  FInFile.clear();
}

String TQzTemplateChannel::TooLargeText(const String& source, int64_t size) {
  return u"Template is too large: " + source + u" has " + IntToStr(size) + u" bytes, at most " +
         IntToStr(kMaxTemplateSize) + u" are supported";
}

void TQzTemplateChannel::ReadFileBody() {
  // Set before the early return, so that a buffer supplied by the caller is also read from its
  // start.
  Fpnt = 1;
  if (FTmLoaded) return;
  const std::string name = StringToUtf8(FInFile);
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0) throw EIOError(u"Can't read file " + FInFile);
  auto refuseKind = [&](const struct stat& s) {
    if (S_ISDIR(s.st_mode)) throw EIOError(u"Can't read file " + FInFile + u": it is a directory");
    if (S_ISBLK(s.st_mode)) throw EIOError(u"Can't read file " + FInFile + u": it is a device, not a file");
  };
  refuseKind(st);
  // O_NOCTTY keeps a terminal opened as the template from becoming the controlling terminal;
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw EIOError(u"Can't read report template from file: " + FInFile);
  TFdCloser closer{fd};
  // The file opened may not be the one looked up a moment ago.
  if (::fstat(fd, &st) != 0) throw EIOError(u"Can't read report template from file: " + FInFile);
  refuseKind(st);
  if (S_ISCHR(st.st_mode) && !::isatty(fd))
    throw EIOError(u"Can't read file " + FInFile + u": it is a device, not a file");
  if (!S_ISREG(st.st_mode)) {
    // A pipe (a process substitution, a FIFO), a socket or a terminal: read to its end.
    int64_t got = 0;
    FPFile = ReadToEnd(fd, FInFile, kMaxTemplateSize, got);
    Flent = static_cast<int32_t>(got);
    return;
  }
  // The limit is INT32_MAX - 1, so the cursor can still stand one past the last byte, at
  // INT32_MAX, which is where FileEof turns true.
  if (st.st_size > kMaxTemplateSize) throw EIOError(TooLargeText(FInFile, st.st_size));
  // Read into memory that is not cleared first: every byte is overwritten or not used.
  std::shared_ptr<uint8_t[]> body = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(st.st_size));
  int64_t got = 0;
  // One read may return less than was asked for. If a 100-byte file gives 60 bytes and then 0, got
  // stays at 60 and the check after the loop raises.
  while (got < st.st_size) {
    const ssize_t n = ::read(fd, body.get() + got, static_cast<size_t>(st.st_size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  Flent = static_cast<int32_t>(got);
  FPFile = std::shared_ptr<const uint8_t>(body, body.get());
  if (got < st.st_size) throw EIOError(u"Can't read report template from file: " + FInFile);
}

void TQzTemplateChannel::FreePFile() { FPFile.reset(); }

void TQzTemplateChannel::FreeTemplate() {
  // Only a buffer from SetTemplateBuffer is dropped here; bytes read from a file stay until
  // FreePFile. Afterwards Flent is -1 and Fpnt is 1, so FileEof is true.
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
  FOutf = outFile_.get();
  FOutfCreated = true;
}

void TQzTemplateChannel::CommitOutf() {
  if (!FUseStream && outFile_) outFile_->Commit();
}

void TQzTemplateChannel::FreeOutf() {
  if (FUseStream) {
    if (FOutf == FOutStream && FOutStream) FOutStream->SetPosition(0);
    FOutf = nullptr;
    return;
  }
  FOutf = nullptr;
  FOutfCreated = false;
  // In file mode FTmpStream may point into outFile_, so it is cleared before the reset would leave
  // it dangling.
  if (FTmpStream == outFile_.get()) FTmpStream = nullptr;
  outFile_.reset();
}

void TQzTemplateChannel::CreateTmpStream() {
  FreeTmpStream();
  if (!FUseStream) {
    outFile_ = std::make_unique<TStagedFileStream>(StringToUtf8(FOutFile));
    FTmpStream = outFile_.get();
    return;
  }
  // A caller's staged stream that is already committed does not qualify and falls through to a
  // separate temporary stream.
  if (auto* staged = dynamic_cast<TStagedFileStream*>(FOutStream); staged && !staged->Committed()) {
    staged->SetPosition(0);
    FTmpStream = staged;
    return;
  }
  if (dynamic_cast<TMemoryStream*>(FOutStream))
    ownedTmp_ = std::make_unique<TMemoryStream>();
  else
    try {
      ownedTmp_ = TFileStream::CreateUnnamed(TFileStream::TemporaryFolder());
    } catch (const EFCreateError& e) {
      throw EIOError(e.Message());  // as when the temporary file had a name
    }
  FTmpStream = ownedTmp_.get();
}

void TQzTemplateChannel::FreeTmpStream() {
  // Frees only a stream made for the run pass; the report file and a caller's staged stream merely
  // lose this pointer.
  ownedTmp_.reset();
  FTmpStream = nullptr;
}

void TQzTemplateChannel::wr(StringView s) {
  if (s.empty()) return;
  uint8_t small[256];
  const TCodePage& cp = TCodePage::Current();
  // Each character becomes one byte, so up to 256 characters fit the stack buffer without an
  // allocation.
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
  // An empty or reversed range writes nothing. For example, wrTemplate(5, 8) arrives as index 4
  // and length 3, while wrTemplate(5, 5) has length 0.
  if (ln > 0) FOutf->WriteBuffer(arb + index, ln);
}

std::string TQzTemplateChannel::CreateTmpFileName(const std::string& prefix) {
  std::string path = TFileStream::TemporaryFolder() + "/" + prefix + "XXXXXX";
  // mkstemp creates the file and replaces the XXXXXX in path itself, so path then holds the real
  // name. The file remains after the close, and removing it is left to the caller.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw EIOError("Can't create temporary file " + path + ". " + std::strerror(errno));
  ::close(fd);
  return path;
}

}  // namespace qz
