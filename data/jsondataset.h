#pragma once
// A data set over a JSON file holding an array of flat objects:
//
//   [ {"id": 1, "name": "Alice", "born": "1990-05-17"}, {"id": 2, "name": null} ]
//
// The first object gives the field order; keys first seen in later objects are added after them, and
// a key an object lacks is null there. Field types come from the first non-null value (string ->
// ftString, number without fraction or exponent -> ftInteger, or ftLargeint when a value needs more
// than 32 bits, other number -> ftFloat, true/false -> ftBoolean; a column of nulls only is a
// string), or from `declaredTypes` (key -> type name, the names of TQzCsvDataSet: "date",
// "currency", ...): date and time columns take ISO texts, blob and graphic columns base64 texts.
// A declared key that no object holds is a field of nulls, after the others in name order; an empty
// array without declarations gives no fields and no records. Nested arrays and objects are rejected.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/columndataset.h"

namespace qz {

class TQzJsonDataSet : public TQzFileDataSet {
public:
  // Reads the whole file once, to settle the fields and find malformed input; the records are read
  // again as the data set is navigated. Raises EDatabaseError naming the file (and line) for a
  // missing file, malformed JSON, a nested value, an unknown type name or a value that conflicts
  // with its column; a number beyond the range of its column's type names the line and the column
  // in it ("file:3:17: ... out of range").
  TQzJsonDataSet(StringView name, const std::string& file,
                 const std::map<std::string, std::string>& declaredTypes = {});
  ~TQzJsonDataSet() override;

protected:
  void SourceRestart() override;
  bool SourceFetch() override;
  void SourceAppend(std::vector<TDataColumn>& columns) override;

private:
  struct TReader;
  std::vector<std::string> FKeys;  // per field
  std::vector<bool> FPlainKeys;    // per field: its key holds no '"' or '\\'
  std::unordered_map<std::string, size_t> FColumnOfKey;
  std::vector<bool> FDeclared;     // per field: its type was declared
  std::unique_ptr<TReader> FReader;
};

}  // namespace qz
