#include "data/jsondataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace qz {

namespace {

struct JsonError {
  size_t Offset;  // where in the text; the line is counted from it
  std::string Message;
};

enum class JsonType { Null, String, Integer, Real, Boolean };

const char* JsonTypeName(JsonType type) {
  switch (type) {
    case JsonType::Null: return "null";
    case JsonType::String: return "a string";
    case JsonType::Integer:
    case JsonType::Real: return "a number";
    case JsonType::Boolean: return "a Boolean";
  }
  return "";
}

// One scalar value as read: a string's raw text between its quotes (escapes still in it), a
// number's literal, or the Boolean.
struct JsonValue {
  JsonType Type = JsonType::Null;
  std::string_view Raw;
  bool Escaped = false;
  bool Boolean = false;
};

// Reads an array of flat objects, value by value, straight from the file's bytes.
class JsonReader {
public:
  explicit JsonReader(std::string_view text) : FText(text) {
    if (FText.substr(0, 3) == "\xEF\xBB\xBF") FPos = 3;
  }

  size_t Pos() const { return FPos; }
  [[noreturn]] void Fail(const std::string& message) const { throw JsonError{FPos, message}; }

  void SkipSpace() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\n' || FText[FPos] == '\r'))
      ++FPos;
  }
  // Skips white space and consumes `c` when it comes next.
  bool Take(char c) {
    SkipSpace();
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  void Expect(char c, const char* what) {
    if (!Take(c)) Fail(std::string("expected ") + what + Found());
  }
  bool AtEnd() {
    SkipSpace();
    return FPos >= FText.size();
  }
  // ", found 'x'" or ", found the end of the file".
  std::string Found() const {
    if (FPos >= FText.size()) return ", found the end of the file";
    return std::string(", found '") + FText[FPos] + "'";
  }

  // A string at the current position (after white space); its raw text.
  std::string_view ReadString(bool& escaped) {
    SkipSpace();
    if (FPos >= FText.size() || FText[FPos] != '"') Fail("expected a string" + Found());
    size_t begin = ++FPos;
    escaped = false;
    for (;;) {
      const char* p = static_cast<const char*>(std::memchr(FText.data() + FPos, '"', FText.size() - FPos));
      const char* b = static_cast<const char*>(std::memchr(FText.data() + FPos, '\\', (p ? p - FText.data() : FText.size()) - FPos));
      if (b) {  // an escape before the next quote: step over it
        escaped = true;
        FPos = static_cast<size_t>(b - FText.data()) + 2;
        if (FPos > FText.size()) {
          FPos = begin - 1;
          Fail("a string is not closed");
        }
        continue;
      }
      if (!p) {
        FPos = begin - 1;
        Fail("a string is not closed");
      }
      FPos = static_cast<size_t>(p - FText.data()) + 1;
      return FText.substr(begin, FPos - 1 - begin);
    }
  }

  // A scalar value; `key` names it in the error for a nested value.
  JsonValue Value(const std::string& key) {
    SkipSpace();
    JsonValue v;
    if (FPos >= FText.size()) Fail("expected a value" + Found());
    char c = FText[FPos];
    if (c == '"') {
      v.Type = JsonType::String;
      v.Raw = ReadString(v.Escaped);
    } else if (c == '{' || c == '[') {
      Fail("the value of \"" + key + "\" is " + (c == '{' ? "an object" : "an array") +
           "; only strings, numbers, true, false and null are supported");
    } else if (Word("true")) {
      v.Type = JsonType::Boolean;
      v.Boolean = true;
    } else if (Word("false")) {
      v.Type = JsonType::Boolean;
    } else if (Word("null")) {
      v.Type = JsonType::Null;
    } else {
      Number(v);
    }
    return v;
  }

private:
  bool Word(const char* word) {
    size_t n = std::strlen(word);
    if (FText.compare(FPos, n, word) != 0) return false;
    FPos += n;
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  void Number(JsonValue& v) {
    size_t begin = FPos;
    auto digits = [&] {
      size_t start = FPos;
      while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
      return FPos - start;
    };
    if (FPos < FText.size() && FText[FPos] == '-') ++FPos;
    size_t intStart = FPos;
    size_t intDigits = digits();
    bool integral = true;
    bool ok = intDigits > 0 && !(intDigits > 1 && FText[intStart] == '0');
    if (ok && FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      integral = false;
      ok = digits() > 0;
    }
    if (ok && FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      ++FPos;
      integral = false;
      if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
      ok = digits() > 0;
    }
    if (!ok || FPos == begin) {
      FPos = begin;
      Fail("expected a value" + Found());
    }
    v.Raw = FText.substr(begin, FPos - begin);
    v.Type = integral ? JsonType::Integer : JsonType::Real;
  }

  std::string_view FText;
  size_t FPos = 0;
};

void AppendUtf16(String& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// The text of a string with escapes, as UTF-16 (a \u escape is one UTF-16 unit, so pairs come
// together by themselves). `offset` is where the raw text begins in the file, for errors.
void Unescape(std::string_view raw, size_t offset, String& out) {
  out.clear();
  size_t plainStart = 0;
  auto flush = [&](size_t end) {
    if (end > plainStart) out += Utf8ToString(raw.substr(plainStart, end - plainStart));
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') continue;
    flush(i);
    char e = raw[i + 1];  // the reader guarantees a character after the backslash
    switch (e) {
      case '"': out += u'"'; break;
      case '\\': out += u'\\'; break;
      case '/': out += u'/'; break;
      case 'b': out += u'\b'; break;
      case 'f': out += u'\f'; break;
      case 'n': out += u'\n'; break;
      case 'r': out += u'\r'; break;
      case 't': out += u'\t'; break;
      case 'u': {
        char32_t unit = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
          char h = k < raw.size() ? raw[k] : '\0';
          int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (d < 0) throw JsonError{offset + i, "a \\u escape needs four hexadecimal digits"};
          unit = unit * 16 + static_cast<char32_t>(d);
        }
        AppendUtf16(out, unit);
        i += 4;
        break;
      }
      default: throw JsonError{offset + i, std::string("unknown escape \\") + e + " in a string"};
    }
    ++i;
    plainStart = i + 1;
  }
  flush(raw.size());
}

// The declared type names for the ones the value types give: the words of the error messages.
const char* KindName(TValueKind kind) {
  switch (kind) {
    case vkText: return "string";
    case vkInteger: return "integer";
    case vkFloat: return "float";
    case vkCurrency: return "number";
    case vkBoolean: return "boolean";
    case vkDate: return "date";
    case vkTime: return "time";
    case vkDateTime: return "datetime";
    case vkBytes: return "blob";
    case vkNull: break;
  }
  return "";
}

struct JsonColumn {
  std::string Key;
  TFieldType Type = ftUnknown;  // ftUnknown while the column holds only nulls
  bool Declared = false;
  TDataColumn Values;
};

size_t LineAt(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

}  // namespace

TQzJsonDataSet::TQzJsonDataSet(StringView name, const std::string& file,
                               const std::map<std::string, std::string>& declaredTypes)
    : TQzColumnDataSet(name) {
  std::map<std::string, TFieldType> declared;
  for (const auto& [key, typeName] : declaredTypes) {
    TFieldType type;
    if (!FieldTypeByName(typeName, type))
      SourceError(file, 0, "the column \"" + key + "\" is declared with the unknown type '" + typeName +
                               "' (known types: " + FieldTypeNames() + ")");
    declared[key] = type;
  }

  TFileBytes bytes;
  if (!bytes.Open(file)) SourceError(file, 0, "cannot read the file: " + bytes.Error());
  std::string_view text = bytes.View();

  std::vector<JsonColumn> columns;
  std::unordered_map<std::string, size_t> columnOfKey;
  std::string key;
  String scratch;
  size_t records = 0;

  auto addColumn = [&](const std::string& k) -> size_t {
    JsonColumn& c = columns.emplace_back();
    c.Key = k;
    auto it = declared.find(k);
    if (it != declared.end()) {
      c.Type = it->second;
      c.Declared = true;
      c.Values = TDataColumn(FieldTypeValueKind(c.Type));
    }
    for (size_t r = 0; r < records; ++r) c.Values.AppendNull();  // the records before it lack it
    columnOfKey.emplace(k, columns.size() - 1);
    return columns.size() - 1;
  };

  try {
    JsonReader reader(text);
    reader.Expect('[', "an array of objects");
    if (!reader.Take(']')) {
      do {
        size_t record = records + 1;
        reader.SkipSpace();
        if (!reader.Take('{'))
          reader.Fail("record " + std::to_string(record) + " is not an object" + reader.Found());
        size_t position = 0;  // keys usually come in the same order in every object
        if (!reader.Take('}')) {
          do {
            size_t keyOffset = reader.Pos();
            bool escaped;
            std::string_view rawKey = reader.ReadString(escaped);
            if (escaped) {
              Unescape(rawKey, keyOffset + 1, scratch);
              key = StringToUtf8(scratch);
            } else {
              key.assign(rawKey);
            }
            reader.Expect(':', "':' after a key");
            size_t valueOffset = reader.Pos();
            JsonValue value = reader.Value(key);

            size_t index;
            if (position < columns.size() && columns[position].Key == key) {
              index = position;
            } else {
              auto it = columnOfKey.find(key);
              index = it != columnOfKey.end() ? it->second : addColumn(key);
            }
            ++position;
            JsonColumn& column = columns[index];
            TDataColumn& values = column.Values;
            if (values.Count() > records)
              throw JsonError{keyOffset, "record " + std::to_string(record) + " holds \"" + key + "\" twice"};
            auto conflict = [&]() -> JsonError {
              return {valueOffset, "record " + std::to_string(record) + ": \"" + key + "\" is " +
                                       JsonTypeName(value.Type) + ", but the column's type is " +
                                       KindName(values.Kind())};
            };

            if (value.Type == JsonType::Null) {
              values.AppendNull();
              continue;
            }
            if (column.Type == ftUnknown) {  // the first value gives the type
              column.Type = value.Type == JsonType::String    ? ftString
                            : value.Type == JsonType::Integer ? ftInteger
                            : value.Type == JsonType::Real    ? ftFloat
                                                              : ftBoolean;
              values.SetKind(FieldTypeValueKind(column.Type));
            }
            TValueKind kind = values.Kind();
            switch (value.Type) {
              case JsonType::String: {
                if (kind == vkText && !value.Escaped) {
                  values.AppendTextUtf8(value.Raw);
                  break;
                }
                if (kind != vkText && kind != vkBytes && kind != vkDate && kind != vkTime && kind != vkDateTime)
                  throw conflict();
                std::string_view content = value.Raw;
                std::string utf8;
                if (value.Escaped) {
                  Unescape(value.Raw, valueOffset + 1, scratch);
                  if (kind == vkText) {
                    values.AppendText(scratch);
                    break;
                  }
                  utf8 = StringToUtf8(scratch);
                  content = utf8;
                }
                if (!values.AppendParsed(content))
                  throw JsonError{valueOffset, "record " + std::to_string(record) + ": \"" + key + "\" holds '" +
                                                   std::string(content) + "', which is not a valid " + KindName(kind) +
                                                   " value"};
                break;
              }
              case JsonType::Integer:
              case JsonType::Real: {
                if (kind == vkInteger && value.Type == JsonType::Real && !column.Declared) {
                  column.Type = ftFloat;
                  values.WidenToFloat();
                  kind = vkFloat;
                }
                if (kind == vkInteger) {
                  int64_t i;
                  double d;
                  if (ParseInteger(value.Raw, i)) {
                    values.AppendInteger(i);
                  } else if (!column.Declared) {  // beyond 64 bits: the column becomes a float column
                    column.Type = ftFloat;
                    values.WidenToFloat();
                    ParseReal(value.Raw, d);
                    values.AppendReal(d);
                  } else if (ParseReal(value.Raw, d) && d == static_cast<double>(static_cast<int64_t>(d)) &&
                             std::abs(d) < 9.2e18) {
                    values.AppendInteger(static_cast<int64_t>(d));
                  } else {
                    throw JsonError{valueOffset, "record " + std::to_string(record) + ": \"" + key + "\" holds " +
                                                     std::string(value.Raw) + ", which is not a valid integer value"};
                  }
                  break;
                }
                if (kind != vkFloat && kind != vkCurrency) throw conflict();
                if (!values.AppendParsed(value.Raw))
                  throw JsonError{valueOffset, "record " + std::to_string(record) + ": \"" + key + "\" holds " +
                                                   std::string(value.Raw) + ", which is out of range"};
                break;
              }
              case JsonType::Boolean:
                if (kind != vkBoolean) throw conflict();
                values.AppendBoolean(value.Boolean);
                break;
              case JsonType::Null: break;
            }
          } while (reader.Take(','));
          reader.Expect('}', "',' or '}' in an object");
        }
        ++records;
        for (JsonColumn& c : columns)  // keys this record lacks are null
          if (c.Values.Count() < records) c.Values.AppendNull();
        if (records > static_cast<size_t>(INT32_MAX)) reader.Fail("too many records");
      } while (reader.Take(','));
      reader.Expect(']', "',' or ']' after a record");
    }
    if (!reader.AtEnd()) reader.Fail("unexpected text after the array");
  } catch (const JsonError& e) {
    SourceError(file, LineAt(text, e.Offset), e.Message);
  }

  // Declared columns that no record holds are fields all the same (of nulls), after the others.
  for (const auto& entry : declared)
    if (!columnOfKey.count(entry.first)) addColumn(entry.first);

  std::vector<TColumnDef> defs;
  std::vector<TDataColumn> values;
  for (JsonColumn& c : columns) {
    if (c.Type == ftUnknown) {  // nothing but nulls
      c.Type = ftString;
      c.Values.SetKind(vkText);
    }
    TFieldType type = FieldTypeOfColumn(c.Type, c.Values);
    defs.push_back({Utf8ToString(c.Key), type, FieldSizeOfColumn(type, c.Values)});
    values.push_back(std::move(c.Values));
  }
  SetColumns(file, defs, std::move(values));
}

}  // namespace qz
