#pragma once
// Renders a template held in memory into a string, for end-to-end tests of the report.
#include <string>
#include <vector>

#include "platform/streams.h"
#include "report/qzrtf.h"

namespace qz::test {

inline std::string Render(TQzRTF& report, const std::string& rtf, const std::vector<TDataSet*>& ds = {}) {
  report.SetTemplateBuffer(ByteArray(rtf.begin(), rtf.end()));
  TMemoryStream out;
  report.ExecuteStream(ds, &out);
  const ByteArray bytes = out.ToBytes();
  return std::string(bytes.begin(), bytes.end());
}

// "{\rtf1 " + body + "}": the smallest document around a body.
inline std::string Doc(const std::string& body) { return "{\\rtf1 " + body + "}"; }

}  // namespace qz::test
