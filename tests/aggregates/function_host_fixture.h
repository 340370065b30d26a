#pragma once
// A report with data sets and variables, a block stack whose current block the test selects, and
// helpers that build the argument objects the evaluator would hand to the data set functions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "common/conscom.h"
#include "expr/datasetfunctions.h"
#include "expr/functiontable.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "program/datasetlookup.h"
#include "program/scanstack.h"
#include "values/reportvars.h"

namespace qz {

namespace test {

// A report with the data sets of an execution registered under their aliases.
class DataSetReport : public TQzRTF {
public:
  void UseDataSets(const std::vector<TDataSet*>& ds) { aliases.Register(ds); }
  TQzReportVars& Vars() { return FVars; }
  TQzDataSetAliases aliases;
};

class ReportFunctionHost : public TQzFunctionHost {
public:
  ReportFunctionHost(DataSetReport& report, TQzScans& scans) : report_(report), scans_(scans) {}
  TObject* FunctionSender() override { return &report_; }
  TQzReportVars& FunctionVars() override { return report_.Vars(); }
  const TFormatSettings& FunctionFormatSettings() const override { return settings_; }
  TQzScans* FunctionScans() override { return &scans_; }
  const String& FunctionTrueValue() const override { return report_.TrueValue; }
  const String& FunctionFalseValue() const override { return report_.FalseValue; }
  TDataSet* FunctionDataSet(const String& alias) override { return report_.aliases.Find(alias); }

private:
  DataSetReport& report_;
  TQzScans& scans_;
  TFormatSettings settings_;
};

class FunctionHostTest : public ::testing::Test {
protected:
  FunctionHostTest() {
    orders.AddField(u"Name", ftString, 20);
    orders.AddField(u"Amount", ftFloat);
    empty.AddField(u"Name", ftString, 20);
    empty.Open();
    report.UseDataSets({&orders, &empty});
  }

  void Fill(std::initializer_list<std::vector<TMemValue>> records) {
    for (const auto& r : records) orders.AppendRecord(r);
    orders.Open();
  }

  TField* Field(StringView name) { return &orders.FieldByName(name); }

  // A reference to the report variable (or data set alias) `name`, as an identifier arrives.
  TQzReportVariable* Ref(StringView name) {
    auto v = std::make_unique<TQzReportVariable>(&report.Vars());
    v->SetVarName(name);
    return Keep(std::move(v));
  }
  // A local value: a constant of the template or a function result.
  TQzReportVariable* LocalText(StringView text) {
    auto v = std::make_unique<TQzReportVariable>(nullptr);
    v->SetAsString(text);
    return Keep(std::move(v));
  }
  TQzReportVariable* LocalNumber(Extended n) {
    auto v = std::make_unique<TQzReportVariable>(nullptr);
    v->SetAsFloat(n);
    return Keep(std::move(v));
  }
  // The third argument NORESET after the evaluator made it a local false that keeps its name.
  TQzReportVariable* NoReset(StringView written = u"NORESET") {
    TQzReportVariable* v = Ref(written);
    v->SetLocal(true);
    v->SetAsBoolean(false);
    return v;
  }

  // One call as the function invocation makes it: prepare, then run.
  void Call(int32_t id, const TQzUDFArgs& args, TObject* result = nullptr, const String& expr = u"expr") {
    InitFunctions(id, args, static_cast<int>(args.size()), expr, host);
    DoDataSetFunctions(id, args, static_cast<int>(args.size()), result, expr, host);
  }

  // Opens one scan block over `ds` and makes it current, as the run pass selects it.
  TQzScanInfo& CurrentScan(TDataSet* ds) {
    scans.EnterScan(0, 0, ds, false, false, false, u"", qzlngScan);
    scans.ExitScan();
    scans.SetCurrentScan(static_cast<uint16_t>(scans.ScCount()));
    return *scans.GetCurrentScanInfo();
  }

  // Runs the scan's records as the scan block does: the first pass flag is true on the first
  // record only; `args` is evaluated once per record.
  void ScanOrders(int32_t id, const TQzUDFArgs& args) {
    TQzScanInfo& scan = CurrentScan(&orders);
    scan.SetFirstPass(true);
    for (orders.First(); !orders.Eof(); orders.Next()) {
      Call(id, args);
      scan.SetFirstPass(false);
    }
    scans.SetCurrentScan(0);
  }

  TQzReportVariable& Var(StringView name) { return report.VarByName(name); }
  // The report variable `name`, created when missing.
  TQzReportVariable& Preset(StringView name) {
    if (!VarExists(name)) report.CreateVar(name, u"");
    return Var(name);
  }
  bool VarExists(StringView name) { return report.GetVarNumber(name) != 0; }

  DataSetReport report;
  bool manageResult = false;
  TQzScans scans{&report, manageResult};
  ReportFunctionHost host{report, scans};
  TMemDataSet orders{u"Orders"};
  TMemDataSet empty{u"Empty"};

private:
  TQzReportVariable* Keep(std::unique_ptr<TQzReportVariable> v) {
    made_.push_back(std::move(v));
    return made_.back().get();
  }
  std::vector<std::unique_ptr<TQzReportVariable>> made_;
};

}  // namespace test
}  // namespace qz
