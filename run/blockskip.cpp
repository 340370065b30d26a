/*
 * Passes over a block with a depth counter that starts at 1 for the block already opened and
 * reaches 0 at its closing item, whose codes and par are then written.
 */
#include "run/blockskip.h"

#include "common/conscom.h"
#include "program/itemstream.h"
#include "program/scanstack.h"
#include "run/evaluator.h"
#include "run/runcontext.h"

namespace qz {

void SkipBlock(TQzRunContext& C, TQzEvaluator& evaluator, TQzSkippedBlock kind) {
  const bool scan = kind == TQzSkippedBlock::Scan;
  TQzItemReader& items = C.Items;
  TQzScans& scs = C.Blocks;
  String codes, par;
  uint16_t n = 0;
  bool elseflag = false;
  for (int open = 1; open > 0;) {
    items.CmReadItemInfo();
    const int32_t id = items.FCmLastId;
    if (id == cmiExprBegin) {
      if (scan)
        evaluator.InitSkipUDF();
      else
        items.SkipExpression();
      continue;
    }
    if (id == cmiEnd)
      throw EIOError(scan ? std::string_view("Unexpected end of the item stream in a scan block")
                          : std::string_view("Unexpected end of the item stream in an if block"));
    if (!items.CmReadAnyCommandItem(codes, par, n, elseflag)) {
      items.SkipItem();
      continue;
    }
    if (scan ? id == cmiScan || id == cmiScanWhile : id == cmiIf) ++open;
    if (id == (scan ? cmiEndScan : cmiEndIf)) --open;
    // Marks the entry that was current before n takes over, so a block without nested ones gets
    // its mark when its own closing item is read.
    if (TQzScanInfo* before = scs.GetCurrentScanInfo()) before->SetFirstPass(true);
    scs.SetCurrentScan(n);
  }
  C.Out.wr(scs.GetCurrentScanInfo()->EmptyBalance());
  C.Out.wr(codes);
  C.Out.wr(par);
}

}  // namespace qz
