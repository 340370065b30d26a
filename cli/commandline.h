#pragma once
// The command line of `qzrtf`: what the user asked for, read strictly. Anything malformed raises
// UsageError; nothing is applied here, so that the locale and the code page can be set before the
// report exists.
#include <cstdint>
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

// The most worker processes of --each (-j).
constexpr int kMaxJobs = 256;
// The most --max-picture-pixels can allow: pictures have at most 65535 pixels on a side.
constexpr int64_t kMaxPicturePixels = int64_t(65535) * 65535;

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
  std::vector<std::string> masterFilters;          // Csv and Json: "field=DataSet.Field" of --where
  int timeoutSeconds = 0;                          // PgQuery only: --timeout; 0: none
};

// A query on SQLite or PostgreSQL: rows of SQL, master fields named in the SQL.
inline bool IsQuery(DataSetArg::Kind kind) { return kind == DataSetArg::Kind::Query || kind == DataSetArg::Kind::PgQuery; }

// The format of the report written: RTF as rendered, or converted by LibreOffice.
enum class OutputFormat { Rtf, Pdf, Docx, Odt };

// --each: one document per record of a data set.
struct EachArg {
  std::string dataSet;     // as given
  int jobs = 0;            // worker processes; 0: one per core
  bool keepGoing = false;  // a failed document does not stop the others
  int sliceIndex = 1;      // --slice K/N: the K-th (1-based) of N equal slices of the records
  int sliceCount = 1;
};

// How --check and --inspect print what they find.
enum class DiagnosticFormat { Human, Json };

struct CommandLine {
  enum class Action { Render, Help, Version, Check, Inspect };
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
  std::optional<OutputFormat> format;  // --to; none: from the output name's extension
  std::optional<EachArg> each;
  bool quiet = false;                  // no progress line
  bool force = false;                  // --force: read-only output files are replaced too
  int convertTimeoutSeconds = 120;     // --convert-timeout: LibreOffice's time for each document
  bool strict = false;                 // warnings count as errors (--check), or fail the report
  DiagnosticFormat diagnosticFormat = DiagnosticFormat::Human;
  int timeoutSeconds = 0;              // PostgreSQL queries (--timeout); 0: none
  std::optional<uint64_t> maxPicturePixels;  // --max-picture-pixels
  int64_t maxOutputBytes = int64_t(4) << 30;  // --max-output: a document larger than this stops
  int maxTimeSeconds = 0;                     // --max-time: the whole run; 0: none
};

// "123", "64K", "16M", "2G" (binary multiples), as bytes.
std::optional<int64_t> ParseSize(const std::string& text);

// The format an output name asks for by its extension (.pdf, .docx, .odt in any letter case);
// RTF for any other name.
OutputFormat FormatOfOutputName(const std::string& name);
// What the report is written as: --to, else by the output name.
OutputFormat FormatOfOutput(const CommandLine& cl, const std::string& output);
// "RTF", "PDF", "DOCX", "ODT".
std::string FormatName(OutputFormat format);

// Reads argv[1..argc-1]. Raises UsageError.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The full help (for --help) and the one line shown after a usage error.
std::string HelpText();
std::string UsageLine();

}  // namespace qz::cli
