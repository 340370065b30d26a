#pragma once
// The scan commands of the compile pass: SCAN(alias) ... [SCANENTRY] ... [SCANFOOTER] ... ENDSCAN
// are checked against the open blocks and written as items (the run pass replays the body once
// per record: run/scanrunner.h).
#include <cstdint>

#include "platform/ustring.h"

namespace qz {

class TStringList;
class TQzScanInfo;
class TQzCompileContext;
class TQzExpressionCompiler;

// Which block commands may follow the innermost open block, by block kind (row) and command
// (column), both in qzlng order: SCAN(, SCANENTRY, SCANFOOTER, ENDSCAN, IF(, ELSE, ENDIF, ELSIF(.
extern const bool QzBaseLangControl[8][8];
// Whether block command `command` (a qzlng value) may follow the block `top`.
bool LangControlAllows(const TQzScanInfo& top, int command);

class TQzScanCompiler {
public:
  TQzScanCompiler(TQzCompileContext& context, TQzExpressionCompiler& expressions)
      : C(context), Expressions(expressions) {}

  // `ItemId` is the classifier's code of SCAN( -3, SCANENTRY -11, SCANFOOTER -12 or ENDSCAN -4.
  void ProcessScanDefinition(int32_t ItemId);

private:
  void ProcessScan(const String& s, const TStringList& args);
  // The paragraph remainder of a scan, entry or footer command: with `row` (the command took the
  // start of its table row, `rowStart`), that start followed by the command's codes.
  String CommandRemainder(bool row, const String& rowStart);
  // The silent function calls of a scan command (arguments after the first).
  void CheckSilentCalls(const String& s, const TStringList& args, int first);
  void CheckAggregateArgs(int32_t udfnumber, const TStringList& callArgs, const String& a);
  void WriteWhileCondition(const String& whileText, uint16_t ScanNum);

  TQzCompileContext& C;
  TQzExpressionCompiler& Expressions;
};

}  // namespace qz
