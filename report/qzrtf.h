#pragma once
// TQzRTF: the report component. Execute/ExecuteStream/ExecuteOpen fill the template with the given
// data sets; PutField compiles the template into the item stream, runs it into a temporary stream
// and assembles the result.
#include <vector>

#include "output/pictures.h"
#include "output/simplefields.h"
#include "output/valuewriter.h"
#include "report/fieldclassifier.h"
#include "report/qzbasereport.h"
#include "expr/functionhost.h"
#include "report/expressions.h"
#include "report/ifblocks.h"
#include "report/scanblocks.h"
#include "report/scanstack.h"
#include "template/fieldscanner.h"

namespace qz {

class TDataSet;

class TQzRTF : public TQzBaseRTFReport, private TQzFieldClassifierHost, private TQzFunctionHost {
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
  const std::vector<TDataSet*>& DFiles() const { return FDFiles; }

protected:
  virtual void PutField();

  // Classifies a field text (the item id to dispatch on); may rewrite `tst` and fills `fformat`.
  int32_t fldnum(String& tst, TQzFieldFormat& fformat) { return FClassifier.fldnum(tst, fformat); }

private:
  friend class TQzValueWriter;
  friend class TQzSimpleFields;
  friend class TQzScanBlocks;
  friend class TQzIfBlocks;
  friend class TQzExpressions;
  friend class TQzRTFTestPeer;  // white-box tests of the run-pass steps

  TQzRTFOptions ClassifierOptions() const override { return Options; }
  int ClassifierCurrencyDecimals() const override { return FmtSett.CurrencyDecimals; }
  int32_t ClassifierStoreString(const String& s) override { return FItems.CmStoreString(s); }

  TObject* FunctionSender() override { return this; }
  TQzReportVars& FunctionVars() override { return FVars; }
  const TFormatSettings& FunctionFormatSettings() const override { return FmtSett; }
  TQzScans* FunctionScans() override { return FScs.get(); }
  const String& FunctionTrueValue() const override { return TrueValue; }
  const String& FunctionFalseValue() const override { return FalseValue; }
  TDataSet* FunctionDataSet(const String& alias) override {
    const int index = CtoN(alias);
    return index >= 0 && index < static_cast<int>(FDFiles.size()) ? FDFiles[index] : nullptr;
  }

  // What the picture writers need of the report for one picture.
  TQzPictureContext PictureContext() {
    TQzPictureContext ctx;
    ctx.Out = &FTemplate;
    ctx.Options = Options;
    ctx.UnicodeByDefault = UnicodeByDefault;
    ctx.OutColors = FTables.FRTFColor.get();
    ctx.Palette = &FTables.FColorTable;
    ctx.ColorCount = FTables.FColorCount;
    ctx.OnImageFormat = OnImageFormat;
    ctx.MaxPicturePixels = MaxPicturePixels;
    return ctx;
  }

  // Compiles one classified field into the item stream.
  void CompileField(int32_t id);

  // Runs `body` with the execution results and the data sets' controls handled.
  template <class Body>
  void RunExecution(const std::vector<TDataSet*>& DS, Body body);
  void ExecReport(const std::vector<TDataSet*>& DS);
  size_t DisControls(const std::vector<TDataSet*>& DS);
  void EnaControls(const std::vector<TDataSet*>& DS, size_t count);

  void Prepare();
  void CompilePass();
  void EndChecks();
  void RunPass();
  void FinalAssembly();
  void CleanUp();

  std::vector<TDataSet*> FDFiles;
  std::unique_ptr<TQzScans> FScs;
  bool FManageResult = false;
  bool FExecuteSuccessful = false;
  String FLastErrMsg = u"No errors.";

  // Working state of one execution.
  String testf;
  String fldname;
  String fldoutstr;
  String MPar;
  String DefLang;
  TQzFieldFormat fmtvar;

  TQzFieldScanner FScanner{FTemplate, FItems, FTables, Options, Charset};
  TQzFieldClassifier FClassifier{*this};
  TQzValueWriter FValues{*this};
  TQzSimpleFields FSimple{*this};
  TQzScanBlocks FScanBlocks{*this};
  TQzIfBlocks FIfBlocks{*this};
  TQzExpressions FExpressions{*this};
};

}  // namespace qz
