/*
 * Classifies quote characters and, from those two tables, decides whether a whole text is a single
 * quoted piece; no state is kept.
 */
#include "values/quotes.h"

namespace qz {

bool LeftQuote(char16_t c) {
  switch (c) {
    case u'"': case u'\'': case u'~': case u'`':
    case u'\u00AB': case u'\u00BB': case u'\u201C': case u'\u201D': case u'\u2018': case u'\u2019':
    case u'\u201E': case u'\u201A': case u'\u2039': case u'\u203A':
      return true;
    default:
      return false;
  }
}

bool RightQuote(char16_t lc, char16_t rc) {
  switch (lc) {
    case u'"': case u'\'': case u'~': case u'`':
      return rc == lc;
    // Either guillemet may open, but only the right-pointing one closes: »a» matches, »a« does
    // not.
    case u'\u00AB': case u'\u00BB':
      return rc == u'\u00BB';
    case u'\u201C': case u'\u201D':
      return rc == u'\u201D';
    case u'\u2018': case u'\u2019':
      return rc == u'\u2019';
    // As German, Polish and Czech authors type them: „...“ or „...”, ‚...‘ or ‚...’ (Word's \lquote
    // and \rquote read as ').
    case u'\u201E':
      return rc == u'\u201C' || rc == u'\u201D';
    case u'\u201A':
      return rc == u'\u2018' || rc == u'\u2019' || rc == u'\'';
    case u'\u2039': case u'\u203A':
      return rc == u'\u203A';
    default:
      return false;
  }
}

bool IsQuoted(StringView s) {
  // The length test runs first because front() and back() need a non-empty view; it also rejects a
  // bare pair such as "".
  if (s.size() <= 2 || !LeftQuote(s.front()) || !RightQuote(s.front(), s.back())) return false;
  // Looks only for the closer actually used: „a”b“ passes, „a“b“ fails.
  return s.substr(1, s.size() - 2).find(s.back()) == StringView::npos;
}

}  // namespace qz
