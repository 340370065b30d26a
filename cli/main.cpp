// qzrtf: fills an RTF template from the command line, or checks or inspects one. Exit status 0 on
// success, 1 when the report fails, 2 for a usage error, 3 when --check found only warnings,
// 128 + N when ended by signal N.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/checkcommand.h"
#include "cli/cleanup.h"
#include "cli/commandline.h"
#include "cli/exitstatus.h"
#include "cli/rendereach.h"
#include "cli/renderone.h"
#include "cli/serve.h"

// The build passes the project's version; the fallback keeps a bare compile working.
#ifndef QZ_VERSION
#define QZ_VERSION "0.1.0"
#endif

namespace qz::cli {
namespace {

// Writes all of `text` to standard output; false (errno set) when it does not take every byte.
bool WriteStandardOutput(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// --help and --version: their text to standard output, which may fail like any other write.
int PrintText(const std::string& text, const char* what) {
  if (WriteStandardOutput(text)) return kExitSuccess;
  return ReportFailure(std::string("Cannot write the ") + what + " to standard output: " + std::strerror(errno));
}

// A standard descriptor that is closed is opened on /dev/null the wrong way round, so that files the
// command opens never take its number and writing to it (or reading from it) fails as it would closed.
void GuardStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace
}  // namespace qz::cli

int main(int argc, char** argv) {
  using namespace qz::cli;
  GuardStandardDescriptors();
  InstallSignalHandlers();
  // `qzrtf serve ...` is the service; a template named "serve" is given as ./serve.
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) return Serve(argc - 1, argv + 1);
  CommandLine cl;
  try {
    cl = ParseCommandLine(argc, argv);
  } catch (const UsageError& e) {
    return UsageFailure(e.what());
  }
  switch (cl.action) {
    case CommandLine::Action::Help:
      return PrintText(HelpText(), "help");
    case CommandLine::Action::Version:
      return PrintText(std::string("qzrtf ") + QZ_VERSION + "\n", "version");
    case CommandLine::Action::Check:
      return CheckTemplate(cl);
    case CommandLine::Action::Inspect:
      return InspectTemplate(cl);
    case CommandLine::Action::Render:
      break;
  }
  if (cl.maxTimeSeconds > 0) LimitRunTime(cl.maxTimeSeconds);
  return cl.each ? RenderEach(cl) : RenderOne(cl);
}
