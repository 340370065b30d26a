#pragma once
// Pins the process-wide format settings (and, by locale name, the default settings) for one test
// and puts back what was there before.
#include <string>

#include "platform/formatsettings.h"

namespace qz::test {

class PinnedSettings {
public:
  // en-US conventions unless a locale is named; the default settings follow the named locale.
  explicit PinnedSettings(const std::string& locale = "C") : saved_(FormatSettings()) {
    SetProcessLocale(locale);
    if (locale == "C") FormatSettings() = TFormatSettings::EnUS();
  }
  ~PinnedSettings() {
    SetProcessLocale("C");
    FormatSettings() = saved_;
  }
  PinnedSettings(const PinnedSettings&) = delete;
  PinnedSettings& operator=(const PinnedSettings&) = delete;

private:
  TFormatSettings saved_;
};

}  // namespace qz::test
