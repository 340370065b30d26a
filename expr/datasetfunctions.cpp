#include "expr/datasetfunctions.h"

#include "program/scanstack.h"

#include "common/conscom.h"
#include "expr/functiontable.h"
#include "platform/dataset.h"
#include "platform/exceptions.h"
#include "values/reportvars.h"

namespace qz {

namespace {

TObject* ArgAt(const TQzUDFArgs& Args, int ArgCount, int i) {
  return i < ArgCount && i < static_cast<int>(Args.size()) ? Args[i] : nullptr;
}

String FunctionName(int32_t udfnumber) {
  const TQZBaseFunctionIDs* f = BaseFunctionById(udfnumber);
  return f ? String(f->name) : String();
}

[[noreturn]] void RaiseFunctionUse(const String& ishexpr, const String& detail) {
  throw EIllegalFunctionUse(u"Illegal function use: " + ishexpr + u" - " + detail);
}

// The object cast the aggregates make on their accumulator (and value): anything but a report
// variable is the platform's invalid-cast error.
TQzReportVariable& AsVariable(TObject* Arg) {
  TQzReportVariable* v = ReportVariableOf(Arg);
  if (!v) throw EInvalidCast(u"Invalid class typecast");
  return *v;
}

// A reference to a report variable (not a local value) whose name is not blank.
bool IsNamedReference(const TObject* Arg) {
  const TQzReportVariable* v = ReportVariableOf(Arg);
  return v && !v->Local() && !Trim(v->Name()).empty();
}

bool IsAggregate(int32_t udfnumber) {
  return udfnumber == qzfnSUM || udfnumber == qzfnCTN || udfnumber == qzfnCTS;
}

// The data set named by the single argument of EOF, BOF, NEXT, PRIOR, FIRST and LAST. The report
// component owns the execution's data set list and the alias lookup.
TDataSet& DataSetArgument(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount,
                          const String& ishexpr, TQzFunctionHost& host) {
  TObject* arg = ArgAt(Args, ArgCount, 0);
  const TQzReportVariable* v = ReportVariableOf(arg);
  if (!v)
    RaiseFunctionUse(ishexpr, u"dataset identifier expected as argument of function \"" +
                                  FunctionName(udfnumber) + u"\"");
  if (!IsNamedReference(v))
    RaiseFunctionUse(ishexpr, u"dataset identifier expected as a first argument of function \"" +
                                  FunctionName(udfnumber) + u"\"");
  const String alias = Trim(v->Name());
  TDataSet* ds = host.FunctionDataSet(alias);
  if (!ds) RaiseFunctionUse(ishexpr, u"dataset alias not found: " + alias);
  return *ds;
}

void InitVar(const TQzUDFArgs& Args, int ArgCount, const String& ishexpr, TQzFunctionHost& host) {
  for (int i = 0; i < ArgCount; ++i)
    if (!IsNamedReference(ArgAt(Args, ArgCount, i)))
      RaiseFunctionUse(ishexpr, u"VAR function may be used only with variable identifiers");
  TQzReportVars& vars = host.FunctionVars();
  for (int i = 0; i < ArgCount; ++i) {
    const String& name = static_cast<const TQzReportVariable*>(ArgAt(Args, ArgCount, i))->Name();
    if (vars.GetVarNumber(name) == 0) vars.CreateVar(name, u"");
  }
}

// The third argument of an aggregate names the keyword NORESET (the evaluator has already made it
// a local value, but its name is kept).
bool IsNoReset(const TQzUDFArgs& Args, int ArgCount) {
  if (ArgCount != 3) return false;
  const TQzReportVariable* v = ReportVariableOf(ArgAt(Args, ArgCount, 2));
  return v && UpperCase(Trim(v->Name())) == u"NORESET";
}

void InitAggregate(const TQzUDFArgs& Args, int ArgCount, TQzFunctionHost& host) {
  TQzReportVariable& accumulator = AsVariable(ArgAt(Args, ArgCount, 1));
  TQzReportVars& vars = host.FunctionVars();
  if (!accumulator.ListedIn(vars)) vars.CreateVar(accumulator.Name(), 0.0);
  if (IsNoReset(Args, ArgCount)) return;
  // Outside every block the accumulator holds only this evaluation's value; inside a scan it
  // starts afresh on the scan's first record.
  const TQzScans* scans = host.FunctionScans();
  const TQzScanInfo* current = scans ? scans->GetCurrentScanInfo() : nullptr;
  if (!scans || scans->ScLevel() == 0 || !current || current->FirstPass()) accumulator.SetAsInteger(0);
}

void DoAggregate(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount) {
  TQzReportVariable& accumulator = AsVariable(ArgAt(Args, ArgCount, 1));
  Extended total = accumulator.AsFloat();
  TObject* value = ArgAt(Args, ArgCount, 0);
  const TField* field = FieldOf(value);
  // A record read while its data set is at its end adds nothing.
  if (!field || !field->DataSet()->Eof()) {
    const TQzReportVariable* var = field ? nullptr : &AsVariable(value);
    switch (udfnumber) {
      case qzfnSUM:
        total += field ? Extended(field->AsFloat()) : var->AsFloat();
        break;
      case qzfnCTN:
        if ((field ? Extended(field->AsFloat()) : var->AsFloat()) != 0) total += 1;
        break;
      default:  // qzfnCTS
        if (!Trim(field ? field->AsString() : var->AsString()).empty()) total += 1;
        break;
    }
  }
  accumulator.SetAsFloat(total);
}

}  // namespace

void InitFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, const String& ishexpr,
                   TQzFunctionHost& host) {
  if (udfnumber == qzfnVAR)
    InitVar(Args, ArgCount, ishexpr, host);
  else if (IsAggregate(udfnumber))
    InitAggregate(Args, ArgCount, host);
}

void DoDataSetFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                        const String& ishexpr, TQzFunctionHost& host) {
  switch (udfnumber) {
    case qzfnSUM:
    case qzfnCTN:
    case qzfnCTS:
      DoAggregate(udfnumber, Args, ArgCount);
      return;
    case qzfnVAR:
      return;  // VAR does its work in InitFunctions
    case qzfnEOF:
    case qzfnBOF: {
      const TDataSet& ds = DataSetArgument(udfnumber, Args, ArgCount, ishexpr, host);
      AsVariable(UDFResult).SetAsBoolean(udfnumber == qzfnEOF ? ds.Eof() : ds.Bof());
      return;
    }
    case qzfnNEXT:
      DataSetArgument(udfnumber, Args, ArgCount, ishexpr, host).Next();
      return;
    case qzfnPRIOR:
      DataSetArgument(udfnumber, Args, ArgCount, ishexpr, host).Prior();
      return;
    case qzfnFIRST:
      DataSetArgument(udfnumber, Args, ArgCount, ishexpr, host).First();
      return;
    case qzfnLAST:
      DataSetArgument(udfnumber, Args, ArgCount, ishexpr, host).Last();
      return;
    default:
      RaiseFunctionUse(ishexpr, u"function \"" + FunctionName(udfnumber) +
                                    u"\" is not a data set or aggregate function");
  }
}

}  // namespace qz
