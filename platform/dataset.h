#pragma once
// The data access interface the report reads its data through: data sets, their fields, blob fields,
// bookmarks and the bookmark list of a grid's selected rows. The report only positions and reads;
// concrete data sets (in memory, SQLite, CSV, JSON) supply the structure and the values.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

// Errors of the data access layer: a closed data set, a missing field, an invalid bookmark.
QZ_DECLARE_EXCEPTION(EDatabaseError, Exception)

// Field type codes, in the platform's conventional order (the numbers are part of the interface).
enum TFieldType : int {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo,
  ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT,
  ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid,
  ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord,
  ftShortint, ftByte, ftExtended, ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject,
  ftSingle
};

// "ftString", "ftWideMemo", ...; "ftUnknown" for a code outside the enumeration.
String FieldTypeName(TFieldType type);

// How a data set hands over one value. Every field type with data maps to one kind (see
// FieldTypeValueKind); the conversions of TField act on the kind of the value they are given.
enum TValueKind : uint8_t {
  vkNull,
  vkText,      // UTF-16 text
  vkInteger,   // Int
  vkFloat,     // Real
  vkCurrency,  // Int, scaled by 10,000 (4 fixed decimals)
  vkBoolean,   // Bool
  vkDate,      // Real, a TDateTime serial; written as a date
  vkTime,      // Real, a TDateTime serial; written as a time
  vkDateTime,  // Real, a TDateTime serial; written as date and time
  vkBytes      // raw bytes
};

// The kind in which values of `type` are handed over; vkNull for types that hold no plain value
// (ftUnknown, ftADT, ftCursor, ftDataSet, ftVariant, ...), which data sets do not offer.
TValueKind FieldTypeValueKind(TFieldType type);
// The types whose fields are TBlobField: binary and memo blobs.
bool IsBlobFieldType(TFieldType type);

// One field's value in the current record: a view onto the data set's own storage. Text and bytes
// stay valid until the data set moves to another record, changes its records or closes.
struct TFieldValue {
  TValueKind Kind = vkNull;
  union {
    int64_t Int = 0;
    double Real;
    bool Bool;
  };
  const void* Data = nullptr;  // vkText: char16_t units; vkBytes: bytes
  size_t Length = 0;           // in units of Data

  StringView Text() const { return {static_cast<const char16_t*>(Data), Length}; }
  std::span<const uint8_t> Bytes() const { return {static_cast<const uint8_t*>(Data), Length}; }

  static TFieldValue MakeNull() { return {}; }
  static TFieldValue MakeText(StringView s);
  static TFieldValue MakeInteger(int64_t v);
  static TFieldValue MakeFloat(double v);
  static TFieldValue MakeCurrency(int64_t times10000);
  static TFieldValue MakeBoolean(bool v);
  // kind: vkDate, vkTime or vkDateTime.
  static TFieldValue MakeDateTime(TValueKind kind, TDateTime v);
  static TFieldValue MakeBytes(const uint8_t* data, size_t length);
};

// The conversions that the field accessors apply (AsString, AsFloat, ...), also used by data sets
// that store values given in code. `fieldName` names the field in error messages. A null value
// reads as the empty text, 0, false or an empty byte array. A conversion that cannot work raises
// EConvertError: malformed text with the text's own message ("'abc' is not a valid floating point
// value"), a kind that has no reading as the target with "Cannot access field 'X' as type Y".
String ValueAsString(const TFieldValue& v);
Extended ValueAsFloat(const TFieldValue& v, StringView fieldName);
int64_t ValueAsLargeInt(const TFieldValue& v, StringView fieldName);
int ValueAsInteger(const TFieldValue& v, StringView fieldName);
bool ValueAsBoolean(const TFieldValue& v, StringView fieldName);
TDateTime ValueAsDateTime(const TFieldValue& v, StringView fieldName);
int64_t ValueAsCurrency(const TFieldValue& v, StringView fieldName);  // scaled by 10,000
ByteArray ValueAsBytes(const TFieldValue& v, StringView fieldName);

class TDataSet;

// A field of a data set: a thin view that reads the data set's current record.
class TField : public TObject {
public:
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const String& FieldName() const { return FFieldName; }
  TFieldType DataType() const { return FDataType; }
  // Declared size: characters of a string field, 0 where the type has none.
  int Size() const { return FSize; }
  // 0-based position in the data set's fields.
  int Index() const { return FIndex; }
  TDataSet* DataSet() const { return FDataSet; }

  // The current record's value without copying it (see TFieldValue for how long it stays valid).
  TFieldValue Value() const;
  bool IsNull() const { return Value().Kind == vkNull; }

  String AsString() const;
  double AsFloat() const;
  // 32-bit; a value outside that range raises EConvertError. Floats round half to even.
  int AsInteger() const;
  int64_t AsLargeInt() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  // The value rounded to the currency's 4 decimals.
  double AsCurrency() const;
  // Bytes of a binary value; text one byte per character through the code page.
  ByteArray AsBytes() const;

protected:
  TField(TDataSet* dataSet, String fieldName, TFieldType dataType, int size, int index);
  friend class TFields;

private:
  TDataSet* FDataSet;
  String FFieldName;
  TFieldType FDataType;
  int FSize;
  int FIndex;
};

// A binary or memo blob field (ftBlob, ftGraphic, ftMemo, ftWideMemo, ...).
class TBlobField : public TField {
public:
  // Bytes of the current value (text counts one byte per character).
  size_t BlobSize() const;

protected:
  using TField::TField;
  friend class TFields;
};

// The fields of a data set in their order; the data set owns them.
class TFields {
public:
  explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(FList.size()); }
  // 0-based; raises EListError "List index out of bounds (<i>)" out of range.
  TField& Fields(int index) const;
  TField& operator[](int index) const { return Fields(index); }
  // Letter case does not count; nullptr when absent.
  TField* FindField(StringView name) const;

private:
  // Through TDataSet::AddField, which checks the name and the type.
  friend class TDataSet;
  TField& Add(StringView name, TFieldType type, int size);
  void Clear();

  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TField>> FList;
  // Name folded to one letter case -> index: lookups stay constant-time with many fields.
  std::unordered_map<String, int> FByName;
};

// Marks one record of one data set. Taken with GetBookmark, used with GotoBookmark; an empty
// bookmark (default-constructed, or taken where no record is current) marks nothing.
class TBookmark {
public:
  TBookmark() = default;
  bool IsEmpty() const { return FOwner == 0; }
  friend bool operator==(const TBookmark&, const TBookmark&) = default;

private:
  friend class TDataSet;
  TBookmark(uint64_t owner, int record) : FOwner(owner), FRecord(record) {}
  uint64_t FOwner = 0;  // serial number of the data set that made it
  int FRecord = -1;
};

// The bookmarks of a grid's selected rows, filled by the host; the report only reads it.
class TBookmarkList : public TObject {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // 0-based; raises EListError "List index out of bounds (<i>)" out of range.
  const TBookmark& Items(int index) const;
  void Add(const TBookmark& bookmark) { FItems.push_back(bookmark); }
  void Clear() { FItems.clear(); }

private:
  std::vector<TBookmark> FItems;
};

// How a reader will move through a data set's records. A data set whose source can be read again
// from its start (a file, a query) may stream its records when they are read forward, once: it then
// holds only the current record, and reads the source again should anything move back after all.
enum TDataSetAccess : uint8_t {
  daNavigated,   // any navigation: what has been read is kept
  daForwardOnce  // First, then Next to the end, at most once (again after each master change)
};

// A data set: named, opened and closed, navigated record by record. The navigation and its
// Eof/Bof rules live here; a concrete data set supplies its fields and the values of a record, and
// makes a record ready on request (reading its source as far as needed).
//
// Navigation: First makes the first record current (Bof true); Next moves on, and on the last
// record leaves it current and sets Eof; Prior moves back, and on the first record sets Bof; Last
// makes the last record current. On an empty data set Eof and Bof are both true whatever is done.
//
// Master and detail: a detail data set follows the current record of its masters. Whenever a
// master opens, closes or makes another record current, each of its details is told so
// (MasterChanged), and reads its records again for the master's new record (a query run again with
// new parameter values, a filter applied again).
class TDataSet : public TObject {
public:
  explicit TDataSet(StringView name = {});
  ~TDataSet() override;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const String& Name() const { return FName; }
  void SetName(StringView name) { FName = String(name); }

  // Opening positions on the first record. Operations that need an open data set raise
  // EDatabaseError "Cannot perform this operation on a closed dataset".
  void Open();
  void Close();
  bool Active() const { return FActive; }
  void SetActive(bool active) { active ? Open() : Close(); }

  // Counted: each EnableControls undoes one DisableControls; more enables than disables do nothing.
  void DisableControls() { ++FDisableCount; }
  void EnableControls() {
    if (FDisableCount > 0) --FDisableCount;
  }
  bool ControlsDisabled() const { return FDisableCount > 0; }

  void First();
  void Next();
  void Prior();
  void Last();
  // Both true on a closed data set.
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  // A data set that streams its records may have to count them (read its source once more).
  int RecordCount() const;
  // The current record, 1-based as a user counts them; 0 when none is current.
  int RecNo() const { return FRecord + 1; }

  // Where the data set stands: its records (renewed when it reads them again for a master's new
  // record) and the current one among them (0-based, -1 when none).
  struct TPosition {
    uint64_t Records = 0;
    int Record = -1;
  };
  TPosition Position() const { return {FSerial, FActive ? FRecord : -1}; }

  // Empty when no record is current.
  TBookmark GetBookmark() const;
  // Makes the marked record current (Eof and Bof false). A bookmark that is empty, of another data
  // set, of a record that no longer exists or taken before the data set read its records again for
  // a master's new record raises EDatabaseError "Invalid bookmark".
  void GotoBookmark(const TBookmark& bookmark);
  bool BookmarkValid(const TBookmark& bookmark) const;

  TFields& Fields() { return FFields; }
  const TFields& Fields() const { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  // Constant time; letter case does not count.
  TField* FindField(StringView fieldName) const { return FFields.FindField(fieldName); }
  // Raises EDatabaseError "Field 'X' not found".
  TField& FieldByName(StringView fieldName) const;

  // How the records will be read (see TDataSetAccess); a hint that data sets may ignore. Any
  // navigation stays possible whatever was announced.
  virtual void SetAccess(TDataSetAccess access) { (void)access; }

  // Makes `detail` follow this data set's current record. Raises EDatabaseError when the link would
  // make a data set depend on itself. Linking twice changes nothing; either data set may be
  // destroyed first, which undoes the link.
  void AddDetail(TDataSet& detail);
  void RemoveDetail(TDataSet& detail);
  const std::vector<TDataSet*>& Details() const { return FDetails; }
  const std::vector<TDataSet*>& Masters() const { return FMasters; }
  // True when this data set follows `master`, directly or through other details.
  bool DependsOn(const TDataSet& master) const;

protected:
  // For descendants defining their structure: before opening, or inside InternalOpen. Adds a
  // TBlobField for blob types. Raises EDatabaseError for a duplicate name (letter case does not
  // count) or a type without plain values.
  TField& AddField(StringView name, TFieldType type, int size = 0);
  void ClearFields();

  // Prepares the records (and the fields, if the source defines them); may raise.
  virtual void InternalOpen() {}
  virtual void InternalClose() {}
  // Only called while active. The number of records; may read ahead, but the current record's
  // values stay as they are.
  virtual int InternalRecordCount() = 0;
  // Makes record `record` (0-based, >= 0) ready to be read and returns true; false when there are
  // not that many records, the current record's values then staying readable. Only called while
  // active.
  virtual bool InternalSeek(int record) = 0;
  // Makes the last record ready and returns its number, -1 when there is none.
  virtual int InternalLast();
  // Whether a record of this data set's bookmarks still exists.
  virtual bool InternalRecordExists(int record) { return record < InternalRecordCount(); }
  // The value of field `field` in record `record` (0-based; the record made ready last), in the
  // kind of the field's type or as text when the source holds text there. Only called while active.
  virtual TFieldValue GetFieldValue(int record, int field) = 0;
  // A master of this data set opened, closed or made another record current.
  virtual void MasterChanged(TDataSet& master) { (void)master; }
  // A master is being destroyed: forget everything that points into it.
  virtual void MasterDestroyed(TDataSet& master) { (void)master; }

  // The current record (0-based), -1 when none.
  int CurrentRecord() const { return FRecord; }
  // The records are now others (read again for a master's new record): bookmarks taken so far
  // become invalid.
  void RenewBookmarks();

  // Raises EDatabaseError, the data set's name before the message when it has one ("Orders: ...").
  [[noreturn]] void DatabaseError(StringView message) const;
  void CheckActive() const;

private:
  friend class TField;
  TFieldValue CurrentValue(int field);
  // Tells the details when the data set opened, closed or made another record current.
  void RecordMoved();

  String FName;
  TFields FFields;
  uint64_t FSerial;  // identifies this data set's records in its bookmarks
  bool FActive = false;
  bool FEof = true;
  bool FBof = true;
  int FRecord = -1;  // 0-based current record, -1 when none
  int FDisableCount = 0;
  std::vector<TDataSet*> FDetails;  // not owned
  std::vector<TDataSet*> FMasters;  // not owned
  // What the details were last told about.
  bool FToldActive = false;
  int FToldRecord = -1;
  uint64_t FToldSerial = 0;
};

}  // namespace qz
