#pragma once
// The conditional commands of the compile pass: IF(condition) ... [ELSIF(condition) ...] [ELSE ...]
// ENDIF. Each branch is a block of the block table between an if item and an end if item; ELSIF is
// expressed through nested branches (the run pass writes one branch or none: run/ifrunner.h).
#include <cstdint>
#include <vector>

#include "platform/ustring.h"

namespace qz {

class TQzCompileContext;
class TQzExpressionCompiler;

class TQzIfCompiler {
public:
  TQzIfCompiler(TQzCompileContext& context, TQzExpressionCompiler& expressions)
      : C(context), Expressions(expressions) {}

  // IF( -23, ELSIF( -27, ELSE -25, ENDIF -24.
  void ProcessIfDefinition();
  void ProcessElsIfDefinition();
  void ProcessElseDefinition();
  void ProcessEndIfDefinition();

private:
  void WriteCondition(const String& T, uint16_t ScanNum);

  TQzCompileContext& C;
  TQzExpressionCompiler& Expressions;
  std::vector<uint16_t> FChainCounts;  // ELSIF counts of the enclosing IF chains
};

}  // namespace qz
