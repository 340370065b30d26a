#include "cli/servepool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "cli/checkcommand.h"
#include "cli/cleanup.h"
#include "cli/officeconvert.h"
#include "cli/reportsetup.h"
#include "cli/renderone.h"
#include "cli/serveconfine.h"
#include "report/diagnostics.h"
#include "platform/codepage.h"
#include "report/qzbasereport.h"
#include "report/qzrtf.h"

extern char** environ;

namespace qz::cli {

namespace {

// How long a request waits in the queue for a worker before the service answers 503.
constexpr auto kQueueWait = std::chrono::seconds(30);
// The longest message between the service and a worker.
constexpr size_t kMaxMessage = 65536;
// The exit status of a report's process that wrote its error into the folder.
constexpr int kExitReported = 3;

// Under AddressSanitizer the address space holds the shadow memory, terabytes of it: a limit on
// it would stop every allocation, so the memory limit is left out in such builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryLimitWorks = false;
#else
constexpr bool kMemoryLimitWorks = true;
#endif

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// "STATUS\nKIND\nPLACE\nTEXT": how a worker answers, and how a report's process leaves its error (the
// place is one line of JSON, or empty).
std::string EncodeOutcome(const JobOutcome& o) {
  std::string text = o.status == 200 ? o.document : o.message;
  const std::string place = o.place.size() > kMaxMessage / 2 ? std::string() : o.place;
  if (text.size() + place.size() > kMaxMessage - 64) text.resize(kMaxMessage - 64 - place.size());
  return std::to_string(o.status) + "\n" + o.kind + "\n" + place + "\n" + text;
}

std::optional<JobOutcome> DecodeOutcome(const std::string& text) {
  const size_t a = text.find('\n');
  const size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
  const size_t c = b == std::string::npos ? b : text.find('\n', b + 1);
  if (c == std::string::npos) return std::nullopt;
  JobOutcome o;
  try {
    o.status = std::stoi(text.substr(0, a));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  o.kind = text.substr(a + 1, b - a - 1);
  o.place = text.substr(b + 1, c - b - 1);
  (o.status == 200 ? o.document : o.message) = text.substr(c + 1);
  return o;
}

JobOutcome Failure(int status, std::string kind, std::string message) {
  JobOutcome o;
  o.status = status;
  o.kind = std::move(kind);
  o.message = std::move(message);
  return o;
}

std::string SizeText(int64_t bytes) {
  if (bytes % (1LL << 30) == 0) return std::to_string(bytes >> 30) + "G";
  if (bytes % (1LL << 20) == 0) return std::to_string(bytes >> 20) + "M";
  if (bytes % (1LL << 10) == 0) return std::to_string(bytes >> 10) + "K";
  return std::to_string(bytes);
}

std::string SignalText(int sig) { return "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")"; }

// ---------------------------------------------------------------------------------------------
// In a worker.

// The report's command line, as the service wrote it.
std::vector<std::string> ReadArguments(const std::string& folder) {
  const std::string text = ReadWhole(JobFolder::Arguments(folder));
  std::vector<std::string> args{"qzrtf"};
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(at, end - at));
  }
  return args;
}

// Leaves the outcome for the worker and ends the process.
[[noreturn]] void EndWith(const std::string& folder, const JobOutcome& o) {
  std::ofstream(JobFolder::Internal(folder) + "/error", std::ios::binary | std::ios::trunc) << EncodeOutcome(o);
  ::_exit(kExitReported);
}

// A process made for one report: limited, confined to the report's folder (the template, the
// pictures of the request and of --assets, nothing else of the machine's files), then the
// command's own rendering into the folder.
[[noreturn]] void MakeReport(const ServeOptions& opt, const std::string& folder) {
  ForgetInheritedCleanup();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  try {
    const std::vector<std::string> args = ReadArguments(folder);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const CommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    const std::string tmp = JobFolder::Internal(folder) + "/tmp";
    if ((::mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST) || ::chdir(folder.c_str()) != 0)
      throw std::runtime_error("Cannot prepare the folder of the report: " + std::string(std::strerror(errno)));
    ::setenv("TMPDIR", tmp.c_str(), 1);
    LimitResources(kMemoryLimitWorks ? opt.maxMemory : 0, opt.maxOutput);
    Confinement c;
    c.paths.push_back({folder, Confinement::Path::ReadWrite});
    c.paths.push_back({cl.templatePath, Confinement::Path::Read});
    if (opt.assets) c.paths.push_back({*opt.assets, Confinement::Path::Read});
    c.paths.push_back({CharsetModuleFolder(), Confinement::Path::Read});
    Confine(c);

    // Written as to standard output: the document is copied into the folder when complete, without
    // the sync that a file put in place gets (the service reads it at once and removes it).
    const int out = ::open(JobFolder::Rtf(folder).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0)
      throw std::runtime_error("Cannot write the report into its folder: " + std::string(std::strerror(errno)));
    ::close(out);
    // The template tools print what they found; errors in the template are their result.
    if (cl.action == CommandLine::Action::Check || cl.action == CommandLine::Action::Inspect) {
      cl.action == CommandLine::Action::Check ? CheckTemplate(cl) : InspectTemplate(cl);
      ::_exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    const std::unique_ptr<TQzRTF> report = MakeReport(cl);
    RunReport(cl, "-", *report);
    ::_exit(0);
  } catch (const UsageError& e) {
    EndWith(folder, Failure(400, "bad_request", e.what()));
  } catch (const std::bad_alloc&) {
  } catch (const EOutOfMemory&) {
  } catch (const Exception& e) {
    if (OutputLimitReached())
      EndWith(folder, Failure(413, "output_limit",
                              "the report is larger than --max-output allows (" + SizeText(opt.maxOutput) + ")"));
    JobOutcome o = Failure(422, "report_failed", e.what());
    if (const TQzErrorPlace* place = e.ErrorPlace()) o.place = PlaceToJson(*place);
    EndWith(folder, o);
  } catch (const std::exception& e) {
    if (OutputLimitReached())
      EndWith(folder, Failure(413, "output_limit",
                              "the report is larger than --max-output allows (" + SizeText(opt.maxOutput) + ")"));
    EndWith(folder, Failure(422, "report_failed", e.what()));
  }
  EndWith(folder, Failure(413, "memory_limit",
                          "the report needs more memory than --max-memory allows (" + SizeText(opt.maxMemory) + ")"));
}

// LibreOffice may read what the RTF links to (pictures and texts by file name): it is confined to
// the programs and settings it needs, the report's folder and its own profile.
Confinement OfficeConfinement(const std::string& folder, const std::string& officeDir) {
  using P = Confinement::Path;
  Confinement c;
  c.noNetwork = true;
  for (const char* dir : {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/opt"}) c.paths.push_back({dir, P::ReadExecute});
  for (const char* path : {"/etc/fonts", "/etc/ld.so.cache", "/etc/passwd", "/etc/group", "/etc/nsswitch.conf",
                           "/etc/localtime", "/etc/libreoffice", "/etc/papersize", "/etc/mime.types",
                           "/var/cache/fontconfig", "/var/lib/libreoffice", "/var/spool/libreoffice", "/proc", "/sys", "/dev/urandom", "/dev/random"})
    c.paths.push_back({path, P::Read});
  for (const char* path : {"/dev/null", "/dev/shm"}) c.paths.push_back({path, P::ReadWrite});
  // LibreOffice's pipe for its one instance is a socket in /tmp, whatever TMPDIR says.
  c.paths.push_back({"/tmp", P::MakeSocket});
  c.paths.push_back({folder, P::ReadWrite});
  c.paths.push_back({officeDir, P::ReadWrite});
  return c;
}

[[noreturn]] void ConvertReport(const std::string& folder, OutputFormat format, const std::string& officeDir,
                                int seconds) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  try {
    const std::string office = FindOffice(format);
    Confine(OfficeConfinement(folder, officeDir));
    const std::string outDir = JobFolder::Internal(folder) + "/converted";
    if (::mkdir(outDir.c_str(), 0700) != 0 && errno != EEXIST)
      throw OfficeError("Cannot create the folder \"" + outDir + "\". " + std::strerror(errno));
    // Made once confined, so that its guard, and LibreOffice, which the guard runs, are confined too;
    // the profile stays in the worker's folder for the next conversion.
    const ScratchFolder scratch(officeDir);
    OfficeConverter converter(office, scratch, seconds, officeDir);
    const std::string failure = converter.Convert({JobFolder::Rtf(folder)}, format, outDir).front();
    if (!failure.empty()) EndWith(folder, Failure(500, "conversion_failed", failure));
    ::_exit(0);
  } catch (const OfficeError& e) {
    const std::string message = e.what();
    const bool missing = message.find("needs LibreOffice") != std::string::npos;
    EndWith(folder, Failure(missing ? 501 : 500, missing ? "not_supported" : "conversion_failed", message));
  } catch (const std::exception& e) {
    EndWith(folder, Failure(500, "conversion_failed", e.what()));
  }
}

class JobRunner {
public:
  explicit JobRunner(const ServeOptions& options) : opt_(options) {}

  JobOutcome Make(const std::string& folder, OutputFormat format) {
    const auto start = std::chrono::steady_clock::now();
    JobOutcome o = InProcess(folder, [&] { MakeReport(opt_, folder); }, start + std::chrono::seconds(opt_.maxTimeSeconds));
    if (o.status == 200) o.document = JobFolder::Rtf(folder);
    if (o.status == 200 && format != OutputFormat::Rtf) {
      if (!officeDir_) officeDir_ = std::make_unique<ScratchFolder>();
      // LibreOffice's own time limit holds here (its guard stops it).
      o = InProcess(folder, [&] { ConvertReport(folder, format, officeDir_->Path(), opt_.maxTimeSeconds); }, std::nullopt);
      if (o.status == 200)
        o.document = OfficeConverter::ResultPath(JobFolder::Rtf(folder), format, JobFolder::Internal(folder) + "/converted");
    }
    return o;
  }

private:
  // Runs `work` in a process of its own and waits for it until `deadline`.
  template <class Work>
  JobOutcome InProcess(const std::string& folder, Work work, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return Failure(503, "busy", std::string("Cannot start a process for the report: ") + std::strerror(errno));
    if (pid == 0) work();
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool late = false;
    for (;;) {
      int timeout = -1;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      if (pidfd < 0) {
        // Without pidfd (before Linux 5.3) the wait is a poll of the child.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) break;
        if (deadline && timeout == 0) { late = true; break; }
        const timespec tick{0, 2 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
        continue;
      }
      pollfd p{pidfd, POLLIN, 0};
      const int n = ::poll(&p, 1, timeout);
      if (n > 0) break;
      if (n == 0) { late = true; break; }
      if (errno != EINTR) break;
    }
    if (late) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
    if (late)
      return Failure(413, "time_limit", "the report took longer than --max-time allows (" +
                                            std::to_string(opt_.maxTimeSeconds) + " s)");
    if (WIFSIGNALED(status))
      return Failure(500, "crashed", "the process making the report ended by " + SignalText(WTERMSIG(status)));
    if (WEXITSTATUS(status) == 0) {
      JobOutcome ok;
      ok.status = 200;
      return ok;
    }
    if (WEXITSTATUS(status) == kExitReported)
      if (std::optional<JobOutcome> o = DecodeOutcome(ReadWhole(JobFolder::Internal(folder) + "/error"))) return *o;
    return Failure(500, "crashed", "the process making the report ended with status " + std::to_string(WEXITSTATUS(status)));
  }

  const ServeOptions& opt_;
  std::unique_ptr<ScratchFolder> officeDir_;  // LibreOffice's profile, made once per worker
};

}  // namespace

int RunWorker(const ServeOptions& options) {
  constexpr int kSocket = 3;
  // A worker whose service is gone stops.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) return 1;
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(kSocket, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
    std::fprintf(stderr, "qzrtf: serve --worker is started by qzrtf serve itself\n");
    return 2;
  }
  // What every report would otherwise load again after its fork: the time zone and the default
  // code page's tables.
  ::tzset();
  TCodePage::Current();
  JobRunner runner(options);
  std::vector<char> buffer(kMaxMessage);
  for (;;) {
    const ssize_t n = ::recv(kSocket, buffer.data(), buffer.size(), 0);
    if (n == 0) return 0;  // the service closed its end
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    const std::string message(buffer.data(), static_cast<size_t>(n));
    const size_t nl = message.find('\n');
    const std::string folder = message.substr(0, nl);
    const std::string formatName = nl == std::string::npos ? "rtf" : message.substr(nl + 1);
    OutputFormat format = OutputFormat::Rtf;
    for (OutputFormat f : {OutputFormat::Pdf, OutputFormat::Docx, OutputFormat::Odt})
      if (Lower(FormatName(f)) == formatName) format = f;
    const std::string reply = EncodeOutcome(runner.Make(folder, format));
    while (::send(kSocket, reply.data(), reply.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }
}

// ---------------------------------------------------------------------------------------------
// In the service.

WorkerPool::WorkerPool(const ServeOptions& o, int workers, int queue) : queue_(queue) {
  workerArgs_ = {"qzrtf", "serve", "--worker", "--max-time", std::to_string(o.maxTimeSeconds), "--max-output",
                 std::to_string(o.maxOutput), "--max-memory", std::to_string(o.maxMemory)};
  if (o.assets) workerArgs_.insert(workerArgs_.end(), {"--assets", *o.assets});
  workers_.resize(static_cast<size_t>(workers));
  for (Worker& w : workers_) Start(w);
}

WorkerPool::~WorkerPool() {
  for (Worker& w : workers_) Stop(w);
}

void WorkerPool::Start(Worker& w) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
    throw std::runtime_error(std::string("Cannot make a socket for a worker: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (std::string& a : workerArgs_) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    throw std::runtime_error(std::string("Cannot start a worker: ") + std::strerror(rc));
  }
  w.pid = pid;
  w.socket = sv[0];
  w.busy = false;
}

void WorkerPool::Stop(Worker& w) {
  if (w.socket >= 0) ::close(w.socket);  // the worker ends when it reads the end
  w.socket = -1;
  if (w.pid <= 0) return;
  // A worker still making a report is given its time limit and a little more.
  for (int ticks = 0;; ++ticks) {
    const pid_t done = ::waitpid(w.pid, nullptr, WNOHANG);
    if (done == w.pid || (done < 0 && errno != EINTR)) break;
    if (ticks == 200) ::kill(w.pid, SIGTERM);
    if (ticks == 400) ::kill(w.pid, SIGKILL);
    const timespec tick{0, 50 * 1000 * 1000};
    ::nanosleep(&tick, nullptr);
  }
  w.pid = 0;
}

int WorkerPool::Busy() const {
  std::lock_guard lock(mutex_);
  int busy = 0;
  for (const Worker& w : workers_) busy += w.busy;
  return busy;
}

int WorkerPool::Queued() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

int WorkerPool::Restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

JobOutcome WorkerPool::Run(const std::string& folder, OutputFormat format) {
  Worker* worker = nullptr;
  {
    std::unique_lock lock(mutex_);
    auto take = [&] {
      for (Worker& w : workers_)
        if (!w.busy && w.socket >= 0) return worker = &w, true;
      return false;
    };
    if (!take()) {
      const std::string busy = "all " + std::to_string(workers_.size()) + " workers are busy";
      if (waiting_ >= queue_)
        return Failure(503, "busy", busy + " and " + std::to_string(waiting_) + " requests wait; try again shortly");
      ++waiting_;
      const bool got = freed_.wait_for(lock, kQueueWait, take);
      --waiting_;
      if (!got) return Failure(503, "busy", busy + "; no worker came free in time, try again shortly");
    }
    worker->busy = true;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string message = folder + "\n" + Lower(FormatName(format));
  std::vector<char> buffer(kMaxMessage);
  std::optional<JobOutcome> outcome;
  // A worker that ended while it waited takes no report: a new one takes its place and the report.
  for (int attempt = 0; attempt < 2 && !outcome; ++attempt) {
    ssize_t n = -1;
    const bool sent =
        ::send(worker->socket, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    if (sent)
      while ((n = ::recv(worker->socket, buffer.data(), buffer.size(), 0)) < 0 && errno == EINTR) {
      }
    if (n > 0) outcome = DecodeOutcome(std::string(buffer.data(), static_cast<size_t>(n)));
    if (outcome) break;
    std::lock_guard lock(mutex_);
    Stop(*worker);
    ++restarts_;
    try {
      Start(*worker);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qzrtf serve: %s\n", e.what());
      break;
    }
    if (sent) break;  // it ended while making the report: that report is not made again
  }
  std::lock_guard lock(mutex_);
  if (!outcome) outcome = Failure(500, "crashed", "the worker making the report ended unexpectedly");
  worker->busy = false;
  freed_.notify_one();
  outcome->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return *outcome;
}

}  // namespace qz::cli
