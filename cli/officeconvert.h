#pragma once
// PDF, DOCX and ODT output: a rendered RTF document converted by LibreOffice in headless mode, in a
// private folder for its profile and temporary files, so that it never touches or waits on the
// user's own LibreOffice.
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cleanup.h"
#include "cli/commandline.h"

namespace qz::cli {

class OfficeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The LibreOffice program: the one $QZRTF_SOFFICE names, else the one on PATH (soffice, else
// libreoffice). Raises OfficeError ("PDF output needs LibreOffice: apt-get install
// libreoffice-writer-nogui") when there is none.
std::string FindOffice(OutputFormat format);

// One LibreOffice profile for any number of conversions: the first makes it, the next reuse it.
class OfficeConverter {
public:
  // LibreOffice's profile, temporary files and log go into the folder "office" of `scratch`, whose
  // guard runs it: it does not outlive the command. It has `secondsPerDocument` for each document.
  // With `workDir`, they go there instead (a profile kept for later conversions).
  OfficeConverter(std::string program, const ScratchFolder& scratch, int secondsPerDocument,
                  const std::string& workDir = {});

  // Converts every RTF file into `format` (not RTF) in `outDir`, one LibreOffice process for all.
  // For each file: empty when its result is at ResultPath, else why it is not. Raises OfficeError
  // when LibreOffice cannot be started or does not finish in time (it is ended then).
  std::vector<std::string> Convert(const std::vector<std::string>& rtfFiles, OutputFormat format,
                                   const std::string& outDir);
  // Where Convert puts the result for `rtfFile`: its name with the format's extension, in `outDir`.
  static std::string ResultPath(const std::string& rtfFile, OutputFormat format, const std::string& outDir);

private:
  std::string program_;
  const ScratchFolder& scratch_;
  std::string workDir_;
  int secondsPerDocument_;
};

}  // namespace qz::cli
