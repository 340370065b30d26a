#pragma once
// What the command prints of a report's errors and warnings: the report's message as it stands,
// then the place on a line of its own.
#include <exception>
#include <string>

#include "cli/commandline.h"
#include "report/diagnostics.h"

namespace qz::cli {

// The name of the template in places: its path as given, "<stdin>" for standard input.
std::string TemplateName(const CommandLine& cl);

// The text after "qzrtf: " for a report that failed: the message (and the system's reason after a
// colon, where the report gives one), then "\n  at FILE:LINE:COLUMN, paragraph N, field ..." when
// the error has a place.
std::string FailureText(const std::exception& error, const std::string& templateName);
// The same for a message and its place (nullptr: none).
std::string FailureText(const std::string& message, const TQzErrorPlace* place, const std::string& templateName);

// A warning of a run as the command prints it on stderr: "qzrtf: warning: MESSAGE", then the place.
void PrintRunWarning(const TQzDiagnostic& warning, const std::string& templateName);

}  // namespace qz::cli
