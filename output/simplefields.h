#pragma once
// Simple field items: report variables, constants and data set fields. The compile pass builds one
// TQzRowContent per field; the run pass reads it back and writes the value. A data set field is
// resolved to a field index the first time its item runs, and the result is patched into the item.
#include <vector>

#include "platform/ustring.h"
#include "values/formatfunctions.h"
#include "program/itemstream.h"

namespace qz {

class TQzRTF;
class TDataSet;

// Compile-pass builders.
void ProcessVar(const String& infldname, const String& infldoutstr, const String& intestf,
                TQzRowContent& Result, const TQzFieldFormat& infmtvar);
void ProcessConst(int32_t n, const String& infldname, const String& infldoutstr, TQzRowContent& Result,
                  const TQzFieldFormat& infmtvar, const String& intestf);
void ProcessField(int32_t id, const String& infldname, const String& infldoutstr, TQzRowContent& Result,
                  const TQzFieldFormat& infmtvar, const String& intestf);

// Run-pass writers of the report's simple items.
class TQzSimpleFields {
public:
  explicit TQzSimpleFields(TQzRTF& report) : R(report) {}

  // Before the run pass of an execution: nothing of the last one is kept.
  void BeginRun() { dataSets_.clear(); }
  void OutVar();
  void OutConst(int32_t i);
  void OutAnyField();
  void OutField(const TQzRowContent& Rc);
  // Resolves the data set field of `Rc` (NField, DefinedType).
  void DefineFieldNumber(TQzRowContent& Rc);
  // The data set of the resolved field record `Rc` that was read last. The alias is looked up once
  // per record and run: the execution's data sets do not change while it runs.
  TDataSet* DataSetOf(const TQzRowContent& Rc);

private:
  // The field as it stood, or only its RTF codes with eoClearMissedFields.
  void WriteMissed(const TQzRowContent& Rc);

  TQzRTF& R;
  std::vector<TDataSet*> dataSets_;  // by record index, nullptr until looked up
};

}  // namespace qz
