#pragma once
// A stack of integers for the \uc values that open RTF groups save. Popping keeps the storage, so a
// template that opens and closes groups all the time does not allocate after its deepest group.
#include <cstdint>
#include <vector>

#include "platform/tobject.h"

namespace qz {

class TQzIntStack : public TObject {
public:
  void Push(int32_t i) {
    ++FCount;
    if (static_cast<int32_t>(FArray.size()) < FCount) FArray.resize(FCount);
    FArray[FCount - 1] = i;
  }
  // The top value, or 0 when the stack is empty (an unmatched `}` in a template).
  int32_t Pop() {
    if (FCount <= 0) return 0;
    return FArray[--FCount];
  }
  void Clear() {
    FArray.clear();
    FArray.shrink_to_fit();
    FCount = 0;
  }
  int32_t Count() const { return FCount; }

private:
  std::vector<int32_t> FArray;
  int32_t FCount = 0;
};

}  // namespace qz
