/*
 * Fills an RTF template from data sets in two passes. The public Execute methods choose the target
 * and go through RunExecution, which records the result and handles the data sets' controls.
 * ExecReport builds the alias list and the scan state; PutField then compiles the template into
 * items, replays them into a temporary stream and assembles the output. Both passes use fldname,
 * fldoutstr, MPar and the template position, so neither may count on values the other left there.
 */
#include "report/qzrtf.h"

#include <unistd.h>

#include "common/conscom.h"
#include "platform/dataset.h"
#include "report/datasetaccess.h"

namespace qz {

TQzRTF::TQzRTF() { FmtSett = DefaultFormatSettings(); }

TQzRTF::~TQzRTF() { FDFiles.clear(); }

// --- execute methods -----------------------------------------------------------------------------

size_t TQzRTF::DisControls(const std::vector<TDataSet*>& DS) {
  size_t done = 0;
  for (TDataSet* ds : DS) {
    // The count covers just the data sets before the first null, so EnaControls undoes exactly the
    // calls made here. The null itself is reported later by ExecReport.
    if (!ds) break;
    ds->DisableControls();
    ++done;
  }
  return done;
}

void TQzRTF::EnaControls(const std::vector<TDataSet*>& DS, size_t count) {
  for (size_t i = 0; i < count; ++i) DS[i]->EnableControls();
}

// OnFinished runs inside the same try as the body, so an exception from that handler also marks
// the execution as failed. On an error the message is kept, the controls are enabled again and the
// exception goes on to the caller.
template <class Body>
void TQzRTF::RunExecution(const std::vector<TDataSet*>& DS, Body body) {
  FExecuteSuccessful = true;
  FLastErrMsg = u"No errors.";
  size_t disabled = 0;
  try {
    if (DisableControls) disabled = DisControls(DS);
    body();
    if (OnFinished) OnFinished(this);
  } catch (const Exception& e) {
    FTemplate.FUseStream = false;
    FExecuteSuccessful = false;
    FLastErrMsg = e.Message();
    try {
      EnaControls(DS, disabled);
    } catch (...) {
      // The execution's own error is the one the caller must see.
    }
    throw;
  }
  EnaControls(DS, disabled);
}

void TQzRTF::Execute(const std::vector<TDataSet*>& DS) {
  FTemplate.FUseStream = false;
  RunExecution(DS, [&] { ExecReport(DS); });
}

void TQzRTF::ExecuteStream(const std::vector<TDataSet*>& DS, TStream* OutStream) {
  if (!OutStream) throw EIOError(std::string_view("No output stream given"));
  FTemplate.FOutStream = OutStream;
  FTemplate.FUseStream = true;
  RunExecution(DS, [&] {
    ExecReport(DS);
    // Cleared here so that OnFinished already sees the stream mode off; when ExecReport throws,
    // RunExecution clears it instead.
    FTemplate.FUseStream = false;
  });
}

void TQzRTF::ExecuteOpen(const std::vector<TDataSet*>& DS, int ShowCmd) {
  FTemplate.FUseStream = false;
  RunExecution(DS, [&] {
    ExecReport(DS);
    const int code = ShellOpenFile(OutFile(), ShowCmd);
    // The report is already written at this point, yet a failed opening counts as a failed
    // execution and OnFinished is not called.
    if (code <= 32) throw EIOError(u"Failed to open report results. Error message: " + ShellErrorText(code));
  });
}

void TQzRTF::ExecReport(const std::vector<TDataSet*>& DS) {
  // Tested before FExecute is set, so this error does not leave the report marked as running.
  for (size_t i = 0; i < DS.size(); ++i)
    if (!DS[i]) throw EIOError("Data set " + std::to_string(i) + " is not assigned");
  FTemplate.FExecute = true;
  FScs = std::make_unique<TQzScans>(this, FManageResult);
  FIIFCounter.ResetIifNumber();
  FInDListOneCharExists = false;
  FInDList = std::make_unique<TStringList>();
  FDFiles = DS;
  for (size_t i = 0; i < DS.size(); ++i) {
    // Upper case because CtoN upper-cases the alias it looks up. Data sets Orders and Items are
    // stored as ORDERS=0 and ITEMS=1, and the number is the index into FDFiles.
    const String name = UpperCase(DS[i]->Name());
    FInDList->Add(name + u'=' + IntToStr(static_cast<int64_t>(i)));
    if (name.size() == 1) FInDListOneCharExists = true;
  }
  PutField();
}

// --- the two-pass driver -------------------------------------------------------------------------

void TQzRTF::PutField() {
  Prepare();
  // What was being done, for the message when memory runs out.
  String doing = u"reading the template";
  if (!FTemplate.FTmLoaded && !InFile().empty()) doing += u" " + InFile();
  try {
    FTables.CreateLists();
    fldname.clear();
    fldoutstr.clear();
    FTemplate.ReadFileBody();
    const uint8_t* body = FTemplate.Bytes();
    static constexpr uint8_t kRtf[] = {'{', '\\', 'r', 't', 'f'};
    // Checked before the unlink below, so a template that is not RTF leaves an earlier output file
    // in place. The length test comes first to keep std::equal inside the template's bytes.
    if (FTemplate.Flent < 5 || !std::equal(kRtf, kRtf + 5, body))
      throw EBadRtfFormat(std::string_view("Template is not RTF file."));
    if (!FTemplate.FUseStream) ::unlink(StringToUtf8(OutFile()).c_str());
    doing = u"compiling the template";
    FItems.CreateCmStream();
    FItems.CmSaveBegin();
    FScanner.ResetScanState();
    FTemplate.BeginCopyAhead();
    CompilePass();
    FItems.CmSaveEnd();
    EndChecks();
    // Needs the scan blocks gathered by the compile pass and must come before RunPass starts to
    // move the data sets.
    TellDataSetAccess(FDFiles, *FScs, ScanEventsMayNavigate && (OnScanBefore || OnScanRecord || OnScanEof));
    doing = u"running the report";
    RunPass();
    doing = u"writing the report";
    FinalAssembly();
  } catch (const std::bad_alloc&) {
    // Cleaning up first releases the run's streams and lists before the message string is built.
    CleanUp();
    throw EOutOfMemory(u"out of memory while " + doing);
  } catch (...) {
    CleanUp();
    throw;
  }
  CleanUp();
}

void TQzRTF::Prepare() {
  FTables.FreeLists();
  DefLang = IntToStr(Lang);
  FTemplate.SetOutfToNil();
}

void TQzRTF::CompilePass() {
  FIfBlocks.Reset();
  while (!FTemplate.FileEof()) {
    testf = FScanner.GetNextReportField();
    if (!testf.empty()) FTemplate.StopCopyAhead();
    FScanner.CutRtString(testf, fldname, fldoutstr);
    fmtvar.fmtnumber = 0;
    // An empty testf means no field was found, so the item is a plain block and the classifier is
    // not asked. The format number is reset above because fmtvar is shared by all fields and would
    // otherwise keep the format of the field before.
    const int32_t id = testf.empty() ? cmiBlock : fldnum(fldname, fmtvar);
    CompileField(id);
  }
}

void TQzRTF::CompileField(int32_t id) {
  TQzRowContent rc;
  switch (id) {
    case cmiVar:
      ProcessVar(fldname, fldoutstr, testf, rc, fmtvar);
      FItems.CmSaveField(id, rc);
      break;
    case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
      ProcessConst(id, fldname, fldoutstr, rc, fmtvar, testf);
      FItems.CmSaveField(id, rc);
      break;
    case cmiFieldDot: case cmiFieldColon:
      ProcessField(id, fldname, fldoutstr, rc, fmtvar, testf);
      FItems.CmSaveField(id, rc);
      break;
    case cmiBlock:
      FItems.CmSaveBlocItem();
      break;
    case cmiScan: case cmiEndScan: case cmiScanEntry: case cmiScanFooter:
      FScanBlocks.ProcessScanDefinition(id);
      break;
    case cmiUDF:
      FExpressions.ProcessUDF(fldname, fldname, fldoutstr, fmtvar);
      break;
    case cmiExprBegin:
      FExpressions.ProcessExpression(fldname, fldoutstr, fmtvar);
      break;
    case cmiIf:
      FIfBlocks.ProcessIfDefinition();
      break;
    case cmiElsIf:
      FIfBlocks.ProcessElsIfDefinition();
      break;
    case cmiElse:
      FIfBlocks.ProcessElseDefinition();
      break;
    case cmiEndIf:
      FIfBlocks.ProcessEndIfDefinition();
      break;
    default:
      break;  // nothing is saved
  }
}

// A block still open at the end of the document is an error. The kinds below qzlngEndScan are
// scan, scanentry and scanfooter, so each of them on top of the stack still needs an endscan; the
// three if kinds need an endif.
void TQzRTF::EndChecks() {
  if (FScs->ScLevel() == 0) return;
  const TQzScanInfo* top = FScs->GetTopScanInfo();
  if (!top) return;
  if (top->QzLngId() < qzlngEndScan)
    throw EIllegalScanUse(std::string_view("Nesting error - endscan expected, but end of document found"));
  if (top->QzLngId() == qzlngIf || top->QzLngId() == qzlngElse || top->QzLngId() == qzlngElsIf)
    throw EIllegalIFUse(std::string_view("Endif expected, but end of document found"));
}

void TQzRTF::RunPass() {
  FInTable = false;
  FTemplate.CreateTmpStream();
  FTemplate.SetOutfToTmp();
  fldname.clear();
  fldoutstr.clear();
  FTemplate.Fpnt = 0;
  FItems.Decode();
  FItems.SeekToBeginCmStream();
  FSimple.BeginRun();
  FValues.BeginRun();
  TStream& tmp = *FTemplate.TmpStream();
  // Each turn reads one item's id and lets a handler read the rest of that item. Repetition needs
  // no code here: ScanPassEnd moves the item stream back to the entry of its block, and the next
  // turn goes on from there. An id without a case is skipped.
  while (FItems.FCmLastId != cmiEnd) {
    FItems.CmReadItemInfo();
    switch (FItems.FCmLastId) {
      case cmiBlock:
        FItems.CmReadBlocItem();
        FTemplate.wrTemplate(FItems.FCmLastFpnt, FTemplate.Fpnt);
        break;
      case cmiBalancedBlock:
        FItems.CmReadBalancedBlocItem();
        FTemplate.wrTemplate(FItems.FCmLastFpnt, FTemplate.Fpnt);
        break;
      case cmiTableBegin:
        FItems.CmReadTableBegin();
        FInTable = true;
        break;
      case cmiTableEnd:
        FItems.CmReadTableEnd();
        FInTable = false;
        break;
      case cmiVar:
        FSimple.OutVar();
        break;
      case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
        FSimple.OutConst(FItems.FCmLastId);
        break;
      case cmiFieldDot: case cmiFieldColon:
        FSimple.OutAnyField();
        break;
      case cmiScan: case cmiScanWhile:
        FScanBlocks.ScanStart(FItems.FCmLastId);
        break;
      case cmiScanEntry:
        FScanBlocks.ScanEntry();
        break;
      // Saved ahead of the footer or endscan item, so the data set has moved on before ScanPassEnd
      // asks whether anything is left.
      case cmiScanSkip:
        FScanBlocks.ScanAdvance();
        break;
      case cmiScanFooter: case cmiEndScan:
        FScanBlocks.ScanPassEnd(FItems.FCmLastId);
        break;
      case cmiExprBegin:
        FExpressions.OutUDF();
        break;
      case cmiIf:
        FIfBlocks.IfItem();
        break;
      case cmiEndIf:
        FIfBlocks.EndIfItem();
        break;
      case cmiRaw: {
        String s;
        FItems.CmReadRawItem(s);
        FTemplate.wr(s);
        break;
      }
      case cmiFontTable:
        FItems.CmReadFontTable();
        FTables.SaveToOutTable(cmiFontTable, tmp);
        break;
      case cmiColorTable:
        FItems.CmReadColorTable();
        FTables.SaveToOutTable(cmiColorTable, tmp);
        break;
      case cmiStyleSheet:
        FItems.CmReadStyleSheet();
        FTables.SaveToOutTable(cmiStyleSheet, tmp);
        break;
      case cmiDocInfo:
        FItems.CmReadDocInfo();
        FTables.SaveToOutTable(cmiDocInfo, tmp);
        break;
      default:
        FItems.SkipItem();
        break;
    }
  }
}

void TQzRTF::FinalAssembly() {
  FTables.SaveToOutTable(0, *FTemplate.TmpStream());
  FTemplate.SetOutf();
  FTables.Assemble(FTemplate);
  // No stale tail after the report: of a caller's stream that held a longer document, or of template
  // bytes copied ahead past the report's end.
  TStream& target = *FTemplate.Outf();
  // The write position marks the end of the report: if the target held 5000 bytes and writing
  // stopped at 3000, it is cut to 3000. This must happen before CommitOutf.
  const int64_t end = target.Position();
  if (target.Size() > end) target.SetSize(end);
  FTemplate.CommitOutf();
}

void TQzRTF::CleanUp() {
  FTables.FDocColorTable.clear();
  FTables.FDocColorCount = 0;
  FTemplate.FreeTmpStream();
  FTemplate.FreeOutf();
  FItems.FreeCmStream();
  // A template set as a buffer stays for the next execution; one read for this run is released.
  if (!FTemplate.FTmLoaded) FTemplate.FreePFile();
  FTables.FreeLists();
  FInTable = false;
  FScs.reset();
  // From here on a new template buffer or function list is accepted again.
  FTemplate.FExecute = false;
  FInDList.reset();
  FInDListOneCharExists = false;
  // The data sets belong to the caller, so only the pointers are dropped.
  FDFiles.clear();
}

}  // namespace qz
