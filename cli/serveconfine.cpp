/*
 * Restricts the calling process for good, with Landlock for the files it can open and rlimits for
 * memory and file size. Confine asks ConfinementVersion what the kernel supports, builds a ruleset
 * from that version's rights, adds a rule for each path it can open and then applies the set to
 * itself. The file size limit works through a signal handler that sets a flag, which
 * OutputLimitReached reads once a write has failed.
 */
#include "cli/serveconfine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <linux/landlock.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qz::cli {

namespace {

// Access rights of the kernel's later versions, which older headers do not name.
constexpr uint64_t kRefer = 1ULL << 13;       // version 2
constexpr uint64_t kTruncate = 1ULL << 14;    // version 3
constexpr uint64_t kIoctlDev = 1ULL << 15;    // version 5
constexpr uint64_t kBindTcp = 1ULL << 0;      // version 4, network
constexpr uint64_t kConnectTcp = 1ULL << 1;

// The ruleset's attributes as the latest kernels take them; older ones read only a prefix.
struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;
};

constexpr uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kExecute = LANDLOCK_ACCESS_FS_EXECUTE;

// The kernel refuses a ruleset that names rights it does not know, so later bits are added by
// version: version 1 gives bits 0 to 12, version 3 gives bits 0 to 14.
uint64_t HandledFs(int version) {
  uint64_t all = (1ULL << 13) - 1;
  if (version >= 2) all |= kRefer;
  if (version >= 3) all |= kTruncate;
  if (version >= 5) all |= kIoctlDev;
  return all;
}

// The rights that make sense on a file rather than a folder.
uint64_t FileRights(int version) {
  uint64_t r = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE;
  if (version >= 3) r |= kTruncate;
  if (version >= 5) r |= kIoctlDev;
  return r;
}

// Written in a signal handler, hence the type. It is not reset, so it holds for the rest of the
// process.
volatile sig_atomic_t gFileSizeExceeded = 0;

extern "C" void OnFileSizeExceeded(int) { gFileSizeExceeded = 1; }

// The message ends with the current errno, so a caller without a failed system call behind it must
// set errno first.
[[noreturn]] void Refused(const std::string& what) {
  throw std::runtime_error("Cannot confine the worker process (" + what + "): " + std::strerror(errno));
}

}  // namespace

int ConfinementVersion() {
  const long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return v > 0 ? static_cast<int>(v) : 0;
}

void Confine(const Confinement& c) {
  const int version = ConfinementVersion();
  if (version == 0) {
    errno = ENOSYS;
    Refused("Landlock");
  }
  // A handled right is denied unless a rule grants it. No network rule is added below, so handling
  // both TCP rights denies every bind and connect; before version 4 they stay unrestricted.
  RulesetAttr attr{HandledFs(version), version >= 4 && c.noNetwork ? (kBindTcp | kConnectTcp) : 0};
  const size_t attrSize = version >= 4 ? sizeof attr : sizeof attr.handledAccessFs;
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, attrSize, 0));
  if (ruleset < 0) Refused("ruleset");
  for (const Confinement::Path& p : c.paths) {
    const int fd = ::open(p.path.c_str(), O_PATH | O_CLOEXEC);
    // A path that cannot be opened gets no rule and so stays denied.
    if (fd < 0) continue;
    struct stat st {};
    ::fstat(fd, &st);
    uint64_t rights = kRead;
    // A rule may grant only rights the ruleset handles, so "everything but execute" is derived
    // from the same version.
    if (p.access == Confinement::Path::ReadWrite) rights = HandledFs(version) & ~kExecute;
    if (p.access == Confinement::Path::ReadExecute) rights = kRead | kExecute;
    if (p.access == Confinement::Path::MakeSocket) rights = LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_REMOVE_FILE;
    // The kernel rejects a rule that gives folder rights to a file. For a ReadWrite file at
    // version 3 this leaves read, write and truncate.
    if (!S_ISDIR(st.st_mode)) rights &= FileRights(version);
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights;
    rule.parent_fd = fd;
    const long rc = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    ::close(fd);
    if (rc != 0) Refused(p.path);
  }
  // Must come before the restriction: without it the kernel refuses landlock_restrict_self to an
  // unprivileged process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Refused("no new privileges");
  if (::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) Refused("restrict");
  ::close(ruleset);
}

std::string CharsetModuleFolder() {
  if (const char* path = std::getenv("GCONV_PATH"); path && *path) return path;
  // Beside the C library: /usr/lib/x86_64-linux-gnu/gconv for /usr/lib/x86_64-linux-gnu/libc.so.6.
  Dl_info info{};
  // The address of iconv_open leads to the library file that holds it, whose folder is then cut
  // off at the last slash.
  if (::dladdr(reinterpret_cast<void*>(&iconv_open), &info) == 0 || !info.dli_fname) return "";
  std::string lib = info.dli_fname;
  const size_t slash = lib.rfind('/');
  return slash == std::string::npos ? "" : lib.substr(0, slash) + "/gconv";
}

void LimitResources(int64_t maxMemory, int64_t maxFileSize) {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // Soft and hard limits are set alike, so an unprivileged process cannot raise them again.
  if (maxMemory > 0) {
    const rlimit as{static_cast<rlim_t>(maxMemory), static_cast<rlim_t>(maxMemory)};
    ::setrlimit(RLIMIT_AS, &as);
  }
  if (maxFileSize > 0) {
    const rlimit fsize{static_cast<rlim_t>(maxFileSize), static_cast<rlim_t>(maxFileSize)};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    // The write past the limit fails with EFBIG; the signal only notes that it happened.
    struct sigaction action {};
    // With the default action SIGXFSZ would end the process before it could report the limit.
    action.sa_handler = OnFileSizeExceeded;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
  }
}

bool OutputLimitReached() { return gFileSizeExceeded != 0; }

}  // namespace qz::cli
