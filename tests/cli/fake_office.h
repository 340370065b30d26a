#pragma once
// A stand-in for LibreOffice that the command starts through QZRTF_SOFFICE: it appends its
// arguments to a log, one line per start, and its process id to another, waits as long as asked (in
// a child process, as LibreOffice works in one), then "converts" each RTF file by copying it into
// the --outdir with the extension of the --convert-to format. With FAIL set it writes an error and
// nothing else.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"

namespace qz::test {

class FakeOffice {
public:
  // `folder`: where the program and its log are written.
  explicit FakeOffice(const std::string& folder, double seconds = 0, bool fail = false)
      : program_(folder + "/fake-soffice"), log_(folder + "/fake-soffice.log"), pids_(folder + "/fake-soffice.pids") {
    WriteFile(program_,
              "#!/bin/sh\n"
              "printf '%s\\n' \"$*\" >> '" + log_ + "'\n"
              "echo $$ >> '" + pids_ + "'\n"
              "sleep " + std::to_string(seconds) + "\n" +
              (fail ? "echo 'Error: source file could not be loaded' >&2; exit 1\n" : "") +
              "outdir= ext= prev=\n"
              "for a in \"$@\"; do\n"
              "  case \"$prev\" in --outdir) outdir=$a;; --convert-to) ext=${a%%:*};; esac\n"
              "  prev=$a\n"
              "done\n"
              "for a in \"$@\"; do\n"
              "  case \"$a\" in *.rtf) cp \"$a\" \"$outdir/$(basename \"$a\" .rtf).$ext\";; esac\n"
              "done\n");
    ::chmod(program_.c_str(), 0755);
  }

  // The environment variable that makes the command use it.
  std::string Env() const { return "QZRTF_SOFFICE=" + program_; }
  // The arguments of each start.
  std::vector<std::string> Starts() const {
    std::vector<std::string> starts;
    const std::string log = ReadFile(log_);
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
      starts.push_back(log.substr(at, end - at));
    return starts;
  }

  // The process id of each start, once it has started.
  std::vector<int> Pids() const {
    std::vector<int> pids;
    std::ifstream in(pids_);
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  // Waits until the stand-in has started; its process id, -1 when it has not started in a minute.
  int WaitForStart() const {
    for (int i = 0; i < 6000; ++i) {
      if (const std::vector<int> pids = Pids(); !pids.empty()) return pids.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

private:
  std::string program_, log_, pids_;
};

// How many processes of the process group `group` are alive (zombies, which wait only for their
// parent to notice, are not).
inline int LiveProcessesInGroup(int group) {
  int live = 0;
  std::error_code ec;  // processes come and go while the folder is read
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    // Read with stdio, which reports a process that ends meanwhile as a failed read, not by throwing.
    char line[1024] = {};
    FILE* in = std::fopen((it->path() / "stat").c_str(), "r");
    if (!in) continue;
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    // pid (comm) state ppid pgrp ...: the name may hold anything, so the fields after its last ')'.
    const std::string stat = read ? line : "";
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group &&
        state != 'Z' && state != 'X')
      ++live;
  }
  return live;
}

}  // namespace qz::test
