#pragma once
// What the demo form does, without its window: the settings of its report and function list, the
// "Make RTF" command and the handler of the template function NewFunction. The window (Unit1)
// supplies the open dialog; tests supply a stand-in dialog and a report that opens nothing.
#include <functional>
#include <optional>
#include <random>

#include "platform/ustring.h"
#include "report/qzrtf.h"
#include "udf/qzfunc.h"

namespace qz {

class TQzDemoLogic {
public:
  // Shows the template open dialog: the chosen file name, or nothing when the user cancels.
  using TOpenDialogExecute = std::function<std::optional<String>()>;

  // The show command of the shell that shows a window normally.
  static constexpr int SW_SHOWNORMAL = 5;

  // Gives `Report` and `UDFList` the demo's settings: the template QZ_RTF_UDF.rtf and the one
  // function NewFunction (0 or 1 argument, a report variable as result). Both outlive this object.
  TQzDemoLogic(TQzRTF& Report, TQzUDFList& UDFList, TOpenDialogExecute OpenDialog);

  // "Make RTF": asks for a template when InFile names no file (cancelling does nothing), resets the
  // variables to Variable1 alone, writes QZ_RTF_UDF<0..9999>.doc in the current directory and opens
  // it with the shell. Errors of the report pass through to the caller.
  void MakeRTF();

  // The handler of NewFunction: a sentence naming the first argument's text.
  static void NewFunctionCalculate(TObject* Sender, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult);

private:
  TQzRTF& FReport;
  TOpenDialogExecute FOpenDialog;
  std::mt19937 FRandom{std::random_device{}()};  // picks the output file numbers
};

}  // namespace qz
