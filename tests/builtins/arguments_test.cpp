// How the built-in functions read their arguments: numbers without a temporary copy must read
// exactly as the copy made through UDFArg2Var reads back, and fields of derived classes count as
// fields.
#include <cmath>
#include <limits>

#include "expr/builtins_internal.h"
#include "tests/builtins/builtins_fixture.h"

namespace qz::test {
namespace {

// A number read or the failure it raised.
struct Outcome {
  Extended Value = 0;
  Failure Error;
  bool operator==(const Outcome& o) const {
    return Error == o.Error && (Value == o.Value || (std::isnan(Value) && std::isnan(o.Value)));
  }
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
  if (o.Error.Class == "none")
    *os << static_cast<double>(o.Value) << " (" << std::hexfloat << o.Value << ")";
  else
    PrintTo(o.Error, os);
}

template <class F>
Outcome OutcomeOf(F&& read) {
  Outcome o;
  o.Error = FailureOf([&] { o.Value = read(); });
  return o;
}

// The reference: the local copy of type number, read back.
Outcome CopiedFloat(const TObject* arg) {
  return OutcomeOf([&] {
    TQzReportVariable v(nullptr);
    UDFArg2Var(arg, v, qzdtNumber);
    return v.AsFloat();
  });
}

Outcome CopiedInteger(const TObject* arg) {
  return OutcomeOf([&] {
    TQzReportVariable v(nullptr);
    UDFArg2Var(arg, v, qzdtNumber);
    return static_cast<Extended>(v.AsInteger());
  });
}

class ArgumentsTest : public BuiltinsTest {
protected:
  ArgumentsTest() {
    t.AddField(u"F", ftFloat);
    t.AddField(u"C", ftCurrency);
    t.AddField(u"I", ftInteger);
    t.AddField(u"L", ftLargeint);
    t.AddField(u"M", ftMemo);
  }
  TObject* Field(StringView name) { return &t.FieldByName(name); }
  TObject* LocalFloat(Extended x) {
    TObject* v = Untyped();
    static_cast<TQzReportVariable*>(v)->SetAsFloat(x);
    return v;
  }
  TObject* ListNumber(StringView name, Extended x) {
    host.Vars.CreateVar(name, x);
    return Ref(name);
  }

  TMemDataSet t{u"T"};
};

TEST_F(ArgumentsTest, NumbersReadAsTheirCopyWouldReadBack) {
  struct Row {
    double F;
    double C;
    int64_t I;
    int64_t L;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {0.1, 12.3456, 7, 5},
      {123.45 * 3, -0.5, -40, int64_t(1) << 40},  // a large integer field fails as a 32-bit integer
      {1e300 * 1e10, 1e-4, 0, 0},                  // not finite: only the copy's text can tell
      {2.5, 922337203685.4775, 2147483647, -1},
  };
  for (const Row& r : rows) t.AppendRecord({r.F, r.C, r.I, r.L, u"x"});
  t.Open();

  // The same entries under the default separators and under process-wide ones that differ from
  // the default locale's (the number text of a copy is then read with the other separator).
  for (const char16_t separator : {u'.', u','}) {
    FormatSettings().DecimalSeparator = separator;
    std::vector<std::pair<std::string, TObject*>> entries = {
        {"float field", Field(u"F")},
        {"currency field", Field(u"C")},
        {"integer field", Field(u"I")},
        {"large integer field", Field(u"L")},
        {"local third", LocalFloat(1.0L / 3)},
        {"local whole 1e15", LocalFloat(1e15L)},
        {"local 2.5", LocalFloat(2.5L)},
        {"local not finite", LocalFloat(inf)},
        {"constant 2.50", Num(u"2.50")},
        {"constant abc", Num(u"abc")},
        {"blank constant", Num(u" ")},
        {"stream", Stream()},
    };
    if (separator == u'.') entries.push_back({"list variable", ListNumber(u"Total", 0.1L * 3)});
    int record = 0;
    for (t.First(); !t.Eof(); t.Next(), ++record) {
      for (const auto& [name, arg] : entries) {
        SCOPED_TRACE(name + " at record " + std::to_string(record) + ", separator " +
                     static_cast<char>(separator));
        EXPECT_EQ(OutcomeOf([&] { return ArgAsFloat(arg); }), CopiedFloat(arg));
        EXPECT_EQ(OutcomeOf([&] { return static_cast<Extended>(ArgAsInteger(arg)); }), CopiedInteger(arg));
      }
    }
  }
}

TEST_F(ArgumentsTest, NumberArgumentsOfFunctionsAreRoundedLikeTheirCopy) {
  // 0.1 as a double is not 0.1 in the wider type; the copy's text makes it so, and the product
  // follows from that.
  t.AppendRecord({0.1, 0, 3, 0, u""});
  t.Open();
  EXPECT_EQ(Run(qzfnSYS_MULT, {Field(u"I"), Field(u"F")}).AsFloat(), 0.1L * 3);
  EXPECT_EQ(Utf8(Run(qzfnROUND, {Field(u"F"), Num(u"1")}).AsString()), "0.1");
  EXPECT_EQ(Utf8(Run(qzfnSTR, {Field(u"F"), Num(u"6"), Num(u"3")}).AsString()), " 0.100");
}

TEST_F(ArgumentsTest, FieldsOfDerivedClassesAreFields) {
  // A memo field is a blob field: the string functions read it as text like any string field.
  t.AppendRecord({0.0, 0, 0, 0, u"Hello world"});
  t.Open();
  ASSERT_NE(typeid(t.FieldByName(u"M")), typeid(TField));
  EXPECT_EQ(Utf8(Run(qzfnUPPER, {Field(u"M")}).AsString()), "HELLO WORLD");
  EXPECT_EQ(Utf8(Run(qzfnCOPY, {Field(u"M"), Num(u"7"), Num(u"3")}).AsString()), "wor");
  EXPECT_EQ(Run(qzfnPOS, {Str(u"o"), Field(u"M")}).AsInteger(), 5);
  EXPECT_EQ(Run(qzfnSYS_EQ, {Str(u"Hello world"), Field(u"M")}).AsBoolean(), true);
}

TEST_F(ArgumentsTest, TextArgumentsOfVariablesAndFieldsAreReadWithoutChange) {
  host.Vars.CreateVar(u"Who", u" Ann ");
  t.AppendRecord({0.0, 0, 0, 0, u"abc"});
  t.Open();
  struct Case {
    int32_t id;
    TQzUDFArgs args;
    const char* expected;
  };
  const Case cases[] = {
      {qzfnUPPER, {Ref(u"Who")}, " ANN "},
      {qzfnCOPY, {Ref(u"Who"), Num(u"2"), Num(u"3")}, "Ann"},
      {qzfnMID, {Field(u"M"), Num(u"2")}, "bc"},
      {qzfnCOPY, {Field(u"M"), Num(u"3"), Num(u"9")}, "c"},
      {qzfnCOPY, {Field(u"M"), Num(u"4"), Num(u"1")}, ""},
      {qzfnLOWER, {Str(u"ÄB")}, "äb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Utf8(Run(c.id, c.args).AsString()), c.expected);
  }
  // POS reads both texts at once.
  EXPECT_EQ(Run(qzfnPOS, {Ref(u"Who"), Str(u"Hi Ann ")}).AsInteger(), 3);
  EXPECT_EQ(Run(qzfnPOS, {Field(u"M"), Field(u"M")}).AsInteger(), 1);
}

}  // namespace
}  // namespace qz::test
