// Fuzz target: the bytes are a CSV file, read by the CSV data set and walked through every record
// and every value conversion, once streamed forward and once navigated. Malformed files must end in
// the system's exceptions.
#include "data/csvdataset.h"
#include "fuzz/dataset_walk.h"
#include "fuzz/fuzz_support.h"

using namespace qz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess();
  static fuzz::ScratchFile file(".csv");
  file.Write(data, size);
  for (TDataSetAccess access : {daForwardOnce, daNavigated}) {
    try {
      TQzCsvDataSet ds(u"Csv", file.Path());
      fuzz::WalkDataSet(ds, access);
    } catch (const Exception&) {
      // Malformed input is refused with the system's exceptions.
    }
  }
  return 0;
}
