#pragma once
// The data set navigation functions (EOF, BOF, NEXT, PRIOR, FIRST, LAST) and the aggregates
// (SUM, CTN, CTS, VAR) of the expression language.
#include <cstdint>

#include "expr/functionhost.h"

namespace qz {
// Prepares the aggregates and VAR (ids -1..-4) before they run, also when their expression is
// skipped; other ids do nothing.
void InitFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, const String& ishexpr,
                   TQzFunctionHost& host);
// Runs SUM -1, CTN -2, CTS -3, VAR -4, EOF -33, BOF -34, NEXT -35, PRIOR -36, FIRST -37, LAST -38.
void DoDataSetFunctions(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                        const String& ishexpr, TQzFunctionHost& host);
}  // namespace qz
