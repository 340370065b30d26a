/*
 * Builds the demo window and turns button clicks into calls on the demo logic, which does the
 * report work. That logic holds references to the report and function list owned by the window,
 * plus a callback to the file dialog, so control comes back here when a template has to be chosen.
 * Errors derived from std::exception end in a message box instead of leaving the FLTK callback.
 */
#include "demo/Unit1.h"

#include <FL/fl_ask.H>

#include <exception>
#include <filesystem>

namespace qz {

// FLogic is the last member declared, so the report and list it configures are already
// constructed.
TForm1::TForm1()
    : Fl_Double_Window(535, 253, "Form1"),
      FLogic(QzRTF1, QzUDFList1, [this] { return ExecuteRTFDialog(); }) {
  color(FL_BACKGROUND_COLOR);
  labelsize(11);

  Label1 = new Fl_Box(8, 8, 318, 32, "This is a simple demo of user defined function in the QZ RTF component.");
  Label1->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
  Label1->labelsize(13);

  Button2 = new Fl_Button(400, 8, 121, 25, "Make RTF");
  Button2->labelsize(11);
  Button2->callback([](Fl_Widget* w, void* form) { static_cast<TForm1*>(form)->Button2Click(w); }, this);

  Button3 = new Fl_Button(400, 215, 121, 25, "Exit");
  Button3->labelsize(11);
  Button3->callback([](Fl_Widget* w, void* form) { static_cast<TForm1*>(form)->Button3Click(w); }, this);
  end();

  // The function list item calls the form's handler, as the component's event would.
  QzUDFList1.Functions().Items(0).OnCalculate = [this](TObject* Sender, const TQzUDFArgs& Args, int ArgCount,
                                                       TObject* UDFResult) {
    QzUDFList1Functions0Calculate(Sender, Args, ArgCount, UDFResult);
  };

  RTFDialog.type(Fl_Native_File_Chooser::BROWSE_FILE);
  RTFDialog.filter("RTF\t*.rtf");
  RTFDialog.preset_file("QZ_RTF_UDF.rtf");
}

void TForm1::Button2Click(Fl_Widget*) {
  try {
    FLogic.MakeRTF();
  } catch (const std::exception& e) {
    fl_alert("%s", e.what());
  }
}

void TForm1::Button3Click(Fl_Widget*) { hide(); }

void TForm1::QzUDFList1Functions0Calculate(TObject* Sender, const TQzUDFArgs& Args, int ArgCount,
                                           TObject* UDFResult) {
  TQzDemoLogic::NewFunctionCalculate(Sender, Args, ArgCount, UDFResult);
}

std::optional<String> TForm1::ExecuteRTFDialog() {
  std::error_code ec;
  const std::string here = std::filesystem::current_path(ec).string();
  if (!ec) RTFDialog.directory(here.c_str());  // start where the template was looked for
  // show() gives 0 only for a picked file; cancelling (1) and an error (-1) both become nullopt.
  if (RTFDialog.show() != 0 || !RTFDialog.filename() || !*RTFDialog.filename()) return std::nullopt;
  std::filesystem::path chosen = RTFDialog.filename();
  // "report" becomes "report.rtf", while "report.txt" is kept.
  if (!chosen.has_extension()) chosen += ".rtf";  // the dialog's default extension
  return Utf8ToString(chosen.string());
}

}  // namespace qz
