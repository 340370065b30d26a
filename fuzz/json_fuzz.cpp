// Fuzz target: the bytes are a JSON file, read by the JSON data set and walked through every record
// and every value conversion. A second reading declares a type for each column found (dates, times,
// currency, base64 blobs, ...), so that the declared conversions meet the fuzzed values too.
#include <map>
#include <string>

#include "data/jsondataset.h"
#include "fuzz/dataset_walk.h"
#include "fuzz/fuzz_support.h"

using namespace qz;

namespace {

// Declared types, given to the columns in turn; "nosuch" is refused by name.
constexpr const char* kTypes[] = {"date",  "datetime", "time",  "currency", "blob", "graphic",
                                  "memo",  "boolean",  "integer", "float",  "number", "string", "nosuch"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess();
  static fuzz::ScratchFile file(".json");
  file.Write(data, size);
  std::map<std::string, std::string> declared;
  try {
    TQzJsonDataSet ds(u"Json", file.Path());
    // The types are chosen by the input's length and the column's position: trailing white space
    // steers them without breaking the file.
    const size_t shift = size;
    constexpr size_t typeCount = sizeof kTypes / sizeof kTypes[0];
    for (int i = 0; i < ds.FieldCount(); ++i)
      declared[StringToUtf8(ds.Fields()[i].FieldName())] = kTypes[(shift + size_t(i)) % typeCount];
    fuzz::WalkDataSet(ds, daNavigated);
  } catch (const Exception&) {
    // Malformed input is refused with the system's exceptions.
  }
  if (declared.empty()) return 0;
  try {
    TQzJsonDataSet ds(u"Json", file.Path(), declared);
    fuzz::WalkDataSet(ds, daForwardOnce);
  } catch (const Exception&) {
  }
  return 0;
}
