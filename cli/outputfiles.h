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

// The report's target, committed only when the report is complete: standard output for "-" and
// for a name of standard output itself (/dev/stdout), else the file of that name.
std::unique_ptr<TStagedFileStream> OpenOutput(const std::string& output);

// Makes the folders that the file name `path` needs and that are missing (a pattern of --each may
// name a folder per record). Raises EFCreateError naming the folder that cannot be made.
void MakeParentFolders(const std::string& path);

// Copies the file `converted` into `target` and commits it.
void DeliverFile(const std::string& converted, TStagedFileStream& target);

}  // namespace qz::cli
