#pragma once
// The run pass's writers of simple field items: report variables, constants and data set fields.
// A data set field is resolved to a field index the first time its item runs, and the result is
// patched into the item.
#include <cstdint>
#include <vector>

#include "program/itemstream.h"

namespace qz {

class TDataSet;
class TQzRunContext;
class TQzValueWriter;

class TQzFieldWriters {
public:
  TQzFieldWriters(TQzRunContext& context, TQzValueWriter& values) : C(context), Values(values) {}

  void OutVar();
  void OutConst(int32_t i);
  void OutAnyField();
  void OutField(const TQzRowContent& Rc);
  // Resolves the data set field of `Rc` (NField, DefinedType).
  void DefineFieldNumber(TQzRowContent& Rc) const;
  // The resolved field item whose header is current, patched into the item stream the first time.
  const TQzRowContent& ResolvedField(const TQzRowContent& Rc, TQzRowContent& scratch);
  // The data set of the resolved field record `Rc` that was read last. The alias is looked up once
  // per record and run: the execution's data sets do not change while it runs.
  TDataSet* DataSetOf(const TQzRowContent& Rc);

private:
  // The field as it stood, or only its RTF codes with eoClearMissedFields.
  void WriteMissed(const TQzRowContent& Rc);

  TQzRunContext& C;
  TQzValueWriter& Values;
  std::vector<TDataSet*> dataSets_;  // by record index, nullptr until looked up
};

}  // namespace qz
