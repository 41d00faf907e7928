// The data-format model of drag and drop. A clipboard format object stands for one format of
// the data-transfer layer (one TFormatEtc) and reads or writes its value from or to a storage
// medium; a data format object is what the program works with (files, text, feedback values)
// and owns the clipboard formats that can carry it. The process-wide format map says which
// clipboard format classes serve which data format classes, in which order, and in which
// direction; a drag-and-drop component fills its data formats' lists from it for its side.
//
// Classes are described by class references (TClipboardFormatClass, TDataFormatClass): a
// static description per class with its parent, so a class matches its own reference and
// every ancestor's. Registrations happen in one ordered start-up routine
// (dragdrop/DragDropStartup.h), never in static initialisers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/InterfaceImp.h"
#include "platform/Ole.h"
#include "platform/ShiftState.h"

using Ole::TFormatEtc;
using Ole::TStgMedium;
using Ole::IDataObject;

// --- enumerations and sets ------------------------------------------------------------------

enum TDataDirection { ddRead = 0, ddWrite = 1 };
enum TConversionCapability { ccWriteToDataFormat = 0, ccReadFromDataFormat = 1 };
enum TDataFormatDirection { dfdConsumer = 0, dfdProvider = 1 };
enum TDragDropTier { ddtSource = 0, ddtTarget = 1 };
enum TDragType { dtCopy = 0, dtMove = 1, dtLink = 2 };

// A set of a small enumeration: bit n for ordinal n.
template <class E>
class TSmallSet {
 public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<E> Items) {
    for (E e : Items) FBits |= uint8_t(1u << unsigned(e));
  }
  static constexpr TSmallSet FromBits(uint8_t Bits) {
    TSmallSet s;
    s.FBits = Bits;
    return s;
  }
  constexpr bool Contains(E e) const { return FBits & (1u << unsigned(e)); }
  // As the standard set answers it, so callers that test membership with count() keep working.
  constexpr size_t count(E e) const { return Contains(e) ? 1 : 0; }
  constexpr bool empty() const { return FBits == 0; }
  void insert(E e) { FBits |= uint8_t(1u << unsigned(e)); }
  void erase(E e) { FBits &= uint8_t(~(1u << unsigned(e))); }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr TSmallSet operator+(TSmallSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TSmallSet operator*(TSmallSet o) const { return FromBits(FBits & o.FBits); }
  friend constexpr bool operator==(TSmallSet a, TSmallSet b) { return a.FBits == b.FBits; }

 private:
  uint8_t FBits = 0;
};

using TDataDirections = TSmallSet<TDataDirection>;
using TConversionCapabilities = TSmallSet<TConversionCapability>;
// Bits 1, 2, 4: the drop effects copy, move and link.
using TDragTypes = TSmallSet<TDragType>;


class TClipboardFormat;
class TCustomDataFormat;
class TClipboardFormats;
class TDragDropComponent;
class TDataFormats;

// --- class references -----------------------------------------------------------------------

struct TClipboardFormatMeta;
struct TDataFormatMeta;
using TClipboardFormatClass = const TClipboardFormatMeta*;
using TDataFormatClass = const TDataFormatMeta*;

struct TClipboardFormatMeta {
  const char* Name;
  TClipboardFormatClass Parent;
  // Nil for classes that cannot be made with the default constructor.
  TClipboardFormat* (*Create)();
  TDataDirections (*DataDirection)();
  void (*RegisterDataConversions)(TClipboardFormatClass Self);
  // True when this class is C or a descendant of it.
  bool InheritsFrom(TClipboardFormatClass C) const;
};

struct TDataFormatMeta {
  const char* Name;
  TDataFormatClass Parent;
  void (*RegisterCompatibleFormats)(TDataFormatClass Self);
  bool InheritsFrom(TDataFormatClass C) const;
};

// In a clipboard or data format class body: its class reference and name.
#define DD_CLIPBOARD_FORMAT(Cls)                                              \
 public:                                                                      \
  static TClipboardFormatClass StaticClass();                                 \
  TClipboardFormatClass ClassType() const override { return StaticClass(); } \
  std::string ClassName() const override { return #Cls; }

#define DD_DATA_FORMAT(Cls)                                               \
 public:                                                                  \
  static TDataFormatClass StaticClass();                                  \
  TDataFormatClass ClassType() const override { return StaticClass(); } \
  std::string ClassName() const override { return #Cls; }

// In a source file: the class reference. Creator is a function making an instance, or nil.
#define DD_DEFINE_CLIPBOARD_FORMAT(Cls, ParentCls, Creator)                                         \
  TClipboardFormatClass Cls::StaticClass() {                                                        \
    static const TClipboardFormatMeta m{#Cls, ParentCls::StaticClass(), Creator, &Cls::DataDirection, \
                                        &Cls::RegisterDataConversions};                             \
    return &m;                                                                                      \
  }
#define DD_DEFINE_DATA_FORMAT(Cls, ParentCls)                                                           \
  TDataFormatClass Cls::StaticClass() {                                                                 \
    static const TDataFormatMeta m{#Cls, ParentCls::StaticClass(), &Cls::RegisterCompatibleFormats}; \
    return &m;                                                                                          \
  }

template <class T>
TClipboardFormat* CreateClipboardFormatOf() {
  return new T();
}

// --- clipboard formats ------------------------------------------------------------------------

class TClipboardFormat : public TObject {
 public:
  static TClipboardFormatClass StaticClass();
  virtual TClipboardFormatClass ClassType() const { return StaticClass(); }
  std::string ClassName() const override { return "TClipboardFormat"; }

  // The format id is asked of GetClipboardFormat when it is first needed, as a descendant's
  // answer is not reachable from a constructor.
  explicit TClipboardFormat(int32_t ATymed);
  explicit TClipboardFormat(const TFormatEtc& AFormatEtc);
  ~TClipboardFormat() override = default;

  TCustomDataFormat* DataFormat() const { return FDataFormat; }
  void SetDataFormat(TCustomDataFormat* Value) { FDataFormat = Value; }
  const TFormatEtc& FormatEtc() const;

  uint16_t ClipboardFormat() const { return GetClipboardFormat(); }
  void SetClipboardFormatValue(uint16_t Value) { SetClipboardFormat(Value); }
  std::string ClipboardFormatName() const { return GetClipboardFormatName(); }

  virtual bool ReadFromMedium(IDataObject* ADataObject, const TStgMedium& AMedium);
  virtual bool WriteToMedium(const TFormatEtc& AFormatEtcIn, TStgMedium& AMedium);
  // Raises "Internal error: <class>.GetClipboardFormat needs implementation".
  virtual uint16_t GetClipboardFormat() const;
  virtual void SetClipboardFormat(uint16_t Value);
  virtual std::string GetClipboardFormatName() const;
  // Raises "<class>.ClipboardFormat is read-only".
  virtual void SetClipboardFormatName(const std::string& Value);
  // The media among the own tymed that the data object offers this format on.
  virtual int32_t QuerySupportedTymed(IDataObject* ADataObject) const;
  virtual bool HasValidFormats(IDataObject* ADataObject) const;
  virtual bool AcceptFormat(const TFormatEtc& AFormatEtc) const;
  virtual bool GetData(IDataObject* ADataObject);
  virtual bool GetDataFromMedium(IDataObject* ADataObject, TStgMedium& AMedium);
  virtual bool SetData(IDataObject* ADataObject, const TFormatEtc& FormatEtcIn, TStgMedium& AMedium);
  virtual bool Assign(TCustomDataFormat* Source);
  virtual bool AssignTo(TCustomDataFormat* Dest);
  virtual void Clear() = 0;
  virtual bool HasData() const { return true; }

  bool SetDataToMedium(const TFormatEtc& FormatEtcIn, TStgMedium& AMedium);

  // Class procedures, on the class reference.
  static TDataDirections DataDirection() { return {ddRead}; }
  static void RegisterDataConversions(TClipboardFormatClass) {}
  static void RegisterFormat(TClipboardFormatClass Self);
  static void UnregisterClipboardFormat(TClipboardFormatClass Self);
  static void RegisterDataConversion(TClipboardFormatClass Self, TDataFormatClass DataFormatClass, int32_t Priority,
                                     TConversionCapabilities Capabilities);
  static void RegisterDataConversion(TClipboardFormatClass Self, TDataFormatClass DataFormatClass);
  // A new instance of the class; raises for classes without a default constructor.
  static TClipboardFormat* CreateInstance(TClipboardFormatClass Class);

 protected:
  TCustomDataFormat* FDataFormat = nullptr;
  mutable TFormatEtc FFormatEtc;
  mutable bool FFormatPending = false;
};

// A list of clipboard formats, owning them or sharing another list's.
class TClipboardFormats : public TObject {
 public:
  TClipboardFormats(TCustomDataFormat* ADataFormat, bool AOwnsObjects);
  ~TClipboardFormats() override;
  int32_t Add(TClipboardFormat* ClipboardFormat);
  TClipboardFormat* FindFormat(uint16_t ClipboardFormat) const;
  TClipboardFormat* FindFormat(TClipboardFormatClass ClipboardFormatClass) const;
  // As FindFormat, but a miss raises "Clipboard format ... does not exist in ...".
  TClipboardFormat* GetFormat(uint16_t ClipboardFormat) const;
  TClipboardFormat* GetFormat(TClipboardFormatClass ClipboardFormatClass) const;
  void Clear();
  void Assign(const TClipboardFormats& Source);
  int32_t Count() const { return int32_t(FList.size()); }
  TClipboardFormat* operator[](int32_t Index) const { return FList.at(size_t(Index)); }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }
  TCustomDataFormat* DataFormat() const { return FDataFormat; }

 private:
  std::vector<TClipboardFormat*> FList;
  bool FOwnsObjects;
  TCustomDataFormat* FDataFormat;
};

// --- data formats ---------------------------------------------------------------------------

class TCustomDataFormat : public TObject {
 public:
  static TDataFormatClass StaticClass();
  virtual TDataFormatClass ClassType() const { return StaticClass(); }
  std::string ClassName() const override { return "TCustomDataFormat"; }
  using TNotifyEvent = std::function<void(TObject* Sender)>;

  // A non-nil owner lists the data format among its own.
  explicit TCustomDataFormat(TDragDropComponent* AOwner);
  // Without an owner: the compatible formats are those of the map for the side the
  // direction stands for (a consumer is filled as a source, a provider as a target).
  explicit TCustomDataFormat(TDataFormatDirection Direction);
  ~TCustomDataFormat() override;

  TDragDropComponent* Owner() const { return FOwner; }
  TClipboardFormats& CompatibleFormats();
  TNotifyEvent OnChanging;

  virtual void Changing();
  virtual void Clear() = 0;
  virtual bool Assign(TClipboardFormat* Source);
  virtual bool AssignTo(TClipboardFormat* Dest);
  virtual bool GetData(IDataObject* DataObject);
  virtual bool HasData() const = 0;
  virtual bool NeedsData() const { return !HasData(); }
  virtual bool HasValidFormats(IDataObject* ADataObject);
  virtual bool AcceptFormat(const TFormatEtc& FormatEtc);
  void ChildChanging(TObject* Sender);

  static void RegisterCompatibleFormats(TDataFormatClass) {}
  static void RegisterDataFormat(TDataFormatClass Self);
  static void UnregisterDataFormat(TDataFormatClass Self);
  static void RegisterCompatibleFormat(TDataFormatClass Self, TClipboardFormatClass ClipboardFormatClass,
                                       int32_t Priority, TConversionCapabilities Capabilities);

 private:
  TClipboardFormats* FCompatibleFormats = nullptr;
  TDragDropComponent* FOwner = nullptr;
  int32_t FOwnTier = -1;  // the side of an owner-less format
};

// The data formats of a component; it does not own them.
class TDataFormats : public TObject {
 public:
  ~TDataFormats() override;
  virtual int32_t Add(TCustomDataFormat* DataFormat);
  virtual int32_t IndexOf(TCustomDataFormat* DataFormat) const;
  virtual void Remove(TCustomDataFormat* DataFormat);
  int32_t Count() const { return int32_t(FList.size()); }
  TCustomDataFormat* GetFormat(int32_t Index) const { return FList.at(size_t(Index)); }

 private:
  std::vector<TCustomDataFormat*> FList;
};

// The registered data format classes, without duplicates.
class TDataFormatClasses {
 public:
  static int32_t Add(TDataFormatClass DataFormatClass);
  static void Remove(TDataFormatClass DataFormatClass);
  static int32_t Count();
  static TDataFormatClass GetFormat(int32_t Index);
};

// Which clipboard format classes serve which data format classes.
class TDataFormatMap {
 public:
  struct TEntry {
    TDataFormatClass DataFormatClass;
    TClipboardFormatClass ClipboardFormatClass;
    int32_t Priority;
    TConversionCapabilities Capabilities;
  };
  static void Add(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass, int32_t Priority,
                  TConversionCapabilities Capabilities);
  static void RegisterFormatMap(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass,
                                int32_t Priority, TConversionCapabilities Capabilities);
  static void Delete(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass);
  static void UnregisterFormatMap(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass);
  static void DeleteByClipboardFormat(TClipboardFormatClass ClipboardFormatClass);
  static void DeleteByDataFormat(TDataFormatClass DataFormatClass);
  static bool CanMap(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass);
  static void GetClipboardFormats(TDataFormatClass DataFormatClass, TClipboardFormats& ClipboardFormats,
                                  TDragDropTier Tier);
  // The entries in list order (the tools and tests show the map).
  static std::vector<TEntry> Entries();
};

// The base of drop sources and drop targets: owns its data formats' list (not the formats)
// and says which clipboard formats they get. The base offers none.
class TDragDropComponent : public TObject {
 public:
  TDragDropComponent();
  ~TDragDropComponent() override;
  virtual void GetCompatibleClipboardFormats(TDataFormatClass DataFormatClass, TClipboardFormats& ClipboardFormats);
  TDataFormats* DataFormats() const { return FDataFormats; }

 protected:
  TDataFormats* FDataFormats = nullptr;
};

// The model's start-up (runs once: initialises the data-transfer layer for this thread) and
// shut-down (frees the map and the class list; later registrations are ignored).
void DragDropModelStartup();
void DragDropModelShutdown();
bool DragDropShuttingDown();
// Back to a fresh process: an empty map and class list, no shut-down (tests only).
void ResetDragDropModelForTests();

// --- raw formats, names and effect conversions --------------------------------------------------

// Keeps any medium unchanged; made only with a format description.
class TRawClipboardFormat : public TClipboardFormat {
  DD_CLIPBOARD_FORMAT(TRawClipboardFormat)
 public:
  explicit TRawClipboardFormat(const TFormatEtc& AFormatEtc) : TClipboardFormat(AFormatEtc) {}
  ~TRawClipboardFormat() override;
  bool ReadFromMedium(IDataObject* ADataObject, const TStgMedium& AMedium) override;
  bool WriteToMedium(const TFormatEtc& AFormatEtcIn, TStgMedium& AMedium) override;
  uint16_t GetClipboardFormat() const override { return FFormatEtc.cfFormat; }
  void SetClipboardFormatName(const std::string& Value) override;
  bool Assign(TCustomDataFormat* Source) override;
  bool AssignTo(TCustomDataFormat* Dest) override;
  void Clear() override {}
  bool HasData() const override { return FMedium.tymed != Ole::TYMED_NULL; }

  void ClearData();
  bool NeedsData() const { return FMedium.tymed == Ole::TYMED_NULL; }
  bool CopyFromStgMedium(const TStgMedium& AMedium);
  bool CopyToStgMedium(TStgMedium& AMedium);
  TStgMedium& Medium() { return FMedium; }
  // The kept medium read as an ANSI string ('' when it cannot be read); writing replaces it.
  std::string GetAsString();
  void SetAsString(const std::string& Value);

 private:
  TStgMedium FMedium;
};

class TRawDataFormat : public TCustomDataFormat {
  DD_DATA_FORMAT(TRawDataFormat)
 public:
  using TCustomDataFormat::TCustomDataFormat;
  void Clear() override;
  bool HasData() const override;
  bool NeedsData() const override;
};

// A copy of the medium's contents; false when it cannot be copied.
bool CopyMedium(const TStgMedium& Source, TStgMedium& Dest);
// The predefined names ("CF_HDROP"), else the registered name, else ''.
std::string ClipboardFormatToString(uint16_t Format);
int32_t DragTypesToDropEffect(TDragTypes DragTypes);
bool DropEffectToDragType(int32_t Effect, TDragType& DragType);
TShiftState KeyStateToShiftState(int32_t KeyState);
// Ctrl and Shift: link; Ctrl: copy; else move; 0 when not allowed, unless Fallback picks
// the first allowed of copy, move, link.
int32_t ChooseDropEffect(TShiftState ShiftState, int32_t AllowedEffects, bool Fallback);
// Copies Count UTF-16 units and a NUL; returns Dest.
char16_t* CopyWideChars(char16_t* Dest, const char16_t* Source, int32_t Count);
void CopyWideString(char16_t* Dest, const std::u16string& Source, int32_t Count);
