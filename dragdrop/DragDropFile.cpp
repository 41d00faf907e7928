/*
 * Moves file names and file-name maps between the program's string lists and the memory blocks
 * that drag and drop and the clipboard exchange. The block helpers encode and parse
 * zero-terminated name lists, with or without a leading DROPFILES header, and the clipboard format
 * classes call them from their buffer methods. The data format classes own the lists the program
 * edits and swap them with the clipboard formats through Assign and AssignTo, matching the other
 * side by its runtime type. Names are UTF-8 inside the lists and become Windows-1252 or UTF-16LE
 * only in a block or a single-name format. RegisterFileFormats links the classes and belongs in
 * the ordered start-up, before sources or targets ask for their formats.
 */
#include "dragdrop/DragDropFile.h"

#include <cstring>

#include "dragdrop/DragDropBytes.h"
#include "dragdrop/DragDropPIDL.h"
#include "dragdrop/DragDropVirtualFile.h"
#include "framework/EncodingTools.h"
#include "platform/ClipboardFormats.h"

namespace {

// The DROPFILES header: a 32-bit offset to the names, a point of two 32-bit values, and two 32-bit
// flags, the last of which (at byte 16) tells wide names from ANSI ones.
constexpr uint64_t kDropFilesHeader = 20;

// A name as it travels: UTF-16LE or the system code page, without terminator.
std::string Encode(const std::string& Name, bool Wide) {
  return Wide ? EncodingTools::UTF8ToUTF16LE(Name) : EncodingTools::UTF8ToWindows1252(Name);
}

// Bytes needed for a list: each name with its terminator, plus the closing zero. Names are really
// encoded to be measured, as the UTF-8 length differs from the encoded one. Wide "a" and "bc" take
// (2 + 2) + (4 + 2) + 2 = 12 bytes; an empty list still takes one unit.
uint64_t ListSize(const TUnicodeStrings& Strings, bool Wide) {
  uint64_t n = 0;
  for (int32_t i = 0; i < Strings.Count(); ++i) n += Encode(Strings.Get(i), Wide).size() + (Wide ? 2 : 1);
  return n + (Wide ? 2 : 1);
}

// Buffer sizes are signed 32-bit, so a larger total is reported as 0 instead of wrapping; the
// SaveToBuffer methods then write nothing and return false.
int32_t Clamp(uint64_t Size) { return Size > 0x7FFFFFFF ? 0 : int32_t(Size); }

}  // namespace

// --- name lists -------------------------------------------------------------------------------

bool ReadNameList(const void* Buffer, uint64_t Size, bool Wide, TUnicodeStrings& Strings) {
  // Names are appended to Strings; a caller that wants only this block's names clears the list
  // first, as ReadDropFiles does. The result is true once at least one name has been read.
  if (!Buffer) return false;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  const uint64_t unit = Wide ? 2 : 1;
  uint64_t pos = 0;
  bool read = false;
  // Neither pos nor end ever passes Size, so these unsigned differences cannot wrap. For the ANSI
  // block "a", 0, "bc", 0, 0 pos goes 0, 2, 5 and the zero at 5 ends the list.
  while (Size - pos >= unit) {
    // An empty name is the end mark, so whatever follows it in the block is ignored.
    if (Wide ? (b[pos] == 0 && b[pos + 1] == 0) : b[pos] == 0) break;
    // Steps by whole units, so a wide terminator is found only on a unit boundary. In a wide block
    // of 5 bytes without a terminator, end stops at 4 and the odd last byte is dropped.
    uint64_t end = pos;
    while (Size - end >= unit && !(Wide ? (b[end] == 0 && b[end + 1] == 0) : b[end] == 0)) end += unit;
    const std::string_view bytes(reinterpret_cast<const char*>(b + pos), size_t(end - pos));
    Strings.Add(Wide ? EncodingTools::UTF16LEToUTF8(bytes) : EncodingTools::Windows1252ToUTF8(bytes));
    read = true;
    // A name cut by the end of the block ends there; its terminator is not counted twice.
    pos = Size - end >= unit ? end + unit : Size;
  }
  return read;
}

bool ReadNameList(const void* Buffer, uint64_t Size, bool Wide, TStrings& Strings) {
  TUnicodeStringsAdapter adapter(&Strings);
  return ReadNameList(Buffer, Size, Wide, adapter);
}

bool WriteNameList(void* Buffer, uint64_t Size, bool Wide, const TUnicodeStrings& Strings) {
  if (!Buffer) return false;
  auto* b = static_cast<uint8_t*>(Buffer);
  const uint64_t zero = Wide ? 2 : 1;
  uint64_t pos = 0;
  bool written = false;
  for (int32_t i = 0; i < Strings.Count(); ++i) {
    const std::string name = Encode(Strings.Get(i), Wide);
    // Room is kept for the name's own terminator and the list's closing zero: ANSI "ab" needs 4
    // bytes. The first name that does not fit ends the writing, so a block never holds a cut name,
    // and later names are left out even if shorter.
    if (pos + name.size() + 2 * zero > Size) break;
    std::memcpy(b + pos, name.data(), name.size());
    std::memset(b + pos + name.size(), 0, size_t(zero));
    pos += name.size() + zero;
    written = true;
  }
  // After a written name there is room by the check above; the test matters for a buffer too small
  // for even an empty list.
  if (pos + zero <= Size) std::memset(b + pos, 0, size_t(zero));
  // True when at least one name was written, so an empty list gives false, and true does not mean
  // that all names fitted.
  return written;
}

bool WriteNameList(void* Buffer, uint64_t Size, bool Wide, TStrings& Strings) {
  TUnicodeStringsAdapter adapter(&Strings);
  return WriteNameList(Buffer, Size, Wide, adapter);
}

bool ReadDropFiles(const void* Buffer, uint64_t Size, TUnicodeStrings& Strings) {
  // Cleared before the checks, so a refused block leaves an empty list and not the names of an
  // earlier one.
  Strings.Clear();
  if (!Buffer || Size < kDropFilesHeader) return false;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  const uint64_t pFiles = Le32(b);
  // The offset comes from the block itself and may point past a longer header. It must lie inside
  // the block, or the remaining size below would wrap.
  if (pFiles >= Size) return false;
  ReadNameList(b + pFiles, Size - pFiles, Le32(b + 16) != 0, Strings);
  return Strings.Count() > 0;
}

// --- class references -------------------------------------------------------------------------

DD_DEFINE_CLIPBOARD_FORMAT(TFileClipboardFormat, TCustomSimpleClipboardFormat,
                           &CreateClipboardFormatOf<TFileClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TAnsiFilenameClipboardFormat, TCustomAnsiTextClipboardFormat,
                           &CreateClipboardFormatOf<TAnsiFilenameClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TUnicodeFilenameClipboardFormat, TCustomUnicodeTextClipboardFormat,
                           &CreateClipboardFormatOf<TUnicodeFilenameClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TAnsiFilenameMapClipboardFormat, TCustomSimpleClipboardFormat,
                           &CreateClipboardFormatOf<TAnsiFilenameMapClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TUnicodeFilenameMapClipboardFormat, TCustomSimpleClipboardFormat,
                           &CreateClipboardFormatOf<TUnicodeFilenameMapClipboardFormat>)
DD_DEFINE_DATA_FORMAT(TFileDataFormat, TCustomDataFormat)
DD_DEFINE_DATA_FORMAT(TFileMapDataFormat, TCustomDataFormat)

// --- TFileClipboardFormat ---------------------------------------------------------------------

TFileClipboardFormat::TFileClipboardFormat() : FFiles(new TUnicodeStringList) {}
TFileClipboardFormat::~TFileClipboardFormat() { delete FFiles; }

// For the single name "a.txt" this gives 20 + 7 + 1 = 28 bytes in ANSI and 20 + 14 = 34 bytes
// wide.
int32_t TFileClipboardFormat::GetBufferSize() {
  // The names, each with its terminator, and the list's final zero (one unit more than the
  // list alone, as the block has always been sized).
  return Clamp(kDropFilesHeader + ListSize(*FFiles, FWide) + (FWide ? 0 : 1));
}

bool TFileClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  if (!ABuffer || ASize <= int32_t(kDropFilesHeader)) return false;
  auto* b = static_cast<uint8_t*>(ABuffer);
  // The single-byte writes below depend on this: with the other bytes zero, b[0] and b[16] alone
  // form complete little-endian 32-bit fields.
  std::memset(b, 0, size_t(ASize));
  b[0] = uint8_t(kDropFilesHeader);
  b[16] = FWide ? 1 : 0;
  // The result is not passed on: an empty list still makes a well-formed block and counts as
  // saved, though ReadDropFiles answers false for such a block.
  WriteNameList(b + kDropFilesHeader, uint64_t(ASize) - kDropFilesHeader, FWide, *FFiles);
  return true;
}

bool TFileClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  // The header and at least one byte of names. The test also stops a negative size from becoming a
  // huge unsigned one in the cast.
  if (ASize < 21) return false;
  return ReadDropFiles(ABuffer, uint64_t(ASize), *FFiles);
}

bool TFileClipboardFormat::Assign(TCustomDataFormat* Source) {
  if (auto* f = dynamic_cast<TFileDataFormat*>(Source)) {
    FFiles->Assign(&f->Files());
    return true;
  }
  return false;
}

bool TFileClipboardFormat::AssignTo(TCustomDataFormat* Dest) {
  if (auto* f = dynamic_cast<TFileDataFormat*>(Dest)) {
    f->Files().Assign(FFiles);
    return true;
  }
  return false;
}

// --- single names -----------------------------------------------------------------------------

uint16_t TAnsiFilenameClipboardFormat::GetClipboardFormat() const {
  // Registered on the first call and kept. The system gives the same id to every program that
  // registers this name, so the spelling is part of the exchange format.
  static const uint16_t id = Platform::RegisterClipboardFormatName("FileName");
  return id;
}

void TAnsiFilenameClipboardFormat::RegisterDataConversions(TClipboardFormatClass Self) {
  // Priorities 0 and 1 on TFileDataFormat are used by its own RegisterCompatibleFormats; the
  // single-name formats take 2 (wide) and 3 (ANSI). Keep the four numbers in step when changing
  // one.
  RegisterDataConversion(Self, TFileDataFormat::StaticClass(), 3, {ccWriteToDataFormat, ccReadFromDataFormat});
}

std::string TAnsiFilenameClipboardFormat::Filename() const { return EncodingTools::Windows1252ToUTF8(FData); }
void TAnsiFilenameClipboardFormat::SetFilename(const std::string& Value) {
  FData = EncodingTools::UTF8ToWindows1252(Value);
}

bool TAnsiFilenameClipboardFormat::Assign(TCustomDataFormat* Source) {
  auto* f = dynamic_cast<TFileDataFormat*>(Source);
  // This format holds one name, so only the first of several files travels; an empty list is
  // refused before Get(0).
  if (!f || f->Files().Count() == 0) return false;
  SetFilename(f->Files().Get(0));
  return true;
}

bool TAnsiFilenameClipboardFormat::AssignTo(TCustomDataFormat* Dest) {
  auto* f = dynamic_cast<TFileDataFormat*>(Dest);
  if (!f) return false;
  // Emptied first, so the destination ends up with exactly this one name.
  f->Files().Clear();
  f->Files().Add(Filename());
  return true;
}

uint16_t TUnicodeFilenameClipboardFormat::GetClipboardFormat() const {
  static const uint16_t id = Platform::RegisterClipboardFormatName("FileNameW");
  return id;
}

void TUnicodeFilenameClipboardFormat::RegisterDataConversions(TClipboardFormatClass Self) {
  RegisterDataConversion(Self, TFileDataFormat::StaticClass(), 2, {ccWriteToDataFormat, ccReadFromDataFormat});
}

std::string TUnicodeFilenameClipboardFormat::Filename() const {
  // Text after the first NUL is dropped: "a.txt", NUL, "xyz" gives "a.txt". Without a NUL, find
  // returns npos and substr keeps the whole text.
  return EncodingTools::UTF16ToUTF8(std::u16string_view(FText).substr(0, FText.find(u'\0')));
}
void TUnicodeFilenameClipboardFormat::SetFilename(const std::string& Value) {
  FText = EncodingTools::UTF8ToUTF16(Value);
}

bool TUnicodeFilenameClipboardFormat::Assign(TCustomDataFormat* Source) {
  auto* f = dynamic_cast<TFileDataFormat*>(Source);
  if (!f || f->Files().Count() == 0) return false;
  SetFilename(f->Files().Get(0));
  return true;
}

bool TUnicodeFilenameClipboardFormat::AssignTo(TCustomDataFormat* Dest) {
  auto* f = dynamic_cast<TFileDataFormat*>(Dest);
  if (!f) return false;
  f->Files().Add(Filename());
  return true;
}

// --- name maps --------------------------------------------------------------------------------

TAnsiFilenameMapClipboardFormat::TAnsiFilenameMapClipboardFormat() : FFileMaps(new TStringList) {}
TAnsiFilenameMapClipboardFormat::~TAnsiFilenameMapClipboardFormat() { delete FFileMaps; }

uint16_t TAnsiFilenameMapClipboardFormat::GetClipboardFormat() const {
  static const uint16_t id = Platform::RegisterClipboardFormatName("FileNameMap");
  return id;
}

int32_t TAnsiFilenameMapClipboardFormat::GetBufferSize() {
  // The ANSI maps sit in a TStrings list; the adapter presents it as TUnicodeStrings so that the
  // same size count serves both kinds.
  TUnicodeStringsAdapter a(FFileMaps);
  return Clamp(ListSize(a, false));
}

bool TAnsiFilenameMapClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  if (!ABuffer || ASize < 0) return false;
  std::memset(ABuffer, 0, size_t(ASize));
  // Unlike the file list there is no header: names start at byte 0, and an empty map list makes
  // the save fail.
  return WriteNameList(ABuffer, uint64_t(ASize), false, *FFileMaps);
}

bool TAnsiFilenameMapClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  // The sign is tested before the cast, as a negative size would turn into a huge unsigned length.
  return ASize >= 0 && ReadNameList(ABuffer, uint64_t(ASize), false, *FFileMaps);
}

TUnicodeFilenameMapClipboardFormat::TUnicodeFilenameMapClipboardFormat() : FFileMaps(new TUnicodeStringList) {}
TUnicodeFilenameMapClipboardFormat::~TUnicodeFilenameMapClipboardFormat() { delete FFileMaps; }

uint16_t TUnicodeFilenameMapClipboardFormat::GetClipboardFormat() const {
  static const uint16_t id = Platform::RegisterClipboardFormatName("FileNameMapW");
  return id;
}

int32_t TUnicodeFilenameMapClipboardFormat::GetBufferSize() { return Clamp(ListSize(*FFileMaps, true)); }

bool TUnicodeFilenameMapClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  if (!ABuffer || ASize < 0) return false;
  std::memset(ABuffer, 0, size_t(ASize));
  return WriteNameList(ABuffer, uint64_t(ASize), true, *FFileMaps);
}

bool TUnicodeFilenameMapClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  return ASize >= 0 && ReadNameList(ABuffer, uint64_t(ASize), true, *FFileMaps);
}

// --- TFileDataFormat --------------------------------------------------------------------------

TFileDataFormat::TFileDataFormat(TDragDropComponent* AOwner)
    : TCustomDataFormat(AOwner), FFiles(new TUnicodeStringList) {
  // Edits made directly on the list returned by Files() are reported through this hook as changes
  // of the data format. The captured pointer stays valid because the list is owned and deleted by
  // this object.
  FFiles->OnChanging = [this](TObject* Sender) { ChildChanging(Sender); };
}

TFileDataFormat::TFileDataFormat(TDataFormatDirection Direction)
    : TCustomDataFormat(Direction), FFiles(new TUnicodeStringList) {
  FFiles->OnChanging = [this](TObject* Sender) { ChildChanging(Sender); };
}

TFileDataFormat::~TFileDataFormat() { delete FFiles; }

bool TFileDataFormat::Assign(TClipboardFormat* Source) {
  if (auto* f = dynamic_cast<TFileClipboardFormat*>(Source)) {
    FFiles->Assign(&f->Files());
    return true;
  }
  if (auto* p = dynamic_cast<TPIDLClipboardFormat*>(Source)) {
    FFiles->Assign(&p->Filenames());
    return true;
  }
  // The single-name formats are not matched here; they and other types are left to the base class.
  return TCustomDataFormat::Assign(Source);
}

bool TFileDataFormat::AssignTo(TClipboardFormat* Dest) {
  if (auto* f = dynamic_cast<TFileClipboardFormat*>(Dest)) {
    f->Files().Assign(FFiles);
    return true;
  }
  if (auto* p = dynamic_cast<TPIDLClipboardFormat*>(Dest)) {
    p->Filenames().Assign(FFiles);
    return true;
  }
  return TCustomDataFormat::AssignTo(Dest);
}

// The multi-name formats are linked from this side, while the single-name ones link themselves in
// their RegisterDataConversions.
void TFileDataFormat::RegisterCompatibleFormats(TDataFormatClass Self) {
  const TConversionCapabilities both{ccWriteToDataFormat, ccReadFromDataFormat};
  RegisterCompatibleFormat(Self, TFileClipboardFormat::StaticClass(), 0, both);
  RegisterCompatibleFormat(Self, TPIDLClipboardFormat::StaticClass(), 1, both);
}

// --- TFileMapDataFormat -----------------------------------------------------------------------

TFileMapDataFormat::TFileMapDataFormat(TDragDropComponent* AOwner)
    : TCustomDataFormat(AOwner), FFileMaps(new TUnicodeStringList) {
  FFileMaps->OnChanging = [this](TObject* Sender) { ChildChanging(Sender); };
}

TFileMapDataFormat::TFileMapDataFormat(TDataFormatDirection Direction)
    : TCustomDataFormat(Direction), FFileMaps(new TUnicodeStringList) {
  FFileMaps->OnChanging = [this](TObject* Sender) { ChildChanging(Sender); };
}

TFileMapDataFormat::~TFileMapDataFormat() { delete FFileMaps; }

bool TFileMapDataFormat::Assign(TClipboardFormat* Source) {
  if (auto* a = dynamic_cast<TAnsiFilenameMapClipboardFormat*>(Source)) {
    FFileMaps->Assign(&a->FileMaps());
    return true;
  }
  if (auto* w = dynamic_cast<TUnicodeFilenameMapClipboardFormat*>(Source)) {
    FFileMaps->Assign(&w->FileMaps());
    return true;
  }
  return TCustomDataFormat::Assign(Source);
}

bool TFileMapDataFormat::AssignTo(TClipboardFormat* Dest) {
  if (auto* a = dynamic_cast<TAnsiFilenameMapClipboardFormat*>(Dest)) {
    // The ANSI side holds a TStrings list, a different type from FFileMaps, so the copy is started
    // from the source list.
    FFileMaps->AssignTo(&a->FileMaps());
    return true;
  }
  if (auto* w = dynamic_cast<TUnicodeFilenameMapClipboardFormat*>(Dest)) {
    w->FileMaps().Assign(FFileMaps);
    return true;
  }
  return TCustomDataFormat::AssignTo(Dest);
}

void TFileMapDataFormat::RegisterCompatibleFormats(TDataFormatClass Self) {
  const TConversionCapabilities both{ccWriteToDataFormat, ccReadFromDataFormat};
  RegisterCompatibleFormat(Self, TAnsiFilenameMapClipboardFormat::StaticClass(), 0, both);
  // The wide map gets the lower number, as the wide single name does against its ANSI twin.
  RegisterCompatibleFormat(Self, TUnicodeFilenameMapClipboardFormat::StaticClass(), -1, both);
}

// --- TDropFileSource --------------------------------------------------------------------------

TDropFileSource::TDropFileSource(TObject* AOwner)
    : TCustomDropMultiSource(AOwner), FFileFormat(new TFileDataFormat(this)), FFileMapFormat(new TFileMapDataFormat(this)) {}

TDropFileSource::~TDropFileSource() {
  // Must come first: a drag running on its own thread could still be using the formats deleted
  // below.
  JoinDragThread();
  // Rendered while the files are still here, so the clipboard keeps them.
  try {
    // An exception leaving a destructor would end the program, so a failed flush is swallowed and
    // the clean-up goes on.
    FlushClipboard();
  } catch (...) {
  }
  // The component's list does not own its formats, so they are deleted here, while the base part
  // they know as their owner still exists.
  delete FFileFormat;
  delete FFileMapFormat;
}

// Adding a class takes two steps: registering it here, and linking it to a data format through
// RegisterCompatibleFormats or RegisterDataConversions.
void RegisterFileFormats() {
  TCustomDataFormat::RegisterDataFormat(TFileDataFormat::StaticClass());
  TCustomDataFormat::RegisterDataFormat(TFileMapDataFormat::StaticClass());
  RegisterVirtualFileDataFormats();
  for (TClipboardFormatClass c :
       {TAnsiFilenameClipboardFormat::StaticClass(), TFileClipboardFormat::StaticClass(),
        TPIDLClipboardFormat::StaticClass(), TAnsiFilenameClipboardFormat::StaticClass(),
        TUnicodeFilenameClipboardFormat::StaticClass(), TAnsiFilenameMapClipboardFormat::StaticClass(),
        TUnicodeFilenameMapClipboardFormat::StaticClass()})
    TClipboardFormat::RegisterFormat(c);
  RegisterVirtualFileClipboardFormats();
}
