#pragma once
// A data set over a CSV file (RFC 4180: comma separated, fields may be quoted with '"', quotes
// doubled inside, commas and line breaks allowed inside quotes; UTF-8, an optional BOM).
//
// The first row names the fields. A name may carry its type as `name:type`, the type being one of
// string, integer, float, number, currency, boolean, date, datetime, time, memo, blob, graphic
// (letter case does not count); a column without one takes the first type that all its non-empty
// cells have: integer, float, boolean (true/false), date (YYYY-MM-DD), date-time (YYYY-MM-DD
// hh:mm[:ss]), else string. Numbers written with a leading zero ("007") keep a column text. An
// integer column with a value beyond 32 bits is ftLargeint. An empty cell is null; an empty quoted
// cell ("") is an empty text or blob. Blob and graphic cells are base64. Blank lines are skipped.
#include <memory>
#include <string>
#include <vector>

#include "data/columndataset.h"

namespace qz {

class TQzCsvDataSet : public TQzFileDataSet {
public:
  // Reads the whole file once, to settle the fields and find malformed input; the records are read
  // again as the data set is navigated. Raises EDatabaseError naming the file (and line) for a
  // missing file, malformed CSV, an unknown type name or a cell that does not fit its declared type.
  TQzCsvDataSet(StringView name, const std::string& file);
  ~TQzCsvDataSet() override;

protected:
  void SourceRestart() override;
  bool SourceFetch() override;
  void SourceAppend(std::vector<TDataColumn>& columns) override;

private:
  struct TReader;
  std::unique_ptr<TReader> FReader;
};

}  // namespace qz
