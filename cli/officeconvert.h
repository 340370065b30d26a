#pragma once
// PDF, DOCX and ODT output: a rendered RTF document converted by LibreOffice in headless mode, with
// a private profile folder so that it never touches or waits on the user's own LibreOffice.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz::cli {

enum class OfficeFormat { Pdf, Docx, Odt };

// "pdf", "docx", "odt" in any letter case; nothing for anything else.
std::optional<OfficeFormat> OfficeFormatByName(const std::string& name);
// The format an output name asks for by its extension; nothing for .rtf and everything else.
std::optional<OfficeFormat> OfficeFormatOfPath(const std::string& path);
// "pdf", "docx", "odt".
std::string OfficeExtension(OfficeFormat format);

class OfficeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Converts every RTF file into `format` in `outDir`, each named as its source with the format's
// extension, in one LibreOffice process. Raises OfficeError when LibreOffice is missing (naming the
// package to install), fails, or leaves a document unconverted.
void ConvertWithOffice(const std::vector<std::string>& rtfFiles, OfficeFormat format, const std::string& outDir);

}  // namespace qz::cli
