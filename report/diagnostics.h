#pragma once
// A problem found in a template, with its place: an error that stops a report, or a warning about
// something a run would silently get wrong. The two text forms every tool shares: the place line a
// person reads and the JSON object an editor or a CI job reads.
#include <string>

#include "platform/errorplace.h"
#include "platform/ustring.h"

namespace qz {

struct TQzDiagnostic {
  enum TSeverity { sevError, sevWarning };
  TSeverity Severity = sevError;
  String Message;  // an error's message exactly as the exception has it
  String Hint;     // what to do about it; may be empty
  TQzErrorPlace Place;
};

// "error" or "warning".
const char* SeverityName(TQzDiagnostic::TSeverity severity);

// The place as one line, without indentation: `at letter.rtf:14:3, paragraph 9, field
// \IF(Total>100)\ after "Your order total is "`, then for an error in data `, data set Orders,
// record 3, field Price`. `file` names the template when the place has no file of its own (a
// template read from standard input). Empty when the place says nothing.
std::string PlaceText(const TQzErrorPlace& place, const std::string& file = "");

// The diagnostic for a person: "error: MESSAGE" (or "warning: ..."), then indented lines with the
// place (PlaceText) and the hint, each line ended by a line break.
std::string DiagnosticToText(const TQzDiagnostic& diagnostic, const std::string& file = "");

// One JSON object on one line: severity, message, file, line, column, paragraph, field, context
// and hint always (null where unknown), then story, dataSet, record, dataField and reason where
// known.
std::string DiagnosticToJson(const TQzDiagnostic& diagnostic, const std::string& file = "");

// The members of a place as JSON, for documents that embed places (without braces): "file": ...,
// "line": ... and so on as DiagnosticToJson writes them.
std::string PlaceJsonMembers(const TQzErrorPlace& place, const std::string& file = "");
// The place as one JSON object: those members, then story, dataSet, record, dataField and reason
// where known.
std::string PlaceToJson(const TQzErrorPlace& place, const std::string& file = "");

// A JSON string literal of `text`, quotes included: always valid JSON in UTF-8 (bytes of `utf8` that
// are no well-formed UTF-8 become U+FFFD).
std::string JsonString(StringView text);
std::string JsonString(const std::string& utf8);

}  // namespace qz
