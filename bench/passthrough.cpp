// A 50 MB template without fields passed through the report, file to file, against `cat` copying
// the same file in the same run. Counters: the time of each and their ratio (report / cat), for the
// library (Execute) and, when it is built beside this program, the command; and the processor time
// of each (user and system), which a busy machine changes less than the elapsed time. A report is
// synced to the disk before it is put in place, which `cat` does not do: `cat_sync_ms` is cat's
// time with an fsync of its copy after it, the durable copy that a report is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch.h"
#include "platform/formatsettings.h"
#include "report/qzrtf.h"

extern char** environ;

namespace {

using namespace qz;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using qzbench::Folder;

// About `bytes` bytes of RTF without report fields: tables, formatted paragraphs, a picture's hex.
void WriteTemplate(const std::string& name, size_t bytes) {
  std::ofstream out(name, std::ios::binary);
  out << "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times;}}{\\colortbl;\\red255\\green0\\blue0;}\n";
  const std::string para = "\\pard\\plain\\f0\\fs24 Plain text with {\\b bold} and {\\i italic} words and \\'e9.\\par\n";
  for (size_t n = 0; n < bytes; n += para.size()) out << para;
  out << "}";
}

// The seconds a program takes, standard output to `outFile`; `cpu` grows by the processor time it
// used (user and system), which a busy machine changes less than the elapsed time.
double Run(const std::vector<std::string>& args, const std::string& outFile, double& cpu) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  std::vector<std::string> store = args;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return seconds;
}

// The seconds an fsync of the file `name` takes.
double SyncSeconds(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  const auto start = Clock::now();
  if (::fsync(fd) != 0) std::abort();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return seconds;
}

using qzbench::CommandPath;

void BM_PassThroughAgainstCat(benchmark::State& state) {
  SetProcessLocale("C");
  Folder dir;
  const std::string tmpl = dir.File("t.rtf");
  WriteTemplate(tmpl, static_cast<size_t>(state.range(0)) << 20);
  const std::string cli = CommandPath();
  TQzRTF report;
  report.SetInFile(Utf8ToString(tmpl));
  report.SetOutFile(Utf8ToString(dir.File("lib.rtf")));
  double cat = 0, catSync = 0, lib = 0, command = 0, catCpu = 0, libCpu = 0, commandCpu = 0;
  for (auto _ : state) {
    const double catSeconds = Run({"/bin/cat", tmpl}, dir.File("cat.rtf"), catCpu);
    cat += catSeconds;
    catSync += catSeconds + SyncSeconds(dir.File("cat.rtf"));
    const auto start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    report.Execute({});
    libCpu += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    lib += seconds;
    if (!cli.empty()) command += Run({cli, tmpl, "-o", dir.File("cli.rtf")}, "/dev/null", commandCpu);
    state.SetIterationTime(seconds);
  }
  if (fs::file_size(dir.File("lib.rtf")) != fs::file_size(tmpl)) state.SkipWithError("the report differs in size");
  const double n = static_cast<double>(state.iterations());
  state.counters["cat_ms"] = cat / n * 1000;
  state.counters["report_ms"] = lib / n * 1000;
  state.counters["report/cat"] = lib / cat;
  state.counters["cat_sync_ms"] = catSync / n * 1000;
  state.counters["report/cat_sync"] = lib / catSync;
  state.counters["cat_cpu_ms"] = catCpu / n * 1000;
  state.counters["report_cpu_ms"] = libCpu / n * 1000;
  if (!cli.empty()) {
    state.counters["command_ms"] = command / n * 1000;
    state.counters["command/cat"] = command / cat;
    state.counters["command/cat_sync"] = command / catSync;
    state.counters["command_cpu_ms"] = commandCpu / n * 1000;
  }
}
BENCHMARK(BM_PassThroughAgainstCat)->Arg(50)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
