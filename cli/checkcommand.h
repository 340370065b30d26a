#pragma once
// qzrtf --check and --inspect: the template compiled without writing a report, and what was found
// printed on standard output (diagnostics one after another, or the structure).
#include "cli/commandline.h"

namespace qz::cli {

// Exit status 0 when nothing was found, 1 for errors (or, with --strict, warnings), 3 for warnings
// only.
int CheckTemplate(const CommandLine& cl);
// Exit status 0, or 1 when the template has errors.
int InspectTemplate(const CommandLine& cl);

}  // namespace qz::cli
