#pragma once
// The items of simple fields: report variables, constants and data set fields. The compile pass
// builds one TQzRowContent per field; the run pass writes its value (run/fieldwriters.h).
#include <cstdint>

#include "platform/ustring.h"
#include "program/itemstream.h"
#include "values/formatfunctions.h"

namespace qz {

void ProcessVar(const String& infldname, const String& infldoutstr, const String& intestf,
                TQzRowContent& Result, const TQzFieldFormat& infmtvar);
void ProcessConst(int32_t n, const String& infldname, const String& infldoutstr, TQzRowContent& Result,
                  const TQzFieldFormat& infmtvar, const String& intestf);
void ProcessField(int32_t id, const String& infldname, const String& infldoutstr, TQzRowContent& Result,
                  const TQzFieldFormat& infmtvar, const String& intestf);
// The item of simple field `id` (a variable, constant or data set field code) from its texts.
TQzRowContent SimpleFieldItem(int32_t id, const String& infldname, const String& infldoutstr, const String& intestf,
                              const TQzFieldFormat& infmtvar);

}  // namespace qz
