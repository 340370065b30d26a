#include "output/hyperlink.h"

#include "rtf/txt2rtf.h"

namespace qz {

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
  r += txt2rtf(target, UnicodeByDefault, bytes);
  r += u"\" }}{\\fldrslt \\lang";
  r += DefLang;
  r += u' ';
  r += txt2rtf(display, UnicodeByDefault, bytes);
  r += u"}}";
  return r;
}

}  // namespace qz
