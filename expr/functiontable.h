#pragma once
// The constant tables the expression language rests on: the operator symbols with their numbers
// and system functions, and the built-in functions with their argument bounds and result types.
#include <cstdint>
#include <span>

#include "platform/ustring.h"

namespace qz {

// One entry of an identifier/number map.
struct TQzIdentMapEntry {
  int32_t Value;
  const char16_t* Name;
};

constexpr int QzOperatorCount = 19;
// Operator symbol -> operator number (0..18).
extern const TQzIdentMapEntry QzMathIDs[QzOperatorCount];
// Operator number -> name of the system function that computes it.
extern const TQzIdentMapEntry QzSysIDs[QzOperatorCount];

// Exact-text lookup of `ident` in `map`; false when absent.
bool IdentToInt(StringView ident, int32_t& value, std::span<const TQzIdentMapEntry> map);
// The name of the first entry of `map` holding `value`; false when absent.
bool IntToIdent(int32_t value, String& ident, std::span<const TQzIdentMapEntry> map);

// Numbers of the built-in functions. The function with number -k is row k-1 of
// QzBaseFunctionsArr.
enum : int32_t {
  qzfnSUM = -1,
  qzfnCTN = -2,
  qzfnCTS = -3,
  qzfnVAR = -4,
  qzfnSYS_AND = -5,
  qzfnSYS_OR = -6,
  qzfnSYS_LTEQ = -7,
  qzfnSYS_GTEQ = -8,
  qzfnSYS_NOTEQ = -9,
  qzfnSYS_UMINUS = -10,
  qzfnSYS_UPLUS = -11,
  qzfnSYS_NOT = -12,
  qzfnSYS_MULT = -13,
  qzfnSYS_DIV = -14,
  qzfnSYS_PERCENT = -15,
  qzfnSYS_ADD = -16,
  qzfnSYS_SUB = -17,
  qzfnSYS_GT = -18,
  qzfnSYS_LT = -19,
  qzfnIF = -20,
  qzfnWHILE = -21,
  qzfnBracket = -22,  // a text wholly enclosed in round brackets; its name is empty
  qzfnSYS_EQ = -23,
  qzfnSET = -24,
  qzfnTRIM = -25,
  qzfnMID = -26,
  qzfnSUBSTR = -27,
  qzfnCOPY = -28,
  qzfnUPPER = -29,
  qzfnLOWER = -30,
  qzfnSTR = -31,
  qzfnVAL = -32,
  qzfnEOF = -33,
  qzfnBOF = -34,
  qzfnNEXT = -35,
  qzfnPRIOR = -36,
  qzfnFIRST = -37,
  qzfnLAST = -38,
  qzfnINT = -39,
  qzfnFRAC = -40,
  qzfnROUND = -41,
  qzfnNOW = -42,
  qzfnDATE = -43,
  qzfnTIME = -44,
  qzfnDATETOSTR = -45,
  qzfnDATETIMETOSTR = -46,
  qzfnTIMETOSTR = -47,
  qzfnSTRTODATE = -48,
  qzfnSTRTODATETIME = -49,
  qzfnSTRTOTIME = -50,
  qzfnYEAR = -51,
  qzfnMONTH = -52,
  qzfnDAY = -53,
  qzfnSYEAR = -54,
  qzfnSMONTH = -55,
  qzfnSDAY = -56,
  qzfnDTOS = -57,
  qzfnSTOD = -58,
  qzfnFORMATFLOAT = -59,
  qzfnPOWER = -60,
  qzfnINTPOWER = -61,
  qzfnIIF = -62,
  qzfnELSIF = -63,
  qzfnPOS = -64,
  qzfnSYS_LET = -65,
  qzfnSYS_IIF_TEST = -66,
  qzfnSYS_IIF_TRUE = -67,
  qzfnSYS_IIF_FALSE = -68,
};

// One built-in function. `ResultType` is a function result type (TQzUDFResultType value):
// 0 udfrNil (the function yields nothing), 1 udfrTQzReportVariable (it yields a value).
struct TQZBaseFunctionIDs {
  int32_t id;
  const char16_t* name;
  int32_t argmin;
  int32_t argmax;
  uint8_t ResultType;
};

constexpr int QzBaseFunctionsCount = 68;
extern const TQZBaseFunctionIDs QzBaseFunctionsArr[QzBaseFunctionsCount];

// The built-in function called `name` (trimmed, without regard to letter case; the empty name is
// the bracket function), nullptr when there is none.
const TQZBaseFunctionIDs* FindBaseFunction(StringView name);
// The built-in function numbered `id`, nullptr when `id` is not a built-in number.
const TQZBaseFunctionIDs* BaseFunctionById(int32_t id);

}  // namespace qz
