#pragma once
// The report's option set: one bit per option, numbered as the options are stored.
#include <cstdint>
#include <initializer_list>

namespace qz {

enum TQzRTFOption : uint8_t {
  eoGraphicsWmfCompatible = 0,  // pictures as Windows metafiles
  eoGraphicsBinary = 1,         // picture data as raw bytes
  eoClearMissedFields = 2,      // fields that cannot be filled are removed instead of copied
  eoDotAsColon = 3,             // alias.field is read as alias:field
  eoNumericFormatClearZero = 4,
  eoKeepFrtfPar = 5,
  eoProcessFormFields = 6,
  eoGraphicsKeepPngJpeg = 7,    // PNG and JPEG pictures embedded as they are, not as metafiles
};

// A set of TQzRTFOption in one byte (bit n = option n).
class TQzRTFOptions {
 public:
  constexpr TQzRTFOptions() = default;
  constexpr TQzRTFOptions(std::initializer_list<TQzRTFOption> options) {
    for (TQzRTFOption o : options) Include(o);
  }

  constexpr bool Contains(TQzRTFOption o) const { return (bits_ & Bit(o)) != 0; }
  constexpr TQzRTFOptions& Include(TQzRTFOption o) {
    bits_ = static_cast<uint8_t>(bits_ | Bit(o));
    return *this;
  }
  constexpr TQzRTFOptions& Exclude(TQzRTFOption o) {
    bits_ = static_cast<uint8_t>(bits_ & ~Bit(o));
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }

  // The stored byte form of the set.
  constexpr uint8_t Bits() const { return bits_; }
  static constexpr TQzRTFOptions FromBits(uint8_t bits) {
    TQzRTFOptions set;
    set.bits_ = bits;
    return set;
  }

  friend constexpr bool operator==(TQzRTFOptions, TQzRTFOptions) = default;

 private:
  static constexpr uint8_t Bit(TQzRTFOption o) { return static_cast<uint8_t>(1u << o); }
  uint8_t bits_ = 0;
};

}  // namespace qz
