/*
 * Resolves a function name to a number and serves argument bounds and result type by that number,
 * whose sign picks the source: negative for the built-in table, zero and up for the attached
 * registry. ProcessUDFName drives the lookups: it cuts the call text into name and arguments,
 * resolves the name, then checks the argument count. Numbers from zero up are positions in the
 * registry attached at that moment, so they should not be kept across SetUDFList.
 */
#include "expr/udfref.h"

#include "common/conscom.h"
#include "expr/functiontable.h"

namespace qz {

void CheckUDFListAssignable(const TQzUDFList* Value, bool executing, int reportVersion) {
  if (executing) throw EIllegalFunctionUse(u"Can't set UDFList while executing report");
  if (Value != nullptr && Value->Version() != reportVersion)
    throw EIllegalFunctionUse(u"TQzRTF version " + IntToStr(reportVersion) +
                              u" doesn't equal TQzUDFList version " + IntToStr(Value->Version()));
}

TQzUDFReferences::~TQzUDFReferences() {
  // The registry's callback captures this object, so it must be withdrawn before the object goes
  // away.
  if (FUDFList != nullptr) FUDFList->RemoveFreeNotification(this);
}

void TQzUDFReferences::SetUDFList(TQzUDFList* Value, bool executing, int reportVersion) {
  if (Value == FUDFList) return;
  // Checked before anything changes: if this throws, the old registry stays attached with its
  // notification.
  CheckUDFListAssignable(Value, executing, reportVersion);
  if (FUDFList != nullptr) FUDFList->RemoveFreeNotification(this);
  FUDFList = Value;
  if (FUDFList != nullptr) FUDFList->FreeNotification(this, [this, Value] { Notification(Value); });
}

void TQzUDFReferences::Notification(const TQzUDFList* removed) {
  // The comparison makes a notice from a registry that has since been replaced harmless.
  if (removed == FUDFList) FUDFList = nullptr;
}

bool TQzUDFReferences::GetUDFNumber(StringView s, int32_t& udfnumber) const {
  // The host's functions take precedence over built-ins of the same name.
  if (FUDFList != nullptr && FUDFList->Count() > 0) {
    udfnumber = FUDFList->FindFunction(s);
    if (udfnumber >= 0) return true;
  }
  const TQZBaseFunctionIDs* builtIn = FindBaseFunction(s);
  udfnumber = builtIn != nullptr ? builtIn->id : 0;
  // Built-in ids are all negative, so the sign tells whether one was found. Callers must test the
  // result, not the number: 0 is also the registry's first item.
  return udfnumber < 0;
}

int TQzUDFReferences::GetArgMinCount(int32_t udfnumber) const {
  if (udfnumber < 0) {
    const TQZBaseFunctionIDs* builtIn = BaseFunctionById(udfnumber);
    return builtIn != nullptr ? builtIn->argmin : 0;
  }
  return FUDFList != nullptr ? FUDFList->Functions().Items(udfnumber).ArgMinCount() : 0;
}

int TQzUDFReferences::GetArgMaxCount(int32_t udfnumber) const {
  if (udfnumber < 0) {
    const TQZBaseFunctionIDs* builtIn = BaseFunctionById(udfnumber);
    return builtIn != nullptr ? builtIn->argmax : 0;
  }
  return FUDFList != nullptr ? FUDFList->Functions().Items(udfnumber).ArgMaxCount() : 0;
}

int TQzUDFReferences::GetUDFResultType(int32_t udfnumber) const {
  if (udfnumber < 0) {
    const TQZBaseFunctionIDs* builtIn = BaseFunctionById(udfnumber);
    return builtIn != nullptr ? builtIn->ResultType : 0;
  }
  return FUDFList != nullptr ? FUDFList->Functions().Items(udfnumber).ResultType : 0;
}

bool TQzUDFReferences::CheckUdfFormat(int32_t udfnumber, const TQzFieldFormat& infmtvar) const {
  // Tested before the format, so a registry number without a registry fails even for a field that
  // has no format.
  if (udfnumber >= 0 && FUDFList == nullptr) return false;
  if (infmtvar.fmtnumber < 1) return true;
  if (infmtvar.fmtnumber >= QzBaseFormatsCount) return false;  // no such format: nothing suits it
  return QzBaseFormatsArr[infmtvar.fmtnumber].AcceptsResultType(GetUDFResultType(udfnumber));
}

bool TQzUDFReferences::ProcessUDFName(StringView fname, TStringList& udfargs,
                                      int32_t& udfnumber) const {
  const size_t n = fname.size();
  String name;
  StringView args;
  if (n > 2 && fname.front() == u'(' && fname.back() == u')') {
    args = fname.substr(1, n - 2);  // wholly in brackets: the bracket function, whose name is empty
  } else {
    const size_t open = fname.find(u'(');
    if (open == StringView::npos || open + 1 >= n || fname.back() != u')') return false;
    name = UpperCase(Trim(fname.substr(0, open)));
    // For SUM(a,b), n is 8 and open is 3, so the arguments are the 3 characters from position 4:
    // a,b.
    args = fname.substr(open + 1, n - open - 2);
  }
  if (!GetUDFNumber(name, udfnumber)) return false;

  // Cleared only once the name is known, so a false return leaves the caller's lines untouched;
  // the exceptions below do not.
  udfargs.Clear();
  if (!SplitArgs(args, udfargs))
    throw EIllegalFunctionUse(u"Brackets balance violation in function " + String(fname));
  if (udfargs.Count() < GetArgMinCount(udfnumber))
    throw EIllegalFunctionUse(u"Illegal function use: " + String(fname) +
                              u" - number of arguments is less than minimum required");
  if (udfargs.Count() > GetArgMaxCount(udfnumber))
    throw EIllegalFunctionUse(u"Illegal function use: " + String(fname) +
                              u" - number of arguments is more than maximum allowed");
  return true;
}

}  // namespace qz
