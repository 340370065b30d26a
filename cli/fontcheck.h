#pragma once
// PDF, DOCX and ODT output: LibreOffice draws a font that no installed font matches with another of
// different measures, so that lines break otherwise than in the author's document. The command
// says so for each font the template names.
#include <string>

namespace qz {
class TQzRTF;
}

namespace qz::cli {

// Warns on stderr for each font of the report's template that fontconfig (fc-match) matches with
// nothing but its default font. Says nothing when fc-match cannot be run.
void WarnMissingFonts(TQzRTF& report);

// The family fc-match gives for `family`; empty when fc-match cannot be run.
std::string MatchedFontFamily(const std::string& family);

}  // namespace qz::cli
