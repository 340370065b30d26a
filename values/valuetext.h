#pragma once
// The fixed, locale-independent text forms in which report variables store their values and in
// which templates write date constants: numbers with '.' as decimal separator, dates as
// {YYYY-MM-DD} and date-times as {YYYY-MM-DD,hh:mm:ss:zzz}.
#include "platform/datetime.h"
#include "platform/ustring.h"

namespace qz {

// {YYYY-MM-DD} of the date part of `Date`.
String DateToVarStr(TDateTime Date);
// {YYYY-MM-DD,hh:mm:ss:zzz} (a colon before the milliseconds).
String DateTimeToVarStr(TDateTime Date);
// The date of a date or date-time text; a time part is ignored. Fewer than 12 characters raise
// Exception "<s> is not a valid date value"; malformed digits or impossible dates raise
// EConvertError. A text in ISO form (TryIsoStrToDateTime), as a variable holds a date that came from
// a database or a file as text, is read as a date too.
TDateTime VarStrToDate(StringView s);
// The date and, for a 25-character text with ',' at position 12, the time of day. Fewer than 12
// characters raise Exception "<s> is not a valid datetime value". A text in ISO form is read too.
TDateTime VarStrToDateTime(StringView s);
// A date constant of a template ({YYYY-MM-DD}) in the process-wide short date form.
String DateConstToStr(StringView s);

// A floating number in the general form (up to 15 significant digits, exponent form for very large
// or small values) with '.' as decimal separator and no thousands separators.
String FloatToVarStr(Extended value);
// Appends FloatToVarStr(value) to `out` and returns ReadBackValue(value).
Extended AppendVarFloat(String& out, Extended value);
// GeneralFormValue(value): the number that the general form of `value` reads back as. Amounts and
// other values that stand for a decimal of at most 15 digits and 6 decimals are recognised without
// making their digits (for the text, too).
Extended ReadBackValue(Extended value);

}  // namespace qz
