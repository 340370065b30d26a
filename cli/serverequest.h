#pragma once
// A render request turned into the folder of one report: its template, its pictures (and links to
// those of --assets), its data sets as JSON files and its command line, which is the command's own:
// the request's "vars", "datasets" and "options" become --var/--num/--bool/--date, --json and the
// command's settings, so that the service makes exactly the document the command makes of the same
// data.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commandline.h"
#include "cli/servejson.h"

namespace qz::cli {

// How deep a request's JSON may nest, and how many parts its form may have.
constexpr int kMaxJsonDepth = 32;
constexpr size_t kMaxFormParts = 256;

// A request the service answers with an error: its HTTP status, kind and message.
class RequestError : public std::runtime_error {
public:
  RequestError(int status, std::string kind, const std::string& message)
      : std::runtime_error(message), status_(status), kind_(std::move(kind)) {}
  int Status() const { return status_; }
  const std::string& Kind() const { return kind_; }

private:
  int status_;
  std::string kind_;
};

inline RequestError BadRequest(const std::string& message) { return RequestError(400, "bad_request", message); }

struct Picture {
  std::string name;  // checked by PictureName
  std::string bytes;
};

// Reads the JSON of the request's data (`what` names it in messages). Raises RequestError: 400 for
// malformed JSON, 413 for JSON nested too deep.
JsonValue ParseRequestJson(const std::string& text, const std::string& what);

// "rtf", "pdf", "docx", "odt" in any letter case. Raises RequestError 400.
OutputFormat ParseFormat(const std::string& name);

// A picture's file name as the request gave it, when it is a bare name: not empty, no '/', not
// beginning with '.', at most 255 bytes, UTF-8. Raises RequestError 400.
std::string PictureName(const std::string& name);

// The report's command line (without the program's name): the template, then the request's data.
// `data` is the object {"vars", "datasets", "options"} (members missing are empty), `source` the
// text it was read from (the data sets' arrays are handed on as written). The data sets are
// written into `folder`. Raises RequestError 400 for data the command would not take.
std::vector<std::string> ReportArguments(const std::string& folder, const std::string& templatePath,
                                         const JsonValue& data, const std::string& source);

// Writes the report's folder: its pictures, links to the --assets pictures that no picture of the
// request hides, and the command line. Raises std::runtime_error when a file cannot be written.
void WriteJobFolder(const std::string& folder, const std::vector<std::string>& arguments,
                    const std::vector<Picture>& pictures, const std::optional<std::string>& assets);

}  // namespace qz::cli
