/*
 * Compiles the block commands of a template into a stream of items, then replays that stream to
 * repeat a block's text. ProcessScanDefinition checks a command against the innermost open scan,
 * saves its items and notes the stream and template positions a later pass returns to. At run time
 * ScanStart begins or skips a block, ScanAdvance moves on, and ScanPassEnd leaves the block or
 * jumps back. Both halves share the report R, whose fldoutstr and MPar hold the codes of the
 * command at hand.
 */
#include "report/scanblocks.h"

#include "common/conscom.h"
#include "platform/dataset.h"
#include "platform/stringlist.h"
#include "program/bracebalance.h"
#include "report/qzrtf.h"
#include "program/scanstack.h"
#include "expr/functiontable.h"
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

// A kind outside the table allows nothing, while command is used as the column as it comes and has
// to be 0 to 7. With a SCANFOOTER innermost (row 2), ENDSCAN in column 3 is allowed and SCANENTRY
// in column 1 is not.
bool LangControlAllows(const TQzScanInfo& top, int command) {
  const int kind = top.QzLngId();
  return kind >= 0 && kind < 8 && QzBaseLangControl[kind][command];
}

// --- compile pass --------------------------------------------------------------------------------

String TQzScanBlocks::CommandRemainder(bool row, const String& rowStart) {
  // A command that starts a table row writes the row's start and its own codes on every pass (and
  // removes no paragraph mark: a row has none); any other removes the mark of its paragraph.
  return row ? rowStart + R.fldoutstr : R.FScanner.KillPar();
}

// Each argument from first on has to be a function call without a format. Its call block is saved
// at the current place in the stream, so the moment this is called decides where in the pass the
// call stands.
void TQzScanBlocks::CheckSilentCalls(const String& s, const TStringList& args, int first) {
  for (int i = first; i < args.Count(); ++i) {
    const String a = args.Strings(i);
    String text = a;
    TQzFieldFormat fmt;
    fmt.fmtnumber = 0;
    if (R.fldnum(text, fmt) != cmiUDF)
      throw EIllegalScanUse(u"Cannot process expression " + a + u" in scan command " + s);
    if (fmt.fmtnumber != qzfmtNoFormat)
      throw EIllegalScanUse(u"Format function " + a + u" not allowed in scan command " + s);
    TStringList callArgs;
    int32_t udfnumber = 0;
    if (!R.FUDF.ProcessUDFName(a, callArgs, udfnumber)) throw EIllegalFunctionUse(u"Function not found: " + a);
    CheckAggregateArgs(udfnumber, callArgs, a);
    R.FExpressions.WriteCallBlock(a, false, static_cast<uint16_t>(R.FScs->GetCurrentScanNum()));
  }
}

// Returns at once for functions other than VAR and those numbered qzfnCTS to qzfnSUM, so the
// aggregates must keep adjacent numbers. Problems leave through fail, which throws.
void TQzScanBlocks::CheckAggregateArgs(int32_t udfnumber, const TStringList& callArgs, const String& a) {
  auto fail = [&](const String& arg, const char16_t* what) {
    throw EIllegalFunctionUse(u"Illegal function use: " + arg + what + a);
  };
  auto classify = [&](const String& arg, TQzFieldFormat& fmt) {
    String text = arg;
    // The caller shares one fmt among its arguments, so a format number left from one would be
    // blamed on the next.
    fmt.fmtnumber = 0;
    return R.fldnum(text, fmt);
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

// Saves the condition as a call block ahead of the item that starts or ends a pass. It is saved
// once before the SCAN( item and once more at the end of the body, so that later passes test it
// again.
void TQzScanBlocks::WriteWhileCondition(const String& whileText, uint16_t ScanNum) {
  if (!R.FExpressions.WriteCallBlock(whileText, true, ScanNum))
    throw EIllegalFunctionUse(u"Function not found: " + whileText);
}

void TQzScanBlocks::ProcessScan(const String& s, const TStringList& args) {
  const String arg1 = args.Count() > 0 ? args.Strings(0) : String();
  if (arg1.empty() || arg1.back() != u')') throw EIllegalScanUse(u"Illegal using of \"scan\" keyword: " + arg1);
  const size_t open = arg1.find(u'(');
  // For SCAN(orders) the size is 12 and open is 4, so six characters from index 5 are taken:
  // orders. An empty alias leaves ds null, which is accepted below only together with a while
  // condition.
  const String alias = Trim(StringView(arg1).substr(open + 1, arg1.size() - open - 2));
  TDataSet* ds = nullptr;
  if (!alias.empty()) {
    const int index = R.CtoN(alias);
    if (index < 0 || index >= static_cast<int>(R.FDFiles.size())) throw EIllegalScanUse(u"Scan Alias not found: " + alias);
    ds = R.FDFiles[index];
  }
  bool page = false, noeof = false;
  String whileText;
  TStringList calls;
  // The keywords match in any letter case and order. A while needs something between its brackets:
  // while(x) has the required eight characters, but while() has seven and is taken for a silent
  // call.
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
  const bool row = R.FScanner.TakeRowStart(rowStart);
  if (isWhile) WriteWhileCondition(whileText, static_cast<uint16_t>(R.FScs->GetCurrentScanNum()));
  // Noted after the condition is saved and before the SCAN( item, so that a jump back rereads the
  // item and not the first condition, whose repeat stands at the end of the body.
  const int32_t MCmpos = R.FItems.FCmPos;
  R.MPar = CommandRemainder(row, rowStart);
  if (!ds && !isWhile)
    throw EIllegalScanUse(u"Either \"scan\" with DataSet or \"while\" function must be present in command " + s);
  // The scan is entered only after its item is saved, so its number is worked out ahead: with two
  // scans counted, the item carries 3.
  const auto number = static_cast<uint16_t>(R.FScs->ScCount() + 1);
  // For a table row the codes already stand in MPar behind the row's start. Saving them here as
  // well would write them twice on the first pass.
  const String& codes = row ? String() : R.fldoutstr;
  if (isWhile)
    R.FItems.CmSaveScanWhileItem(codes, R.MPar, number);
  else
    R.FItems.CmSaveScanItem(codes, R.MPar, number);
  if (row) R.FItems.CmSaveTableBegin();
  R.FScs->EnterScan(MCmpos, R.FTemplate.Fpnt, ds, page, noeof, isWhile, whileText, qzlngScan);
  if (R.FScanner.FLastBoundaryPnt == -1) R.FScanner.FLastBoundaryPnt = R.FScanner.FKwdPnt;
  // The calls stand behind the SCAN( item, so they are repeated with the body unless there is a
  // SCANENTRY: the jump back then lands beyond them and they run once.
  CheckSilentCalls(s, calls, 0);
}

void TQzScanBlocks::ProcessScanDefinition(int32_t ItemId) {
  const String s = R.fldname;
  TStringList args;
  SplitArgs(s, args);
  TQzScans& scs = *R.FScs;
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
      const bool row = R.FScanner.TakeRowStart(rowStart);
      R.MPar = CommandRemainder(row, rowStart);
      const int32_t MCmpos = R.FItems.FCmPos;
      R.FItems.CmSaveScanEntryItem(row ? String() : R.fldoutstr, R.MPar, static_cast<uint16_t>(top->Number()));
      if (row) R.FItems.CmSaveTableBegin();
      scs.SetScanEntry(MCmpos, R.FTemplate.Fpnt);
      CheckSilentCalls(s, args, 1);
      return;
    }
    case cmiScanFooter: {
      String rowStart;
      const bool row = R.FScanner.TakeRowStart(rowStart);
      CheckSilentCalls(s, args, 1);
      TQzScanInfo* top = scs.GetTopScanInfo();
      if (!top) throw EIllegalScanUse(u"Error: Scanfooter must be after Scan: " + s);
      if (top->IsFooter()) throw EIllegalScanUse(u"Error: Scanfooter already exists for scan block: " + s);
      if (!LangControlAllows(*top, qzlngScanFooter)) throw EIllegalScanUse(u"Error: Scanfooter is not expected: " + s);
      // The run depends on this order: move to the next record, evaluate the while condition for
      // it, then let the footer item choose between another pass and the way out.
      R.FItems.CmSaveScanSkipItem(static_cast<uint16_t>(top->Number()));
      if (top->IsWhile()) WriteWhileCondition(top->WhileString(), static_cast<uint16_t>(top->Number()));
      R.MPar = CommandRemainder(row, rowStart);
      const int32_t MCmpos = R.FItems.FCmPos;
      R.FItems.CmSaveScanFooterItem(row ? String() : R.fldoutstr, R.MPar, static_cast<uint16_t>(top->Number()));
      if (row) R.FItems.CmSaveTableBegin();
      scs.SetScanFooter(MCmpos, R.FTemplate.Fpnt);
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
      // When the row's end is taken, the command's codes go into the raw item, ahead of the
      // advance item. The ENDSCAN item is then saved without codes or remainder, so nothing is
      // written twice.
      const bool row =
          R.FScanner.TakeRowEnd(top->IsFooter() ? top->ScanFooterPnt() : top->ScanEntryPnt(), rowEnd);
      if (row) R.FItems.CmSaveRawItem(R.fldoutstr + rowEnd);
      if (!top->IsFooter()) {
        R.FItems.CmSaveScanSkipItem(static_cast<uint16_t>(top->Number()));
        if (top->IsWhile()) WriteWhileCondition(top->WhileString(), static_cast<uint16_t>(top->Number()));
      }
      R.MPar = row ? String() : R.FScanner.KillPar();
      R.FItems.CmSaveEndScanItem(row ? String() : R.fldoutstr, R.MPar, static_cast<uint16_t>(top->Number()));
      if (row) R.FItems.CmSaveTableEnd();
      scs.ExitScan();
      return;
    }
    default:
      return;
  }
}

// --- run pass ------------------------------------------------------------------------------------

void TQzScanBlocks::ScanStart(int32_t id) {
  uint16_t Mn = 0;
  if (id == cmiScanWhile)
    R.FItems.CmReadScanWhileItem(R.fldoutstr, R.MPar, Mn);
  else
    R.FItems.CmReadScanItem(R.fldoutstr, R.MPar, Mn);
  R.FTemplate.wr(R.fldoutstr);
  TQzScans& scs = *R.FScs;
  scs.SetCurrentScan(Mn);
  TQzScanInfo& cur = *scs.GetCurrentScanInfo();
  cur.SetFirstPass(true);
  if (!cur.Balance()) {
    TQzBlockBalance(R.FItems, {R.FTemplate.Bytes(), static_cast<size_t>(R.FTemplate.Flent)}, R.FTemplate.Fpnt)
        .CountScanBalance(cur, R.fldoutstr, R.MPar, Mn);
  }
  if (R.OnScanBefore) R.OnScanBefore(&cur);
  // Without noeof the body is written once even when there are no records. With it, an empty scan
  // is skipped whole and marked completed.
  if (!cur.NoEof() || scs.NotEof()) {
    R.FTemplate.wr(R.MPar);
    scs.GoFirst();
    cur.SetIsCompleted(false);
    if (R.OnScanRecord) R.OnScanRecord(&cur);
  } else {
    SkipScanBlock();
    // Fetched again because the skip changes the current scan with each command item it reads.
    TQzScanInfo* now = scs.GetCurrentScanInfo();
    if (R.OnScanEof) R.OnScanEof(now);
    now->SetIsCompleted(true);
  }
}

// Reached on the first pass only. For later passes ScanPassEnd rereads the item itself and writes
// MPar without the codes.
void TQzScanBlocks::ScanEntry() {
  uint16_t Mn = 0;
  R.FItems.CmReadScanEntryItem(R.fldoutstr, R.MPar, Mn);
  R.FTemplate.wr(R.fldoutstr);
  R.FTemplate.wr(R.MPar);
  R.FScs->SetCurrentScan(Mn);
}

// Runs at the end of a pass, before the while condition and the end item are read. The data set is
// not moved once it is at its end, and a while scan has the shared result cleared ahead of its
// condition.
void TQzScanBlocks::ScanAdvance() {
  uint16_t n = 0;
  R.FItems.CmReadScanSkipItem(n);
  TQzScans& scs = *R.FScs;
  scs.SetCurrentScan(n);
  if (scs.NotDataSetEof()) scs.GoNext();
  if (scs.GetCurrentScanInfo()->IsWhile()) R.FManageResult = false;
}

// Ends a pass at SCANFOOTER, or at ENDSCAN when there is no footer. In a block with a footer,
// ENDSCAN still arrives here, but with the scan already completed, so it writes its texts and
// neither raises an event nor jumps.
void TQzScanBlocks::ScanPassEnd(int32_t id) {
  uint16_t Mn = 0;
  if (id == cmiScanFooter)
    R.FItems.CmReadScanFooterItem(R.fldoutstr, R.MPar, Mn);
  else
    R.FItems.CmReadEndScanItem(R.fldoutstr, R.MPar, Mn);
  TQzScans& scs = *R.FScs;
  scs.SetCurrentScan(Mn);
  TQzScanInfo& cur = *scs.GetCurrentScanInfo();
  cur.SetFirstPass(false);
  R.FTemplate.wr(R.fldoutstr);
  const bool more = scs.NotEof();
  // The completed flag is tested again below because the handler gets the scan and can set it. The
  // scan then ends with records left and without OnScanEof.
  if (more && !cur.IsCompleted() && R.OnScanRecord) R.OnScanRecord(&cur);
  if (!more || cur.IsCompleted()) {
    R.FTemplate.wr(R.MPar);
    cur.SetFirstPass(true);
    if (!cur.IsCompleted()) {
      if (R.OnScanEof) R.OnScanEof(&cur);
      cur.SetIsCompleted(true);
    }
    return;
  }
  // Next pass: rebalance the groups one pass opened or closed, then jump back to the entry.
  const int32_t balance = cur.FullBalance();
  // A positive balance is closed and a negative one opened: 2 writes two closing braces, -1 writes
  // one opening brace. Otherwise the nesting would drift further with each pass.
  if (balance != 0) R.FTemplate.wr(String(static_cast<size_t>(balance < 0 ? -balance : balance), balance < 0 ? u'{' : u'}'));
  R.FItems.SeekTo(cur.EntryCmPosition());
  // The seek lands in front of the entry item, so its id is read first to choose the matching
  // reader. Only MPar is written again; the codes in fldoutstr went out when the item was first
  // met.
  R.FItems.CmReadItemInfo();
  switch (R.FItems.FCmLastId) {
    case cmiScanWhile: R.FItems.CmReadScanWhileItem(R.fldoutstr, R.MPar, Mn); break;
    case cmiScanEntry: R.FItems.CmReadScanEntryItem(R.fldoutstr, R.MPar, Mn); break;
    default: R.FItems.CmReadScanItem(R.fldoutstr, R.MPar, Mn); break;
  }
  R.FTemplate.Fpnt = cur.ScanEntryPnt();
  R.FTemplate.wr(R.MPar);
  if (cur.NewPage()) R.FTemplate.wr("\\page ");
}

void TQzScanBlocks::SkipScanBlock() {
  TQzScans& scs = *R.FScs;
  // Counts the open scans, beginning with the one being skipped. An inner ENDSCAN takes it from 2
  // to 1, and the loop goes on to the matching one.
  int n = 1;
  uint16_t Mn = 0;
  bool elseflag = false;
  while (n > 0) {
    R.FItems.CmReadItemInfo();
    const int32_t id = R.FItems.FCmLastId;
    if (id == cmiExprBegin) {
      R.FExpressions.InitSkipUDF();
      continue;
    }
    if (id == cmiEnd) throw EIOError(std::string_view("Unexpected end of the item stream in a scan block"));
    if (!R.FItems.CmReadAnyCommandItem(R.fldoutstr, R.MPar, Mn, elseflag)) {
      R.FItems.SkipItem();
      continue;
    }
    if (id == cmiScan || id == cmiScanWhile) ++n;
    if (id == cmiEndScan) --n;
    if (TQzScanInfo* before = scs.GetCurrentScanInfo()) before->SetFirstPass(true);
    scs.SetCurrentScan(Mn);
  }
  // The last item read was the matching ENDSCAN, so fldoutstr and MPar now hold its texts, and
  // EmptyBalance is written in place of the skipped body.
  R.FTemplate.wr(scs.GetCurrentScanInfo()->EmptyBalance());
  R.FTemplate.wr(R.fldoutstr);
  R.FTemplate.wr(R.MPar);
}

}  // namespace qz
