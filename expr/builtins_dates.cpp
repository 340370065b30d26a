// Date and time functions. Text conversions use the process-wide format settings.
#include "expr/builtins_internal.h"
#include "expr/functiontable.h"
#include "platform/convert.h"

namespace qz::builtins {
namespace {

// What a function expects as its first argument: nothing, a date/time value, or text to be parsed.
// It selects both the type check and the wording of the error.
enum class DateArg { None, DateTime, Text };

DateArg ArgumentKind(int32_t udfnumber) {
  switch (udfnumber) {
    case qzfnNOW: case qzfnDATE: case qzfnTIME: return DateArg::None;
    case qzfnSTRTODATE: case qzfnSTRTODATETIME: case qzfnSTRTOTIME: case qzfnSTOD: return DateArg::Text;
    default: return DateArg::DateTime;
  }
}

bool IsDateFunction(int32_t udfnumber) {
  // Function numbers are negative and run downwards, so NOW is the upper end of the range and STOD
  // the lower. A date function numbered outside it would not be dispatched here.
  return (udfnumber <= qzfnNOW && udfnumber >= qzfnSTOD);
}

// The object and type checks with the function's own name in the messages.
void CheckDateArg(const TObject* Arg, DateArg kind, const char16_t* name, const String& expr) {
  // None must not be passed in, as it would be checked like Text; DoDateFunctions skips the call
  // for it.
  const ArgFault fault = CheckedArg(Arg, kind == DateArg::DateTime ? qzdtDateTime : qzdtString);
  if (fault == ArgFault::None) return;
  String message = fault == ArgFault::NotValue ? u"Operand type unknown. Function \""
                   : kind == DateArg::DateTime ? u"Operand of date/time type expected. Function \""
                                               : u"Operand of string type expected. Function \"";
  message += name;
  message += u"\", expression ";
  Fail(message, expr);
}

// The zeros in the mask set the minimum width: month 3 with "00" gives "03".
String Digits(int value, const char16_t* mask) { return FormatFloat(mask, value); }

}  // namespace

bool DoDateFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                     const String& expr) {
  if (!IsDateFunction(udfnumber)) return false;
  const TObject* arg = ArgAt(Args, ArgCount, 0);
  const DateArg kind = ArgumentKind(udfnumber);
  // Runs before the result variable is looked up, so a wrong argument is reported first.
  if (kind != DateArg::None) CheckDateArg(arg, kind, BaseFunctionById(udfnumber)->name, expr);
  TQzReportVariable& result = ResultVar(UDFResult, udfnumber);
  int year = 0, month = 0, day = 0;
  // The functions numbered from YEAR down to DTOS work on the parts of a date, so it is decoded
  // once for them. The others leave the parts at 0 and do not use them.
  if (udfnumber <= qzfnYEAR && udfnumber >= qzfnDTOS) DecodeDate(CopyAsDate(arg), year, month, day);
  switch (udfnumber) {
    case qzfnNOW: result.SetAsDateTime(Now()); break;
    case qzfnDATE: result.SetAsDateTime(Date()); break;
    case qzfnTIME: result.SetAsDateTime(Time()); break;
    case qzfnDATETOSTR: result.SetAsString(DateToStr(CopyAsDate(arg))); break;
    case qzfnDATETIMETOSTR: result.SetAsString(DateTimeToStr(CopyAsDateTime(arg))); break;
    case qzfnTIMETOSTR: result.SetAsString(TimeToStr(CopyAsDateTime(arg))); break;
    case qzfnSTRTODATE: result.SetAsDate(StrToDate(CopyAsString(arg))); break;
    case qzfnSTRTODATETIME: result.SetAsDateTime(StrToDateTime(CopyAsString(arg))); break;
    case qzfnSTRTOTIME: result.SetAsDateTime(StrToTime(CopyAsString(arg))); break;
    case qzfnYEAR: result.SetAsInteger(year); break;
    case qzfnMONTH: result.SetAsInteger(month); break;
    case qzfnDAY: result.SetAsInteger(day); break;
    case qzfnSYEAR: result.SetAsString(Digits(year, u"0000")); break;
    case qzfnSMONTH: result.SetAsString(Digits(month, u"00")); break;
    case qzfnSDAY: result.SetAsString(Digits(day, u"00")); break;
    case qzfnDTOS:
      // Year 2024, month 3 and day 9 give "20240309", the form STOD reads back.
      result.SetAsString(Digits(year, u"0000") + Digits(month, u"00") + Digits(day, u"00"));
      break;
    case qzfnSTOD: {
      const String s = CopyAsString(arg);
      // The fixed positions below need exactly eight characters: "20240309" is cut into "2024",
      // "03" and "09". Only the length is tested here; the content goes to StrToInt and EncodeDate
      // as it is.
      if (s.size() != 8) Fail(u"Operand of string type YYYYMMDD expected. Function \"STOD\", expression ", expr);
      result.SetAsDate(EncodeDate(StrToInt(s.substr(0, 4)), StrToInt(s.substr(4, 2)), StrToInt(s.substr(6, 2))));
      break;
    }
    default: break;
  }
  // Tells DoFunctions that the number belongs to this family; failures leave as exceptions, not as
  // false.
  return true;
}

}  // namespace qz::builtins
