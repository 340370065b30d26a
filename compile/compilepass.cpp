#include "compile/compilepass.h"

#include "common/conscom.h"
#include "compile/fielditems.h"

namespace qz {

void TQzCompilePass::Run() {
  TQzCompileField& f = C.Field;
  while (!C.Template.FileEof()) {
    C.Reader.NextField(f);
    f.fmtvar.fmtnumber = 0;
    const int32_t id = f.testf.empty() ? cmiBlock : C.fldnum(f.fldname, f.fmtvar);
    CompileField(id);
  }
  C.Items.CmSaveEnd();
  EndChecks();
}

void TQzCompilePass::CompileField(int32_t id) {
  const TQzCompileField& f = C.Field;
  switch (id) {
    case cmiVar:
    case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
    case cmiFieldDot: case cmiFieldColon:
      C.Items.CmSaveField(id, SimpleFieldItem(id, f.fldname, f.fldoutstr, f.testf, f.fmtvar));
      break;
    case cmiBlock:
      C.Items.CmSaveBlocItem();
      break;
    case cmiScan: case cmiEndScan: case cmiScanEntry: case cmiScanFooter:
      scans_.ProcessScanDefinition(id);
      break;
    case cmiUDF:
      expressions_.ProcessUDF(f.fldname, f.fldname, f.fldoutstr, f.fmtvar);
      break;
    case cmiExprBegin:
      expressions_.ProcessExpression(f.fldname, f.fldoutstr, f.fmtvar);
      break;
    case cmiIf:
      ifs_.ProcessIfDefinition();
      break;
    case cmiElsIf:
      ifs_.ProcessElsIfDefinition();
      break;
    case cmiElse:
      ifs_.ProcessElseDefinition();
      break;
    case cmiEndIf:
      ifs_.ProcessEndIfDefinition();
      break;
    default:
      break;  // nothing is saved
  }
}

void TQzCompilePass::EndChecks() {
  TQzScans& scs = C.Blocks;
  if (scs.ScLevel() == 0) return;
  const TQzScanInfo* top = scs.GetTopScanInfo();
  if (!top) return;
  if (top->QzLngId() < qzlngEndScan)
    throw EIllegalScanUse(std::string_view("Nesting error - endscan expected, but end of document found"));
  if (top->QzLngId() == qzlngIf || top->QzLngId() == qzlngElse || top->QzLngId() == qzlngElsIf)
    throw EIllegalIFUse(std::string_view("Endif expected, but end of document found"));
}

}  // namespace qz
