/*
 * Runs the expression blocks of a report item by item. OutUDF opens an evaluation whose Run pushes
 * values and has Execute make the calls; the result of the last call executed is written, becomes
 * C.ManageResult, or both. InitSkipUDF takes the same kind of block through Skip, which keeps the
 * stack shape with placeholders and calls InitFunctions but no function itself. Both paths advance
 * the shared reader C.Items, so items have to be consumed completely and in order. Stack entries
 * are plain pointers, and those into the evaluation's store must not be used after the evaluation
 * ends.
 */
#include "run/evaluator.h"

#include <algorithm>
#include <vector>

#include "common/conscom.h"
#include "expr/builtins.h"
#include "expr/datasetfunctions.h"
#include "expr/functiontable.h"
#include "output/pictures.h"
#include "output/valuewriter.h"
#include "platform/dataset.h"
#include "platform/datetime.h"
#include "platform/picture.h"
#include "run/fieldwriters.h"
#include "run/runcontext.h"

namespace qz {

namespace {

String FunctionName(const TQzUDFReferences& udf, int32_t udfnumber) {
  if (udfnumber < 0) {
    if (const auto* row = BaseFunctionById(udfnumber)) return String(row->name);
    return IntToStr(udfnumber);
  }
  if (TQzUDFList* list = udf.UDFList(); list && udfnumber < list->Count()) return list->Functions().Items(udfnumber).Name();
  return IntToStr(udfnumber);
}

}  // namespace

// What evaluations reuse instead of allocating it anew: the value stack, the IIF numbers to skip,
// the arguments of a call and the report variables (references, constants and results). An
// evaluation takes the store when it is free; a nested one (from a host's handler) gets its own.
struct TQzEvaluator::TEvaluationStore {
  std::vector<TObject*> stack;
  std::vector<int32_t> skipIif;
  TQzUDFArgs args;
  // Held by pointer so that the objects stay in place when the vector grows in mid-evaluation,
  // since the stack holds their addresses.
  std::vector<std::unique_ptr<TQzReportVariable>> variables;
  size_t usedVariables = 0;
  std::vector<std::unique_ptr<TObject>> others;  // pictures and streams of results
  bool busy = false;
};

TQzEvaluator::TQzEvaluator(TQzRunContext& context, TQzValueWriter& values, TQzFieldWriters& fields)
    : C(context), Values(values), Fields(fields), store_(std::make_unique<TEvaluationStore>()) {}

TQzEvaluator::~TQzEvaluator() = default;

// The value stack of one evaluation. Everything it created is given up when it ends.
class TQzEvaluator::TEvaluation {
public:
  // `expr` is kept by reference for error messages, so the string has to outlive the evaluation.
  // The busy flag decides the store: while an outer evaluation runs, its stack and variables stay
  // untouched and this one works in nested_.
  TEvaluation(TQzEvaluator& owner, const String& expr) : E(owner), C(owner.C), expr_(expr) {
    if (owner.store_->busy) {
      nested_ = std::make_unique<TEvaluationStore>();
      store_ = nested_.get();
    } else {
      store_ = owner.store_.get();
    }
    store_->busy = true;
    store_->stack.clear();
    store_->skipIif.clear();
  }
  ~TEvaluation() {
    // The variables stay in the pool for the next evaluation, while pictures and streams are freed
    // here. Results therefore have to be written before the evaluation goes out of scope.
    store_->usedVariables = 0;
    store_->others.clear();
    store_->busy = false;
  }
  TEvaluation(const TEvaluation&) = delete;
  TEvaluation& operator=(const TEvaluation&) = delete;

  void Push(TObject* obj) { store_->stack.push_back(obj); }
  // The top `count` entries, the deepest first, in the store's argument list.
  const TQzUDFArgs& TopArgs(int count) {
    // The entries are copied, so popping the stack later leaves the list intact, but the next call
    // overwrites it. With entries a, b, c and a count of 2 the list is b, c; a count above the
    // stack's size gives the whole stack.
    std::vector<TObject*>& stack = store_->stack;
    count = std::clamp(count, 0, static_cast<int>(stack.size()));
    store_->args.assign(stack.end() - count, stack.end());
    return store_->args;
  }
  void Pop(int count) {
    std::vector<TObject*>& stack = store_->stack;
    stack.resize(stack.size() - std::clamp<size_t>(count, 0, stack.size()));
  }

  // A report variable as newly created for the report: a reference to a variable of the list.
  TQzReportVariable* NewVariable() {
    auto& pool = store_->variables;
    // An evaluation that needs three variables after one that used five takes the first three
    // again and allocates nothing. Reset has to undo what the earlier use left, such as a
    // reference that was made local.
    if (store_->usedVariables == pool.size()) pool.push_back(std::make_unique<TQzReportVariable>(&C.Vars));
    TQzReportVariable* v = pool[store_->usedVariables++].get();
    v->Reset(&C.Vars);
    return v;
  }
  TQzReportVariable* NewReference(const String& name) {
    TQzReportVariable* v = NewVariable();
    v->SetVarName(name);
    return v;
  }
  // A value of its own. It belongs to the report, whose TrueValue and FalseValue are its Booleans.
  TQzReportVariable* NewLocal() {
    TQzReportVariable* v = NewVariable();
    v->SetLocal(true);
    return v;
  }
  template <class T>
  T* NewObject() {
    auto obj = std::make_unique<T>();
    T* p = obj.get();
    store_->others.push_back(std::move(obj));
    return p;
  }

  // Reads the value item whose header was just read and pushes its entry; `evaluate` false pushes
  // placeholders with the same stack shape.
  void PushValue(int32_t id, bool evaluate) {
    const TQzRowContent& rc = C.Items.CmReadFieldRef();
    switch (id) {
      case cmiVar:
        Push(NewReference(rc.Field));
        return;
      case cmiFieldDot: case cmiFieldColon:
        // A skipped field is not looked up, so a missing data set or field raises no error in a
        // branch that is not taken.
        Push(evaluate ? ResolveField(rc) : nullptr);
        return;
      default: {
        TQzReportVariable* v = NewLocal();
        if (evaluate) {
          if (id == cmiConstDate) {
            const StringView f = rc.Field;
            // The year is read from index 1, the month from 6 and the day from 9, so the
            // characters at 0, 5 and 8 are passed over unread: in x2024-03-15 they are the x and
            // the two dashes.
            v->SetAsDate(EncodeDate(StrToInt(f.substr(1, 4)), StrToInt(f.substr(6, 2)), StrToInt(f.substr(9, 2))));
          } else {
            v->SetAsString(rc.Field);
          }
          v->SetDataType(id == cmiConstNumber ? qzdtNumber : id == cmiConstString ? qzdtString
                         : id == cmiConstBoolean ? qzdtBoolean : qzdtDateTime);
        }
        Push(v);
        return;
      }
    }
  }

  TField* ResolveField(const TQzRowContent& item) {
    TQzRowContent scratch;
    return FieldOf(E.Fields.ResolvedField(item, scratch));
  }

  TField* FieldOf(const TQzRowContent& rc) {
    if (rc.DefinedType != rcdata)
      throw EIllegalFunctionUse(u"Illegal function use: " + expr_ + u" - dataset field " + rc.Field + u" not found");
    return &E.Fields.DataSetOf(rc)->Fields()[rc.NField];
  }

  // NORESET as the third argument of SUM, CTN, CTS is a keyword, not a report variable.
  static void ApplyNoReset(int32_t udfnumber, const TQzUDFArgs& args) {
    // The bounds rely on CTS having the lowest of the aggregate numbers and SUM the highest. A
    // matching name, in any case and with blanks around it, is turned into a local False, so that
    // later steps do not take it for a report variable.
    if (udfnumber < qzfnCTS || udfnumber > qzfnSUM || args.size() != 3) return;
    TQzReportVariable* v = ReportVariableOf(args[2]);
    if (v && !v->Local() && UpperCase(Trim(v->Name())) == u"NORESET") {
      v->SetLocal(true);
      v->SetAsBoolean(false);
    }
  }

  // Reads items without computing values until the execute item of `endnumber` with IIF number
  // `iif` (or, with endnumber 0, the expression-end item) has been handled.
  void Skip(int32_t endnumber, int32_t iif) {
    // Matching the IIF number as well as the function keeps a nested IIF from ending the skip
    // early: while skipping to the TRUE item of IIF 1, the TRUE item of an inner IIF 2 is handled
    // like any other call.
    for (;;) {
      C.Items.CmReadItemInfo();
      const int32_t id = C.Items.FCmLastId;
      switch (id) {
        case cmiVar: case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
        case cmiFieldDot: case cmiFieldColon:
          PushValue(id, false);
          break;
        case cmiExecuteUDF: {
          int32_t udfnumber, parcount, iifnumber, argnumber, mainudfnumber;
          C.Items.CmReadExecuteUDFItem(udfnumber, parcount, iifnumber, argnumber, mainudfnumber);
          const TQzUDFArgs& args = TopArgs(parcount);
          if (udfnumber < 0) {
            ApplyNoReset(udfnumber, args);
            InitFunctions(udfnumber, args, parcount, expr_, E);
          }
          Pop(parcount);
          Push(nullptr);
          if (endnumber != 0 && udfnumber == endnumber && iifnumber == iif) return;
          break;
        }
        case cmiExprEnd:
          C.Items.CmReadExprEndItem();
          if (endnumber == 0) return;
          throw EIOError(std::string_view("Undefined argument in UDF"));
        case cmiEnd:
          throw EIOError(std::string_view("Undefined argument in UDF"));
        default:
          C.Items.SkipItem();
          break;
      }
    }
  }

  // Runs the call whose execute item header was just read.
  void Execute() {
    int32_t udfnumber, parcount, iifnumber, argnumber, mainudfnumber;
    C.Items.CmReadExecuteUDFItem(udfnumber, parcount, iifnumber, argnumber, mainudfnumber);
    const TQzUDFArgs& args = TopArgs(parcount);
    const int resultType = C.UDF.GetUDFResultType(udfnumber);
    TObject* result = nullptr;
    switch (resultType) {
      case udfrNil: break;
      case udfrTQzReportVariable: result = NewLocal(); break;
      case udfrTMemoryStream: result = NewObject<TMemoryStream>(); break;
      case udfrTPicture: result = NewObject<TPicture>(); break;
      default:
        throw EIllegalFunctionUse(u"Result type defined in function" + FunctionName(C.UDF, udfnumber) + u" is not supported");
    }
    ApplyNoReset(udfnumber, args);
    E.ExecUDF(udfnumber, args, parcount, result, expr_);
    // Recorded at each call, so OutUDF sees the result and type of the last one; an expression
    // without a call leaves them null and udfrNil.
    nestedResult_ = result;
    resultType_ = resultType;
    // The items that close an IIF's true and false arguments leave the stack alone, so the
    // argument's value stays there for later calls.
    if (udfnumber != qzfnSYS_IIF_TRUE && udfnumber != qzfnSYS_IIF_FALSE) {
      Pop(parcount);
      Push(result);
    }
    std::vector<int32_t>& skipIif = store_->skipIif;
    // A true test remembers the IIF number, and the false argument is skipped once the TRUE item
    // has run. A false test skips the true argument at once, up to and including the TRUE item,
    // and Run goes on with the false argument.
    if (udfnumber == qzfnSYS_IIF_TEST) {
      TQzReportVariable* test = ReportVariableOf(result);
      if (test && test->AsBoolean())
        skipIif.push_back(iifnumber);
      else
        Skip(qzfnSYS_IIF_TRUE, iifnumber);
    } else if (udfnumber == qzfnSYS_IIF_TRUE && std::find(skipIif.begin(), skipIif.end(), iifnumber) != skipIif.end()) {
      Skip(qzfnSYS_IIF_FALSE, iifnumber);
    }
  }

  // Evaluates up to and including the expression-end item.
  void Run() {
    for (;;) {
      C.Items.CmReadItemInfo();
      const int32_t id = C.Items.FCmLastId;
      switch (id) {
        case cmiVar: case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
        case cmiFieldDot: case cmiFieldColon:
          PushValue(id, true);
          break;
        case cmiExecuteUDF:
          Execute();
          break;
        case cmiExprEnd:
          C.Items.CmReadExprEndItem();
          return;
        default:
          throw EIOError(std::string_view("Undefined argument in UDF"));
      }
    }
  }

  TObject* NestedResult() const { return nestedResult_; }
  int ResultType() const { return resultType_; }

private:
  TQzEvaluator& E;
  TQzRunContext& C;
  const String& expr_;
  TEvaluationStore* store_;
  std::unique_ptr<TEvaluationStore> nested_;
  TObject* nestedResult_ = nullptr;
  int resultType_ = udfrNil;
};

void TQzEvaluator::OutUDF() {
  bool InDocument = false, IsManage = false;
  uint16_t ScanNum = 0;
  // `begin` is read again after Run has consumed the block's items, so the reference has to stay
  // valid while the reader moves on.
  const TQzRowContent& begin = C.Items.CmReadExprBeginRef(InDocument, IsManage, ScanNum);
  C.Blocks.SetCurrentScan(ScanNum);
  TEvaluation ev(*this, begin.Field);
  ev.Run();
  if (InDocument) {
    switch (ev.ResultType()) {
      case udfrTQzReportVariable:
        Values.WriteVarRTF(*static_cast<TQzReportVariable*>(ev.NestedResult()), begin.fmt, begin.sout);
        break;
      case udfrTPicture: {
        const auto& pic = *static_cast<TPicture*>(ev.NestedResult());
        TQzPictureWriter writer(C.Values().Pictures);
        if (C.Settings.Options.Contains(eoGraphicsWmfCompatible))
          writer.WritePictureWMF(pic, begin.fmt);
        else
          writer.WritePicture(pic, begin.fmt);
        C.Out.wr(begin.sout);
        break;
      }
      case udfrTMemoryStream: {
        auto* m = static_cast<TMemoryStream*>(ev.NestedResult());
        if (m->Size() > 0) C.Out.Outf()->WriteBuffer(m->Memory(), m->Size());
        C.Out.wr(begin.sout);
        break;
      }
      default:
        C.Out.wr(begin.sout);
        break;
    }
  }
  // Independent of InDocument: one block may both write its result and set the condition that a
  // following IfItem tests.
  if (IsManage) {
    TQzReportVariable* v = ReportVariableOf(ev.NestedResult());
    if (!v) throw EIllegalFunctionUse(u"Illegal function use: " + begin.Field + u" - a condition needs a value");
    C.ManageResult = v->AsBoolean();
  }
}

void TQzEvaluator::InitSkipUDF() {
  bool InDocument = false, IsManage = false;
  uint16_t ScanNum = 0;
  const TQzRowContent& begin = C.Items.CmReadExprBeginRef(InDocument, IsManage, ScanNum);
  C.Blocks.SetCurrentScan(ScanNum);
  TEvaluation ev(*this, begin.Field);
  ev.Skip(0, 0);
}

void TQzEvaluator::ExecUDF(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                             const String& ishexpr) {
  auto missingReference = [&](TObject* arg) -> const TQzReportVariable* {
    // Only a reference can be missing: locals are excluded, and number 0 means the list has no
    // variable of that name.
    TQzReportVariable* v = ReportVariableOf(arg);
    return v && !v->Local() && C.Vars.GetVarNumber(v->Name()) == 0 ? v : nullptr;
  };
  // Stores the address of the expression text, not a copy. Built-in numbers are negative, and the
  // range test runs from NEXT down to LAST; host functions are included whatever their number.
  if (udfnumber >= 0 || (udfnumber <= qzfnNEXT && udfnumber >= qzfnLAST)) C.LastMover = &ishexpr;
  if (udfnumber >= 0) {
    // Each argument is checked, as a handler may read any of them; for built-in functions only the
    // first argument of brackets and aggregates is checked here.
    for (TObject* arg : Args)
      if (const TQzReportVariable* v = missingReference(arg))
        throw EIllegalFunctionUse(u"Illegal function use: " + ishexpr + u" - report variable " + v->Name() + u" not found");
    TQzUDFList* list = C.UDF.UDFList();
    if (!list || udfnumber >= list->Count())
      throw EIllegalFunctionUse(u"Function not found: " + ishexpr);
    const TQzUDF& udf = list->Functions().Items(udfnumber);
    if (udf.OnCalculate) udf.OnCalculate(C.Sender, Args, ArgCount, UDFResult);
    return;
  }
  if (udfnumber == qzfnBracket) {
    if (Args.empty() || !ReportVariableOf(Args[0]))
      throw EIllegalFunctionUse(u"Illegal brackets use in expression: " + ishexpr +
                                u" - result type udfrTQzReportVariable expected inside the brackets");
    if (const TQzReportVariable* v = missingReference(Args[0]))
      throw EIllegalFunctionUse(u"Illegal expression: " + ishexpr + u" - report variable " + v->Name() + u" not found");
  }
  if (udfnumber >= qzfnCTS && udfnumber <= qzfnSUM && !Args.empty())
    if (const TQzReportVariable* v = missingReference(Args[0]))
      throw EIllegalFunctionUse(u"Illegal function use: " + ishexpr + u" - report variable " + v->Name() + u" not found");
  // Skip calls InitFunctions without DoFunctions, so work that a skipped block must do as well
  // belongs in the former.
  InitFunctions(udfnumber, Args, ArgCount, ishexpr, *this);
  DoFunctions(udfnumber, Args, ArgCount, UDFResult, ishexpr, *this);
}

TObject* TQzEvaluator::FunctionSender() { return C.Sender; }
TQzReportVars& TQzEvaluator::FunctionVars() { return C.Vars; }
const TFormatSettings& TQzEvaluator::FunctionFormatSettings() const { return *C.Settings.FormatSettings; }
TQzScans* TQzEvaluator::FunctionScans() { return &C.Blocks; }
const String& TQzEvaluator::FunctionTrueValue() const { return C.Settings.TrueValue; }
const String& TQzEvaluator::FunctionFalseValue() const { return C.Settings.FalseValue; }
TDataSet* TQzEvaluator::FunctionDataSet(const String& alias) { return C.DataSets.Find(alias); }

}  // namespace qz
