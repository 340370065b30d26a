#pragma once
// Where reports are written: never over one of their inputs, and only once complete.
#include <memory>
#include <string>

#include "cli/commandline.h"
#include "platform/streams.h"

namespace qz::cli {

// What the output file already is among the inputs ("the template", "the data file of X"), empty
// when none: the report must not overwrite what it reads, whatever the spelling of the names.
std::string InputAtOutput(const CommandLine& cl, const std::string& output);

// How the command reaches its output files: a read-only file is replaced only with --force; the
// documents of --each stay in the folder that the pattern names before its first field (no link
// below it is followed), and the folders they need are made.
TStagedFileRules OutputRules(const CommandLine& cl);

// The report's target, committed only when the report is complete: standard output for "-" and
// for a name of standard output itself (/dev/stdout), else the file of that name.
std::unique_ptr<TStagedFileStream> OpenOutput(const std::string& output, const TStagedFileRules& rules);

// Copies the file `converted` into `target` and commits it.
void DeliverFile(const std::string& converted, TStagedFileStream& target);

}  // namespace qz::cli
