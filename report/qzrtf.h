#pragma once
// TQzRTF: the report component. Execute/ExecuteStream/ExecuteOpen fill the template with the given
// data sets; PutField compiles the template into the item stream (compile/), runs it into the run
// output (run/) and assembles the result.
#include <vector>

#include "output/pictures.h"
#include "program/datasetlookup.h"
#include "program/scanstack.h"
#include "report/qzbasereport.h"
#include "rtf/fieldscanner.h"

namespace qz {

class TDataSet;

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
  void CompilePass();
  void RunPass();
  void FinalAssembly();
  void CleanUp();

  std::unique_ptr<TQzScans> FScs;
  bool FManageResult = false;
  bool FExecuteSuccessful = false;
  String FLastErrMsg = u"No errors.";

  TQzFieldScanner FScanner{FSource, FItems, FTables, Options, Charset};
  TDataSetsOfRun FDataSets{*this};
};

}  // namespace qz
