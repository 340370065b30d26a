/*
 * Repeats a scan's body by seeking the item stream back to the entry item while records remain.
 * ScanStart positions the data set and enters or skips the body, ScanAdvance moves to the next
 * record, and ScanPassEnd chooses between another pass and leaving. The first-pass and completed
 * flags in the scan info carry the state between these calls.
 */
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
  // Without NoEof the body runs once even when there is no record.
  if (!cur.NoEof() || scs.NotEof()) {
    C.Out.wr(par);
    scs.GoFirst();
    // Noted after GoFirst, so later passes are compared with the first record's position.
    NotePassStart(cur, true);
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
  // Clears the last condition, so that a true result of the previous pass cannot carry over.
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
  // The handler may mark the scan completed, so the flag is read again below. A scan stopped that
  // way leaves without the eof event.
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
  NotePassStart(cur, false);
  C.Out.CheckSize();
  const int32_t balance = cur.FullBalance();
  // A balance of 2 writes two closing braces, a balance of -1 one opening brace.
  if (balance != 0) C.Out.wr(String(static_cast<size_t>(balance < 0 ? -balance : balance), balance < 0 ? u'{' : u'}'));
  C.Items.SeekTo(cur.EntryCmPosition());
  C.Items.CmReadItemInfo();
  switch (C.Items.FCmLastId) {
    case cmiScanWhile: C.Items.CmReadScanWhileItem(codes, par, Mn); break;
    case cmiScanEntry: C.Items.CmReadScanEntryItem(codes, par, Mn); break;
    default: C.Items.CmReadScanItem(codes, par, Mn); break;
  }
  // The template cursor has to follow the jump, or the next stretch would not begin behind the
  // entry.
  C.Items.Fpnt = cur.ScanEntryPnt();
  C.Out.wr(par);
  if (cur.NewPage()) C.Out.wr("\\page ");
}

void TQzScanRunner::NotePassStart(const TQzScanInfo& cur, bool first) {
  TDataSet* ds = cur.DataSet();
  // The selected rows of a grid move on by themselves; a while scan without a data set has none.
  if (!ds || cur.UseSelectedRows()) return;
  const auto n = static_cast<size_t>(cur.Number());
  if (passStarts_.size() <= n) passStarts_.resize(n + 1);
  TDataSet::TPosition& start = passStarts_[n];
  const TDataSet::TPosition now = ds->Position();
  // With an unchanged record count, a pass that started at record 4 may be followed by one at 5,
  // but one at 4 or 2 raises the error. A changed count or a negative position turns the test off.
  if (!first && now.Records == start.Records && now.Record >= 0 && now.Record <= start.Record) {
    String message = u"Scan over data set " + ds->Name() + u" returns to record " + IntToStr(now.Record + 1) +
                     u", which it has already passed, and would repeat without end";
    if (C.LastMover) message += u": \\" + *C.LastMover + u"\\ moved the data set back";
    throw EIllegalScanUse(message);
  }
  start = now;
}

}  // namespace qz
