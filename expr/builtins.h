#pragma once
// The built-in functions of the expression language: operators, assignment, conditions, choice,
// strings, numbers, dates and times. The data set functions and aggregates are forwarded to
// datasetfunctions.h.
#include <cstdint>

#include "expr/functionhost.h"
#include "platform/tobject.h"
#include "platform/ustring.h"
#include "udf/qzfunc.h"

namespace qz {

// Runs built-in function `udfnumber` (< 0) on `Args` (stack entries: TField*, TQzReportVariable* local or
// reference, TPicture/TMemoryStream objects, nullptr) into `UDFResult` (a local TQzReportVariable for
// functions whose result type is udfrTQzReportVariable, nullptr for udfrNil). `ishexpr` is the
// expression as written, for messages.
void DoFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                 const String& ishexpr, TQzFunctionHost& host);

}  // namespace qz
