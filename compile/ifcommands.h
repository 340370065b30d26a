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
  // An IF that is the first thing its table row shows keeps or drops the whole row when its ENDIF
  // is the last thing the row shows: its if item writes the row's start only when the branch is
  // taken. When an ELSE or ELSIF follows instead, or the ENDIF stands elsewhere, the IF gives the
  // row's start back: its if item then writes it whatever the condition.
  struct TRowIf {
    uint16_t block;      // the IF's block
    int32_t item;        // the start of its if item
    String start;        // the row's start and the IF's codes
  };
  TRowIf* RowIf(uint16_t block);
  void GiveRowBack(uint16_t block);

  TQzCompileContext& C;
  TQzExpressionCompiler& Expressions;
  std::vector<uint16_t> FChainCounts;  // ELSIF counts of the enclosing IF chains
  std::vector<TRowIf> FRowIfs;         // the open IFs that took their row's start
};

}  // namespace qz
