// qzrtf: fills an RTF template from the command line. Exit status 0 on success, 1 when the report
// fails, 2 for a usage error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commandline.h"
#include "data/csvdataset.h"
#include "data/jsondataset.h"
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

// All of standard input; raises EReadError when it cannot be read.
ByteArray ReadStandardInput() {
  ByteArray bytes;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Cannot read the template from standard input: " + ErrnoText());
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

// Raises EWriteError when standard output does not take every byte.
void WriteStandardOutput(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Cannot write the report to standard output: " + ErrnoText());
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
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
    switch (arg.kind) {
      case DataSetArg::Kind::Query:
        sets.push_back(std::make_unique<TQzSQLiteDataSet>(name, arg.file, arg.sql));
        break;
      case DataSetArg::Kind::Csv:
        sets.push_back(std::make_unique<TQzCsvDataSet>(name, arg.file));
        break;
      case DataSetArg::Kind::Json:
        sets.push_back(std::make_unique<TQzJsonDataSet>(name, arg.file, arg.columnTypes));
        break;
    }
    sets.back()->Open();
  }
  return sets;
}

// A failed report leaves no file at the output path, not even an earlier report (unless that path
// is the template itself).
void RemoveOutputFile(const TQzRTF& report, const CommandLine& cl) {
  const std::filesystem::path output = StringToUtf8(report.OutFile());
  std::error_code ec;
  if (cl.templatePath != "-" && std::filesystem::equivalent(output, cl.templatePath, ec)) return;
  std::filesystem::remove(output, ec);
}

// Opens the data sets, loads the template and runs the report; raises what fails.
void RunReport(const CommandLine& cl, TQzRTF& report) {
  std::vector<std::unique_ptr<TDataSet>> owned = OpenDataSets(cl);
  std::vector<TDataSet*> dataSets;
  for (const auto& ds : owned) dataSets.push_back(ds.get());

  if (cl.templatePath == "-") {
    ByteArray bytes = ReadStandardInput();
    // Without --codepage the template's own \ansicpgN is the code page (a file's is read in Render).
    if (const int page = cl.codePage ? 0 : AnsiCodePageOf(bytes)) {
      TCodePage::SetCurrent(page);
      if (!cl.charset) report.Charset = CharsetForCodePage(page);
    }
    report.SetTemplateBuffer(std::move(bytes));
  } else
    report.SetInFile(Utf8ToString(cl.templatePath));

  if (cl.output && *cl.output == "-") {
    // Rendered whole before anything is written, so a failed report writes nothing.
    TMemoryStream result;
    report.ExecuteStream(dataSets, &result);
    WriteStandardOutput(result.Memory(), static_cast<size_t>(result.Length()));
  } else {
    report.Execute(dataSets);
  }
}

int Render(const CommandLine& cl) {
  // The report takes its format settings when it is made, so the locale comes first.
  if (cl.codePage) TCodePage::SetCurrent(*cl.codePage);
  else if (const int page = cl.templatePath == "-" ? 0 : AnsiCodePageOfFile(cl.templatePath)) TCodePage::SetCurrent(page);
  if (cl.locale) SetProcessLocale(*cl.locale);

  TQzRTF report;
  ApplySettings(cl, report);
  if (cl.output && *cl.output != "-") report.SetOutFile(Utf8ToString(*cl.output));
  try {
    CreateVariables(cl, report);
  } catch (const Exception& e) {
    return UsageFailure(e.what());
  }

  const bool toFile = !(cl.output && *cl.output == "-");
  try {
    RunReport(cl, report);
  } catch (const std::exception& e) {
    if (toFile) RemoveOutputFile(report, cl);
    // For a failed execution this is the report's LastErrMsg; else the data source's own error.
    return ReportFailure(e.what());
  }
  return kExitSuccess;
}

}  // namespace
}  // namespace qz::cli

int main(int argc, char** argv) {
  using namespace qz::cli;
  CommandLine cl;
  try {
    cl = ParseCommandLine(argc, argv);
  } catch (const UsageError& e) {
    return UsageFailure(e.what());
  }
  switch (cl.action) {
    case CommandLine::Action::Help:
      std::fputs(HelpText().c_str(), stdout);
      return kExitSuccess;
    case CommandLine::Action::Version:
      std::printf("qzrtf %s\n", QZ_VERSION);
      return kExitSuccess;
    case CommandLine::Action::Render:
      break;
  }
  return Render(cl);
}
