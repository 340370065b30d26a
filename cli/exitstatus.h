#pragma once
// The command's exit statuses and the messages that go with them.
#include <cstdio>
#include <string>

#include "cli/commandline.h"

namespace qz::cli {

constexpr int kExitSuccess = 0;
constexpr int kExitReportFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWarnings = 3;  // --check found warnings and no errors

// A mistake on the command line: the message and the usage line on stderr.
inline int UsageFailure(const std::string& message) {
  std::fprintf(stderr, "qzrtf: %s\n%s", message.c_str(), UsageLine().c_str());
  return kExitUsage;
}

// A report that failed: the reason on stderr (and, when the report tells it, the place on the line
// after it).
inline int ReportFailure(const std::string& message) {
  std::fprintf(stderr, "qzrtf: %s\n", message.c_str());
  return kExitReportFailed;
}

}  // namespace qz::cli
