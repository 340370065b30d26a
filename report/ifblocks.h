#pragma once
// Conditional blocks: IF(condition) ... [ELSIF(condition) ...] [ELSE ...] ENDIF write one branch or
// none. Each branch is a block of the block stack between an if item and an end if item; ELSIF is
// expressed through nested branches.
#include <cstdint>
#include <vector>

#include "platform/ustring.h"

namespace qz {

class TQzRTF;
class TStringList;

class TQzIfBlocks {
public:
  explicit TQzIfBlocks(TQzRTF& report) : R(report) {}

  // Start of a compile pass.
  void Reset() { FChainCounts.clear(); }
  // Compile pass: IF( -23, ELSIF( -27, ELSE -25, ENDIF -24.
  void ProcessIfDefinition();
  void ProcessElsIfDefinition();
  void ProcessElseDefinition();
  void ProcessEndIfDefinition();

  // Run pass: the if item (-23) and the end if item (-24).
  void IfItem();
  void EndIfItem();

private:
  void WriteCondition(const String& T, uint16_t ScanNum);
  void SkipIfBlock();

  TQzRTF& R;
  std::vector<uint16_t> FChainCounts;  // ELSIF counts of the enclosing IF chains
};

}  // namespace qz
