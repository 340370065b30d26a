/*
 * Compiles function calls and infix expressions into blocks of stream items and later evaluates
 * those blocks with a stack of object pointers. ProcessExpression rewrites infix text as a call
 * for ProcessUDF, and ProcessUDFArgs recurses through the arguments, saving operands ahead of the
 * call that consumes them. At run time OutUDF reads the items in the same order through a
 * TEvaluation, which pushes operands and hands calls to ExecUDF; InitSkipUDF walks a block without
 * computing it. Both passes must agree on item order and argument counts, because the stack shape
 * rests on them.
 */
#include "report/expressions.h"

#include <algorithm>

#include "common/conscom.h"
#include "expr/builtins.h"
#include "expr/datasetfunctions.h"
#include "expr/exprparser.h"
#include "expr/functiontable.h"
#include "platform/dataset.h"
#include "platform/datetime.h"
#include "platform/picture.h"
#include "report/qzrtf.h"

namespace qz {

namespace {

// Deeper nesting than this in one field is refused, so that hostile templates cannot exhaust the
// stack of the compiler.
constexpr int kMaxNesting = 256;

// A number outside the format table is shown as digits, so building an error message never indexes
// past the table.
String FormatName(const TQzFieldFormat& fmt) {
  return fmt.fmtnumber >= 0 && fmt.fmtnumber < QzBaseFormatsCount ? String(QzBaseFormatsArr[fmt.fmtnumber].name)
                                                                   : IntToStr(fmt.fmtnumber);
}

// Negative numbers are built-in functions, looked up by id; zero and up index the host's list.
// When the lookup fails, the number itself stands in the message.
String FunctionName(TQzRTF& R, int32_t udfnumber) {
  if (udfnumber < 0) {
    if (const auto* row = BaseFunctionById(udfnumber)) return String(row->name);
    return IntToStr(udfnumber);
  }
  if (TQzUDFList* list = R.UDFList(); list && udfnumber < list->Count()) return list->Functions().Items(udfnumber).Name();
  return IntToStr(udfnumber);
}

}  // namespace

// --- compile pass --------------------------------------------------------------------------------

TQzRowContent TQzExpressions::ProcessUDFExprBegin(int32_t udfnumber, const String& infldname,
                                                  const String& infldoutstr, const TQzFieldFormat& infmtvar) const {
  TQzRowContent rc;
  rc.Field = infldname;
  rc.sout = infldoutstr;
  // In an expression-begin item NField holds the function number, not a field number.
  rc.NField = udfnumber;
  rc.fmt.fmtnumber = infmtvar.fmtnumber;
  rc.fmt.precision = infmtvar.precision;
  rc.fmt.decimals = infmtvar.decimals;
  // Marked as defined from the start: a call has no data set field to look up during the run.
  rc.ftype = rcdata;
  rc.DefinedType = rcdata;
  rc.Defined = true;
  return rc;
}

// The converted text serves to find the function, while the block and its error messages carry
// `ex` as the template has it.
void TQzExpressions::ProcessExpression(const String& ex, const String& infldoutstr, const TQzFieldFormat& infmtvar) {
  String text = ex;
  const String converted = ConvertExpression(text, R.Options.Contains(eoDotAsColon));
  ProcessUDF(converted, ex, infldoutstr, infmtvar);
}

// The name lookup and the format check both come before the begin item is saved, so a field left
// as text or refused by these checks leaves no half-written block behind.
void TQzExpressions::ProcessUDF(const String& infldname, const String& inishexpr, const String& infldoutstr,
                                const TQzFieldFormat& infmtvar) {
  TStringList args;
  int32_t udfnumber = 0;
  if (!R.FUDF.ProcessUDFName(infldname, args, udfnumber)) {
    // Not a known function: the field stays as it stood, or only its RTF codes.
    if (R.Options.Contains(eoClearMissedFields))
      R.FItems.CmSaveRawItem(infldoutstr);
    else
      R.FItems.CmSaveBlocItem();
    return;
  }
  if (!R.FUDF.CheckUdfFormat(udfnumber, infmtvar))
    throw EIllegalFunctionUse(u"Format function " + FormatName(infmtvar) + u" doesn't conform to it's expression: " +
                              infldname);
  // The scan number is stored so that OutUDF can make the same scan current again before
  // evaluating.
  R.FItems.CmSaveExprBeginItem(ProcessUDFExprBegin(udfnumber, inishexpr, infldoutstr, infmtvar), true, false,
                               static_cast<uint16_t>(R.FScs->GetCurrentScanNum()));
  // The zeros say that no call encloses this one.
  ProcessUDFArgs(udfnumber, args, 0, 0, 0);
  R.FItems.CmSaveExprEndItem();
}

// Same block shape as in ProcessUDF, but with InDocument false, so OutUDF writes nothing. With
// IsManage false as well, the call runs for its effects alone. For an unknown name nothing has
// been saved when false is returned.
bool TQzExpressions::WriteCallBlock(const String& T, bool IsManage, uint16_t ScanNum) {
  TStringList args;
  int32_t udfnumber = 0;
  if (!R.FUDF.ProcessUDFName(T, args, udfnumber)) return false;
  R.FItems.CmSaveExprBeginItem(ProcessUDFExprBegin(udfnumber, T, String(), TQzFieldFormat{}), false, IsManage, ScanNum);
  ProcessUDFArgs(udfnumber, args, 0, 0, 0);
  R.FItems.CmSaveExprEndItem();
  return true;
}

// Saves the arguments from left to right and then the call itself. F(a, G(b, 2)) gives a, b, 2,
// execute G with 2 arguments, execute F with 2 arguments. The last three parameters describe the
// enclosing call: G's item records that it computes argument 1 of F.
void TQzExpressions::ProcessUDFArgs(int32_t udfnumber, const TStringList& udfargs, int32_t iifnumber,
                                    int32_t MainArgNumber, int32_t MainUdfNumber) {
  // The destructor restores the depth when an exception passes through as well; depth_ is a
  // member, so levels left over from a refused field would count against later ones.
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
  } guard(depth_);
  if (depth_ > kMaxNesting)
    throw EIllegalFunctionUse(u"Expression nested too deeply (more than " + IntToStr(kMaxNesting) + u" levels)");
  // Taken before the arguments are compiled, so an outer IIF and the ones nested in it carry
  // different numbers and Skip can tell their markers apart.
  const int32_t LocalIifNumber = udfnumber == qzfnIIF ? R.FIIFCounter.GetNextIifNumber() : 0;
  const bool dotAsColon = R.Options.Contains(eoDotAsColon);
  for (int f = 0; f < udfargs.Count(); ++f) {
    String s = udfargs.Strings(f);
    TQzFieldFormat fmt;
    fmt.fmtnumber = 0;
    const int32_t code = R.fldnum(s, fmt);
    if (fmt.fmtnumber > 0)
      throw EIllegalFunctionUse(u"Illegal function use: expression " + s + u" has format function " + FormatName(fmt) +
                                u", which is not allowed within another expression");
    TQzRowContent rc;
    switch (code) {
      case cmiVar:
        ProcessVar(s, String(), s, rc, fmt);
        R.FItems.CmSaveField(code, rc);
        break;
      case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
        ProcessConst(code, s, String(), rc, fmt, s);
        R.FItems.CmSaveField(code, rc);
        break;
      case cmiFieldDot: case cmiFieldColon:
        ProcessField(code, s, String(), rc, fmt, s);
        R.FItems.CmSaveField(code, rc);
        break;
      case cmiUDF: case cmiExprBegin: {
        // An infix argument becomes a call first; from there on both cases are handled alike.
        if (code == cmiExprBegin) s = ConvertExpression(s, dotAsColon);
        TStringList newargs;
        int32_t newnumber = 0;
        if (!R.FUDF.ProcessUDFName(s, newargs, newnumber)) throw EIllegalFunctionUse(u"Function not found: " + s);
        ProcessUDFArgs(newnumber, newargs, LocalIifNumber, f, udfnumber);
        break;
      }
      default:
        throw EIllegalFunctionUse(u"Cannot use " + (s.empty() ? String(u"empty string") : s) +
                                  u" as argument for another expression");
    }
    // Each of the first three IIF arguments is followed by a one-argument marker call. IIF(c, x,
    // y) becomes c, TEST, x, TRUE, y, FALSE, IIF, the marker numbers descending from
    // qzfnSYS_IIF_TEST. Execute uses them to leave out the branch not taken.
    if (udfnumber == qzfnIIF && f <= 2)
      R.FItems.CmSaveExecuteUDFItem(qzfnSYS_IIF_TEST - f, 1, LocalIifNumber, f, qzfnIIF);
  }
  // The run pass takes this many entries off the stack, so each argument must have left exactly
  // one there.
  R.FItems.CmSaveExecuteUDFItem(udfnumber, udfargs.Count(), iifnumber, MainArgNumber, MainUdfNumber);
}

// --- run pass ------------------------------------------------------------------------------------

// What evaluations reuse instead of allocating it anew: the value stack, the IIF numbers to skip,
// the arguments of a call and the report variables (references, constants and results). An
// evaluation takes the store when it is free; a nested one (from a host's handler) gets its own.
struct TQzExpressions::TEvaluationStore {
  // Borrowed pointers: to entries of `variables` or `others`, to fields of a data set, or null for
  // placeholders and for calls without a result.
  std::vector<TObject*> stack;
  std::vector<int32_t> skipIif;
  TQzUDFArgs args;
  // Held by pointer, so that growing the pool does not move variables already on the stack.
  std::vector<std::unique_ptr<TQzReportVariable>> variables;
  // Variables before this index belong to the running evaluation; the rest wait for reuse.
  size_t usedVariables = 0;
  std::vector<std::unique_ptr<TObject>> others;  // pictures and streams of results
  bool busy = false;
};

TQzExpressions::TQzExpressions(TQzRTF& report) : R(report), store_(std::make_unique<TEvaluationStore>()) {}

TQzExpressions::~TQzExpressions() = default;

// The value stack of one evaluation. Everything it created is given up when it ends.
class TQzExpressions::TEvaluation {
public:
  // `expr` is kept by reference for error messages and must outlive the evaluation. The busy flag
  // sends an evaluation started in the meantime to a store of its own; sharing one would clear the
  // stack in use.
  TEvaluation(TQzExpressions& owner, const String& expr) : E(owner), R(owner.R), expr_(expr) {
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
  // Pictures and streams are destroyed here and variables return to the pool, so a result has to
  // be written out before its evaluation goes out of scope.
  ~TEvaluation() {
    store_->usedVariables = 0;
    store_->others.clear();
    store_->busy = false;
  }
  TEvaluation(const TEvaluation&) = delete;
  TEvaluation& operator=(const TEvaluation&) = delete;

  void Push(TObject* obj) { store_->stack.push_back(obj); }
  // The top `count` entries, the deepest first, in the store's argument list.
  const TQzUDFArgs& TopArgs(int count) {
    // The list is a copy, so popping the stack afterwards leaves the arguments intact until the
    // next TopArgs. With five entries and a count of 2 it holds entries 3 and 4, counted from 0.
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
    if (store_->usedVariables == pool.size()) pool.push_back(std::make_unique<TQzReportVariable>(&R.FVars));
    TQzReportVariable* v = pool[store_->usedVariables++].get();
    // A pooled variable may still be local or hold a value from an earlier evaluation.
    v->Reset(&R.FVars);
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
    const TQzRowContent& rc = R.FItems.CmReadFieldRef();
    switch (id) {
      case cmiVar:
        // References are pushed in both modes, because Skip still hands them to ApplyNoReset and
        // InitFunctions.
        Push(NewReference(rc.Field));
        return;
      case cmiFieldDot: case cmiFieldColon:
        // A skipped field is not looked up, so an unknown field in a branch not taken raises no
        // error here.
        Push(evaluate ? ResolveField(rc) : nullptr);
        return;
      default: {
        TQzReportVariable* v = NewLocal();
        if (evaluate) {
          if (id == cmiConstDate) {
            // The digits sit at fixed places: index 1 for the year, 6 for the month, 9 for the
            // day. A text such as #2024-03-15# gives 2024, 3 and 15; the characters between are
            // not looked at.
            const StringView f = rc.Field;
            v->SetAsDate(EncodeDate(StrToInt(f.substr(1, 4)), StrToInt(f.substr(6, 2)), StrToInt(f.substr(9, 2))));
          } else {
            v->SetAsString(rc.Field);
          }
          // The kind of constant decides the type, not the setter used: a number goes in as text
          // and is then marked qzdtNumber.
          v->SetDataType(id == cmiConstNumber ? qzdtNumber : id == cmiConstString ? qzdtString
                         : id == cmiConstBoolean ? qzdtBoolean : qzdtDateTime);
        }
        Push(v);
        return;
      }
    }
  }

  // Looks the field up on first use and updates the item, so that a later read finds it Defined
  // and goes straight to FieldOf.
  TField* ResolveField(const TQzRowContent& item) {
    if (item.Defined) return FieldOf(item);
    TQzRowContent rc = item;
    // The position just after the item. It is restored before CmUpdateField, whatever the lookup
    // did to it, and reading goes on from the item's end.
    const int32_t start = R.FItems.FCmPos;
    R.FSimple.DefineFieldNumber(rc);
    rc.Defined = true;
    R.FItems.SeekTo(start);
    R.FItems.CmUpdateField(rc.NField, rc.DefinedType, true);
    return FieldOf(rc);
  }

  TField* FieldOf(const TQzRowContent& rc) {
    if (rc.DefinedType != rcdata)
      throw EIllegalFunctionUse(u"Illegal function use: " + expr_ + u" - dataset field " + rc.Field + u" not found");
    return &R.FSimple.DataSetOf(rc)->Fields()[rc.NField];
  }

  // NORESET as the third argument of SUM, CTN, CTS is a keyword, not a report variable.
  static void ApplyNoReset(int32_t udfnumber, const TQzUDFArgs& args) {
    // SUM(x, y, noreset) gets False as its third argument; with two arguments nothing changes.
    // Once local, the entry no longer counts as a reference to a missing variable. Letter case and
    // surrounding spaces do not matter.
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
    // A skipped call pops its arguments and pushes one null, so a skipped branch leaves one entry
    // just as an evaluated one does, and IIF still finds its three arguments.
    for (;;) {
      R.FItems.CmReadItemInfo();
      const int32_t id = R.FItems.FCmLastId;
      switch (id) {
        case cmiVar: case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
        case cmiFieldDot: case cmiFieldColon:
          PushValue(id, false);
          break;
        case cmiExecuteUDF: {
          int32_t udfnumber, parcount, iifnumber, argnumber, mainudfnumber;
          R.FItems.CmReadExecuteUDFItem(udfnumber, parcount, iifnumber, argnumber, mainudfnumber);
          const TQzUDFArgs& args = TopArgs(parcount);
          // Built-in functions are initialised even in a skipped branch, as ExecUDF does before
          // running them; host functions are not called.
          if (udfnumber < 0) {
            ApplyNoReset(udfnumber, args);
            InitFunctions(udfnumber, args, parcount, expr_, R);
          }
          Pop(parcount);
          Push(nullptr);
          // The function number alone would not do: while x is skipped in IIF(a, IIF(b, c, d), e),
          // the inner TRUE marker comes first and only its IIF number shows that it is not the one
          // awaited.
          if (endnumber != 0 && udfnumber == endnumber && iifnumber == iif) return;
          break;
        }
        case cmiExprEnd:
          R.FItems.CmReadExprEndItem();
          if (endnumber == 0) return;
          throw EIOError(std::string_view("Undefined argument in UDF"));
        case cmiEnd:
          throw EIOError(std::string_view("Undefined argument in UDF"));
        default:
          R.FItems.SkipItem();
          break;
      }
    }
  }

  // Runs the call whose execute item header was just read.
  void Execute() {
    int32_t udfnumber, parcount, iifnumber, argnumber, mainudfnumber;
    R.FItems.CmReadExecuteUDFItem(udfnumber, parcount, iifnumber, argnumber, mainudfnumber);
    // Refers to this store's list. A handler that starts another evaluation cannot overwrite it,
    // since that one works in its own store.
    const TQzUDFArgs& args = TopArgs(parcount);
    const int resultType = R.FUDF.GetUDFResultType(udfnumber);
    TObject* result = nullptr;
    switch (resultType) {
      case udfrNil: break;
      case udfrTQzReportVariable: result = NewLocal(); break;
      case udfrTMemoryStream: result = NewObject<TMemoryStream>(); break;
      case udfrTPicture: result = NewObject<TPicture>(); break;
      default:
        throw EIllegalFunctionUse(u"Result type defined in function" + FunctionName(R, udfnumber) + u" is not supported");
    }
    // Has to precede ExecUDF, whose functions would otherwise receive the keyword as a variable
    // reference.
    ApplyNoReset(udfnumber, args);
    E.ExecUDF(udfnumber, args, parcount, result, expr_);
    // The outermost call is executed last, so after Run these two describe the value of the whole
    // expression.
    nestedResult_ = result;
    resultType_ = resultType;
    // The TRUE and FALSE markers leave the branch value on the stack, where it becomes the second
    // or third argument of IIF. TEST replaces its argument with its own result.
    if (udfnumber != qzfnSYS_IIF_TRUE && udfnumber != qzfnSYS_IIF_FALSE) {
      Pop(parcount);
      Push(result);
    }
    std::vector<int32_t>& skipIif = store_->skipIif;
    if (udfnumber == qzfnSYS_IIF_TEST) {
      TQzReportVariable* test = ReportVariableOf(result);
      // When the test holds, the number is noted, x is evaluated, and the TRUE marker finds the
      // number and skips y. Otherwise x is skipped together with its TRUE marker, and y is
      // evaluated next.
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
      R.FItems.CmReadItemInfo();
      const int32_t id = R.FItems.FCmLastId;
      switch (id) {
        case cmiVar: case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
        case cmiFieldDot: case cmiFieldColon:
          PushValue(id, true);
          break;
        case cmiExecuteUDF:
          Execute();
          break;
        case cmiExprEnd:
          R.FItems.CmReadExprEndItem();
          return;
        default:
          throw EIOError(std::string_view("Undefined argument in UDF"));
      }
    }
  }

  TObject* NestedResult() const { return nestedResult_; }
  int ResultType() const { return resultType_; }

private:
  TQzExpressions& E;
  TQzRTF& R;
  const String& expr_;
  TEvaluationStore* store_;
  std::unique_ptr<TEvaluationStore> nested_;
  TObject* nestedResult_ = nullptr;
  int resultType_ = udfrNil;
};

// The flags of the begin item decide whether the value goes into the document, into FManageResult
// or nowhere. The recorded scan is made current before evaluation, so that the functions run in
// the scan the field stands in.
void TQzExpressions::OutUDF() {
  bool InDocument = false, IsManage = false;
  uint16_t ScanNum = 0;
  const TQzRowContent& begin = R.FItems.CmReadExprBeginRef(InDocument, IsManage, ScanNum);
  R.FScs->SetCurrentScan(ScanNum);
  TEvaluation ev(*this, begin.Field);
  ev.Run();
  if (InDocument) {
    switch (ev.ResultType()) {
      case udfrTQzReportVariable:
        R.FValues.WriteVarRTF(*static_cast<TQzReportVariable*>(ev.NestedResult()), begin.fmt, begin.sout);
        break;
      case udfrTPicture: {
        const auto& pic = *static_cast<TPicture*>(ev.NestedResult());
        const TQzPictureContext context = R.PictureContext();  // the writer keeps a reference
        TQzPictureWriter writer(context);
        if (R.Options.Contains(eoGraphicsWmfCompatible))
          writer.WritePictureWMF(pic, begin.fmt);
        else
          writer.WritePicture(pic, begin.fmt);
        R.FTemplate.wr(begin.sout);
        break;
      }
      case udfrTMemoryStream: {
        auto* m = static_cast<TMemoryStream*>(ev.NestedResult());
        // An empty stream adds nothing, but the codes in begin.sout still follow.
        if (m->Size() > 0) R.FTemplate.Outf()->WriteBuffer(m->Memory(), m->Size());
        R.FTemplate.wr(begin.sout);
        break;
      }
      default:
        R.FTemplate.wr(begin.sout);
        break;
    }
  }
  if (IsManage) {
    // A call that yields a picture, a stream or nothing cannot decide a condition.
    TQzReportVariable* v = ReportVariableOf(ev.NestedResult());
    if (!v) throw EIllegalFunctionUse(u"Illegal function use: " + begin.Field + u" - a condition needs a value");
    R.FManageResult = v->AsBoolean();
  }
}

// Passes over a block without computing values or calling host handlers, while built-in functions
// still go through InitFunctions. The end number 0 makes Skip read up to and including the
// expression-end item.
void TQzExpressions::InitSkipUDF() {
  bool InDocument = false, IsManage = false;
  uint16_t ScanNum = 0;
  const TQzRowContent& begin = R.FItems.CmReadExprBeginRef(InDocument, IsManage, ScanNum);
  R.FScs->SetCurrentScan(ScanNum);
  TEvaluation ev(*this, begin.Field);
  ev.Skip(0, 0);
}

void TQzExpressions::ExecUDF(int32_t udfnumber, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult,
                             const String& ishexpr) {
  // Gives back the variable when an argument names one that the report's list lacks. Constants and
  // call results are local and therefore pass.
  auto missingReference = [&](TObject* arg) -> const TQzReportVariable* {
    TQzReportVariable* v = ReportVariableOf(arg);
    return v && !v->Local() && R.GetVarNumber(v->Name()) == 0 ? v : nullptr;
  };
  if (udfnumber >= 0) {
    // A host handler gets no unresolved names: every argument is checked before the call.
    for (TObject* arg : Args)
      if (const TQzReportVariable* v = missingReference(arg))
        throw EIllegalFunctionUse(u"Illegal function use: " + ishexpr + u" - report variable " + v->Name() + u" not found");
    TQzUDFList* list = R.UDFList();
    if (!list || udfnumber >= list->Count())
      throw EIllegalFunctionUse(u"Function not found: " + ishexpr);
    const TQzUDF& udf = list->Functions().Items(udfnumber);
    if (udf.OnCalculate) udf.OnCalculate(&R, Args, ArgCount, UDFResult);
    return;
  }
  if (udfnumber == qzfnBracket) {
    if (Args.empty() || !ReportVariableOf(Args[0]))
      throw EIllegalFunctionUse(u"Illegal brackets use in expression: " + ishexpr +
                                u" - result type udfrTQzReportVariable expected inside the brackets");
    if (const TQzReportVariable* v = missingReference(Args[0]))
      throw EIllegalFunctionUse(u"Illegal expression: " + ishexpr + u" - report variable " + v->Name() + u" not found");
  }
  // Of these functions just the first argument is checked here.
  if (udfnumber >= qzfnCTS && udfnumber <= qzfnSUM && !Args.empty())
    if (const TQzReportVariable* v = missingReference(Args[0]))
      throw EIllegalFunctionUse(u"Illegal function use: " + ishexpr + u" - report variable " + v->Name() + u" not found");
  // Kept apart from the computation because Skip needs the initialisation alone.
  InitFunctions(udfnumber, Args, ArgCount, ishexpr, R);
  DoFunctions(udfnumber, Args, ArgCount, UDFResult, ishexpr, R);
}

}  // namespace qz
