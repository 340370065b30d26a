#include "cli/renderone.h"

#include "cli/cleanup.h"
#include "cli/exitstatus.h"
#include "cli/fontcheck.h"
#include "cli/officeconvert.h"
#include "cli/outputfiles.h"
#include "cli/progress.h"
#include "cli/reportmessages.h"
#include "cli/reportsetup.h"
#include "report/qzrtf.h"

namespace qz::cli {

namespace {

// The name of the RTF file that LibreOffice converts: the output's own, which it may use as the
// document's title.
std::string ScratchRtfName(const std::string& output) {
  const size_t slash = output.rfind('/');
  std::string stem = output == "-" ? "report" : output.substr(slash == std::string::npos ? 0 : slash + 1);
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  if (stem.empty() || stem == "." || stem == "..") stem = "report";
  return stem + ".rtf";
}

// A report that lost something, under --strict.
class StrictFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Prints the warnings of the run; under --strict they fail the report before anything is written.
void TellWarnings(const CommandLine& cl, const std::vector<TQzDiagnostic>& warnings) {
  for (const TQzDiagnostic& w : warnings) PrintRunWarning(w, TemplateName(cl));
  if (cl.strict && !warnings.empty())
    throw StrictFailure("the report lost " + std::to_string(warnings.size()) + " field" +
                        (warnings.size() == 1 ? "" : "s") + " or picture" + (warnings.size() == 1 ? "" : "s") +
                        " (--strict): nothing is written");
}

// Opens the data sets, loads the template and runs the report into the output; raises what fails.
// Nothing appears at the output before the report is complete.
}  // namespace

void RunReport(const CommandLine& cl, const std::string& output, TQzRTF& report) {
  const OutputFormat format = FormatOfOutput(cl, output);
  // LibreOffice is looked for before the work that would be in vain without it.
  const std::string office = format == OutputFormat::Rtf ? "" : FindOffice(format);
  // The time shown counts from here: reading the data is part of the run.
  ProgressLine progress("records", ProgressLine::Wanted(cl.quiet));
  const CommandLineDataSets dataSets = OpenCommandLineDataSets(cl);
  TemplateSource::Load(cl, false).ApplyTo(report);
  WatchOutermostScan(report, progress);
  std::vector<TQzDiagnostic> warnings;
  report.OnWarning = [&](const TQzDiagnostic& w) { warnings.push_back(w); };
  const std::unique_ptr<TStagedFileStream> target = OpenOutput(output, OutputRules(cl));
  if (format == OutputFormat::Rtf) {
    report.ExecuteStream(dataSets.all, target.get());
    progress.Finish();
    TellWarnings(cl, warnings);
    target->Commit();
    return;
  }
  ScratchFolder scratch;
  const std::string rtf = scratch.MakeFolder("rtf") + "/" + ScratchRtfName(output);
  {
    TStagedFileStream rtfFile(rtf);
    report.ExecuteStream(dataSets.all, &rtfFile);
    progress.Finish();
    TellWarnings(cl, warnings);
    rtfFile.Commit();
  }
  WarnMissingFonts(report);
  const std::string converted = scratch.MakeFolder("out");
  OfficeConverter converter(office, scratch, cl.convertTimeoutSeconds);
  if (const std::string failure = converter.Convert({rtf}, format, converted).front(); !failure.empty())
    throw OfficeError(failure);
  DeliverFile(OfficeConverter::ResultPath(rtf, format, converted), *target);
}

std::unique_ptr<TQzRTF> MakeReport(const CommandLine& cl) {
  // The report takes its format settings when it is made, so the locale comes first.
  ApplyProcessSettings(cl);
  auto report = std::make_unique<TQzRTF>();
  if (const std::string mistake = SetUpReport(cl, *report); !mistake.empty()) throw UsageError(mistake);
  return report;
}

int RenderOne(const CommandLine& cl) {
  std::unique_ptr<TQzRTF> made;
  try {
    made = MakeReport(cl);
  } catch (const UsageError& e) {
    return UsageFailure(e.what());
  }
  TQzRTF& report = *made;
  const std::string output = cl.output ? *cl.output : StringToUtf8(report.OutFile());
  if (const std::string input = InputAtOutput(cl, output); !input.empty())
    return UsageFailure("the output " + output + " is " + input + "; choose another output file");

  try {
    RunReport(cl, output, report);
  } catch (const std::bad_alloc&) {
    return ReportFailure("out of memory while making the report");
  } catch (const std::exception& e) {
    // For a failed execution this is the report's LastErrMsg (and the place of the error); else
    // the data source's own error.
    return ReportFailure(FailureText(e, TemplateName(cl)));
  }
  return kExitSuccess;
}

}  // namespace qz::cli
