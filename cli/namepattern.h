#pragma once
// Output names made from a pattern for one document per record: "out/invoice-{Invoices.No}.rtf"
// takes the field No of the record of Invoices; "{{" and "}}" stand for braces.
#include <functional>
#include <string>
#include <vector>

namespace qz::cli {

class NamePattern {
public:
  struct Field {
    std::string dataSet;  // as written, letter case kept
    std::string field;
  };

  // Raises UsageError for an unclosed brace or a field without "DataSet.Field" (or ":").
  explicit NamePattern(const std::string& pattern);

  const std::vector<Field>& Fields() const { return fields_; }
  // The name with every field replaced by `value(field)` made safe for a file name.
  std::string Expand(const std::function<std::string(const Field&)>& value) const;
  // The folder that the text before the first field names, with its "/" ("out/"; "" for the working
  // folder): every name the pattern makes begins with it.
  std::string FixedFolder() const;

private:
  struct Piece {
    bool isField;
    std::string text;  // literal text, or unused for a field
    size_t field;      // index into fields_
  };
  std::vector<Piece> pieces_;
  std::vector<Field> fields_;
};

// A value as it may stand inside a file name: path separators, characters that some file systems
// refuse (\ : * ? " < > |) and control characters become "_"; an empty value, "." and ".." become "_".
std::string FileNameSafe(const std::string& value);

}  // namespace qz::cli
