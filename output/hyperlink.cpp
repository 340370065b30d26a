#include "output/hyperlink.h"

#include "rtf/txt2rtf.h"

namespace qz {

namespace {

// The target as the quoted argument of the field instruction takes it: a quote, which would end the
// argument early and let the value add switches of its own, is written as a link writes it (%22),
// which Word and LibreOffice both read back as the quote.
String QuotedArgument(StringView target) {
  String text;
  text.reserve(target.size());
  for (const char16_t c : target) {
    if (c == u'"')
      text += u"%22";
    else
      text += c;
  }
  return text;
}

}  // namespace

String HyperlinkRTF(StringView s, StringView DefLang, bool UnicodeByDefault, const TQzTextBytes& bytes) {
  StringView target = s;
  StringView display;
  const size_t bar = s.find(u'|');
  if (bar == 0) {
    target = display = StringView();
  } else if (bar != StringView::npos) {
    target = s.substr(0, bar);
    display = s.substr(bar + 1);
  }
  if (display.empty()) display = target;
  String r = u"{\\field{\\*\\fldinst {\\lang";
  r += DefLang;
  r += u" HYPERLINK \"";
  r += txt2rtf(QuotedArgument(target), UnicodeByDefault, bytes);
  r += u"\" }}{\\fldrslt \\lang";
  r += DefLang;
  r += u' ';
  r += txt2rtf(display, UnicodeByDefault, bytes);
  r += u"}}";
  return r;
}

}  // namespace qz
