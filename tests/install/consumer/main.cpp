// A program built against the installed qzrtf package: fills a template from a variable and a data
// set held in memory.
#include <qzrtf/qzrtf.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer TEMPLATE OUTPUT\n");
    return 2;
  }
  qz::TQzRTF report;
  report.CreateVar(std::string_view("Customer"), std::string_view("Jane Doe"));
  report.SetInFile(qz::Utf8ToString(argv[1]));
  report.SetOutFile(qz::Utf8ToString(argv[2]));
  try {
    report.Execute({});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
  return 0;
}
