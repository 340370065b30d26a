#pragma once
// The field classifier: decides what a report field's text is (a block command, a simple operand,
// a function call or an expression), takes off its format function and reduces a simple operand's
// text to the operand itself.
#include <cstdint>
#include <functional>

#include "common/options.h"
#include "platform/ustring.h"
#include "values/formatfunctions.h"

namespace qz {

// What the classifier needs from the report it works for.
class TQzFieldClassifierHost {
 public:
  virtual ~TQzFieldClassifierHost() = default;
  // The report's options (eoDotAsColon decides how alias.field is read).
  virtual TQzRTFOptions ClassifierOptions() const = 0;
  // Decimals of FCUR without a second argument: the currency decimals of the report's settings.
  virtual int ClassifierCurrencyDecimals() const = 0;
  // Adds FDTM's format text to the item stream's string table and returns its index.
  virtual int32_t ClassifierStoreString(const String& s) = 0;
};

class TQzFieldClassifier {
 public:
  explicit TQzFieldClassifier(TQzFieldClassifierHost& host);

  // Classifies the field text `tst`. The result is the item id the compile pass dispatches on
  // (values/itemstream.h): a block command (SCAN( -3, ENDSCAN -4, SCANENTRY -11, SCANFOOTER -12,
  // IF( -23, ENDIF -24, ELSE -25, ELSIF( -27), else the token code of the field's first operand
  // (expr/exprparser.h), or -13 when more follows that operand (an expression).
  // For the operand codes (0..5, -1, -2) `tst` becomes the operand's text; for block commands it
  // is left as it is; for -5 and -13 it is the text trimmed after its format function was taken
  // off. `fformat` receives the format function (left untouched for block commands and on an
  // error). Bad format calls raise EIllegalFunctionUse.
  int32_t fldnum(String& tst, TQzFieldFormat& fformat);

 private:
  TQzFieldClassifierHost& host_;
  std::function<int32_t(const String&)> storeString_;
};

}  // namespace qz
