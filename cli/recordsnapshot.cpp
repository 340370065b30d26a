/*
 * Copies every row of an open data set into one flat cell array, with text and blob contents
 * gathered in two shared buffers, then serves one chosen row as a data set of its own. The
 * constructor does all the reading; ValueAt rebuilds a value from the copies, and ShowOnly selects
 * the row.
 */
#include "cli/recordsnapshot.h"

namespace qz::cli {

TRecordSnapshot::TRecordSnapshot(TDataSet& source) : TDataSet(source.Name()) {
  for (int f = 0; f < source.FieldCount(); ++f) {
    const TField& field = source.Fields()[f];
    AddField(field.FieldName(), field.DataType(), field.Size());
  }
  FFieldCount = static_cast<size_t>(source.FieldCount());
  for (source.First(); !source.Eof(); source.Next()) {
    for (size_t f = 0; f < FFieldCount; ++f) {
      Cell cell;
      cell.value = source.Fields()[static_cast<int>(f)].Value();
      if (cell.value.Kind == vkText) {
        cell.offset = FText.size();
        FText.append(cell.value.Text());
      } else if (cell.value.Kind == vkBytes) {
        cell.offset = FBytes.size();
        const auto bytes = cell.value.Bytes();
        FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
      }
      // FText and FBytes may still move as they grow, so a cell keeps an offset and ValueAt makes
      // the pointer.
      cell.value.Data = nullptr;
      FCells.push_back(cell);
    }
    ++FRecordCount;
  }
  if (FRecordCount > 0) FShown = 0;
}

TFieldValue TRecordSnapshot::ValueAt(int record, int field) const {
  // With 3 fields, field 1 of record 2 is cell 2 * 3 + 1 = 7.
  TFieldValue v = FCells[static_cast<size_t>(record) * FFieldCount + static_cast<size_t>(field)].value;
  const size_t offset = FCells[static_cast<size_t>(record) * FFieldCount + static_cast<size_t>(field)].offset;
  if (v.Kind == vkText) v.Data = FText.data() + offset;
  if (v.Kind == vkBytes) v.Data = FBytes.data() + offset;
  return v;
}

void TRecordSnapshot::ShowOnly(int record) {
  FShown = record;
  if (!Active()) return;
  // Other records than before: details must read theirs again even though the record number is 0
  // again.
  RenewBookmarks();
  First();
}

}  // namespace qz::cli
