#pragma once
// The command's plain run: one report from the template into one output.
#include "cli/commandline.h"

namespace qz::cli {

// Renders the report; returns the exit status (messages on stderr).
int RenderOne(const CommandLine& cl);

}  // namespace qz::cli
