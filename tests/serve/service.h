#pragma once
// The real service on a free loopback port, and a real HTTP client (curl) to talk to it.
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_cli.h"
#include "support/tempdir.h"

namespace qz::test {

// Runs a program (found on PATH) to its end; its exit status and standard output. Standard error
// goes to `errFile` when given.
struct ProgramResult {
  int exitCode = -1;
  std::string out;
};
inline ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& workDir = "") {
  TempDir io;
  const std::string outFile = io.File("out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, io.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  std::vector<std::string> store = args;
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramResult r;
  if (rc != 0) return r;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.out = ReadFile(outFile);
  return r;
}

// One HTTP exchange as curl saw it.
struct HttpResponse {
  int status = 0;  // 0: no answer
  std::string headers;
  std::string body;
  // The value of a header (the first of that name, its case ignored); empty when there is none.
  std::string Header(const std::string& name) const {
    std::smatch m;
    const std::regex re("(?:^|\n)" + name + ": *([^\r\n]*)", std::regex::icase);
    return std::regex_search(headers, m, re) ? m[1].str() : "";
  }
};

// The service, started with `args` after "serve --listen 127.0.0.1:0"; ended (SIGKILL) with the object.
class Service {
public:
  explicit Service(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    errFile_ = dir_.File("service.err");
    errFd_ = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> all{"serve", "--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    CliOptions opts;
    opts.stderrFd = errFd_;
    opts.env = std::move(env);
    process_ = std::make_unique<CliProcess>(all, opts);
    // The first line on stderr names the port.
    const std::regex listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      std::smatch m;
      const std::string err = Log();
      if (std::regex_search(err, m, listening)) port_ = std::stoi(m[1]);
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0) throw std::runtime_error("the service did not start: " + Log());
  }
  ~Service() {
    if (errFd_ >= 0) ::close(errFd_);
  }

  int Port() const { return port_; }
  pid_t Pid() const { return process_->Pid(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // What the service wrote to stderr so far.
  std::string Log() const { return ReadFile(errFile_); }
  // Sends SIGTERM and waits for the end; the exit status.
  int Terminate() {
    ::kill(process_->Pid(), SIGTERM);
    return process_->Wait().exitCode;
  }

  // One request with curl; `args` are curl's options for it (-F, -H, -X, --data-binary, ...).
  HttpResponse Request(const std::string& path, const std::vector<std::string>& args = {}) const {
    TempDir io;
    std::vector<std::string> all{"curl", "-s", "-o", io.File("body"), "-D", io.File("headers"), "-w", "%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(Url(path));
    const ProgramResult r = RunProgram(all);
    HttpResponse res;
    res.status = r.out.empty() ? 0 : std::stoi(r.out);
    res.headers = ReadFile(io.File("headers"));
    res.body = ReadFile(io.File("body"));
    return res;
  }

private:
  TempDir dir_;
  std::string errFile_;
  int errFd_ = -1;
  std::unique_ptr<CliProcess> process_;
  int port_ = 0;
};

// The processes whose parent is `pid`.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  while (const dirent* e = proc ? ::readdir(proc) : nullptr) {
    const std::string name = e->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile("/proc/" + name + "/stat");
    // pid (comm) state ppid ...: the name may hold spaces and brackets, so read after the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid) children.push_back(std::stoi(name));
  }
  if (proc) ::closedir(proc);
  return children;
}

// The worker processes of the service `pid` (its other children are the guards of its folders).
inline std::vector<pid_t> WorkersOf(pid_t pid) {
  std::vector<pid_t> workers;
  for (const pid_t child : ChildrenOf(pid)) {
    // Its arguments, each ended by a null byte.
    const std::string cmdline = ReadFile("/proc/" + std::to_string(child) + "/cmdline");
    if (cmdline.find(std::string("\0--worker\0", 10)) != std::string::npos) workers.push_back(child);
  }
  return workers;
}

}  // namespace qz::test
