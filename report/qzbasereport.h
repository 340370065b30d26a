#pragma once
// The report component's base classes: TQzBaseReport holds what does not depend on RTF (settings,
// item stream, template buffer, output channel, alias lookup); TQzBaseRTFReport adds the RTF
// settings, the document tables and the file-name utility.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/options.h"
#include "platform/exceptions.h"
#include "platform/formatsettings.h"
#include "platform/stringlist.h"
#include "platform/tobject.h"
#include "rtf/doctables.h"
#include "io/templatechannel.h"
#include "expr/exprparser.h"
#include "program/itemstream.h"
#include "values/reportvars.h"
#include "expr/udfref.h"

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
  const String& InFile() const { return FTemplate.FInFile; }
  void SetInFile(const String& value) { FTemplate.SetInFile(value); }
  const String& OutFile() const { return FTemplate.FOutFile; }
  void SetOutFile(const String& value) { FTemplate.FOutFile = value; }
  String TrueValue = u"True";
  String FalseValue = u"False";
  bool UnicodeByDefault = false;
  char16_t DecimalRTerminator = u'=';
  char16_t DecimalRSeparator = u'-';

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
  void SetTemplateBuffer(std::shared_ptr<const ByteArray> buffer, int32_t size) {
    FTemplate.SetTemplateBuffer(std::move(buffer), size);
  }
  void SetTemplateBuffer(ByteArray buffer);
  void FreeTemplate() { FTemplate.FreeTemplate(); }
  static std::string CreateTmpFileName(const std::string& prefix) {
    return TQzTemplateChannel::CreateTmpFileName(prefix);
  }

  // Index of the data set named by `c` in the current execution, -1 when none.
  virtual int CtoN(const String& c) const;
  // Opens a file with the desktop's default application; results up to 32 are failures.
  virtual int ShellOpenFile(const String& FileName, int ShowCmd);

  // The host's user-defined functions (not owned); refused while a report runs or when the
  // versions differ. The reference is dropped when the list is destroyed.
  TQzUDFList* UDFList() const { return FUDF.UDFList(); }
  void SetUDFList(TQzUDFList* Value) { FUDF.SetUDFList(Value, IsExecute(), Version()); }

  bool IsExecute() const { return FTemplate.FExecute; }
  const TStringList* InDList() const { return FInDList.get(); }
  int Version() const { return 310; }

protected:
  TQzTemplateChannel FTemplate;
  TQzItemStream FItems{FTemplate.Fpnt};
  std::unique_ptr<TStringList> FInDList;
  bool FInDListOneCharExists = false;
  TQzIifCounter FIIFCounter;
  // Decimal digits to a number, -1 for anything else.
  static int StrToIntDef(const String& s);
  TFormatSettings FmtSett;
  TQzReportVars FVars{TrueValue, FalseValue};
  TQzUDFReferences FUDF;
};

class TQzBaseRTFReport : public TQzBaseReport {
public:
  TQzBaseRTFReport();

  uint8_t Charset = 1;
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
  bool FInTable = false;
};

// Texts of the shell's failure codes.
String ShellErrorText(int code);

}  // namespace qz
