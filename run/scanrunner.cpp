#include "run/scanrunner.h"

#include "common/conscom.h"
#include "program/bracebalance.h"
#include "program/itemstream.h"
#include "program/scanstack.h"
#include "run/blockskip.h"
#include "run/runcontext.h"

namespace qz {

void TQzScanRunner::ScanStart(int32_t id) {
  uint16_t Mn = 0;
  if (id == cmiScanWhile)
    C.Items.CmReadScanWhileItem(codes, par, Mn);
  else
    C.Items.CmReadScanItem(codes, par, Mn);
  C.Out.wr(codes);
  TQzScans& scs = C.Blocks;
  scs.SetCurrentScan(Mn);
  TQzScanInfo& cur = *scs.GetCurrentScanInfo();
  cur.SetFirstPass(true);
  if (!cur.Balance()) CountBlockBalances(C.Items.Program(), C.Template.Span(), C.Blocks, cur);
  if (C.Events.OnScanBefore) C.Events.OnScanBefore(&cur);
  if (!cur.NoEof() || scs.NotEof()) {
    C.Out.wr(par);
    scs.GoFirst();
    cur.SetIsCompleted(false);
    if (C.Events.OnScanRecord) C.Events.OnScanRecord(&cur);
  } else {
    SkipBlock(C, Evaluator, TQzSkippedBlock::Scan);
    TQzScanInfo* now = scs.GetCurrentScanInfo();
    if (C.Events.OnScanEof) C.Events.OnScanEof(now);
    now->SetIsCompleted(true);
  }
}

void TQzScanRunner::ScanEntry() {
  uint16_t Mn = 0;
  C.Items.CmReadScanEntryItem(codes, par, Mn);
  C.Out.wr(codes);
  C.Out.wr(par);
  C.Blocks.SetCurrentScan(Mn);
}

void TQzScanRunner::ScanAdvance() {
  uint16_t n = 0;
  C.Items.CmReadScanSkipItem(n);
  TQzScans& scs = C.Blocks;
  scs.SetCurrentScan(n);
  if (scs.NotDataSetEof()) scs.GoNext();
  if (scs.GetCurrentScanInfo()->IsWhile()) C.ManageResult = false;
}

void TQzScanRunner::ScanPassEnd(int32_t id) {
  uint16_t Mn = 0;
  if (id == cmiScanFooter)
    C.Items.CmReadScanFooterItem(codes, par, Mn);
  else
    C.Items.CmReadEndScanItem(codes, par, Mn);
  TQzScans& scs = C.Blocks;
  scs.SetCurrentScan(Mn);
  TQzScanInfo& cur = *scs.GetCurrentScanInfo();
  cur.SetFirstPass(false);
  C.Out.wr(codes);
  const bool more = scs.NotEof();
  if (more && !cur.IsCompleted() && C.Events.OnScanRecord) C.Events.OnScanRecord(&cur);
  if (!more || cur.IsCompleted()) {
    C.Out.wr(par);
    cur.SetFirstPass(true);
    if (!cur.IsCompleted()) {
      if (C.Events.OnScanEof) C.Events.OnScanEof(&cur);
      cur.SetIsCompleted(true);
    }
    return;
  }
  // Next pass: rebalance the groups one pass opened or closed, then jump back to the entry. A
  // report that keeps growing stops here at its size limit.
  C.Out.CheckSize();
  const int32_t balance = cur.FullBalance();
  if (balance != 0) C.Out.wr(String(static_cast<size_t>(balance < 0 ? -balance : balance), balance < 0 ? u'{' : u'}'));
  C.Items.SeekTo(cur.EntryCmPosition());
  C.Items.CmReadItemInfo();
  switch (C.Items.FCmLastId) {
    case cmiScanWhile: C.Items.CmReadScanWhileItem(codes, par, Mn); break;
    case cmiScanEntry: C.Items.CmReadScanEntryItem(codes, par, Mn); break;
    default: C.Items.CmReadScanItem(codes, par, Mn); break;
  }
  C.Items.Fpnt = cur.ScanEntryPnt();
  C.Out.wr(par);
  if (cur.NewPage()) C.Out.wr("\\page ");
}

}  // namespace qz
