/*
 * Runs the two template-only commands through one wrapper, which prepares the process and the
 * report, loads the template and turns exceptions into a failure status. Each command passes a
 * body that gathers its findings into one string, prints and flushes it, and only then picks the
 * exit status from them.
 */
#include "cli/checkcommand.h"

#include <cstdio>

#include "cli/datashapes.h"
#include "cli/exitstatus.h"
#include "cli/reportmessages.h"
#include "cli/reportsetup.h"
#include "report/qzrtf.h"

namespace qz::cli {

namespace {

// The report as a run would make it, holding the template.
template <class Body>
int WithReport(const CommandLine& cl, Body body) {
  ApplyProcessSettings(cl);
  TQzRTF report;
  // An empty string means the options were accepted; a mistake ends the run before the template is
  // loaded.
  if (const std::string mistake = SetUpReport(cl, report); !mistake.empty()) return UsageFailure(mistake);
  try {
    TemplateSource::Load(cl, false).ApplyTo(report);
    return body(report);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take this case too.
    return ReportFailure("out of memory while reading the template");
  } catch (const std::exception& e) {
    return ReportFailure(FailureText(e, TemplateName(cl)));
  }
}

bool Print(const std::string& text) { return std::fputs(text.c_str(), stdout) >= 0; }

// Count(1, "error", "errors") gives "1 error"; 0 and 2 take the plural.
std::string Count(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

int CheckTemplate(const CommandLine& cl) {
  return WithReport(cl, [&](TQzRTF& report) {
    const std::string name = TemplateName(cl);
    // Warnings about the data need data options; variables are data too.
    const bool withData = !cl.dataSets.empty() || !cl.variables.empty();
    const TQzCheckResult result = withData ? report.Check(DataShapes(cl)) : report.Check();
    std::string out;
    for (const TQzDiagnostic& d : result.Diagnostics)
      out += cl.diagnosticFormat == DiagnosticFormat::Json ? DiagnosticToJson(d, name) + "\n" : DiagnosticToText(d, name);
    // The summary is for people only, so JSON output without diagnostics is empty.
    if (cl.diagnosticFormat == DiagnosticFormat::Human) {
      if (result.Diagnostics.empty())
        out += name + ": no problems found\n";
      else
        out += name + ": " + Count(result.Errors, "error", "errors") + ", " +
               Count(result.Warnings, "warning", "warnings") + "\n";
    }
    // fputs may only fill the buffer, so a full disk can first show at the flush.
    if (!Print(out) || std::fflush(stdout) != 0) return ReportFailure("Cannot write to standard output");
    // With no errors and 2 warnings, --strict fails here; otherwise the next line returns
    // kExitWarnings.
    if (result.Errors > 0 || (cl.strict && result.Warnings > 0)) return kExitReportFailed;
    return result.Warnings > 0 ? kExitWarnings : kExitSuccess;
  });
}

int InspectTemplate(const CommandLine& cl) {
  return WithReport(cl, [&](TQzRTF& report) {
    const std::string name = TemplateName(cl);
    const TQzTemplateInfo info = report.Inspect();
    const std::string out =
        cl.diagnosticFormat == DiagnosticFormat::Json ? TemplateInfoToJson(info, name) : TemplateInfoToText(info, name);
    if (!Print(out) || std::fflush(stdout) != 0) return ReportFailure("Cannot write to standard output");
    return info.Errors.empty() ? kExitSuccess : kExitReportFailed;
  });
}

}  // namespace qz::cli
