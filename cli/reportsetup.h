#pragma once
// What the single report and the reports of --each share: the process's code page and locale, the
// report's settings and variables, the template, and the data sets with their master links.
#include <memory>
#include <string>
#include <vector>

#include "cli/commandline.h"
#include "platform/dataset.h"
#include "platform/ustring.h"

namespace qz {
class TQzRTF;
}

namespace qz::cli {

// The code page (--codepage, else the template file's \ansicpg) and the locale, which every report
// takes when it is made.
void ApplyProcessSettings(const CommandLine& cl);

// Language, character set, Unicode, Boolean texts and report options.
void ApplySettings(const CommandLine& cl, TQzRTF& report);

// Raises the report's own error for a name given twice.
void CreateVariables(const CommandLine& cl, TQzRTF& report);

// ApplySettings and CreateVariables: empty, or the report's error for a variable given twice (a
// mistake on the command line).
std::string SetUpReport(const CommandLine& cl, TQzRTF& report);

// The template as the reports get it: bytes read here, or the file that each report reads.
class TemplateSource {
public:
  // A template that can be read only once (standard input, a pipe) is read here, and with
  // `readFile` any template is (one reading for many reports). Without --codepage the code page is
  // then the one the bytes declare. Raises the report's errors for a template that cannot be read.
  static TemplateSource Load(const CommandLine& cl, bool readFile);
  void ApplyTo(TQzRTF& report) const;

private:
  std::shared_ptr<const ByteArray> bytes_;
  std::string path_;
};

// A data set of the command line, made (its source read once to settle its fields) but not open,
// with its --where filters.
std::unique_ptr<TDataSet> MakeDataSet(const DataSetArg& arg);

// Every data set of the command line, in its order, linked to its masters and open.
struct CommandLineDataSets {
  std::vector<std::unique_ptr<TDataSet>> owned;
  std::vector<TDataSet*> all;  // in command-line order: the template's A, B, C, ...
};
// `standIn`, when given, takes the place of the data set of its name (which is not made then).
CommandLineDataSets OpenCommandLineDataSets(const CommandLine& cl, TDataSet* standIn = nullptr);

}  // namespace qz::cli
