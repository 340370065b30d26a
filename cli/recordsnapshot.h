#pragma once
// The records of the data set of --each, read once and kept exactly as the data set handed them over
// (kinds, text in a numeric column, bytes of blobs). A document sees one of them at a time: the data
// set then holds that record alone, so that its details follow it and a scan of it in the template
// lists the document's own record.
#include <vector>

#include "platform/dataset.h"

namespace qz::cli {

class TRecordSnapshot : public TDataSet {
public:
  // Reads every record of `source` (open) from its first on; the snapshot takes its name and fields.
  explicit TRecordSnapshot(TDataSet& source);
  ~TRecordSnapshot() override { Close(); }

  int Records() const { return static_cast<int>(FRecordCount); }
  // The value of `field` in `record` (0-based), whichever record is shown.
  TFieldValue ValueAt(int record, int field) const;
  // From now on only `record` is there, and current; the details are told.
  void ShowOnly(int record);

protected:
  int InternalRecordCount() override { return FShown >= 0 ? 1 : 0; }
  bool InternalSeek(int record) override { return record == 0 && FShown >= 0; }
  TFieldValue GetFieldValue(int record, int field) override { return ValueAt(FShown + record, field); }

private:
  struct Cell {
    TFieldValue value;  // text and bytes: Data is unused, Length counts units at Offset
    size_t offset = 0;  // into FText (vkText) or FBytes (vkBytes)
  };
  std::vector<Cell> FCells;  // record-major
  std::u16string FText;
  std::vector<uint8_t> FBytes;
  size_t FFieldCount = 0;
  size_t FRecordCount = 0;
  int FShown = -1;
};

}  // namespace qz::cli
