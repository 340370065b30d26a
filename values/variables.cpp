/*
 * Keeps report variables as Name=Value lines with a type object per line, and gives typed access
 * to one such line or to a value held by the accessor itself. A read in list mode finds the line,
 * with the last position found kept for reuse, and converts its stored text. A write needs the
 * line to exist already: it replaces the line and sets its type. Finite floats take a shorter
 * path, where the number is kept beside the line or in the accessor and its text is made only on
 * demand. Reads may then return that number, rounded as its text would round it.
 */
#include "values/variables.h"

#include <cmath>

#include "common/conscom.h"
#include "platform/convert.h"
#include "values/chars.h"
#include "values/reportvars.h"
#include "values/valuetext.h"

namespace qz {

// These numbers are not the enum's own values, so a cast cannot replace the switch: qzdtString is
// 1 in the enum but 0 here. Unknown becomes -1, which Int2DataType turns back into qzdtUnknown.
int32_t DataType2Int(TQzDataType Dt) {
  switch (Dt) {
    case qzdtString: return 0;
    case qzdtNumber: return 1;
    case qzdtBoolean: return 2;
    case qzdtDateTime: return 3;
    default: return -1;
  }
}

TQzDataType Int2DataType(int32_t i) {
  switch (i) {
    case 0: return qzdtString;
    case 1: return qzdtNumber;
    case 2: return qzdtBoolean;
    case 3: return qzdtDateTime;
    default: return qzdtUnknown;
  }
}

String BooleanToVarStr(bool Value, StringView TrueValue, StringView FalseValue) {
  // Two equal texts could not be told apart when read back. The "True" written instead is
  // recognised by AsBoolean whatever the owner's texts are.
  if (TrueValue == FalseValue) return Value ? u"True" : u"False";
  return String(Value ? TrueValue : FalseValue);
}

// ---- TQzVarList ----

namespace {

// The type object of a line: the class is final, so its type alone decides.
const TQzVarListObject* VarObjectOf(const TObject* obj) {
  return obj && typeid(*obj) == typeid(TQzVarListObject) ? static_cast<const TQzVarListObject*>(obj) : nullptr;
}

}  // namespace

TQzVarList::~TQzVarList() { Clear(); }

void TQzVarList::Clear() {
  // The type objects go first, since their pointers are reached through the lines that the base
  // class then drops. Lines without an object hold null, and deleting null does nothing.
  for (int i = 0; i < Count(); ++i) delete Objects(i);
  TStringList::Clear();
}

void TQzVarList::Delete(int Index) {
  TObject* obj = Objects(Index);  // checks the index before anything is freed
  // The line leaves the list before its object is freed, so the list at no point holds a pointer
  // to a deleted object.
  TStringList::Delete(Index);
  delete obj;
}

void TQzVarList::Assign(const TStringList& source) {
  // Assigning a list to itself would otherwise empty the source before it is copied.
  if (&source == this) return;
  const auto* sourceVars = dynamic_cast<const TQzVarList*>(&source);
  Clear();
  for (int i = 0; i < source.Count(); ++i) {
    TQzDataType type = sourceVars ? sourceVars->DataTypeOf(i) : qzdtUnknown;
    // The new object starts with FHasNumber false, so a number remembered for the source line is
    // not carried over and the copy is read from its text.
    AddObject(source.Strings(i), new TQzVarListObject(type));
  }
}

int TQzVarList::IndexOfVar(StringView ident) const {
  for (int i = 0; i < Count(); ++i) {
    // The length test comes first because it makes line[ident.size()] a valid position. An empty
    // name matches nothing, not even a line that starts with '='.
    const String& line = Strings(i);
    // The name must be as long as `ident` and followed by the line's first '='.
    if (line.size() <= ident.size() || line[ident.size()] != u'=' || ident.empty()) continue;
    const StringView name = StringView(line).substr(0, ident.size());
    // Refuses a name that itself contains '='. For the line "a=b=c", the name "a=b" is followed by
    // '=' too, but the variable there is "a" with the value "b=c".
    if (name.find(u'=') == StringView::npos && SameText(name, ident)) return i;
  }
  return -1;
}

// Does not look for an existing line of the same name. IndexOfVar returns the first match, so a
// later duplicate stays hidden behind it.
int TQzVarList::AddVar(StringView name, StringView value, TQzDataType dataType) {
  String line(name);
  line += u'=';
  line += value;
  return AddObject(std::move(line), new TQzVarListObject(dataType));
}

String TQzVarList::VarValue(int index) const { return String(VarValueView(index)); }

StringView TQzVarList::VarValueView(int index) const {
  const String& line = Strings(index);
  size_t eq = line.find(u'=');
  // "Total=5=x" yields "5=x", while "=5" and a line without '=' yield an empty view, just as
  // "Total=" does.
  if (eq == String::npos || eq == 0) return StringView();
  return StringView(line).substr(eq + 1);
}

TQzDataType TQzVarList::DataTypeOf(int index) const {
  const TQzVarListObject* obj = VarObjectOf(Objects(index));
  return obj ? obj->FDataType : qzdtUnknown;
}

void TQzVarList::SetDataTypeOf(int index, TQzDataType dataType) {
  TObject* current = Objects(index);
  // An existing type object is changed in place and keeps its remembered number. RememberedNumber
  // compares texts, so a number that no longer fits the line is not used.
  if (VarObjectOf(current)) {
    static_cast<TQzVarListObject*>(current)->FDataType = dataType;
    return;
  }
  // The new object is attached before the old one is deleted, so the line never points to freed
  // memory, and a failed allocation leaves the old one in place.
  SetObjects(index, new TQzVarListObject(dataType));
  delete current;
}

void TQzVarList::SetNumberLine(int index, StringView name, Extended value) {
  // Also guarantees that the line has a TQzVarListObject, which the cast below relies on.
  SetDataTypeOf(index, qzdtNumber);
  auto* obj = static_cast<TQzVarListObject*>(Objects(index));
  obj->FHasNumber = true;
  obj->FWritten = value;
  // Keeps the value as its text would give it back, so a read returns the same number before and
  // after the text is made.
  obj->FNumber = ReadBackValue(value);
  obj->FNumberText.clear();
  // Marked pending last, when the object already holds the number that CompleteLine writes out.
  SetLinePending(index, name);
}

void TQzVarList::CompleteLine(int index, String& line) const {
  auto* obj = static_cast<TQzVarListObject*>(Objects(index));  // only SetNumberLine leaves a line pending
  // The length on entry marks where the value begins: with "Total=" it is 6, and the characters
  // appended from there on become FNumberText.
  const size_t valueAt = line.size();
  AppendVarFloat(line, obj->FWritten);
  obj->FNumberText.assign(line, valueAt);
}

bool TQzVarList::RememberedNumber(int index, Extended& number) const {
  const TQzVarListObject* obj = VarObjectOf(Objects(index));
  // A line rewritten by other means keeps FHasNumber, so its present value must still equal
  // FNumberText. The pending test comes first, so a waiting line is answered without asking for
  // its text.
  if (!obj || !obj->FHasNumber || (!LinePending(index) && obj->FNumberText != VarValueView(index))) return false;
  number = obj->FNumber;
  return true;
}

// ---- TQzReportVariable ----

namespace {
// Named objects, because TrueText and FalseText return references that must outlive the call.
const String kTrue = u"True";
const String kFalse = u"False";
}  // namespace

TQzReportVariable::TQzReportVariable(TQzReportVars* VarOwner)
    : FOwnerBaseReport(VarOwner),
      FLocal(VarOwner == nullptr),
      FDecimalSeparator(DefaultFormatSettings().DecimalSeparator) {}

// The remembered line position is left alone, as FindLine compares list, version and name before
// using it. The old local numbers can stay too, since lfText means they are not read.
void TQzReportVariable::Reset(TQzReportVars* VarOwner) {
  FOwnerBaseReport = VarOwner;
  FVarName.clear();
  FLocal = VarOwner == nullptr;
  FLocalType = qzdtUnknown;
  FLocalForm = lfText;
  FLocalTextMade = true;
  FLocalValue.clear();
  FDecimalSeparator = DefaultFormatSettings().DecimalSeparator;
}

const String& TQzReportVariable::TrueText() const {
  return FOwnerBaseReport ? FOwnerBaseReport->TrueValue() : kTrue;
}

const String& TQzReportVariable::FalseText() const {
  return FOwnerBaseReport ? FOwnerBaseReport->FalseValue() : kFalse;
}

TQzVarList* TQzReportVariable::List() const {
  return FOwnerBaseReport ? &FOwnerBaseReport->VarList() : nullptr;
}

int TQzReportVariable::FindLine() const {
  TQzVarList* list = List();
  if (!list) return -1;
  // The kept index counts only for the same list, the same version and exactly the same spelling
  // of the name. A failed search is not kept, so a missing name is searched for each time.
  if (list == FResolvedList && list->Version() == FResolvedVersion && FVarName == FResolvedName)
    return FResolvedIndex;
  const int index = list->IndexOfVar(FVarName);
  if (index < 0) return -1;
  FResolvedList = list;
  FResolvedName = FVarName;
  FResolvedVersion = list->Version();
  FResolvedIndex = index;
  return index;
}

// Without taking over the new version after a write, the next FindLine would scan the list again.
void TQzReportVariable::KeepResolved(const TQzVarList& list, int index) const {
  // A line written through this accessor keeps its name, so it is still the first of that name.
  if (FResolvedList == &list && FResolvedIndex == index) FResolvedVersion = list.Version();
}

int TQzReportVariable::Resolve(const char16_t* prefix) const {
  const int index = FindLine();
  if (index < 0) throw EIOError(String(prefix) + u": report variable not found: " + FVarName);
  return index;
}

bool TQzReportVariable::ListedIn(const TQzReportVars& vars) const {
  // The kept position belongs to the owner's list, so any other set of variables is asked by name;
  // 0 means it has none.
  if (FOwnerBaseReport != &vars) return vars.GetVarNumber(FVarName) != 0;
  return FindLine() >= 0;
}

StringView TQzReportVariable::StoredText() const {
  if (!FLocal) return List()->VarValueView(Resolve(u"Get variable"));
  // The text of a local number is made on the first read as text and then reused until the next
  // set. The members are mutable so that const readers can do this.
  if (!FLocalTextMade) {
    if (FLocalForm == lfFloat) {
      FLocalValue = FloatToVarStr(FLocalFloat);
    } else {
      FLocalValue.clear();
      AppendDecimal(FLocalValue, FLocalInteger);
    }
    FLocalTextMade = true;
  }
  return FLocalValue;
}

// `append` must not read FLocalValue or FLine, since both are overwritten before it runs.
template <class Append>
int TQzReportVariable::StoreWith(const Append& append, TQzDataType dataType) {
  if (FLocal) {
    FLocalValue.clear();
    append(FLocalValue);
    FLocalForm = lfText;
    FLocalTextMade = true;
    FLocalType = dataType;
    return -1;
  }
  // Resolved before anything is built, so a missing variable raises its error with the list
  // unchanged.
  const int index = Resolve(u"Set variable");
  TQzVarList* list = List();
  // Made in the room of the line this object replaced last, which it gets back: no allocation for
  // a variable set again and again (a running total).
  FLine.assign(FVarName);
  FLine += u'=';
  append(FLine);
  // The old line comes back in FLine. The new one carries the accessor's spelling of the name,
  // which may differ from the old in letter case only.
  list->SwapStrings(index, FLine);
  list->SetDataTypeOf(index, dataType);
  // Must follow both writes, so that the version kept is the one they leave behind.
  KeepResolved(*list, index);
  return index;
}

void TQzReportVariable::Store(String text, TQzDataType dataType) {
  if (FLocal) {
    FLocalValue = std::move(text);
    FLocalForm = lfText;
    FLocalTextMade = true;
    FLocalType = dataType;
    return;
  }
  StoreWith([&](String& out) { out += text; }, dataType);
}

namespace {

// The number a float stored as text with the decimal separator `separator` reads back as, when that
// needs no text: a finite value whose text the process-wide settings read with the same separator.
bool FloatReadBack(Extended stored, char16_t separator, Extended& value) {
  // With a different separator the process-wide settings may read the text differently, so the
  // caller has to go through the text itself.
  if (!std::isfinite(stored) || FormatSettings().DecimalSeparator != separator) return false;
  value = ReadBackValue(stored);
  return true;
}

// A text of 1 to 18 decimal digits and nothing else (a number constant such as 50), which reads
// as that integer whatever the separators: its value without reading it as a float.
bool WholeNumberText(StringView text, Extended& value) {
  // Eighteen digits give at most 10^18 - 1, which fits in int64_t, so the sum below cannot
  // overflow. For "50", n goes 0, 5, 50.
  if (text.empty() || text.size() > 18) return false;
  int64_t n = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  value = static_cast<Extended>(n);
  return true;
}

}  // namespace

bool TQzReportVariable::LocalNumberValue(Extended& value) const {
  if (!FLocal) return false;
  // An integer's text has no decimal separator, so no settings need comparing here.
  if (FLocalForm == lfInteger) {
    value = static_cast<Extended>(FLocalInteger);
    return true;
  }
  return FLocalForm == lfFloat && FloatReadBack(FLocalFloat, FDecimalSeparator, value);
}

Extended LocalFloatValue(Extended Value) {
  Extended value;
  if (FloatReadBack(Value, DefaultFormatSettings().DecimalSeparator, value)) return value;
  // Reached when the shortcut does not apply; AsFloat then fails the same test and parses the
  // text.
  TQzReportVariable v(nullptr);
  v.SetAsFloat(Value);
  return v.AsFloat();
}

void TQzReportVariable::ChangeVarName(StringView NewVarName) {
  if (!FLocal) {
    TQzVarList* list = List();
    int index = list ? list->IndexOfVar(FVarName) : -1;
    if (index < 0) throw EIOError(u"Report variable not found: " + FVarName);
    // The search ignores ASCII letter case, so a new name that differs from the current one only
    // in case counts as taken.
    if (list->IndexOfVar(NewVarName) >= 0)
      throw EIOError(u"Can't set variable name to " + String(NewVarName) +
                     u", because variable with the same name already exists");
    // Found lines always have an '=' after their name; keep whatever value follows it.
    list->SetStrings(index, String(NewVarName) + u'=' + list->VarValue(index));
  }
  // Set last, so an error above leaves the accessor on its old name.
  FVarName = String(NewVarName);
}

void TQzReportVariable::SetLocal(bool Value) {
  // Setting the mode it already has keeps the value and type.
  if (Value == FLocal) return;
  FLocal = Value;
  FLocalValue.clear();
  FLocalForm = lfText;
  FLocalTextMade = true;
  FLocalType = qzdtUnknown;
}

String TQzReportVariable::AsString() const {
  const TQzDataType type = DataType();
  String text(StoredText());
  switch (type) {
    case qzdtNumber:
      // Stored numbers use '.', so with ',' as separator "1.5" is returned as "1,5".
      if (FDecimalSeparator != u'.') {
        size_t dot = text.find(u'.');
        if (dot != String::npos) text[dot] = FDecimalSeparator;
      }
      return text;
    case qzdtDateTime:
      // Shorter texts are returned as stored; the test also ensures that text[11] below exists. A
      // comma at that position means a time follows the date.
      if (text.size() < 12) return text;
      if (text[11] == u',') {
        TDateTime value = VarStrToDateTime(text);
        return DateToStr(value) + u' ' + TimeToStr(value);
      }
      return DateToStr(VarStrToDateTime(text));
    default:
      return text;
  }
}

StringView TQzReportVariable::AsStringView(String& scratch) const {
  const TQzDataType type = DataType();
  // Only these two types can come out different from their stored text, so the others need no
  // copy.
  if (type != qzdtNumber && type != qzdtDateTime) return StoredText();
  scratch = AsString();
  return scratch;
}

void TQzReportVariable::SetAsString(String&& Value) {
  if (!FLocal) {
    // In list mode the text has to be built into a Name=Value line, so there is nothing to take
    // over. The explicit view selects the copying overload.
    SetAsString(StringView(Value));
    return;
  }
  FLocalValue = std::move(Value);
  FLocalForm = lfText;
  FLocalTextMade = true;
  FLocalType = qzdtString;
}

void TQzReportVariable::SetAsString(StringView Value) {
  if (FLocal) {
    FLocalValue.assign(Value);
    FLocalForm = lfText;
    FLocalTextMade = true;
    FLocalType = qzdtString;
    return;
  }
  Store(String(Value), qzdtString);
}

// Tries the cheapest source first: the local number, then the number remembered by the list, then
// plain digits, and only then a full parse of the text.
Extended TQzReportVariable::AsFloat() const {
  Extended value;
  if (LocalNumberValue(value)) return value;
  StringView stored;
  if (FLocal) {
    stored = StoredText();
  } else {
    const TQzVarList& list = *List();
    const int index = Resolve(u"Get variable");
    // A number that SetAsFloat stored reads back as remembered while the separators agree.
    if (FormatSettings().DecimalSeparator == FDecimalSeparator && list.RememberedNumber(index, value)) return value;
    stored = list.VarValueView(index);
  }
  // A blank value counts as zero instead of failing to parse.
  if (IsBlank(stored)) return StrToFloat(u"0");
  if (Extended whole; WholeNumberText(stored, whole)) return whole;
  const size_t dot = stored.find(u'.');
  if (dot == StringView::npos || FDecimalSeparator == u'.') return StrToFloat(stored);
  String text(stored);
  // The stored '.' is replaced before parsing, so "1.5" is passed as "1,5" when the separator is
  // ','.
  text[dot] = FDecimalSeparator;
  return StrToFloat(text);
}

void TQzReportVariable::SetAsFloat(Extended Value) {
  if (FLocal) {
    FLocalFloat = Value;
    FLocalForm = lfFloat;
    FLocalTextMade = false;
    FLocalType = qzdtNumber;
    return;
  }
  // SetNumberLine takes finite numbers only, so infinities and NaN are written as text at once.
  if (!std::isfinite(Value)) {
    StoreWith([&](String& out) { AppendVarFloat(out, Value); }, qzdtNumber);
    return;
  }
  TQzVarList& list = *List();
  const int index = Resolve(u"Set variable");
  list.SetNumberLine(index, FVarName, Value);
  KeepResolved(list, index);
}

int64_t TQzReportVariable::AsInteger() const {
  if (FLocal && FLocalForm == lfInteger) return FLocalInteger;
  // A whole float below 10^15 has digits alone as its text.
  if (FLocal && FLocalForm == lfFloat && std::trunc(FLocalFloat) == FLocalFloat && std::fabs(FLocalFloat) < 1e15L)
    return static_cast<int64_t>(FLocalFloat);
  const StringView text = StoredText();
  if (IsBlank(text)) return 0;
  return StrToInt64(text);
}

void TQzReportVariable::SetAsInteger(int64_t Value) {
  if (FLocal) {
    FLocalInteger = Value;
    FLocalForm = lfInteger;
    FLocalTextMade = false;
    FLocalType = qzdtNumber;
    return;
  }
  StoreWith([&](String& out) { AppendDecimal(out, Value); }, qzdtNumber);
}

TDateTime TQzReportVariable::AsDate() const { return VarStrToDate(StoredText()); }

// Dates and date-times share one type; AsString tells them apart by the form of the stored text.
void TQzReportVariable::SetAsDate(TDateTime Value) { Store(DateToVarStr(Value), qzdtDateTime); }

TDateTime TQzReportVariable::AsDateTime() const { return VarStrToDateTime(StoredText()); }

void TQzReportVariable::SetAsDateTime(TDateTime Value) {
  Store(DateTimeToVarStr(Value), qzdtDateTime);
}

bool TQzReportVariable::AsBoolean() const {
  const StringView text = StoredText();
  // The owner's text must match exactly, while "true" is accepted in any letter case. Other texts
  // read as false without an error.
  return text == TrueText() || SameText(text, u"TRUE");
}

void TQzReportVariable::SetAsBoolean(bool Value) {
  Store(BooleanToVarStr(Value, TrueText(), FalseText()), qzdtBoolean);
}

TQzDataType TQzReportVariable::DataType() const {
  if (FLocal) return FLocalType;
  return List()->DataTypeOf(Resolve(u"Get variable"));
}

// Changes the type alone and leaves the stored text as it is, yet AsString may then present that
// same text differently.
void TQzReportVariable::SetDataType(TQzDataType Value) {
  if (FLocal) {
    FLocalType = Value;
    return;
  }
  List()->SetDataTypeOf(Resolve(u"Set variable"), Value);
}

String TQzReportVariable::DataTypeText() const {
  switch (DataType()) {
    case qzdtString: return u"String";
    case qzdtNumber: return u"Number";
    case qzdtBoolean: return u"Boolean";
    case qzdtDateTime: return u"DateTime";
    default: return u"Unknown";
  }
}

}  // namespace qz
