/*
 * Runs a private PostgreSQL server for the test process by driving initdb, cp and pg_ctl as child
 * programs. Start finds the binaries, makes a temporary folder, copies a shared template cluster
 * into it and launches the postmaster there; Stop shuts that down and deletes the folder. The
 * GoogleTest environment and the exit handler both go through the single PgServer, while the
 * signal handler uses only gPostmaster. The SQL helpers need the server running and reach it
 * through Conninfo.
 */
#include "pg/pgserver.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "data/pgdataset.h"
#include "support/tempdir.h"

extern char** environ;

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// The postmaster's process id, for the signal handler: a fatal signal stops the server at once.
volatile sig_atomic_t gPostmaster = 0;

struct Outcome {
  int status = -1;  // exit status, -1 when the program did not run or ended by a signal
  std::string output;
};

// Runs `argv` (found on PATH) with its output in `logFile`, and waits for it.
Outcome Run(const std::vector<std::string>& argv, const std::string& logFile) {
  // The pointers refer to the strings in `argv`, which must stay unchanged until the spawn; the
  // null pointer ends the list.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so this must follow the open: stderr then joins
  // the log instead of the inherited stdout.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  // posix_spawnp returns its error number. The status stays -1, so a caller's test for a non-zero
  // status catches this case too.
  if (rc != 0) {
    outcome.output = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return outcome;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.output = ReadFile(logFile);
  return outcome;
}

// The folder of initdb and pg_ctl: pg_config's, else the newest of /usr/lib/postgresql/*/bin.
std::string ServerBinaries() {
  if (FILE* p = ::popen("pg_config --bindir 2>/dev/null", "r")) {
    char line[4096] = {};
    bool read = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    std::string dir = read ? std::string(line) : std::string();
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
    // Both tools are checked because pg_config can be installed without the server programs; the
    // scan below then gets its turn.
    if (!dir.empty() && fs::exists(fs::path(dir) / "initdb") && fs::exists(fs::path(dir) / "pg_ctl")) return dir;
  }
  std::string best;
  int bestVersion = -1;
  std::error_code ec;
  // With `ec`, a missing folder yields an empty loop rather than an exception, and the empty
  // result makes Start fail with a message.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    // Versions compare as numbers, so 16 beats 9, which a string comparison would reverse. A name
    // without leading digits counts as 0.
    int version = std::atoi(entry.path().filename().c_str());
    if (version > bestVersion && fs::exists(entry.path() / "bin" / "initdb")) {
      bestVersion = version;
      best = (entry.path() / "bin").string();
    }
  }
  return best;
}

void StopAtSignal(int sig) {
  // The test for a positive id matters: kill with 0 would signal the whole process group.
  // Restoring the default action and raising again lets the process still end by the original
  // signal.
  if (gPostmaster > 0) ::kill(static_cast<pid_t>(gPostmaster), SIGQUIT);  // immediate shutdown
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Does nothing after a normal tear-down, since Stop returns at once when the server is not
// running.
void StopAtExit() { PgServer::Instance().Stop(); }

class PgEnvironment : public ::testing::Environment {
public:
  void SetUp() override { PgServer::Instance().Start(); }
  void TearDown() override { PgServer::Instance().Stop(); }
};

// Initialising this variable registers the environment before main runs the tests; GoogleTest owns
// and deletes the object.
[[maybe_unused]] ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace

PgServer& PgServer::Instance() {
  static PgServer server;
  return server;
}

bool PgServer::Start() {
  // A failure is final: error_ is not cleared, so later calls return false without trying again.
  if (running_ || !error_.empty()) return running_;
  auto fail = [&](const std::string& why) {
    error_ = why;
    return false;
  };
  bin_ = ServerBinaries();
  if (bin_.empty()) return fail("no PostgreSQL server binaries (pg_config --bindir, /usr/lib/postgresql/*/bin); run scripts/setup.sh");

  // The server refuses to run as root: then it runs as an unprivileged user that owns its folder.
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) return fail("running as root, and there is no user 'nobody' to run the server as");
    user_ = "nobody";
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  // A short path: the socket's name must fit in 107 bytes.
  std::string pattern = "/tmp/qzpg-XXXXXX";
  // mkdtemp replaces the X characters in place, so `pattern` holds the real name afterwards. The
  // folder is open to its owner only, hence the chown that follows.
  if (!::mkdtemp(pattern.data())) return fail(std::string("mkdtemp failed: ") + std::strerror(errno));
  dir_ = pattern;
  if (::chown(dir_.c_str(), uid, gid) != 0) return fail("cannot give " + dir_ + " to the server's user: " + std::strerror(errno));
  const std::string data = dir_ + "/data", log = dir_ + "/server.log", tool = dir_ + "/tool.log";

  // The template cluster, made once per server version and user.
  const std::string cluster = "/tmp/qzrtf-pg-cluster-" + std::to_string(uid) + "-" +
                              std::to_string(std::hash<std::string>{}(bin_) % 1000000);
  if (!fs::exists(cluster + "/PG_VERSION")) {
    const std::string fresh = dir_ + "/fresh";
    Outcome init = Run(AsUser({bin_ + "/initdb", "-D", fresh, "-A", "trust", "-U", "postgres", "-E", "UTF8",
                               "--locale=C", "--no-sync"}),
                       tool);
    if (init.status != 0) return fail("initdb failed:\n" + init.output);
    std::error_code ec;
    // initdb worked in a private folder, so the template appears under its shared name only when
    // complete. If another process won, the rename fails on the non-empty target and this copy is
    // discarded.
    fs::rename(fresh, cluster, ec);  // another test process may have made it first
    if (ec) fs::remove_all(fresh, ec);
  }
  // -a keeps owner and permissions, which the server checks on its data directory before it
  // starts.
  Outcome copy = Run(AsUser({"cp", "-a", cluster, data}), tool);
  if (copy.status != 0) return fail("cannot copy the template cluster " + cluster + ":\n" + copy.output);

  // -w waits up to 120 seconds until the server is ready; -k puts the socket into dir_, and -F
  // turns fsync off for speed.
  Outcome start = Run(AsUser({bin_ + "/pg_ctl", "-D", data, "-l", log, "-w", "-t", "120", "-o",
                              "-k " + dir_ + " -c listen_addresses='' -F", "start"}),
                      tool);
  if (start.status != 0) return fail("pg_ctl start failed:\n" + start.output + "\nserver log:\n" + ReadFile(log));
  // The first line of postmaster.pid is the process id. If it cannot be read, pid is 0 and the
  // signal handler sends nothing.
  std::ifstream pidFile(data + "/postmaster.pid");
  long pid = 0;
  pidFile >> pid;
  gPostmaster = static_cast<sig_atomic_t>(pid);
  running_ = true;
  // Registered after the PgServer was constructed, so at exit it runs before that object's
  // destructor.
  std::atexit(StopAtExit);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, StopAtSignal);
  return true;
}

void PgServer::Stop() {
  if (!running_) return;
  running_ = false;
  Outcome stop = Run(AsUser({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}),
                     dir_ + "/tool.log");
  // When pg_ctl fails, the postmaster is asked directly for the same immediate shutdown.
  if (stop.status != 0 && gPostmaster > 0) ::kill(static_cast<pid_t>(gPostmaster), SIGQUIT);
  gPostmaster = 0;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<std::string> PgServer::AsUser(std::vector<std::string> argv) const {
  // The "--" keeps runuser from taking options such as -D as its own.
  if (!user_.empty()) argv.insert(argv.begin(), {"runuser", "-u", user_, "--"});
  return argv;
}

// libpq takes a host that begins with a slash as the folder of a Unix socket.
std::string PgServer::Conninfo(const std::string& database) const {
  return "host=" + dir_ + " user=postgres dbname=" + database;
}

void PgExecute(const std::string& sql, const std::string& database) {
  // The assertion returns from this function only, so the caller goes on after a failure;
  // PgFreshDatabase still returns its name then.
  QZ_REQUIRE_PG_SERVER();
  try {
    TQzPgDataSet::ExecuteScript(PgServer::Instance().Conninfo(database), sql);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
}

std::string PgFreshDatabase() {
  static int databases = 0;
  const std::string name = "test" + std::to_string(++databases);
  PgExecute("CREATE DATABASE " + name);
  return name;
}

}  // namespace qz::test
