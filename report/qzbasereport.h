#pragma once
// The report component's base classes: TQzBaseReport holds what does not depend on RTF (settings,
// item stream, template source, report sink, alias lookup); TQzBaseRTFReport adds the RTF
// settings, the document tables and the file-name utility.
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "common/options.h"
#include "platform/exceptions.h"
#include "platform/formatsettings.h"
#include "platform/stringlist.h"
#include "platform/tobject.h"
#include "expr/exprparser.h"
#include "expr/udfref.h"
#include "io/reportsink.h"
#include "io/templatesource.h"
#include "program/datasetlookup.h"
#include "program/itemstream.h"
#include "rtf/doctables.h"
#include "values/reportvars.h"

namespace qz {

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Memory ran out; the message says what was being done ("out of memory while running the report").
QZ_DECLARE_EXCEPTION(EOutOfMemory, Exception)

class TQzBaseReport : public TObject {
public:
  TQzBaseReport();
  ~TQzBaseReport() override;
  TQzBaseReport(const TQzBaseReport&) = delete;
  TQzBaseReport& operator=(const TQzBaseReport&) = delete;

  // --- published settings ---
  TNotifyEvent OnFinished;
  const String& InFile() const { return FSource.InFile(); }
  void SetInFile(const String& value) { FSource.SetInFile(value); }
  const String& OutFile() const { return FSink.OutFile(); }
  void SetOutFile(const String& value) { FSink.SetOutFile(value); }
  String TrueValue = u"True";
  String FalseValue = u"False";
  bool UnicodeByDefault = false;
  char16_t DecimalRTerminator = u'=';
  char16_t DecimalRSeparator = u'-';
  // A report that grows beyond this many bytes stops with an error and leaves nothing behind (0:
  // no limit). A template whose blocks repeat without end would otherwise fill the disk.
  int64_t MaxOutputSize = 0;

  // --- report variables ---
  TQzVarList& VarList() { return FVars.VarList(); }
  void SetVarList(const TStringList& value) { FVars.SetVarList(value); }
  template <class... A>
  void CreateVar(A&&... args) { FVars.CreateVar(std::forward<A>(args)...); }
  void FreeVar(StringView Name) { FVars.FreeVar(Name); }
  void ClearVars() { FVars.ClearVars(); }
  TQzReportVariable& VarByName(StringView VarName) { return FVars.VarByName(VarName); }
  TQzReportVariable& VarByName(std::string_view VarName) { return FVars.VarByName(VarName); }
  int GetVarNumber(StringView ident) const { return FVars.GetVarNumber(ident); }
  String GetVarByNumber(int number) const { return FVars.GetVarByNumber(number); }
  TQzDataType GetVarTypeByNumber(int number) const { return FVars.GetVarTypeByNumber(number); }
  // The stored property "VarDataTypes".
  void ReadVarDataType(TStream& St) { FVars.ReadVarDataType(St); }
  void WriteVarDataType(TStream& St) const { FVars.WriteVarDataType(St); }

  // --- template buffer ---
  // Shares the caller's bytes; raises "Can't set template while executing report" during a run.
  void SetTemplateBuffer(std::shared_ptr<const ByteArray> buffer, int32_t size);
  void SetTemplateBuffer(ByteArray buffer);
  void FreeTemplate() { FSource.FreeTemplate(); }
  static std::string CreateTmpFileName(const std::string& prefix) { return TQzReportSink::CreateTmpFileName(prefix); }

  // Index of the data set named by `c` in the current execution, -1 when none.
  virtual int CtoN(const String& c) const;
  // Opens a file with the desktop's default application; results up to 32 are failures.
  virtual int ShellOpenFile(const String& FileName, int ShowCmd);

  // The host's user-defined functions (not owned); refused while a report runs or when the
  // versions differ. The reference is dropped when the list is destroyed.
  TQzUDFList* UDFList() const { return FUDF.UDFList(); }
  void SetUDFList(TQzUDFList* Value) { FUDF.SetUDFList(Value, IsExecute(), Version()); }

  bool IsExecute() const { return FExecute; }
  const TStringList* InDList() const { return FAliases.FInDList.get(); }
  int Version() const { return 310; }

protected:
  bool FExecute = false;
  TQzTemplateSource FSource;
  TQzReportSink FSink;
  TQzItemWriter FItems{FSource.Fpnt};  // the compile pass writes the item stream
  TQzItemReader FRunItems;             // and the run pass reads it decoded
  TQzDataSetAliases FAliases;  // the data sets of the execution and their alias list
  TQzIifCounter FIIFCounter;
  TFormatSettings FmtSett;
  TQzReportVars FVars{TrueValue, FalseValue};
  TQzUDFReferences FUDF;
};

class TQzBaseRTFReport : public TQzBaseReport {
public:
  TQzBaseRTFReport();

  // Reads 1 until a value is set; only a set value is declared for the fonts of the output.
  TQzFontCharset Charset;
  uint16_t Lang = 0;
  TQzRTFOptions Options{eoGraphicsBinary, eoDotAsColon};

  // A fresh output name: Directory + Prefix + tick and random hex digits + extension (".doc").
  virtual String CreateFileName(const String& Directory, const String& Prefix);
  virtual String CreateFileName(const String& Directory, const String& Prefix, const String& Extension);

  const TQzColorArray& ColorTable() const { return FTables.FColorTable; }
  uint16_t ColorCount() const { return FTables.FColorCount; }
  const TQzFontStringList* RTFFont() const { return FTables.FRTFFont.get(); }
  TQzColorStringList* RTFColor() const { return FTables.FRTFColor.get(); }
  const TStringList* RTFStyle() const { return FTables.FRTFStyle.get(); }
  const TStringList* RTFDocInfo() const { return FTables.FRTFDocInfo.get(); }

protected:
  TQzDocTables FTables;

private:
  // Each report draws its own file names: reports may run on several threads at once.
  std::mt19937 FRandom{std::random_device{}()};
};

// Texts of the shell's failure codes.
String ShellErrorText(int code);

}  // namespace qz
