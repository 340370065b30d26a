#pragma once
// The system's own exception classes, shared by every area. All derive directly from Exception.
#include "platform/exceptions.h"

namespace qz {

// The template is not RTF.
QZ_DECLARE_EXCEPTION(EBadRtfFormat, Exception)
// Files, streams, the shell, unexpected items.
QZ_DECLARE_EXCEPTION(EIOError, Exception)
// Scan command syntax and nesting.
QZ_DECLARE_EXCEPTION(EIllegalScanUse, Exception)
// IF/ELSE/ELSIF/ENDIF syntax and nesting.
QZ_DECLARE_EXCEPTION(EIllegalIFUse, Exception)
// Functions, arguments, expressions, format functions.
QZ_DECLARE_EXCEPTION(EIllegalFunctionUse, Exception)

}  // namespace qz
