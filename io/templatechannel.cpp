#include "io/templatechannel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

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
    if (static_cast<int64_t>(bytes->size()) + n > limit)
      throw EIOError(TQzTemplateChannel::TooLargeText(name, static_cast<int64_t>(bytes->size()) + n));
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

}  // namespace

// A template file mapped read-only, and its descriptor, which the run pass copies stretches from.
struct TQzTemplateChannel::TMappedFile {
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

namespace {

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

// Copies bytes [from, to) of `source` to the same offsets of `target` inside the kernel, and starts
// them on their way to the disk if `writeBehind`; the bytes copied, fewer where the kernel cannot.
int64_t CopyAt(int source, int target, int64_t from, int64_t to, bool writeBehind) {
  loff_t in = from, out = from;
  while (in < to) {
    const ssize_t n = ::copy_file_range(source, &in, target, &out, static_cast<size_t>(to - in), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  if (writeBehind && in > from) (void)::sync_file_range(target, from, in - from, SYNC_FILE_RANGE_WRITE);
  return in - from;
}

}  // namespace

// Where the read-ahead thread copies the template's bytes that the scan has passed. A file that will
// be synced is synced every few MiB of the copy as well, on a thread of its own: a sync waits for the
// disk (on virtual machines, for the host to write what it holds), and this way the disk works while
// the scan goes on and the report's final sync waits for little.
class TQzTemplateChannel::TCopyAhead {
public:
  TCopyAhead(int target, bool sync) : to(target), writeBehind(sync) {}
  // Waits for a sync in flight.
  ~TCopyAhead() {
    if (syncer_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      wake_.notify_all();
      syncer_.join();
    }
    if (syncFd_ >= 0) ::close(syncFd_);
  }
  // The copying thread has copied up to `done` (which only it changes).
  void Copied() {
    if (!writeBehind || done - syncAsked_ < kSyncStep) return;
    syncAsked_ = done;
    if (syncFd_ < 0 && !StartSyncer()) return;
    {
      std::lock_guard lock(mutex_);
      syncWanted_ = true;
    }
    wake_.notify_all();
  }

  const int to;            // the descriptor of the run pass's file
  const bool writeBehind;  // the file will be synced: the disk may start at once
  // Under the read-ahead thread's lock while it runs.
  int64_t done = 0;        // bytes [0, done) are copied
  bool stopped = false;    // a field was found, or the kernel cannot copy: nothing more is copied

private:
  static constexpr int64_t kSyncStep = int64_t(8) << 20;

  // The syncer syncs through a descriptor of its own: a write error that its sync sees is still
  // reported to the report's own final sync (each open file learns of such errors by itself).
  bool StartSyncer() {
    if (syncRefused_) return false;
    syncRefused_ = true;
    syncFd_ = ::open(("/proc/self/fd/" + std::to_string(to)).c_str(), O_RDONLY | O_CLOEXEC);
    if (syncFd_ < 0) return false;
    try {
      syncer_ = std::thread([this] { Sync(); });
    } catch (const std::exception&) {
      ::close(syncFd_);
      syncFd_ = -1;
      return false;  // no thread: the final sync does it all
    }
    return true;
  }
  void Sync() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || syncWanted_; });
      if (stop_) return;
      syncWanted_ = false;
      lock.unlock();
      (void)::fdatasync(syncFd_);  // only a head start: the final sync reports what fails
      lock.lock();
    }
  }

  // The copying thread's.
  int64_t syncAsked_ = 0;
  bool syncRefused_ = false;
  int syncFd_ = -1;  // set before the syncer starts
  // Shared with the syncer, under the lock.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool syncWanted_ = false;
  bool stop_ = false;
  std::thread syncer_;
};

class TQzTemplateChannel::TReadAhead {
public:
  // With `copy`, each read is followed by copying the bytes before the last read's start there (see
  // Start); the thread then has it until the thread ends.
  TReadAhead(std::shared_ptr<const TMappedFile> file, int32_t capacity, TCopyAhead* copy)
      : file_(std::move(file)), buffer_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity))),
        copy_(copy), thread_([this] { Run(); }) {}
  ~TReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Starts reading `want` bytes from template position `first` into the spare buffer; then, when
  // copying ahead, copying the template's bytes up to 0-based offset `copyTo` (which the scan has
  // passed).
  void Start(int32_t first, int32_t want, int64_t copyTo) {
    started_ = true;
    startedFirst_ = first;
    startedWant_ = want;
    {
      std::lock_guard lock(mutex_);
      first_ = first;
      want_ = want;
      copyTo_ = std::max(copyTo_, copyTo);
      state_ = kRequested;
    }
    wake_.notify_all();
  }
  // Copies nothing more; a copy in flight ends.
  void StopCopy() {
    std::lock_guard lock(mutex_);
    if (copy_) copy_->stopped = true;
  }
  bool Started() const { return started_; }
  // Whether the read started is for the bytes at `from`, with at least `enough` of them (or the rest
  // of the template, `left`) in it.
  bool Covers(int32_t from, int32_t enough, int32_t left) const {
    if (!started_ || from < startedFirst_) return false;
    const int32_t in = startedFirst_ + startedWant_ - from;
    return in > 0 && (in >= enough || in == left);
  }
  // Waits for the started read; swaps `buffer` with the one read into and gives the bytes read from
  // position `first`, -1 where the file gave fewer.
  int32_t Finish(std::unique_ptr<uint8_t[]>& buffer, int32_t& first) {
    started_ = false;
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return state_ == kDone; });
    state_ = kIdle;
    buffer.swap(buffer_);
    first = first_;
    return got_;
  }

private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || state_ == kRequested; });
      if (stop_) return;
      const int32_t first = first_, want = want_;
      uint8_t* into = buffer_.get();
      lock.unlock();
      const int32_t got = ReadFully(file_->fd, into, want, first - 1);
      lock.lock();
      got_ = got == want ? got : -1;
      state_ = kDone;
      done_.notify_all();
      // The copy goes while the scan works on the window just read.
      if (copy_ && !copy_->stopped && copy_->done < copyTo_) {
        const int64_t from = copy_->done, to = copyTo_;
        const int target = copy_->to;
        const bool writeBehind = copy_->writeBehind;
        lock.unlock();
        const int64_t copied = CopyAt(file_->fd, target, from, to, writeBehind);
        lock.lock();
        copy_->done = from + copied;
        if (copied < to - from) copy_->stopped = true;
        lock.unlock();
        copy_->Copied();  // may start the syncer: not while the scan may wait for the lock
        lock.lock();
      }
    }
  }

  enum TState { kIdle, kRequested, kDone };
  std::shared_ptr<const TMappedFile> file_;  // keeps the descriptor open
  std::unique_ptr<uint8_t[]> buffer_;          // the spare: read into, then handed over
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // The caller's side, read without the lock.
  bool started_ = false;
  int32_t startedFirst_ = 0, startedWant_ = 0;
  // Shared with the thread, under the lock.
  TState state_ = kIdle;
  bool stop_ = false;
  int32_t first_ = 0, want_ = 0, got_ = 0;
  TCopyAhead* copy_;
  int64_t copyTo_ = 0;
  std::thread thread_;  // last: starts when the rest is ready
};

TQzTemplateChannel::TQzTemplateChannel() = default;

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
  if (size > kMaxTemplateSize) throw EIOError(TooLargeText(u"the buffer", size));
  readAhead_.reset();
  FPFile = std::shared_ptr<const uint8_t>(buffer, buffer->data());
  mapped_.reset();
  windowSize_ = 0;
  Flent = size;
  FTmLoaded = true;
  FInFile.clear();
}

String TQzTemplateChannel::TooLargeText(const String& source, int64_t size) {
  return u"Template is too large: " + source + u" has " + IntToStr(size) + u" bytes, at most " +
         IntToStr(kMaxTemplateSize) + u" are supported";
}

void TQzTemplateChannel::ReadFileBody() {
  Fpnt = 1;
  if (FTmLoaded) return;
  FreePFile();
  const std::string name = StringToUtf8(FInFile);
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0) throw EIOError(u"Can't read file " + FInFile);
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

void TQzTemplateChannel::FreePFile() {
  readAhead_.reset();
  FPFile.reset();
  mapped_.reset();
  windowSize_ = 0;
}

int32_t TQzTemplateChannel::Window(int32_t from, const uint8_t*& data) {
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

void TQzTemplateChannel::SetWindowSize(int32_t size) {
  readAhead_.reset();
  windowCapacity_ = std::max(size, 4 * kWindowMin);
  window_.reset();
  windowSize_ = 0;
}

bool TQzTemplateChannel::RefillWindow(int32_t from) {
  windowSize_ = 0;
  if (!window_) window_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(windowCapacity_));
  const int32_t left = Flent - from + 1;
  int32_t got = -1;
  if (readAhead_ && readAhead_->Covers(from, windowCapacity_ / 4, left)) {
    int32_t first = 0;
    got = readAhead_->Finish(window_, first);
    if (got < 0) return false;
    windowFirst_ = first;
  } else {
    if (readAhead_ && readAhead_->Started()) {
      // A read for another place: waited for, and its buffer becomes the window to read into.
      int32_t first = 0;
      readAhead_->Finish(window_, first);
    }
    const int32_t want = std::min(windowCapacity_, left);
    got = ReadFully(mapped_->fd, window_.get(), want, from - 1);
    if (got < want) return false;  // the mapping shows what the file holds now
    windowFirst_ = from;
  }
  windowSize_ = got;
  // The next window begins a little before this one ends, where the scan asks for it. At the end of
  // the template the thread is no longer needed.
  const int32_t next = windowFirst_ + windowSize_ - kWindowMin;
  if (windowFirst_ + windowSize_ > Flent || next <= windowFirst_) {
    readAhead_.reset();
    return true;
  }
  if (!readAhead_ && !readAheadRefused_) {
    try {
      readAhead_ = std::make_unique<TReadAhead>(mapped_, windowCapacity_, copyAhead_.get());
    } catch (const std::exception&) {
      readAheadRefused_ = true;  // no thread or no room for it: the windows are read as they are needed
    }
  }
  if (readAhead_) readAhead_->Start(next, std::min(windowCapacity_, Flent - next + 1), windowFirst_ - 1);
  return true;
}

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
  FOutf = outFile_.get();
  FOutfCreated = true;
}

void TQzTemplateChannel::BeginCopyAhead() {
  EndCopyAhead();
  copyTarget_ = nullptr;
  if (!mapped_) return;
  TFileStream* target = nullptr;
  if (FUseStream) {
    auto* staged = dynamic_cast<TStagedFileStream*>(FOutStream);
    if (!staged || staged->Committed()) return;
    try {
      staged->FlushBuffer();  // no bytes of the caller's land on the copy later
    } catch (const Exception&) {
      return;  // the run pass meets the failure again
    }
    target = staged;
  } else {
    // A FIFO or device is opened only when the run pass needs it, as without copying ahead.
    const std::string name = StringToUtf8(FOutFile);
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return;
    try {
      outFile_ = std::make_unique<TStagedFileStream>(name);
    } catch (const Exception&) {
      return;  // the run pass tries again and reports the failure
    }
    target = outFile_.get();
  }
  readAhead_.reset();  // the thread that copies is made with the copy
  copyAhead_ = std::make_unique<TCopyAhead>(target->Handle(), target->WritesBehind());
  copyingAhead_ = true;
  copyTarget_ = target;
}

void TQzTemplateChannel::StopCopyingNow() {
  copyingAhead_ = false;
  if (readAhead_)
    readAhead_->StopCopy();
  else
    copyAhead_->stopped = true;
}

void TQzTemplateChannel::EndCopyAhead() {
  copyingAhead_ = false;
  if (!copyAhead_) return;
  readAhead_.reset();  // the thread must not write to the file from here on
  copiedAhead_ = copyAhead_->done;
  copyAhead_.reset();
}

void TQzTemplateChannel::CommitOutf() {
  if (!FUseStream && outFile_) outFile_->Commit();
}

void TQzTemplateChannel::FreeOutf() {
  EndCopyAhead();
  copyTarget_ = nullptr;
  copiedAhead_ = 0;
  if (FUseStream) {
    if (FOutf == FOutStream && FOutStream) FOutStream->SetPosition(0);
    FOutf = nullptr;
    return;
  }
  FOutf = nullptr;
  FOutfCreated = false;
  if (FTmpStream == outFile_.get()) FTmpStream = nullptr;
  outFile_.reset();
}

void TQzTemplateChannel::CreateTmpStream() {
  FreeTmpStream();
  if (!FUseStream) {
    if (!outFile_) outFile_ = std::make_unique<TStagedFileStream>(StringToUtf8(FOutFile));  // else made to copy ahead
    FTmpStream = outFile_.get();
    return;
  }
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
  EndCopyAhead();
  ownedTmp_.reset();
  FTmpStream = nullptr;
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

void TQzTemplateChannel::wrTemplate(int32_t from, int32_t to) {
  if (mapped_ && to - from >= kKernelCopySize)
    if (auto* file = dynamic_cast<TFileStream*>(FOutf)) {
      // Bytes copied ahead to their own offset are in place, unless this stream has written there.
      if (file == copyTarget_ && from - 1 < copiedAhead_) {
        const int64_t at = file->Position();
        if (at == from - 1 && at >= file->WrittenEnd()) {
          const int64_t inPlace = std::min<int64_t>(copiedAhead_, to - 1) - at;
          file->Seek(inPlace, TSeekOrigin::soCurrent);
          from += static_cast<int32_t>(inPlace);
        }
      }
      from += static_cast<int32_t>(file->KernelCopy(mapped_->fd, from - 1, to - from));
    }
  wrBlock(Bytes(), from - 1, to - from);
}

void TQzTemplateChannel::wrBlock(const uint8_t* arb, int64_t index, int64_t ln) {
  if (ln > 0) FOutf->WriteBuffer(arb + index, ln);
}

std::string TQzTemplateChannel::CreateTmpFileName(const std::string& prefix) {
  std::string path = TFileStream::TemporaryFolder() + "/" + prefix + "XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw EIOError("Can't create temporary file " + path + ". " + std::strerror(errno));
  ::close(fd);
  return path;
}

}  // namespace qz
