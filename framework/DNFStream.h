// The DNF chunk stream object: reads and writes DNF files (and header-less DNF content) on
// a plain TStream.
//
// It keeps two stacks of open items for writing (chunks, sub-chunks) and two for reading,
// patches lengths by seeking back when an item is closed, and rewrites the file header when
// it is finished. Reading checks every length it meets against the room that is left (the
// stream's end and the enclosing items) before it moves or allocates, so damaged files end
// in an EDNFError or a stream read error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Classes.h"
#include "framework/DNFStreamInt.h"

class TDNFStream;

// One open chunk or sub-chunk.
class TChunkItem : public TObject {
 public:
  int64_t StartPosition = 0;  // stream position of the item's first head byte
  int32_t Length = 0;         // bytes from StartPosition to the item's end

  virtual void BeginWrite(TDNFStream& DNF) = 0;
  virtual void EndWrite(TDNFStream& DNF) = 0;
  // Reads the item's head; returns the number of head bytes read.
  virtual int32_t BeginRead(TDNFStream& DNF) = 0;
  // Seeks to the item's end.
  virtual void Skip(TDNFStream& DNF);
  int64_t EndPosition() const { return StartPosition + Length; }
};

class TSubChunkItem : public TChunkItem {
 public:
  int32_t Version = 0;
  void BeginWrite(TDNFStream& DNF) override;
  void EndWrite(TDNFStream& DNF) override;
  int32_t BeginRead(TDNFStream& DNF) override;
};

class TDNFChunkItem : public TChunkItem {
 public:
  TDNFChunkHeader ChunkHeader;
  void BeginWrite(TDNFStream& DNF) override;
  void EndWrite(TDNFStream& DNF) override;
  int32_t BeginRead(TDNFStream& DNF) override;
};

// A stack of open items that owns them.
class TChunkStack : public TObject {
 public:
  bool Empty() const { return FItems.empty(); }
  TChunkItem* Top() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  // BeginWrite, then the item is pushed.
  void PushWrite(TDNFStream& DNF, std::unique_ptr<TChunkItem> Item);
  // The top item's EndWrite; the item is removed even when that raises.
  void PopWrite(TDNFStream& DNF);
  // BeginRead, then the item is pushed (not when BeginRead raises); returns the payload size.
  int32_t PushRead(TDNFStream& DNF, std::unique_ptr<TChunkItem> Item);
  // The top item's Skip; the item is removed even when that raises.
  void PopRead(TDNFStream& DNF);

 private:
  std::vector<std::unique_ptr<TChunkItem>> FItems;
};

class TDNFStream : public TSwitchableReference, public IDNFStream, public IGetTStream {
 public:
  using TOnChunk = std::function<void(int32_t vChunkType)>;
  using TOnChunkNotLoaded = std::function<void(const TDNFChunkHeader& vChunkHeader, TDNFStream& vStream)>;

  // Detached: no stream, status ssNoStream.
  TDNFStream();
  // Attached to AStream (not owned). With ssStreamCreate a header is written; with
  // ssStreamOpenRead/ssStreamOpenWrite one is read and verified (EDNFError "Keine
  // DNF-Datei!" otherwise).
  TDNFStream(TStream* AStream, TStreamStatus Status);
  ~TDNFStream() override;

  PWK_QUERY_INTERFACES(TSwitchableReference, IDNFStream, IGetTStream)

  // The stream's own class on another stream; sub-streams are made with it.
  virtual TDNFStream* NewOnStream(TStream* AStream, TStreamStatus Status) const;

  // Closes what is still open and rewrites the header; an owner's Free reports failures,
  // the destructor cannot and swallows them.
  void BeforeDestruction() override;

  // IDNFStream
  void SetBaseStream(const IPtr<IStream>& BaseStream, TStreamStatus Status) override;
  void SetFormat(int32_t Format) override { Header.Format = Format; }
  void SetFileFormatVersion(int32_t FileFormatVersion) override { Header.FileFormatVersion = FileFormatVersion; }
  int32_t GetFormat() override { return Header.Format; }
  int32_t GetFileFormatVersion() override { return Header.FileFormatVersion; }
  int64_t GetStreamPosition() override;
  void Seek(int64_t NewPos) override;
  void GotoEnd() override;
  void GotoFirstChunk() override;
  void Skip(int64_t Bytes) override;
  bool Eof() override;
  IPtr<IDNFStream> CreateSubStreamAsInterface(TCreateSubStreamAction Action, bool AllowGrow) override;
  void EndSubStreamAsInterface(const IPtr<IDNFStream>& SubStream) override;

  void BeginSubChunk(int32_t Version) override;
  void EndSubChunk() override;
  int32_t BeginReadSubChunk() override;
  int32_t BeginReadSubChunk(int32_t& Version) override;
  void SkipSubChunk() override;
  bool SubChunkEnd() override;
  int32_t BeginReadChunk(TDNFChunkHeader& ChunkHeader) override;
  void SkipChunk() override;
  void BeginChunk(int32_t ChunkType) override;
  void EndChunk() override;
  bool ChunkEnd() override;

  void WriteString(const std::string& Str) override;
  void WriteWidestring(const std::string& Str) override;
  void WriteAnsiString(const std::string& Str) override;
  void WriteBool(bool Bool) override;
  void WriteByte(uint8_t Value) override;
  void WriteInteger(int32_t Int) override;
  void WriteInt64(int64_t Value) override;
  void WriteWord(uint16_t Value) override;
  void WriteCardinal(uint32_t C) override;
  void WriteData(const void* Data, int32_t Size) override;
  void WriteSingle(float Value) override;
  void WriteDouble(double Value) override;
  void WriteExtended(double Value) override;
  void WriteReal(double Value) override;
  void WriteClass(TClass Value) override;

  void ReadString(std::string& Str) override { Str = ReadString(); }
  std::string ReadString() override;
  void ReadAnsiString(std::string& Str) override { Str = ReadAnsiString(); }
  std::string ReadAnsiString() override;
  void ReadWidestring(std::string& Str) override { Str = ReadWidestring(); }
  std::string ReadWidestring() override;
  void ReadByte(uint8_t& Value) override { Value = ReadByte(); }
  uint8_t ReadByte() override;
  void ReadBool(bool& Value) override { Value = ReadBool(); }
  bool ReadBool() override;
  void ReadInteger(int32_t& Value) override { Value = ReadInteger(); }
  int32_t ReadInteger() override;
  void ReadInt64(int64_t& Value) override { Value = ReadInt64(); }
  int64_t ReadInt64() override;
  void ReadWord(uint16_t& Value) override { Value = ReadWord(); }
  uint16_t ReadWord() override;
  void ReadCardinal(uint32_t& Value) override { Value = ReadCardinal(); }
  uint32_t ReadCardinal() override;
  void ReadData(void* Data, int32_t Size) override;
  void ReadSingle(float& Value) override { Value = ReadSingle(); }
  float ReadSingle() override;
  void ReadDouble(double& Value) override { Value = ReadDouble(); }
  double ReadDouble() override;
  void ReadReal(double& Value) override { Value = ReadReal(); }
  double ReadReal() override;
  void ReadExtended(double& Value) override { Value = ReadExtended(); }
  double ReadExtended() override;

  std::string ErrorMessage(int32_t ErrCode) override { return DNFErrorMessage(ErrCode); }
  [[noreturn]] void UserError(int32_t ErrCode) override;
  int32_t GetSize() override;
  void SetSize(int32_t Value) override;
  IPtr<IStream> GetStream() override;

  // IGetTStream: the underlying stream.
  TStream* GetTStream() override { return FStream; }

  // Class operations beyond the interface.
  void SetStreamPosition(int64_t NewPos) { Seek(NewPos); }
  // 12 bytes; an ID other than "CHNK" raises EDNFError "Falscher Chunkheader!", and so does
  // a length below the header's own size or reaching past the end of the stream.
  void ReadChunkHeader(TDNFChunkHeader& ChunkHeader);
  // "CHNK", the type and the length (which must fit 31 bits).
  void WriteChunkHeader(int32_t ChunkType, int64_t Length);
  // Writes a placeholder chunk header; returns where it starts.
  int64_t WriteDummyChunkHeader();
  int64_t GetLength(int64_t Start);
  // Counts one closed chunk.
  void WriteChunk() { ++FNumChunks; }

  // A DNF stream of this class over a window of this one that starts at the current
  // position; nil when it cannot be made. The caller owns the result.
  TDNFStream* CreateSubStream(TCreateSubStreamAction Action, bool AllowGrow);
  // Seeks this stream to the end of the sub-stream's window; frees the sub-stream when asked.
  void EndSubStream(TDNFStream* SubStream, bool Free);

  void WriteCopyrightChunk(const TDNFCopyrightInformation& Info);
  void ReadCopyrightChunk(TDNFCopyrightInformation& Info);
  TDNFCopyrightInformation ReadCopyrightChunk();

  // The class registered under the stored name, or nil. Without run-time type information
  // to walk, UseRtti looks in the same registry.
  void ReadClass(TClass& AClass, bool UseRtti);
  void ReadClass(TClass& AClass) { ReadClass(AClass, false); }
  TClass ReadClass();

  void CallChunkNotLoaded(const TDNFChunkHeader& vChunkHeader);

  // The header record as it stands in memory.
  TDNFHeader Header;
  TStreamStatus StreamStatus = ssNoStream;

  TStream* Stream() const { return FStream; }
  bool OwnsStream() const { return FOwnsStream; }
  void SetOwnsStream(bool Value) { FOwnsStream = Value; }
  int32_t NumChunks() const { return FNumChunks; }
  int32_t Size() { return GetSize(); }

  TOnChunk OnBeginChunk;
  TOnChunk OnBeginReadChunk;
  TOnChunkNotLoaded OnChunkNotLoaded;

  // Raw access for the open items.
  void ReadRaw(void* Buffer, int64_t Count);
  void WriteRaw(const void* Buffer, int64_t Count);
  int64_t Position();
  void SetPosition(int64_t Pos);
  // How far an item that starts at the current position may reach: the end of the stream,
  // or of the innermost open read items that enclose the position, whichever comes first.
  int64_t ReadLimit();

 protected:
  void InitStream(TStream* AStream, TStreamStatus Status);
  void WriteHeader();
  void ReadHeader();
  // Closes open write items, drops the read stacks and rewrites the header when due.
  void Finish();
  // Frees the stream when owned and forgets it.
  void ReleaseStream();

  bool FOwnsStream = false;
  TStream* FStream = nullptr;
  int32_t FNumChunks = 0;
  std::unique_ptr<TChunkStack> ReadSubChunkStack, WriteSubChunkStack, WriteDNFChunkStack, ReadDNFChunkStack;

 private:
  TStream& Need(int32_t errCode);
  // The bytes between the position and the end of the stream.
  int64_t Remaining();
  static void DropIfEmpty(std::unique_ptr<TChunkStack>& stack);
  bool FFinished = false;
};

// A DNF stream on a file it opens and owns.
class TDNFFile : public TDNFStream {
 public:
  // ssStreamCreate creates or truncates (read and write); ssStreamOpenRead and
  // ssSimpleStreamReadOnly open for reading; ssStreamOpenWrite opens an existing file for
  // reading and writing; ssNoStream and ssSimpleStream open for reading.
  TDNFFile(const std::string& Filename, TStreamStatus Action);
};

// The registry of streamable classes that ReadClass looks names up in (without regard to
// case). Entries live until the process ends; registering a name again replaces the entry.
TClass RegisterStreamableClass(TStreamableClass Class);
TClass GetStreamableClass(std::string_view Name);

// The 80-bit x87 extended format (10 bytes, little-endian) from and to double. Every double
// converts exactly; reading rounds to the nearest double (ties to even), overflows to
// infinity and underflows through the subnormals. NaNs keep their payload where it fits;
// the encodings the x87 rejects (unnormals, pseudo-infinities, pseudo-NaNs) read as NaN.
void DoubleToExtended(double Value, uint8_t (&Bytes)[10]);
double ExtendedToDouble(const uint8_t (&Bytes)[10]);
