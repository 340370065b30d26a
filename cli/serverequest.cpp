/*
 * Turns the JSON of a report request into arguments for the qzrtf command and fills the folder the
 * report is made in. ReportArguments checks the members of the data object, has helpers append to
 * one shared argument list, and tries that list on the command's own parser before returning it.
 * WriteJobFolder then stores the list beside the pictures, so it runs after ReportArguments. Both
 * write into ".qzrtf", which must already exist since nothing here creates it. Faults in the
 * request are raised as BadRequest or RequestError, failures of the file system as
 * std::runtime_error.
 */
#include "cli/serverequest.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "cli/servepool.h"

namespace qz::cli {

namespace {

// Serves only the message about an unknown option. The branches of AddOptions decide what is
// accepted, so a key added there must be added here too.
const char* const kOptionKeys[] = {"lang", "charset", "codepage", "locale", "unicode", "true",
                                   "false", "option", "no-option", "json-type", "where"};

std::string KnownOptions() {
  std::string list;
  for (const char* k : kOptionKeys) list += (list.empty() ? "" : ", ") + std::string(k);
  return list;
}

// Replaces a file that already exists. Missing folders are not created, so the path's folder must
// be there.
void WriteFileOrThrow(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a write that fails only at that point is seen by
  // the test below.
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
}

// A name the command reads before its '=': not empty, no '='.
const std::string& Name(const std::string& where, const std::string& name) {
  // With '=' allowed, the name "a=b" and value "c" would give "a=b=c", which reads as name "a"
  // with value "b=c". A value may hold '=', as the first one ends the name.
  if (name.empty() || name.find('=') != std::string::npos)
    throw BadRequest(where + ": the name '" + name + "' is empty or holds '='");
  return name;
}

// Returns the value it was given, so a check and the use of its text fit in one expression. The
// result is a reference and lives only as long as `v`.
const JsonValue& Expect(const JsonValue& v, JsonValue::Kind kind, const std::string& where, const char* what) {
  if (v.kind != kind) throw BadRequest(where + ": expected " + what + ", got " + v.KindName());
  return v;
}

// The texts of a string or an array of strings.
std::vector<std::string> Texts(const JsonValue& v, const std::string& where) {
  // One string counts as a list of one. An empty array gives no texts, and so no arguments.
  if (v.IsString()) return {v.text};
  if (!v.IsArray()) throw BadRequest(where + ": expected a string or an array of strings, got " + v.KindName());
  std::vector<std::string> texts;
  for (const JsonValue& item : v.items) texts.push_back(Expect(item, JsonValue::Kind::String, where, "a string").text);
  return texts;
}

// The JSON kind picks the argument: {"n": 5} gives --num n=5 and {"n": "5"} gives --var n=5. A
// number is passed on as the parser's text, with no conversion here that could round it. In the
// switch, `continue` goes on to the next variable, while `break` leads to the error at the end of
// the loop.
void AddVariables(std::vector<std::string>& args, const JsonValue& vars) {
  Expect(vars, JsonValue::Kind::Object, "data.vars", "an object");
  for (const auto& [name, v] : vars.members) {
    const std::string where = "data.vars." + name;
    Name("data.vars", name);
    switch (v.kind) {
      case JsonValue::Kind::String: args.insert(args.end(), {"--var", name + "=" + v.text}); continue;
      case JsonValue::Kind::Number: args.insert(args.end(), {"--num", name + "=" + v.text}); continue;
      case JsonValue::Kind::True: args.insert(args.end(), {"--bool", name + "=true"}); continue;
      case JsonValue::Kind::False: args.insert(args.end(), {"--bool", name + "=false"}); continue;
      case JsonValue::Kind::Object:
        // The date must be the object's only member, so {"date": "2024-01-31", "x": 1} is refused
        // instead of losing "x" silently.
        if (const JsonValue* date = v.Find("date"); date && date->IsString() && v.members.size() == 1) {
          args.insert(args.end(), {"--date", name + "=" + date->text});
          continue;
        }
        break;
      default: break;
    }
    throw BadRequest(where + ": expected a string, a number, a Boolean or {\"date\": \"YYYY-MM-DD[THH:MM:SS]\"}, got " +
                     v.KindName());
  }
}

// A data set's file in the folder: named after the data set where its name is plain, so that the
// data set's own messages (which name the file) are clear.
std::string DataSetFile(const std::string& name, size_t index) {
  // A plain name holds no '/' or '.', so the file stays in ".qzrtf". Any other name is replaced by
  // its position: "my set" at index 1 becomes ".qzrtf/dataset-2.json". An empty name asks for the
  // numbered form.
  bool plain = !name.empty() && name.size() <= 64;
  for (const char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
  return ".qzrtf/" + (plain ? name : "dataset-" + std::to_string(index + 1)) + ".json";
}

// `source` must be the very text `sets` was parsed from, because `begin` and `end` of each value
// are used as offsets into it.
void AddDataSets(std::vector<std::string>& args, const std::string& folder, const JsonValue& sets,
                 const JsonValue* types, const std::string& source) {
  Expect(sets, JsonValue::Kind::Object, "data.datasets", "an object");
  if (types) Expect(*types, JsonValue::Kind::Object, "data.options.json-type", "an object");
  std::set<std::string> files;
  for (size_t i = 0; i < sets.members.size(); ++i) {
    const auto& [name, rows] = sets.members[i];
    Name("data.datasets", name);
    Expect(rows, JsonValue::Kind::Array, "data.datasets." + name, "an array of objects");
    std::string file = DataSetFile(name, i);
    if (!files.insert(file).second) file = DataSetFile("", i);  // names that differ only in letter case
    // The rows are copied byte for byte from the request, not written anew from the parsed values.
    // The file is written by its full path, but the argument names it relative to the report's
    // folder.
    WriteFileOrThrow(folder + "/" + file, source.substr(rows.begin, rows.end - rows.begin));
    args.insert(args.end(), {"--json", name + "=" + file});
    // A --json-type argument carries only column and type, not the data set, so its place right
    // after that set's --json is all that ties the two together.
    if (const JsonValue* declared = types ? types->Find(name) : nullptr) {
      const std::string where = "data.options.json-type." + name;
      Expect(*declared, JsonValue::Kind::Object, where, "an object of column types");
      for (const auto& [column, type] : declared->members)
        args.insert(args.end(), {"--json-type", Name(where, column) + "=" + Expect(type, JsonValue::Kind::String, where + "." + column, "a type name").text});
    }
  }
  // The loop above looks up types by data set, so a type entry for a set that is not in the
  // request would otherwise go unnoticed.
  if (types)
    for (const auto& [name, _] : types->members)
      if (!sets.Find(name)) throw BadRequest("data.options.json-type." + name + ": there is no data set " + name);
}

// Each accepted key is also the name of the command's option, with "--" put before it. The key
// "json-type" passes without adding anything, since AddDataSets has already used it.
void AddOptions(std::vector<std::string>& args, const JsonValue& options) {
  for (const auto& [key, v] : options.members) {
    const std::string where = "data.options." + key;
    const std::string opt = "--" + key;
    if (key == "lang" || key == "charset" || key == "codepage") {
      args.insert(args.end(), {opt, Expect(v, JsonValue::Kind::Number, where, "a number").text});
    } else if (key == "locale" || key == "true" || key == "false") {
      args.insert(args.end(), {opt, Expect(v, JsonValue::Kind::String, where, "a string").text});
    } else if (key == "unicode") {
      if (v.kind != JsonValue::Kind::True && v.kind != JsonValue::Kind::False)
        throw BadRequest(where + ": expected a Boolean, got " + v.KindName());
      // The option is a bare switch: true adds it, and false adds nothing, the same as leaving the
      // key out.
      if (v.kind == JsonValue::Kind::True) args.push_back(opt);
    } else if (key == "option" || key == "no-option") {
      for (const std::string& name : Texts(v, where)) args.insert(args.end(), {opt, name});
    } else if (key == "where") {
      // Each condition becomes an argument of its own: {"orders": ["a>1", "b<2"]} gives --where
      // orders:a>1 --where orders:b<2.
      Expect(v, JsonValue::Kind::Object, where, "an object");
      for (const auto& [set, conditions] : v.members)
        for (const std::string& condition : Texts(conditions, where + "." + set))
          args.insert(args.end(), {opt, set + ":" + condition});
    } else if (key != "json-type") {
      throw BadRequest("data.options: unknown option '" + key + "' (known: " + KnownOptions() + ")");
    }
  }
}

}  // namespace

// Nesting beyond kMaxJsonDepth is answered as too large (413), other JSON errors as a bad request.
// `what` names the text in the message.
JsonValue ParseRequestJson(const std::string& text, const std::string& what) {
  try {
    return ParseJson(text, kMaxJsonDepth);
  } catch (const JsonError& e) {
    if (e.TooDeep()) throw RequestError(413, "too_large", what + ": " + e.what());
    throw BadRequest(what + ": " + e.what());
  }
}

OutputFormat ParseFormat(const std::string& name) {
  std::string lower;
  // Only A to Z are lowered, without regard to the locale, so "Pdf" and "PDF" both match.
  for (const char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (OutputFormat f : {OutputFormat::Rtf, OutputFormat::Pdf, OutputFormat::Docx, OutputFormat::Odt}) {
    std::string formatName = FormatName(f);
    // The shift has no range check, so FormatName must give capitals A to Z only.
    for (char& c : formatName) c = static_cast<char>(c - 'A' + 'a');
    if (lower == formatName) return f;
  }
  throw BadRequest("format: unknown format '" + name + "' (valid: rtf, pdf, docx, odt)");
}

// WriteJobFolder joins a picture's name to the folder without checking it, so names have to pass
// through here first. Refusing a leading '.' rules out "..", and also ".qzrtf", where the service
// keeps its own files.
std::string PictureName(const std::string& name) {
  const bool bare = !name.empty() && name.size() <= 255 && name[0] != '.' && name.find('/') == std::string::npos &&
                    name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
  if (!bare)
    throw BadRequest("the picture file name '" + name +
                     "' is not a bare file name (no folder, no '..', not beginning with '.')");
  return name;
}

// Data set files are written along the way, before the options are checked, so a request refused
// late can leave files in the folder. The member "format" is accepted but not read here.
std::vector<std::string> ReportArguments(const std::string& folder, const std::string& templatePath,
                                         const JsonValue& data, const std::string& source) {
  Expect(data, JsonValue::Kind::Object, "data", "an object");
  for (const auto& [key, _] : data.members)
    if (key != "vars" && key != "datasets" && key != "options" && key != "format")
      throw BadRequest("data: unknown member '" + key + "' (known: vars, datasets, options, format)");
  std::vector<std::string> args{templatePath};
  const JsonValue* options = data.Find("options");
  if (options) Expect(*options, JsonValue::Kind::Object, "data.options", "an object");
  if (const JsonValue* vars = data.Find("vars")) AddVariables(args, *vars);
  if (const JsonValue* sets = data.Find("datasets"))
    AddDataSets(args, folder, *sets, options ? options->Find("json-type") : nullptr, source);
  else if (options && options->Find("json-type"))
    throw BadRequest("data.options.json-type: the request has no data sets");
  if (options) AddOptions(args, *options);
  // WriteJobFolder separates arguments by NUL, and `c_str()` below would be cut short at one, so a
  // NUL within a text would change the command line.
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) throw BadRequest("data: a text holds the character U+0000");
  // The command's own reading: its messages for what it does not take.
  std::vector<const char*> argv{"qzrtf"};
  // The pointers refer into `args`, which must not change until the parse is done.
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    // The parsed result is dropped, as only the errors matter here. The program name "qzrtf" is in
    // `argv` alone and not in the returned list.
    ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  } catch (const UsageError& e) {
    throw BadRequest(std::string("data: ") + e.what());
  }
  return args;
}

void WriteJobFolder(const std::string& folder, const std::vector<std::string>& arguments,
                    const std::vector<Picture>& pictures, const std::optional<std::string>& assets) {
  std::set<std::string> names;
  for (const Picture& p : pictures) {
    WriteFileOrThrow(folder + "/" + p.name, p.bytes);
    // Remembered so that a picture sent with the request takes precedence over an asset of the
    // same name.
    names.insert(p.name);
  }
  // The pictures of --assets, each by its name: the report's process may read beneath --assets and
  // nothing else, so a link that leads out of it opens nothing.
  if (assets)
    if (DIR* dir = ::opendir(assets->c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] == '.' || names.count(name) || (entry->d_type != DT_REG && entry->d_type != DT_LNK)) continue;
        // A relative target would be resolved from the report's folder, where the link lies, so
        // `assets` should be an absolute path. A name already present in the folder is kept as it
        // is.
        if (::symlink((*assets + "/" + name).c_str(), (folder + "/" + name).c_str()) != 0 && errno != EEXIST) {
          ::closedir(dir);
          throw std::runtime_error("Cannot link the asset " + name + ": " + std::strerror(errno));
        }
      }
      ::closedir(dir);
    }
  std::string text;
  for (const std::string& a : arguments) text += a + '\0';
  // Drops the last NUL, which makes it a separator and not an ending: "a", "b" is stored as a,
  // NUL, b. An empty last argument survives, since "a", "" leaves a, NUL.
  if (!text.empty()) text.pop_back();
  WriteFileOrThrow(JobFolder::Arguments(folder), text);
}

}  // namespace qz::cli
