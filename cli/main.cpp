// qzrtf: fills an RTF template from the command line. Exit status 0 on success, 1 when the report
// fails, 2 for a usage error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commandline.h"
#include "common/conscom.h"
#include "data/csvdataset.h"
#include "data/jsondataset.h"
#include "data/pgdataset.h"
#include "data/sqlitedataset.h"
#include "platform/codepage.h"
#include "platform/formatsettings.h"
#include "platform/streams.h"
#include "report/qzrtf.h"

// The build passes the project's version; the fallback keeps a bare compile working.
#ifndef QZ_VERSION
#define QZ_VERSION "0.1.0"
#endif

namespace qz::cli {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitReportFailed = 1;
constexpr int kExitUsage = 2;

int UsageFailure(const std::string& message) {
  std::fprintf(stderr, "qzrtf: %s\n%s", message.c_str(), UsageLine().c_str());
  return kExitUsage;
}

int ReportFailure(const std::string& message) {
  std::fprintf(stderr, "qzrtf: %s\n", message.c_str());
  return kExitReportFailed;
}

std::string ErrnoText() { return std::strerror(errno); }

// All of standard input; raises EReadError when it cannot be read, EIOError when it is too large
// for a template.
ByteArray ReadWhole(int fd, const std::string& name) {
  ByteArray bytes;
  uint8_t chunk[65536];
  try {
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n == 0) return bytes;
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EReadError("Cannot read the template from " + name + ": " + ErrnoText());
      }
      const int64_t size = static_cast<int64_t>(bytes.size()) + n;
      if (size > TQzTemplateChannel::kMaxTemplateSize)
        throw EIOError(TQzTemplateChannel::TooLargeText(Utf8ToString(name), size));
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("out of memory while reading the template from " + name);
  }
}

// The template when it can be read only once (standard input, a pipe such as <(...)): read here,
// so that its code page is taken from the same bytes the report gets. Nothing for other files.
std::optional<ByteArray> ReadOnceOnlyTemplate(const std::string& path) {
  if (path == "-") return ReadWhole(STDIN_FILENO, "standard input");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EReadError("Cannot read the template from " + path + ": " + ErrnoText());
  try {
    ByteArray bytes = ReadWhole(fd, path);
    ::close(fd);
    return bytes;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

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
  return ReportFailure(std::string("Cannot write the ") + what + " to standard output: " + ErrnoText());
}

// The RTF character set that matches a Windows code page, so that readers such as LibreOffice take
// the template's bytes in the right alphabet (the engine's own default, 1, is not understood by all).
uint8_t CharsetForCodePage(int codePage) {
  switch (codePage) {
    case 1250: return 238;
    case 1251: return 204;
    case 1253: return 161;
    case 1254: return 162;
    case 1255: return 177;
    case 1256: return 178;
    case 1257: return 186;
    case 1258: return 163;
    case 874: return 222;
    case 932: return 128;
    case 936: return 134;
    case 949: return 129;
    case 950: return 136;
    default: return 0;
  }
}

void ApplySettings(const CommandLine& cl, TQzRTF& report) {
  if (cl.lang) report.Lang = *cl.lang;
  report.Charset = cl.charset ? *cl.charset : CharsetForCodePage(TCodePage::Current().Number());
  if (cl.unicode) report.UnicodeByDefault = true;
  if (cl.trueText) report.TrueValue = *cl.trueText;
  if (cl.falseText) report.FalseValue = *cl.falseText;
  for (const auto& [option, on] : cl.options) on ? report.Options.Include(option) : report.Options.Exclude(option);
}

// Raises the report's own error for a name given twice.
void CreateVariables(const CommandLine& cl, TQzRTF& report) {
  for (const VariableArg& var : cl.variables) {
    const String name = Utf8ToString(var.name);
    if (const auto* text = std::get_if<String>(&var.value))
      report.CreateVar(StringView(name), StringView(*text));
    else if (const auto* number = std::get_if<Extended>(&var.value))
      report.CreateVar(StringView(name), *number);
    else if (const auto* flag = std::get_if<bool>(&var.value))
      report.CreateVar(StringView(name), *flag);
    else if (const auto* date = std::get_if<DateValue>(&var.value))
      report.CreateVar(StringView(name), date->value, date->ignoreTime);
  }
}

// Reads and opens every data set; the source's error (a missing file, bad SQL) is raised.
std::vector<std::unique_ptr<TDataSet>> OpenDataSets(const CommandLine& cl) {
  std::vector<std::unique_ptr<TDataSet>> sets;
  for (const DataSetArg& arg : cl.dataSets) {
    const String name = Utf8ToString(arg.name);
    try {
      switch (arg.kind) {
        case DataSetArg::Kind::Query:
          sets.push_back(std::make_unique<TQzSQLiteDataSet>(name, arg.file, arg.sql));
          break;
        case DataSetArg::Kind::PgQuery:
          sets.push_back(
              std::make_unique<TQzPgDataSet>(name, arg.file, arg.sql, std::vector<std::string>{}, cl.timeoutSeconds));
          break;
        case DataSetArg::Kind::Csv:
          sets.push_back(std::make_unique<TQzCsvDataSet>(name, arg.file));
          break;
        case DataSetArg::Kind::Json:
          sets.push_back(std::make_unique<TQzJsonDataSet>(name, arg.file, arg.columnTypes));
          break;
      }
      sets.back()->Open();
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("out of memory while reading data set " + arg.name + " (" +
                         (arg.kind == DataSetArg::Kind::PgQuery ? TQzPgDataSet::ConnectionName(arg.file) : arg.file) + ")");
    }
  }
  return sets;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What the output file already is among the inputs ("the template", ...), empty when none: the
// report must not overwrite what it reads, whatever the spelling of the names.
std::string InputAtOutput(const CommandLine& cl, const std::string& output) {
  struct stat out {}, in {};
  if (output == "-" || ::stat(output.c_str(), &out) != 0) return "";
  if (cl.templatePath == "-" ? ::fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode) && SameFile(in, out)
                             : ::stat(cl.templatePath.c_str(), &in) == 0 && SameFile(in, out))
    return "the template";
  for (const DataSetArg& ds : cl.dataSets)
    if (ds.kind != DataSetArg::Kind::PgQuery && ::stat(ds.file.c_str(), &in) == 0 && SameFile(in, out))
      return "the data file of " + ds.name;
  return "";
}

// The report's target, committed only when the report is complete: standard output for "-" and
// for a name of standard output itself (/dev/stdout), else the file of that name.
std::unique_ptr<TStagedFileStream> OpenOutput(const std::string& output) {
  struct stat named {}, out {};
  if (output == "-" || (::stat(output.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && SameFile(named, out)))
    return std::make_unique<TStagedFileStream>(STDOUT_FILENO, "Cannot write the report to standard output: ");
  return std::make_unique<TStagedFileStream>(output);
}

// Opens the data sets, loads the template and runs the report into the output; raises what fails.
// Nothing appears at the output before the report is complete.
void RunReport(const CommandLine& cl, const std::string& output, TQzRTF& report) {
  std::vector<std::unique_ptr<TDataSet>> owned = OpenDataSets(cl);
  std::vector<TDataSet*> dataSets;
  for (const auto& ds : owned) dataSets.push_back(ds.get());

  if (std::optional<ByteArray> bytes = ReadOnceOnlyTemplate(cl.templatePath)) {
    // Without --codepage the template's own \ansicpgN is the code page (a file's is read in Render).
    if (const int page = cl.codePage ? 0 : AnsiCodePageOf(*bytes)) {
      TCodePage::SetCurrent(page);
      if (!cl.charset) report.Charset = CharsetForCodePage(page);
    }
    report.SetTemplateBuffer(std::move(*bytes));
  } else {
    report.SetInFile(Utf8ToString(cl.templatePath));
  }

  const std::unique_ptr<TStagedFileStream> target = OpenOutput(output);
  report.ExecuteStream(dataSets, target.get());
  target->Commit();
}

int Render(const CommandLine& cl) {
  // The report takes its format settings when it is made, so the locale comes first.
  if (cl.codePage) TCodePage::SetCurrent(*cl.codePage);
  // A template that can be read only once has its code page taken in RunReport.
  else if (const int page = cl.templatePath == "-" ? 0 : AnsiCodePageOfFile(cl.templatePath))
    TCodePage::SetCurrent(page);
  if (cl.locale) SetProcessLocale(*cl.locale);

  TQzRTF report;
  ApplySettings(cl, report);
  try {
    CreateVariables(cl, report);
  } catch (const Exception& e) {
    return UsageFailure(e.what());
  }
  const std::string output = cl.output ? *cl.output : StringToUtf8(report.OutFile());
  if (const std::string input = InputAtOutput(cl, output); !input.empty())
    return UsageFailure("the output " + output + " is " + input + "; choose another output file");

  try {
    RunReport(cl, output, report);
  } catch (const std::bad_alloc&) {
    return ReportFailure("out of memory while making the report");
  } catch (const std::exception& e) {
    // For a failed execution this is the report's LastErrMsg; else the data source's own error.
    return ReportFailure(e.what());
  }
  return kExitSuccess;
}

// A signal that ends the process removes the part files first; the status tells which signal it was.
extern "C" void OnTerminatingSignal(int sig) {
  RemoveTemporaryFiles();
  ::_exit(128 + sig);
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigfillset(&action.sa_mask);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF}) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
  // A file grown past the size limit is a write error that names the file, not a silent death.
  ::signal(SIGXFSZ, SIG_IGN);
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
    case CommandLine::Action::Render:
      break;
  }
  return Render(cl);
}
