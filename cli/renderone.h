#pragma once
// The command's plain run: one report from the template into one output.
#include <memory>
#include <string>

#include "cli/commandline.h"

namespace qz {
class TQzRTF;
}

namespace qz::cli {

// The report of the command line, with its settings and variables; the process's code page and
// locale are set first. Raises UsageError for a variable given twice.
std::unique_ptr<TQzRTF> MakeReport(const CommandLine& cl);

// Opens the data sets, loads the template and runs `report` (its settings and variables made by
// the caller) into `output`, converted where its format asks; raises what fails. Nothing appears
// at the output before the report is complete.
void RunReport(const CommandLine& cl, const std::string& output, TQzRTF& report);

// Renders the report; returns the exit status (messages on stderr).
int RenderOne(const CommandLine& cl);

}  // namespace qz::cli
