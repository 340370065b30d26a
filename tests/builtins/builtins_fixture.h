#pragma once
// A small report side for calling DoFunctions directly: report variables, pinned en-US settings,
// owned argument objects of every stack-entry kind, and the class and message of a failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/conscom.h"
#include "expr/builtins.h"
#include "expr/functiontable.h"
#include "platform/convert.h"
#include "platform/formatsettings.h"
#include "platform/memdataset.h"
#include "platform/streams.h"
#include "values/reportvars.h"

namespace qz::test {

class BuiltinsHost : public TQzFunctionHost {
public:
  TObject* FunctionSender() override { return nullptr; }
  TQzReportVars& FunctionVars() override { return Vars; }
  const TFormatSettings& FunctionFormatSettings() const override { return Fmt; }
  TQzScans* FunctionScans() override { return nullptr; }
  const String& FunctionTrueValue() const override { return TrueValue; }
  const String& FunctionFalseValue() const override { return FalseValue; }

  String TrueValue = u"True";
  String FalseValue = u"False";
  TQzReportVars Vars{TrueValue, FalseValue};
  TFormatSettings Fmt = TFormatSettings::EnUS();
};

// Exception class and message of a call that must fail.
struct Failure {
  std::string Class;
  String Message;
  bool operator==(const Failure&) const = default;
};

inline void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.Class << ": " << StringToUtf8(f.Message);
}

template <class F>
Failure FailureOf(F&& call) {
  try {
    call();
  } catch (const EIllegalFunctionUse& e) {
    return {"EIllegalFunctionUse", e.Message()};
  } catch (const EIOError& e) {
    return {"EIOError", e.Message()};
  } catch (const EConvertError& e) {
    return {"EConvertError", e.Message()};
  } catch (const Exception& e) {
    return {typeid(e) == typeid(Exception) ? "Exception" : typeid(e).name(), e.Message()};
  }
  return {"none", u""};
}

class BuiltinsTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = FormatSettings();
    FormatSettings() = TFormatSettings::EnUS();
  }
  void TearDown() override { FormatSettings() = saved_; }

  // Constants as the evaluator makes them: the text as written, then the data type.
  TObject* Constant(StringView text, TQzDataType dt) {
    auto v = std::make_unique<TQzReportVariable>(nullptr);
    v->SetAsString(text);
    v->SetDataType(dt);
    return Own(std::move(v));
  }
  TObject* Num(StringView text) { return Constant(text, qzdtNumber); }
  TObject* Str(StringView text) { return Constant(text, qzdtString); }
  TObject* Bool(bool value) { return Constant(value ? u"TRUE" : u"FALSE", qzdtBoolean); }
  TObject* Date(int y, int m, int d) {
    auto v = std::make_unique<TQzReportVariable>(nullptr);
    v->SetAsDate(EncodeDate(y, m, d));
    return Own(std::move(v));
  }
  TObject* DateTime(TDateTime serial) {
    auto v = std::make_unique<TQzReportVariable>(nullptr);
    v->SetAsDateTime(serial);
    return Own(std::move(v));
  }
  // A local variable without value or type (the result of a call that set nothing).
  TObject* Untyped() { return Own(std::make_unique<TQzReportVariable>(nullptr)); }
  // A reference to the report variable `name` (it need not exist).
  TObject* Ref(StringView name) {
    auto v = std::make_unique<TQzReportVariable>(&host.Vars);
    v->SetVarName(name);
    return Own(std::move(v));
  }
  // Neither a field nor a variable: the result of a function that yields a stream.
  TObject* Stream() { return Own(std::make_unique<TMemoryStream>()); }

  // Runs `id` on `args` into a fresh local result and returns it.
  TQzReportVariable& Run(int32_t id, TQzUDFArgs args, const String& expr = u"expr") {
    auto* result = new TQzReportVariable(nullptr);
    Own(std::unique_ptr<TObject>(result));
    DoFunctions(id, args, static_cast<int>(args.size()), result, expr, host);
    return *result;
  }
  // Runs a function without result object (SET, :=).
  void RunNil(int32_t id, TQzUDFArgs args, const String& expr = u"expr") {
    DoFunctions(id, args, static_cast<int>(args.size()), nullptr, expr, host);
  }
  Failure Fails(int32_t id, TQzUDFArgs args, const String& expr) {
    return FailureOf([&] { Run(id, std::move(args), expr); });
  }

  BuiltinsHost host;

private:
  TObject* Own(std::unique_ptr<TObject> obj) {
    owned_.push_back(std::move(obj));
    return owned_.back().get();
  }
  std::vector<std::unique_ptr<TObject>> owned_;
  TFormatSettings saved_;
};

inline std::string Utf8(StringView s) { return StringToUtf8(s); }

}  // namespace qz::test
