#pragma once
// Function calls written in fields, NAME(arguments): the report's reference to the host's function
// registry, the resolution of a name to a function number, the argument split and count, the
// result type and whether a surrounding format function suits it.
//
// Function numbers: 0 and above index the registry's items; negative numbers are the ids of the
// built-in functions (QzBaseFunctionsArr).
#include <cstdint>

#include "platform/stringlist.h"
#include "platform/ustring.h"
#include "udf/qzfunc.h"
#include "values/formatfunctions.h"

namespace qz {

// Raises EIllegalFunctionUse when a report may not take `Value` as its new function registry:
// "Can't set UDFList while executing report" during a run, and "TQzRTF version <reportVersion>
// doesn't equal TQzUDFList version <list version>" for a registry of another version. A nullptr
// `Value` (detaching) is refused only during a run.
void CheckUDFListAssignable(const TQzUDFList* Value, bool executing, int reportVersion);

// The report's non-owning reference to its function registry and the lookups that go through it.
// The reference is dropped by itself when the registry is destroyed.
class TQzUDFReferences {
public:
  TQzUDFReferences() = default;
  TQzUDFReferences(const TQzUDFReferences&) = delete;
  TQzUDFReferences& operator=(const TQzUDFReferences&) = delete;
  ~TQzUDFReferences();

  TQzUDFList* UDFList() const { return FUDFList; }
  // Attaches `Value` (nullptr detaches). Assigning the attached registry does nothing, also during
  // a run; anything else is checked by CheckUDFListAssignable first.
  void SetUDFList(TQzUDFList* Value, bool executing, int reportVersion);
  // The attached registry is being destroyed: forget it.
  void Notification(const TQzUDFList* removed);

  // Resolves the function name `s`: a function of the registry first (trimmed, without regard to
  // case), then a built-in (the empty name being the bracket function). False when neither has
  // it; `udfnumber` is then 0.
  bool GetUDFNumber(StringView s, int32_t& udfnumber) const;
  // Argument bounds of function `udfnumber`; 0 for an unknown built-in number or without a
  // registry.
  int GetArgMinCount(int32_t udfnumber) const;
  int GetArgMaxCount(int32_t udfnumber) const;
  // Result type (a TQzUDFResultType value) of function `udfnumber`; 0 when unknown.
  int GetUDFResultType(int32_t udfnumber) const;
  // Whether the field's format function `infmtvar` accepts the result of function `udfnumber`. A
  // field without a format accepts any function; a registry number without a registry none.
  bool CheckUdfFormat(int32_t udfnumber, const TQzFieldFormat& infmtvar) const;
  // Recognises the call text `fname`, NAME(arguments) or (arguments), names a known function and
  // replaces the lines of `udfargs` by its arguments (untrimmed, quotes kept). False when `fname`
  // is no call or the name is unknown. Unbalanced brackets and an argument count outside the
  // function's bounds raise EIllegalFunctionUse.
  bool ProcessUDFName(StringView fname, TStringList& udfargs, int32_t& udfnumber) const;

private:
  TQzUDFList* FUDFList = nullptr;
};

}  // namespace qz
