#pragma once
// The demo's one window: a label, "Make RTF" and "Exit", the report component with its function
// list, and the dialog that asks for a template when QZ_RTF_UDF.rtf is not in the current directory.
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Native_File_Chooser.H>

#include "demo/demologic.h"
#include "report/qzrtf.h"
#include "udf/qzfunc.h"

namespace qz {

class TForm1 : public Fl_Double_Window {
public:
  TForm1();

  Fl_Box* Label1;
  Fl_Button* Button2;
  Fl_Button* Button3;
  TQzRTF QzRTF1;
  TQzUDFList QzUDFList1;
  Fl_Native_File_Chooser RTFDialog;

  // "Make RTF". An error of the report is shown in a message box.
  void Button2Click(Fl_Widget* Sender);
  // "Exit": closes the window, which ends the program.
  void Button3Click(Fl_Widget* Sender);
  // The handler of the template function NewFunction.
  void QzUDFList1Functions0Calculate(TObject* Sender, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult);

private:
  std::optional<String> ExecuteRTFDialog();

  TQzDemoLogic FLogic;
};

}  // namespace qz
