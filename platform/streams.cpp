#include "platform/streams.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/exceptions.h"

namespace qz {

int64_t TStream::Size() {
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(std::string_view("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(std::string_view("Stream write error"));
}

namespace {
// Copies `count` bytes from the position of `source` through a buffer.
void CopyInChunks(TStream& source, TStream& target, int64_t count) {
  if (auto* mem = dynamic_cast<TMemoryStream*>(&source)) {
    // Straight from the source's memory, no intermediate buffer.
    const int64_t pos = mem->Position();
    if (pos + count > mem->Size()) throw EReadError(std::string_view("Stream read error"));
    target.WriteBuffer(mem->Memory() + pos, count);
    mem->SetPosition(pos + count);
    return;
  }
  constexpr int64_t chunk = 1 << 16;
  ByteArray buf(static_cast<size_t>(std::min(count, chunk)));
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min(left, chunk);
    source.ReadBuffer(buf.data(), n);
    target.WriteBuffer(buf.data(), n);
    left -= n;
  }
}
}  // namespace

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  auto* fileSource = dynamic_cast<TFileStream*>(&source);
  auto* fileTarget = dynamic_cast<TFileStream*>(this);
  if (fileSource && fileTarget) return fileTarget->CopyFromFile(*fileSource, count);
  CopyInChunks(source, *this, count);
  return count;
}

// --- TMemoryStream -------------------------------------------------------------------------------

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= capacity_) return;
  const int64_t grown = std::max<int64_t>({capacity, capacity_ * 2, 256});
  void* p = std::realloc(data_.get(), static_cast<size_t>(grown));
  if (!p) throw std::bad_alloc();
  (void)data_.release();
  data_.reset(static_cast<uint8_t*>(p));
  capacity_ = grown;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - pos_);
  std::memcpy(buffer, data_.get() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = pos_ + count;
  Reserve(end);
  // A gap after the end reads as zeros, also where the stream was longer before.
  if (pos_ > size_) std::memset(data_.get() + size_, 0, static_cast<size_t>(pos_ - size_));
  std::memcpy(data_.get() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  size_ = std::max(size_, end);
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: pos_ = offset; break;
    case TSeekOrigin::soCurrent: pos_ += offset; break;
    case TSeekOrigin::soEnd: pos_ = size_ + offset; break;
  }
  if (pos_ < 0) pos_ = 0;
  return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize > size_) {
    Reserve(newSize);
    std::memset(data_.get() + size_, 0, static_cast<size_t>(newSize - size_));
  }
  size_ = newSize;
  if (pos_ > size_) pos_ = size_;
}

void TMemoryStream::Clear() {
  data_.reset();
  capacity_ = 0;
  size_ = pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyNone);
  const int64_t n = f.Size();
  SetSize(n);
  pos_ = 0;
  f.ReadBuffer(data_.get(), n);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream f(fileName, fmCreate);
  f.WriteBuffer(data_.get(), size_);
  f.Flush();
}

// --- TFileStream ---------------------------------------------------------------------------------

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// The largest piece handed to one copying system call.
constexpr int64_t kCopyPiece = int64_t(1) << 30;
// How many written bytes start their way to the disk together, for a file with write-behind.
constexpr int64_t kWriteBehindStep = int64_t(8) << 20;

std::string Reason(int err) { return std::strerror(err); }

// Blocks every signal for its lifetime: a handler then never sees a part file that exists but is not
// registered yet, or registered but already renamed.
class TSignalsBlocked {
public:
  TSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~TSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  TSignalsBlocked(const TSignalsBlocked&) = delete;
  TSignalsBlocked& operator=(const TSignalsBlocked&) = delete;

private:
  sigset_t old_;
};

// Part files that have a name, for RemoveTemporaryFiles. Fixed storage: a signal handler may read it.
struct PartSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  char path[PATH_MAX] = {};
};
// Set up before the program runs, not by code at its start that would touch every page of it.
constinit PartSlot gParts[16];

void RegisterPart(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (PartSlot& slot : gParts) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    return;
  }
}

void UnregisterPart(const std::string& path) {
  for (PartSlot& slot : gParts)
    if (slot.state.load() == 2 && path == slot.path) {
      slot.state.store(0);
      return;
    }
}

std::atomic<bool> gNamedPartFiles{false};

// Waits until `fd` takes data again (a descriptor in non-blocking mode).
void WaitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, -1);
}

// Writes all of `count` bytes to `fd`; 0 or the errno of the failure.
int WriteAll(int fd, const uint8_t* p, int64_t count) {
  while (count > 0) {
    const ssize_t r = ::write(fd, p, static_cast<size_t>(std::min(count, kCopyPiece)));
    if (r > 0) {
      p += r;
      count -= r;
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitWritable(fd);
    } else {
      return r < 0 ? errno : EIO;
    }
  }
  return 0;
}

// A file without a name in `dir`; -1 with errno set when it cannot be made.
int CreateUnnamedFd(const std::string& dir) {
  int fd = gNamedPartFiles ? -1 : ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || !(gNamedPartFiles || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) return fd;
  // No such files here: a named one, unlinked before any signal can see it.
  std::string path = dir + "/qzrXXXXXX";
  TSignalsBlocked blocked;
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

[[noreturn]] void RaiseTemporaryFileError(const std::string& dir, int err) {
  throw EFCreateError("Can't create temporary file " + dir + "/qzrXXXXXX. " + Reason(err));
}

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

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : fileName_(fileName), described_("\"" + fileName + "\"") {
  if (mode == fmCreate) {
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    return;
  }
  int flags = O_CLOEXEC;
  switch (mode & 0x3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; writable_ = false; break;
  }
  fd_ = ::open(fileName.c_str(), flags);
  if (fd_ < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::TFileStream(int fd, std::string fileName, std::string described)
    : fileName_(std::move(fileName)), described_(std::move(described)), fd_(fd) {}

std::string TFileStream::TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::unique_ptr<TFileStream> TFileStream::CreateUnnamed(const std::string& dir) {
  const int fd = CreateUnnamedFd(dir);
  if (fd < 0) RaiseTemporaryFileError(dir, errno);
  return std::unique_ptr<TFileStream>(new TFileStream(fd, "", "a temporary file in \"" + dir + "\""));
}

TFileStream::~TFileStream() {
  try {
    FlushBuffer();
  } catch (const EWriteError&) {
    // Callers that need to know flush before they let go.
  }
  if (fd_ >= 0) ::close(fd_);
}

void TFileStream::RaiseWriteError(int err) const { throw EWriteError("Cannot write " + described_ + ". " + Reason(err)); }

void TFileStream::WriteThrough(const uint8_t* p, int64_t count) {
  // With write-behind a large block goes in steps, so that the disk starts on one while the next is
  // handed over.
  const int64_t step = writeBehindFrom_ >= 0 ? kWriteBehindStep : count;
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(step, count - done);
    const int err = WriteAll(fd_, p + done, n);
    if (err != 0) {
      // Where the descriptor stands after a partial write is unknown; ask it.
      const off_t at = ::lseek(fd_, 0, SEEK_CUR);
      if (at >= 0) filePos_ = at;
      writtenEnd_ = std::max(writtenEnd_, filePos_);
      RaiseWriteError(err);
    }
    done += n;
    filePos_ += n;
    writtenEnd_ = std::max(writtenEnd_, filePos_);
    WriteBehind();
  }
}

void TFileStream::WriteBehind() {
  if (writeBehindFrom_ < 0) return;
  if (filePos_ < writeBehindFrom_) writeBehindFrom_ = filePos_;  // moved back: the sync takes the rest
  if (filePos_ - writeBehindFrom_ < kWriteBehindStep) return;
  // Only a hint: where the file system cannot, the sync at the end does all the work.
  (void)::sync_file_range(fd_, writeBehindFrom_, filePos_ - writeBehindFrom_, SYNC_FILE_RANGE_WRITE);
  writeBehindFrom_ = filePos_;
}

void TFileStream::FlushBuffer() {
  if (bufLen_ == 0) return;
  const size_t n = bufLen_;
  bufLen_ = 0;  // a failed block is not tried again
  WriteThrough(buf_.get(), static_cast<int64_t>(n));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  FlushBuffer();
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t r = ::read(fd_, p + done, static_cast<size_t>(std::min(count - done, kCopyPiece)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  filePos_ += done;
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!writable_) RaiseWriteError(EBADF);
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (bufLen_ + static_cast<size_t>(count) > kBufferSize) {
    FlushBuffer();
    if (count >= static_cast<int64_t>(kBufferSize)) {
      WriteThrough(p, count);
      return count;
    }
  }
  if (!buf_) buf_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  std::memcpy(buf_.get() + bufLen_, p, static_cast<size_t>(count));
  bufLen_ += static_cast<size_t>(count);
  return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (origin == TSeekOrigin::soCurrent && offset == 0) return filePos_ + static_cast<int64_t>(bufLen_);
  FlushBuffer();
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) throw EStreamError("Seek error on \"" + fileName_ + "\". " + std::strerror(errno));
  filePos_ = r;
  return r;
}

int64_t TFileStream::Size() {
  FlushBuffer();
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  return TStream::Size();
}

void TFileStream::SetSize(int64_t newSize) {
  FlushBuffer();
  if (::ftruncate(fd_, newSize) != 0)
    throw EWriteError("Cannot resize \"" + fileName_ + "\". " + std::strerror(errno));
  writtenEnd_ = std::min(writtenEnd_, newSize);
  if (filePos_ > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

void TFileStream::Flush() {
  FlushBuffer();
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) RaiseWriteError(errno);
}

int64_t TFileStream::KernelCopy(int source, int64_t offset, int64_t count) {
  if (count <= 0) return 0;
  if (!writable_) RaiseWriteError(EBADF);
  FlushBuffer();
  loff_t in = offset;
  int64_t done = 0;
  while (done < count) {
    // Written at the descriptor's offset, which the kernel moves on.
    const int64_t piece = std::min(count - done, writeBehindFrom_ >= 0 ? kWriteBehindStep : kCopyPiece);
    const ssize_t r = ::copy_file_range(source, &in, fd_, nullptr, static_cast<size_t>(piece), 0);
    if (r > 0) {
      done += r;
      filePos_ += r;
      writtenEnd_ = std::max(writtenEnd_, filePos_);
      WriteBehind();
      continue;
    }
    if (r == 0) break;  // the source ends early: the caller's bytes decide
    if (errno == EINTR) continue;
    // Files the kernel cannot copy between (other file systems on old kernels, devices, appending).
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
    RaiseWriteError(errno);
  }
  return done;
}

int64_t TFileStream::CopyFromFile(TFileStream& source, int64_t count) {
  source.FlushBuffer();
  const int64_t done = KernelCopy(source.fd_, source.filePos_, count);
  source.Seek(source.filePos_ + done, TSeekOrigin::soBeginning);
  // A source that ended early reads short here and raises, as a copy through memory does.
  if (done < count) CopyInChunks(source, *this, count - done);
  return count;
}

// --- TStagedFileStream ---------------------------------------------------------------------------

namespace {

// A descriptor closed when it goes, unless released.
class TOwnedFd {
public:
  explicit TOwnedFd(int fd = -1) : fd_(fd) {}
  ~TOwnedFd() { Reset(-1); }
  TOwnedFd(TOwnedFd&& other) noexcept : fd_(other.Release()) {}
  TOwnedFd& operator=(TOwnedFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

}  // namespace

struct TStagedFileStream::Plan {
  TOwnedFd fd;
  std::string described;
  std::string shownName;
  TOwnedFd folder;  // where the file is put in place
  std::string folderPath, name, partLeaf;
  int copyTo = -1;
  TOwnedFd ownedCopyTo;  // copyTo, where the plan opened it
  std::string copyError;

  // A spool file in the temporary folder for a report that is copied to `copyTo` at the end.
  void Spool() {
    const std::string dir = TemporaryFolder();
    fd.Reset(CreateUnnamedFd(dir));
    if (fd.Get() < 0) RaiseTemporaryFileError(dir, errno);
    described = "a temporary file in \"" + dir + "\"";
  }
};

namespace {

// The symbolic links one name may lead through, as for the kernel.
constexpr int kMaxLinks = 40;

[[noreturn]] void RaiseCreateError(const std::string& shown, int err) {
  throw EFCreateError("Cannot create file \"" + shown + "\". " + Reason(err));
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folder above `folder`, a path without links and "." (".." only at the start of a relative one).
std::string ParentPath(const std::string& folder) {
  if (folder == "/") return folder;
  const size_t slash = folder.rfind('/');
  if (folder.empty() || folder.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "..") == 0)
    return JoinPath(folder, "..");
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// Where a staged file goes, found by walking its name part by part as the kernel would, with rules
// of its own:
//  - a symbolic link is followed only where the kernel's rule for sticky folders would follow it,
//    whatever the system's setting: not when it lies in a world-writable sticky folder and belongs
//    to neither the user nor the folder's owner (another user's link in /tmp leads nowhere);
//  - below `rules.stayIn` no link is followed and no ".." leads out of it;
//  - with `rules.makeFolders` missing folders are made on the way.
class TPlaceFinder {
public:
  TPlaceFinder(const std::string& shown, const TStagedFileRules& rules)
      : shown_(shown), rules_(rules) {}

  // Puts the folder and the file's name in it into `plan`; returns whether the name exists, with
  // its status in `st`. Raises EFCreateError.
  bool Find(TStagedFileStream::Plan& plan, struct stat& st);

private:
  struct Part {
    std::string name;
    bool confined;  // below rules.stayIn
  };
  static void Split(const std::string& path, bool confined, std::deque<Part>& into, bool atFront);
  void Enter(const char* name, int flags);
  // Follows the link `part` of the folder (status `link`), where the rules allow, by putting the
  // parts of its text in front of the parts still to walk.
  void Follow(const Part& part, const struct stat& link);
  [[noreturn]] void Refuse(const std::string& why) const {
    throw EFCreateError("Cannot create file \"" + shown_ + "\". " + why);
  }
  std::string Base() const { return rules_.stayIn->empty() ? "." : *rules_.stayIn; }

  const std::string& shown_;
  const TStagedFileRules& rules_;
  TOwnedFd folder_;  // the folder the walk stands in (O_PATH)
  std::string folderPath_;  // "" for the working folder
  std::deque<Part> parts_;
  int links_ = 0;
  int depth_ = 0;  // folders entered below rules.stayIn
};

void TPlaceFinder::Split(const std::string& path, bool confined, std::deque<Part>& into, bool atFront) {
  std::vector<Part> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back({path.substr(at, end - at), confined});
    at = end + 1;
  }
  // A name that ends with a slash names a folder.
  if (!path.empty() && path.back() == '/') parts.push_back({".", confined});
  into.insert(atFront ? into.begin() : into.end(), parts.begin(), parts.end());
}

void TPlaceFinder::Enter(const char* name, int flags) {
  const int fd = ::openat(folder_.Get(), name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
  if (fd < 0) RaiseCreateError(shown_, errno);
  folder_.Reset(fd);
}

void TPlaceFinder::Follow(const Part& part, const struct stat& link) {
  const std::string path = JoinPath(folderPath_, part.name);
  if (part.confined)
    Refuse("The symbolic link \"" + path + "\" is not followed: the file must stay in the folder \"" + Base() + "\"");
  struct stat folder {};
  if (::fstat(folder_.Get(), &folder) != 0) RaiseCreateError(shown_, errno);
  const bool openSticky = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  if (openSticky && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid)
    Refuse("The symbolic link \"" + path + "\" in a world-writable sticky folder belongs to another user and is not followed");
  if (++links_ > kMaxLinks) RaiseCreateError(shown_, ELOOP);
  char text[PATH_MAX];
  const ssize_t n = ::readlinkat(folder_.Get(), part.name.c_str(), text, sizeof text);
  if (n < 0) RaiseCreateError(shown_, errno);
  if (n == 0 || n == static_cast<ssize_t>(sizeof text)) RaiseCreateError(shown_, n == 0 ? ENOENT : ENAMETOOLONG);
  const std::string to(text, static_cast<size_t>(n));
  if (to.front() == '/') {
    folder_.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder_.Get() < 0) RaiseCreateError(shown_, errno);
    folderPath_ = "/";
  }
  Split(to, false, parts_, true);
}

bool TPlaceFinder::Find(TStagedFileStream::Plan& plan, struct stat& st) {
  const std::string base = rules_.stayIn.value_or(shown_);
  if (shown_.compare(0, base.size(), base) != 0 ||
      !(base.empty() || base.back() == '/' || shown_.size() == base.size() || shown_[base.size()] == '/'))
    throw std::logic_error("the folder to stay in does not begin the file's name");
  const bool absolute = !shown_.empty() && shown_.front() == '/';
  folder_.Reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder_.Get() < 0) RaiseCreateError(shown_, errno);
  folderPath_ = absolute ? "/" : "";
  Split(shown_.substr(0, base.size()), false, parts_, false);
  Split(shown_.substr(base.size()), true, parts_, false);

  while (!parts_.empty()) {
    const Part part = std::move(parts_.front());
    parts_.pop_front();
    const bool last = parts_.empty();
    if (part.name == "." || part.name == "..") {
      if (last) break;
      if (part.name == ".") continue;
      if (part.confined && depth_-- == 0) Refuse("It would lie outside the folder \"" + Base() + "\"");
      Enter("..", 0);
      folderPath_ = ParentPath(folderPath_);
      continue;
    }
    bool exists = true;
    if (::fstatat(folder_.Get(), part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) RaiseCreateError(shown_, errno);
      if (!last && rules_.makeFolders) {
        if (::mkdirat(folder_.Get(), part.name.c_str(), 0777) != 0 && errno != EEXIST)
          throw EFCreateError("Cannot create the folder \"" + JoinPath(folderPath_, part.name) + "\". " + Reason(errno));
        parts_.push_front(part);  // looked at again, now that it is there
        continue;
      }
      if (!last) RaiseCreateError(shown_, ENOENT);
      exists = false;
    } else if (S_ISLNK(st.st_mode)) {
      // The kernel's links to what a process has open (a pipe) lead to no name: a link of /proc at
      // the end of the name is followed by the kernel when it leads to a device or FIFO.
      struct statfs fs {};
      struct stat followed {};
      if (last && ::fstatfs(folder_.Get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC &&
          ::fstatat(folder_.Get(), part.name.c_str(), &followed, 0) == 0 &&
          (S_ISCHR(followed.st_mode) || S_ISFIFO(followed.st_mode))) {
        st = followed;
      } else {
        Follow(part, st);
        continue;
      }
    } else if (!last) {
      if (!S_ISDIR(st.st_mode)) RaiseCreateError(shown_, ENOTDIR);
      Enter(part.name.c_str(), O_NOFOLLOW);
      folderPath_ = JoinPath(folderPath_, part.name);
      if (part.confined) ++depth_;
      continue;
    }
    plan.folder = std::move(folder_);
    plan.folderPath = std::move(folderPath_);
    plan.name = part.name;
    return exists;
  }
  RaiseCreateError(shown_, EISDIR);  // the name ends at a folder
}

// Whether the existing regular file `name` of `folder` is read-only, so that a report replaces it
// only when told to, as cp and the shell do not write it: its owner may not write it, or the user
// may not. (Root may write any file; the owner's permission is what says read-only there.)
bool IsReadOnly(int folder, const std::string& name, const struct stat& st) {
  if (!(st.st_mode & S_IWUSR)) return true;
  return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// Makes a name beside `name` for a part file: "<name>.qzr-" and eight random hexadecimal digits,
// tried with `make` until one is not taken. Returns 0 with the name in `leaf`, else the errno.
template <class Make>
int MakePartName(const std::string& name, std::string& leaf, Make make) {
  for (int attempt = 0; attempt <= 100; ++attempt) {
    uint32_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<uint32_t>(::getpid()) + attempt;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".qzr-%08x", random);
    leaf = name + suffix;
    if (make(leaf.c_str())) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

TStagedFileStream::Plan TStagedFileStream::PlanFor(const std::string& target, const TStagedFileRules& rules) {
  Plan plan;
  plan.shownName = target;
  struct stat st {};
  if (TPlaceFinder(target, rules).Find(plan, st)) {
    if (S_ISDIR(st.st_mode)) RaiseCreateError(target, EISDIR);
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      // Opened as the walk found it: a link there is one of /proc (the walk followed any other).
      plan.ownedCopyTo.Reset(::openat(plan.folder.Get(), plan.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
      if (plan.ownedCopyTo.Get() < 0) RaiseCreateError(target, errno);
      plan.copyTo = plan.ownedCopyTo.Get();
      plan.copyError = "Cannot write \"" + target + "\". ";
      plan.Spool();
      return plan;
    }
    if (!S_ISREG(st.st_mode))
      throw EFCreateError("Cannot create file \"" + target + "\". It is not a regular file, character device or FIFO");
    if (!rules.replaceReadOnly && IsReadOnly(plan.folder.Get(), plan.name, st)) RaiseCreateError(target, EACCES);
  }
  plan.described = "\"" + target + "\"";
  // Linking a file without a name into its folder goes through /proc.
  if (!gNamedPartFiles && ::access("/proc/self/fd", X_OK) == 0) {
    plan.fd.Reset(::openat(plan.folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (plan.fd.Get() >= 0) return plan;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) RaiseCreateError(target, errno);
  }
  TSignalsBlocked blocked;
  const int err = MakePartName(plan.name, plan.partLeaf, [&](const char* leaf) {
    plan.fd.Reset(::openat(plan.folder.Get(), leaf, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return plan.fd.Get() >= 0;
  });
  if (err != 0) RaiseCreateError(target, err);
  RegisterPart(JoinPath(plan.folderPath, plan.partLeaf));
  return plan;
}

TStagedFileStream::TStagedFileStream(const std::string& target, const TStagedFileRules& rules)
    : TStagedFileStream(PlanFor(target, rules)) {}

TStagedFileStream::TStagedFileStream(int descriptor, std::string copyError)
    : TStagedFileStream([&] {
        Plan plan;
        plan.copyTo = descriptor;
        plan.copyError = std::move(copyError);
        plan.Spool();
        return plan;
      }()) {}

TStagedFileStream::TStagedFileStream(Plan&& plan)
    : TFileStream(plan.fd.Release(), plan.copyTo < 0 ? JoinPath(plan.folderPath, plan.name) : "", plan.described),
      shownName_(std::move(plan.shownName)),
      folder_(plan.folder.Release()),
      folderPath_(std::move(plan.folderPath)),
      name_(std::move(plan.name)),
      partLeaf_(std::move(plan.partLeaf)),
      copyTo_(plan.copyTo),
      ownsCopyTo_(plan.ownedCopyTo.Release() >= 0),
      copyError_(std::move(plan.copyError)) {
  // A file put in place is synced before it is (a spool is only copied).
  if (copyTo_ < 0) StartWriteBehind();
}

TStagedFileStream::~TStagedFileStream() {
  if (!committed_) DiscardBuffer();
  if (!partLeaf_.empty()) {
    TSignalsBlocked blocked;
    ::unlinkat(folder_, partLeaf_.c_str(), 0);
    UnregisterPart(JoinPath(folderPath_, partLeaf_));
  }
  if (folder_ >= 0) ::close(folder_);
  if (ownsCopyTo_) ::close(copyTo_);
}

void TStagedFileStream::SetNamedPartFilesForTesting(bool on) { gNamedPartFiles = on; }

void TStagedFileStream::Commit() {
  if (committed_) return;
  if (copyTo_ >= 0)
    CommitCopy();
  else
    CommitReplace();
  committed_ = true;
}

void TStagedFileStream::CommitReplace() {
  const int fd = Handle();
  // A replaced report keeps its permissions and, where allowed, its owner.
  struct stat old {};
  if (::fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd, old.st_uid, old.st_gid);
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~ProcessUmask());
  }
  Flush();
  TSignalsBlocked blocked;
  if (partLeaf_.empty()) {
    // Give the file a name beside its target, then rename it over the target: both happen while no
    // signal can end the process between them.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int err = MakePartName(name_, partLeaf_, [&](const char* leaf) {
      return ::linkat(AT_FDCWD, self.c_str(), folder_, leaf, AT_SYMLINK_FOLLOW) == 0;
    });
    if (err != 0) {
      partLeaf_.clear();
      RaiseCreateError(shownName_, err);
    }
  }
  // The name is replaced whatever it is now: a link put there since is replaced, not followed.
  const int renamed = ::renameat(folder_, partLeaf_.c_str(), folder_, name_.c_str());
  const int err = errno;
  if (renamed != 0) ::unlinkat(folder_, partLeaf_.c_str(), 0);
  UnregisterPart(JoinPath(folderPath_, partLeaf_));
  partLeaf_.clear();
  if (renamed != 0) RaiseCreateError(shownName_, err);
}

void TStagedFileStream::CommitCopy() {
  FlushBuffer();
  const int64_t size = Size();
  off_t at = 0;
  while (at < size) {
    const ssize_t r = ::sendfile(copyTo_, Handle(), &at, static_cast<size_t>(std::min<int64_t>(size - at, kCopyPiece)));
    if (r > 0) continue;
    if (r == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitWritable(copyTo_);
      continue;
    }
    if (errno != EINVAL && errno != ENOSYS) throw EWriteError(copyError_ + Reason(errno));
    // A descriptor the kernel cannot send to (one that appends, for one): through a buffer.
    ByteArray buf(kBufferSize);
    while (at < size) {
      const ssize_t n = ::pread(Handle(), buf.data(), std::min<int64_t>(size - at, kBufferSize), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EReadError(std::string_view("Stream read error"));
      const int err = WriteAll(copyTo_, buf.data(), n);
      if (err != 0) throw EWriteError(copyError_ + Reason(err));
      at += n;
    }
  }
}

void RemoveTemporaryFiles() noexcept {
  for (PartSlot& slot : gParts)
    if (slot.state.load() == 2) ::unlink(slot.path);
}

// --- TStringStream -------------------------------------------------------------------------------

TStringStream::TStringStream(StringView s) {
  WriteString(s);
  SetPosition(0);
}

TStringStream::TStringStream(const ByteArray& bytes) {
  WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  SetPosition(0);
}

String TStringStream::DataString() const { return TCodePage::Current().Decode(Memory(), static_cast<size_t>(Length())); }

void TStringStream::WriteString(StringView s) {
  const ByteArray bytes = TCodePage::Current().Encode(s);
  WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace qz
