#pragma once
// The table rows the field scanner is in, level by level: 1 is a table of the document, 2 a table in
// one of its cells, and so on. Word processors write rows in several ways: LibreOffice puts the row's
// definition (\trowd ... \cellx) before its cells, Word puts it before and after them or only after
// them, and a table inside a cell always has its definition after its cells ({\*\nesttableprops
// \trowd ... \nestrow}). So a row begins at its \trowd, or right after the row before it, or (inside
// a cell) with the first paragraph of its level; it ends at \row or \nestrow. What is kept here is
// where each open row began and where a block command that is the first thing the row shows may
// take its start from.
#include <cstdint>

namespace qz {

// A place in the template as the item writer stood there: the template position, the offset of the
// next record and the id of the record before it, and whether template bytes before the position
// are not recorded yet (a stretch up to it must be recorded when records from there on are taken
// back).
struct TQzRowMark {
  int32_t pnt = -1;
  int32_t cmPos = 0;
  int32_t lastId = 0;
  bool stretch = false;
  bool Valid() const { return pnt >= 1; }
};

struct TQzRow {
  bool open = false;
  bool defined = false;  // its \trowd was seen: it lasts to its \row
  bool cells = false;    // one of its cells ended: a \trowd now is its definition at its end
  int32_t begin = -1;    // where it began; -1 when that is not known
  TQzRowMark start;      // its start as a command may take it; invalid once taken or not known
  int32_t taker = -1;    // the cursor after the command that took the start
};

class TQzTableRows {
public:
  static constexpr int kLevels = 8;  // deeper tables are copied as they stand

  void Reset() { *this = TQzTableRows(); }

  // Paragraph properties: \pard (at `at`) leaves the table, \intbl enters it, \itapN sets its level.
  void Pard(const TQzRowMark& at) {
    inTable_ = false;
    nesting_ = -1;
    paraStart_ = at;
  }
  void InTable() { inTable_ = true; }
  void NestingLevel(int32_t n) { nesting_ = n; }
  // The table level of the current paragraph, 0 outside tables.
  int Level() const { return nesting_ >= 1 ? nesting_ : inTable_ ? 1 : 0; }
  // The level that \nestrow and \nestcell belong to.
  int NestedLevel() const { return Level() >= 2 ? Level() : 2; }

  // A \trowd of the document's table (not a nested table's definition): it begins a row, unless it
  // is the definition written after the cells of an open row.
  void RowDefinition(const TQzRowMark& at);
  // A paragraph ends at template position `pnt` (the backslash of its \par or \sect).
  void ParagraphEnds(int32_t pnt);
  // A cell of `level` ends at `pnt` (its \cell or \nestcell), and so does its paragraph.
  void CellEnds(int level, int32_t pnt);
  // The row of `level` ended at `pnt` (its \row or \nestrow), and so did its last paragraph; the
  // next row of that level begins at `next` when it follows.
  void RowEnds(int level, int32_t pnt, const TQzRowMark& next);

  // The row the current paragraph is in (rows of nested tables that begin with this paragraph are
  // opened here), nullptr outside tables or below kLevels.
  TQzRow* RowOfParagraph();
  // A command took the start of the row of the current paragraph: the marks from there on refer to
  // records that were taken back. `taker` is the cursor after the command.
  void StartTaken(TQzRow& row, int32_t taker);

private:
  void Open(int level, const TQzRowMark& start, bool defined);
  // Closes the rows of the levels above `level`.
  void CloseAbove(int level);
  // Opens the rows of levels 2 up to the paragraph's level that are not open: they begin with it.
  void OpenNestedRows();

  TQzRow rows_[kLevels + 1];  // by level; rows_[0] is unused
  int top_ = 0;               // the highest level whose row is open, 0 for none
  bool inTable_ = false;
  int32_t nesting_ = -1;
  TQzRowMark paraStart_;      // the \pard of the current paragraph
  int32_t paraEndPnt_ = -1;   // the last paragraph end
};

}  // namespace qz
