#pragma once
// What a template holds and what it needs, learnt by compiling it without running it
// (TQzRTF::Inspect and TQzRTF::Check): its fields with their kinds and places, its blocks as a tree,
// the data sets, fields, report variables and functions it uses, and every problem found.
//
//   qz::TQzRTF report;
//   report.SetInFile(qz::Utf8ToString("letter.rtf"));
//   const qz::TQzTemplateInfo info = report.Inspect();
//   for (const qz::TQzDataSetUse& ds : info.DataSets) ...      // what the host must supply
//   const qz::TQzCheckResult check = report.Check({{u"Orders", {u"Item", u"Price"}, true}});
//   for (const qz::TQzDiagnostic& d : check.Diagnostics) std::puts(qz::DiagnosticToJson(d).c_str());
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/diagnostics.h"

namespace qz {

enum class TQzFieldKind {
  fkVariable,      // a report variable: Customer
  fkDataField,     // a field of a data set: Orders:Item
  fkConstant,      // 'text', 3.5, TRUE, {2024-01-31}
  fkExpression,    // Price*Qty
  fkAggregate,     // SUM(Orders:Price,Total), CTN, CTS, VAR
  fkPicture,       // FIMG(...), or a function that yields a picture
  fkHyperlink,     // FLNK(...)
  fkFragment,      // FRTF(...), or a function that yields RTF
  fkFunctionCall,  // UPPER(Name)
  fkCommand,       // SCAN(, SCANENTRY, SCANFOOTER, ENDSCAN, IF(, ELSIF(, ELSE, ENDIF
  fkText,          // not a field the report fills: it stays as typed
};
// "variable", "data field", "constant", "expression", "aggregate", "picture", "hyperlink",
// "fragment", "function call", "command", "text".
const char* FieldKindName(TQzFieldKind kind);

// A field of a data set as a field of the template names it.
struct TQzDataFieldRef {
  String DataSet;  // the alias as written
  String Field;    // the field's name, or (n)
};

struct TQzFieldInfo {
  TQzErrorPlace Place;  // where it stands; Place.Field is the field as typed
  TQzFieldKind Kind = TQzFieldKind::fkText;
  String Text;     // the field text the report reads (blanks outside quotes taken out)
  String Command;  // fkCommand: SCAN, SCANENTRY, SCANFOOTER, ENDSCAN, IF, ELSIF, ELSE, ENDIF
  String Format;   // its format function (FFIX, FIMG, ...), empty for none
  int32_t Block = -1;   // the innermost block it stands in (an index of TQzTemplateInfo::Blocks)
  bool Failed = false;  // it could not be compiled (its error is among the errors)
  std::vector<TQzDataFieldRef> DataFields;  // read
  std::vector<String> Variables;            // read
  std::vector<String> Assigned;             // computed here: accumulators, VAR, assignments
  std::vector<String> DataSetsNamed;        // scanned or moved (SCAN(Orders), NEXT(Orders))
  std::vector<String> Functions;            // called (built-in or the host's)
};

// One element of a sequence of the template: a field, or a block.
struct TQzTemplateNode {
  int32_t Field = -1;  // an index of TQzTemplateInfo::Fields, or
  int32_t Block = -1;  // an index of TQzTemplateInfo::Blocks
};

// A part of a block: a scan's header, body or footer, an IF chain's IF, ELSIF or ELSE branch.
struct TQzBlockPart {
  String Name;          // "header", "body", "footer"; "if", "elsif", "else"
  int32_t Field = -1;   // the command it begins with
  String Condition;     // "if" and "elsif"
  std::vector<TQzTemplateNode> Children;
};

struct TQzBlockInfo {
  enum TKind { bkScan, bkIf };
  TKind Kind = bkScan;
  int32_t Parent = -1;  // the enclosing block, -1 at the top
  int32_t Open = -1;    // the opening command (SCAN( or IF()
  int32_t Close = -1;   // ENDSCAN or ENDIF; -1 when the block is left open
  // A scan's data set (as written), and its options.
  String DataSet;
  bool Page = false;
  bool NoEof = false;
  String While;
  std::vector<TQzBlockPart> Parts;
};

struct TQzDataSetUse {
  String Name;                 // as written first
  std::vector<String> Fields;  // the fields the template reads, in the order first met
  bool Scanned = false;
};

struct TQzVariableUse {
  String Name;
  bool Read = false;    // the template reads it
  String ComputedBy;    // the template computes it: SUM, CTN, CTS, VAR, SET or := ; empty when not
};

struct TQzFunctionUse {
  String Name;
  bool BuiltIn = true;  // false: one of the host's functions
};

struct TQzTemplateInfo {
  String File;
  std::vector<TQzFieldInfo> Fields;      // in template order
  std::vector<TQzBlockInfo> Blocks;      // in the order of their opening commands
  std::vector<TQzTemplateNode> Top;      // the template as a tree: the top level
  std::vector<TQzDataSetUse> DataSets;   // in the order first met
  std::vector<TQzVariableUse> Variables;
  std::vector<TQzFunctionUse> Functions;
  std::vector<String> Fonts;             // the font table's names
  std::vector<TQzDiagnostic> Errors;     // what the compile pass found, in the order met
};

// What a data set offers, as far as a check needs it: its name (as the report registers it),
// its fields, and whether it has records (unknown when not said).
struct TQzDataShape {
  String Name;
  std::vector<String> Fields;
  std::optional<bool> HasRecords;
};

struct TQzCheckResult {
  TQzTemplateInfo Info;
  std::vector<TQzDiagnostic> Diagnostics;  // errors first, then warnings, each in template order
  int Errors = 0;
  int Warnings = 0;
};

// The structure as one JSON document (it holds the errors too), with the members "format"
// ("qzrtf-inspect") and "version" (1) first; a version holds the members it has and their meaning,
// a later one only adds to them. `file` names the template when the info has no file of its own.
std::string TemplateInfoToJson(const TQzTemplateInfo& info, const std::string& file = "");
// The structure as text for a person: the tree with every field's kind and place, then the lists.
std::string TemplateInfoToText(const TQzTemplateInfo& info, const std::string& file = "");

}  // namespace qz
