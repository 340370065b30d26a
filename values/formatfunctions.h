#pragma once
// Format functions of the template language (FFIX(Price,2), FIMG(Photo),
// FDTM(Date,'dd.mm.yyyy')...): the format record, the format table, the recognition of a format
// call in a field text and the top-level argument splitter shared with function calls and block
// commands.
#include <cstdint>
#include <functional>

#include "platform/convert.h"
#include "platform/stringlist.h"
#include "platform/ustring.h"

namespace qz {

// How one field's value is written. `precision` is the same storage as `ImgFmt` (picture format
// number, FIMG) and `NDtStr` (index of the date-time format text in the item stream's string
// table, FDTM).
struct TQzFieldFormat {
  int32_t fmtnumber = 0;
  union {
    int32_t precision = 18;
    int32_t ImgFmt;
    int32_t NDtStr;
  };
  int32_t decimals = 2;
};
static_assert(sizeof(TQzFieldFormat) == 12, "the format record is three 32-bit integers");

// Numbers of the format functions: the row index in QzBaseFormatsArr.
enum : int32_t {
  qzfmtNoFormat = 0,
  qzfmtFEXP = 1,
  qzfmtFFIX = 2,
  qzfmtFNUM = 3,
  qzfmtFCUR = 4,
  qzfmtFIMG = 5,
  qzfmtFLNK = 6,
  qzfmtFFIXR = 7,
  qzfmtFNUMR = 8,
  qzfmtFDTM = 9,
  qzfmtFBOOL = 10,
  qzfmtFRTF = 11,
};

// One row of the format table. `argtype` is a set of function result types (TQzUDFResultType
// values: udfrNil 0, udfrTQzReportVariable 1, udfrTPicture 2, udfrTMemoryStream 3), held as a bit
// mask with bit n standing for result type n.
struct TQzBaseFormatIDs {
  int32_t id;
  const char16_t* name;
  int32_t argmin;
  int32_t argmax;
  uint8_t argtype;
  bool isfloat;
  TFloatFormat floatformat;

  // Whether a function whose result type is `resultType` may stand as this format's value.
  bool AcceptsResultType(int resultType) const {
    return resultType >= 0 && resultType < 8 && (argtype & (1u << resultType)) != 0;
  }
};

constexpr int QzBaseFormatsCount = 12;
extern const TQzBaseFormatIDs QzBaseFormatsArr[QzBaseFormatsCount];

// Recognises a format call in the field text `s` (spaces outside quotes and brackets already
// removed), fills `Result` and, for a format call, replaces `s` by the call's first argument.
// `currencyDecimals` is the decimals FCUR uses without a second argument (the report's locale
// settings); `storeString` adds FDTM's format text to the item stream's string table and returns
// its index. Bad calls raise EIllegalFunctionUse.
void CheckFormat(String& s, TQzFieldFormat& Result, int currencyDecimals,
                 const std::function<int32_t(const String&)>& storeString);

// Appends the comma-separated arguments of `s` at bracket depth 0 and outside quotes to `List`
// (untrimmed, quotes and inner brackets kept, empty arguments kept). False when the round
// brackets do not balance; the argument being collected is appended before returning false.
bool SplitArgs(StringView s, TStringList& List);

}  // namespace qz
