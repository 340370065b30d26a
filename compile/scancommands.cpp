#include "compile/scancommands.h"

#include "common/conscom.h"
#include "compile/compilecontext.h"
#include "compile/expressioncompiler.h"
#include "expr/functiontable.h"
#include "platform/dataset.h"
#include "platform/stringlist.h"
#include "values/formatfunctions.h"

namespace qz {

const bool QzBaseLangControl[8][8] = {
    // SCAN  ENTRY  FOOTER ENDSCAN IF    ELSE   ENDIF  ELSIF
    {true, true, true, true, true, false, false, false},    // qzlngScan
    {true, false, true, true, true, false, false, false},   // qzlngScanEntry
    {true, false, false, true, true, false, false, false},  // qzlngScanFooter
    {true, false, false, true, true, true, true, true},     // qzlngEndScan
    {true, false, false, false, true, true, true, true},    // qzlngIf
    {true, false, false, false, true, false, true, false},  // qzlngElse
    {true, true, true, true, true, true, true, false},      // qzlngEndIf
    {true, false, false, false, true, true, true, true},    // qzlngElsIf
};

bool LangControlAllows(const TQzScanInfo& top, int command) {
  const int kind = top.QzLngId();
  return kind >= 0 && kind < 8 && QzBaseLangControl[kind][command];
}

String TQzScanCompiler::CommandRemainder(bool row, const String& rowStart) {
  // A command that starts a table row writes the row's start and its own codes on every pass (and
  // removes no paragraph mark: a row has none); any other removes the mark of its paragraph.
  return row ? rowStart + C.Field.fldoutstr : C.Reader.KillPar();
}

void TQzScanCompiler::CheckSilentCalls(const String& s, const TStringList& args, int first) {
  for (int i = first; i < args.Count(); ++i) {
    const String a = args.Strings(i);
    String text = a;
    TQzFieldFormat fmt;
    fmt.fmtnumber = 0;
    if (C.fldnum(text, fmt) != cmiUDF)
      throw EIllegalScanUse(u"Cannot process expression " + a + u" in scan command " + s);
    if (fmt.fmtnumber != qzfmtNoFormat)
      throw EIllegalScanUse(u"Format function " + a + u" not allowed in scan command " + s);
    TStringList callArgs;
    int32_t udfnumber = 0;
    if (!C.UDF.ProcessUDFName(a, callArgs, udfnumber)) throw EIllegalFunctionUse(u"Function not found: " + a);
    CheckAggregateArgs(udfnumber, callArgs, a);
    Expressions.WriteCallBlock(a, false, static_cast<uint16_t>(C.Blocks.GetCurrentScanNum()));
  }
}

void TQzScanCompiler::CheckAggregateArgs(int32_t udfnumber, const TStringList& callArgs, const String& a) {
  auto fail = [&](const String& arg, const char16_t* what) {
    throw EIllegalFunctionUse(u"Illegal function use: " + arg + what + a);
  };
  auto classify = [&](const String& arg, TQzFieldFormat& fmt) {
    String text = arg;
    fmt.fmtnumber = 0;
    return C.fldnum(text, fmt);
  };
  TQzFieldFormat fmt;
  if (udfnumber == qzfnVAR) {
    for (int k = 0; k < callArgs.Count(); ++k) {
      const String& arg = callArgs.Strings(k);
      const int32_t code = classify(arg, fmt);
      if (fmt.fmtnumber != 0) fail(arg, u" - format function not allowed in scan command in expression ");
      if (code != cmiVar) fail(arg, u" - report variable expected as argument in expression ");
    }
    return;
  }
  if (udfnumber < qzfnCTS || udfnumber > qzfnSUM) return;
  if (callArgs.Count() > 0) {
    const String& arg = callArgs.Strings(0);
    const int32_t code = classify(arg, fmt);
    if (fmt.fmtnumber != 0) fail(arg, u" - format function not allowed in scan command in expression ");
    if (code != cmiFieldColon && code != cmiFieldDot && code != cmiVar && code != cmiUDF)
      fail(arg, u" - datafield, variable or UDF expected as first argument in expression ");
  }
  if (callArgs.Count() > 1) {
    const String& arg = callArgs.Strings(1);
    const int32_t code = classify(arg, fmt);
    if (fmt.fmtnumber != 0) fail(arg, u" - format function not allowed in scan command in expression ");
    if (code != cmiVar) fail(arg, u" - report variable expected as second argument in expression ");
  }
  if (callArgs.Count() > 2 && UpperCase(Trim(callArgs.Strings(2))) != u"NORESET")
    fail(callArgs.Strings(2), u" - symbol \")\" or keyword \"NORESET\" expected as third argument in expression ");
}

void TQzScanCompiler::WriteWhileCondition(const String& whileText, uint16_t ScanNum) {
  if (!Expressions.WriteCallBlock(whileText, true, ScanNum))
    throw EIllegalFunctionUse(u"Function not found: " + whileText);
}

void TQzScanCompiler::ProcessScan(const String& s, const TStringList& args) {
  const String arg1 = args.Count() > 0 ? args.Strings(0) : String();
  if (arg1.empty() || arg1.back() != u')') throw EIllegalScanUse(u"Illegal using of \"scan\" keyword: " + arg1);
  const size_t open = arg1.find(u'(');
  const String alias = Trim(StringView(arg1).substr(open + 1, arg1.size() - open - 2));
  TDataSet* ds = nullptr;
  if (!alias.empty()) {
    ds = C.DataSets.Find(alias);
    if (!ds) throw EIllegalScanUse(u"Scan Alias not found: " + alias);
  }
  bool page = false, noeof = false;
  String whileText;
  TStringList calls;
  for (int i = 1; i < args.Count(); ++i) {
    const String arg = Trim(args.Strings(i));
    const String lower = LowerCase(arg);
    if (lower == u"page") {
      page = true;
    } else if (lower == u"noeof") {
      noeof = true;
    } else if (lower.size() >= 8 && lower.starts_with(u"while(") && lower.back() == u')') {
      if (!whileText.empty()) throw EIllegalScanUse(u"More than one \"while\" function is not allowed in command " + s);
      whileText = arg;
    } else {
      calls.Add(args.Strings(i));
    }
  }
  const bool isWhile = !whileText.empty();
  String rowStart;
  const bool row = C.Reader.TakeRowStart(rowStart);
  if (isWhile) WriteWhileCondition(whileText, static_cast<uint16_t>(C.Blocks.GetCurrentScanNum()));
  const int32_t MCmpos = C.Items.FCmPos;
  const String par = CommandRemainder(row, rowStart);
  if (!ds && !isWhile)
    throw EIllegalScanUse(u"Either \"scan\" with DataSet or \"while\" function must be present in command " + s);
  const auto number = static_cast<uint16_t>(C.Blocks.ScCount() + 1);
  const String& codes = row ? String() : C.Field.fldoutstr;
  if (isWhile)
    C.Items.CmSaveScanWhileItem(codes, par, number);
  else
    C.Items.CmSaveScanItem(codes, par, number);
  if (row) C.Items.CmSaveTableBegin();
  C.Blocks.EnterScan(MCmpos, C.Template.Fpnt, ds, page, noeof, isWhile, whileText, qzlngScan);
  C.Reader.NoteBlockStart();
  CheckSilentCalls(s, calls, 0);
}

void TQzScanCompiler::ProcessScanDefinition(int32_t ItemId) {
  const String s = C.Field.fldname;
  TStringList args;
  SplitArgs(s, args);
  TQzScans& scs = C.Blocks;
  switch (ItemId) {
    case cmiScan:
      ProcessScan(s, args);
      return;
    case cmiScanEntry: {
      TQzScanInfo* top = scs.GetTopScanInfo();
      if (!top) throw EIllegalScanUse(u"Error: Scanentry must be after scan: " + s);
      if (top->IsEntry()) throw EIllegalScanUse(u"Error: Scanentry already exists for scan block: " + s);
      if (top->IsFooter()) throw EIllegalScanUse(u"Error: Scanentry not allowed after scanfooter: " + s);
      if (!LangControlAllows(*top, qzlngScanEntry)) throw EIllegalScanUse(u"Error: Scanentry is not expected: " + s);
      String rowStart;
      const bool row = C.Reader.TakeRowStart(rowStart);
      const String par = CommandRemainder(row, rowStart);
      const int32_t MCmpos = C.Items.FCmPos;
      C.Items.CmSaveScanEntryItem(row ? String() : C.Field.fldoutstr, par, static_cast<uint16_t>(top->Number()));
      if (row) C.Items.CmSaveTableBegin();
      scs.SetScanEntry(MCmpos, C.Template.Fpnt);
      CheckSilentCalls(s, args, 1);
      return;
    }
    case cmiScanFooter: {
      String rowStart;
      const bool row = C.Reader.TakeRowStart(rowStart);
      CheckSilentCalls(s, args, 1);
      TQzScanInfo* top = scs.GetTopScanInfo();
      if (!top) throw EIllegalScanUse(u"Error: Scanfooter must be after Scan: " + s);
      if (top->IsFooter()) throw EIllegalScanUse(u"Error: Scanfooter already exists for scan block: " + s);
      if (!LangControlAllows(*top, qzlngScanFooter)) throw EIllegalScanUse(u"Error: Scanfooter is not expected: " + s);
      C.Items.CmSaveScanSkipItem(static_cast<uint16_t>(top->Number()));
      if (top->IsWhile()) WriteWhileCondition(top->WhileString(), static_cast<uint16_t>(top->Number()));
      const String par = CommandRemainder(row, rowStart);
      const int32_t MCmpos = C.Items.FCmPos;
      C.Items.CmSaveScanFooterItem(row ? String() : C.Field.fldoutstr, par, static_cast<uint16_t>(top->Number()));
      if (row) C.Items.CmSaveTableBegin();
      scs.SetScanFooter(MCmpos, C.Template.Fpnt);
      return;
    }
    case cmiEndScan: {
      CheckSilentCalls(s, args, 1);
      TQzScanInfo* top = scs.GetTopScanInfo();
      if (!top) throw EIllegalScanUse(u"Error: Endscan must be after scan: " + s);
      if (!LangControlAllows(*top, qzlngEndScan)) throw EIllegalScanUse(u"Error: Endscan is not expected: " + s);
      // The last thing a table row shows: the rest of the row, through its \row, is part of the
      // repeated body, so that every pass writes a whole row.
      String rowEnd;
      const bool row =
          C.Reader.TakeRowEnd(top->IsFooter() ? top->ScanFooterPnt() : top->ScanEntryPnt(), rowEnd);
      if (row) C.Items.CmSaveRawItem(C.Field.fldoutstr + rowEnd);
      if (!top->IsFooter()) {
        C.Items.CmSaveScanSkipItem(static_cast<uint16_t>(top->Number()));
        if (top->IsWhile()) WriteWhileCondition(top->WhileString(), static_cast<uint16_t>(top->Number()));
      }
      const String par = row ? String() : C.Reader.KillPar();
      C.Items.CmSaveEndScanItem(row ? String() : C.Field.fldoutstr, par, static_cast<uint16_t>(top->Number()));
      scs.ExitScan();
      return;
    }
    default:
      return;
  }
}

}  // namespace qz
