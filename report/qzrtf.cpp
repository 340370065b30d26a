/*
 * Runs a report from data sets to finished output. The three execute methods choose the target and
 * go through RunExecution, which records the outcome and switches the data sets' controls off and
 * on around ExecReport. That registers the data sets and calls PutField, which reads the template,
 * compiles it to items, runs those items and assembles the document. The passes share the sink,
 * the scans and the field spans held by the object, so their order is fixed. CleanUp follows these
 * stages, also after an error.
 */
#include "report/qzrtf.h"

#include "common/conscom.h"
#include "compile/compilepass.h"
#include "platform/codepage.h"
#include "platform/dataset.h"
#include "report/datasetaccess.h"
#include "run/runpass.h"

namespace qz {

TQzRTF::TQzRTF() { FmtSett = DefaultFormatSettings(); }

TQzRTF::~TQzRTF() = default;

// --- execute methods -----------------------------------------------------------------------------

size_t TQzRTF::DisControls(const std::vector<TDataSet*>& DS) {
  size_t done = 0;
  for (TDataSet* ds : DS) {
    // Stops at the first null, which ExecReport reports afterwards. The count tells EnaControls
    // how many to switch on again: with a null at index 2, the first two are restored.
    if (!ds) break;
    ds->DisableControls();
    ++done;
  }
  return done;
}

void TQzRTF::EnaControls(const std::vector<TDataSet*>& DS, size_t count) {
  for (size_t i = 0; i < count; ++i) DS[i]->EnableControls();
}

template <class Body>
void TQzRTF::RunExecution(const std::vector<TDataSet*>& DS, Body body) {
  FExecuteSuccessful = true;
  FLastErrMsg = u"No errors.";
  FHasErrorPlace = false;
  FErrorPlace = TQzErrorPlace();
  size_t disabled = 0;
  try {
    if (DisableControls) disabled = DisControls(DS);
    body();
    // Called inside the try, so an Exception raised by the handler marks the execution as failed
    // too.
    if (OnFinished) OnFinished(this);
  } catch (const Exception& e) {
    FSink.SetStream(nullptr);
    FExecuteSuccessful = false;
    FLastErrMsg = e.Message();
    if (const TQzErrorPlace* place = e.ErrorPlace()) {
      FErrorPlace = *place;
      FHasErrorPlace = true;
    }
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
  FSink.SetStream(nullptr);
  RunExecution(DS, [&] { ExecReport(DS); });
}

void TQzRTF::ExecuteStream(const std::vector<TDataSet*>& DS, TStream* OutStream) {
  // Raised before RunExecution, so the results of the previous execution stay as they were.
  if (!OutStream) throw EIOError(std::string_view("No output stream given"));
  FSink.SetStream(OutStream);
  RunExecution(DS, [&] {
    ExecReport(DS);
    FSink.SetStream(nullptr);
  });
}

void TQzRTF::ExecuteOpen(const std::vector<TDataSet*>& DS, int ShowCmd) {
  FSink.SetStream(nullptr);
  RunExecution(DS, [&] {
    ExecReport(DS);
    const int code = ShellOpenFile(OutFile(), ShowCmd);
    // The report is already complete here; a failure to open it still makes the execution count as
    // failed.
    if (code <= 32) throw EIOError(u"Failed to open report results. Error message: " + ShellErrorText(code));
  });
}

void TQzRTF::ExecReport(const std::vector<TDataSet*>& DS) {
  // Checked before FExecute is set, because that flag is cleared by CleanUp, which is reached
  // through PutField; raising after it was set would leave the report marked as running.
  for (size_t i = 0; i < DS.size(); ++i)
    if (!DS[i]) throw EIOError("Data set " + std::to_string(i) + " is not assigned");
  FExecute = true;
  // The settings of the process locale as the run begins: what the conversions of values use too.
  FmtSett = DefaultFormatSettings();
  FScs = std::make_unique<TQzScans>(this, FManageResult);
  FIIFCounter.ResetIifNumber();
  FAliases.Register(DS);
  PutField();
}

// --- the two-pass driver -------------------------------------------------------------------------

void TQzRTF::PutField() {
  Prepare();
  // What was being done, for the message when memory runs out.
  String doing = u"reading the template";
  if (!FSource.TmLoaded() && !InFile().empty()) doing += u" " + InFile();
  try {
    FTables.CreateLists();
    FSource.ReadFileBody();
    const uint8_t* body = FSource.Bytes();
    static constexpr uint8_t kRtf[] = {'{', '\\', 'r', 't', 'f'};
    // The length is compared first, so a template shorter than the five bytes of the signature is
    // refused without reading past its end.
    if (FSource.Length() < 5 || !std::equal(kRtf, kRtf + 5, body))
      throw EBadRtfFormat(std::string_view("Template is not RTF file."));
    doing = u"compiling the template";
    CompilePass();
    // Uses the scans that the compile pass has set up, and has to come before the run pass starts
    // reading records.
    TellDataSetAccess(FAliases.FDFiles, *FScs, ScanEventsMayNavigate && (OnScanBefore || OnScanRecord || OnScanEof));
    doing = u"running the report";
    RunPass();
    doing = u"writing the report";
    FinalAssembly();
  } catch (const std::bad_alloc&) {
    CleanUp();
    throw EOutOfMemory(u"out of memory while " + doing);
  } catch (Exception& e) {
    // Must precede CleanUp, which may free the template and drops the place finder. The place is
    // completed inside the exception itself, so the rethrow carries it to RunExecution.
    if (e.ErrorPlace()) Locate(e.Place());
    CleanUp();
    throw;
  } catch (...) {
    CleanUp();
    throw;
  }
  CleanUp();
}

void TQzRTF::Prepare() {
  FTables.FreeLists();
  FSink.MaxSize = MaxOutputSize;
  FSpans.Clear();
  FPlaces.reset();
}

void TQzRTF::Locate(TQzErrorPlace& place) {
  if (place.File.empty() && !FSource.TmLoaded()) place.File = InFile();
  // A place without a field, or with a line already found, is left as it is, and so is one whose
  // template is no longer held.
  if (!place.HasField() || place.Line > 0 || !TemplateHeld()) return;
  Places().Locate({place.Offset, place.EndOffset}, place);
}

TQzRtfPlaceFinder& TQzRTF::Places() {
  if (!FPlaces) FPlaces = std::make_unique<TQzRtfPlaceFinder>(FSource.Span(), TCodePage::Current());
  return *FPlaces;
}

void TQzRTF::CompilePass() {
  FItems.CreateCmStream();
  FItems.CmSaveBegin();
  FScanner.ResetScanState();
  TQzCompileContext context(FSource, FScanner, FItems, *FScs, FUDF, FIIFCounter, Options, FmtSett.CurrencyDecimals,
                            FDataSets);
  context.Spans = &FSpans;
  TQzCompilePass(context).Run();
  FRunItems.Load(FItems);
}

void TQzRTF::RunPass() {
  TQzRunSettings settings;
  settings.Options = Options;
  settings.DefLang = IntToStr(Lang);
  settings.UnicodeByDefault = UnicodeByDefault;
  settings.DecimalRTerminator = DecimalRTerminator;
  settings.DecimalRSeparator = DecimalRSeparator;
  settings.TrueValue = TrueValue;
  settings.FalseValue = FalseValue;
  settings.FormatSettings = &FmtSett;
  settings.OnImageFormat = OnImageFormat;
  settings.MaxPicturePixels = MaxPicturePixels;
  const TQzRunEvents events{OnScanBefore, OnScanRecord, OnScanEof};
  FSink.BeginRun();
  TQzRunContext context(FRunItems, FSink, FSource, FTables, *FScs, FVars, FUDF, FDataSets, settings, events, this,
                        FManageResult);
  context.Spans = &FSpans;
  if (OnWarning) context.OnLoss = [this](const TQzRunLoss& loss) { OnWarning(LossWarning(loss)); };
  TQzRunPass(context).Run();
}

void TQzRTF::FinalAssembly() {
  TStream& run = *FSink.RunStream();
  FTables.SaveToOutTable(0, run);
  FSink.BeginFinal();
  TStream& target = *FSink.Outf();
  FTables.Assemble(run, target);
  // No stale tail after the report, of a caller's stream that held a longer document.
  const int64_t end = target.Position();
  if (target.Size() > end) target.SetSize(end);
  // Comes before Commit, so that a report beyond MaxOutputSize raises while its output is still
  // uncommitted.
  FSink.CheckSize();
  FSink.Commit();
}

void TQzRTF::CleanUp() {
  FTables.FDocColorTable.clear();
  FTables.FDocColorCount = 0;
  FSink.Release();
  FItems.FreeCmStream();
  FRunItems.Free();
  // Bytes read from a file are released, while a buffer set by the caller stays for the next
  // execution.
  if (!FSource.TmLoaded()) FSource.FreePFile();
  FTables.FreeLists();
  FScs.reset();
  FExecute = false;
  FAliases.Clear();
  FSpans.Clear();
  FPlaces.reset();
}

}  // namespace qz
