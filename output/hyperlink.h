#pragma once
// Hyperlink values: "target|display text" written as an RTF HYPERLINK field.
#include "platform/ustring.h"
#include "rtf/txt2rtf.h"

namespace qz {

// The RTF of a HYPERLINK field for `s` (target, optionally "|" and the text to show), with the
// language id `DefLang` and the text encoding chosen by `UnicodeByDefault` and `bytes`. A quote in the
// target is written %22, so that it cannot end the field instruction's quoted argument. The field's
// residue is not included.
String HyperlinkRTF(StringView s, StringView DefLang, bool UnicodeByDefault, const TQzTextBytes& bytes);

}  // namespace qz
