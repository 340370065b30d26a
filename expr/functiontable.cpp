/*
 * Holds the constant operator and built-in function tables and the linear searches over them. The
 * tables join up by value: a symbol gives a number through QzMathIDs, the number a name through
 * QzSysIDs, and the name a row of QzBaseFunctionsArr. For example + gives 13, then SYS_ADD, then
 * the row with id -16 and two arguments. A name in QzSysIDs must therefore be spelled exactly as
 * in the function table.
 */
#include "expr/functiontable.h"

namespace qz {

// Signs have entries of their own: u- is 7 while the binary - is 14. Symbols are compared as whole
// texts, so < cannot match the row of <= and the row order does not affect the search.
const TQzIdentMapEntry QzMathIDs[QzOperatorCount] = {
    {0, u"&&"}, {1, u"||"}, {2, u"<="}, {3, u"=>"}, {4, u">="},  {5, u"<>"}, {6, u"!="},
    {7, u"u-"}, {8, u"u+"}, {9, u"!"},  {10, u"*"}, {11, u"/"},  {12, u"%"}, {13, u"+"},
    {14, u"-"}, {15, u">"}, {16, u"<"}, {17, u"="}, {18, u":="},
};

// The numbers must stay in step with QzMathIDs. Two spellings may share a function: => (3) and >=
// (4) both give SYS_GTEQ, <> (5) and != (6) both give SYS_NOTEQ.
const TQzIdentMapEntry QzSysIDs[QzOperatorCount] = {
    {0, u"SYS_AND"},   {1, u"SYS_OR"},    {2, u"SYS_LTEQ"},     {3, u"SYS_GTEQ"},  {4, u"SYS_GTEQ"},
    {5, u"SYS_NOTEQ"}, {6, u"SYS_NOTEQ"}, {7, u"SYS_UMINUS"},   {8, u"SYS_UPLUS"}, {9, u"SYS_NOT"},
    {10, u"SYS_MULT"}, {11, u"SYS_DIV"},  {12, u"SYS_PERCENT"}, {13, u"SYS_ADD"},  {14, u"SYS_SUB"},
    {15, u"SYS_GT"},   {16, u"SYS_LT"},   {17, u"SYS_EQ"},      {18, u"SYS_LET"},
};

// The comparison respects letter case, and value is left untouched when nothing matches, so
// callers must test the result.
bool IdentToInt(StringView ident, int32_t& value, std::span<const TQzIdentMapEntry> map) {
  for (const TQzIdentMapEntry& e : map)
    if (ident == e.Name) {
      value = e.Value;
      return true;
    }
  return false;
}

// On a miss ident keeps its old text.
bool IntToIdent(int32_t value, String& ident, std::span<const TQzIdentMapEntry> map) {
  for (const TQzIdentMapEntry& e : map)
    if (e.Value == value) {
      ident = e.Name;
      return true;
    }
  return false;
}

namespace {
constexpr uint8_t kNil = 0;    // udfrNil
constexpr uint8_t kValue = 1;  // udfrTQzReportVariable
}  // namespace

// Being constexpr lets the check below read the rows at compile time. A new function takes the
// next lower id, a row at the end and a higher QzBaseFunctionsCount. If the count is raised
// without a row, the spare element is zero-filled, and its id 0 fails that check.
constexpr TQZBaseFunctionIDs QzBaseFunctionsArr[QzBaseFunctionsCount] = {
    {qzfnSUM, u"SUM", 2, 3, kNil},
    {qzfnCTN, u"CTN", 2, 3, kNil},
    {qzfnCTS, u"CTS", 2, 3, kNil},
    {qzfnVAR, u"VAR", 1, 10000, kNil},
    {qzfnSYS_AND, u"SYS_AND", 2, 2, kValue},
    {qzfnSYS_OR, u"SYS_OR", 2, 2, kValue},
    {qzfnSYS_LTEQ, u"SYS_LTEQ", 2, 2, kValue},
    {qzfnSYS_GTEQ, u"SYS_GTEQ", 2, 2, kValue},
    {qzfnSYS_NOTEQ, u"SYS_NOTEQ", 2, 2, kValue},
    {qzfnSYS_UMINUS, u"SYS_UMINUS", 1, 1, kValue},
    {qzfnSYS_UPLUS, u"SYS_UPLUS", 1, 1, kValue},
    {qzfnSYS_NOT, u"SYS_NOT", 1, 1, kValue},
    {qzfnSYS_MULT, u"SYS_MULT", 2, 2, kValue},
    {qzfnSYS_DIV, u"SYS_DIV", 2, 2, kValue},
    {qzfnSYS_PERCENT, u"SYS_PERCENT", 2, 2, kValue},
    {qzfnSYS_ADD, u"SYS_ADD", 2, 2, kValue},
    {qzfnSYS_SUB, u"SYS_SUB", 2, 2, kValue},
    {qzfnSYS_GT, u"SYS_GT", 2, 2, kValue},
    {qzfnSYS_LT, u"SYS_LT", 2, 2, kValue},
    {qzfnIF, u"IF", 1, 1, kValue},
    {qzfnWHILE, u"WHILE", 1, 1, kValue},
    {qzfnBracket, u"", 1, 1, kValue},
    {qzfnSYS_EQ, u"SYS_EQ", 2, 2, kValue},
    {qzfnSET, u"SET", 2, 2, kNil},
    {qzfnTRIM, u"TRIM", 1, 1, kValue},
    {qzfnMID, u"MID", 2, 3, kValue},
    {qzfnSUBSTR, u"SUBSTR", 2, 3, kValue},
    {qzfnCOPY, u"COPY", 2, 3, kValue},
    {qzfnUPPER, u"UPPER", 1, 1, kValue},
    {qzfnLOWER, u"LOWER", 1, 1, kValue},
    {qzfnSTR, u"STR", 1, 3, kValue},
    {qzfnVAL, u"VAL", 1, 1, kValue},
    {qzfnEOF, u"EOF", 1, 1, kValue},
    {qzfnBOF, u"BOF", 1, 1, kValue},
    {qzfnNEXT, u"NEXT", 1, 1, kNil},
    {qzfnPRIOR, u"PRIOR", 1, 1, kNil},
    {qzfnFIRST, u"FIRST", 1, 1, kNil},
    {qzfnLAST, u"LAST", 1, 1, kNil},
    {qzfnINT, u"INT", 1, 1, kValue},
    {qzfnFRAC, u"FRAC", 1, 1, kValue},
    {qzfnROUND, u"ROUND", 1, 2, kValue},
    {qzfnNOW, u"NOW", 0, 0, kValue},
    {qzfnDATE, u"DATE", 0, 0, kValue},
    {qzfnTIME, u"TIME", 0, 0, kValue},
    {qzfnDATETOSTR, u"DATETOSTR", 1, 1, kValue},
    {qzfnDATETIMETOSTR, u"DATETIMETOSTR", 1, 1, kValue},
    {qzfnTIMETOSTR, u"TIMETOSTR", 1, 1, kValue},
    {qzfnSTRTODATE, u"STRTODATE", 1, 1, kValue},
    {qzfnSTRTODATETIME, u"STRTODATETIME", 1, 1, kValue},
    {qzfnSTRTOTIME, u"STRTOTIME", 1, 1, kValue},
    {qzfnYEAR, u"YEAR", 1, 1, kValue},
    {qzfnMONTH, u"MONTH", 1, 1, kValue},
    {qzfnDAY, u"DAY", 1, 1, kValue},
    {qzfnSYEAR, u"SYEAR", 1, 1, kValue},
    {qzfnSMONTH, u"SMONTH", 1, 1, kValue},
    {qzfnSDAY, u"SDAY", 1, 1, kValue},
    {qzfnDTOS, u"DTOS", 1, 1, kValue},
    {qzfnSTOD, u"STOD", 1, 1, kValue},
    {qzfnFORMATFLOAT, u"FORMATFLOAT", 2, 2, kValue},
    {qzfnPOWER, u"POWER", 2, 2, kValue},
    {qzfnINTPOWER, u"INTPOWER", 2, 2, kValue},
    {qzfnIIF, u"IIF", 3, 3, kValue},
    {qzfnELSIF, u"ELSIF", 1, 1, kValue},
    {qzfnPOS, u"POS", 2, 2, kValue},
    {qzfnSYS_LET, u"SYS_LET", 2, 2, kNil},
    {qzfnSYS_IIF_TEST, u"SYS_IIF_TEST", 1, 1, kValue},
    {qzfnSYS_IIF_TRUE, u"SYS_IIF_TRUE", 1, 1, kValue},
    {qzfnSYS_IIF_FALSE, u"SYS_IIF_FALSE", 1, 1, kValue},
};

// BaseFunctionById relies on the function numbered -k standing in row k-1.
static_assert([] {
  // Row 0 must hold -1 and row 22 must hold -23 (qzfnSYS_EQ); two swapped rows stop the build.
  for (int row = 0; row < QzBaseFunctionsCount; ++row)
    if (QzBaseFunctionsArr[row].id != -(row + 1)) return false;
  return true;
}());

// Only the searched name is upper-cased, so the names in the table must be in upper case to be
// found. The result points into the constant table and is not to be freed.
const TQZBaseFunctionIDs* FindBaseFunction(StringView name) {
  const String key = UpperCase(Trim(name));
  for (const TQZBaseFunctionIDs& f : QzBaseFunctionsArr)
    if (key == f.name) return &f;
  return nullptr;
}

const TQZBaseFunctionIDs* BaseFunctionById(int32_t id) {
  // Accepts -1 to -68, which become rows 0 to 67. Testing before the negation also keeps the
  // smallest int32_t from overflowing in -id.
  if (id > -1 || id < -QzBaseFunctionsCount) return nullptr;
  return &QzBaseFunctionsArr[-id - 1];
}

}  // namespace qz
