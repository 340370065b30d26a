#pragma once
// Values written the way each source stores them, for tests that build their input files from
// data set values: SQL literals, CSV cells, JSON values.
#include <charconv>
#include <cstdio>
#include <string>

#include "data/columndataset.h"
#include "platform/dataset.h"
#include "platform/datetime.h"

namespace qz::test {

// The type names of CSV headers and JSON declarations.
inline const char* TypeName(TFieldType type) {
  switch (type) {
    case ftInteger:
    case ftLargeint: return "integer";
    case ftFloat: return "float";
    case ftBCD: return "number";
    case ftCurrency: return "currency";
    case ftBoolean: return "boolean";
    case ftDate: return "date";
    case ftDateTime: return "datetime";
    case ftTime: return "time";
    case ftMemo: return "memo";
    case ftBlob: return "blob";
    default: return "string";
  }
}

// A date, time or date-time serial in ISO form: 2024-03-01, 10:15:30, 2024-03-01 10:15:30.
inline std::string IsoText(TValueKind kind, TDateTime serial) { return FormatIsoText(kind, serial); }

inline std::string Base64(std::span<const uint8_t> bytes) {
  static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

// A number in its shortest exact form.
inline std::string NumberText(double d) {
  char buffer[40];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::string(buffer, end);
}

// The value as plain text, as CSV and JSON strings hold it; blobs in base64.
inline std::string PlainText(const TFieldValue& v) {
  switch (v.Kind) {
    case vkText: return StringToUtf8(v.Text());
    case vkInteger: return std::to_string(v.Int);
    case vkCurrency: return NumberText(static_cast<double>(v.Int) / 10000);
    case vkFloat: return NumberText(v.Real);
    case vkBoolean: return v.Bool ? "true" : "false";
    case vkDate:
    case vkTime:
    case vkDateTime: return IsoText(v.Kind, v.Real);
    case vkBytes: return Base64(v.Bytes());
    case vkNull: break;
  }
  return "";
}

inline std::string Quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out + quote;
}

inline std::string SqlLiteral(const TFieldValue& v) {
  switch (v.Kind) {
    case vkNull: return "NULL";
    case vkBoolean: return v.Bool ? "1" : "0";
    case vkInteger:
    case vkCurrency:
    case vkFloat: return PlainText(v);
    case vkBytes: {
      std::string hex = "X'";
      for (uint8_t b : v.Bytes()) {
        char buffer[3];
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        hex += buffer;
      }
      return hex + "'";
    }
    default: return Quoted(PlainText(v), '\'');  // texts, ISO dates and times
  }
}

// Empty for null; quoted when it must be, and when it is an empty text or blob.
inline std::string CsvCellText(const TFieldValue& v) {
  if (v.Kind == vkNull) return "";
  std::string text = PlainText(v);
  if (text.empty() || text.find_first_of(",\"\r\n") != std::string::npos) return Quoted(text, '"');
  return text;
}

inline std::string JsonValueText(const TFieldValue& v) {
  switch (v.Kind) {
    case vkNull: return "null";
    case vkBoolean:
    case vkInteger:
    case vkCurrency:
    case vkFloat: return PlainText(v);
    default: break;
  }
  std::string out = "\"";
  for (unsigned char c : PlainText(v)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace qz::test
