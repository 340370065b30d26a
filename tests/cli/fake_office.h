#pragma once
// A stand-in for LibreOffice that the command starts through QZRTF_SOFFICE: it appends its
// arguments to a log, one line per start, waits as long as asked, then "converts" each RTF file by
// copying it into the --outdir with the extension of the --convert-to format. With FAIL set it
// writes an error and nothing else.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/tempdir.h"

namespace qz::test {

class FakeOffice {
public:
  // `folder`: where the program and its log are written.
  explicit FakeOffice(const std::string& folder, double seconds = 0, bool fail = false)
      : program_(folder + "/fake-soffice"), log_(folder + "/fake-soffice.log") {
    WriteFile(program_,
              "#!/bin/sh\n"
              "printf '%s\\n' \"$*\" >> '" + log_ + "'\n"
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

private:
  std::string program_, log_;
};

}  // namespace qz::test
