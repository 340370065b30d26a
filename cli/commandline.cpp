/*
 * Turns the arguments of the command into a checked CommandLine, or throws UsageError with a
 * message that names the option at fault. Arguments are read from left to right; a table maps each
 * option's spelling to a handler that stores its value in the CommandLine or, while its meaning
 * still depends on other options, in a ParseState. Rules that span several options are checked
 * after the last argument, so those options may come in any order, but a query takes the database
 * given before it and a column type belongs to the JSON data set before it. Output formats, sizes
 * and the help text are handled here too.
 */
#include "cli/commandline.h"

#include <cstring>

#include "cli/namepattern.h"
#include "data/columndataset.h"
#include "data/masterdetail.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace qz::cli {

namespace {

// One row serves three uses: finding the option by name, listing the valid names in an error
// message and printing the help. The pointers refer to string literals, so a row owns nothing.
struct OptionName {
  TQzRTFOption option;
  const char* name;
  const char* help;
};

// A report option without a row here cannot be set from the command line. A new row is enough to
// make it known to --option, --no-option, their error message and the help.
constexpr OptionName kOptionNames[] = {
    {eoGraphicsWmfCompatible, "eoGraphicsWmfCompatible", "pictures as Windows metafiles"},
    {eoGraphicsBinary, "eoGraphicsBinary", "picture data as raw bytes (on by default)"},
    {eoClearMissedFields, "eoClearMissedFields", "remove fields that cannot be filled, not copy them"},
    {eoDotAsColon, "eoDotAsColon", "read alias.field as alias:field (on by default)"},
    {eoNumericFormatClearZero, "eoNumericFormatClearZero", "write a formatted number of all zeros as nothing"},
    {eoKeepFrtfPar, "eoKeepFrtfPar", "keep the paragraph marks of merged RTF texts"},
    {eoProcessFormFields, "eoProcessFormFields", "look for report fields in the results of form fields"},
    {eoGraphicsKeepPngJpeg, "eoGraphicsKeepPngJpeg", "embed PNG and JPEG pictures as they are, not as metafiles"},
};

std::string OptionNameList() {
  std::string list;
  for (const OptionName& o : kOptionNames) {
    // The separator goes in front of each name but the first, so the list neither starts nor ends
    // with a comma.
    if (!list.empty()) list += ", ";
    list += o.name;
  }
  return list;
}

std::string OptionHelp() {
  std::string text;
  for (const OptionName& o : kOptionNames) {
    std::string line = "  " + std::string(o.name);
    // Pads the name so that the help texts start in column 27, in line with the rest of the help.
    // resize also shortens: with the two leading spaces a name may have 24 characters and still
    // keep a blank after it, which is just the length of eoNumericFormatClearZero.
    line.resize(27, ' ');
    text += line + o.help + "\n";
  }
  return text;
}

// Command-line text as the system's string; text that is not UTF-8 is refused, not patched.
String Text(const std::string& opt, const std::string& utf8) {
  try {
    return Utf8ToString(utf8, true);
  } catch (const EConvertError&) {
    // The conversion error knows nothing of the command line, so it is replaced by a usage error
    // that names the option. Callers that pass text through here need no UTF-8 check of their own.
    throw UsageError(opt + ": the text is not valid UTF-8");
  }
}

// Letter case does not count, as for every name in the template language.
TQzRTFOption OptionByName(const std::string& opt, const std::string& name) {
  for (const OptionName& o : kOptionNames)
    if (SameText(U(o.name), Text(opt, name))) return o.option;
  throw UsageError(opt + ": unknown report option '" + name + "' (valid: " + OptionNameList() + ")");
}

// "NAME=VALUE": the name (not empty) and everything after the first '='.
std::pair<std::string, std::string> SplitNameValue(const std::string& opt, const std::string& arg,
                                                    const char* valueWord) {
  // Only the first '=' separates, so the value may hold more of them: "Lines=SELECT * FROM lines
  // WHERE invoice = :Invoices.Id" gives the name "Lines" and the whole SQL after it.
  const size_t eq = arg.find('=');
  if (eq == std::string::npos)
    throw UsageError(opt + " expects NAME=" + valueWord + ", got '" + arg + "'");
  std::string name = arg.substr(0, eq);
  // Trimming serves this test only, so that a name of nothing but spaces is refused; the name is
  // returned as it was typed. The value may be empty, and each caller decides whether that is
  // allowed.
  if (Trim(Text(opt, name)).empty()) throw UsageError(opt + ": no NAME before '=' in '" + arg + "'");
  return {std::move(name), arg.substr(eq + 1)};
}

// A whole number in [min, max], through the platform's integer conversion.
int64_t ParseWholeNumber(const std::string& opt, const std::string& text, int64_t min, int64_t max) {
  int64_t value = 0;
  // Both limits are included. Callers cast the result to a narrower type without another test, so
  // the maximum they pass must fit that type: 65535 for a uint16_t, 255 for a uint8_t.
  if (!TryStrToInt64(Text(opt, text), value) || value < min || value > max)
    throw UsageError(opt + ": '" + text + "' is not a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max));
  return value;
}

// A number written with '.' as decimal separator, whatever the locale.
Extended ParseNumber(const std::string& opt, const std::string& name, const std::string& text) {
  // Made once, on the first call. Passing these settings explicitly keeps the user's locale out of
  // it: "12.5" means the same where the decimal separator is a comma.
  static const TFormatSettings dotSettings = TFormatSettings::EnUS();
  Extended value = 0;
  if (!TryStrToFloat(Text(opt, text), value, dotSettings))
    throw UsageError(opt + " " + name + ": '" + text +
                     "' is not a number (write it with '.' as decimal separator)");
  return value;
}

// Only these two lower-case spellings count; "True", "yes" and "1" are refused, although the names
// of report options may be written in any letter case.
bool ParseBoolean(const std::string& opt, const std::string& name, const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  throw UsageError(opt + " " + name + ": '" + text + "' is neither true nor false");
}

// YYYY-MM-DD[THH:MM:SS[.zzz]], every part with exactly its number of digits, and a real date/time.
DateValue ParseDate(const std::string& opt, const std::string& name, const std::string& text) {
  // Builds the exception but leaves the throwing to the caller, so that each refusal below reads
  // as a throw statement and all of them share one message.
  auto fail = [&]() -> UsageError {
    return UsageError(opt + " " + name + ": '" + text +
                      "' is not a date of the form YYYY-MM-DD[THH:MM:SS[.zzz]]");
  };
  // Reads exactly `digits` decimal digits from `pos`; a sign, a blank or the end of the text is
  // refused. With at most four digits asked for, the value cannot overflow an int.
  auto number = [&](size_t pos, size_t digits) {
    int value = 0;
    for (size_t i = pos; i < pos + digits; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') throw fail();
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto expect = [&](size_t pos, char c) {
    if (pos >= text.size() || text[pos] != c) throw fail();
  };
  const size_t n = text.size();
  // The three lengths are the three accepted forms: 10 for the date, 19 with the time, 23 with
  // milliseconds as well. As the fixed positions read below cover the whole length, nothing can
  // trail behind the date unnoticed.
  if (n != 10 && n != 19 && n != 23) throw fail();
  const int year = number(0, 4);
  expect(4, '-');
  const int month = number(5, 2);
  expect(7, '-');
  const int day = number(8, 2);
  DateValue result;
  // The digits alone do not make a date: 2023-02-30 passes the checks above and is refused here.
  if (!TryEncodeDate(year, month, day, result.value)) throw fail();
  // A bare date leaves ignoreTime at its default; only the path with a time changes it.
  if (n == 10) return result;

  expect(10, 'T');
  const int hour = number(11, 2);
  expect(13, ':');
  const int minute = number(14, 2);
  expect(16, ':');
  const int second = number(17, 2);
  int msec = 0;
  if (n == 23) {
    expect(19, '.');
    msec = number(20, 3);
  }
  // The time is a fraction of a day, 06:00 being 0.25. So 1899-12-31T06:00:00 becomes 1 + 0.25 =
  // 1.25, while 1899-12-29T06:00:00 becomes -1 - 0.25 = -1.25; adding there would give -0.75,
  // which is another day.
  TDateTime time = 0;
  if (!TryEncodeTime(hour, minute, second, msec, time)) throw fail();
  // Before 1899-12-30 the serial is negative and its time counts forward from midnight.
  result.value = result.value < 0 ? result.value - time : result.value + time;
  // Set for T00:00:00 as well, so a midnight that was typed stays distinct from a date given
  // without a time.
  result.ignoreTime = false;
  return result;
}

// A --where split at its colon. The condition stays whole, as "FIELD=DataSet.Field", because the
// data set takes it in that form.
struct WhereArg {
  std::string dataSet;
  std::string condition;
};

// "rtf", "pdf", "docx", "odt" in any letter case.
std::optional<OutputFormat> FormatByName(const std::string& name) {
  std::string lower;
  // Only A to Z are folded, by hand, so the result does not depend on the C locale. Other bytes
  // pass unchanged and then match none of the names.
  for (const char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "rtf") return OutputFormat::Rtf;
  if (lower == "pdf") return OutputFormat::Pdf;
  if (lower == "docx") return OutputFormat::Docx;
  if (lower == "odt") return OutputFormat::Odt;
  return std::nullopt;
}

// What the handlers share while the arguments are read. It refers to the CommandLine being filled
// and does not own it, so that object has to live longer than the state.
struct ParseState {
  explicit ParseState(CommandLine& commandLine) : cl(commandLine) {}
  CommandLine& cl;
  std::optional<std::string> database;  // of the last --db or --pg
  // Belongs to `database` and is set together with it: Query after --db, PgQuery after --pg. It
  // means nothing while `database` is empty.
  DataSetArg::Kind databaseKind = DataSetArg::Kind::Query;
  std::vector<WhereArg> wheres;         // tied to their data sets once every one is known
  // The options that only --each takes, kept until it is known whether --each was given.
  std::optional<std::string> each;
  // Spelled as typed, so that a message can say "-j needs --each" to someone who wrote -j. The
  // first one given is the one reported.
  std::vector<std::string> eachOnly;    // the names of those given
  // Collects the job count, the slice and the keep-going flag. It reaches the CommandLine only
  // when ApplyEach has accepted --each, so these values have no effect without it.
  EachArg eachArg;
  std::optional<std::string> toolOption;  // --check or --inspect, as given
  // Needed because the format in the CommandLine does not show whether it was asked for:
  // "--diagnostic-format human" without --check or --inspect is an error too.
  bool diagnosticFormatGiven = false;
};

// --check and --inspect: what the command does instead of writing a report.
void SetAction(ParseState& st, const std::string& opt, CommandLine::Action action) {
  // The same option twice is accepted; only the pair of --check and --inspect is refused, in
  // either order.
  if (st.toolOption && *st.toolOption != opt) throw UsageError(opt + " and " + *st.toolOption + " do not go together");
  st.toolOption = opt;
  st.cl.action = action;
}

// The options that only make sense with a report written, or with --check and --inspect.
void ApplyTool(ParseState& st) {
  const CommandLine& cl = st.cl;
  // --strict is not tested in this branch, since it also has a meaning when a report is written.
  if (!st.toolOption) {
    if (st.diagnosticFormatGiven) throw UsageError("--diagnostic-format needs --check or --inspect");
    return;
  }
  const std::string& tool = *st.toolOption;
  if (cl.output) throw UsageError(tool + " writes no report: leave out -o");
  // The list is tested as well as --each itself, so "--check -j 4" is refused with this message.
  // ApplyEach runs later and would otherwise ask for --each, which does not go with --check
  // either.
  if (st.each || !st.eachOnly.empty()) throw UsageError(tool + " does not go with --each");
  if (cl.format) throw UsageError(tool + " writes no report: leave out --to");
  if (cl.strict && cl.action == CommandLine::Action::Inspect) throw UsageError("--strict goes with --check, not --inspect");
}

using Handler = void (*)(ParseState&, const std::string& opt, const std::string& value);

// One spelling of an option. The handler is a plain function pointer, so the lambdas in the table
// cannot capture anything and all state passes through the ParseState.
struct OptionSpec {
  const char* name;
  bool takesValue;
  // Called with the spelling that was used, for messages, and with the value, which is empty when
  // the option takes none.
  Handler handle;
};

// Shared by --query, --csv and --json. For a query `rest` is the SQL, for the others it is the
// file name. `valueWord` appears only in the message about a missing '='.
void AddDataSet(ParseState& st, DataSetArg::Kind kind, const std::string& opt, const std::string& value,
                const char* valueWord) {
  auto [name, rest] = SplitNameValue(opt, value, valueWord);
  DataSetArg ds{kind, name, rest, {}, {}, {}, 0};
  if (kind == DataSetArg::Kind::Query) {
    // Tests whether a database was named, not whether its text is empty: the empty connection
    // string of --pg "" is a valid choice.
    if (!st.database) throw UsageError(opt + " " + name + ": no --db before it");
    if (rest.empty()) throw UsageError(opt + " " + name + ": empty SQL");
    // The kind passed in says only that this is a query; the last --db or --pg decides which sort.
    // Kind and database are copied now, so in "--db a --query X=... --pg b --query Y=..." X stays
    // with a and Y goes to b.
    ds.kind = st.databaseKind;
    ds.file = *st.database;
    ds.sql = rest;
  } else if (rest.empty()) {
    throw UsageError(opt + " " + name + ": no file name");
  }
  st.cl.dataSets.push_back(std::move(ds));
}

// "field=DataSet.Field", spaces around the names allowed.
bool IsMasterCondition(const std::string& opt, const std::string& condition) {
  const size_t eq = condition.find('=');
  if (eq == std::string::npos) return false;
  // Tests the form only. Whether the master data set exists is not looked up here, and the split
  // name is thrown away because the condition is kept as text.
  const String field = Trim(Text(opt, condition.substr(0, eq)));
  TQualifiedName master;
  return !field.empty() && SplitQualifiedName(Trim(Text(opt, condition.substr(eq + 1))), master);
}

void AddWhere(ParseState& st, const std::string& opt, const std::string& value) {
  // The first colon ends the data set's name. Its absence has to be tested before the condition is
  // cut out: npos + 1 is 0, so substr would then return the whole value as the condition.
  const size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0 || !IsMasterCondition(opt, value.substr(colon + 1)))
    throw UsageError(opt + " expects NAME:FIELD=DataSet.Field, got '" + value + "'");
  // Only noted here, so a --where may stand before the --csv or --json that it filters.
  st.wheres.push_back({value.substr(0, colon), value.substr(colon + 1)});
}

// "K/N" with 1 <= K <= N.
void SetSlice(ParseState& st, const std::string& opt, const std::string& value) {
  const size_t slash = value.find('/');
  int64_t k = 0, n = 0;
  // The slash is tested first, because substr(slash + 1) would start at 0 without one. With N at
  // most INT32_MAX and K at most N, the casts to int below lose nothing. "2/4" is accepted, "0/4"
  // and "5/4" are not.
  if (slash == std::string::npos || !TryStrToInt64(Text(opt, value.substr(0, slash)), k) ||
      !TryStrToInt64(Text(opt, value.substr(slash + 1)), n) || n < 1 || n > INT32_MAX || k < 1 || k > n)
    throw UsageError(opt + " expects K/N, the K-th of N slices (1 <= K <= N), got '" + value + "'");
  st.eachArg.sliceIndex = static_cast<int>(k);
  st.eachArg.sliceCount = static_cast<int>(n);
  st.eachOnly.push_back(opt);
}

void SetJobs(ParseState& st, const std::string& opt, const std::string& value) {
  st.eachArg.jobs = static_cast<int>(ParseWholeNumber(opt, value, 1, kMaxJobs));
  // Noted under the spelling used, so that ApplyEach can refuse it by that name when --each is
  // absent.
  st.eachOnly.push_back(opt);
}

void SetOutput(ParseState& st, const std::string& opt, const std::string& value) {
  // "-" passes, as it stands for standard output; only ApplyEach refuses it. A later -o replaces
  // an earlier one.
  if (value.empty()) throw UsageError(opt + ": empty file name");
  st.cl.output = value;
}

// An alias is a row of its own with the same behaviour. Handlers run in the order of the
// arguments, so for options holding a single value the last one given wins, while variables, data
// sets and report options add up. -h, --help, --version and "--" have no row, because
// ParseCommandLine deals with them before it looks here.
const OptionSpec kOptions[] = {
    {"-o", true, SetOutput},
    {"--output", true, SetOutput},
    {"--var", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       // The C++ type stored beside the name is what tells the four sorts of variable apart: a
       // String here, a number, a bool or a DateValue in the options below. The text may be empty.
       auto [name, text] = SplitNameValue(opt, v, "TEXT");
       st.cl.variables.push_back({name, Text(opt, text)});
     }},
    {"--num", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       auto [name, text] = SplitNameValue(opt, v, "NUMBER");
       st.cl.variables.push_back({name, ParseNumber(opt, name, text)});
     }},
    {"--bool", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       auto [name, text] = SplitNameValue(opt, v, "true|false");
       st.cl.variables.push_back({name, ParseBoolean(opt, name, text)});
     }},
    {"--date", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       auto [name, text] = SplitNameValue(opt, v, "YYYY-MM-DD[THH:MM:SS[.zzz]]");
       st.cl.variables.push_back({name, ParseDate(opt, name, text)});
     }},
    {"--db", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       if (v.empty()) throw UsageError(opt + ": empty file name");
       st.database = v;
       // Has to be set even though it is the initial value, since an earlier --pg may have changed
       // it.
       st.databaseKind = DataSetArg::Kind::Query;
     }},
    {"--pg", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       st.database = v;  // empty: libpq's defaults (PGHOST, PGDATABASE, ...)
       st.databaseKind = DataSetArg::Kind::PgQuery;
     }},
    {"--timeout", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       // Held once for the whole command and copied to the PostgreSQL data sets when all arguments
       // are read, so it also applies to a --query that came before it.
       st.cl.timeoutSeconds = static_cast<int>(ParseWholeNumber(opt, v, 1, 86400));
     }},
    {"--max-picture-pixels", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       st.cl.maxPicturePixels = static_cast<uint64_t>(ParseWholeNumber(opt, v, 1, kMaxPicturePixels));
     }},
    {"--query", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       AddDataSet(st, DataSetArg::Kind::Query, opt, v, "SQL");
     }},
    {"--csv", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       AddDataSet(st, DataSetArg::Kind::Csv, opt, v, "FILE");
     }},
    {"--json", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       AddDataSet(st, DataSetArg::Kind::Json, opt, v, "FILE");
     }},
    {"--json-type", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       auto [column, type] = SplitNameValue(opt, v, "TYPE");
       // The emptiness test must come first, because back() on an empty vector is undefined. Any
       // other data set between the --json and this option breaks the link and is refused.
       if (st.cl.dataSets.empty() || st.cl.dataSets.back().kind != DataSetArg::Kind::Json)
         throw UsageError(opt + " must follow the --json it declares a column of");
       // The lookup only proves that the type name is known. The name itself is stored, and a
       // second declaration of the same column replaces the first.
       TFieldType ignored;
       if (!FieldTypeByName(type, ignored))
         throw UsageError(opt + ": unknown type '" + type + "' (known: " + FieldTypeNames() + ")");
       st.cl.dataSets.back().columnTypes[column] = type;
     }},
    {"--option", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       // Turning on and turning off go to the same list, told apart by the flag, so the order in
       // which they were given is not lost.
       st.cl.options.emplace_back(OptionByName(opt, v), true);
     }},
    {"--no-option", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       st.cl.options.emplace_back(OptionByName(opt, v), false);
     }},
    {"--lang", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       st.cl.lang = static_cast<uint16_t>(ParseWholeNumber(opt, v, 0, 65535));
     }},
    {"--charset", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       st.cl.charset = static_cast<uint8_t>(ParseWholeNumber(opt, v, 0, 255));
     }},
    {"--codepage", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       const int page = static_cast<int>(ParseWholeNumber(opt, v, 1, 65535));
       try {
         // Called for its exception alone: a code page that cannot be had is reported now as a
         // usage error, not later in the middle of a report.
         TCodePage::Get(page);
       } catch (const EConvertError&) {
         throw UsageError(opt + ": code page " + v + " is not known to this system's iconv");
       }
       st.cl.codePage = page;
     }},
    {"--locale", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       if (v.empty()) throw UsageError(opt + ": empty locale name");
       st.cl.locale = v;
     }},
    {"--unicode", false, [](ParseState& st, const std::string&, const std::string&) {
       st.cl.unicode = true;
     }},
    {"--true", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       st.cl.trueText = Text(opt, v);
     }},
    {"--false", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       st.cl.falseText = Text(opt, v);
     }},
    {"--where", true, AddWhere},
    {"--to", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       // When --to is absent the format stays empty, which FormatOfOutput takes as the request to
       // go by the file's extension.
       const std::optional<OutputFormat> format = FormatByName(v);
       if (!format) throw UsageError(opt + ": unknown format '" + v + "' (valid: rtf, pdf, docx, odt)");
       st.cl.format = format;
     }},
    {"--each", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       if (Trim(Text(opt, v)).empty()) throw UsageError(opt + ": empty data set name");
       st.each = v;
     }},
    {"-j", true, SetJobs},
    {"--jobs", true, SetJobs},
    {"--keep-going", false, [](ParseState& st, const std::string& opt, const std::string&) {
       st.eachArg.keepGoing = true;
       st.eachOnly.push_back(opt);
     }},
    {"--slice", true, SetSlice},
    {"--force", false, [](ParseState& st, const std::string&, const std::string&) { st.cl.force = true; }},
    {"--max-output", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       const std::optional<int64_t> size = ParseSize(v);
       // ParseSize accepts 0, so the lower limit is enforced here. "200M" arrives as 200 * 1048576
       // = 209715200 bytes.
       if (!size || *size < 1) throw UsageError(opt + ": expected a size such as 4096, 200M or 4G, got \"" + v + "\"");
       st.cl.maxOutputBytes = *size;
     }},
    {"--max-time", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       // The upper limit is thirty days in seconds, 2592000, which fits an int.
       st.cl.maxTimeSeconds = static_cast<int>(ParseWholeNumber(opt, v, 1, 86400 * 30));
     }},
    {"--convert-timeout", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       st.cl.convertTimeoutSeconds = static_cast<int>(ParseWholeNumber(opt, v, 1, 86400));
     }},
    {"--check", false, [](ParseState& st, const std::string& opt, const std::string&) { SetAction(st, opt, CommandLine::Action::Check); }},
    {"--inspect", false, [](ParseState& st, const std::string& opt, const std::string&) { SetAction(st, opt, CommandLine::Action::Inspect); }},
    {"--strict", false, [](ParseState& st, const std::string&, const std::string&) { st.cl.strict = true; }},
    {"--diagnostic-format", true, [](ParseState& st, const std::string& opt, const std::string& v) {
       if (v == "human") st.cl.diagnosticFormat = DiagnosticFormat::Human;
       else if (v == "json") st.cl.diagnosticFormat = DiagnosticFormat::Json;
       else throw UsageError(opt + ": unknown format '" + v + "' (valid: human, json)");
       st.diagnosticFormatGiven = true;
     }},
    {"-q", false, [](ParseState& st, const std::string&, const std::string&) { st.cl.quiet = true; }},
    {"--quiet", false, [](ParseState& st, const std::string&, const std::string&) { st.cl.quiet = true; }},
};

const OptionSpec* FindOption(const std::string& name) {
  // Compares whole names with letter case: neither "--OUTPUT" nor the abbreviation "--out" is
  // found. The pointer refers to the static table and stays valid.
  for (const OptionSpec& entry : kOptions)
    if (name == entry.name) return &entry;
  return nullptr;
}

// The first data set of that name in any letter case, or null. The pointer leads into the vector,
// so it must not be kept while data sets are still being added. `opt` is used only for the message
// about text that is not UTF-8.
DataSetArg* FindDataSet(CommandLine& cl, const std::string& opt, const std::string& name) {
  for (DataSetArg& ds : cl.dataSets)
    if (SameText(Text(opt, ds.name), Text(opt, name))) return &ds;
  return nullptr;
}

// The data sets whose fields a query names as parameters (":DataSet.Field").
std::vector<std::string> QueryMasters(const std::string& sql) {
  std::vector<std::string> masters;
  // The function is used for its callback, which sees each reference in turn; the rewritten SQL it
  // returns is dropped. The "?" is there because the callback has to supply some replacement. A
  // master named twice is listed twice.
  ReplaceMasterReferences(sql, [&](const TQualifiedName& name) {
    masters.push_back(StringToUtf8(name.DataSet));
    return std::string("?");
  });
  return masters;
}

// Ties each --where to its data set: a file's records are filtered; a query names its master
// fields in its SQL instead.
void ApplyWheres(ParseState& st) {
  for (const WhereArg& where : st.wheres) {
    DataSetArg* ds = FindDataSet(st.cl, "--where", where.dataSet);
    if (!ds)
      throw UsageError("--where " + where.dataSet + ":" + where.condition + ": there is no data set " + where.dataSet +
                       " (give it with --csv or --json)");
    if (IsQuery(ds->kind)) {
      // Turns the condition into the SQL to write instead: "invoice=Invoices.Id" is shown as
      // "WHERE invoice = :Invoices.Id". The '=' is certain to be found, as AddWhere refuses
      // conditions without one.
      const size_t eq = where.condition.find('=');
      throw UsageError("--where " + where.dataSet + ":" + where.condition + ": " + ds->name +
                       " is a query; name the master field in its SQL instead (... WHERE " +
                       where.condition.substr(0, eq) + " = :" + where.condition.substr(eq + 1) + ")");
    }
    // Several --where options for one data set add up here, and all of them must hold for a
    // record.
    ds->masterFilters.push_back(where.condition);
  }
}

// --each and the options that only it takes.
void ApplyEach(ParseState& st) {
  CommandLine& cl = st.cl;
  if (!st.each) {
    if (!st.eachOnly.empty()) throw UsageError(st.eachOnly.front() + " needs --each");
    return;
  }
  const std::string& name = *st.each;
  const DataSetArg* ds = FindDataSet(cl, "--each", name);
  if (!ds) throw UsageError("--each " + name + ": there is no data set " + name + " (give it with --query, --csv or --json)");
  // A file's masters are its --where conditions, so ApplyWheres must have run before; otherwise a
  // filtered file would look independent and be accepted. A query's masters are found in its SQL.
  std::vector<std::string> masters = ds->masterFilters;
  if (masters.empty() && IsQuery(ds->kind)) masters = QueryMasters(ds->sql);
  if (!masters.empty())
    throw UsageError("--each " + name + ": " + ds->name +
                     " follows another data set; --each takes a data set that follows none");
  if (!cl.output)
    throw UsageError("--each needs -o with a name pattern, e.g. -o 'out/doc-{" + ds->name + ".Id}.rtf'");
  if (*cl.output == "-") throw UsageError("--each writes one file per record: -o - cannot take them");
  const NamePattern pattern(*cl.output);
  // Each file name is made from one record of the --each data set, so a placeholder for any other
  // data set is refused before work starts. The comparison ignores letter case.
  for (const NamePattern::Field& field : pattern.Fields())
    if (!SameText(Text("-o", field.dataSet), Text("--each", ds->name)))
      throw UsageError("output name pattern " + *cl.output + ": {" + field.dataSet + "." + field.field +
                       "} is not a field of " + ds->name + ", the data set of --each");
  // Takes the spelling from the data set's own option, not the one typed after --each, which may
  // differ in letter case.
  st.eachArg.dataSet = ds->name;
  cl.each = st.eachArg;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  ParseState st{cl};
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The length test makes "-" a positional argument, meaning standard input, and lets an empty
    // argument through to its own message below. After "--" everything is positional, so a
    // template may be called "-draft.rtf".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      // Returns at once: later arguments are not read, and a missing template is no error. A
      // mistake in an earlier argument has already been thrown.
      cl.action = CommandLine::Action::Help;
      return cl;
    }
    if (arg == "--version") {
      cl.action = CommandLine::Action::Version;
      return cl;
    }
    // Long options also take their value as --name=value, short ones as -jVALUE.
    std::string name = arg;
    std::optional<std::string> attached;
    if (arg.compare(0, 2, "--") == 0) {
      // Only the first '=' counts, so "--var=NAME=TEXT" gives the option "--var" and the value
      // "NAME=TEXT".
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
      }
    } else if (const OptionSpec* shortOption = FindOption(arg.substr(0, 2));
               arg.size() > 2 && shortOption && shortOption->takesValue) {
      // "-j4" becomes "-j" with the value "4". This applies only to short options that take a
      // value; "-qx" keeps its full name and is reported as unknown.
      name = arg.substr(0, 2);
      attached = arg.substr(2);
    }
    const OptionSpec* entry = FindOption(name);
    if (!entry) throw UsageError("unknown option '" + name + "'");
    std::string value;
    if (entry->takesValue) {
      // A separate value is refused only when it begins with two dashes, so "-o -" and negative
      // numbers work. A value that does begin with "--" has to be attached, as in "--true=--yes".
      if (attached) {
        value = *attached;
      } else {
        // An option in the value's place means the value was forgotten.
        if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0)
          throw UsageError("option '" + name + "' needs a value");
        // Moves the loop past the value, which would otherwise be read again as an argument of its
        // own.
        value = argv[++i];
      }
    } else if (attached) {
      throw UsageError("option '" + name + "' takes no value");
    }
    entry->handle(st, name, value);
  }

  if (positional.empty()) throw UsageError("no template given");
  if (positional.size() > 1) throw UsageError("unexpected argument '" + positional[1] + "'");
  if (positional[0].empty()) throw UsageError("empty template file name");
  cl.templatePath = positional[0];
  ApplyWheres(st);
  ApplyTool(st);
  ApplyEach(st);
  // Runs after everything else so that the position of --timeout does not matter. SQLite queries
  // and files do not get the limit.
  for (DataSetArg& ds : cl.dataSets)
    if (ds.kind == DataSetArg::Kind::PgQuery) ds.timeoutSeconds = cl.timeoutSeconds;
  return cl;
}

OutputFormat FormatOfOutputName(const std::string& name) {
  const size_t dot = name.rfind('.');
  // A '/' after the last dot means the dot belongs to a folder: "out.d/report" has no extension
  // and is RTF. A name without a dot and an unknown extension such as ".doc" also give RTF, while
  // "x.PDF" gives PDF.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return OutputFormat::Rtf;
  const std::optional<OutputFormat> format = FormatByName(name.substr(dot + 1));
  return format ? *format : OutputFormat::Rtf;
}

OutputFormat FormatOfOutput(const CommandLine& cl, const std::string& output) {
  // An explicit --to wins over the extension, so "--to pdf -o report.doc" writes a PDF.
  return cl.format ? *cl.format : FormatOfOutputName(output);
}

std::string FormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::Rtf: return "RTF";
    case OutputFormat::Pdf: return "PDF";
    case OutputFormat::Docx: return "DOCX";
    case OutputFormat::Odt: return "ODT";
  }
  // Reached only by a value that is none of the enumerators; each of those returns above.
  return "";
}

std::string UsageLine() {
  return "usage: qzrtf TEMPLATE [-o OUTPUT] [OPTIONS]   ('qzrtf --help' lists the options)\n";
}

std::string HelpText() {
  // The option descriptions are written by hand, as kOptions holds no help texts: a new row there
  // needs its lines here. The limits for jobs and pixels are inserted from their constants, and
  // the report options come from their table, so those parts follow a change by themselves.
  return "usage: qzrtf TEMPLATE [-o OUTPUT] [OPTIONS]\n"
         "       qzrtf --check|--inspect TEMPLATE [OPTIONS]\n"
         "\n"
         "Fills the RTF template TEMPLATE with report variables and data sets and writes the\n"
         "report to OUTPUT (default: outfile.doc). '-' as TEMPLATE reads the template from\n"
         "standard input; '-' as OUTPUT writes the report to standard output.\n"
         "\n"
         "Report variables (\\NAME\\ in the template):\n"
         "  --var NAME=TEXT          a text\n"
         "  --num NAME=NUMBER        a number, '.' as decimal separator (12.5, -3, 1e6)\n"
         "  --bool NAME=true|false   a Boolean\n"
         "  --date NAME=YYYY-MM-DD[THH:MM:SS[.zzz]]\n"
         "                           a date, or a date and time\n"
         "\n"
         "Data sets (\\A:FIELD\\, \\B:FIELD\\, ... in the order given, or \\NAME:FIELD\\):\n"
         "  --db FILE                an SQLite database for the --query options after it\n"
         "  --pg CONNINFO            a PostgreSQL connection string or URI for the --query options\n"
         "                           after it, e.g. --pg 'host=db.example.com dbname=shop user=report'\n"
         "                           (the password from PGPASSWORD or ~/.pgpass, not on the command line)\n"
         "  --query NAME=SQL         the rows of SQL run on the database of the last --db or --pg; a\n"
         "                           parameter :DataSet.Field takes that field of the other data set's\n"
         "                           current record, and the query runs again whenever that record\n"
         "                           changes:\n"
         "                           --query 'Lines=SELECT * FROM lines WHERE invoice = :Invoices.Id'\n"
         "  --timeout SECONDS        cancel a PostgreSQL query that runs longer, and give up connecting\n"
         "                           to or waiting for a server that does not answer (default: no limit)\n"
         "  --csv NAME=FILE          a CSV file, field names in its first line (name or name:type)\n"
         "  --json NAME=FILE         a JSON file holding an array of flat objects\n"
         "  --json-type COLUMN=TYPE  declares a column of the --json before it (date, datetime, ...)\n"
         "  --where NAME:FIELD=DataSet.Field\n"
         "                           keeps only the records of the --csv or --json NAME whose FIELD\n"
         "                           equals that field of the other data set's current record\n"
         "                           (--where 'Lines:invoice=Invoices.Id'; several must all hold)\n"
         "\n"
         "Output:\n"
         "  -o, --output OUTPUT      the file to write ('-': standard output)\n"
         "  --to FORMAT              rtf, pdf, docx or odt (default: by the extension of OUTPUT,\n"
         "                           .pdf, .docx or .odt, else rtf); PDF, DOCX and ODT are made from\n"
         "                           the RTF by LibreOffice (soffice on PATH, or the program that\n"
         "                           $QZRTF_SOFFICE names) in headless mode\n"
         "  --force                  replace an output file that is read-only (else refused, as by\n"
         "                           cp: \"Permission denied\")\n"
         "  --convert-timeout SECONDS\n"
         "                           the time LibreOffice has for each document it converts (default\n"
         "                           120); when it is up, LibreOffice is ended and the document fails\n"
         "  --max-output SIZE        a document that grows larger than SIZE bytes (K, M, G: binary\n"
         "                           multiples) stops with an error and leaves nothing (default 4G)\n"
         "  --max-time SECONDS       the whole run stops with an error and leaves nothing when it\n"
         "                           takes longer (default: no limit)\n"
         "  -q, --quiet              no progress line (shown on a terminal when a run takes longer\n"
         "                           than a second)\n"
         "\n"
         "One document per record:\n"
         "  --each NAME              renders the template once for each record of NAME, that record\n"
         "                           the only one NAME holds, into the file that OUTPUT names as a\n"
         "                           pattern: {NAME.FIELD} is the record's field (characters that\n"
         "                           cannot stand in a file name become _), {{ and }} are braces\n"
         "                           (-o 'out/invoice-{Invoices.No}.pdf')\n"
         "  -j, --jobs N             documents made at once, each in a process of its own\n"
         "                           (1.." + std::to_string(kMaxJobs) + ", default: one per core)\n"
         "  --keep-going             go on after a document failed (default: start no other)\n"
         "  --slice K/N              only the K-th of N equal slices of NAME's records, so that N\n"
         "                           machines can share the work\n"
         "\n"
         "Finding mistakes (no report is written):\n"
         "  --check                  compiles the template and lists every problem it finds, each with\n"
         "                           its place (file:line:column, paragraph, field); with data options\n"
         "                           also what a run would silently get wrong (a field, data set or\n"
         "                           variable that the data lacks, an empty scan without noeof, ...).\n"
         "                           Exit status 0 clean, 1 errors, 3 only warnings\n"
         "  --inspect                prints the template's blocks and fields and the data sets,\n"
         "                           fields, variables and functions it uses\n"
         "  --diagnostic-format human|json\n"
         "                           how --check and --inspect print (default human; json: --check\n"
         "                           one object a line, --inspect one document)\n"
         "  --strict                 with --check: warnings count as errors; with a report: a field\n"
         "                           written back unfilled or a picture that cannot be loaded fails it\n"
         "\n"
         "Settings:\n"
         "  --option NAME            turn a report option on (see below)\n"
         "  --no-option NAME         turn a report option off\n"
         "  --lang N                 language id written with every value (0..65535, default 0)\n"
         "  --charset N              character set declared for every font (0..255; default: each\n"
         "                           font keeps its own)\n"
         "  --codepage N             code page of the template bytes (default: the template's own\n"
         "                           \\ansicpgN, else 1252)\n"
         "  --locale NAME            conventions for numbers and dates, e.g. de_DE\n"
         "                           (default: from LC_ALL, LC_NUMERIC, LC_TIME, LANG)\n"
         "  --unicode                write characters beyond Latin-1 as Unicode escapes\n"
         "  --max-picture-pixels N   a bitmap of more pixels (width x height) ends the report with an\n"
         "                           error (1.." + std::to_string(kMaxPicturePixels) + ", default " +
         std::to_string(TPicture::DefaultMaxPixels) + ")\n"
         "  --true TEXT              text of a true Boolean (default True)\n"
         "  --false TEXT             text of a false Boolean (default False)\n"
         "  -h, --help               show this help\n"
         "  --version                show the version\n"
         "\n"
         "Report options:\n" +
         OptionHelp() +
         "\n"
         "Long options also take their value as --name=value, short ones as -j4.\n"
         "Exit status: 0 success, 1 the report or a document of --each failed (message on stderr),\n"
         "2 a usage error, 3 --check found only warnings, 128+N when ended by signal N. A report that\n"
         "fails leaves no file.\n";
}

std::optional<int64_t> ParseSize(const std::string& text) {
  // The first character has to be a digit, because stoll itself would accept leading blanks and a
  // sign.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  size_t used = 0;
  int64_t value = 0;
  try {
    // `used` receives the number of characters that belong to the number. Digits too large for 64
    // bits raise an exception, which counts as an invalid size.
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  int shift = 0;
  // Exactly one character may follow the number. "4G" leaves one and gets the shift 30, so 4
  // becomes 4294967296; "4GB" and "12.5" leave two and are refused, and a plain "4096" keeps the
  // shift 0.
  if (used + 1 == text.size()) {
    switch (text[used]) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: return std::nullopt;
    }
  } else if (used != text.size()) {
    return std::nullopt;
  }
  // Tested before shifting, since the shifted value could overflow. With G the largest number
  // allowed is 8589934591, which is INT64_MAX shifted right by 30.
  if (value > (INT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace qz::cli
