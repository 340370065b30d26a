#pragma once
// What the fuzz targets share: process settings made once, a scratch file for the readers that take
// a file name, and the split of an input into a leading selector byte and the rest.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/formatsettings.h"

namespace qz::fuzz {

// The en-US conventions of the C locale, so that runs do not depend on the machine's locale.
inline void InitProcess() {
  static const bool done = [] {
    SetProcessLocale("C");
    return true;
  }();
  (void)done;
}

// One file in $TMPDIR (else /tmp), rewritten for every input and removed when the process ends
// normally. Readers that take a file name are fed through it.
class ScratchFile {
public:
  explicit ScratchFile(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/qzfuzz-XXXXXX" + suffix;
    fd_ = ::mkstemps(path_.data(), static_cast<int>(std::string(suffix).size()));
    if (fd_ < 0) std::abort();
  }
  ~ScratchFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Replaces the file's content by `size` bytes of `data`.
  void Write(const uint8_t* data, size_t size) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
  int fd_ = -1;
};

// The first byte of an input chooses among a target's variants; the rest is the payload.
struct Selected {
  uint8_t selector = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};
inline Selected Select(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  return {data[0], data + 1, size - 1};
}

}  // namespace qz::fuzz
