#include "compile/fieldclassifier.h"

#include "expr/exprparser.h"
#include "program/itemstream.h"

namespace qz {

namespace {

// The block commands, tested in this order on the upper-cased field text. Each is a prefix; a
// command with a bracket needs its first ')' at `minClose` (1-based) or later. ELSE is tested
// before ELSIF(; their 4th letters differ. The block steps check what follows the keyword.
struct BlockKeyword {
  StringView prefix;
  size_t minClose;  // 0: no bracket needed
  int32_t code;
};
constexpr BlockKeyword kBlockKeywords[] = {
    {u"SCAN(", 6, cmiScan},
    {u"SCANENTRY", 0, cmiScanEntry},
    {u"SCANFOOTER", 0, cmiScanFooter},
    {u"ENDSCAN", 0, cmiEndScan},
    {u"IF(", 5, cmiIf},
    {u"ENDIF", 0, cmiEndIf},
    {u"ELSE", 0, cmiElse},
    {u"ELSIF(", 8, cmiElsIf},
};

bool BlockCommand(StringView tst, int32_t& code) {
  const String u = UpperCase(tst);
  for (const BlockKeyword& k : kBlockKeywords) {
    if (!StringView(u).starts_with(k.prefix)) continue;
    if (k.minClose > 0) {
      const size_t close = u.find(u')');
      if (close == String::npos || close + 1 < k.minClose) continue;
    }
    code = k.code;
    return true;
  }
  return false;
}

}  // namespace

TQzFieldClassifier::TQzFieldClassifier(TQzFieldClassifierHost& host)
    : host_(host),
      storeString_([&host](const String& s) { return host.ClassifierStoreString(s); }) {}

int32_t TQzFieldClassifier::fldnum(String& tst, TQzFieldFormat& fformat) {
  int32_t code = 0;
  if (BlockCommand(tst, code)) return code;

  TQzFieldFormat format;  // filled apart, so that an error leaves the caller's record as it was
  CheckFormat(tst, format, host_.ClassifierCurrencyDecimals(), storeString_);
  fformat = format;

  tst = Trim(tst);
  String nextfield, tail;
  code = GetNextExprField(tst, nextfield, tail, host_.ClassifierOptions().Contains(eoDotAsColon));
  // A field holding more than one token is an expression.
  if (!tail.empty() && code != tkUnknown) code = tkExpression;
  if (code != tkUnknown && code != tkExpression) tst = std::move(nextfield);
  return code;
}

}  // namespace qz
