/*
 * Compiles a template without running it and turns what the compile pass reports into a
 * TQzTemplateInfo. Examine drives the work: during the pass a recorder, attached as observer,
 * appends the fields and grows the block tree. The decoded item stream is then cut into one
 * stretch of records per field, and a collector replays these on an operand stack to learn what
 * the field reads, assigns and calls. SummarizeUses folds the per-field lists into the
 * template-wide ones. Recorder and collector are tied by a list of classifier codes that runs
 * parallel to Fields, and the collector must see the fields in template order. Places hold plain
 * offsets until the end, when they are located in one go.
 */
#include "report/inspect.h"

#include <map>

#include "common/conscom.h"
#include "compile/compilepass.h"
#include "expr/functiontable.h"
#include "platform/codepage.h"
#include "platform/memdataset.h"
#include "report/qzrtf.h"
#include "report/templatecheck.h"
#include "values/formatfunctions.h"

namespace qz {

namespace {

// A check looks at the first of the backslashes that open no field, for quotes that never closed.
constexpr size_t kLooseDelimitersLooked = 1000;

// Every alias names a data set: one that stands in for it, made when first asked for.
class TAnyAlias : public TQzDataSetLookup {
public:
  // Const for the caller, yet an unknown alias adds a set, which is why both lists are mutable.
  // The search ignores case and outer blanks: after "Orders" was given index 0, " orders" gives 0
  // again and the first spelling stays the name. A blank alias gives -1 and adds nothing.
  int IndexOf(const String& alias) const override {
    const String key = UpperCase(Trim(alias));
    if (key.empty()) return -1;
    for (size_t i = 0; i < sets_.size(); ++i)
      if (UpperCase(sets_[i]->Name()) == key) return static_cast<int>(i);
    // Both lists grow together, so an index returned here is good for List() too. The sets are
    // held by pointer, so the raw pointers in list_ stay valid when sets_ reallocates.
    sets_.push_back(std::make_unique<TMemDataSet>(Trim(alias)));
    list_.push_back(sets_.back().get());
    return static_cast<int>(sets_.size()) - 1;
  }
  const std::vector<TDataSet*>& List() const override { return list_; }

private:
  mutable std::vector<std::unique_ptr<TMemDataSet>> sets_;
  mutable std::vector<TDataSet*> list_;
};

// The null result doubles as the test for "not a command": KindOf and the recorder both rely on
// it.
const char16_t* CommandName(int32_t id) {
  switch (id) {
    case cmiScan: return u"SCAN";
    case cmiScanEntry: return u"SCANENTRY";
    case cmiScanFooter: return u"SCANFOOTER";
    case cmiEndScan: return u"ENDSCAN";
    case cmiIf: return u"IF";
    case cmiElsIf: return u"ELSIF";
    case cmiElse: return u"ELSE";
    case cmiEndIf: return u"ENDIF";
    default: return nullptr;
  }
}

// A first classification from the code alone. The recorder may refine it by the field's format,
// and the collector by the function the field calls.
TQzFieldKind KindOf(int32_t id) {
  switch (id) {
    case cmiVar: return TQzFieldKind::fkVariable;
    case cmiFieldDot: case cmiFieldColon: return TQzFieldKind::fkDataField;
    case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate: return TQzFieldKind::fkConstant;
    case cmiUDF: return TQzFieldKind::fkFunctionCall;
    case cmiExprBegin: return TQzFieldKind::fkExpression;
    default: return CommandName(id) ? TQzFieldKind::fkCommand : TQzFieldKind::fkText;
  }
}

// The text between the first "(" and the last ")" of a command such as IF(Net>100).
String Argument(const String& command) {
  // Searching the closing parenthesis from the end keeps nested ones: IF((A+B)>100) gives
  // (A+B)>100. Without a pair in the right order the result is empty.
  const size_t open = command.find(u'(');
  const size_t close = command.rfind(u')');
  if (open == String::npos || close == String::npos || close <= open) return String();
  return Trim(StringView(command).substr(open + 1, close - open - 1));
}

// An exception that carries no place leaves the diagnostic's place at its default. A copied place
// still has to be located by Examine.
TQzDiagnostic ErrorOf(const Exception& e) {
  TQzDiagnostic d;
  d.Severity = TQzDiagnostic::sevError;
  d.Message = e.Message();
  if (const TQzErrorPlace* place = e.ErrorPlace()) d.Place = *place;
  return d;
}

// Names compare without regard to case; the first spelling and the order of first meeting are
// kept.
void AddOnce(std::vector<String>& list, const String& name) {
  for (const String& s : list)
    if (SameText(s, name)) return;
  list.push_back(name);
}

// Builds the fields and the block tree as the compile pass reports them.
class TTemplateRecorder : public TQzCompileObserver {
public:
  TTemplateRecorder(TQzTemplateInfo& info, const TQzScans& blocks, std::vector<int32_t>& ids)
      : info_(info), blocks_(blocks), ids_(ids) {}

  void FieldCompiled(const TQzCompileField& field, int32_t id) override { Add(field, id, false); }
  // The error is recorded in any case. The field itself is added just when it has text and an
  // offset above 0, so another failure leaves no field and opens no block.
  void FieldFailed(const TQzCompileField& field, int32_t id, const Exception& error) override {
    info_.Errors.push_back(ErrorOf(error));
    if (!field.testf.empty() && field.Start > 0) Add(field, id, true);
  }
  void BlockOpenAtEnd(const Exception& error) override { info_.Errors.push_back(ErrorOf(error)); }

private:
  // The list that takes the next node: the children of the last part of the innermost open block,
  // or the top level. An open block has at least one part, because OpenBlock adds it before the
  // block goes on open_. Use the reference at once: it dies when Blocks or that block's Parts
  // reallocates.
  std::vector<TQzTemplateNode>& Sequence() {
    if (open_.empty()) return info_.Top;
    return info_.Blocks[open_.back()].Parts.back().Children;
  }

  void Add(const TQzCompileField& f, int32_t id, bool failed) {
    const int32_t index = static_cast<int32_t>(info_.Fields.size());
    TQzFieldInfo& field = info_.Fields.emplace_back();
    // Pushed together with the field, so that ids_[k] stays the code of Fields[k]; Examine indexes
    // both with the same number.
    ids_.push_back(id);
    field.Place.Offset = f.Start;
    field.Place.EndOffset = f.End;
    field.Kind = KindOf(id);
    field.Text = f.fldname;
    field.Failed = failed;
    if (const char16_t* command = CommandName(id)) field.Command = command;
    const int32_t format = f.fmtvar.fmtnumber;
    if (format > 0 && format < QzBaseFormatsCount) field.Format = QzBaseFormatsArr[format].name;
    // Commands and plain text keep their kind whatever the format says; for the other kinds these
    // three formats outweigh what the classifier found.
    if (field.Kind != TQzFieldKind::fkCommand && field.Kind != TQzFieldKind::fkText) {
      if (format == qzfmtFIMG) field.Kind = TQzFieldKind::fkPicture;
      if (format == qzfmtFLNK) field.Kind = TQzFieldKind::fkHyperlink;
      if (format == qzfmtFRTF) field.Kind = TQzFieldKind::fkFragment;
    }
    // Taken before the switch changes open_. An opening command therefore belongs to the enclosing
    // block, while ENDSCAN or ENDIF belongs to the block it closes.
    field.Block = open_.empty() ? -1 : open_.back();

    // Points into Blocks, so it must not be used after OpenBlock has added an element; that case
    // returns straight away.
    TQzBlockInfo* top = open_.empty() ? nullptr : &info_.Blocks[open_.back()];
    switch (id) {
      case cmiScan: case cmiIf:
        // A command that failed still opens a block (the compile pass puts one in its place).
        OpenBlock(index, id);
        return;
      case cmiScanEntry: case cmiScanFooter:
        // What stood before SCANENTRY was collected as "body" and is now renamed. SCAN( a
        // SCANENTRY b SCANFOOTER c ENDSCAN gives header {a}, body {b}, footer {c}; without
        // SCANENTRY the first part stays the body.
        if (!failed && top && top->Kind == TQzBlockInfo::bkScan) {
          if (id == cmiScanEntry) top->Parts.front().Name = u"header";
          top->Parts.push_back({id == cmiScanEntry ? u"body" : u"footer", index, {}, {}});
          return;
        }
        break;
      case cmiElsIf: case cmiElse:
        // An IF chain is one block here with a part per branch, side by side, although the run
        // expresses ELSIF by nesting. ELSE has no condition, so its part gets an empty one.
        if (!failed && top && top->Kind == TQzBlockInfo::bkIf) {
          top->Parts.push_back({id == cmiElse ? u"else" : u"elsif", index, id == cmiElse ? String() : Argument(f.fldname), {}});
          return;
        }
        break;
      case cmiEndScan: case cmiEndIf:
        // The closing command is kept as Close and gets no node in the tree. One that failed
        // leaves the block open and goes into the sequence like an ordinary field.
        if (!failed && top) {
          top->Close = index;
          open_.pop_back();
          return;
        }
        break;
      default:
        break;
    }
    // Reached by ordinary fields and by commands that failed or do not fit the innermost block;
    // they become leaves, so no recorded field is lost from the tree.
    Sequence().push_back({index, -1});
  }

  // Adds the block with its first part, then links it into the tree. The field at index must
  // already be in Fields, since its text and end offset are read here.
  void OpenBlock(int32_t index, int32_t id) {
    const int32_t number = static_cast<int32_t>(info_.Blocks.size());
    TQzBlockInfo& block = info_.Blocks.emplace_back();
    block.Parent = open_.empty() ? -1 : open_.back();
    block.Open = index;
    const TQzFieldInfo& field = info_.Fields[index];
    if (id == cmiIf) {
      block.Kind = TQzBlockInfo::bkIf;
      block.Parts.push_back({u"if", index, Argument(field.Text), {}});
    } else {
      block.Kind = TQzBlockInfo::bkScan;
      block.Parts.push_back({u"body", index, {}, {}});
      // The scan this command opened (a command may fail after opening it): the innermost block,
      // when it begins after the command. (The one that stands in for a block that failed to open
      // is not made yet.)
      const TQzScanInfo* scan = blocks_.GetTopScanInfo();
      // An enclosing scan begins before this command and must not lend it its data set. With a
      // command ending at offset 120, a scan that begins at 40 is passed over and one that begins
      // at 120 is taken.
      if (scan && scan->ScanPnt() >= field.Place.EndOffset && scan->QzLngId() == qzlngScan) {
        if (scan->DataSet()) block.DataSet = scan->DataSet()->Name();
        block.Page = scan->NewPage();
        block.NoEof = scan->NoEof();
        if (scan->IsWhile()) block.While = Argument(scan->WhileString());
      }
    }
    // The node has to be added before the block is pushed on open_; the other way round the block
    // would become its own child.
    Sequence().push_back({-1, number});
    open_.push_back(number);
  }

  TQzTemplateInfo& info_;
  const TQzScans& blocks_;
  // Blocks not yet closed, outermost first. Indices are kept because Blocks may reallocate while
  // it grows.
  std::vector<int32_t> open_;
  std::vector<int32_t>& ids_;  // the classifier's code of each field
};

// What the item stream says of each field: the data set fields and variables it reads, what it
// computes, the data sets it names and the functions it calls.
class TUseCollector {
public:
  TUseCollector(const TQzItemProgram& program, const TQzUDFReferences& udf) : program_(program), udf_(udf) {}

  // Reads the records [first, last) of `field`, classified `id` by the compile pass.
  void Collect(TQzFieldInfo& field, int32_t id, size_t first, size_t last) {
    // Per-field state starts here. The operand stack is cleared at the start of an expression
    // instead, and the two flags are reset at the end of this method.
    field_ = &field;
    assignedHere_.clear();
    for (size_t i = first; i < last; ++i) {
      const TQzDecodedRecord& r = program_.Records[i];
      // Outside an expression an item is a plain read. Inside one it waits on the stack, because
      // the function that takes it decides whether it is read, assigned or names a data set.
      if (IsFieldItem(r.Id) && r.Row >= 0) {
        if (inExpression_) {
          stack_.push_back(EntryOf(r.Id, program_.Rows[r.Row]));
        } else {
          Read(EntryOf(r.Id, program_.Rows[r.Row], field.Text));
        }
      } else if (r.Id == cmiExprBegin) {
        inExpression_ = true;
        // Drops the result the previous expression left, which would otherwise be at hand as an
        // argument for this one.
        stack_.clear();
        // The field's own call comes first; conditions and silent calls of commands are not it.
        if ((id == cmiUDF || id == cmiExprBegin) && r.Row >= 0 && !topCall_) {
          topCall_ = true;
          TopCall(program_.Rows[r.Row].NField);
        }
      } else if (r.Id == cmiExecuteUDF) {
        const TQzDecodedCall& call = program_.Calls[r.Row];
        Execute(call.udfnumber, call.parcount);
      } else if (r.Id == cmiExprEnd) {
        inExpression_ = false;
      }
    }
    // A function call that names no function stays in the document as typed.
    if (id == cmiUDF && !topCall_ && !field.Failed) field.Kind = TQzFieldKind::fkText;
    // Reset after the test above, which needs it. Clearing inExpression_ as well keeps a stretch
    // cut off before its expression end from affecting the next field.
    topCall_ = false;
    inExpression_ = false;
  }

  // What computed each variable first, by upper-case name.
  std::map<String, String> computedBy;

private:
  // One operand. eOther covers constants and results of calls: Read and Assign ignore it, but it
  // still fills its argument position.
  struct TEntry {
    enum { eOther, eVariable, eData } kind = eOther;
    String name;
    TQzDataFieldRef data;
  };

  // The alias as it was written, where the item's text still shows it.
  static String WrittenAlias(const TQzRowContent& row, const String& fieldText) {
    // Replaces the spelling of the compiled alias, never the alias itself: the typed part is
    // accepted just when it equals Dalias apart from case. With Dalias ORDERS, \Orders:Item gives
    // Orders; Price*2.5 yields "Price*2", which does not match, so Dalias is returned.
    String text = fieldText.empty() ? row.stestf : fieldText;
    while (!text.empty() && text.front() == u'\\') text.erase(0, 1);
    const size_t p = text.find_first_of(u":.");
    if (p != String::npos && SameText(Trim(StringView(text).substr(0, p)), row.Dalias))
      return Trim(StringView(text).substr(0, p));
    return row.Dalias;
  }

  static TEntry EntryOf(int32_t id, const TQzRowContent& row, const String& fieldText = String()) {
    TEntry e;
    if (id == cmiVar) {
      e.kind = TEntry::eVariable;
      e.name = row.Field;
    } else if (id == cmiFieldDot || id == cmiFieldColon) {
      e.kind = TEntry::eData;
      e.data = {WrittenAlias(row, fieldText), row.Field};
    }
    return e;
  }

  void Read(const TEntry& e) {
    // The order of calls matters: a field that assigns Total and then reads it lists Total under
    // Assigned, not under Variables.
    if (e.kind == TEntry::eVariable) {
      // A variable read after this field computed it takes the field's own value.
      for (const String& a : assignedHere_)
        if (SameText(a, e.name)) return;
      AddOnce(field_->Variables, e.name);
    } else if (e.kind == TEntry::eData) {
      for (const TQzDataFieldRef& d : field_->DataFields)
        if (SameText(d.DataSet, e.data.DataSet) && SameText(d.Field, e.data.Field)) return;
      field_->DataFields.push_back(e.data);
    }
  }

  // Targets that are no variable, or have a blank name, are ignored. emplace keeps an existing
  // entry, so a variable first computed by SUM stays "SUM" when a later SET assigns it.
  void Assign(const TEntry& e, const char16_t* by) {
    if (e.kind != TEntry::eVariable || Trim(e.name).empty()) return;
    AddOnce(field_->Assigned, e.name);
    AddOnce(assignedHere_, e.name);
    computedBy.emplace(UpperCase(e.name), by);
  }

  // Refines the kind by the field's own call. The range test relies on the aggregates having
  // neighbouring numbers from qzfnVAR up to qzfnSUM, and it overrides even a kind set by the
  // format. Otherwise a picture or fragment kind from the format stands and the result type is not
  // asked.
  void TopCall(int32_t udfnumber) {
    if (udfnumber >= qzfnVAR && udfnumber <= qzfnSUM) field_->Kind = TQzFieldKind::fkAggregate;
    if (field_->Kind == TQzFieldKind::fkPicture || field_->Kind == TQzFieldKind::fkFragment) return;
    const int result = udf_.GetUDFResultType(udfnumber);
    if (result == udfrTPicture) field_->Kind = TQzFieldKind::fkPicture;
    if (result == udfrTMemoryStream) field_->Kind = TQzFieldKind::fkFragment;
  }

  // Replays one call: takes its arguments off the stack, notes how they are used and leaves one
  // eOther as the result. For Price, Qty, a two-argument operator, Total, qzfnSYS_LET: the
  // operator reads Price and Qty and leaves a result, then LET takes that result and Total, so
  // Total is assigned and not read.
  void Execute(int32_t udfnumber, int32_t parcount) {
    // The IIF steps leave their argument where it stands: IIF takes it.
    if (udfnumber == qzfnSYS_IIF_TEST || udfnumber == qzfnSYS_IIF_TRUE || udfnumber == qzfnSYS_IIF_FALSE) return;
    // A negative count is taken as 0, and a count above the stack's size takes what is there, so
    // the iterators below stay in range.
    const size_t n = std::min(stack_.size(), static_cast<size_t>(std::max(parcount, 0)));
    const std::vector<TEntry> args(stack_.end() - static_cast<std::ptrdiff_t>(n), stack_.end());
    stack_.resize(stack_.size() - n);
    switch (udfnumber) {
      case qzfnSUM: case qzfnCTN: case qzfnCTS:
        // The first argument is the value added or counted, the second the accumulator, which may
        // be left out.
        if (!args.empty()) Read(args[0]);
        if (args.size() > 1) Assign(args[1], udfnumber == qzfnSUM ? u"SUM" : udfnumber == qzfnCTN ? u"CTN" : u"CTS");
        break;
      case qzfnVAR:
        // All arguments of VAR are targets; none counts as read.
        for (const TEntry& a : args) Assign(a, u"VAR");
        break;
      case qzfnEOF: case qzfnBOF: case qzfnNEXT: case qzfnPRIOR: case qzfnFIRST: case qzfnLAST:
        // The data set's name arrives as a variable operand. It is listed as a data set, so that
        // the host is not asked for a variable of that name.
        if (!args.empty() && args[0].kind == TEntry::eVariable) AddOnce(field_->DataSetsNamed, Trim(args[0].name));
        break;
      case qzfnSET:
        // Read before assigning: SET(A,A) then lists A as both read and assigned. In the other
        // order Read would skip it as computed here.
        if (args.size() > 1) Read(args[1]);
        if (!args.empty()) Assign(args[0], u"SET");
        break;
      case qzfnSYS_LET:
        if (!args.empty()) Read(args[0]);
        if (args.size() > 1) Assign(args[1], u":=");
        break;
      default:
        for (const TEntry& a : args) Read(a);
        break;
    }
    AddFunction(udfnumber);
    stack_.push_back(TEntry{});
  }

  void AddFunction(int32_t udfnumber) {
    // Numbers from 0 up index the report's own function list; the built-in functions have negative
    // numbers.
    if (udfnumber >= 0) {
      if (TQzUDFList* list = udf_.UDFList(); list && udfnumber < list->Count())
        AddOnce(field_->Functions, list->Functions().Items(udfnumber).Name());
      return;
    }
    // Operators, brackets and the conditions of commands are no functions the author calls.
    if (udfnumber == qzfnBracket || udfnumber == qzfnIF || udfnumber == qzfnELSIF || udfnumber == qzfnWHILE) return;
    // An unknown number, or a name that begins with SYS_, is left out of the list.
    const TQZBaseFunctionIDs* f = BaseFunctionById(udfnumber);
    if (!f || StringView(f->name).starts_with(u"SYS_")) return;
    AddOnce(field_->Functions, f->name);
  }

  const TQzItemProgram& program_;
  const TQzUDFReferences& udf_;
  TQzFieldInfo* field_ = nullptr;
  // Operands of the current expression, the last one on top.
  std::vector<TEntry> stack_;
  std::vector<String> assignedHere_;
  bool inExpression_ = false;
  // Set once the field's own call has been seen, so that later expressions of the same field do
  // not change its kind.
  bool topCall_ = false;
};

// The lists a host needs: data sets with the fields read of each, variables, functions.
void SummarizeUses(TQzTemplateInfo& info, const std::map<String, String>& computedBy, const TQzDataSetLookup& lookup,
                   const TQzUDFReferences& udf) {
  // Maps a key to an index in info.DataSets; an index survives the growth of that list.
  std::map<String, size_t> byKey;
  // Finds or adds the entry of an alias. The returned reference holds until the next call, which
  // may reallocate the list.
  auto dataSet = [&](const String& alias) -> TQzDataSetUse& {
    const int i = lookup.IndexOf(alias);
    const bool known = i >= 0 && i < static_cast<int>(lookup.List().size());
    String name = known && !lookup.List()[i]->Name().empty() ? lookup.List()[i]->Name() : Trim(alias);
    // A known data set is keyed by its index, so two aliases that lead to the same set share one
    // entry. The "#" sets these keys apart from those made of an unknown alias.
    const String key = known ? u"#" + IntToStr(i) : UpperCase(Trim(alias));
    const auto [at, added] = byKey.emplace(key, info.DataSets.size());
    if (added) info.DataSets.push_back({name, {}, false});
    return info.DataSets[at->second];
  };
  // As with dataSet, use the reference before the next call.
  auto variable = [&](const String& name) -> TQzVariableUse& {
    for (TQzVariableUse& v : info.Variables)
      if (SameText(v.Name, name)) return v;
    return info.Variables.emplace_back(TQzVariableUse{name, false, {}});
  };
  // Keyed by the opening command's field, so that the walk below meets a scanned set at its place
  // in the template. The pointers hold because Blocks no longer grows.
  std::map<int32_t, const TQzBlockInfo*> scanOpenedBy;
  for (const TQzBlockInfo& block : info.Blocks)
    if (block.Kind == TQzBlockInfo::bkScan && !block.DataSet.empty()) scanOpenedBy[block.Open] = &block;
  for (size_t k = 0; k < info.Fields.size(); ++k) {
    const TQzFieldInfo& field = info.Fields[k];
    if (const auto scan = scanOpenedBy.find(static_cast<int32_t>(k)); scan != scanOpenedBy.end())
      dataSet(scan->second->DataSet).Scanned = true;
    // A set that is named this way gets an entry, but is not marked as scanned by it.
    for (const String& name : field.DataSetsNamed) dataSet(name);
    for (const TQzDataFieldRef& ref : field.DataFields) AddOnce(dataSet(ref.DataSet).Fields, ref.Field);
    for (const String& name : field.Variables) variable(name).Read = true;
    for (const String& name : field.Assigned) {
      TQzVariableUse& v = variable(name);
      // The first entry stands; a variable that is read but not computed keeps ComputedBy empty.
      if (v.ComputedBy.empty())
        if (const auto by = computedBy.find(UpperCase(name)); by != computedBy.end()) v.ComputedBy = by->second;
    }
    for (const String& name : field.Functions) {
      bool known = false;
      for (const TQzFunctionUse& f : info.Functions) known = known || SameText(f.Name, name);
      int32_t number = 0;
      // A function counts as the host's when its name resolves to a number of 0 or more; a name
      // that does not resolve counts as built-in.
      if (!known) info.Functions.push_back({name, !udf.GetUDFNumber(name, number) || number < 0});
    }
  }
}

}  // namespace

const char* FieldKindName(TQzFieldKind kind) {
  switch (kind) {
    case TQzFieldKind::fkVariable: return "variable";
    case TQzFieldKind::fkDataField: return "data field";
    case TQzFieldKind::fkConstant: return "constant";
    case TQzFieldKind::fkExpression: return "expression";
    case TQzFieldKind::fkAggregate: return "aggregate";
    case TQzFieldKind::fkPicture: return "picture";
    case TQzFieldKind::fkHyperlink: return "hyperlink";
    case TQzFieldKind::fkFragment: return "fragment";
    case TQzFieldKind::fkFunctionCall: return "function call";
    case TQzFieldKind::fkCommand: return "command";
    case TQzFieldKind::fkText: return "text";
  }
  // Reached just by a value outside the enumerators.
  return "text";
}

// --- the report's calls --------------------------------------------------------------------------

TQzTemplateInfo TQzRTF::Inspect() { return Examine(nullptr); }

// Without shapes an alias resolves to a set made on the spot, so unknown data sets cause no
// errors; with shapes the registered sets decide. Problems of the template come back in Errors,
// whereas being called during a run or running out of memory throws.
TQzTemplateInfo TQzRTF::Examine(const std::vector<TQzDataShape>* shapes, std::vector<TQzDiagnostic>* warnings) {
  if (FExecute) throw EIOError(std::string_view("Can't inspect the template while executing report"));
  TQzTemplateInfo info;
  if (!FSource.TmLoaded()) info.File = InFile();
  FExecute = true;
  // Owns the sets that FAliases gets as raw pointers. Declared outside the try block so that they
  // are still alive for the warnings and for CleanUp at the end.
  std::vector<std::unique_ptr<TMemDataSet>> standIns;
  std::vector<int32_t> recorderIds;  // the classifier's code of each field
  TAnyAlias anyAlias;
  const TQzDataSetLookup& lookup = shapes ? static_cast<const TQzDataSetLookup&>(FDataSets) : anyAlias;
  try {
    FScs = std::make_unique<TQzScans>(this, FManageResult);
    FIIFCounter.ResetIifNumber();
    if (shapes) {
      std::vector<TDataSet*> sets;
      for (const TQzDataShape& shape : *shapes) {
        auto ds = std::make_unique<TMemDataSet>(shape.Name);
        for (const String& name : shape.Fields) {
          try {
            // A shape gives names without types, so the fields are all made string fields.
            ds->AddField(name, ftString);
          } catch (const Exception&) {
            // A name given twice (the data set itself would refuse it): once is enough here.
          }
        }
        // The raw pointer is taken before the move; the set itself stays where it is on the heap.
        sets.push_back(ds.get());
        standIns.push_back(std::move(ds));
      }
      FAliases.Register(sets);
    }
    Prepare();
    FTables.CreateLists();
    FSource.ReadFileBody();
    static constexpr uint8_t kRtf[] = {'{', '\\', 'r', 't', 'f'};
    // The length is tested first, so the comparison does not read past the end of a shorter
    // template.
    if (FSource.Length() < 5 || !std::equal(kRtf, kRtf + 5, FSource.Bytes()))
      throw EBadRtfFormat(std::string_view("Template is not RTF file."));

    FItems.CreateCmStream();
    FItems.CmSaveBegin();
    FScanner.ResetScanState();
    TQzCompileContext context(FSource, FScanner, FItems, *FScs, FUDF, FIIFCounter, Options, FmtSett.CurrencyDecimals,
                              lookup);
    TTemplateRecorder recorder(info, *FScs, recorderIds);
    // Both must be set before Run: the recorder fills info through the observer calls, and the
    // spans are needed again for the loose delimiters.
    context.Spans = &FSpans;
    context.Observer = &recorder;
    TQzCompilePass(context).Run();
    const TQzItemProgram program = FItems.Decode();

    // The records of each field: those saved while it was compiled, whose template cursor lies
    // after its opening delimiter and before the next field's.
    TUseCollector uses(program, FUDF);
    size_t record = 0;
    for (size_t k = 0; k < info.Fields.size(); ++k) {
      TQzFieldInfo& field = info.Fields[k];
      // For fields at offsets 100 and 160, records with a cursor from 101 to 160 go to the first
      // field. A cmiBlock at exactly 160 is given back at the end, and the next round skips it.
      // The last field has no upper bound and stops at cmiEnd. This needs fields and records in
      // ascending order.
      const int32_t next = k + 1 < info.Fields.size() ? info.Fields[k + 1].Place.Offset : INT32_MAX;
      while (record < program.Records.size() && program.Records[record].Pnt <= field.Place.Offset) ++record;
      size_t last = record;
      while (last < program.Records.size() && program.Records[last].Pnt <= next && program.Records[last].Id != cmiEnd)
        ++last;
      // A stretch that ends at the next field's delimiter belongs to the text before it.
      if (last > record && program.Records[last - 1].Pnt == next && program.Records[last - 1].Id == cmiBlock) --last;
      // One collector serves all fields, so computedBy keeps the first computation in the whole
      // template.
      uses.Collect(field, recorderIds[k], record, last);
      record = last;
    }
    if (FTables.FRTFFont) {
      for (int i = 0; i < FTables.FRTFFont->Count(); ++i) {
        const ByteArray bytes = TCodePage::Current().Encode(FTables.FRTFFont->Strings(i));
        String name = TQzRtfPlaceFinder::VisibleTextOf(bytes, TCodePage::Current());
        // A font table entry ends with a semicolon: "Arial;" becomes "Arial".
        if (const size_t semicolon = name.find(u';'); semicolon != String::npos) name.resize(semicolon);
        name = Trim(name);
        if (!name.empty()) AddOnce(info.Fonts, name);
      }
    }
    // Skipped when something above threw; the summary lists then stay empty although fields and
    // blocks may be filled.
    SummarizeUses(info, uses.computedBy, lookup, FUDF);
  } catch (const std::bad_alloc&) {
    CleanUp();
    throw EOutOfMemory(std::string_view("out of memory while inspecting the template"));
  } catch (Exception& e) {
    // Located before ErrorOf copies it. The exception ends here: the caller gets what was recorded
    // so far with this error added last, and the places below are still worked out.
    if (e.ErrorPlace()) Locate(e.Place());
    info.Errors.push_back(ErrorOf(e));
  } catch (...) {
    CleanUp();
    throw;
  }
  // The places, in one walk over the template for the fields in their order.
  try {
    for (TQzFieldInfo& field : info.Fields) Locate(field.Place);
    for (TQzDiagnostic& error : info.Errors) Locate(error.Place);
    // The result replaces what the caller's list held. It is built after the places are located,
    // so the warnings can draw on finished ones.
    if (warnings) {
      std::vector<TQzErrorPlace> loose;
      if (TemplateHeld()) {
        for (const auto& d : Places().LooseDelimiters(FSpans, kLooseDelimitersLooked)) {
          TQzErrorPlace& place = loose.emplace_back();
          place.Offset = d.Span.Start;
          place.EndOffset = d.Span.End;
          Locate(place);
        }
      }
      *warnings = TemplateWarnings({info, recorderIds, shapes, lookup, FVars, loose});
    }
  } catch (...) {
    CleanUp();
    throw;
  }
  CleanUp();
  return info;
}

}  // namespace qz
