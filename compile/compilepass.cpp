/*
 * Drives the compile pass: reads the template field by field, classifies each one and hands it to
 * the step that writes its items. Context C carries the template's cursor, the items and the block
 * levels through all steps, while open_ keeps the places of the blocks still open. Without an
 * observer the first error is thrown; with one, a failed field is reported and undone and the pass
 * goes on, except after an error of the reader.
 */
#include "compile/compilepass.h"

#include "common/conscom.h"
#include "compile/fielditems.h"

namespace qz {

namespace {

// Places `error` at template positions [start, end) unless someone placed it already.
void PlaceAt(Exception& error, TQzFieldSpan span) {
  // The innermost place is the most exact one, so an outer catch must not overwrite it.
  if (error.ErrorPlace() && error.ErrorPlace()->HasField()) return;
  TQzErrorPlace& place = error.Place();
  place.Offset = span.Start;
  place.EndOffset = span.End;
}

constexpr std::string_view kScanOpenAtEnd = "Nesting error - endscan expected, but end of document found";
constexpr std::string_view kIfOpenAtEnd = "Endif expected, but end of document found";

template <class E>
E OpenAtEnd(std::string_view message, const TQzFieldSpan* at) {
  E error(message);
  if (at) PlaceAt(error, *at);
  return error;
}

bool OpensBlock(int32_t id) { return id == cmiScan || id == cmiIf; }
bool ClosesBlock(int32_t id) { return id == cmiEndScan || id == cmiEndIf; }

}  // namespace

void TQzCompilePass::Run() {
  TQzCompileField& f = C.Field;
  open_.clear();
  while (!C.Template.FileEof()) {
    f.testf.clear();
    // Zero marks "no field": isField below needs a Start above 0, so a value left from the field
    // before would mislead it.
    f.Start = 0;
    try {
      C.Reader.NextField(f);
    } catch (Exception& e) {
      // The reader's own errors: at the field it read, else where it stood.
      const int32_t at = C.Template.Fpnt;
      PlaceAt(e, !f.testf.empty() && f.Start > 0 ? TQzFieldSpan{f.Start, at} : TQzFieldSpan{at, at});
      if (!C.Observer) throw;
      C.Observer->FieldFailed(f, cmiBlock, e);
      return;  // the reader's state is unknown: nothing after it can be trusted
    }
    f.End = C.Template.Fpnt;
    f.fmtvar.fmtnumber = 0;
    const bool isField = !f.testf.empty() && f.Start > 0;
    if (isField && C.Spans) C.Spans->Add(f.Span());
    // Recover goes back to these two values, so they are taken before the field can write an item
    // or open a block.
    const int32_t itemsBefore = C.Items.FCmPos;
    const uint16_t levelBefore = C.Blocks.ScLevel();
    // If classifying itself throws, the id is still cmiBlock, and Recover then neither opens nor
    // closes a block.
    int32_t id = cmiBlock;
    try {
      // Without field text there is only plain text to save.
      id = f.testf.empty() ? cmiBlock : C.fldnum(f.fldname, f.fmtvar);
      CompileField(id);
    } catch (Exception& e) {
      PlaceAt(e, f.Span());
      if (!C.Observer) throw;
      C.Observer->FieldFailed(f, id, e);
      Recover(id, itemsBefore, levelBefore);
      continue;
    }
    FollowBlocks(id, levelBefore);
    if (C.Observer && isField) C.Observer->FieldCompiled(f, id);
  }
  // The end item is written before the checks, which may throw.
  C.Items.CmSaveEnd();
  EndChecks();
}

void TQzCompilePass::Recover(int32_t id, int32_t itemsBefore, uint16_t levelBefore) {
  C.Items.WithdrawFrom(itemsBefore);
  // A level already raised means the block was opened before the error, and a second one would
  // need a second end command.
  if (OpensBlock(id) && C.Blocks.ScLevel() == levelBefore) {
    // A block that opens always, so that its branches and its end command find it.
    C.Field.fldname = id == cmiScan ? u"SCAN(),while(TRUE)" : u"IF(TRUE)";
    C.Field.fldoutstr.clear();
    const int32_t itemsAtStandIn = C.Items.FCmPos;
    try {
      CompileField(id);
    } catch (const Exception&) {
      C.Items.WithdrawFrom(itemsAtStandIn);  // no room for another block: the commands after it complain
    }
  }
  FollowBlocks(id, levelBefore);
}

void TQzCompilePass::FollowBlocks(int32_t id, uint16_t levelBefore) {
  const uint16_t level = C.Blocks.ScLevel();
  // The level decides, not the command: an end command that failed without closing anything leaves
  // open_ as it was.
  if (OpensBlock(id) && level > levelBefore) open_.push_back({C.Field.Span(), id == cmiScan});
  if (ClosesBlock(id) && level < levelBefore && !open_.empty()) open_.pop_back();
}

void TQzCompilePass::CompileField(int32_t id) {
  const TQzCompileField& f = C.Field;
  switch (id) {
    case cmiVar:
    case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
    case cmiFieldDot: case cmiFieldColon:
      C.Items.CmSaveField(id, SimpleFieldItem(id, f.fldname, f.fldoutstr, f.testf, f.fmtvar));
      break;
    case cmiBlock:
      C.Items.CmSaveBlocItem();
      break;
    case cmiScan: case cmiEndScan: case cmiScanEntry: case cmiScanFooter:
      scans_.ProcessScanDefinition(id);
      break;
    case cmiUDF:
      expressions_.ProcessUDF(f.fldname, f.fldname, f.fldoutstr, f.fmtvar);
      break;
    case cmiExprBegin:
      expressions_.ProcessExpression(f.fldname, f.fldoutstr, f.fmtvar);
      break;
    case cmiIf:
      ifs_.ProcessIfDefinition();
      break;
    case cmiElsIf:
      ifs_.ProcessElsIfDefinition();
      break;
    case cmiElse:
      ifs_.ProcessElseDefinition();
      break;
    case cmiEndIf:
      ifs_.ProcessEndIfDefinition();
      break;
    default:
      break;  // nothing is saved
  }
}

void TQzCompilePass::EndChecks() {
  TQzScans& scs = C.Blocks;
  if (scs.ScLevel() == 0) return;
  const TQzScanInfo* top = scs.GetTopScanInfo();
  if (!top) return;
  const int32_t kind = top->QzLngId();
  // Relies on the numbering: the scan kinds lie below qzlngEndScan.
  const bool scan = kind < qzlngEndScan;
  if (!scan && kind != qzlngIf && kind != qzlngElse && kind != qzlngElsIf) return;
  if (!C.Observer) {
    // The innermost block left open, placed at its opening command.
    const TQzFieldSpan* at = open_.empty() ? nullptr : &open_.back().span;
    if (scan) throw OpenAtEnd<EIllegalScanUse>(kScanOpenAtEnd, at);
    throw OpenAtEnd<EIllegalIFUse>(kIfOpenAtEnd, at);
  }
  // Innermost first, one report for each open block; without an observer only the innermost is
  // thrown.
  for (auto block = open_.rbegin(); block != open_.rend(); ++block) {
    if (block->scan)
      C.Observer->BlockOpenAtEnd(OpenAtEnd<EIllegalScanUse>(kScanOpenAtEnd, &block->span));
    else
      C.Observer->BlockOpenAtEnd(OpenAtEnd<EIllegalIFUse>(kIfOpenAtEnd, &block->span));
  }
}

}  // namespace qz
