// Fuzz target: the command's option parser. The bytes are the arguments after the program name,
// separated by NUL bytes. A malformed command line must end in UsageError (exit status 2), never in
// another exception (which the command would not catch), a crash or undefined behaviour.
#include <string>
#include <vector>

#include "cli/commandline.h"
#include "fuzz/fuzz_support.h"

using namespace qz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess();
  std::vector<std::string> args{"qzrtf"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() || size == 0) args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  try {
    const cli::CommandLine cl = cli::ParseCommandLine(static_cast<int>(args.size()), argv.data());
    if (cl.action == cli::CommandLine::Action::Render && cl.templatePath.empty()) __builtin_trap();
  } catch (const cli::UsageError& e) {
    if (std::string(e.what()).empty()) __builtin_trap();
  }
  return 0;
}
