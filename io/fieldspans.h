#pragma once
// Where the fields of a template stand, noted by the compile pass as it meets them, so that an error
// (or a loss) met later can name its field. The record of an item keeps the template cursor as it
// stood when the item was saved, which lies after its field's opening delimiter and before the
// next field's; that is enough to find the field again. Nothing is computed until it is asked for.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace qz {

// A field: template positions (1-based) of its opening delimiter and after its closing one.
struct TQzFieldSpan {
  int32_t Start = 0;
  int32_t End = 0;
};

class TQzFieldSpans {
public:
  void Clear() { spans_.clear(); }
  // Fields are added in template order.
  void Add(TQzFieldSpan span) { spans_.push_back(span); }
  const std::vector<TQzFieldSpan>& All() const { return spans_; }

  // The field an item saved at template cursor `pnt` belongs to: the last one that opens before
  // it; nullptr when none does.
  const TQzFieldSpan* FieldAt(int32_t pnt) const {
    const auto after = std::lower_bound(spans_.begin(), spans_.end(), pnt,
                                        [](const TQzFieldSpan& s, int32_t p) { return s.Start < p; });
    return after == spans_.begin() ? nullptr : &*(after - 1);
  }

private:
  std::vector<TQzFieldSpan> spans_;
};

}  // namespace qz
