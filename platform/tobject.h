#pragma once

namespace qz {

// Root of the objects that travel untyped through the system (value-stack entries, objects attached
// to string list lines); descendants are told apart with dynamic_cast.
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

}  // namespace qz
