/*
 * Checks how the text of a function call becomes a function number and a list of arguments.
 * Numbers from 0 up index the functions of an attached host registry and negative ones stand for
 * built-ins, so a single int32_t carries both kinds and every later query starts from it. The
 * fixture holds one reference object with a registry and one without, which shows what depends on
 * the registry. The last tests swap and destroy registries, since the references do not own theirs
 * and must read as detached once it is gone.
 */
#include "expr/udfref.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/conscom.h"
#include "expr/functiontable.h"
#include "support/expect_message.h"

namespace qz {
namespace {

using test::MessageOf;

// Equals the version the registry reports for itself, as the mismatch message further down shows,
// so attaching with this number succeeds and attaching with 300 is refused.
constexpr int kReportVersion = 310;
constexpr int32_t kUnknown = INT32_MIN;  // a name that resolves to no function

std::string Utf8(StringView s) { return StringToUtf8(s); }

// Copying into a vector lets one EXPECT_EQ compare count, order and text of the arguments
// together.
std::vector<String> Lines(const TStringList& list) {
  std::vector<String> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

TQzFieldFormat Format(int32_t fmtnumber) {
  TQzFieldFormat f;
  f.fmtnumber = fmtnumber;
  return f;
}

// A report's function references with a registry of four host functions attached:
// 0 upper (2..3 args, hides the built-in), 1 MyPic (picture), 2 F (0..2 args), 3 Log (no result),
// 4 Rtf (memory stream).
class UDFReferencesTest : public ::testing::Test {
protected:
  // A function's number is its position in the registry, so the order of these calls fixes the
  // numbers 0 to 4 that the tests use. Insert new functions at the end, or the expected numbers
  // shift.
  void SetUp() override {
    Add(u"upper", 2, 3, udfrTQzReportVariable);
    Add(u"MyPic", 1, 1, udfrTPicture);
    Add(u"F", 0, 2, udfrTQzReportVariable);
    Add(u"Log", 0, 10, udfrNil);
    Add(u"Rtf", 0, 0, udfrTMemoryStream);
    refs_.SetUDFList(list_.get(), false, kReportVersion);
  }
  void Add(const char16_t* name, uint16_t argMin, uint16_t argMax, TQzUDFResultType type) {
    TQzUDF& f = list_->Functions().Add();
    f.SetName(name);
    f.SetArgMaxCount(argMax);
    f.SetArgMinCount(argMin);
    f.ResultType = type;
  }
  // Held by pointer so that a test can destroy the registry or move it away while refs_ lives on.
  // It is declared before the references, so at teardown they are destroyed first and detach from
  // a registry that still exists.
  std::unique_ptr<TQzUDFList> list_ = std::make_unique<TQzUDFList>();
  TQzUDFReferences refs_;
  TQzUDFReferences bare_;  // no registry
};

// Lookup ignores case and surrounding spaces, and the empty name stands for plain brackets. A
// registry with no functions must give the same answers as no registry at all.
TEST_F(UDFReferencesTest, NamesResolveToHostFunctionsFirstThenBuiltIns) {
  TQzUDFList empty;
  TQzUDFReferences withEmpty;
  withEmpty.SetUDFList(&empty, false, kReportVersion);
  struct Case {
    const char16_t* name;
    int32_t withList;  // 0.. host function, <0 built-in
    int32_t withoutList;
  } cases[] = {
      {u"UPPER", 0, qzfnUPPER},         {u" Upper ", 0, qzfnUPPER},
      {u"mypic", 1, kUnknown},          {u"LOWER", qzfnLOWER, qzfnLOWER},
      {u"", qzfnBracket, qzfnBracket},  {u"nosuch", kUnknown, kUnknown},
      {u"SYS_ADD", qzfnSYS_ADD, qzfnSYS_ADD},
  };
  // The number starts as 12345 so that a failed lookup is seen to write 0 rather than leave the
  // caller's value. 0 is also the first host function, so only the returned bool tells the two
  // apart.
  auto check = [](const TQzUDFReferences& refs, const char16_t* name, int32_t expected) {
    int32_t number = 12345;
    const bool found = refs.GetUDFNumber(name, number);
    EXPECT_EQ(found, expected != kUnknown) << Utf8(name);
    EXPECT_EQ(number, found ? expected : 0) << Utf8(name);
  };
  for (const Case& c : cases) {
    check(refs_, c.name, c.withList);
    check(bare_, c.name, c.withoutList);
    check(withEmpty, c.name, c.withoutList);
  }
}

// The five functions from SetUp hold 0 to 4, so the nameless one added here gets 5. It hides the
// built-in bracket form just as a named host function hides a built-in of the same name.
TEST_F(UDFReferencesTest, UnnamedHostFunctionTakesTheBracketForm) {
  list_->Functions().Add().SetArgMaxCount(1);
  int32_t number = 0;
  ASSERT_TRUE(refs_.GetUDFNumber(u"", number));
  EXPECT_EQ(number, 5);
}

// A negative number is looked up in the built-in table and the rest in the registry. A negative
// number that matches no built-in, such as -69, yields zeros instead of an error.
TEST_F(UDFReferencesTest, BoundsAndResultTypesComeFromTheTableOrTheRegistry) {
  struct Case {
    int32_t number;
    int min, max, type;
  } cases[] = {
      {qzfnMID, 2, 3, udfrTQzReportVariable}, {qzfnVAR, 1, 10000, udfrNil},
      {qzfnNOW, 0, 0, udfrTQzReportVariable}, {qzfnSET, 2, 2, udfrNil},
      {-69, 0, 0, 0},                         {0, 2, 3, udfrTQzReportVariable},
      {1, 1, 1, udfrTPicture},                {3, 0, 10, udfrNil},
      {4, 0, 0, udfrTMemoryStream},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refs_.GetArgMinCount(c.number), c.min) << c.number;
    EXPECT_EQ(refs_.GetArgMaxCount(c.number), c.max) << c.number;
    EXPECT_EQ(refs_.GetUDFResultType(c.number), c.type) << c.number;
  }
  // Host function numbers mean nothing without a registry.
  EXPECT_EQ(bare_.GetArgMinCount(1), 0);
  EXPECT_EQ(bare_.GetArgMaxCount(1), 0);
  EXPECT_EQ(bare_.GetUDFResultType(1), 0);
  // Built-in bounds do not depend on a registry, so the maximum for MID is still 3 here.
  EXPECT_EQ(bare_.GetArgMaxCount(qzfnMID), 3);
}

// Acceptance follows from the function's result type and the format number alone. With no format
// everything passes, even a function that yields nothing, provided the number can be resolved.
TEST_F(UDFReferencesTest, FormatFunctionsAcceptValuesAndOnlyFIMGAcceptsPictures) {
  struct Case {
    int32_t number;
    int32_t fmtnumber;
    bool accepted;
  } cases[] = {
      {1, qzfmtFIMG, true},          // picture into FIMG
      {1, qzfmtFFIX, false},         // picture into a number format
      {1, qzfmtNoFormat, true},      // no format accepts anything
      {0, qzfmtFDTM, true},          // a value into any format
      {3, qzfmtNoFormat, true},      // nothing, without a format
      {3, qzfmtFFIX, false},         // nothing, with a format
      {4, qzfmtFRTF, false},         // a stream is no value
      {qzfnUPPER, qzfmtFFIX, true},  // built-in value
      {qzfnSET, qzfmtFBOOL, false},  // built-in yielding nothing
      {-99, qzfmtFIMG, false},       // unknown built-in number: result type 0
      {-99, qzfmtNoFormat, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refs_.CheckUdfFormat(c.number, Format(c.fmtnumber)), c.accepted)
        << "function " << c.number << ", format " << c.fmtnumber;
  // A host function number without a registry suits no format, not even none.
  EXPECT_FALSE(bare_.CheckUdfFormat(0, Format(qzfmtNoFormat)));
  EXPECT_TRUE(bare_.CheckUdfFormat(qzfnUPPER, Format(qzfmtFFIX)));
}

// Only commas outside quotes and inner brackets separate arguments. IIF(a>1,'x,y',F(1,2)) holds
// four commas, but one is quoted and one belongs to F, which leaves three arguments. Blanks inside
// an argument are kept, while brackets holding nothing but blanks give no arguments. A lone comma,
// as in f(,), gives two empty ones.
TEST_F(UDFReferencesTest, CallTextsAreSplitIntoNumberAndArguments) {
  struct Case {
    const char16_t* text;
    int32_t number;
    std::vector<String> args;
  } cases[] = {
      {u"(a+b)", qzfnBracket, {u"a+b"}},
      {u"((a)+(b))", qzfnBracket, {u"(a)+(b)"}},
      {u"NOW()", qzfnNOW, {}},
      {u"now(   )", qzfnNOW, {}},
      {u"Lower( x )", qzfnLOWER, {u" x "}},
      {u" MID (s,1)", qzfnMID, {u"s", u"1"}},
      {u"IIF(a>1,'x,y',F(1,2))", qzfnIIF, {u"a>1", u"'x,y'", u"F(1,2)"}},
      {u"SUBSTR(s, 1 ,\"(\")", qzfnSUBSTR, {u"s", u" 1 ", u"\"(\""}},
      {u"upper(a,b)", 0, {u"a", u"b"}},
      {u"f(,)", 2, {u"", u""}},
      {u"MYPIC(Photo)", 1, {u"Photo"}},
  };
  for (const Case& c : cases) {
    TStringList args;
    // ProcessUDFName has to empty the list first; otherwise this entry would show up ahead of the
    // real arguments.
    args.Add(u"left over");
    int32_t number = 0;
    ASSERT_TRUE(refs_.ProcessUDFName(c.text, args, number)) << Utf8(c.text);
    EXPECT_EQ(number, c.number) << Utf8(c.text);
    EXPECT_EQ(Lines(args), c.args) << Utf8(c.text);
  }
}

// False means that the text is something other than a call, so the caller may try another reading.
// The name is judged before the brackets: NOSUCH(a)) is merely unknown, while UPPER(a)) in the
// next test throws.
TEST_F(UDFReferencesTest, TextsThatAreNoKnownCallAreNotErrors) {
  for (const char16_t* text : {u"", u"UPPER", u"UPPER(", u"UPPER(x", u"x)", u"(x", u"()x",
                               u"NOSUCH(x)", u"NOSUCH(a))", u"Old(1)"}) {
    TStringList args;
    int32_t number = 77;
    EXPECT_FALSE(refs_.ProcessUDFName(text, args, number)) << Utf8(text);
  }
  // Without the registry its names are unknown too.
  TStringList args;
  int32_t number = 0;
  EXPECT_FALSE(bare_.ProcessUDFName(u"MyPic(1)", args, number));
}

// Once the name is known and the text ends in a closing bracket, a fault throws and the message
// quotes the text as given. The bracket form takes exactly one argument, so () has too few and
// (a,b) too many. In (a)(b) the counts of opening and closing brackets agree, but the first
// bracket closes before the end, which is a balance error too.
TEST_F(UDFReferencesTest, BadBracketsAndArgumentCountsAreErrors) {
  struct Case {
    const char16_t* text;
    const char16_t* message;
  } cases[] = {
      {u"()", u"Illegal function use: () - number of arguments is less than minimum required"},
      {u"( )", u"Illegal function use: ( ) - number of arguments is less than minimum required"},
      {u"MID(s)", u"Illegal function use: MID(s) - number of arguments is less than minimum required"},
      {u"TRIM(a,b)",
       u"Illegal function use: TRIM(a,b) - number of arguments is more than maximum allowed"},
      {u"NOW(x)", u"Illegal function use: NOW(x) - number of arguments is more than maximum allowed"},
      {u"(a,b)", u"Illegal function use: (a,b) - number of arguments is more than maximum allowed"},
      // The host's bounds apply to its function, not the built-in's of the same name.
      {u"UPPER(x)",
       u"Illegal function use: UPPER(x) - number of arguments is less than minimum required"},
      {u"F(1,2,3)",
       u"Illegal function use: F(1,2,3) - number of arguments is more than maximum allowed"},
      {u"UPPER(a))", u"Brackets balance violation in function UPPER(a))"},
      {u"(a)(b)", u"Brackets balance violation in function (a)(b)"},
      {u"LOWER((x)", u"Brackets balance violation in function LOWER((x)"},
  };
  for (const Case& c : cases) {
    TStringList args;
    int32_t number = 0;
    EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { refs_.ProcessUDFName(c.text, args, number); }),
              c.message);
  }
}

// During a run even detaching is refused. Outside one, a version mismatch throws before anything
// is changed, so the earlier registry stays attached.
TEST_F(UDFReferencesTest, RegistryCanBeChangedOnlyOutsideARunAndOnlyForItsOwnVersion) {
  TQzUDFList other;
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { refs_.SetUDFList(&other, true, kReportVersion); }),
            u"Can't set UDFList while executing report");
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { refs_.SetUDFList(nullptr, true, kReportVersion); }),
            u"Can't set UDFList while executing report");
  // An exception here would fail the test, so passing this line shows that setting the same
  // registry again is allowed during a run.
  refs_.SetUDFList(list_.get(), true, kReportVersion);  // the attached one: nothing happens
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { refs_.SetUDFList(&other, false, 300); }),
            u"TQzRTF version 300 doesn't equal TQzUDFList version 310");
  EXPECT_EQ(refs_.UDFList(), list_.get());

  refs_.SetUDFList(&other, false, kReportVersion);
  EXPECT_EQ(refs_.UDFList(), &other);
  refs_.SetUDFList(nullptr, false, 300);  // detaching needs no version
  EXPECT_EQ(refs_.UDFList(), nullptr);
}

// Destroying the registry resets the pointer in the references. UPPER(x) then resolves to the
// built-in, which takes one argument, whereas the host's upper demanded at least two.
TEST_F(UDFReferencesTest, DestroyedRegistryLeavesOnlyBuiltIns) {
  list_.reset();
  EXPECT_EQ(refs_.UDFList(), nullptr);
  TStringList args;
  int32_t number = 0;
  EXPECT_FALSE(refs_.ProcessUDFName(u"MyPic(1)", args, number));
  ASSERT_TRUE(refs_.ProcessUDFName(u"UPPER(x)", args, number));
  EXPECT_EQ(number, qzfnUPPER);
}

// A registry being destroyed may clear a reference only if it is still the attached one. Here
// current also goes out of scope before refs_, so the ordinary clearing runs at the end of the
// test.
TEST_F(UDFReferencesTest, OnlyTheAttachedRegistryClearsTheReference) {
  auto previous = std::move(list_);
  TQzUDFList current;
  refs_.SetUDFList(&current, false, kReportVersion);
  previous.reset();  // no longer attached: the reference stays
  EXPECT_EQ(refs_.UDFList(), &current);
  {
    // References that go first leave the registry nothing to call back.
    TQzUDFReferences shortLived;
    // The inner scope destroys these references before the registry. They must sign off from it,
    // or its destructor would later reach into a dead object.
    shortLived.SetUDFList(&current, false, kReportVersion);
  }
}

}  // namespace
}  // namespace qz
