#include "io/templatesource.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/conscom.h"
#include "platform/streams.h"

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
    if (static_cast<int64_t>(bytes->size()) + n > limit)
      throw EIOError(TQzTemplateSource::TooLargeText(name, static_cast<int64_t>(bytes->size()) + n));
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  got = static_cast<int64_t>(bytes->size());
  return std::shared_ptr<const uint8_t>(bytes, bytes->data());
}

// Closes a descriptor when it goes out of scope, unless it was handed on.
struct TFdCloser {
  int fd;
  ~TFdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads `want` bytes of `fd` from `offset` into `into`; the bytes read, fewer where the file ends
// first or cannot be read.
int32_t ReadFully(int fd, uint8_t* into, int32_t want, int64_t offset) {
  int32_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, into + got, static_cast<size_t>(want - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int32_t>(n);
  }
  return got;
}

}  // namespace

// A template file mapped read-only, and its descriptor; the report copies long stretches from the descriptor.
struct TQzTemplateSource::TMappedFile {
  int fd;
  const uint8_t* bytes;
  size_t size;

  // The mapping of the `size` bytes of the regular file `fd`, which it takes over; nullptr (the
  // descriptor still the caller's) where the file cannot be mapped.
  static std::shared_ptr<const TMappedFile> Map(int fd, size_t size) {
    // Not populated: the compile pass reads the file through a window (see Window), and only the
    // pages that later passes read are faulted in.
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) return nullptr;
    return std::shared_ptr<const TMappedFile>(new TMappedFile{fd, static_cast<const uint8_t*>(bytes), size});
  }
  ~TMappedFile() {
    ::munmap(const_cast<uint8_t*>(bytes), size);
    ::close(fd);
  }
};

TQzTemplateSource::TQzTemplateSource() = default;

TQzTemplateSource::~TQzTemplateSource() = default;

void TQzTemplateSource::SetInFile(const String& value) {
  if (value == FInFile) return;
  FTmLoaded = false;
  FInFile = value;
}

void TQzTemplateSource::SetTemplateBuffer(std::shared_ptr<const ByteArray> buffer, int32_t size) {
  if (!buffer) buffer = std::make_shared<const ByteArray>();
  if (size < 0 || static_cast<size_t>(size) > buffer->size())
    throw EIOError(std::string_view("Template buffer size exceeds the buffer"));
  if (size > kMaxTemplateSize) throw EIOError(TooLargeText(u"the buffer", size));
  FPFile = std::shared_ptr<const uint8_t>(buffer, buffer->data());
  mapped_.reset();
  windowSize_ = 0;
  Flent = size;
  FTmLoaded = true;
  FInFile.clear();
}

String TQzTemplateSource::TooLargeText(const String& source, int64_t size) {
  return u"Template is too large: " + source + u" has " + IntToStr(size) + u" bytes, at most " +
         IntToStr(kMaxTemplateSize) + u" are supported";
}

void TQzTemplateSource::ReadFileBody() {
  Fpnt = 1;
  if (FTmLoaded) return;
  FreePFile();
  const std::string name = StringToUtf8(FInFile);
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0) {
    // The message stays as it is; the reason goes beside it.
    EIOError error(u"Can't read file " + FInFile);
    if (!name.empty()) error.Place().Reason = Utf8ToString(std::strerror(errno));
    throw error;
  }
  auto refuseKind = [&](const struct stat& s) {
    if (S_ISDIR(s.st_mode)) throw EIOError(u"Can't read file " + FInFile + u": it is a directory");
    if (S_ISBLK(s.st_mode)) throw EIOError(u"Can't read file " + FInFile + u": it is a device, not a file");
  };
  refuseKind(st);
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
  if (st.st_size > kMaxTemplateSize) throw EIOError(TooLargeText(FInFile, st.st_size));
  // A file that cannot be mapped (some file systems cannot) is read.
  if (st.st_size >= kMapSize && (mapped_ = TMappedFile::Map(fd, static_cast<size_t>(st.st_size)))) {
    closer.fd = -1;  // the mapping owns it now
    FPFile = std::shared_ptr<const uint8_t>(mapped_, mapped_->bytes);
    Flent = static_cast<int32_t>(st.st_size);
    return;
  }
  // Read into memory that is not cleared first: every byte is overwritten or not used.
  std::shared_ptr<uint8_t[]> body = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(st.st_size));
  const int32_t got = ReadFully(fd, body.get(), static_cast<int32_t>(st.st_size), 0);
  Flent = got;
  FPFile = std::shared_ptr<const uint8_t>(body, body.get());
  if (got < st.st_size) throw EIOError(u"Can't read report template from file: " + FInFile);
}

void TQzTemplateSource::FreePFile() {
  FPFile.reset();
  mapped_.reset();
  windowSize_ = 0;
}

int32_t TQzTemplateSource::Window(int32_t from, const uint8_t*& data) {
  const int32_t left = Flent - from + 1;
  if (mapped_) {
    const int32_t inWindow = windowFirst_ + windowSize_ - from;
    const bool fits = from >= windowFirst_ && inWindow > 0 && (inWindow >= windowCapacity_ / 4 || inWindow == left);
    if (fits || RefillWindow(from)) {
      data = window_.get() + (from - windowFirst_);
      return windowFirst_ + windowSize_ - from;
    }
  }
  data = Bytes() + from - 1;
  return left;
}

void TQzTemplateSource::SetWindowSize(int32_t size) {
  windowCapacity_ = std::max(size, 4 * kWindowMin);
  window_.reset();
  windowSize_ = 0;
}

bool TQzTemplateSource::RefillWindow(int32_t from) {
  windowSize_ = 0;
  if (!window_) window_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(windowCapacity_));
  const int32_t want = std::min(windowCapacity_, Flent - from + 1);
  const int32_t got = ReadFully(mapped_->fd, window_.get(), want, from - 1);
  if (got < want) return false;  // the mapping shows what the file holds now
  windowFirst_ = from;
  windowSize_ = got;
  return true;
}

void TQzTemplateSource::FreeTemplate() {
  if (!FTmLoaded) return;
  FreePFile();
  FTmLoaded = false;
  Fpnt = 1;
  Flent = -1;
}

int TQzTemplateSource::MappedFd() const { return mapped_ ? mapped_->fd : -1; }

}  // namespace qz
