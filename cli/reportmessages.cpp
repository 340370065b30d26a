/*
 * Joins a message, the system's reason and the place into the text printed for an error or a
 * warning. The exception overload only finds the place and leaves the joining to the other one.
 */
#include "cli/reportmessages.h"

#include <cstdio>

#include "platform/exceptions.h"

namespace qz::cli {

std::string TemplateName(const CommandLine& cl) { return cl.templatePath == "-" ? "<stdin>" : cl.templatePath; }

std::string FailureText(const std::exception& error, const std::string& templateName) {
  // An exception of another class, such as std::bad_alloc, fails the cast and gives its what()
  // alone, with no place.
  const auto* e = dynamic_cast<const Exception*>(&error);
  return FailureText(error.what(), e ? e->ErrorPlace() : nullptr, templateName);
}

std::string FailureText(const std::string& message, const TQzErrorPlace* place, const std::string& templateName) {
  std::string text = message;
  if (!place) return text;
  if (!place->Reason.empty()) text += ": " + StringToUtf8(place->Reason);
  if (const std::string at = PlaceText(*place, templateName); !at.empty()) text += "\n  " + at;
  return text;
}

void PrintRunWarning(const TQzDiagnostic& warning, const std::string& templateName) {
  std::string text = "qzrtf: warning: " + StringToUtf8(warning.Message) + "\n";
  if (const std::string at = PlaceText(warning.Place, templateName); !at.empty()) text += "  " + at + "\n";
  std::fputs(text.c_str(), stderr);
}

}  // namespace qz::cli
