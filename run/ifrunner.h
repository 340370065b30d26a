#pragma once
// The run pass's conditional blocks: a branch is written when the condition before it gave the
// branch's value, else passed over.
#include "platform/ustring.h"

namespace qz {

class TQzRunContext;
class TQzEvaluator;

class TQzIfRunner {
public:
  TQzIfRunner(TQzRunContext& context, TQzEvaluator& evaluator) : C(context), Evaluator(evaluator) {}

  // The if item (-23) and the end if item (-24).
  void IfItem();
  void EndIfItem();

private:
  TQzRunContext& C;
  TQzEvaluator& Evaluator;
  String codes, par;  // OutStr and SPar of the command item being run
};

}  // namespace qz
