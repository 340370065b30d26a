/*
 * Checks that a report refers to a function list owned by the caller: destroying the list clears
 * the reference, and a change tried during an execution is refused. The probe stream makes that
 * attempt from inside Write, which the report calls while it runs.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/conscom.h"
#include "report/qzrtf.h"
#include "support/render.h"
#include "udf/qzfunc.h"

namespace qz {
namespace {

TEST(ReportUDFListTest, AssignedDroppedAndRefusedWhileRunning) {
  TQzRTF report;
  EXPECT_EQ(report.UDFList(), nullptr);
  auto list = std::make_unique<TQzUDFList>();
  report.SetUDFList(list.get());
  EXPECT_EQ(report.UDFList(), list.get());
  list.reset();
  EXPECT_EQ(report.UDFList(), nullptr) << "a destroyed list is forgotten";

  TQzUDFList other;
  String refused;
  report.OnFinished = [&](TObject*) {};
  // Inside an execution (the output stream is written during it) the list cannot change.
  struct Probe : TMemoryStream {
    TQzRTF* report;
    TQzUDFList* list;
    String* message;
    int64_t Write(const void* b, int64_t n) override {
      // Catching here lets the run go on to its end; the message is compared after it.
      try {
        report->SetUDFList(list);
      } catch (const Exception& e) {
        *message = e.Message();
      }
      return TMemoryStream::Write(b, n);
    }
  } probe;
  probe.report = &report;
  probe.list = &other;
  probe.message = &refused;
  report.SetTemplateBuffer(ByteArray{'{', '\\', 'r', 't', 'f', '}'});
  report.ExecuteStream({}, &probe);
  EXPECT_EQ(refused, u"Can't set UDFList while executing report");
  EXPECT_EQ(report.UDFList(), nullptr);
  report.SetUDFList(&other);
  EXPECT_EQ(report.UDFList(), &other);
}

}  // namespace
}  // namespace qz
