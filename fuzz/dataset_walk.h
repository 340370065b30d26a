#pragma once
// Reads a data set the ways the report reads one: every value of every record in every conversion,
// forward once, then navigated back and forth.
#include "platform/dataset.h"
#include "platform/exceptions.h"

namespace qz::fuzz {

// Every conversion of the current record's values. A value that does not convert raises one of the
// system's exceptions, which is a correct answer; anything else is a fault.
inline void ReadRecord(const TDataSet& ds) {
  for (int i = 0; i < ds.FieldCount(); ++i) {
    const TField& f = ds.Fields()[i];
    (void)f.IsNull();
    (void)f.AsString();
    (void)f.AsBytes();
    if (auto* blob = dynamic_cast<const TBlobField*>(&f)) (void)blob->BlobSize();
    try { (void)f.AsFloat(); } catch (const Exception&) {}
    try { (void)f.AsInteger(); } catch (const Exception&) {}
    try { (void)f.AsLargeInt(); } catch (const Exception&) {}
    try { (void)f.AsBoolean(); } catch (const Exception&) {}
    try { (void)f.AsDateTime(); } catch (const Exception&) {}
    try { (void)f.AsCurrency(); } catch (const Exception&) {}
  }
}

// Opens `ds` and reads it: forward to the end, the last record, back to the start, and a bookmark.
inline void WalkDataSet(TDataSet& ds, TDataSetAccess access) {
  ds.SetAccess(access);
  ds.Open();
  for (ds.First(); !ds.Eof(); ds.Next()) ReadRecord(ds);
  if (access == daForwardOnce) return;
  (void)ds.RecordCount();
  ds.Last();
  ReadRecord(ds);
  const TBookmark mark = ds.GetBookmark();
  for (; !ds.Bof(); ds.Prior()) ReadRecord(ds);
  if (ds.BookmarkValid(mark)) ds.GotoBookmark(mark);
  ReadRecord(ds);
}

}  // namespace qz::fuzz
