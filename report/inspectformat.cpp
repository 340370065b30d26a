// The two text forms of a template's structure: one JSON document, and text for a person.
#include "report/inspect.h"

namespace qz {

namespace {

std::string Utf8(const String& s) { return StringToUtf8(s); }
// An empty string becomes a bare null, so a reader of the JSON can't tell an unset value from an
// empty one.
std::string JsonOrNull(const String& s) { return s.empty() ? "null" : JsonString(s); }
// A negative index means there is no such element: -1 gives null, while 0 is a real index and
// gives 0.
std::string IndexOrNull(int32_t i) { return i >= 0 ? std::to_string(i) : "null"; }
std::string Bool(bool b) { return b ? "true" : "false"; }

std::string JsonList(const std::vector<String>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + JsonString(list[i]);
  return out + "]";
}

// Writes references only, one object a node: field 3 followed by block 0 gives
// [{"field":3},{"block":0}]. There is no recursion here, because a block's nested nodes are listed
// under that block's parts in BlockJson.
std::string NodesJson(const std::vector<TQzTemplateNode>& nodes) {
  std::string out = "[";
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i) out += ",";
    out += nodes[i].Block >= 0 ? "{\"block\":" + std::to_string(nodes[i].Block) + "}"
                               : "{\"field\":" + std::to_string(nodes[i].Field) + "}";
  }
  return out + "]";
}

// The index is the field's position in the info's Fields, the number that tree nodes, block parts
// and a block's "close" refer to, so the array must keep that order.
std::string FieldJson(const TQzFieldInfo& f, size_t index, const std::string& file) {
  std::string out = "{\"index\":" + std::to_string(index);
  out += ",\"kind\":\"" + std::string(FieldKindName(f.Kind)) + "\"";
  out += ",\"text\":" + JsonString(f.Text);
  out += ",\"command\":" + JsonOrNull(f.Command);
  out += ",\"format\":" + JsonOrNull(f.Format);
  out += ",\"block\":" + IndexOrNull(f.Block);
  out += ",\"failed\":" + Bool(f.Failed);
  out += ",\"place\":" + PlaceToJson(f.Place, file);
  out += ",\"offset\":" + std::to_string(f.Place.Offset);
  out += ",\"dataFields\":[";
  for (size_t i = 0; i < f.DataFields.size(); ++i)
    out += std::string(i ? "," : "") + "{\"dataSet\":" + JsonString(f.DataFields[i].DataSet) +
           ",\"field\":" + JsonString(f.DataFields[i].Field) + "}";
  out += "],\"variables\":" + JsonList(f.Variables);
  out += ",\"assigned\":" + JsonList(f.Assigned);
  out += ",\"dataSetsNamed\":" + JsonList(f.DataSetsNamed);
  out += ",\"functions\":" + JsonList(f.Functions);
  return out + "}";
}

// Some members depend on the kind: "dataSet", "page", "noeof" and "while" exist for a scan, and
// "condition" in the parts of an if, so a reader has to look at "kind" first.
std::string BlockJson(const TQzBlockInfo& b, size_t index) {
  std::string out = "{\"index\":" + std::to_string(index);
  out += std::string(",\"kind\":\"") + (b.Kind == TQzBlockInfo::bkScan ? "scan" : "if") + "\"";
  out += ",\"parent\":" + IndexOrNull(b.Parent);
  out += ",\"open\":" + IndexOrNull(b.Open);
  out += ",\"close\":" + IndexOrNull(b.Close);
  if (b.Kind == TQzBlockInfo::bkScan) {
    out += ",\"dataSet\":" + JsonOrNull(b.DataSet);
    out += ",\"page\":" + Bool(b.Page) + ",\"noeof\":" + Bool(b.NoEof);
    out += ",\"while\":" + JsonOrNull(b.While);
  }
  out += ",\"parts\":[";
  for (size_t i = 0; i < b.Parts.size(); ++i) {
    const TQzBlockPart& p = b.Parts[i];
    out += std::string(i ? "," : "") + "{\"name\":" + JsonString(p.Name) + ",\"field\":" + IndexOrNull(p.Field);
    if (b.Kind == TQzBlockInfo::bkIf) out += ",\"condition\":" + JsonOrNull(p.Condition);
    out += ",\"children\":" + NodesJson(p.Children) + "}";
  }
  return out + "]}";
}

// Appends the elements of `list`, one a line, as a JSON array member named `name`.
template <class T, class F>
void AppendArray(std::string& out, const char* name, const std::vector<T>& list, F element, bool last = false) {
  out += std::string("\"") + name + "\":[";
  for (size_t i = 0; i < list.size(); ++i) out += std::string(i ? ",\n" : "\n") + element(list[i], i);
  out += list.empty() ? "]" : "\n]";
  // JSON allows no comma after the last member of an object, so the caller must pass `last` for
  // the closing array and for no other.
  out += last ? "\n" : ",\n";
}

// --- text -----------------------------------------------------------------------------------------

std::string PlaceColumns(const TQzErrorPlace& place) {
  std::string at = std::to_string(place.Line) + ":" + std::to_string(place.Column);
  // Pads to 8 characters but keeps at least one space: "12:5" grows from 4 to 8, while "1234:567",
  // already 8 long, becomes 9 so that it doesn't run into the paragraph text.
  at.resize(std::max<size_t>(at.size() + 1, 8), ' ');
  std::string paragraph = "paragraph " + std::to_string(place.Paragraph);
  if (!place.Story.empty()) paragraph += " of the " + Utf8(place.Story);
  // With 14 here and 8 above, the usual prefix is 22 characters wide, the figure Nodes uses to
  // indent its "(no ENDSCAN)" and "(no ENDIF)" remarks; change them together.
  paragraph.resize(std::max<size_t>(paragraph.size() + 1, 14), ' ');
  return at + paragraph;
}

// Appends the tree to the caller's string as an indented listing: Nodes walks the structure and
// Field writes one line. It keeps references to the info and the string, so both must outlive the
// object.
class TTreeText {
public:
  TTreeText(const TQzTemplateInfo& info, std::string& out) : info_(info), out_(out) {}

  // For a block, prints each part's own field at this depth, then the part's children one level
  // deeper by recursion, and at the end the closing field back at this depth.
  void Nodes(const std::vector<TQzTemplateNode>& nodes, int depth) {
    for (const TQzTemplateNode& node : nodes) {
      if (node.Block < 0) {
        Field(node.Field, depth, "");
        continue;
      }
      const TQzBlockInfo& block = info_.Blocks[node.Block];
      for (const TQzBlockPart& part : block.Parts) {
        std::string note;
        // The scan's settings belong to the whole block, so they are noted once, beside its first
        // part; comparing addresses identifies that part without a counter.
        if (&part == &block.Parts.front() && block.Kind == TQzBlockInfo::bkScan) {
          note = block.DataSet.empty() ? "" : "over " + Utf8(block.DataSet);
          if (!block.While.empty()) note += std::string(note.empty() ? "" : ", ") + "while " + Utf8(block.While);
          if (block.Page) note += ", page";
          if (block.NoEof) note += ", noeof";
        }
        Field(part.Field, depth, note);
        Nodes(part.Children, depth + 1);
      }
      // A negative Close means the block has no closing field to print. A remark takes its place,
      // indented by 2 spaces, the 22 of the place columns and 2 more per level.
      if (block.Close >= 0)
        Field(block.Close, depth, "");
      else
        out_ += "  " + std::string(22 + 2 * depth, ' ') + (block.Kind == TQzBlockInfo::bkScan ? "(no ENDSCAN)\n" : "(no ENDIF)\n");
    }
  }

private:
  void Field(int32_t index, int depth, const std::string& note) {
    // A part may have no field of its own; it then gets no line, though Nodes still prints its
    // children.
    if (index < 0) return;
    const TQzFieldInfo& f = info_.Fields[index];
    std::string kind = f.Command.empty() ? FieldKindName(f.Kind) : Utf8(f.Command);
    kind.resize(std::max<size_t>(kind.size() + 1, 14), ' ');
    // The depth indents the kind and not the place, so short positions stay in one column at each
    // level.
    out_ += "  " + PlaceColumns(f.Place) + std::string(2 * depth, ' ') + kind + Utf8(f.Place.Field);
    if (!note.empty()) out_ += "  " + note;
    if (f.Failed) out_ += "  (error)";
    out_ += "\n";
  }

  const TQzTemplateInfo& info_;
  std::string& out_;
};

std::string Joined(const std::vector<String>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + Utf8(list[i]);
  return out;
}

std::string Count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

std::string TemplateInfoToJson(const TQzTemplateInfo& info, const std::string& file) {
  // The name recorded in the info wins over the argument, which is the fallback. The result also
  // goes to the places and diagnostics written below.
  const std::string name = info.File.empty() ? file : Utf8(info.File);
  std::string out = "{\n\"format\":\"qzrtf-inspect\",\"version\":1,\n\"file\":" +
                    (name.empty() ? std::string("null") : JsonString(name)) + ",\n";
  AppendArray(out, "fields", info.Fields, [&](const TQzFieldInfo& f, size_t i) { return FieldJson(f, i, name); });
  AppendArray(out, "blocks", info.Blocks, [](const TQzBlockInfo& b, size_t i) { return BlockJson(b, i); });
  // Holds the top-level nodes only; deeper ones are reached by following a block index into
  // "blocks" and the children of its parts.
  out += "\"tree\":" + NodesJson(info.Top) + ",\n";
  AppendArray(out, "dataSets", info.DataSets, [](const TQzDataSetUse& d, size_t) {
    return "{\"name\":" + JsonString(d.Name) + ",\"scanned\":" + Bool(d.Scanned) + ",\"fields\":" + JsonList(d.Fields) + "}";
  });
  AppendArray(out, "variables", info.Variables, [](const TQzVariableUse& v, size_t) {
    return "{\"name\":" + JsonString(v.Name) + ",\"read\":" + Bool(v.Read) + ",\"computedBy\":" + JsonOrNull(v.ComputedBy) +
           "}";
  });
  AppendArray(out, "functions", info.Functions, [](const TQzFunctionUse& f, size_t) {
    return "{\"name\":" + JsonString(f.Name) + ",\"builtIn\":" + Bool(f.BuiltIn) + "}";
  });
  out += "\"fonts\":" + JsonList(info.Fonts) + ",\n";
  AppendArray(out, "errors", info.Errors, [&](const TQzDiagnostic& d, size_t) { return DiagnosticToJson(d, name); }, true);
  return out + "}\n";
}

std::string TemplateInfoToText(const TQzTemplateInfo& info, const std::string& file) {
  const std::string name = info.File.empty() ? file : Utf8(info.File);
  std::string out = (name.empty() ? std::string("template") : name) + ": " +
                    Count(info.Fields.size(), "field", "fields") + ", " + Count(info.Blocks.size(), "block", "blocks") +
                    ", " + Count(info.Errors.size(), "error", "errors") + "\n";
  // The tree writes straight into `out`, so this call has to stand between the summary line and
  // the sections below.
  TTreeText(info, out).Nodes(info.Top, 0);

  out += "\nData sets:";
  if (info.DataSets.empty()) out += " none";
  out += "\n";
  for (const TQzDataSetUse& d : info.DataSets)
    out += "  " + Utf8(d.Name) + (d.Fields.empty() ? "" : ": " + Joined(d.Fields)) + "\n";
  out += "Report variables:";
  if (info.Variables.empty()) out += " none";
  out += "\n";
  for (const TQzVariableUse& v : info.Variables)
    out += "  " + Utf8(v.Name) + (v.ComputedBy.empty() ? "" : ", computed by " + Utf8(v.ComputedBy)) + "\n";
  std::vector<String> functions;
  // Functions that aren't built in are marked as the host's, so the names are collected first and
  // joined afterwards.
  for (const TQzFunctionUse& f : info.Functions) functions.push_back(f.BuiltIn ? f.Name : f.Name + u" (the host's)");
  out += "Functions: " + (functions.empty() ? std::string("none") : Joined(functions)) + "\n";
  out += "Fonts: " + (info.Fonts.empty() ? std::string("none") : Joined(info.Fonts)) + "\n";
  if (!info.Errors.empty()) {
    out += "\n";
    for (const TQzDiagnostic& d : info.Errors) out += DiagnosticToText(d, name);
  }
  return out;
}

}  // namespace qz
