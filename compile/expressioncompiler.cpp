#include "compile/expressioncompiler.h"

#include "common/conscom.h"
#include "compile/compilecontext.h"
#include "compile/fielditems.h"
#include "expr/exprparser.h"
#include "expr/functiontable.h"

namespace qz {

namespace {

// Deeper nesting than this in one field is refused, so that hostile templates cannot exhaust the
// stack of the compiler.
constexpr int kMaxNesting = 256;

String FormatName(const TQzFieldFormat& fmt) {
  return fmt.fmtnumber >= 0 && fmt.fmtnumber < QzBaseFormatsCount ? String(QzBaseFormatsArr[fmt.fmtnumber].name)
                                                                   : IntToStr(fmt.fmtnumber);
}

}  // namespace

// --- compile pass --------------------------------------------------------------------------------

TQzRowContent TQzExpressionCompiler::ProcessUDFExprBegin(int32_t udfnumber, const String& infldname,
                                                  const String& infldoutstr, const TQzFieldFormat& infmtvar) {
  TQzRowContent rc;
  rc.Field = infldname;
  rc.sout = infldoutstr;
  rc.NField = udfnumber;
  rc.fmt.fmtnumber = infmtvar.fmtnumber;
  rc.fmt.precision = infmtvar.precision;
  rc.fmt.decimals = infmtvar.decimals;
  rc.ftype = rcdata;
  rc.DefinedType = rcdata;
  rc.Defined = true;
  return rc;
}

void TQzExpressionCompiler::ProcessExpression(const String& ex, const String& infldoutstr, const TQzFieldFormat& infmtvar) {
  String text = ex;
  const String converted = ConvertExpression(text, C.Options.Contains(eoDotAsColon));
  ProcessUDF(converted, ex, infldoutstr, infmtvar);
}

void TQzExpressionCompiler::ProcessUDF(const String& infldname, const String& inishexpr, const String& infldoutstr,
                                const TQzFieldFormat& infmtvar) {
  TStringList args;
  int32_t udfnumber = 0;
  if (!C.UDF.ProcessUDFName(infldname, args, udfnumber)) {
    // Not a known function: the field stays as it stood, or only its RTF codes.
    if (C.Options.Contains(eoClearMissedFields))
      C.Items.CmSaveRawItem(infldoutstr);
    else
      C.Items.CmSaveBlocItem();
    return;
  }
  if (!C.UDF.CheckUdfFormat(udfnumber, infmtvar))
    throw EIllegalFunctionUse(u"Format function " + FormatName(infmtvar) + u" doesn't conform to it's expression: " +
                              infldname);
  C.Items.CmSaveExprBeginItem(ProcessUDFExprBegin(udfnumber, inishexpr, infldoutstr, infmtvar), true, false,
                               static_cast<uint16_t>(C.Blocks.GetCurrentScanNum()));
  ProcessUDFArgs(udfnumber, args, 0, 0, 0);
  C.Items.CmSaveExprEndItem();
}

bool TQzExpressionCompiler::WriteCallBlock(const String& T, bool IsManage, uint16_t ScanNum) {
  TStringList args;
  int32_t udfnumber = 0;
  if (!C.UDF.ProcessUDFName(T, args, udfnumber)) return false;
  C.Items.CmSaveExprBeginItem(ProcessUDFExprBegin(udfnumber, T, String(), TQzFieldFormat{}), false, IsManage, ScanNum);
  ProcessUDFArgs(udfnumber, args, 0, 0, 0);
  C.Items.CmSaveExprEndItem();
  return true;
}

void TQzExpressionCompiler::ProcessUDFArgs(int32_t udfnumber, const TStringList& udfargs, int32_t iifnumber,
                                    int32_t MainArgNumber, int32_t MainUdfNumber) {
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
  } guard(depth_);
  if (depth_ > kMaxNesting)
    throw EIllegalFunctionUse(u"Expression nested too deeply (more than " + IntToStr(kMaxNesting) + u" levels)");
  const int32_t LocalIifNumber = udfnumber == qzfnIIF ? C.IifCounter.GetNextIifNumber() : 0;
  const bool dotAsColon = C.Options.Contains(eoDotAsColon);
  for (int f = 0; f < udfargs.Count(); ++f) {
    String s = udfargs.Strings(f);
    TQzFieldFormat fmt;
    fmt.fmtnumber = 0;
    const int32_t code = C.fldnum(s, fmt);
    if (fmt.fmtnumber > 0)
      throw EIllegalFunctionUse(u"Illegal function use: expression " + s + u" has format function " + FormatName(fmt) +
                                u", which is not allowed within another expression");
    switch (code) {
      case cmiVar: case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
      case cmiFieldDot: case cmiFieldColon:
        C.Items.CmSaveField(code, SimpleFieldItem(code, s, String(), s, fmt));
        break;
      case cmiUDF: case cmiExprBegin: {
        if (code == cmiExprBegin) s = ConvertExpression(s, dotAsColon);
        TStringList newargs;
        int32_t newnumber = 0;
        if (!C.UDF.ProcessUDFName(s, newargs, newnumber)) throw EIllegalFunctionUse(u"Function not found: " + s);
        ProcessUDFArgs(newnumber, newargs, LocalIifNumber, f, udfnumber);
        break;
      }
      default:
        throw EIllegalFunctionUse(u"Cannot use " + (s.empty() ? String(u"empty string") : s) +
                                  u" as argument for another expression");
    }
    if (udfnumber == qzfnIIF && f <= 2)
      C.Items.CmSaveExecuteUDFItem(qzfnSYS_IIF_TEST - f, 1, LocalIifNumber, f, qzfnIIF);
  }
  C.Items.CmSaveExecuteUDFItem(udfnumber, udfargs.Count(), iifnumber, MainArgNumber, MainUdfNumber);
}

}  // namespace qz
