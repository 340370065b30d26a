#pragma once
// TQzRTF: the report component. Execute/ExecuteStream/ExecuteOpen fill the template with the given
// data sets; PutField compiles the template into the item stream (compile/), runs it into the run
// output (run/) and assembles the result. Inspect and Check compile the template without running it
// (report/inspect.h).
#include <vector>

#include "output/pictures.h"
#include "program/datasetlookup.h"
#include "io/fieldspans.h"
#include "program/scanstack.h"
#include "report/diagnostics.h"
#include "report/inspect.h"
#include "report/qzbasereport.h"
#include "rtf/fieldplace.h"
#include "rtf/fieldscanner.h"

namespace qz {

class TDataSet;
struct TQzRunLoss;

class TQzRTF : public TQzBaseRTFReport {
public:
  TQzRTF();
  ~TQzRTF() override;

  // Detach the data sets' controls while a report runs (counted, restored afterwards).
  bool DisableControls = true;

  // Scan events: before a scan block starts, before each record is written, when it is over.
  // Handlers may set SelectedRows/UseSelectedRows of the block to scan a grid's selected rows.
  std::function<void(TQzScanInfo* ScanInfo)> OnScanBefore;
  std::function<void(TQzScanInfo* ScanInfo)> OnScanRecord;
  std::function<void(TQzScanInfo* ScanInfo)> OnScanEof;
  // Scan event handlers may move the data sets, so while any is set the report keeps every record
  // it reads; a host whose handlers only watch clears this to keep the data sets streaming.
  bool ScanEventsMayNavigate = true;
  // Lets the host set the size, scale and border of each picture format (FIMG's number).
  TQzOnImageFormat OnImageFormat;
  // A bitmap of more pixels (width × height) ends the run with a message that says so; it is
  // refused by the sizes in its header, before it is decoded.
  uint64_t MaxPicturePixels = TPicture::DefaultMaxPixels;

  virtual void Execute(const std::vector<TDataSet*>& DS);
  virtual void ExecuteStream(const std::vector<TDataSet*>& DS, TStream* OutStream);
  // Execute, then open OutFile with the desktop's default application.
  virtual void ExecuteOpen(const std::vector<TDataSet*>& DS, int ShowCmd);

  bool ExecuteSuccessful() const { return FExecuteSuccessful; }
  const String& LastErrMsg() const { return FLastErrMsg; }
  // Where the error of the last execution arose, beside LastErrMsg (which keeps the message as it
  // is): the field's line, column, paragraph, text and context, and for an error in data the data
  // set, record and field. nullptr after a success and for an error that belongs to no place. The
  // exception raised carries the same (Exception::ErrorPlace).
  const TQzErrorPlace* ErrorPlace() const { return FHasErrorPlace ? &FErrorPlace : nullptr; }

  // Told during a run of each field the report writes back unfilled (an unknown variable, data set
  // or field) and each picture it cannot load, once for each field, with its place. The document
  // gets what it always gets; a host that wants none of that can refuse the report afterwards.
  std::function<void(const TQzDiagnostic& Warning)> OnWarning;

  // Compiles the template (InFile or the template buffer) without running it or writing anything:
  // its fields, blocks and the data, variables and functions it uses. Every data set alias is
  // taken to exist. Problems of the template do not raise: they are its Errors (the compile pass
  // goes on after a field it cannot compile). Raises EIOError while a report runs.
  TQzTemplateInfo Inspect();
  // Inspect, and the problems as diagnostics. Without data: the errors, and warnings about what
  // needs no data (a function that does not exist, quotes that do not pair, an aggregate where it
  // runs once, a picture file that does not exist). With the data sets a run would get (and the
  // report's variables): also a field naming a data set, field or variable that is not there, a
  // scan over a data set without records that lacks noeof, an aggregate read above the scan that
  // computes it. A scan alias that names no data set is then an error, as in a run.
  TQzCheckResult Check();
  TQzCheckResult Check(const std::vector<TQzDataShape>& DataSets);
  bool ManageResult() const { return FManageResult; }
  TQzScans* Scs() const { return FScs.get(); }
  const std::vector<TDataSet*>& DFiles() const { return FAliases.FDFiles; }

protected:
  virtual void PutField();

private:
  // The data sets of the running execution, by alias, through CtoN (which a host may override).
  class TDataSetsOfRun : public TQzDataSetLookup {
  public:
    explicit TDataSetsOfRun(const TQzRTF& report) : R(report) {}
    int IndexOf(const String& alias) const override { return R.CtoN(alias); }
    const std::vector<TDataSet*>& List() const override { return R.FAliases.FDFiles; }

  private:
    const TQzRTF& R;
  };

  // Runs `body` with the execution results and the data sets' controls handled.
  template <class Body>
  void RunExecution(const std::vector<TDataSet*>& DS, Body body);
  void ExecReport(const std::vector<TDataSet*>& DS);
  size_t DisControls(const std::vector<TDataSet*>& DS);
  void EnaControls(const std::vector<TDataSet*>& DS, size_t count);

  void Prepare();
  // Fills in the line, column, paragraph, text and context of a place that names template
  // positions, while the template is held.
  void Locate(TQzErrorPlace& place);
  // Whether the template's bytes are held (read, or a caller's buffer).
  bool TemplateHeld() const { return FSource.Bytes() && FSource.Length() > 0; }
  // The place finder over the template held now, made when first needed.
  TQzRtfPlaceFinder& Places();
  // Compiles without running, for Inspect and Check (null `shapes`: every alias exists); with
  // `warnings`, the check's warnings go there.
  TQzTemplateInfo Examine(const std::vector<TQzDataShape>* shapes, std::vector<TQzDiagnostic>* warnings = nullptr);
  TQzCheckResult CheckWith(const std::vector<TQzDataShape>* shapes);
  // What OnWarning is told of a loss of the run.
  TQzDiagnostic LossWarning(const TQzRunLoss& loss);
  void CompilePass();
  void RunPass();
  void FinalAssembly();
  void CleanUp();

  std::unique_ptr<TQzScans> FScs;
  bool FManageResult = false;
  bool FExecuteSuccessful = false;
  String FLastErrMsg = u"No errors.";
  TQzErrorPlace FErrorPlace;
  bool FHasErrorPlace = false;
  // Where the fields of the template stand, noted by the compile pass; the places of what a run
  // tells are computed from the template when they are needed.
  TQzFieldSpans FSpans;
  std::unique_ptr<TQzRtfPlaceFinder> FPlaces;

  TQzFieldScanner FScanner{FSource, FItems, FTables, Options, Charset};
  TDataSetsOfRun FDataSets{*this};
};

}  // namespace qz
