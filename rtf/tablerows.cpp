/*
 * Keeps one slot per table level and opens, marks and clears it as paragraphs, cells and rows end.
 * ParagraphEnds and CellEnds first open the nested rows that the ending paragraph began, then
 * close deeper levels, and record the paragraph end last, because OpenNestedRows compares against
 * the previous one. RowOfParagraph returns a pointer into these slots, and StartTaken clears the
 * marks that a command has used up.
 */
#include "rtf/tablerows.h"

#include <algorithm>

namespace qz {

void TQzTableRows::Open(int level, const TQzRowMark& start, bool defined) {
  TQzRow& row = rows_[level];
  row = TQzRow();
  row.open = true;
  row.defined = defined;
  row.begin = start.pnt;
  row.start = start;
  CloseAbove(level);
  top_ = level;
}

void TQzTableRows::CloseAbove(int level) {
  for (int k = std::max(level + 1, 1); k <= top_; ++k) {
    // A row that began with its \trowd lasts to its \row, whatever its paragraphs say.
    if (k == 1 && rows_[1].defined) continue;
    rows_[k] = TQzRow();
  }
  while (top_ > 0 && !rows_[top_].open) --top_;
}

void TQzTableRows::OpenNestedRows() {
  const int level = std::min(Level(), kLevels);
  // A \pard from before the last paragraph end belongs to an earlier paragraph: with paraStart_ at
  // 40 and paraEndPnt_ at 90, the row opens with an unknown start.
  const bool here = paraStart_.Valid() && paraStart_.pnt > paraEndPnt_;
  for (int k = 2; k <= level; ++k)
    if (!rows_[k].open) Open(k, here ? paraStart_ : TQzRowMark(), false);
}

void TQzTableRows::RowDefinition(const TQzRowMark& at) {
  TQzRow& row = rows_[1];
  // After the row before it and before any cell, a \trowd leads its row: the row starts there.
  if (!row.open || (!row.cells && !row.defined && row.start.Valid()))
    Open(1, at, true);
  else
    row.defined = true;
}

void TQzTableRows::ParagraphEnds(int32_t pnt) {
  OpenNestedRows();
  CloseAbove(Level());
  paraEndPnt_ = pnt;
}

void TQzTableRows::CellEnds(int level, int32_t pnt) {
  OpenNestedRows();
  if (level <= kLevels) {
    TQzRow& row = rows_[level];
    if (!row.open) Open(level, TQzRowMark(), false);
    row.cells = true;
  }
  CloseAbove(level);
  paraEndPnt_ = pnt;
}

void TQzTableRows::RowEnds(int level, int32_t pnt, const TQzRowMark& next) {
  paraEndPnt_ = std::max(paraEndPnt_, pnt);
  for (int k = level; k <= top_; ++k) rows_[k] = TQzRow();
  while (top_ > 0 && !rows_[top_].open) --top_;
  if (level <= kLevels && next.Valid()) Open(level, next, false);
}

TQzRow* TQzTableRows::RowOfParagraph() {
  const int level = Level();
  if (level < 1 || level > kLevels) return nullptr;
  OpenNestedRows();
  return rows_[level].open ? &rows_[level] : nullptr;
}

void TQzTableRows::StartTaken(TQzRow& row, int32_t taker) {
  // Copied before the loop, which also clears row.start when it reaches this row's own slot.
  const int32_t from = row.start.pnt;
  for (TQzRow& r : rows_)
    if (r.start.pnt >= from) r.start = TQzRowMark();
  if (paraStart_.pnt >= from) paraStart_ = TQzRowMark();
  row.taker = taker;
}

}  // namespace qz
