// The demo program: one window that makes a report with a variable and a user-defined function.
#include <FL/Fl.H>

#include "demo/Unit1.h"

int main(int argc, char** argv) {
  FL_NORMAL_SIZE = 11;
  qz::TForm1 Form1;
  Form1.show(argc, argv);
  return Fl::run();
}
