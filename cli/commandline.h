#pragma once
// The command line of `qzrtf`: what the user asked for, read strictly. Anything malformed raises
// UsageError; nothing is applied here, so that the locale and the code page can be set before the
// report exists.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/options.h"
#include "platform/datetime.h"
#include "platform/ustring.h"

namespace qz::cli {

// A mistake on the command line: exit status 2, the message and a short usage line on stderr.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct DateValue {
  TDateTime value = 0;
  bool ignoreTime = true;  // given without a time of day
};

// One report variable, in the type its option gave it.
struct VariableArg {
  std::string name;
  std::variant<String, Extended, bool, DateValue> value;
};

// One data set, in command-line order (the template's A, B, C, ...).
struct DataSetArg {
  enum class Kind { Query, PgQuery, Csv, Json };
  Kind kind;
  std::string name;
  std::string file;  // the database of a query (a connection string for PgQuery), the CSV or JSON file otherwise
  std::string sql;   // Query only
  std::map<std::string, std::string> columnTypes;  // Json only: declared column types
};

struct CommandLine {
  enum class Action { Render, Help, Version };
  Action action = Action::Render;

  std::string templatePath;          // "-": standard input
  std::optional<std::string> output;  // "-": standard output; none: the report's default
  std::vector<VariableArg> variables;
  std::vector<DataSetArg> dataSets;
  std::vector<std::pair<TQzRTFOption, bool>> options;  // turned on (true) or off, in order
  std::optional<uint16_t> lang;
  std::optional<uint8_t> charset;
  std::optional<int> codePage;
  std::optional<std::string> locale;
  bool unicode = false;
  std::optional<String> trueText;
  std::optional<String> falseText;
  int timeoutSeconds = 0;  // PostgreSQL queries; 0: none
};

// Reads argv[1..argc-1]. Raises UsageError.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The full help (for --help) and the one line shown after a usage error.
std::string HelpText();
std::string UsageLine();

}  // namespace qz::cli
