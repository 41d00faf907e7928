// The DNF chunk stream: the program's container format and the interface of its
// reader/writer.
//
// A DNF file is a 32-byte file header ("DINF") followed by chunks; a chunk is a 12-byte
// header ("CHNK", type, length) and a payload. Inside payloads, writers nest sub-chunks
// (a length word, an optional version word, a payload) and typed values. All integers are
// little-endian. Each user picks its own Format number and chunk types; the stream gives
// them no meaning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/InterfaceImp.h"
#include "framework/StreamInt.h"

enum class TStreamStatus {
  ssNoStream,              // nothing attached
  ssStreamCreate,          // a DNF file being written: a header is written on attach
  ssStreamOpenRead,        // a DNF file: the header is read and verified on attach
  ssStreamOpenWrite,       // as ssStreamOpenRead, and the header is rewritten at the end
  ssSimpleStream,          // no file header: items start wherever the stream stands
  ssSimpleStreamReadOnly,  // the same, for reading
};
inline constexpr TStreamStatus ssNoStream = TStreamStatus::ssNoStream;
inline constexpr TStreamStatus ssStreamCreate = TStreamStatus::ssStreamCreate;
inline constexpr TStreamStatus ssStreamOpenRead = TStreamStatus::ssStreamOpenRead;
inline constexpr TStreamStatus ssStreamOpenWrite = TStreamStatus::ssStreamOpenWrite;
inline constexpr TStreamStatus ssSimpleStream = TStreamStatus::ssSimpleStream;
inline constexpr TStreamStatus ssSimpleStreamReadOnly = TStreamStatus::ssSimpleStreamReadOnly;

enum class TCreateSubStreamAction { cssaNone, cssaReadDNFHeader, cssaWriteDNFHeader };
inline constexpr TCreateSubStreamAction cssaNone = TCreateSubStreamAction::cssaNone;
inline constexpr TCreateSubStreamAction cssaReadDNFHeader = TCreateSubStreamAction::cssaReadDNFHeader;
inline constexpr TCreateSubStreamAction cssaWriteDNFHeader = TCreateSubStreamAction::cssaWriteDNFHeader;

// The file header at offset 0; 32 bytes on disk in this field order.
struct TDNFHeader {
  char ID[4] = {'D', 'I', 'N', 'F'};
  int32_t Size32 = 0;             // low 32 bits of the file size
  int32_t Version = 0;            // header version; writers write DNFHeaderVersion
  int32_t Format = 0;             // the user's format number
  int32_t NumChunks = 0;          // chunks closed while the file was written
  int32_t FileFormatVersion = 0;  // the user's version of its format
  int64_t Size = 0;               // file size in bytes, header included
};

// A chunk header; 12 bytes on disk. Length counts from the first header byte to the end of
// the chunk, the 12 header bytes included.
struct TDNFChunkHeader {
  char ID[4] = {'C', 'H', 'N', 'K'};
  int32_t Type_ = 0;
  int32_t Length = 0;
};

struct TDNFCopyrightInformation {
  std::string Author, Creator, Date;
};

inline constexpr int32_t DNFHeaderSize = 32;
inline constexpr int32_t DNFChunkHeaderSize = 12;
inline constexpr int32_t DNFHeaderVersion = 0x00010002;
// Headers of this version and older carry no valid 64-bit size.
inline constexpr int32_t DNFOldHeaderVersion = 0x00010001;
// Bit 31 of a sub-chunk's length word: a version word follows.
inline constexpr uint32_t DNFSubChunkVersionFlag = 0x80000000u;

// Error codes of EDNFError; ErrorMessage gives their texts.
inline constexpr int32_t DNF_NoError = 0;
inline constexpr int32_t DNF_CannotOpen = -2;
inline constexpr int32_t DNF_NotFound = -3;
inline constexpr int32_t DNF_NoDNFFile = -4;
inline constexpr int32_t DNF_WrongChunkHeader = -5;
inline constexpr int32_t DNF_WrongFileFormat = -6;
inline constexpr int32_t DNF_CannotCreate = -7;
inline constexpr int32_t DNF_ReadError = -8;
inline constexpr int32_t DNF_WriteError = -9;

// The text of an error code ("Unbekannter Fehler!" for codes without one).
std::string DNFErrorMessage(int32_t ErrCode);

class EDNFError : public Exception {
 public:
  explicit EDNFError(std::string message, int32_t code = DNF_NoError) : Exception(std::move(message)), FCode(code) {}
  // Raises the error of a code with its text.
  static EDNFError FromCode(int32_t code) { return EDNFError(DNFErrorMessage(code), code); }
  const char* ClassName() const noexcept override { return "EDNFError"; }
  int32_t Code() const noexcept { return FCode; }

 private:
  int32_t FCode;
};

// A class reference as DNF streams store it (WriteClass/ReadClass): the name it is stored
// under and how to make an instance. Classes that readers re-create from their stored
// name are entered in the registry of streamable classes (RegisterStreamableClass).
struct TStreamableClass {
  std::string Name;
  std::function<TObject*()> Create;
};
using TClass = const TStreamableClass*;

struct IDNFStream : virtual IInterface {
  PWK_INTERFACE(IInterface, "{EEA3FF3B-6B26-4D44-8EE7-EB221BAF619A}");

  // Attaches a stream (wrapped; the wrapper is owned) with a status; nil detaches.
  virtual void SetBaseStream(const IPtr<IStream>& BaseStream, TStreamStatus Status) = 0;
  virtual void SetFormat(int32_t Format) = 0;
  virtual void SetFileFormatVersion(int32_t FileFormatVersion) = 0;
  virtual int32_t GetFormat() = 0;
  virtual int32_t GetFileFormatVersion() = 0;
  // −1 when no stream is attached.
  virtual int64_t GetStreamPosition() = 0;
  virtual void Seek(int64_t NewPos) = 0;
  virtual void GotoEnd() = 0;
  virtual void GotoFirstChunk() = 0;
  virtual void Skip(int64_t Bytes) = 0;
  // True at (or past) the end of the underlying stream. (EOF is a C macro.)
  virtual bool Eof() = 0;
  // A DNF stream over a window of this one that starts at the current position.
  virtual IPtr<IDNFStream> CreateSubStreamAsInterface(TCreateSubStreamAction Action, bool AllowGrow) = 0;
  // Moves this stream behind the sub-stream's window.
  virtual void EndSubStreamAsInterface(const IPtr<IDNFStream>& SubStream) = 0;

  virtual void BeginSubChunk(int32_t Version) = 0;
  virtual void EndSubChunk() = 0;
  // The payload size of the sub-chunk that starts here.
  virtual int32_t BeginReadSubChunk() = 0;
  virtual int32_t BeginReadSubChunk(int32_t& Version) = 0;
  virtual void SkipSubChunk() = 0;
  virtual bool SubChunkEnd() = 0;
  // The payload size of the chunk that starts here.
  virtual int32_t BeginReadChunk(TDNFChunkHeader& ChunkHeader) = 0;
  virtual void SkipChunk() = 0;
  virtual void BeginChunk(int32_t ChunkType) = 0;
  virtual void EndChunk() = 0;
  virtual bool ChunkEnd() = 0;

  // Text is UTF-8; WriteString stores it with the byte-order mark EF BB BF.
  virtual void WriteString(const std::string& Str) = 0;
  // Stored as UTF-16LE code units.
  virtual void WriteWidestring(const std::string& Str) = 0;
  // The bytes as they are.
  virtual void WriteAnsiString(const std::string& Str) = 0;
  virtual void WriteBool(bool Bool) = 0;
  virtual void WriteByte(uint8_t Value) = 0;
  virtual void WriteInteger(int32_t Int) = 0;
  virtual void WriteInt64(int64_t Value) = 0;
  virtual void WriteWord(uint16_t Value) = 0;
  virtual void WriteCardinal(uint32_t C) = 0;
  virtual void WriteData(const void* Data, int32_t Size) = 0;
  virtual void WriteSingle(float Value) = 0;
  virtual void WriteDouble(double Value) = 0;
  // The 10-byte x87 extended format; every double is stored exactly.
  virtual void WriteExtended(double Value) = 0;
  virtual void WriteReal(double Value) = 0;
  virtual void WriteClass(TClass Value) = 0;

  virtual void ReadString(std::string& Str) = 0;
  virtual std::string ReadString() = 0;
  virtual void ReadAnsiString(std::string& Str) = 0;
  virtual std::string ReadAnsiString() = 0;
  virtual void ReadWidestring(std::string& Str) = 0;
  virtual std::string ReadWidestring() = 0;
  virtual void ReadByte(uint8_t& Value) = 0;
  virtual uint8_t ReadByte() = 0;
  virtual void ReadBool(bool& Value) = 0;
  virtual bool ReadBool() = 0;
  virtual void ReadInteger(int32_t& Value) = 0;
  virtual int32_t ReadInteger() = 0;
  virtual void ReadInt64(int64_t& Value) = 0;
  virtual int64_t ReadInt64() = 0;
  virtual void ReadWord(uint16_t& Value) = 0;
  virtual uint16_t ReadWord() = 0;
  virtual void ReadCardinal(uint32_t& Value) = 0;
  virtual uint32_t ReadCardinal() = 0;
  virtual void ReadData(void* Data, int32_t Size) = 0;
  virtual void ReadSingle(float& Value) = 0;
  virtual float ReadSingle() = 0;
  virtual void ReadDouble(double& Value) = 0;
  virtual double ReadDouble() = 0;
  virtual void ReadReal(double& Value) = 0;
  virtual double ReadReal() = 0;
  // Rounds to the nearest double.
  virtual void ReadExtended(double& Value) = 0;
  virtual double ReadExtended() = 0;

  virtual std::string ErrorMessage(int32_t ErrCode) = 0;
  // Raises EDNFError with the code's text.
  [[noreturn]] virtual void UserError(int32_t ErrCode) = 0;
  // The underlying stream's size seen as 32 bits.
  virtual int32_t GetSize() = 0;
  virtual void SetSize(int32_t Value) = 0;
  virtual IPtr<IStream> GetStream() = 0;
};

// Objects that store themselves in a DNF stream.
struct IDNFStreamable : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1D3D7117-10A3-4503-A4FE-3804D394F37E}");
  virtual bool SaveToStream(const IPtr<IDNFStream>& DNF) = 0;
  virtual bool LoadFromStream(const IPtr<IDNFStream>& DNF) = 0;
};
