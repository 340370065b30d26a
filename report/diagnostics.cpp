#include "report/diagnostics.h"

#include <cstdio>

namespace qz {

namespace {

// A field of thousands of characters (a quote that never closed) is cut for the line a person reads.
constexpr size_t kFieldShown = 100;

std::string Shortened(const String& text) {
  if (text.size() <= kFieldShown) return StringToUtf8(text);
  return StringToUtf8(StringView(text).substr(0, kFieldShown)) + "\u2026";
}

std::string FileOf(const TQzErrorPlace& place, const std::string& file) {
  return place.File.empty() ? file : StringToUtf8(place.File);
}

std::string JsonNumberOrNull(int32_t n) { return n > 0 ? std::to_string(n) : "null"; }
std::string JsonTextOrNull(const String& s) { return s.empty() ? "null" : JsonString(s); }

}  // namespace

const char* SeverityName(TQzDiagnostic::TSeverity severity) {
  return severity == TQzDiagnostic::sevError ? "error" : "warning";
}

std::string PlaceText(const TQzErrorPlace& place, const std::string& file) {
  std::string text;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    text += text.empty() ? "at " : ", ";
    text += part;
  };
  const std::string name = FileOf(place, file);
  if (place.Line > 0) {
    const std::string position = std::to_string(place.Line) + ":" + std::to_string(place.Column);
    add(name.empty() ? "line " + position : name + ":" + position);
  } else if (!name.empty() && place.HasField()) {
    add(name);
  }
  if (place.Paragraph > 0)
    add("paragraph " + std::to_string(place.Paragraph) +
        (place.Story.empty() ? "" : " of the " + StringToUtf8(place.Story)));
  if (!place.Field.empty()) {
    std::string field = "field " + Shortened(place.Field);
    if (!place.Context.empty()) field += " after \"" + StringToUtf8(place.Context) + "\"";
    add(field);
  }
  if (place.HasData()) {
    add("data set " + StringToUtf8(place.DataSet));
    if (place.Record > 0) add("record " + std::to_string(place.Record));
    if (!place.DataField.empty()) add("field " + StringToUtf8(place.DataField));
  }
  return text;
}

std::string DiagnosticToText(const TQzDiagnostic& d, const std::string& file) {
  std::string text = std::string(SeverityName(d.Severity)) + ": " + StringToUtf8(d.Message);
  if (!d.Place.Reason.empty()) text += ": " + StringToUtf8(d.Place.Reason);
  text += "\n";
  if (const std::string place = PlaceText(d.Place, file); !place.empty()) text += "  " + place + "\n";
  if (!d.Hint.empty()) text += "  hint: " + StringToUtf8(d.Hint) + "\n";
  return text;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      // A whole, well-formed sequence is copied; anything else becomes U+FFFD, so that the result
      // is always valid JSON (a file name need not be UTF-8).
      const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      bool ok = n > 0 && i + n <= utf8.size();
      for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
      out += ok ? utf8.substr(i, n) : std::string("\\ufffd");
      i += ok ? n : 1;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonString(StringView text) { return JsonString(StringToUtf8(text)); }

std::string PlaceJsonMembers(const TQzErrorPlace& place, const std::string& file) {
  const std::string name = FileOf(place, file);
  std::string out = "\"file\":" + (name.empty() ? std::string("null") : JsonString(name));
  out += ",\"line\":" + JsonNumberOrNull(place.Line);
  out += ",\"column\":" + JsonNumberOrNull(place.Column);
  out += ",\"paragraph\":" + JsonNumberOrNull(place.Paragraph);
  out += ",\"field\":" + JsonTextOrNull(place.Field);
  out += ",\"context\":" + (place.HasField() ? JsonString(place.Context) : std::string("null"));
  return out;
}

namespace {

// The members of a place that only some places have.
std::string OptionalPlaceMembers(const TQzErrorPlace& p) {
  std::string out;
  if (!p.Story.empty()) out += ",\"story\":" + JsonString(p.Story);
  if (p.HasData()) {
    out += ",\"dataSet\":" + JsonString(p.DataSet);
    out += ",\"record\":" + JsonNumberOrNull(p.Record);
    out += ",\"dataField\":" + JsonTextOrNull(p.DataField);
  }
  if (!p.Reason.empty()) out += ",\"reason\":" + JsonString(p.Reason);
  return out;
}

}  // namespace

std::string PlaceToJson(const TQzErrorPlace& place, const std::string& file) {
  return "{" + PlaceJsonMembers(place, file) + OptionalPlaceMembers(place) + "}";
}

std::string DiagnosticToJson(const TQzDiagnostic& d, const std::string& file) {
  std::string out = "{\"severity\":\"" + std::string(SeverityName(d.Severity)) + "\"";
  out += ",\"message\":" + JsonString(d.Message);
  out += "," + PlaceJsonMembers(d.Place, file);
  out += ",\"hint\":" + JsonTextOrNull(d.Hint);
  return out + OptionalPlaceMembers(d.Place) + "}";
}

}  // namespace qz
