#pragma once
// What --check learns of the data options without reading all their rows: the field names of each
// data set and, where it costs one row, whether it has records. A CSV file gives its header line,
// a JSON file the keys of its first records (and the columns its --json-type options declare), an
// SQLite query its prepared statement's columns and its first row, a PostgreSQL query the columns
// the server describes for it.
#include <vector>

#include "cli/commandline.h"
#include "report/inspect.h"

namespace qz::cli {

// In command-line order. Raises the data sources' own errors (a file that cannot be read, a query
// that does not prepare).
std::vector<TQzDataShape> DataShapes(const CommandLine& cl);

// A JSON file is read no further than this many records for its keys.
constexpr size_t kJsonRecordsRead = 1000;

}  // namespace qz::cli
