// A report of about 1 GB written by the command to standard output (`-o -`, read by a pipe to its
// end): the command's peak memory, which must stay under 64 MiB, and the report's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using qzbench::CommandPath;
using qzbench::Folder;

void BM_GigabyteToStandardOutput(benchmark::State& state) {
  const std::string cli = CommandPath();
  if (cli.empty()) {
    state.SkipWithError("the command qzrtf is not built beside the benchmarks");
    return;
  }
  Folder dir;
  // 10,000 rows, each repeating a stretch of 100 KB with two fields: about 1 GB.
  const int rows = 10000;
  {
    std::ofstream csv(dir.File("rows.csv"));
    csv << "Id,Name\n";
    for (int i = 0; i < rows; ++i) csv << i << ",Name " << i << "\n";
    std::ofstream t(dir.File("t.rtf"), std::ios::binary);
    t << "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\\\SCAN(A)\\\\\\par \\\\A:Id\\\\ \\\\A:Name\\\\ "
      << std::string(100 * 1024, 'x') << "\\\\ENDSCAN\\\\}";
  }
  const std::string tmpl = dir.File("t.rtf"), csvArg = "A=" + dir.File("rows.csv");
  long peakKiB = 0;
  int64_t reportBytes = 0;
  for (auto _ : state) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    std::vector<std::string> store{cli, tmpl, "-o", "-", "--csv", csvArg};
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // The reader: counts what arrives.
    int64_t got = 0;
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::read(pipe[0], buf.data(), buf.size())) > 0;) got += n;
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the command failed");
      return;
    }
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
    reportBytes = got;
  }
  state.counters["report_MiB"] = static_cast<double>(reportBytes) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024;
  state.counters["limit_MiB"] = 64;
}
BENCHMARK(BM_GigabyteToStandardOutput)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
