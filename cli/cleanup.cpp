#include "cli/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "cli/commandline.h"
#include "cli/exitstatus.h"
#include "cli/progress.h"
#include "platform/streams.h"

namespace qz::cli {

namespace {

// Fixed storage that a signal handler may read.
struct FolderSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  char path[PATH_MAX] = {};
  std::atomic<pid_t> guard{0};   // the folder's guard
  std::atomic<int> socket{-1};   // the command's end of the guard's socket
};
// Set up before the program runs, not by code at its start that would touch every page of it.
constinit FolderSlot gFolders[8];

std::atomic<pid_t> gWorkers[kMaxJobs];

// Lets the guard of `slot` go and waits until it has ended what it runs and removed the folder.
// Async-signal-safe.
void EndGuard(FolderSlot& slot) noexcept {
  if (const int socket = slot.socket.exchange(-1); socket >= 0) ::close(socket);
  if (const pid_t guard = slot.guard.exchange(0); guard > 0)
    while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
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

// Stops the workers and LibreOffice and removes what the command made. Async-signal-safe.
void CleanUpOnSignal() noexcept {
  for (std::atomic<pid_t>& slot : gWorkers)
    if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, SIGTERM);
  for (FolderSlot& slot : gFolders)
    if (slot.state.load() == 2) EndGuard(slot);
  WaitForWorkers();
  for (FolderSlot& slot : gFolders)
    if (slot.state.load() == 2) RemoveTree(slot.path);
  RemoveTemporaryFiles();
  ClearProgressLineOnSignal();
}

extern "C" void OnTerminatingSignal(int sig) {
  const int savedErrno = errno;
  CleanUpOnSignal();
  errno = savedErrno;
  ::_exit(128 + sig);
}

// The message of the run time limit, made before the limit is set.
char gRunTimeMessage[160];
size_t gRunTimeMessageLength = 0;

extern "C" void OnRunTimeLimit(int) {
  CleanUpOnSignal();
  (void)!::write(STDERR_FILENO, gRunTimeMessage, gRunTimeMessageLength);
  ::_exit(kExitReportFailed);
}

// --- The guard of a scratch folder -------------------------------------------------------------
// It is a fork of a command that may have threads, so it makes only async-signal-safe calls and
// allocates nothing: requests are read into fixed storage that only a guard touches.

// A request: this header, then `bytes` bytes of strings each ended by '\0': the log file, `argc`
// arguments, `envc` environment entries.
struct RunRequest {
  uint32_t bytes;
  uint32_t argc;
  uint32_t envc;
  int32_t timeoutSeconds;
};
struct RunReply {
  int32_t kind;  // a GuardedOutcome::Kind
  int32_t value;
};
constexpr size_t kMaxRequestBytes = 256 * 1024;
constexpr size_t kMaxRequestStrings = 4096;
char gRequest[kMaxRequestBytes];
char* gStrings[kMaxRequestStrings + 3];  // the log, argv and envp, each list ended by nullptr

// The guard's end of its socket, moved to this descriptor.
constexpr int kGuardSocket = 3;

// Reads (or, on a socket, sends) exactly `n` bytes; false at the end or on an error.
bool ReadExactly(int fd, void* buffer, size_t n) noexcept {
  for (auto* p = static_cast<char*>(buffer); n > 0;) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool SendExactly(int fd, const void* buffer, size_t n) noexcept {
  for (auto* p = static_cast<const char*>(buffer); n > 0;) {
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int64_t NowMilliseconds() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Nap(long milliseconds) noexcept {
  const timespec t{0, milliseconds * 1000 * 1000};
  ::nanosleep(&t, nullptr);
}

// Kills the process group `group` and reaps every child: the program (still a zombie, so that its
// number cannot have gone to another group) and whatever it started and left (a subreaper's).
// A child that left the group and does not end is given up after five seconds.
void EndProgram(pid_t group) noexcept {
  ::kill(-group, SIGKILL);
  for (const int64_t until = NowMilliseconds() + 5000;;) {
    const pid_t done = ::waitpid(-1, nullptr, WNOHANG);
    if (done > 0) continue;
    if ((done < 0 && errno == ECHILD) || NowMilliseconds() > until) return;
    Nap(10);
  }
}

// In the program's process, before it becomes the program: a process group of its own, killed if
// the guard dies, every signal as the system sets it, standard input from /dev/null and standard
// output and error into the log. Tells an error through `report`.
[[noreturn]] void BecomeProgram(pid_t guard, const char* log, char** argv, char** envp, int report) noexcept {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != guard) ::_exit(127);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in >= 0 && out >= 0 && ::dup2(in, STDIN_FILENO) >= 0 && ::dup2(out, STDOUT_FILENO) >= 0 &&
      ::dup2(out, STDERR_FILENO) >= 0)
    ::execve(argv[0], argv, envp);
  const int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

// Runs the program of the request in gStrings and waits for it to end, for its time to be up or
// for the command to go (`gone`).
RunReply RunProgram(const char* log, char** argv, char** envp, int timeoutSeconds, bool& gone) noexcept {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {int32_t(GuardedOutcome::Kind::NotStarted), errno};
  const pid_t guard = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) BecomeProgram(guard, log, argv, envp, report[1]);
  const int forkError = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return {int32_t(GuardedOutcome::Kind::NotStarted), forkError};
  }
  ::setpgid(pid, pid);  // as the child does, whichever comes first
  int execError = 0;
  const bool failed = ReadExactly(report[0], &execError, sizeof execError);  // closed by exec: started
  ::close(report[0]);
  if (failed) {
    EndProgram(pid);
    return {int32_t(GuardedOutcome::Kind::NotStarted), execError};
  }
  const int64_t deadline = NowMilliseconds() + int64_t(timeoutSeconds) * 1000;
  RunReply reply{int32_t(GuardedOutcome::Kind::TimedOut), 0};
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      reply = {int32_t(GuardedOutcome::Kind::Exited), info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status};
      break;
    }
    if (NowMilliseconds() >= deadline) break;
    // The command sends nothing while it waits: its end readable means it has closed.
    pollfd p{kGuardSocket, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      gone = true;
      break;
    }
  }
  EndProgram(pid);
  return reply;
}

// The guard's life: takes requests until the command's end of the socket closes, then removes the
// folder.
[[noreturn]] void GuardFolder(int socket, const char* folder) noexcept {
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Nothing of the command's stays open here but the socket: no pipe that another process waits
  // to see closed, no file that should go.
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null, fd);
  ::dup2(socket, kGuardSocket);
  ::fcntl(kGuardSocket, F_SETFD, FD_CLOEXEC);
  if (::close_range(kGuardSocket + 1, ~0U, 0) != 0)
    for (int fd = kGuardSocket + 1; fd < 1024; ++fd) ::close(fd);
  // Every signal stays blocked, as it was for the fork: only the socket ends the guard.
  for (;;) {
    RunRequest request{};
    if (!ReadExactly(kGuardSocket, &request, sizeof request) || request.bytes == 0 || request.bytes > kMaxRequestBytes ||
        request.argc < 1 || request.argc + request.envc > kMaxRequestStrings ||
        !ReadExactly(kGuardSocket, gRequest, request.bytes))
      break;
    // The strings: the log, then the arguments and the environment, each list ended by nullptr.
    size_t strings = 0;
    for (size_t at = 0; at < request.bytes && strings <= request.argc + request.envc; ++strings) {
      gStrings[strings + (strings > request.argc ? 1 : 0)] = gRequest + at;
      while (at < request.bytes && gRequest[at] != '\0') ++at;
      ++at;
    }
    if (strings != 1 + request.argc + request.envc || gRequest[request.bytes - 1] != '\0') break;
    const char* log = gStrings[0];
    char** argv = gStrings + 1;
    char** envp = gStrings + request.argc + 2;
    argv[request.argc] = nullptr;
    envp[request.envc] = nullptr;
    bool gone = false;
    const RunReply reply = RunProgram(log, argv, envp, request.timeoutSeconds, gone);
    if (gone || !SendExactly(kGuardSocket, &reply, sizeof reply)) break;
  }
  RemoveTree(folder);
  ::_exit(0);
}

}  // namespace

void LimitRunTime(int seconds) {
  const int n = std::snprintf(gRunTimeMessage, sizeof gRunTimeMessage,
                              "qzrtf: The run did not finish within %d s (--max-time %d) and was ended\n", seconds, seconds);
  gRunTimeMessageLength = n > 0 ? std::min(static_cast<size_t>(n), sizeof gRunTimeMessage - 1) : 0;
  struct sigaction action {};
  action.sa_handler = OnRunTimeLimit;
  sigfillset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(static_cast<unsigned>(seconds));
}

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
  for (FolderSlot& slot : gFolders) {
    // The guard waits for every copy of the command's end of its socket to close.
    if (const int socket = slot.socket.exchange(-1); socket >= 0) ::close(socket);
    slot.guard.store(0);
    slot.state.store(0);
  }
  for (std::atomic<pid_t>& slot : gWorkers) slot.store(0);
}

void RegisterWorker(pid_t pid) {
  for (std::atomic<pid_t>& slot : gWorkers) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, pid)) return;
  }
  // More workers than slots cannot happen: -j is bounded by the table's size.
}

void ForgetWorker(pid_t pid) {
  for (std::atomic<pid_t>& slot : gWorkers) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

bool RemoveTree(const char* path) noexcept {
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT;
  EmptyFolder(dir, 0);
  ::close(dir);
  return ::rmdir(path) == 0;
}

ScratchFolder::ScratchFolder() : ScratchFolder(TFileStream::TemporaryFolder()) {}

ScratchFolder::ScratchFolder(const std::string& parent) {
  std::string pattern = parent + "/qzrtf-XXXXXX";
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
  slot_ = static_cast<size_t>(slot - gFolders);
  std::memcpy(slot->path, pattern.c_str(), pattern.size() + 1);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::string failure;
  int err = 0;
  int sockets[2];
  if (::mkdtemp(slot->path) == nullptr) {
    err = errno;
    failure = "Cannot create a folder in \"" + parent + "\". ";
  } else if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    err = errno;
  } else {
    // The guard starts with every signal blocked, and keeps them so.
    const pid_t guard = ::fork();
    if (guard == 0) {
      ::close(sockets[0]);
      GuardFolder(sockets[1], slot->path);
    }
    err = guard < 0 ? errno : 0;
    ::close(sockets[1]);
    if (guard > 0) {
      slot->guard.store(guard);
      slot->socket.store(sockets[0]);
    } else {
      ::close(sockets[0]);
    }
  }
  if (err != 0 && failure.empty()) {
    ::rmdir(slot->path);
    failure = "Cannot start a process to look after the folder \"" + std::string(slot->path) + "\". ";
  }
  slot->state.store(err == 0 ? 2 : 0);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) throw std::runtime_error(failure + std::strerror(err));
  path_ = slot->path;
}

ScratchFolder::~ScratchFolder() {
  FolderSlot& slot = gFolders[slot_];
  EndGuard(slot);
  RemoveTree(path_.c_str());
  slot.state.store(0);
}

GuardedOutcome ScratchFolder::Run(const GuardedProgram& program) const {
  std::string strings = program.logFile + '\0';
  for (const std::string& a : program.args) strings += a + '\0';
  for (const std::string& e : program.env) strings += e + '\0';
  const size_t count = program.args.size() + program.env.size();
  if (program.args.empty()) throw std::logic_error("a guarded program needs its path");
  if (strings.size() > kMaxRequestBytes || count > kMaxRequestStrings)
    throw std::runtime_error("The command line and environment of " + program.args[0] + " are too long to run it");
  const RunRequest request{static_cast<uint32_t>(strings.size()), static_cast<uint32_t>(program.args.size()),
                           static_cast<uint32_t>(program.env.size()), program.timeoutSeconds};
  const int socket = gFolders[slot_].socket.load();
  RunReply reply{};
  if (socket < 0 || !SendExactly(socket, &request, sizeof request) ||
      !SendExactly(socket, strings.data(), strings.size()) || !ReadExactly(socket, &reply, sizeof reply))
    throw std::runtime_error("Lost the process that runs " + program.args[0] + " for the folder \"" + path_ + "\"");
  return {static_cast<GuardedOutcome::Kind>(reply.kind), reply.value};
}

std::string ScratchFolder::MakeFolder(const std::string& name) const {
  const std::string path = path_ + "/" + name;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("Cannot create the folder \"" + path + "\". " + std::strerror(errno));
  return path;
}

}  // namespace qz::cli
