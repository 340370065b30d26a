#pragma once
// Data sets that follow other data sets' current records:
//
//   TQzSQLiteDataSet invoices(u"Invoices", "shop.db", "SELECT * FROM invoices");
//   TQzSQLiteDataSet lines(u"Lines", "shop.db",
//                          "SELECT * FROM lines WHERE invoice_id = :Invoices.Id ORDER BY pos");
//   TQzCsvDataSet notes(u"Notes", "notes.csv");
//   notes.AddMasterFilter(u"invoice_id=Invoices.Id");
//   OpenDataSets({&invoices, &lines, &notes});   // checks every name, opens Invoices first
//
// Whenever Invoices makes another record current, Lines runs its query again with the new Id bound
// as a parameter (never written into the SQL), and Notes keeps only its records of that invoice.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset.h"

namespace qz {

// A field of a data set, written "DataSet.Field".
struct TQualifiedName {
  String DataSet;
  String Field;
};
// Splits "DataSet.Field" (names of letters, digits, '_' and characters beyond ASCII); false for
// any other text.
bool SplitQualifiedName(StringView text, TQualifiedName& name);

// The master fields an SQL text names as parameters, ":DataSet.Field" (outside quoted texts,
// quoted names and comments), each replaced by what `placeholder` gives for it, in order of
// appearance. The names are given as UTF-8 texts are written.
std::string ReplaceMasterReferences(std::string_view sql,
                                    const std::function<std::string(const TQualifiedName&)>& placeholder);

// Appends to `key` a form of the value under which equal values meet: numbers of any kind by their
// value, a text that is exactly a number's plain decimal form ("7", "-2.5") as that number, other
// texts and bytes as they are. False (nothing appended) for null, which matches nothing.
bool AppendMatchKey(std::string& key, const TFieldValue& value);

// Links the data sets that name fields of others (query parameters, filters) to those masters and
// opens every data set, masters before their details, so that a detail's first records follow its
// masters' first records. Raises EDatabaseError before opening anything for a name that matches no
// data set, and when data sets would depend on each other; a field name that matches no field is
// raised when its data set's turn comes, before that one opens.
void OpenDataSets(const std::vector<TDataSet*>& dataSets);

}  // namespace qz
