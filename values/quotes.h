#pragma once
// The quote characters of the template language and which closes which.
#include "platform/ustring.h"

namespace qz {

// True for " ' ~ ` and the typographic quotes U+00AB, U+00BB, U+201C, U+201D, U+2018, U+2019 (single
// quotes as word processors correct them as they are typed), and the opening quotes of German,
// Polish and Czech U+201E and U+201A and the single guillemets U+2039 and U+203A.
bool LeftQuote(char16_t c);
// Whether `rc` closes a quote opened by `lc`.
bool RightQuote(char16_t lc, char16_t rc);
// More than 2 characters, opened by a left quote, closed by its right quote as the last character,
// and that closing character nowhere in between.
bool IsQuoted(StringView s);

}  // namespace qz
