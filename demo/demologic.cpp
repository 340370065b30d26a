/*
 * Configures a report and its function list once, then makes a document on request. The
 * constructor registers NewFunction and hands the list to the report, so both must exist before
 * MakeRTF runs. MakeRTF settles the template, then the variables, then the output name, and runs
 * the report last because it works from all three.
 */
#include "demo/demologic.h"

#include <filesystem>

#include "platform/dataset.h"
#include "values/variables.h"

namespace qz {

TQzDemoLogic::TQzDemoLogic(TQzRTF& Report, TQzUDFList& UDFList, TOpenDialogExecute OpenDialog)
    : FReport(Report), FOpenDialog(std::move(OpenDialog)) {
  TQzUDF& newFunction = UDFList.Functions().Add();
  newFunction.SetName(u"NewFunction");
  newFunction.SetArgMinCount(0);
  newFunction.SetArgMaxCount(1);
  newFunction.ResultType = udfrTQzReportVariable;
  newFunction.OnCalculate = &TQzDemoLogic::NewFunctionCalculate;

  FReport.SetInFile(u"QZ_RTF_UDF.rtf");
  FReport.SetOutFile(u"outfile.doc");
  FReport.TrueValue = u"True";
  FReport.FalseValue = u"False";
  FReport.SetUDFList(&UDFList);
  FReport.UnicodeByDefault = false;
  // Charset keeps its default, the default character set (1), which declares no font anew: the
  // template's fonts keep their own character sets.
  FReport.Lang = 0;
  FReport.Options = TQzRTFOptions{eoGraphicsBinary, eoDotAsColon};
  FReport.DisableControls = true;
}

void TQzDemoLogic::MakeRTF() {
  std::error_code ec;
  // The error_code overload makes a failed lookup count as a missing file instead of throwing.
  if (!std::filesystem::is_regular_file(StringToUtf8(FReport.InFile()), ec)) {
    const std::optional<String> chosen = FOpenDialog ? FOpenDialog() : std::nullopt;
    if (!chosen) return;
    FReport.SetInFile(*chosen);
  }
  FReport.ClearVars();
  FReport.CreateVar(u"Variable1", u"This is report variable");

  // Both bounds are included and the number is not padded: 42 gives QZ_RTF_UDF42.doc. A number can
  // come up again.
  const int number = std::uniform_int_distribution<int>(0, 9999)(FRandom);
  FReport.SetOutFile(u"QZ_RTF_UDF" + IntToStr(number) + u".doc");
  FReport.ExecuteOpen({}, SW_SHOWNORMAL);
}

void TQzDemoLogic::NewFunctionCalculate(TObject*, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult) {
  // The cast is unchecked and relies on ResultType being udfrTQzReportVariable, as the constructor
  // sets it.
  auto* result = static_cast<TQzReportVariable*>(UDFResult);
  if (ArgCount == 0) {
    result->SetAsString(u"The function was called without parameters");
    return;
  }
  // Stays empty when the argument is neither a variable nor a field.
  String text;
  if (auto* variable = dynamic_cast<TQzReportVariable*>(Args[0]))
    text = variable->AsString();
  else if (auto* field = dynamic_cast<TField*>(Args[0]))
    text = field->AsString();
  result->SetAsString(u"The function was called with value: " + text);
}

}  // namespace qz
