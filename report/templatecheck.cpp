/*
 * Looks for template mistakes that a run would not report as errors, and words the messages for
 * fields that cannot be filled. TWarnings goes through the examined fields, the loose backslashes
 * and the scan blocks, then sorts what it found by place. Both forms of Check lead to CheckWith,
 * which has Examine fill the errors and warnings, drops repeats and lists errors first.
 * LossWarning turns a loss met during a run into the same kind of diagnostic, sharing the texts of
 * the check.
 */
#include "report/templatecheck.h"

#include <algorithm>
#include <filesystem>

#include "platform/dataset.h"
#include "program/itemstream.h"
#include "report/qzrtf.h"
#include "run/runcontext.h"

namespace qz {

namespace {

// The comparison is exact, so function names have to arrive in upper case.
bool IsAccumulator(const String& by) { return by == u"SUM" || by == u"CTN" || by == u"CTS"; }

// The fields of a data set for a hint, the first dozen.
String FieldList(const TQzDataShape& shape) {
  String list;
  // With 14 fields the list holds twelve names and then the dots; a data set without fields gives
  // the word none.
  for (size_t i = 0; i < shape.Fields.size() && i < 12; ++i) list += (i ? u", " : u"") + shape.Fields[i];
  if (shape.Fields.size() > 12) list += u", ...";
  return list.empty() ? String(u"none") : list;
}

// Whether `field` (a name, or (n) for the n-th from 0) is a field of `shape`.
bool HasField(const TQzDataShape& shape, const String& field) {
  // A bracketed text is read as a number only: (0) is the first field, (3) fails on a data set of
  // three, and (abc) fails without being looked up as a name. The number is held at INT32_MAX, so
  // a long row of digits cannot overflow and still counts as out of range.
  if (field.size() > 2 && field.front() == u'(' && field.back() == u')') {
    int64_t n = 0;
    for (char16_t c : StringView(field).substr(1, field.size() - 2)) {
      if (c < u'0' || c > u'9') return false;
      n = std::min<int64_t>(n * 10 + (c - u'0'), INT32_MAX);
    }
    return n < static_cast<int64_t>(shape.Fields.size());
  }
  for (const String& name : shape.Fields)
    if (UpperCase(name) == UpperCase(field)) return true;
  return false;
}

// Collects the warnings of one check. It keeps references to its inputs, which must outlive it,
// and Run moves the result out, so an object serves for one run.
class TWarnings {
public:
  explicit TWarnings(const TQzCheckInputs& in) : in_(in), info_(in.Info) {}

  std::vector<TQzDiagnostic> Run() {
    for (size_t k = 0; k < info_.Fields.size(); ++k) {
      const TQzFieldInfo& f = info_.Fields[k];
      if (f.Failed) continue;
      UnknownFunction(k);
      Quotes(f.Place);
      Picture(k);
      // The checks from here on compare with the data sets, and ShapeOf dereferences Shapes, so
      // they are left out when no data was given.
      if (!in_.Shapes) continue;
      DataFields(k);
      Variables(k);
    }
    for (const TQzErrorPlace& loose : in_.LooseDelimiters) Quotes(loose);
    for (const TQzBlockInfo& b : info_.Blocks) {
      if (b.Kind != TQzBlockInfo::bkScan || b.Open < 0) continue;
      AggregateOnce(b);
      if (in_.Shapes) EmptyScan(b);
    }
    // Fields, loose backslashes and blocks were gathered one after the other, so the list is not
    // yet in template order. Being stable, the sort keeps warnings at the same offset in the order
    // the checks made them.
    std::stable_sort(out_.begin(), out_.end(),
                     [](const TQzDiagnostic& a, const TQzDiagnostic& b) { return a.Place.Offset < b.Place.Offset; });
    return std::move(out_);
  }

private:
  void Warn(const TQzErrorPlace& place, String message, String hint) {
    TQzDiagnostic& d = out_.emplace_back();
    d.Severity = TQzDiagnostic::sevWarning;
    d.Message = std::move(message);
    d.Hint = std::move(hint);
    d.Place = place;
  }
  void Warn(const TQzFieldInfo& f, String message, String hint) { Warn(f.Place, std::move(message), std::move(hint)); }

  // Whether field `k` is a simple item of kind `id` (which a run writes back when it cannot fill it).
  bool SimpleItem(size_t k, int32_t id) const { return in_.Ids[k] == id; }

  void UnknownFunction(size_t k) {
    const TQzFieldInfo& f = info_.Fields[k];
    // A field classified as a function call but still of the text kind is one whose function was
    // not found. The name is the part before the bracket: Foo(1) gives Foo, and a text without a
    // bracket is taken whole.
    if (in_.Ids[k] != cmiUDF || f.Kind != TQzFieldKind::fkText) return;
    const String name = Trim(StringView(f.Text).substr(0, f.Text.find(u'(')));
    Warn(f, u"there is no function " + name, u"the field stays in the document as typed");
  }

  // Typographic quotes in a field, or in what follows a backslash that opened none.
  void Quotes(const TQzErrorPlace& place) {
    String message, hint;
    if (UnpairedQuotes(place.Field, message, hint)) Warn(place, std::move(message), std::move(hint));
  }

  void Picture(size_t k) {
    const TQzFieldInfo& f = info_.Fields[k];
    if (f.Format != u"FIMG") return;
    String file;
    // Only a constant or a variable known to the report gives a file name at this point. The
    // constant loses its first and last character, the quotes; other operands are not checked.
    if (SimpleItem(k, cmiConstString) && f.Text.size() >= 2) {
      file = f.Text.substr(1, f.Text.size() - 2);
    } else if (SimpleItem(k, cmiVar) && in_.Vars.GetVarNumber(f.Text) > 0) {
      file = in_.Vars.VarByName(StringView(f.Text)).AsString();
    } else {
      return;
    }
    // With the error code overload a path that cannot be examined does not throw; it counts as not
    // being a regular file and gets the warning.
    std::error_code error;
    if (file.empty() || std::filesystem::is_regular_file(StringToUtf8(file), error)) return;
    Warn(f, u"the picture file " + file + u" does not exist",
         u"the document would get \"#Can't load file " + file + u"\" in place of the picture");
  }

  // The data set of `alias`, nullptr when the data given has none.
  const TQzDataShape* ShapeOf(const String& alias) const {
    // The index found in the lookup is used in Shapes too, so both must list the data sets in the
    // same order.
    const int i = in_.DataSets.IndexOf(alias);
    if (i < 0 || i >= static_cast<int>(in_.Shapes->size())) return nullptr;
    return &(*in_.Shapes)[i];
  }

  String Consequence(size_t k) const {
    // A field that is just a data field or a variable is written back as typed; a missing name
    // inside a larger expression stops the run.
    return SimpleItem(k, cmiFieldDot) || SimpleItem(k, cmiFieldColon) || SimpleItem(k, cmiVar)
               ? u"the field would be written back unfilled, as typed"
               : u"the run would stop at this field with an error";
  }

  void DataFields(size_t k) {
    const TQzFieldInfo& f = info_.Fields[k];
    for (const String& alias : f.DataSetsNamed)
      if (!ShapeOf(alias)) Warn(f, NoDataSetText(alias), u"the run would stop at this field with an error");
    for (const TQzDataFieldRef& ref : f.DataFields) {
      const TQzDataShape* shape = ShapeOf(ref.DataSet);
      if (!shape)
        Warn(f, NoDataSetText(ref.DataSet), Consequence(k));
      else if (!HasField(*shape, ref.Field))
        Warn(f, NoFieldText(shape->Name, ref.Field), Consequence(k) + u"; its fields: " + FieldList(*shape));
    }
  }

  // The fields that compute variable `name` (in template order).
  std::vector<size_t> Computing(const String& name) const {
    // The indexes come out in ascending order, so front() is the earliest field that computes the
    // variable. Callers rely on that.
    std::vector<size_t> at;
    for (size_t j = 0; j < info_.Fields.size(); ++j)
      for (const String& a : info_.Fields[j].Assigned)
        if (SameText(a, name)) at.push_back(j);
    return at;
  }

  // The outermost scan that field `j` stands in (or opens), -1 for none.
  int32_t OutermostScan(size_t j) const {
    // Starts with the scan the field opens, if it opens one, then climbs through the parents and
    // overwrites the result at each scan. For a field in scan 2 inside scan 0, found becomes 2 and
    // then 0.
    int32_t found = -1;
    for (const TQzBlockInfo& b : info_.Blocks)
      if (b.Open == static_cast<int32_t>(j) && b.Kind == TQzBlockInfo::bkScan) found = static_cast<int32_t>(&b - &info_.Blocks[0]);
    for (int32_t b = info_.Fields[j].Block; b >= 0; b = info_.Blocks[b].Parent)
      if (info_.Blocks[b].Kind == TQzBlockInfo::bkScan) found = b;
    return found;
  }

  void Variables(size_t k) {
    const TQzFieldInfo& f = info_.Fields[k];
    for (const String& name : f.Variables) {
      const std::vector<size_t> computing = Computing(name);
      // The test is strict, so a field that computes the variable itself does not count as an
      // earlier one. AggregateBelow is asked before the variable list, because a variable that
      // exists can still be read too early.
      const bool computedBefore = !computing.empty() && computing.front() < k;
      if (!computedBefore && AggregateBelow(f, k, name, computing)) continue;
      if (computedBefore || in_.Vars.GetVarNumber(name) > 0) continue;
      Warn(f, NoVariableText(name), Consequence(k));
    }
  }

  // An accumulator read above the scan whose aggregate computes it.
  bool AggregateBelow(const TQzFieldInfo& f, size_t k, const String& name, const std::vector<size_t>& computing) {
    for (size_t j : computing) {
      const TQzFieldInfo& by = info_.Fields[j];
      String function;
      for (const String& fn : by.Functions)
        if (IsAccumulator(fn)) function = fn;
      // The outermost scan matters because a field between the opening of an outer scan and the
      // inner one is met again on later passes, when the total may already be computed. Only a
      // field that stands before the whole nest gets the warning.
      const int32_t scan = OutermostScan(j);
      if (function.empty() || scan < 0) continue;
      const TQzFieldInfo& open = info_.Fields[info_.Blocks[scan].Open];
      if (open.Place.Offset <= f.Place.Offset) continue;
      Warn(f, name + u" is read here, above the scan at line " + IntToStr(open.Place.Line) + u" that computes it with " +
                  function,
           u"here it still has its value from before that scan; read it after the scan's ENDSCAN");
      return true;
    }
    return false;
  }

  // An aggregate in the SCAN( command of a scan with a SCANENTRY runs once, not for each record.
  void AggregateOnce(const TQzBlockInfo& b) {
    // A first part named header marks a scan with a SCANENTRY. Each pass jumps back to that entry,
    // behind the calls saved with SCAN(, so an aggregate there sees a single record. One warning
    // for each scan is enough.
    if (b.Parts.empty() || b.Parts.front().Name != u"header") return;
    const TQzFieldInfo& open = info_.Fields[b.Open];
    for (const String& fn : open.Functions) {
      if (!IsAccumulator(fn)) continue;
      Warn(open, fn + u" in this SCAN( command runs once, not for each record, because the scan has a SCANENTRY",
           u"put the aggregate into the SCANENTRY command, e.g. \\SCANENTRY," + fn + u"(...)\\");
      return;
    }
  }

  void EmptyScan(const TQzBlockInfo& b) {
    // A scan without a data set has no records to test, and noeof already leaves an empty block
    // out. If it is not known whether the data set has records, nothing is said.
    if (b.NoEof || b.DataSet.empty()) return;
    const TQzDataShape* shape = ShapeOf(b.DataSet);
    if (!shape || !shape->HasRecords.has_value() || *shape->HasRecords) return;
    Warn(info_.Fields[b.Open], u"the data set " + shape->Name + u" has no records, and this scan has no noeof",
         u"the scan's body would be written once, its fields empty; add noeof, e.g. \\SCAN(" + b.DataSet +
             u"),noeof\\, to leave the block out");
  }

  const TQzCheckInputs& in_;
  const TQzTemplateInfo& info_;
  std::vector<TQzDiagnostic> out_;
};

}  // namespace

// The reader of the template ends a quoted text at its closing quote only (“ and ” at ”, « and » at
// », ‘ and ’ at ’), so a text typed as “Smith“ runs on past its end. Straight quotes close
// themselves.
bool UnpairedQuotes(StringView text, String& message, String& hint) {
  struct TKind {
    char16_t opener, alsoOpens, closer, alsoCloses;
  };
  static constexpr TKind kKinds[] = {{u'\u201C', u'\u201D', u'\u201D', 0},
                                     {u'\u00AB', u'\u00BB', u'\u00BB', 0},
                                     {u'\u2018', u'\u2019', u'\u2019', u'\''}};
  // At most one of open and straight is set at a time, and other quote characters inside a quoted
  // text are passed over. In “Smith“ the first mark sets open, and the second is the opener again
  // where ” was needed, so the text is reported.
  const TKind* open = nullptr;
  char16_t openedBy = 0;
  char16_t straight = 0;
  for (char16_t c : text) {
    if (straight) {
      if (c == straight || (straight == u'\'' && c == u'\u2019')) straight = 0;
    } else if (open) {
      if (c == open->closer || c == open->alsoCloses) {
        open = nullptr;
      } else if (c == open->opener) {
        message = String(u"the quotes do not pair: ") + openedBy + u" is closed by " + open->closer + u", not by " + c;
        hint = String(u"type the closing quote as ") + open->closer + u", or use straight quotes";
        return true;
      }
    } else if (c == u'"' || c == u'\'' || c == u'`' || c == u'~') {
      straight = c;
    } else {
      for (const TKind& k : kKinds)
        if (c == k.opener || c == k.alsoOpens) open = &k, openedBy = c;
    }
  }
  // Only a typographic quote left open is reported; a straight one still open at the end gives
  // false.
  if (!open) return false;
  message = String(u"the quote ") + openedBy + u" is not closed";
  hint = String(u"close it with ") + open->closer + u", or use straight quotes";
  return true;
}

String NoVariableText(const String& name) { return u"there is no report variable " + name; }
String NoDataSetText(const String& alias) { return u"there is no data set " + alias; }
String NoFieldText(const String& dataSet, const String& field) {
  return u"the data set " + dataSet + u" has no field " + field;
}

String AliasAsWritten(StringView text, const String& alias) {
  size_t from = 0;
  while (from < text.size() && text[from] == u'\\') ++from;
  const size_t p = text.find_first_of(u":.", from);
  if (p == StringView::npos) return alias;
  const String written = Trim(text.substr(from, p - from));
  return SameText(written, alias) ? written : alias;
}

std::vector<TQzDiagnostic> TemplateWarnings(const TQzCheckInputs& in) { return TWarnings(in).Run(); }

// --- the report's calls --------------------------------------------------------------------------

TQzCheckResult TQzRTF::Check() { return CheckWith(nullptr); }
TQzCheckResult TQzRTF::Check(const std::vector<TQzDataShape>& DataSets) { return CheckWith(&DataSets); }

TQzCheckResult TQzRTF::CheckWith(const std::vector<TQzDataShape>* shapes) {
  TQzCheckResult result;
  std::vector<TQzDiagnostic> warnings;
  result.Info = Examine(shapes, &warnings);
  // A field that stands twice as the author typed it once (a text box's text and Word's copy of it
  // for readers without shapes) is told once.
  const auto same = [](const TQzDiagnostic& a, const TQzDiagnostic& b) {
    // Offsets are left out of the comparison, since the two copies of a field stand at different
    // ones.
    return a.Severity == b.Severity && a.Message == b.Message && a.Place.Story == b.Place.Story &&
           a.Place.Paragraph == b.Place.Paragraph && a.Place.Field == b.Place.Field;
  };
  for (std::vector<TQzDiagnostic>* list : {&result.Info.Errors, &warnings}) {
    std::vector<TQzDiagnostic> kept;
    for (TQzDiagnostic& d : *list)
      if (std::none_of(kept.begin(), kept.end(), [&](const TQzDiagnostic& k) { return same(k, d); }))
        kept.push_back(std::move(d));
    *list = std::move(kept);
  }
  // The errors are copied, so they stay in Info as well. Both counts are taken after the repeats
  // are gone and match the list.
  result.Diagnostics = result.Info.Errors;
  result.Errors = static_cast<int>(result.Diagnostics.size());
  result.Warnings = static_cast<int>(warnings.size());
  result.Diagnostics.insert(result.Diagnostics.end(), warnings.begin(), warnings.end());
  return result;
}

TQzDiagnostic TQzRTF::LossWarning(const TQzRunLoss& loss) {
  TQzDiagnostic d;
  d.Severity = TQzDiagnostic::sevWarning;
  d.Place.Offset = loss.Field.Start;
  d.Place.EndOffset = loss.Field.End;
  // Only the offsets are known so far. Locate has to come before the texts are built, because the
  // alias is later read from Place.Field.
  Locate(d.Place);
  if (loss.Kind == TQzRunLoss::lkPicture) {
    d.Message = u"the picture file " + loss.File + u" cannot be loaded: " + loss.Reason;
    d.Hint = u"the document shows \"#Can't load file " + loss.File + u"\" in place of the picture";
    return d;
  }
  // Every loss other than a picture must carry a row. An empty Dalias means a variable; otherwise
  // a data set that is found lacks the field, and one that is not found is itself missing.
  const TQzRowContent& row = *loss.Row;
  if (row.Dalias.empty()) {
    d.Message = u"the field is written back unfilled: " + NoVariableText(row.Field);
  } else if (TDataSet* ds = FDataSets.Find(row.Dalias)) {
    d.Message = u"the field is written back unfilled: " + NoFieldText(ds->Name(), row.Field);
  } else {
    d.Message = u"the field is written back unfilled: " + NoDataSetText(AliasAsWritten(d.Place.Field, row.Dalias));
  }
  d.Hint = Options.Contains(eoClearMissedFields) ? u"eoClearMissedFields removes it from the document"
                                                 : u"the document shows the field as typed";
  return d;
}

}  // namespace qz
