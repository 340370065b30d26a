#pragma once
// Field text extraction: a report field in a template is text sprinkled with the word processor's
// formatting. CutRtString separates what the author typed from the RTF codes that stood between its
// letters; KillPar removes the paragraph mark after a block command that stands alone in its
// paragraph.
#include <cstdint>

#include "platform/ustring.h"
#include "rtf/intstack.h"

namespace qz {

class TQzFieldScanner;

// Splits the raw text of a field into the field text (`fldstring`) and the RTF codes found in it
// (`outstring`). The field text is what the reader sees: hidden text (\v), text deleted in a tracked
// revision (\deleted), optional hyphens (\-) and ignorable destinations ({\*\bkmkstart ...} and
// the like) go to the codes, a non-breaking hyphen (\_) reads as a hyphen and \~ as a space. Braces save and restore `FUnicodeSkipCount` on `FUcStack`, and \uc changes it, so
// the extraction continues the \uc state that the scanner keeps outside fields: after a \u escape
// that many fallback characters are dropped. A \u or \uc parameter beyond 32 bits raises the
// platform's EConvertError.
void CutRtString(StringView rtstring, String& fldstring, String& outstring, int32_t& FUnicodeSkipCount,
                 TQzIntStack& FUcStack);

// Whether CutRtString would find any field text in `rtstring` (text the reader sees, other than
// spaces and the brackets that protect them), with `unicodeSkipCount` in force; changes no state.
bool HasVisibleText(StringView rtstring, int32_t unicodeSkipCount);

// The second phase of CutRtString on its own: trims the text, drops spaces outside quotes and
// outside `[`..`]` and drops the brackets themselves.
String TidyFieldText(StringView text);

// Called right after a block command's field was read. When the command is the only text of its
// paragraph, the cursor moves past the paragraph mark that ends the paragraph (\par and one space
// after it, or a backslash and the line end after it) and the RTF between the command and that mark
// is returned; otherwise the result is empty and the cursor stays. It reads no further than the
// next field, so a template of many block commands is read once.
String KillPar(TQzFieldScanner& scanner);

}  // namespace qz
