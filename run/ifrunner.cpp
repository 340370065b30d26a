/*
 * Decides at an IF item whether its branch is written and, at the end item, puts back the
 * condition result that IfItem saved in the block's entry.
 */
#include "run/ifrunner.h"

#include "common/conscom.h"
#include "program/bracebalance.h"
#include "program/itemstream.h"
#include "program/scanstack.h"
#include "run/blockskip.h"
#include "run/runcontext.h"

namespace qz {

void TQzIfRunner::IfItem() {
  uint16_t Mn = 0;
  bool MElseFlag = false;
  C.Items.CmReadIfItem(codes, par, Mn, MElseFlag);
  C.Out.wr(codes);
  TQzScans& scs = C.Blocks;
  bool MIFFirstPass = true;
  // Read before SetCurrentScan, which makes the IF block's own entry current.
  if (scs.ScLevel() > 0)
    if (const TQzScanInfo* before = scs.GetCurrentScanInfo()) MIFFirstPass = before->FirstPass();
  scs.SetCurrentScan(Mn);
  TQzScanInfo& cur = *scs.GetCurrentScanInfo();
  cur.SetFirstPass(MIFFirstPass);
  if (!cur.Balance()) CountBlockBalances(C.Items.Program(), C.Template.Span(), C.Blocks, cur);
  cur.SetScanManageResult(C.ManageResult);
  // With the flag false the branch needs a true condition, with it true a false one. SkipBlock
  // consumes the closing item, so EndIfItem does not run for it.
  if (C.ManageResult == MElseFlag) {
    SkipBlock(C, Evaluator, TQzSkippedBlock::If);
    scs.GetCurrentScanInfo()->SetIsCompleted(true);
  } else {
    C.Out.wr(par);
    cur.SetIsCompleted(false);
  }
}

void TQzIfRunner::EndIfItem() {
  uint16_t Mn = 0;
  C.Items.CmReadEndIfItem(codes, par, Mn);
  TQzScans& scs = C.Blocks;
  scs.SetCurrentScan(Mn);
  TQzScanInfo& cur = *scs.GetCurrentScanInfo();
  cur.SetFirstPass(false);
  C.Out.wr(codes);
  C.Out.wr(par);
  cur.SetIsCompleted(true);
  C.ManageResult = cur.ScanManageResult();
}

}  // namespace qz
