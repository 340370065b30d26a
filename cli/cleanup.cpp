#include "cli/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cli/commandline.h"
#include "cli/progress.h"
#include "platform/streams.h"

namespace qz::cli {

namespace {

// Fixed storage that a signal handler may read: a slot is free (0), being filled (-1) or in use.
struct FolderSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  char path[PATH_MAX] = {};
};
// Set up before the program runs, not by code at its start that would touch every page of it.
constinit FolderSlot gFolders[8];

std::atomic<pid_t> gWorkers[kMaxJobs];
// One LibreOffice at a time per process; a few slots leave room to spare.
std::atomic<pid_t> gOfficeProcesses[4];

template <size_t N>
void Register(std::atomic<pid_t> (&table)[N], pid_t pid) {
  for (std::atomic<pid_t>& slot : table) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, pid)) return;
  }
  // More processes than slots cannot happen: -j is bounded by the table's size.
}

template <size_t N>
void Forget(std::atomic<pid_t> (&table)[N], pid_t pid) {
  for (std::atomic<pid_t>& slot : table) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// getdents64 fills a buffer with these.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// LibreOffice's profile is about ten folders deep.
constexpr int kMaxTreeDepth = 32;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes everything in the folder open as `dir`. Entries removed while the folder is being read
// may make the reading skip others, so it is read again until a reading removes nothing.
bool EmptyFolder(int dir, int depth) noexcept {
  alignas(8) char buffer[2048];
  bool complete = false;
  for (int pass = 0; pass < 100 && !complete; ++pass) {
    bool removed = false;
    complete = true;
    if (::lseek(dir, 0, SEEK_SET) != 0) return false;
    for (;;) {
      const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0) return false;
        break;
      }
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (IsDotOrDotDot(name)) continue;
        complete = false;
        if (entry->d_type != DT_DIR && ::unlinkat(dir, name, 0) == 0) {
          removed = true;
          continue;
        }
        // A folder, or an entry of a type the file system did not tell.
        if (depth >= kMaxTreeDepth) continue;
        const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        EmptyFolder(sub, depth + 1);
        ::close(sub);
        if (::unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
    if (!removed && !complete) return false;
  }
  return complete;
}

void WaitForWorkers() noexcept {
  // They end within moments of SIGTERM; one that does not is killed after ten seconds.
  const timespec tick{0, 10 * 1000 * 1000};
  for (int ticks = 0;; ++ticks) {
    bool running = false;
    for (std::atomic<pid_t>& slot : gWorkers) {
      const pid_t pid = slot.load();
      if (pid <= 0) continue;
      if (ticks == 1000) ::kill(pid, SIGKILL);
      const pid_t done = ::waitpid(pid, nullptr, ticks >= 1000 ? 0 : WNOHANG);
      if (done == pid || (done < 0 && errno == ECHILD))
        slot.store(0);
      else
        running = true;
    }
    if (!running) return;
    ::nanosleep(&tick, nullptr);
  }
}

extern "C" void OnTerminatingSignal(int sig) {
  const int savedErrno = errno;
  for (std::atomic<pid_t>& slot : gWorkers)
    if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, SIGTERM);
  for (std::atomic<pid_t>& slot : gOfficeProcesses)
    if (const pid_t pid = slot.load(); pid > 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  WaitForWorkers();
  for (FolderSlot& slot : gFolders)
    if (slot.state.load() == 2) RemoveTree(slot.path);
  RemoveTemporaryFiles();
  ClearProgressLineOnSignal();
  errno = savedErrno;
  ::_exit(128 + sig);
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigfillset(&action.sa_mask);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF}) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
  // A file grown past the size limit is a write error that names the file, not a silent death.
  ::signal(SIGXFSZ, SIG_IGN);
}

void ForgetInheritedCleanup() {
  for (FolderSlot& slot : gFolders) slot.state.store(0);
  for (std::atomic<pid_t>& slot : gWorkers) slot.store(0);
  for (std::atomic<pid_t>& slot : gOfficeProcesses) slot.store(0);
}

void RegisterWorker(pid_t pid) { Register(gWorkers, pid); }
void ForgetWorker(pid_t pid) { Forget(gWorkers, pid); }
void RegisterOfficeProcess(pid_t pid) { Register(gOfficeProcesses, pid); }
void ForgetOfficeProcess(pid_t pid) { Forget(gOfficeProcesses, pid); }

bool RemoveTree(const char* path) noexcept {
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT;
  EmptyFolder(dir, 0);
  ::close(dir);
  return ::rmdir(path) == 0;
}

ScratchFolder::ScratchFolder() {
  std::string pattern = TFileStream::TemporaryFolder() + "/qzrtf-XXXXXX";
  if (pattern.size() >= PATH_MAX) throw std::runtime_error("The temporary folder's name is too long: " + pattern);
  // Registered before it exists, so that no signal can come between making and registering it.
  FolderSlot* slot = nullptr;
  for (FolderSlot& s : gFolders) {
    int expected = 0;
    if (s.state.compare_exchange_strong(expected, 1)) {
      slot = &s;
      break;
    }
  }
  if (!slot) throw std::logic_error("too many scratch folders at once");
  std::memcpy(slot->path, pattern.c_str(), pattern.size() + 1);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  const bool made = ::mkdtemp(slot->path) != nullptr;
  const int err = errno;
  slot->state.store(made ? 2 : 0);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!made)
    throw std::runtime_error("Cannot create a folder in \"" + TFileStream::TemporaryFolder() + "\". " +
                             std::strerror(err));
  path_ = slot->path;
}

ScratchFolder::~ScratchFolder() {
  RemoveTree(path_.c_str());
  for (FolderSlot& slot : gFolders)
    if (slot.state.load() == 2 && path_ == slot.path) {
      slot.state.store(0);
      break;
    }
}

std::string ScratchFolder::MakeFolder(const std::string& name) const {
  const std::string path = path_ + "/" + name;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("Cannot create the folder \"" + path + "\". " + std::strerror(errno));
  return path;
}

}  // namespace qz::cli
