#pragma once
// The warnings of a check: what a run of the template would silently get wrong. Also the texts a
// check and a run share for a field that cannot be filled.
#include <cstdint>
#include <vector>

#include "program/datasetlookup.h"
#include "report/diagnostics.h"
#include "report/inspect.h"
#include "values/reportvars.h"

namespace qz {

struct TQzCheckInputs {
  const TQzTemplateInfo& Info;         // its places computed
  const std::vector<int32_t>& Ids;     // the classifier's code of each field
  const std::vector<TQzDataShape>* Shapes;  // nullptr: no data given
  const TQzDataSetLookup& DataSets;    // the data sets of the shapes, by alias
  TQzReportVars& Vars;                 // the report's variables
  // Backslashes the document shows that open no field, each placed with the text after it up to
  // the end of its paragraph (as its Field).
  const std::vector<TQzErrorPlace>& LooseDelimiters;
};

// The warnings, in template order.
std::vector<TQzDiagnostic> TemplateWarnings(const TQzCheckInputs& in);

// Whether typographic quotes in `text` do not pair; what is wrong and what to do then.
bool UnpairedQuotes(StringView text, String& message, String& hint);

// Why a field cannot be filled.
String NoVariableText(const String& name);
String NoDataSetText(const String& alias);
String NoFieldText(const String& dataSet, const String& field);

// The alias of a data set field as `text` (the field as typed, or its operand) writes it; `alias`
// (as the item keeps it, in upper case) when the text does not show it.
String AliasAsWritten(StringView text, const String& alias);

}  // namespace qz
