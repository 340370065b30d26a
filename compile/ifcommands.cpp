#include "compile/ifcommands.h"

#include <algorithm>

#include "common/conscom.h"
#include "compile/compilecontext.h"
#include "compile/expressioncompiler.h"
#include "compile/scancommands.h"
#include "platform/stringlist.h"
#include "values/formatfunctions.h"

namespace qz {

void TQzIfCompiler::WriteCondition(const String& T, uint16_t ScanNum) {
  if (!Expressions.WriteCallBlock(T, true, ScanNum)) throw EIllegalFunctionUse(u"Function not found: " + T);
}

TQzIfCompiler::TRowIf* TQzIfCompiler::RowIf(uint16_t block) {
  for (TRowIf& r : FRowIfs)
    if (r.block == block) return &r;
  return nullptr;
}

void TQzIfCompiler::GiveRowBack(uint16_t block) {
  TRowIf* r = RowIf(block);
  if (!r) return;
  C.Items.CmRewriteCommand(r->item, r->start, String());
  FRowIfs.erase(FRowIfs.begin() + (r - FRowIfs.data()));
}

void TQzIfCompiler::ProcessIfDefinition() {
  const String s = C.Field.fldname;
  TStringList args;
  SplitArgs(s, args);
  if (args.Count() > 1) throw EIllegalIFUse(u"Illegal using of \"if\" command: " + s);
  const String arg = args.Count() > 0 ? args.Strings(0) : String();
  if (arg.empty() || arg.back() != u')') throw EIllegalIFUse(u"Illegal using of \"if\" keyword: " + arg);
  const String T = Trim(arg);
  TQzScans& scs = C.Blocks;
  String rowStart;
  const bool row = C.Reader.TakeRowStart(rowStart);
  WriteCondition(T, static_cast<uint16_t>(scs.GetCurrentScanNum()));
  const int32_t MCmpos = C.Items.FCmPos;
  const auto number = static_cast<uint16_t>(scs.ScCount() + 1);
  if (row) {
    rowStart += C.Field.fldoutstr;
    FRowIfs.push_back({number, C.Items.FCmPos, rowStart});
    C.Items.CmSaveIfItem(String(), rowStart, number, false);
    C.Items.CmSaveTableBegin();
  } else {
    const String par = C.Reader.KillPar();
    C.Items.CmSaveIfItem(C.Field.fldoutstr, par, number, false);
  }
  scs.EnterScan(MCmpos, C.Template.Fpnt, nullptr, false, false, true, T, qzlngIf);
  FChainCounts.push_back(scs.ScElsIfCount());
  scs.SetScElsIfCount(0);
  C.Reader.NoteBlockStart();
}

void TQzIfCompiler::ProcessElseDefinition() {
  const String s = C.Field.fldname;
  TStringList args;
  SplitArgs(s, args);
  if (args.Count() > 1) throw EIllegalIFUse(u"Illegal using of \"Else\" command: " + s);
  TQzScans& scs = C.Blocks;
  TQzScanInfo* top = scs.GetTopScanInfo();
  if (!top) throw EIllegalIFUse(u"Error: \"else\" must be after \"if\": " + s);
  if (!LangControlAllows(*top, qzlngElse)) throw EIllegalIFUse(u"Error: \"else\" is not expected: " + s);
  GiveRowBack(static_cast<uint16_t>(top->Number()));
  const String par = C.Reader.KillPar();
  C.Items.CmSaveEndIfItem(C.Field.fldoutstr, par, static_cast<uint16_t>(top->Number()));
  scs.ExitScan();
  const int32_t MCmpos = C.Items.FCmPos;
  C.Items.CmSaveIfItem(String(), String(), static_cast<uint16_t>(scs.ScCount() + 1), true);
  scs.EnterScan(MCmpos, C.Template.Fpnt, nullptr, false, false, true, String(), qzlngElse);
}

void TQzIfCompiler::ProcessElsIfDefinition() {
  const String s = C.Field.fldname;
  TStringList args;
  SplitArgs(s, args);
  if (args.Count() > 1) throw EIllegalIFUse(u"Illegal using of \"elsif\" command: " + s);
  const String arg = args.Count() > 0 ? args.Strings(0) : String();
  if (arg.empty() || arg.back() != u')') throw EIllegalIFUse(u"Illegal using of \"elsif\" keyword: " + arg);
  TQzScans& scs = C.Blocks;
  TQzScanInfo* top = scs.GetTopScanInfo();
  if (!top) throw EIllegalIFUse(u"Error: \"elseif\" must be after \"if\": " + s);
  if (!LangControlAllows(*top, qzlngElsIf)) throw EIllegalIFUse(u"Error: \"elseif\" is not expected: " + s);
  GiveRowBack(static_cast<uint16_t>(top->Number()));
  C.Items.CmSaveEndIfItem(String(), String(), static_cast<uint16_t>(top->Number()));
  scs.ExitScan();
  int32_t MCmpos = C.Items.FCmPos;
  C.Items.CmSaveIfItem(C.Field.fldoutstr, String(), static_cast<uint16_t>(scs.ScCount() + 1), true);
  scs.EnterScan(MCmpos, C.Template.Fpnt, nullptr, false, false, true, String(), qzlngElse);
  const String T = Trim(arg);
  WriteCondition(T, static_cast<uint16_t>(scs.GetCurrentScanNum()));
  MCmpos = C.Items.FCmPos;
  const String par = C.Reader.KillPar();
  C.Items.CmSaveIfItem(C.Field.fldoutstr, par, static_cast<uint16_t>(scs.ScCount() + 1), false);
  scs.EnterScan(MCmpos, C.Template.Fpnt, nullptr, false, false, true, T, qzlngElsIf);
  scs.SetScElsIfCount(static_cast<uint16_t>(scs.ScElsIfCount() + 1));
  C.Reader.NoteBlockStart();
}

void TQzIfCompiler::ProcessEndIfDefinition() {
  const String s = C.Field.fldname;
  TStringList args;
  SplitArgs(s, args);
  if (args.Count() > 1) throw EIllegalIFUse(u"Illegal using of \"endif\" command: " + s);
  TQzScans& scs = C.Blocks;
  TQzScanInfo* top = scs.GetTopScanInfo();
  if (!top) throw EIllegalIFUse(u"Error: \"endif\" must be after \"if\": " + s);
  if (!LangControlAllows(*top, qzlngEndIf)) throw EIllegalIFUse(u"Error: \"endif\" is not expected: " + s);
  // The last thing a table row shows: the rest of the row, through its \row, belongs to the branch
  // (when the branch holds the whole row), so that a branch not taken leaves no part of the row.
  String rowEnd;
  const bool row = C.Reader.TakeRowEnd(top->ScanEntryPnt(), rowEnd);
  if (row) {
    C.Items.CmSaveRawItem(C.Field.fldoutstr + rowEnd);
    FRowIfs.erase(std::remove_if(FRowIfs.begin(), FRowIfs.end(), [&](const TRowIf& r) { return r.block == top->Number(); }),
                  FRowIfs.end());
  } else {
    GiveRowBack(static_cast<uint16_t>(top->Number()));
  }
  while (scs.ScElsIfCount() > 0) {
    C.Items.CmSaveEndIfItem(String(), String(), static_cast<uint16_t>(scs.GetTopScanInfo()->Number()));
    scs.ExitScan();
    scs.SetScElsIfCount(static_cast<uint16_t>(scs.ScElsIfCount() - 1));
  }
  const String par = row ? String() : C.Reader.KillPar();
  C.Items.CmSaveEndIfItem(row ? String() : C.Field.fldoutstr, par, static_cast<uint16_t>(scs.GetTopScanInfo()->Number()));
  scs.ExitScan();
  scs.SetScElsIfCount(FChainCounts.empty() ? 0 : FChainCounts.back());
  if (!FChainCounts.empty()) FChainCounts.pop_back();
}

}  // namespace qz
