/*
 * Tests the named variables of a report, kept as "name=value" text lines in a list, with a data
 * type held in an object attached to the line. Values go in through CreateVar, through an accessor
 * or straight into the list, and the tests then check the raw lines, the types and what the
 * accessors read back. An accessor works on a line found by name, or in local mode on a value of
 * its own. List positions count from 0 while variable numbers count from 1, with 0 meaning not
 * found. The last parts cover the binary form of the types and the ownership of the type objects.
 */
#include "values/variables.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "common/conscom.h"
#include "support/expect_message.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/streams.h"
#include "settings_guard.h"
#include "values/reportvars.h"

namespace qz {
namespace {

using test::MessageOf;

// A report's variables with its two Boolean texts, en-US settings pinned.
class ReportVarsTest : public ::testing::Test {
protected:
  // Declared first so that the settings are pinned before vars_ is built: an accessor takes the
  // default format settings when it is created.
  test::PinnedSettings pinned_;
  // vars_ works with these two strings themselves, so a test that assigns them later changes what
  // the next CreateVar or SetAsBoolean stores. They must be declared before vars_ and outlive it.
  String trueValue_ = u"True";
  String falseValue_ = u"False";
  TQzReportVars vars_{trueValue_, falseValue_};

  // Returns the raw stored lines, which shows the spelling of the name and the locale-free value
  // text that the accessors would hide.
  std::vector<String> Lines() const {
    std::vector<String> lines;
    for (int i = 0; i < vars_.VarList().Count(); ++i) lines.push_back(vars_.VarList().Strings(i));
    return lines;
  }
  // Goes through variable numbers, so it runs from 1 to Count() where Lines() runs from 0 to
  // Count() - 1. Element 0 of both results still belongs to the same line.
  std::vector<TQzDataType> Types() const {
    std::vector<TQzDataType> types;
    for (int i = 1; i <= vars_.VarList().Count(); ++i) types.push_back(vars_.GetVarTypeByNumber(i));
    return types;
  }
};

TEST_F(ReportVarsTest, CreateVarStoresEachValueInItsTextForm) {
  // The time part has 250 milliseconds so that the stored text shows them, and so that the
  // date-only form below has something to drop.
  const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(13, 45, 30, 250);
  vars_.CreateVar(u"s", u"a=b=c");  // only the first '=' separates name and value
  vars_.CreateVar(u"  Total  ", String(u"12"));
  vars_.CreateVar(u"yes", true);
  vars_.CreateVar(u"no", false);
  vars_.CreateVar(u"d", 1.5);
  vars_.CreateVar(u"e", -2.25L);
  // The third argument selects the form: true stores the date alone, false adds the time down to
  // milliseconds. Both get the type qzdtDateTime.
  vars_.CreateVar(u"day", when, true);
  vars_.CreateVar(u"moment", when, false);
  // The narrow overload takes UTF-8: the two bytes C3 A9 become the one character U+00E9 in the
  // line.
  vars_.CreateVar("utf8", "\xC3\xA9");
  EXPECT_EQ(Lines(), (std::vector<String>{u"s=a=b=c", u"Total=12", u"yes=True", u"no=False",
                                          u"d=1.5", u"e=-2.25", u"day={2024-03-05}",
                                          u"moment={2024-03-05,13:45:30:250}", u"utf8=\u00E9"}));
  EXPECT_EQ(Types(), (std::vector<TQzDataType>{qzdtString, qzdtString, qzdtBoolean, qzdtBoolean,
                                               qzdtNumber, qzdtNumber, qzdtDateTime, qzdtDateTime,
                                               qzdtString}));
  EXPECT_EQ(vars_.VarByName(u"s").AsString(), u"a=b=c");
  EXPECT_EQ(vars_.GetVarByNumber(1), u"a=b=c");
}

TEST_F(ReportVarsTest, BooleansUseTheReportTextsUnlessTheyAreEqual) {
  trueValue_ = u"Yes";
  falseValue_ = u"No";
  vars_.CreateVar(u"a", true);
  vars_.CreateVar(u"b", false);
  // Both texts are now "Yes", which could not tell true from false, so the two variables that
  // follow are stored as True and False. Lines written earlier keep their texts.
  falseValue_ = u"Yes";
  vars_.CreateVar(u"c", true);
  vars_.CreateVar(u"d", false);
  EXPECT_EQ(Lines(), (std::vector<String>{u"a=Yes", u"b=No", u"c=True", u"d=False"}));
}

TEST_F(ReportVarsTest, NamesAreUniqueWithoutRegardToCaseOrSurroundingSpaces) {
  vars_.CreateVar(u"Total", u"1");
  // The name is checked whatever the type of the new value, and before anything is added. The
  // message quotes the name as it was passed, which is why " total " below shows its own spaces
  // inside the sentence.
  EXPECT_EQ(MessageOf<EIOError>([&] { vars_.CreateVar(u"TOTAL", 2.0); }),
            u"Can't add report variable TOTAL - variable already exists");
  EXPECT_EQ(MessageOf<EIOError>([&] { vars_.CreateVar(u" total ", true); }),
            u"Can't add report variable  total  - variable already exists");
  EXPECT_EQ(Lines(), std::vector<String>{u"Total=1"});

  EXPECT_EQ(vars_.VarByName(u"total").AsString(), u"1");
  vars_.VarByName(u"total").SetAsString(u"2");  // the line takes the accessor's spelling
  EXPECT_EQ(Lines(), std::vector<String>{u"total=2"});
}

TEST_F(ReportVarsTest, LookupComparesTheUntrimmedNameBeforeTheFirstEquals) {
  TQzVarList& list = vars_.VarList();
  // Lines added straight to the list bypass the trimming and the uniqueness check of CreateVar, so
  // the list can hold an empty name, a line without '=', a padded name and two names that differ
  // in case alone.
  list.Add(u"=orphan");
  list.Add(u"noequals");
  list.Add(u" padded =1");
  list.Add(u"Name=");
  list.Add(u"name=second");
  // The first line has an empty name, yet looking up an empty name finds nothing.
  EXPECT_EQ(vars_.GetVarNumber(u""), 0);
  EXPECT_EQ(vars_.GetVarNumber(u"noequals"), 0);
  EXPECT_EQ(vars_.GetVarNumber(u"padded"), 0);
  EXPECT_EQ(vars_.GetVarNumber(u" PADDED "), 3);
  EXPECT_EQ(vars_.GetVarNumber(u"NAME"), 4);  // the first equal line wins
  // A line with an empty name reads as empty by number too, so "orphan" is not returned as a
  // value.
  EXPECT_EQ(vars_.GetVarByNumber(1), u"");
  EXPECT_EQ(vars_.GetVarByNumber(2), u"");
  EXPECT_EQ(vars_.GetVarByNumber(4), u"");
  EXPECT_EQ(vars_.GetVarByNumber(5), u"second");
  EXPECT_EQ(vars_.GetVarTypeByNumber(5), qzdtUnknown);  // a line without type object
  // With five lines, number 6 is past the end and throws, whereas lines that exist but hold no
  // usable pair merely read as empty.
  EXPECT_THROW(vars_.GetVarByNumber(6), EListError);
}

TEST_F(ReportVarsTest, VarByNameReturnsOneSharedAccessor) {
  vars_.CreateVar(u"a", u"1");
  vars_.CreateVar(u"b", u"2");
  // The second call gives the same object another name, so the first reference then reads "b" as
  // well. Code that needs two variables at once must create its own TQzReportVariable objects, as
  // later tests do.
  TQzReportVariable& first = vars_.VarByName(u"a");
  TQzReportVariable& second = vars_.VarByName("b");
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.AsString(), u"2");
  EXPECT_FALSE(first.Local());
}

// An accessor finds its line once and keeps it while the list stays as it was: every change of the
// lines by the host sends it looking again.
TEST_F(ReportVarsTest, AnAccessorFollowsItsLineThroughChangesOfTheList) {
  // One way for the host to alter the list behind an accessor that has already found its line.
  struct Case {
    const char* name;
    std::function<void(TQzVarList&)> change;
    const char16_t* read;  // what Total reads after the change; nullptr: no such variable
    std::vector<String> linesAfterStore;  // after Total is set to 2.5
  };
  const Case cases[] = {
      {"a line inserted before", [](TQzVarList& l) { l.Insert(0, u"x=9"); }, u"1.5", {u"x=9", u"a=1", u"Total=2.5"}},
      {"an earlier line of the same name", [](TQzVarList& l) { l.Insert(0, u"TOTAL=7"); }, u"7",
       {u"Total=2.5", u"a=1", u"Total=1.5"}},
      {"the line before deleted", [](TQzVarList& l) { l.Delete(0); }, u"1.5", {u"Total=2.5"}},
      {"lines exchanged", [](TQzVarList& l) { l.SetText(u"Total=4\r\na=1"); }, u"4", {u"Total=2.5", u"a=1"}},
      {"the line renamed", [](TQzVarList& l) { l.SetStrings(1, u"Other=3"); }, nullptr, {}},
      {"the line renamed in place", [](TQzVarList& l) { String s = u"Other=3"; l.SwapStrings(1, s); }, nullptr, {}},
      {"the line removed by value", [](TQzVarList& l) { l.SetValues(u"Total", u""); }, nullptr, {}},
      {"the list cleared", [](TQzVarList& l) { l.Clear(); }, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vars_.ClearVars();
    vars_.CreateVar(u"a", u"1");
    vars_.CreateVar(u"Total", 0.0);
    // An accessor of the test's own, not the shared one from VarByName, so no other lookup can
    // rename it between the steps.
    TQzReportVariable total(&vars_);
    total.SetVarName(u"Total");
    // Writing and reading before the change makes the accessor find its line. Without this the
    // later read would be a first lookup and would not show whether a kept position is given up.
    total.SetAsFloat(1.5);
    EXPECT_EQ(total.AsFloat(), 1.5L);
    c.change(vars_.VarList());
    // When the name is gone, both reading and writing must fail. A store to the remembered
    // position would overwrite "Other=3" in the renaming cases.
    if (!c.read) {
      EXPECT_EQ(MessageOf<EIOError>([&] { total.AsString(); }), u"Get variable: report variable not found: Total");
      EXPECT_EQ(MessageOf<EIOError>([&] { total.SetAsFloat(2.5); }), u"Set variable: report variable not found: Total");
      continue;
    }
    EXPECT_EQ(total.AsString(), c.read);
    // A store after the change must land on the line that was just read, and the read at the end
    // must see it there.
    total.SetAsFloat(2.5);
    EXPECT_EQ(Lines(), c.linesAfterStore);
    EXPECT_EQ(total.AsFloat(), 2.5L);
  }
}

// Another name, or the same accessor over another report's list, is looked up afresh.
TEST_F(ReportVarsTest, AnAccessorGivenAnotherNameOrListLooksAgain) {
  vars_.CreateVar(u"a", u"1");
  vars_.CreateVar(u"b", u"2");
  TQzReportVariable v(&vars_);
  v.SetVarName(u"b");
  EXPECT_EQ(v.AsString(), u"2");
  v.SetVarName(u"a");
  EXPECT_EQ(v.AsString(), u"1");
  // ChangeVarName renames the line in the list, "a=1" becoming "c=1", while SetVarName merely
  // points the accessor at another line.
  v.ChangeVarName(u"c");
  v.SetAsString(u"3");
  EXPECT_EQ(Lines(), (std::vector<String>{u"c=3", u"b=2"}));
  TQzReportVars other{trueValue_, falseValue_};
  other.CreateVar(u"x", u"0");
  // "c" is the first line in vars_ but the second one here, so an accessor that kept its old
  // position would read "0" from "x" instead of "9".
  other.CreateVar(u"c", u"9");
  v.Reset(&other);
  v.SetVarName(u"c");
  EXPECT_EQ(v.AsString(), u"9");
}

TEST_F(ReportVarsTest, FreeVarAndClearVars) {
  vars_.CreateVar(u"a", u"1");
  vars_.CreateVar(u"b", u"2");
  // Freeing an unknown name does nothing and raises no error; the names that do exist are matched
  // without regard to case.
  vars_.FreeVar(u"nope");
  EXPECT_EQ(Lines().size(), 2u);
  vars_.FreeVar(u"A");
  EXPECT_EQ(Lines(), std::vector<String>{u"b=2"});
  // The type moves up together with its line when the line before it is removed.
  EXPECT_EQ(vars_.GetVarTypeByNumber(1), qzdtString);
  // ClearVars also empties the name of the shared accessor. The reference stays usable, but its
  // error message then ends with an empty name.
  TQzReportVariable& kept = vars_.VarByName(u"b");
  vars_.ClearVars();
  EXPECT_EQ(vars_.VarList().Count(), 0);
  EXPECT_EQ(kept.Name(), u"");
  EXPECT_EQ(MessageOf<EIOError>([&] { kept.AsString(); }),
            u"Get variable: report variable not found: ");
}

// One accessor operation together with the word pair that its error message must start with.
struct AccessCase {
  const char* what;
  std::function<void(TQzReportVariable&)> call;
  const char16_t* prefix;
};

TEST_F(ReportVarsTest, EveryAccessToAMissingVariableNamesTheOperation) {
  const std::vector<AccessCase> cases = {
      {"AsString", [](TQzReportVariable& v) { v.AsString(); }, u"Get variable"},
      {"AsFloat", [](TQzReportVariable& v) { v.AsFloat(); }, u"Get variable"},
      {"AsInteger", [](TQzReportVariable& v) { v.AsInteger(); }, u"Get variable"},
      {"AsDate", [](TQzReportVariable& v) { v.AsDate(); }, u"Get variable"},
      {"AsDateTime", [](TQzReportVariable& v) { v.AsDateTime(); }, u"Get variable"},
      {"AsBoolean", [](TQzReportVariable& v) { v.AsBoolean(); }, u"Get variable"},
      {"DataType", [](TQzReportVariable& v) { v.DataType(); }, u"Get variable"},
      {"DataTypeText", [](TQzReportVariable& v) { v.DataTypeText(); }, u"Get variable"},
      {"DataTypeNumber", [](TQzReportVariable& v) { v.DataTypeNumber(); }, u"Get variable"},
      {"SetAsString", [](TQzReportVariable& v) { v.SetAsString(u"x"); }, u"Set variable"},
      {"SetAsFloat", [](TQzReportVariable& v) { v.SetAsFloat(1); }, u"Set variable"},
      {"SetAsInteger", [](TQzReportVariable& v) { v.SetAsInteger(1); }, u"Set variable"},
      {"SetAsDate", [](TQzReportVariable& v) { v.SetAsDate(1); }, u"Set variable"},
      {"SetAsDateTime", [](TQzReportVariable& v) { v.SetAsDateTime(1); }, u"Set variable"},
      {"SetAsBoolean", [](TQzReportVariable& v) { v.SetAsBoolean(true); }, u"Set variable"},
      {"SetDataType", [](TQzReportVariable& v) { v.SetDataType(qzdtString); }, u"Set variable"},
  };
  // An unrelated line shows that a failed write neither creates the missing variable nor touches
  // another one.
  vars_.CreateVar(u"other", u"1");
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.what);
    // VarByName does not fail for an unknown name; the error comes from the operation called on
    // the accessor it returns.
    EXPECT_EQ(MessageOf<EIOError>([&] { c.call(vars_.VarByName(u"Missing")); }),
              String(c.prefix) + u": report variable not found: Missing");
    EXPECT_EQ(Lines(), std::vector<String>{u"other=1"});
  }
}

TEST_F(ReportVarsTest, WritersStoreTextAndType) {
  // Created as "v" but reached as "V", so the expected lines below begin with "V=": a write puts
  // the accessor's spelling into the line.
  vars_.CreateVar(u"v", u"");
  TQzReportVariable& v = vars_.VarByName(u"V");
  struct WriteCase {
    std::function<void()> write;
    const char16_t* line;
    TQzDataType type;
    const char16_t* typeText;
    int32_t typeNumber;
  };
  // The cases run in this order on one variable. The last one depends on it: SetDataType changes
  // the type and leaves the text written by SetAsDateTime. Adding 0.5 to a date means noon, which
  // SetAsDate drops and SetAsDateTime stores as 12:00:00:000. The integer is too large for 32
  // bits.
  const std::vector<WriteCase> cases = {
      {[&] { v.SetAsString(u"x=y"); }, u"V=x=y", qzdtString, u"String", 0},
      {[&] { v.SetAsFloat(0.1L); }, u"V=0.1", qzdtNumber, u"Number", 1},
      {[&] { v.SetAsInteger(-9000000000LL); }, u"V=-9000000000", qzdtNumber, u"Number", 1},
      {[&] { v.SetAsBoolean(false); }, u"V=False", qzdtBoolean, u"Boolean", 2},
      {[&] { v.SetAsDate(EncodeDate(2024, 3, 5) + 0.5); }, u"V={2024-03-05}", qzdtDateTime,
       u"DateTime", 3},
      {[&] { v.SetAsDateTime(EncodeDate(2024, 3, 5) + 0.5); }, u"V={2024-03-05,12:00:00:000}",
       qzdtDateTime, u"DateTime", 3},
      {[&] { v.SetDataType(qzdtUnknown); }, u"V={2024-03-05,12:00:00:000}", qzdtUnknown,
       u"Unknown", -1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].write();
    EXPECT_EQ(Lines(), std::vector<String>{cases[i].line});
    EXPECT_EQ(v.DataType(), cases[i].type);
    EXPECT_EQ(v.DataTypeText(), cases[i].typeText);
    EXPECT_EQ(v.DataTypeNumber(), cases[i].typeNumber);
  }
}

TEST_F(ReportVarsTest, WritingALineWithoutTypeGivesItOne) {
  // A line added this way has no type object and reads as qzdtUnknown; the first typed write has
  // to create one.
  vars_.VarList().Add(u"plain=1");
  TQzReportVariable& v = vars_.VarByName(u"plain");
  EXPECT_EQ(v.DataType(), qzdtUnknown);
  EXPECT_EQ(v.DataTypeText(), u"Unknown");
  v.SetAsInteger(5);
  EXPECT_EQ(vars_.GetVarTypeByNumber(1), qzdtNumber);
  EXPECT_EQ(v.AsInteger(), 5);
}

TEST_F(ReportVarsTest, NumbersReadBackInTheDefaultLocale) {
  test::PinnedSettings german("de_DE");
  ASSERT_EQ(DefaultFormatSettings().DecimalSeparator, u',');
  TQzReportVars vars(trueValue_, falseValue_);  // the accessor takes the default settings now
  vars.CreateVar(u"x", 1.5);
  // The list keeps '.' as decimal separator whatever the locale, so stored reports do not depend
  // on it. The comma appears when the accessor turns a number into text.
  EXPECT_EQ(vars.VarList().Strings(0), u"x=1.5");
  TQzReportVariable& x = vars.VarByName(u"x");
  EXPECT_EQ(x.AsString(), u"1,5");
  EXPECT_EQ(x.AsFloat(), 1.5L);
  // The way back works too: the line gets "-1234.25" with a point, and AsString shows "-1234,25".
  x.SetAsFloat(-1234.25L);
  EXPECT_EQ(vars.VarList().Strings(0), u"x=-1234.25");
  EXPECT_EQ(x.AsString(), u"-1234,25");
  x.SetDataType(qzdtString);  // only numbers get the locale's separator
  EXPECT_EQ(x.AsString(), u"-1234.25");
}

TEST_F(ReportVarsTest, NumberReaders) {
  // Empty text and text of spaces alone read as 0 in both number readers, while "abc" is a
  // conversion error.
  vars_.CreateVar(u"n", u"");
  TQzReportVariable& n = vars_.VarByName(u"n");
  EXPECT_EQ(n.AsFloat(), 0.0L);
  EXPECT_EQ(n.AsInteger(), 0);
  n.SetAsString(u"   ");
  EXPECT_EQ(n.AsFloat(), 0.0L);
  EXPECT_EQ(n.AsInteger(), 0);
  n.SetAsString(u"12.5");
  EXPECT_EQ(n.AsFloat(), 12.5L);
  // A fraction is neither rounded nor cut off by AsInteger; "12.5" is an error there although
  // AsFloat accepts it.
  EXPECT_THROW(n.AsInteger(), EConvertError);
  n.SetAsString(u"-42");
  EXPECT_EQ(n.AsInteger(), -42);
  EXPECT_EQ(n.AsFloat(), -42.0L);
  n.SetAsString(u"abc");
  EXPECT_THROW(n.AsFloat(), EConvertError);
  EXPECT_THROW(n.AsInteger(), EConvertError);
}

TEST_F(ReportVarsTest, DatesReadAsShortDateWithOrWithoutTime) {
  const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(13, 45, 30, 250);
  vars_.CreateVar(u"day", when, true);
  vars_.CreateVar(u"moment", when, false);
  EXPECT_EQ(vars_.VarByName(u"day").AsString(), u"3/5/2024");
  EXPECT_EQ(vars_.VarByName(u"moment").AsString(), u"3/5/2024 1:45:30 PM");
  EXPECT_EQ(vars_.VarByName(u"day").AsDateTime(), EncodeDate(2024, 3, 5));
  // The time is rebuilt from its text, so the sum may differ from the original in its last bits;
  // the comparison allows for that. Whole dates are compared exactly.
  EXPECT_DOUBLE_EQ(vars_.VarByName(u"moment").AsDateTime(), when);
  EXPECT_EQ(vars_.VarByName(u"moment").AsDate(), EncodeDate(2024, 3, 5));

  // a date text shorter than 12 characters is returned as stored, and not a date for the readers
  vars_.VarByName(u"day").SetAsString(u"{2024-3-5}");
  // SetAsString has just set the type to qzdtString, so the date type must be put back for the
  // text to be treated as a date. "{2024-3-5}" has 10 characters, "{2024-03-05}" has 12.
  vars_.VarByName(u"day").SetDataType(qzdtDateTime);
  EXPECT_EQ(vars_.VarByName(u"day").AsString(), u"{2024-3-5}");
  EXPECT_EQ(MessageOf<Exception>([&] { vars_.VarByName(u"day").AsDate(); }),
            u"{2024-3-5} is not a valid date value");
}

TEST_F(ReportVarsTest, BooleanReaderAcceptsTrueValueExactlyOrTrueInAnyCase) {
  trueValue_ = u"Yes";
  falseValue_ = u"No";
  vars_.CreateVar(u"b", u"");
  TQzReportVariable& b = vars_.VarByName(u"b");
  // "Yes" matches the report's own text exactly, so "yes" is false, while "true" counts in any
  // case even though the report does not use it. Spaces are not trimmed, and a text that matches
  // neither is false, not an error.
  const std::vector<std::pair<const char16_t*, bool>> cases = {
      {u"true", true}, {u"TRUE", true}, {u"True", true}, {u"Yes", true},   {u"yes", false},
      {u"No", false},  {u"", false},    {u"1", false},   {u" true", false}};
  for (const auto& [text, expected] : cases) {
    b.SetAsString(text);
    EXPECT_EQ(b.AsBoolean(), expected) << StringToUtf8(text);
  }
  // The writer stores the report's text, not "True", and the reader accepts it again.
  b.SetAsBoolean(true);
  EXPECT_EQ(vars_.GetVarByNumber(1), u"Yes");
  EXPECT_TRUE(b.AsBoolean());
}

TEST_F(ReportVarsTest, ChangeVarNameKeepsValueAndType) {
  vars_.CreateVar(u"a", 2.5);
  vars_.CreateVar(u"b", u"x");
  // Found as "A" and renamed in place: the line keeps its position, value and type, and the
  // accessor goes on under the new name.
  TQzReportVariable& v = vars_.VarByName(u"A");
  v.ChangeVarName(u"Renamed");
  EXPECT_EQ(v.Name(), u"Renamed");
  EXPECT_EQ(Lines(), (std::vector<String>{u"Renamed=2.5", u"b=x"}));
  EXPECT_EQ(vars_.GetVarTypeByNumber(1), qzdtNumber);

  EXPECT_EQ(MessageOf<EIOError>([&] { v.ChangeVarName(u"B"); }),
            u"Can't set variable name to B, because variable with the same name already exists");
  // The check for an existing name finds the variable itself, so changing nothing but the case of
  // its name is refused as well.
  EXPECT_EQ(MessageOf<EIOError>([&] { v.ChangeVarName(u"RENAMED"); }),
            u"Can't set variable name to RENAMED, because variable with the same name already "
            u"exists");
  EXPECT_EQ(MessageOf<EIOError>([&] { vars_.VarByName(u"gone").ChangeVarName(u"c"); }),
            u"Report variable not found: gone");
  // The three failed renames left the lines as they were.
  EXPECT_EQ(Lines(), (std::vector<String>{u"Renamed=2.5", u"b=x"}));
}

TEST(LocalVariable, HoldsItsOwnValue) {
  test::PinnedSettings pinned;
  // Without an owner the accessor is local from the start, with an empty value of unknown type,
  // and nothing it does can raise the "not found" errors of the list mode.
  TQzReportVariable v(nullptr);
  EXPECT_TRUE(v.Local());
  EXPECT_EQ(v.DataType(), qzdtUnknown);
  EXPECT_EQ(v.AsString(), u"");
  v.SetAsFloat(2.5L);
  EXPECT_EQ(v.AsString(), u"2.5");
  EXPECT_EQ(v.DataType(), qzdtNumber);
  v.SetAsBoolean(true);  // without an owner the Boolean texts are True and False
  EXPECT_EQ(v.AsString(), u"True");
  v.SetAsDate(EncodeDate(2024, 3, 5));
  EXPECT_EQ(v.AsString(), u"3/5/2024");
  EXPECT_EQ(v.AsDate(), EncodeDate(2024, 3, 5));
  v.ChangeVarName(u"anything");  // only the name changes in local mode
  EXPECT_EQ(v.Name(), u"anything");

  v.SetLocal(true);  // no change: the value stays
  EXPECT_EQ(v.DataType(), qzdtDateTime);
  // The accessor has no list here, so it is switched back at once without being read or written in
  // between.
  v.SetLocal(false);
  v.SetLocal(true);  // each change empties the value
  EXPECT_EQ(v.AsString(), u"");
  EXPECT_EQ(v.DataType(), qzdtUnknown);
}

// A local number keeps its value until it is read as text, and reads exactly as its text would.
TEST(LocalVariable, NumbersReadAsTheirStoredText) {
  test::PinnedSettings pinned;
  TQzReportVariable v(nullptr);
  // The sum is not exactly 0.3 in binary. Number texts carry 15 significant digits, so it is
  // stored as "0.3", and AsFloat must return the value of that text, not the sum.
  v.SetAsFloat(0.1L + 0.2L);
  EXPECT_EQ(v.AsFloat(), StrToFloat(u"0.3"));
  EXPECT_EQ(v.AsString(), u"0.3");
  v.SetAsFloat(2.0L / 3);
  EXPECT_EQ(v.AsFloat(), StrToFloat(u"0.666666666666667"));
  EXPECT_THROW(v.AsInteger(), EConvertError);  // read from the text "0.666666666666667"
  // AsInteger works where the number's text is a plain integer. 999999999999999 still has 15
  // digits, but 1e15 turns into the exponent form and is refused although its value is whole.
  // Negative zero reads as 0.
  const struct {
    Extended value;
    int64_t integer;
    bool valid;
  } integers[] = {{42, 42, true}, {-0.0L, 0, true}, {999999999999999, 999999999999999, true},
                  {1e15L, 0, false} /* "1E15" */, {2.5L, 0, false}};
  for (const auto& c : integers) {
    v.SetAsFloat(c.value);
    if (c.valid) EXPECT_EQ(v.AsInteger(), c.integer);
    else EXPECT_THROW(v.AsInteger(), EConvertError) << static_cast<double>(c.value);
  }
  // This is -(2^53 + 1), which a double cannot hold: passing through one would give ...992.
  // Integers also keep all their digits, here 16, where SetAsFloat would stop at 15.
  v.SetAsInteger(-9007199254740993);
  EXPECT_EQ(v.AsFloat(), -9007199254740993.0L);
  EXPECT_EQ(v.AsString(), u"-9007199254740993");
  EXPECT_FALSE(v.AsBoolean());
  // Infinity can be stored and shown as text, yet reading it back as a number fails.
  v.SetAsFloat(std::numeric_limits<Extended>::infinity());
  EXPECT_EQ(v.AsString(), u"INF");
  EXPECT_THROW(v.AsFloat(), EConvertError);  // "INF" is no number text
}

// Number texts of digits alone (the constants of templates) read as StrToFloat reads them, also
// at the edge of the integers that hold them exactly and beyond.
TEST(LocalVariable, DigitTextsReadAsTheirNumber) {
  test::PinnedSettings pinned;
  TQzReportVariable v(nullptr);
  // The values sit around the limits: 18 digits fit in a signed 64-bit integer,
  // 9223372036854775807 is its maximum, and the last two go beyond it. "007" covers leading zeros.
  for (const char16_t* text : {u"0", u"007", u"50", u"999999999999999999", u"9223372036854775807",
                               u"99999999999999999999", u"123456789012345678901234567890"}) {
    v.SetAsString(text);
    v.SetDataType(qzdtNumber);
    EXPECT_EQ(v.AsFloat(), StrToFloat(text)) << StringToUtf8(text);
  }
  // Turns a result or an error message into one string, so that the reader and StrToFloat can be
  // compared without stating which of the texts are accepted.
  auto outcome = [](const std::function<Extended()>& read) -> std::string {
    try {
      return std::to_string(static_cast<double>(read()));
    } catch (const Exception& e) {
      return "error: " + StringToUtf8(e.Message());
    }
  };
  for (const char16_t* text : {u"1x", u"+1", u"-1", u" 1", u"1 ", u"\u0661"}) {  // not digits alone
    v.SetAsString(text);
    EXPECT_EQ(outcome([&] { return v.AsFloat(); }), outcome([&] { return StrToFloat(text); })) << StringToUtf8(text);
  }
}

TEST(LocalVariable, NumberTextFollowsTheSeparatorsOfItsCreation) {
  test::PinnedSettings german("de_DE");
  TQzReportVariable v(nullptr);  // the default decimal separator is ',' now
  v.SetAsFloat(1.25L);
  EXPECT_EQ(v.AsString(), u"1,25");
  EXPECT_EQ(v.AsFloat(), 1.25L);
  // Process-wide settings with another separator cannot read the text "1,25": neither can the value.
  FormatSettings().DecimalSeparator = u'.';
  EXPECT_THROW(v.AsFloat(), EConvertError);
}

// A number stored in the list reads back exactly as its text does: the same as another variable
// given that text, also after the host rewrote the line or the separators changed.
TEST_F(ReportVarsTest, ListNumbersReadAsTheirStoredText) {
  vars_.CreateVar(u"t", 0.0);
  vars_.CreateVar(u"copy", u"");
  // Two separate accessors are needed because the shared one from VarByName would change its name
  // with each call.
  TQzReportVariable v(&vars_), copy(&vars_);
  v.SetVarName(u"t");
  copy.SetVarName(u"copy");
  // Gives the text of "t" to "copy" and requires the same outcome from both: the same number, or
  // EConvertError from both when the text cannot be read.
  auto expectSameAsText = [&](const char* what) {
    copy.SetAsString(v.AsString());
    Extended fromText = 0;
    bool textReads = true;
    try {
      fromText = copy.AsFloat();
    } catch (const EConvertError&) {
      textReads = false;
    }
    if (textReads) EXPECT_EQ(v.AsFloat(), fromText) << what;
    else EXPECT_THROW(v.AsFloat(), EConvertError) << what;
  };
  // Covers values with more than 15 significant digits, which the text shortens, as well as very
  // large and very small ones, a negative number and zero.
  const Extended values[] = {0.1L + 0.2L, 2.0L / 3, -1234.25L, 1e20L, 1e-7L, 123456789012345678.0L, 0};
  for (Extended x : values) {
    v.SetAsFloat(x);
    expectSameAsText("as stored");
  }
  v.SetAsFloat(2.5L);
  // The number last stored through the accessor was 2.5, so this fails if the accessor trusts that
  // number after the host has replaced the line.
  vars_.VarList().SetStrings(0, u"t=7.25");  // the host writes the line itself
  EXPECT_EQ(v.AsFloat(), 7.25L);
  v.SetAsFloat(2.5L);
  v.SetAsString(u"3.5");
  EXPECT_EQ(v.AsFloat(), 3.5L);
  v.SetAsFloat(0.1L);
  // The accessor was created under '.', but the process now reads numbers with ','. Whether the
  // text still reads as a number is left to the comparison.
  FormatSettings().DecimalSeparator = u',';
  expectSameAsText("process separator ','");
}

// A running total is written again and again and read seldom: whatever way the list is read, the
// line holds the number last written, as its text.
TEST_F(ReportVarsTest, EveryReaderOfTheListSeesTheNumberLastWritten) {
  // One way of getting at the second line, which returns what it saw as text so that the results
  // can be compared alike.
  struct Reader {
    const char* what;
    std::function<String(TQzVarList&)> read;
  };
  const std::vector<Reader> readers = {
      {"Strings", [](TQzVarList& l) { return l.Strings(1); }},
      {"Text", [](TQzVarList& l) { return l.Text(); }},
      {"Values", [](TQzVarList& l) { return u"Total=" + l.Values(u"total"); }},
      {"ValueFromIndex", [](TQzVarList& l) { return u"Total=" + l.ValueFromIndex(1); }},
      {"IndexOf", [](TQzVarList& l) { return IntToStr(l.IndexOf(u"TOTAL=-1234.25")); }},
      {"copy", [](TQzVarList& l) { return TStringList(l).Strings(1); }},
      {"Assign", [](TQzVarList& l) {
         TQzVarList copy;
         copy.Assign(l);
         return copy.Strings(1) + (copy.DataTypeOf(1) == qzdtNumber ? u" Number" : u" other");
       }},
      {"SwapStrings", [](TQzVarList& l) {
         // The list hands its own string out through the argument, so the line must hold the final
         // text before the exchange.
         String other = u"Total=9";
         l.SwapStrings(1, other);
         return other;
       }},
      {"SetObjects", [](TQzVarList& l) {
         // Replacing the object does not free the old one, so it is fetched first and deleted
         // here. The text of the line must survive the loss of its type object.
         TObject* old = l.Objects(1);
         l.SetObjects(1, nullptr);
         delete old;
         return l.Strings(1);
       }},
  };
  // Matched to the readers by position, so a new reader needs its entry at the same index. The "1"
  // is the zero-based index that IndexOf finds for "TOTAL=-1234.25", ignoring case.
  const std::vector<String> expected = {
      u"Total=-1234.25", u"a=x\r\nTotal=-1234.25\r\nz=1\r\n", u"Total=-1234.25", u"Total=-1234.25", u"1",
      u"Total=-1234.25", u"Total=-1234.25 Number",
      u"Total=-1234.25", u"Total=-1234.25",
  };
  for (size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(readers[i].what);
    vars_.ClearVars();
    vars_.CreateVar(u"a", u"x");
    vars_.CreateVar(u"Total", 0.0);
    vars_.CreateVar(u"z", 1.0);
    TQzReportVariable total(&vars_);
    total.SetVarName(u"Total");
    // Writes 4937 numbers, from -0.25 down to -1234.25. Quarters are exact in binary, so the steps
    // add up without error and the loop ends precisely at the last value.
    for (Extended x = 0; x > -1234.25L; x -= 0.25L) total.SetAsFloat(x - 0.25L);
    EXPECT_EQ(total.AsFloat(), -1234.25L);
    EXPECT_EQ(readers[i].read(vars_.VarList()), expected[i]);
  }
}

TEST_F(ReportVarsTest, LocalVariableOfAReportUsesItsBooleanTextsNotItsList) {
  trueValue_ = u"Ja";
  falseValue_ = u"Nein";
  vars_.CreateVar(u"x", u"list");
  TQzReportVariable v(&vars_);
  EXPECT_FALSE(v.Local());
  v.SetVarName(u"x");
  EXPECT_EQ(v.AsString(), u"list");
  // From here on the accessor uses its own value, but it still takes the Boolean texts from its
  // report: false is "Nein", and "Ja" reads as true.
  v.SetLocal(true);
  v.SetAsBoolean(false);
  EXPECT_EQ(v.AsString(), u"Nein");
  EXPECT_FALSE(v.AsBoolean());
  v.SetAsString(u"Ja");
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_EQ(Lines(), std::vector<String>{u"x=list"});
}

TEST_F(ReportVarsTest, AssigningTheListCopiesLinesWithTypeObjectsOfTheirOwn) {
  vars_.CreateVar(u"old", u"1");

  // A plain string list carries no types, so the copied lines get type objects set to qzdtUnknown.
  // The line that was there before is replaced.
  TStringList plain;
  plain.Add(u"p=1");
  plain.Add(u"q=2");
  vars_.SetVarList(plain);
  EXPECT_EQ(Lines(), (std::vector<String>{u"p=1", u"q=2"}));
  EXPECT_EQ(Types(), (std::vector<TQzDataType>{qzdtUnknown, qzdtUnknown}));
  EXPECT_NE(vars_.VarList().Objects(0), nullptr);

  String t = u"True", f = u"False";
  TQzReportVars source(t, f);
  source.CreateVar(u"n", 1.0);
  source.CreateVar(u"b", true);
  source.VarList().Add(u"u=3");
  vars_.SetVarList(source.VarList());
  EXPECT_EQ(Lines(), (std::vector<String>{u"n=1", u"b=True", u"u=3"}));
  EXPECT_EQ(Types(), (std::vector<TQzDataType>{qzdtNumber, qzdtBoolean, qzdtUnknown}));
  // The type objects must not be shared: each list frees its own, and a shared one would be freed
  // twice or left dangling once the source is cleared.
  for (int i = 0; i < 3; ++i) EXPECT_NE(vars_.VarList().Objects(i), source.VarList().Objects(i));

  source.VarByName(u"n").SetAsString(u"changed");  // the copy keeps its own type
  EXPECT_EQ(vars_.GetVarTypeByNumber(1), qzdtNumber);
  // Reading a type after the source has been emptied shows that the copy does not lean on the
  // source's objects.
  source.ClearVars();
  EXPECT_EQ(vars_.GetVarTypeByNumber(2), qzdtBoolean);
}

// Returns the bytes of the types alone; names and values are not part of this stream.
ByteArray Written(const TQzReportVars& vars) {
  TMemoryStream st;
  vars.WriteVarDataType(st);
  return st.ToBytes();
}

TEST_F(ReportVarsTest, VarDataTypesLayout) {
  EXPECT_EQ(Written(vars_), (ByteArray{0, 0, 0, 0}));

  vars_.CreateVar(u"s", u"x");
  vars_.CreateVar(u"n", 1.0);
  vars_.CreateVar(u"b", true);
  // The third argument makes 1.0 a date, where the same number without it is stored as a number.
  vars_.CreateVar(u"d", 1.0, true);
  vars_.VarList().Add(u"u=");
  // A 32-bit count comes first, then one 32-bit number for each line in list order, all with the
  // low byte first. Five lines give 4 + 5 * 4 = 24 bytes. The unknown type is -1, hence four bytes
  // of FF, and it is also what a line without type object writes.
  EXPECT_EQ(Written(vars_), (ByteArray{5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,
                                       0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ReportVarsTest, VarDataTypesWrittenAndReadBackGiveTheSameTypes) {
  vars_.CreateVar(u"s", u"x");
  vars_.CreateVar(u"n", 1.0);
  vars_.CreateVar(u"b", true);
  vars_.CreateVar(u"d", 1.0, false);
  vars_.VarList().Add(u"u=");
  TMemoryStream st;
  vars_.WriteVarDataType(st);

  // as a form is read: the lines first, without types, then the stored property
  String t = u"True", f = u"False";
  TQzReportVars loaded(t, f);
  // The types are matched to lines by position and a count above the number of lines is an error,
  // so the lines must be there before ReadVarDataType is called.
  for (const String& line : Lines()) loaded.VarList().Add(line);
  st.SetPosition(0);
  loaded.ReadVarDataType(st);
  // Reading must stop exactly behind the last type, so that whatever follows in a stream would
  // still be found.
  EXPECT_EQ(st.Position(), st.Size());
  std::vector<TQzDataType> types;
  for (int i = 1; i <= loaded.VarList().Count(); ++i) types.push_back(loaded.GetVarTypeByNumber(i));
  EXPECT_EQ(types, Types());
  EXPECT_EQ(types, (std::vector<TQzDataType>{qzdtString, qzdtNumber, qzdtBoolean, qzdtDateTime,
                                             qzdtUnknown}));
  EXPECT_NE(loaded.VarList().Objects(4), nullptr);  // a type object is created where missing
}

TEST_F(ReportVarsTest, ReadingVarDataTypesSetsOnlyTheCountedLines) {
  vars_.CreateVar(u"a", u"1");
  vars_.CreateVar(u"b", u"2");
  TMemoryStream st;
  // A count of 1 followed by the type number 2, Boolean. The first line changes from String, and
  // the second keeps its type because the stream says nothing about it.
  const uint8_t bytes[] = {1, 0, 0, 0, 2, 0, 0, 0};
  st.WriteBuffer(bytes, sizeof bytes);
  st.SetPosition(0);
  vars_.ReadVarDataType(st);
  EXPECT_EQ(Types(), (std::vector<TQzDataType>{qzdtBoolean, qzdtString}));
}

TEST_F(ReportVarsTest, BadVarDataTypesAreStreamErrorsThatLeaveTheListAlone) {
  vars_.CreateVar(u"a", u"1");
  const std::vector<ByteArray> streams = {
      {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},  // more types than lines
      {0xFF, 0xFF, 0xFF, 0xFF},               // a negative count
      {1, 0, 0, 0, 1, 0},                     // the stream ends inside a type
      {1, 0},                                 // the stream ends inside the count
  };
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    TMemoryStream st;
    st.WriteBuffer(streams[i].data(), static_cast<int64_t>(streams[i].size()));
    st.SetPosition(0);
    EXPECT_THROW(vars_.ReadVarDataType(st), EStreamError);
    // The first stream would turn "a" into a number if its types were applied before the count was
    // checked, so the type must still be String after the error.
    EXPECT_EQ(Types(), std::vector<TQzDataType>{qzdtString});
  }
}

TEST(DataTypeNumbers, MapBothWays) {
  const std::vector<std::pair<TQzDataType, int32_t>> pairs = {
      {qzdtString, 0}, {qzdtNumber, 1}, {qzdtBoolean, 2}, {qzdtDateTime, 3}, {qzdtUnknown, -1}};
  for (const auto& [type, number] : pairs) {
    EXPECT_EQ(DataType2Int(type), number);
    EXPECT_EQ(Int2DataType(number), type);
  }
  // Values outside the five pairs fall back to unknown in both directions, so a number such as 4
  // does not survive the way there and back: it returns as -1.
  EXPECT_EQ(DataType2Int(static_cast<TQzDataType>(7)), -1);
  EXPECT_EQ(Int2DataType(4), qzdtUnknown);
  EXPECT_EQ(Int2DataType(-7), qzdtUnknown);
}

TEST(VarList, ClearAndDeleteFreeTheTypeObjects) {
  // run under the address sanitizer, a leak or double free here fails the test program
  TQzVarList list;
  list.AddVar(u"a", u"1", qzdtString);
  list.AddVar(u"b", u"2", qzdtNumber);
  // This line has no type object, so both Delete and Clear have to cope with a mix of lines with
  // and without one.
  list.Add(u"c=3");
  // The remaining types must move with their lines: "b" is now at index 0 and "c" at index 1.
  list.Delete(0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.DataTypeOf(0), qzdtNumber);
  EXPECT_EQ(list.DataTypeOf(1), qzdtUnknown);
  EXPECT_THROW(list.Delete(5), EListError);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // The list can be filled again after Clear. An Assign that emptied its target first would then
  // lose this line when source and target are the same list.
  list.AddVar(u"d", u"4", qzdtBoolean);
  list.Assign(list);  // assigning a list to itself keeps it
  EXPECT_EQ(list.DataTypeOf(0), qzdtBoolean);
}

}  // namespace
}  // namespace qz
