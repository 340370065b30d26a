#include "report/ifblocks.h"

#include "common/conscom.h"
#include "platform/stringlist.h"
#include "program/bracebalance.h"
#include "report/qzrtf.h"
#include "report/scanblocks.h"
#include "program/scanstack.h"
#include "values/formatfunctions.h"

namespace qz {

// An unknown function is an error here, whereas a plain field would stay as text: with no block
// ahead of it, the if item would act on an older FManageResult.
void TQzIfBlocks::WriteCondition(const String& T, uint16_t ScanNum) {
  if (!R.FExpressions.WriteCallBlock(T, true, ScanNum)) throw EIllegalFunctionUse(u"Function not found: " + T);
}

void TQzIfBlocks::ProcessIfDefinition() {
  const String s = R.fldname;
  TStringList args;
  SplitArgs(s, args);
  if (args.Count() > 1) throw EIllegalIFUse(u"Illegal using of \"if\" command: " + s);
  const String arg = args.Count() > 0 ? args.Strings(0) : String();
  if (arg.empty() || arg.back() != u')') throw EIllegalIFUse(u"Illegal using of \"if\" keyword: " + arg);
  const String T = Trim(arg);
  TQzScans& scs = *R.FScs;
  WriteCondition(T, static_cast<uint16_t>(scs.GetCurrentScanNum()));
  const int32_t MCmpos = R.FItems.FCmPos;
  R.MPar = R.FScanner.KillPar();
  // ScCount() + 1 is the number of the block that EnterScan opens next, so the item is saved
  // before entering it.
  R.FItems.CmSaveIfItem(R.fldoutstr, R.MPar, static_cast<uint16_t>(scs.ScCount() + 1), false);
  scs.EnterScan(MCmpos, R.FTemplate.Fpnt, nullptr, false, false, true, T, qzlngIf);
  // Each if starts its own elsif count. An if inside a chain that has one elsif puts 1 aside,
  // counts from 0, and its endif brings the 1 back.
  FChainCounts.push_back(scs.ScElsIfCount());
  scs.SetScElsIfCount(0);
  if (R.FScanner.FLastBoundaryPnt == -1) R.FScanner.FLastBoundaryPnt = R.FScanner.FKwdPnt;
}

// Closes the preceding branch and opens a block without a condition of its own; it relies on the
// result that EndIfItem puts back.
void TQzIfBlocks::ProcessElseDefinition() {
  const String s = R.fldname;
  TStringList args;
  SplitArgs(s, args);
  if (args.Count() > 1) throw EIllegalIFUse(u"Illegal using of \"Else\" command: " + s);
  TQzScans& scs = *R.FScs;
  TQzScanInfo* top = scs.GetTopScanInfo();
  if (!top) throw EIllegalIFUse(u"Error: \"else\" must be after \"if\": " + s);
  if (!LangControlAllows(*top, qzlngElse)) throw EIllegalIFUse(u"Error: \"else\" is not expected: " + s);
  R.MPar = R.FScanner.KillPar();
  R.FItems.CmSaveEndIfItem(R.fldoutstr, R.MPar, static_cast<uint16_t>(top->Number()));
  scs.ExitScan();
  const int32_t MCmpos = R.FItems.FCmPos;
  R.FItems.CmSaveIfItem(String(), String(), static_cast<uint16_t>(scs.ScCount() + 1), true);
  scs.EnterScan(MCmpos, R.FTemplate.Fpnt, nullptr, false, false, true, String(), qzlngElse);
}

// IF(a) x ELSIF(b) y ELSE z ENDIF is saved as: if a, x, end; else, condition b, if b, y, end,
// else, z, end, end.
void TQzIfBlocks::ProcessElsIfDefinition() {
  const String s = R.fldname;
  TStringList args;
  SplitArgs(s, args);
  if (args.Count() > 1) throw EIllegalIFUse(u"Illegal using of \"elsif\" command: " + s);
  const String arg = args.Count() > 0 ? args.Strings(0) : String();
  if (arg.empty() || arg.back() != u')') throw EIllegalIFUse(u"Illegal using of \"elsif\" keyword: " + arg);
  TQzScans& scs = *R.FScs;
  TQzScanInfo* top = scs.GetTopScanInfo();
  if (!top) throw EIllegalIFUse(u"Error: \"elseif\" must be after \"if\": " + s);
  if (!LangControlAllows(*top, qzlngElsIf)) throw EIllegalIFUse(u"Error: \"elseif\" is not expected: " + s);
  R.FItems.CmSaveEndIfItem(String(), String(), static_cast<uint16_t>(top->Number()));
  scs.ExitScan();
  int32_t MCmpos = R.FItems.FCmPos;
  R.FItems.CmSaveIfItem(R.fldoutstr, String(), static_cast<uint16_t>(scs.ScCount() + 1), true);
  scs.EnterScan(MCmpos, R.FTemplate.Fpnt, nullptr, false, false, true, String(), qzlngElse);
  const String T = Trim(arg);
  // Written inside the else block, so it is skipped unevaluated when an earlier branch was taken.
  WriteCondition(T, static_cast<uint16_t>(scs.GetCurrentScanNum()));
  MCmpos = R.FItems.FCmPos;
  R.MPar = R.FScanner.KillPar();
  R.FItems.CmSaveIfItem(R.fldoutstr, R.MPar, static_cast<uint16_t>(scs.ScCount() + 1), false);
  scs.EnterScan(MCmpos, R.FTemplate.Fpnt, nullptr, false, false, true, T, qzlngElsIf);
  scs.SetScElsIfCount(static_cast<uint16_t>(scs.ScElsIfCount() + 1));
  if (R.FScanner.FLastBoundaryPnt == -1) R.FScanner.FLastBoundaryPnt = R.FScanner.FKwdPnt;
}

void TQzIfBlocks::ProcessEndIfDefinition() {
  const String s = R.fldname;
  TStringList args;
  SplitArgs(s, args);
  if (args.Count() > 1) throw EIllegalIFUse(u"Illegal using of \"endif\" command: " + s);
  TQzScans& scs = *R.FScs;
  TQzScanInfo* top = scs.GetTopScanInfo();
  if (!top) throw EIllegalIFUse(u"Error: \"endif\" must be after \"if\": " + s);
  if (!LangControlAllows(*top, qzlngEndIf)) throw EIllegalIFUse(u"Error: \"endif\" is not expected: " + s);
  // Each elsif left one else block open. With two of them three blocks are open: two bare end-if
  // items close the inner ones, and the last, which carries the field's codes, closes the
  // outermost.
  while (scs.ScElsIfCount() > 0) {
    R.FItems.CmSaveEndIfItem(String(), String(), static_cast<uint16_t>(scs.GetTopScanInfo()->Number()));
    scs.ExitScan();
    scs.SetScElsIfCount(static_cast<uint16_t>(scs.ScElsIfCount() - 1));
  }
  R.MPar = R.FScanner.KillPar();
  R.FItems.CmSaveEndIfItem(R.fldoutstr, R.MPar, static_cast<uint16_t>(scs.GetTopScanInfo()->Number()));
  scs.ExitScan();
  scs.SetScElsIfCount(FChainCounts.empty() ? 0 : FChainCounts.back());
  if (!FChainCounts.empty()) FChainCounts.pop_back();
}

// --- run pass ------------------------------------------------------------------------------------

void TQzIfBlocks::IfItem() {
  uint16_t Mn = 0;
  bool MElseFlag = false;
  R.FItems.CmReadIfItem(R.fldoutstr, R.MPar, Mn, MElseFlag);
  R.FTemplate.wr(R.fldoutstr);
  TQzScans& scs = *R.FScs;
  // The flag is inherited from the surrounding block, so it must be read before SetCurrentScan;
  // outside all blocks it is true.
  bool MIFFirstPass = true;
  if (scs.ScLevel() > 0)
    if (const TQzScanInfo* before = scs.GetCurrentScanInfo()) MIFFirstPass = before->FirstPass();
  scs.SetCurrentScan(Mn);
  TQzScanInfo& cur = *scs.GetCurrentScanInfo();
  cur.SetFirstPass(MIFFirstPass);
  // Counted on the first visit and kept in the block. It gets a copy of the flag, as MElseFlag is
  // still needed below.
  if (!cur.Balance()) {
    bool elseflag = MElseFlag;
    TQzBlockBalance(R.FItems, {R.FTemplate.Bytes(), static_cast<size_t>(R.FTemplate.Flent)}, R.FTemplate.Fpnt)
        .CountIfBalance(cur, R.fldoutstr, R.MPar, elseflag, Mn);
  }
  cur.SetScanManageResult(R.FManageResult);
  // An if item (flag false) is skipped on a false result, an else item (flag true) on a true one.
  if (R.FManageResult == MElseFlag) {
    SkipIfBlock();
    scs.GetCurrentScanInfo()->SetIsCompleted(true);
  } else {
    R.FTemplate.wr(R.MPar);
    cur.SetIsCompleted(false);
  }
}

void TQzIfBlocks::EndIfItem() {
  uint16_t Mn = 0;
  R.FItems.CmReadEndIfItem(R.fldoutstr, R.MPar, Mn);
  TQzScans& scs = *R.FScs;
  scs.SetCurrentScan(Mn);
  TQzScanInfo& cur = *scs.GetCurrentScanInfo();
  cur.SetFirstPass(false);
  R.FTemplate.wr(R.fldoutstr);
  R.FTemplate.wr(R.MPar);
  cur.SetIsCompleted(true);
  // Conditions nested in the branch may have changed FManageResult; an else that follows must see
  // the result of its own if.
  R.FManageResult = cur.ScanManageResult();
}

void TQzIfBlocks::SkipIfBlock() {
  TQzScans& scs = *R.FScs;
  int n = 1;
  uint16_t Mn = 0;
  bool elseflag = false;
  // A nested if item raises n to 2 and its end-if item brings it back to 1; the block's own end-if
  // item makes it 0.
  while (n > 0) {
    R.FItems.CmReadItemInfo();
    const int32_t id = R.FItems.FCmLastId;
    if (id == cmiExprBegin) {
      // The whole expression block, evaluating nothing.
      R.FItems.SkipItem();
      do {
        R.FItems.CmReadItemInfo();
        if (R.FItems.FCmLastId == cmiEnd) throw EIOError(std::string_view("Undefined argument in UDF"));
        R.FItems.SkipItem();
      } while (R.FItems.FCmLastId != cmiExprEnd);
      continue;
    }
    if (id == cmiEnd) throw EIOError(std::string_view("Unexpected end of the item stream in an if block"));
    if (!R.FItems.CmReadAnyCommandItem(R.fldoutstr, R.MPar, Mn, elseflag)) {
      R.FItems.SkipItem();
      continue;
    }
    if (id == cmiIf) ++n;
    if (id == cmiEndIf) --n;
    // Blocks passed over are marked as not having had their first pass.
    if (TQzScanInfo* before = scs.GetCurrentScanInfo()) before->SetFirstPass(true);
    scs.SetCurrentScan(Mn);
  }
  // The loop ends on the block's own end-if item, so its codes are in R.fldoutstr and R.MPar. They
  // are written here because EndIfItem will not see that item.
  R.FTemplate.wr(scs.GetCurrentScanInfo()->EmptyBalance());
  R.FTemplate.wr(R.fldoutstr);
  R.FTemplate.wr(R.MPar);
}

}  // namespace qz
