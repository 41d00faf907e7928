/*
 * Reads and writes DNF data: a fixed header followed by chunks, which can hold versioned
 * sub-chunks and little-endian values. Writing puts down a placeholder head, keeps the open item
 * on a stack and patches the real length in when the item is closed; reading pushes the head it
 * finds and later jumps to the item's recorded end. Chunks and sub-chunks have separate stacks for
 * each direction, but share the one position of the underlying stream, so Begin and End or Skip
 * calls must pair up. Finish closes what is still open and rewrites the header before the stream
 * is let go. Sub-streams run the same machinery on a window of the outer stream, and class
 * references travel as names that a global registry resolves.
 */
#include "framework/DNFStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "framework/EncodingTools.h"
#include "framework/StreamImp.h"

namespace {

// The UTF-8 byte order mark. WriteString puts it in front of its text, and ReadString uses it to
// tell UTF-8 from Windows-1252.
constexpr char kBOM[] = "\xEF\xBB\xBF";
// Lengths and counts are stored as signed 32-bit values, so this is the upper bound checked before
// an int64_t or size_t is narrowed.
constexpr int32_t kMaxLength = std::numeric_limits<int32_t>::max();

// Stores the lowest byte first whatever the byte order of the machine: 0x01020304 becomes 04 03 02
// 01. The shifts work on the unsigned type, so a negative value is split by its bit pattern.
template <class T>
void PutLE(uint8_t* p, T v) {
  using U = std::make_unsigned_t<T>;
  U u = U(v);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = uint8_t(u >> (8 * i));
}

template <class T>
T GetLE(const uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  // The byte is widened to U before the shift; as a plain int, the upper bytes of a 64-bit value
  // would be shifted out of range.
  for (size_t i = 0; i < sizeof(T); ++i) u = U(u | U(U(p[i]) << (8 * i)));
  return T(u);
}

// Folds A to Z only, independent of the locale; bytes outside that range, such as those of a UTF-8
// umlaut, must match exactly.
bool SameTextASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

[[noreturn]] void RaiseDNF(int32_t code) { throw EDNFError::FromCode(code); }

// Frees a stream the DNF stream owned. A framework stream may have handed out counted
// references (GetStream); such a stream is switched to its count, so the last holder frees
// it instead of leaving it dangling.
void DisposeOwnedStream(TStream* s) {
  if (!s) return;
  if (auto* sw = dynamic_cast<TStreamImp*>(s)) {
    sw->ActAsInterface();  // the returned reference goes at once; with no others, so does the stream
    return;
  }
  delete s;
}

// Takes ownership of a stream: a framework stream that lives by its count gets an owner's
// unit, so references handed out later cannot free it under the DNF stream.
void AdoptStream(TStream* s) {
  if (auto* sw = dynamic_cast<TStreamImp*>(s)) sw->ActAsObject();
}

}  // namespace

// Codes without a case of their own, such as −1 or a positive number, give the text for an unknown
// error.
std::string DNFErrorMessage(int32_t ErrCode) {
  switch (ErrCode) {
    case 0: return LoadResString("kein Fehler");
    case -2: return LoadResString("Datei kann nicht geöffnet werden!");
    case -3: return LoadResString("Datei kann nicht gefunden werden!");
    case -4: return LoadResString("Keine DNF-Datei!");
    case -5: return LoadResString("Falscher Chunkheader!");
    case -6: return LoadResString("Falsches Dateiformat!");
    case -7: return LoadResString("Datei konnte nicht erstellt werden!");
    case -8: return LoadResString("Fehler beim Lesen der Datei!");
    case -9: return LoadResString("Fehler beim Schreiben der Datei!");
    default: return LoadResString("Unbekannter Fehler!");
  }
}

// ---------------------------------------------------------------------------------------
// The extended format

void DoubleToExtended(double Value, uint8_t (&Bytes)[10]) {
  // An extended holds a 64-bit significand with an explicit leading bit in bytes 0 to 7, then sign
  // and 15-bit exponent in bytes 8 and 9. It has room for every double, so nothing is rounded
  // here. Zero falls through the branches below with e and m at 0 and keeps just its sign.
  uint64_t bits = std::bit_cast<uint64_t>(Value);
  uint16_t sign = uint16_t((bits >> 63) << 15);
  uint32_t exp = uint32_t(bits >> 52) & 0x7FF;
  uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
  uint16_t e = 0;
  uint64_t m = 0;
  if (exp == 0x7FF) {
    // Infinity, or a NaN with its payload (the quiet bit travels with it).
    e = 0x7FFF;
    m = (uint64_t(1) << 63) | (frac << 11);
  } else if (exp != 0) {
    // Swaps the exponent bias 1023 for 16383. For 1.0, exp is 1023, so e becomes 16383 and m is
    // just the leading bit 2^63.
    e = uint16_t(exp - 1023 + 16383);
    m = (uint64_t(1) << 63) | (frac << 11);
  } else if (frac != 0) {
    // A subnormal double is a normal extended number.
    int shift = std::countl_zero(frac);
    // Moves the highest set bit up to bit 63, as a normal extended number needs it. For the
    // smallest double, frac is 1 and shift is 63, which gives e = 15309, that is 2^(15309 − 16383)
    // = 2^-1074.
    m = frac << shift;
    e = uint16_t(15372 - shift);  // value = frac * 2^-1074 = m * 2^(e - 16383 - 63)
  }
  PutLE<uint64_t>(Bytes, m);
  PutLE<uint16_t>(Bytes + 8, uint16_t(sign | e));
}

// Rounds to the nearest double, ties to even. Encodings that are neither normal, denormal, zero,
// infinity nor NaN come back as a quiet NaN, and values too large for a double as infinity; the
// sign bit is kept in each case.
double ExtendedToDouble(const uint8_t (&Bytes)[10]) {
  uint64_t m = GetLE<uint64_t>(Bytes);
  uint16_t se = GetLE<uint16_t>(Bytes + 8);
  bool negative = (se & 0x8000) != 0;
  int32_t e = se & 0x7FFF;
  uint64_t signBit = negative ? uint64_t(1) << 63 : 0;
  constexpr uint64_t kIntegerBit = uint64_t(1) << 63;
  constexpr uint64_t kQuietNaN = 0x7FF8000000000000ull;

  if (e == 0x7FFF) {
    if (!(m & kIntegerBit)) return std::bit_cast<double>(signBit | kQuietNaN);  // pseudo-NaN/-infinity
    uint64_t payload = (m & ~kIntegerBit) >> 11;
    if ((m & ~kIntegerBit) == 0) return std::bit_cast<double>(signBit | 0x7FF0000000000000ull);
    // A payload that lives only in the bits a double drops would read as infinity.
    if (payload == 0) payload = uint64_t(1) << 51;
    return std::bit_cast<double>(signBit | 0x7FF0000000000000ull | payload);
  }
  if (m == 0) {
    if (e == 0) return std::bit_cast<double>(signBit);
    return std::bit_cast<double>(signBit | kQuietNaN);  // pseudo-zero: an unnormal
  }
  if (e != 0 && !(m & kIntegerBit)) return std::bit_cast<double>(signBit | kQuietNaN);  // unnormal

  // value = m * 2^(k), with denormals (and pseudo-denormals) at the exponent of 1.
  int32_t k = (e == 0 ? 1 : e) - 16383 - 63;
  // Normalizes so that the leading bit sits at bit 63, with k lowered to match. The range checks
  // and the rounding below rely on that, also for denormal input.
  int lz = std::countl_zero(m);
  m <<= lz;
  k -= lz;
  int32_t x = k + 63;  // the exponent of the leading bit
  if (x > 1023) return std::bit_cast<double>(signBit | 0x7FF0000000000000ull);
  if (x >= -1022) {
    uint64_t mant = m >> 11;
    // A double keeps 53 of the 64 bits, so 11 are dropped and 0x400 is exactly half a unit. An odd
    // mant goes up on a tie, an even one stays.
    uint64_t rest = m & 0x7FF;
    if (rest > 0x400 || (rest == 0x400 && (mant & 1))) ++mant;
    // Rounding up a mant of 53 ones carries into a 54th bit. Halving it and raising the exponent
    // restores the form, and may push the largest values over into infinity.
    if (mant == (uint64_t(1) << 53)) {
      mant >>= 1;
      ++x;
      if (x > 1023) return std::bit_cast<double>(signBit | 0x7FF0000000000000ull);
    }
    // The leading bit is implied in a double and is masked off. For 1.0, x is 0 and mant is 2^52,
    // so what remains is the exponent field 1023 and an empty fraction.
    return std::bit_cast<double>(signBit | (uint64_t(x + 1023) << 52) | (mant & ((uint64_t(1) << 52) - 1)));
  }
  // A subnormal result: q = round(m * 2^(k + 1074)).
  int32_t shift = -(k + 1074);  // at least 12 here
  // At a shift of 64 the value can still be above half of 2^-1074 and round up to it; from 65 on
  // it is below that half and becomes a signed zero.
  if (shift > 64) return std::bit_cast<double>(signBit);  // below half of the smallest subnormal
  // 128 bits are needed because shift can be 64, and shifting a 64-bit value by its full width is
  // undefined in C++.
  unsigned __int128 wide = static_cast<unsigned __int128>(m);
  uint64_t q = uint64_t(wide >> shift);
  unsigned __int128 rest = wide & ((static_cast<unsigned __int128>(1) << shift) - 1);
  unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rest > half || (rest == half && (q & 1))) ++q;
  // q = 2^52 after rounding is the smallest normal number, which these bits also encode.
  return std::bit_cast<double>(signBit | q);
}

// ---------------------------------------------------------------------------------------
// Streamable classes

namespace {
// Lock guards the list during registration and lookup. The callers get pointers to entries, so
// entries must not be moved or removed.
struct TClassRegistry {
  std::mutex Lock;
  std::deque<TStreamableClass> Classes;  // a deque keeps the entries where they are
};
TClassRegistry& ClassRegistry() {
  static TClassRegistry r;
  return r;
}
}  // namespace

// Registering a name again, in whatever ASCII case, replaces just its Create function. The entry
// and its first spelling stay, so a TClass handed out earlier remains valid and sees the new
// function.
TClass RegisterStreamableClass(TStreamableClass Class) {
  TClassRegistry& r = ClassRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  for (TStreamableClass& c : r.Classes)
    if (SameTextASCII(c.Name, Class.Name)) {
      c.Create = std::move(Class.Create);
      return &c;
    }
  r.Classes.push_back(std::move(Class));
  return &r.Classes.back();
}

// An unknown name gives nullptr rather than an error; ReadClass passes that on to its caller.
TClass GetStreamableClass(std::string_view Name) {
  TClassRegistry& r = ClassRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  for (const TStreamableClass& c : r.Classes)
    if (SameTextASCII(c.Name, Name)) return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Open items

void TChunkItem::Skip(TDNFStream& DNF) { DNF.SetPosition(EndPosition()); }

// Writes a length of 0 as a placeholder for EndWrite. The version word follows only when Version
// is not 0, and EndWrite's length check depends on the same rule.
void TSubChunkItem::BeginWrite(TDNFStream& DNF) {
  StartPosition = DNF.Position();
  DNF.WriteCardinal(0);
  if (Version != 0) DNF.WriteInteger(Version);
}

// The length counts from the start of the head. Ten bytes of data make a length of 14 without a
// version, and 18 with one, where the flag in the length word announces the extra four bytes.
void TSubChunkItem::EndWrite(TDNFStream& DNF) {
  int64_t e = DNF.Position();
  int64_t length = e - StartPosition;
  // The length word has 31 bits; a longer item, or one whose end lies before its own head,
  // cannot be stored and must not be written as a wrong length.
  if (length > kMaxLength || length < (Version != 0 ? 8 : 4)) RaiseDNF(DNF_WriteError);
  Length = int32_t(length);
  uint32_t word = uint32_t(Length);
  if (Version != 0) word |= DNFSubChunkVersionFlag;
  DNF.SetPosition(StartPosition);
  try {
    DNF.WriteCardinal(word);
  } catch (...) {
    // Goes back to the end of the item before the error leaves, so that later writes do not land
    // on its data.
    DNF.SetPosition(e);
    throw;
  }
  DNF.SetPosition(e);
}

int32_t TSubChunkItem::BeginRead(TDNFStream& DNF) {
  StartPosition = DNF.Position();
  // The limit must be taken at the start of the item: ReadLimit ignores an enclosing item once the
  // position has reached its end, which reading the head could bring about.
  int64_t limit = DNF.ReadLimit();
  uint32_t word = DNF.ReadCardinal();
  int32_t head = 4;
  Version = 0;
  if (word & DNFSubChunkVersionFlag) {
    Version = DNF.ReadInteger();
    head = 8;
  }
  Length = int32_t(word & ~DNFSubChunkVersionFlag);
  // Refuses a length that does not cover its own head, such as the 0 of a sub-chunk that was never
  // ended, and one that reaches beyond the enclosing item or the stream.
  if (Length < head || StartPosition + Length > limit) RaiseDNF(DNF_WrongChunkHeader);
  return head;
}

void TDNFChunkItem::BeginWrite(TDNFStream& DNF) { StartPosition = DNF.WriteDummyChunkHeader(); }

void TDNFChunkItem::EndWrite(TDNFStream& DNF) {
  int64_t e = DNF.Position();
  try {
    int64_t length = e - StartPosition;
    // Checked before seeking, so a chunk that cannot be stored leaves the position alone.
    if (length > kMaxLength || length < DNFChunkHeaderSize) RaiseDNF(DNF_WriteError);
    Length = int32_t(length);
    DNF.SetPosition(StartPosition);
    DNF.WriteChunkHeader(ChunkHeader.Type_, length);
    DNF.WriteChunk();
  } catch (...) {
    // Also runs after a successful seek to the header followed by a failed write, and puts the
    // position back behind the data.
    DNF.SetPosition(e);
    throw;
  }
  DNF.SetPosition(e);
}

int32_t TDNFChunkItem::BeginRead(TDNFStream& DNF) {
  StartPosition = DNF.Position();
  int64_t limit = DNF.ReadLimit();
  DNF.ReadChunkHeader(ChunkHeader);
  Length = ChunkHeader.Length;
  // ReadChunkHeader checks the length against the end of the stream; this check adds the end of an
  // enclosing open item.
  if (StartPosition + Length > limit) RaiseDNF(DNF_WrongChunkHeader);
  return DNFChunkHeaderSize;
}

void TChunkStack::PushWrite(TDNFStream& DNF, std::unique_ptr<TChunkItem> Item) {
  // The item goes on the stack after its head is written, so a failed write leaves no open item
  // behind.
  Item->BeginWrite(DNF);
  FItems.push_back(std::move(Item));
}

void TChunkStack::PopWrite(TDNFStream& DNF) {
  if (FItems.empty()) return;
  // The item leaves the stack before EndWrite runs. If EndWrite raises, the item is gone and a
  // later Finish does not try it again.
  std::unique_ptr<TChunkItem> item = std::move(FItems.back());
  FItems.pop_back();
  item->EndWrite(DNF);
}

int32_t TChunkStack::PushRead(TDNFStream& DNF, std::unique_ptr<TChunkItem> Item) {
  int32_t n = Item->BeginRead(DNF);
  // Length includes the head, so a sub-chunk of length 18 with a version head of 8 answers a
  // payload of 10.
  int32_t payload = Item->Length - n;
  FItems.push_back(std::move(Item));
  return payload;
}

void TChunkStack::PopRead(TDNFStream& DNF) {
  if (FItems.empty()) return;
  std::unique_ptr<TChunkItem> item = std::move(FItems.back());
  FItems.pop_back();
  item->Skip(DNF);
}

// ---------------------------------------------------------------------------------------
// TDNFStream

TDNFStream::TDNFStream() { Header.Version = DNFHeaderVersion; }

// The stream stays the caller's, since InitStream clears FOwnsStream; this also holds when reading
// or writing the header raises.
TDNFStream::TDNFStream(TStream* AStream, TStreamStatus Status) { InitStream(AStream, Status); }

TDNFStream::~TDNFStream() {
  // Destruction must not fail; an owner that wants to see a failed header write frees the
  // object with Free, which finishes it first.
  try {
    Finish();
  } catch (...) {
  }
  try {
    ReleaseStream();
  } catch (...) {
  }
}

// Finishing here lets an error reach the caller of Free. After a success FFinished is set, and the
// call in the destructor does nothing.
void TDNFStream::BeforeDestruction() {
  TSwitchableReference::BeforeDestruction();
  Finish();
}

TDNFStream* TDNFStream::NewOnStream(TStream* AStream, TStreamStatus Status) const {
  return New<TDNFStream>(AStream, Status);
}

void TDNFStream::DropIfEmpty(std::unique_ptr<TChunkStack>& stack) {
  if (stack && stack->Empty()) stack.reset();
}

// Items still open for writing are closed at the current position, newest first within each stack;
// items open for reading are dropped without moving the position. FFinished is set at the very
// end, so after an error another call goes on with the items that remain.
void TDNFStream::Finish() {
  if (FFinished) return;
  while (WriteSubChunkStack && !WriteSubChunkStack->Empty()) {
    WriteSubChunkStack->PopWrite(*this);
  }
  WriteSubChunkStack.reset();
  while (WriteDNFChunkStack && !WriteDNFChunkStack->Empty()) {
    WriteDNFChunkStack->PopWrite(*this);
  }
  WriteDNFChunkStack.reset();
  ReadSubChunkStack.reset();
  ReadDNFChunkStack.reset();
  // The header is rewritten last, when the chunks are closed and the stream has its final size. An
  // empty stream with no chunks stays empty.
  if (FStream && (StreamStatus == ssStreamCreate || StreamStatus == ssStreamOpenWrite) &&
      (FNumChunks > 0 || FStream->GetSize() != 0))
    WriteHeader();
  FFinished = true;
}

void TDNFStream::ReleaseStream() {
  // The pointer is cleared before the stream is disposed of, so an error on the way cannot lead to
  // a second release.
  TStream* s = std::exchange(FStream, nullptr);
  if (FOwnsStream) DisposeOwnedStream(s);
  FOwnsStream = false;
}

// Resets the object for a new stream without finishing or releasing the old one, which
// SetBaseStream must do first. It leaves the stream unowned; callers set FOwnsStream after it has
// succeeded.
void TDNFStream::InitStream(TStream* AStream, TStreamStatus Status) {
  FStream = AStream;
  FNumChunks = 0;
  FOwnsStream = false;
  FFinished = false;
  // Format and file format version set before the call survive into a created stream. When a
  // stream is opened, ReadHeader replaces them with the stored values.
  int32_t format = Header.Format;
  int32_t formatVersion = Header.FileFormatVersion;
  Header = TDNFHeader{};
  Header.Version = DNFHeaderVersion;
  ReadSubChunkStack.reset();
  WriteSubChunkStack.reset();
  WriteDNFChunkStack.reset();
  ReadDNFChunkStack.reset();
  StreamStatus = FStream ? Status : ssNoStream;
  switch (StreamStatus) {
    case ssStreamCreate:
      Header.Format = format;
      Header.FileFormatVersion = formatVersion;
      SetPosition(0);
      // Reserves the header's place with provisional values, so the first chunk lands behind it;
      // Finish writes the final count and size.
      WriteHeader();
      break;
    case ssStreamOpenRead:
    case ssStreamOpenWrite:
      SetPosition(0);
      ReadHeader();
      break;
    // Other statuses have no DNF header, so the stream keeps the position it came with.
    default: break;
  }
}

void TDNFStream::SetBaseStream(const IPtr<IStream>& BaseStream, TStreamStatus Status) {
  // The stream attached so far is finished first, as if this object were destroyed.
  Finish();
  ReleaseStream();
  StreamStatus = ssNoStream;
  if (!BaseStream) {
    InitStream(nullptr, ssNoStream);
    return;
  }
  auto* wrapper = New<TIStreamWrapper>(BaseStream);
  try {
    InitStream(wrapper, Status);
  } catch (...) {
    // The object lives on after this error, so it must forget the wrapper before that is deleted;
    // otherwise Finish or the destructor would use a freed stream.
    FStream = nullptr;
    StreamStatus = ssNoStream;
    delete wrapper;
    throw;
  }
  FOwnsStream = true;
}

void TDNFStream::WriteHeader() {
  if (StreamStatus == ssNoStream || !FStream) return;
  int64_t p = Position();
  Header.NumChunks = FNumChunks;
  int64_t size = FStream->GetSize();
  // Keeps the low 32 bits beside the full size: 5 GiB, 5368709120 bytes, is stored here as
  // 1073741824. Readers of newer header versions use the 64-bit field.
  Header.Size32 = int32_t(uint32_t(uint64_t(size)));
  Header.Size = size;
  uint8_t b[DNFHeaderSize];
  std::memcpy(b, Header.ID, 4);
  PutLE<int32_t>(b + 4, Header.Size32);
  PutLE<int32_t>(b + 8, Header.Version);
  PutLE<int32_t>(b + 12, Header.Format);
  PutLE<int32_t>(b + 16, Header.NumChunks);
  PutLE<int32_t>(b + 20, Header.FileFormatVersion);
  PutLE<int64_t>(b + 24, Header.Size);
  SetPosition(0);
  WriteRaw(b, sizeof b);
  // A position of 0 means the header was written at the start of the stream, and staying behind it
  // lets chunks follow. Otherwise the caller's position is restored.
  if (p != 0) SetPosition(p);
}

void TDNFStream::ReadHeader() {
  if (StreamStatus == ssNoStream || !FStream) return;
  uint8_t b[DNFHeaderSize];
  // The magic is checked as soon as it is there, so a short file that is no DNF file says so.
  int32_t got = 0;
  // Read may deliver fewer bytes than asked for, so it is repeated until the header is full or
  // nothing more comes.
  while (got < DNFHeaderSize) {
    int32_t n = FStream->Read(b + got, DNFHeaderSize - got);
    if (n <= 0) break;
    got += n;
  }
  // Ten bytes of some other format raise DNF_NoDNFFile; three bytes, or a DNF header that is cut
  // off, raise EReadError below.
  if (got >= 4 && std::memcmp(b, "DINF", 4) != 0) RaiseDNF(DNF_NoDNFFile);
  if (got < DNFHeaderSize) throw EReadError(RTLConsts::SReadError);
  std::memcpy(Header.ID, b, 4);
  Header.Size32 = GetLE<int32_t>(b + 4);
  Header.Version = GetLE<int32_t>(b + 8);
  Header.Format = GetLE<int32_t>(b + 12);
  Header.NumChunks = GetLE<int32_t>(b + 16);
  Header.FileFormatVersion = GetLE<int32_t>(b + 20);
  Header.Size = GetLE<int64_t>(b + 24);
  FNumChunks = Header.NumChunks;
  // For old header versions the 32-bit field counts and the 64-bit one is ignored.
  if (Header.Version <= DNFOldHeaderVersion) Header.Size = int64_t(Header.Size32);
}

TStream& TDNFStream::Need(int32_t errCode) {
  if (!FStream) RaiseDNF(errCode);
  return *FStream;
}

// A count of 0 or less does nothing, even with no stream attached; otherwise a missing stream
// raises the read error.
void TDNFStream::ReadRaw(void* Buffer, int64_t Count) {
  if (Count > 0) Need(DNF_ReadError).ReadBuffer(Buffer, Count);
}

void TDNFStream::WriteRaw(const void* Buffer, int64_t Count) {
  if (Count > 0) Need(DNF_WriteError).WriteBuffer(Buffer, Count);
}

// Raises without a stream, unlike GetStreamPosition, which answers −1; the chunk code depends on a
// real position.
int64_t TDNFStream::Position() { return Need(DNF_ReadError).GetPosition(); }

void TDNFStream::SetPosition(int64_t Pos) { Need(DNF_ReadError).SetPosition(Pos); }

int64_t TDNFStream::Remaining() {
  TStream& s = Need(DNF_ReadError);
  int64_t pos = s.GetPosition();
  int64_t size = s.GetSize();
  return size > pos ? size - pos : 0;
}

// The end that an item starting at the current position must respect. In a stream of 1000 bytes
// with a chunk from 32 to 200 and a sub-chunk from 50 to 90, position 60 gives 90. At 90 the
// sub-chunk no longer contains the position, and the limit is 200.
int64_t TDNFStream::ReadLimit() {
  TStream& s = Need(DNF_ReadError);
  int64_t pos = s.GetPosition();
  int64_t limit = s.GetSize();
  for (TChunkStack* st : {ReadSubChunkStack.get(), ReadDNFChunkStack.get()}) {
    TChunkItem* top = st ? st->Top() : nullptr;
    if (top && top->StartPosition <= pos && pos < top->EndPosition()) limit = std::min(limit, top->EndPosition());
  }
  return limit;
}

int64_t TDNFStream::GetStreamPosition() {
  if (StreamStatus == ssNoStream || !FStream) return -1;
  return FStream->GetPosition();
}

// Seek, GotoEnd, GotoFirstChunk and Skip do nothing without a stream, where SetPosition raises.
void TDNFStream::Seek(int64_t NewPos) {
  if (StreamStatus == ssNoStream || !FStream) return;
  FStream->Seek(NewPos, soBeginning);
}

void TDNFStream::GotoEnd() {
  if (StreamStatus == ssNoStream || !FStream) return;
  FStream->Seek(0, soEnd);
}

void TDNFStream::GotoFirstChunk() {
  if (StreamStatus == ssNoStream || !FStream) return;
  FStream->Seek(DNFHeaderSize, soBeginning);
}

void TDNFStream::Skip(int64_t Bytes) {
  if (StreamStatus == ssNoStream || !FStream) return;
  FStream->Seek(Bytes, soCurrent);
}

bool TDNFStream::Eof() {
  if (!FStream) return true;
  // Past the end counts as the end too, so a reader's loop cannot run on beyond it.
  return FStream->GetPosition() >= FStream->GetSize();
}

// Chunks ----------------------------------------------------------------------------------

void TDNFStream::BeginChunk(int32_t ChunkType) {
  if (!WriteDNFChunkStack) WriteDNFChunkStack = std::make_unique<TChunkStack>();
  auto item = std::make_unique<TDNFChunkItem>();
  item->ChunkHeader.Type_ = ChunkType;
  try {
    WriteDNFChunkStack->PushWrite(*this, std::move(item));
  } catch (...) {
    // Removes a stack made for this chunk alone, but keeps one that still holds outer chunks.
    DropIfEmpty(WriteDNFChunkStack);
    throw;
  }
  if (OnBeginChunk) OnBeginChunk(ChunkType);
}

void TDNFStream::EndChunk() {
  if (!WriteDNFChunkStack) return;
  try {
    WriteDNFChunkStack->PopWrite(*this);
  } catch (...) {
    DropIfEmpty(WriteDNFChunkStack);
    throw;
  }
  DropIfEmpty(WriteDNFChunkStack);
}

int32_t TDNFStream::BeginReadChunk(TDNFChunkHeader& ChunkHeader) {
  if (!ReadDNFChunkStack) ReadDNFChunkStack = std::make_unique<TChunkStack>();
  auto item = std::make_unique<TDNFChunkItem>();
  // The pointer stays good after the move, because the stack takes over the item without
  // relocating it.
  TDNFChunkItem* raw = item.get();
  int32_t payload;
  try {
    payload = ReadDNFChunkStack->PushRead(*this, std::move(item));
  } catch (...) {
    DropIfEmpty(ReadDNFChunkStack);
    throw;
  }
  ChunkHeader = raw->ChunkHeader;
  if (OnBeginReadChunk) OnBeginReadChunk(ChunkHeader.Type_);
  return payload;
}

// Closes the chunk opened last for reading and belongs after each successful BeginReadChunk, even
// when the data was read to the end; otherwise the item stays on the stack. Does nothing with no
// chunk open.
void TDNFStream::SkipChunk() {
  if (!ReadDNFChunkStack) return;
  try {
    ReadDNFChunkStack->PopRead(*this);
  } catch (...) {
    DropIfEmpty(ReadDNFChunkStack);
    throw;
  }
  DropIfEmpty(ReadDNFChunkStack);
}

// False when no chunk is open, so a loop that waits for the end needs a successful BeginReadChunk
// first.
bool TDNFStream::ChunkEnd() {
  TChunkItem* top = ReadDNFChunkStack ? ReadDNFChunkStack->Top() : nullptr;
  return top && Position() >= top->EndPosition();
}

void TDNFStream::ReadChunkHeader(TDNFChunkHeader& ChunkHeader) {
  int64_t start = Position();
  uint8_t b[DNFChunkHeaderSize];
  ReadRaw(b, sizeof b);
  if (std::memcmp(b, "CHNK", 4) != 0) RaiseDNF(DNF_WrongChunkHeader);
  TDNFChunkHeader h;
  std::memcpy(h.ID, b, 4);
  h.Type_ = GetLE<int32_t>(b + 4);
  h.Length = GetLE<int32_t>(b + 8);
  // A length shorter than the header would make a reader stand still or go backwards; one
  // that reaches past the end belongs to a truncated file.
  if (h.Length < DNFChunkHeaderSize || start + h.Length > FStream->GetSize()) RaiseDNF(DNF_WrongChunkHeader);
  // Copied after the checks, so the caller's header stays as it was when the header is refused.
  ChunkHeader = h;
}

void TDNFStream::WriteChunkHeader(int32_t ChunkType, int64_t Length) {
  // Length arrives as 64 bits so that an oversized chunk is caught before narrowing. 0 is allowed
  // for the placeholder.
  if (Length > kMaxLength || Length < 0) RaiseDNF(DNF_WriteError);
  uint8_t b[DNFChunkHeaderSize];
  std::memcpy(b, "CHNK", 4);
  PutLE<int32_t>(b + 4, ChunkType);
  PutLE<int32_t>(b + 8, int32_t(Length));
  WriteRaw(b, sizeof b);
}

// A chunk that is never completed keeps this length of 0, which ReadChunkHeader refuses.
int64_t TDNFStream::WriteDummyChunkHeader() {
  int64_t p = Position();
  WriteChunkHeader(0, 0);
  return p;
}

int64_t TDNFStream::GetLength(int64_t Start) { return Position() - Start; }

// Sub-chunks ------------------------------------------------------------------------------

void TDNFStream::BeginSubChunk(int32_t Version) {
  if (!WriteSubChunkStack) WriteSubChunkStack = std::make_unique<TChunkStack>();
  auto item = std::make_unique<TSubChunkItem>();
  item->Version = Version;
  try {
    WriteSubChunkStack->PushWrite(*this, std::move(item));
  } catch (...) {
    DropIfEmpty(WriteSubChunkStack);
    throw;
  }
}

void TDNFStream::EndSubChunk() {
  if (!WriteSubChunkStack) return;
  try {
    WriteSubChunkStack->PopWrite(*this);
  } catch (...) {
    DropIfEmpty(WriteSubChunkStack);
    throw;
  }
  DropIfEmpty(WriteSubChunkStack);
}

int32_t TDNFStream::BeginReadSubChunk() {
  int32_t version;
  return BeginReadSubChunk(version);
}

// Answers the payload without the head. Version is set on success only.
int32_t TDNFStream::BeginReadSubChunk(int32_t& Version) {
  if (!ReadSubChunkStack) ReadSubChunkStack = std::make_unique<TChunkStack>();
  auto item = std::make_unique<TSubChunkItem>();
  TSubChunkItem* raw = item.get();
  int32_t payload;
  try {
    payload = ReadSubChunkStack->PushRead(*this, std::move(item));
  } catch (...) {
    DropIfEmpty(ReadSubChunkStack);
    throw;
  }
  Version = raw->Version;
  return payload;
}

// Moves to the end of the sub-chunk even when data is left, so a reader can stop after the fields
// it knows and still find what follows.
void TDNFStream::SkipSubChunk() {
  if (!ReadSubChunkStack) return;
  try {
    ReadSubChunkStack->PopRead(*this);
  } catch (...) {
    DropIfEmpty(ReadSubChunkStack);
    throw;
  }
  DropIfEmpty(ReadSubChunkStack);
}

bool TDNFStream::SubChunkEnd() {
  TChunkItem* top = ReadSubChunkStack ? ReadSubChunkStack->Top() : nullptr;
  return top && Position() >= top->EndPosition();
}

// Values ----------------------------------------------------------------------------------

void TDNFStream::WriteAnsiString(const std::string& Str) {
  if (Str.size() > size_t(kMaxLength)) RaiseDNF(DNF_WriteError);
  WriteInteger(int32_t(Str.size()));
  WriteRaw(Str.data(), int64_t(Str.size()));
}

// "Ab" is stored as the count 5 and the bytes EF BB BF 41 62; an empty text still gets the mark,
// with a count of 3.
void TDNFStream::WriteString(const std::string& Str) { WriteAnsiString(kBOM + Str); }

// The prefix counts UTF-16 units: one for "ä", two for a character outside the basic plane, which
// needs a surrogate pair.
void TDNFStream::WriteWidestring(const std::string& Str) {
  std::string units = EncodingTools::UTF8ToUTF16LE(Str);
  if (units.size() / 2 > size_t(kMaxLength)) RaiseDNF(DNF_WriteError);
  WriteInteger(int32_t(units.size() / 2));
  WriteRaw(units.data(), int64_t(units.size()));
}

void TDNFStream::WriteBool(bool Bool) { WriteByte(Bool ? 1 : 0); }

void TDNFStream::WriteByte(uint8_t Value) { WriteRaw(&Value, 1); }

void TDNFStream::WriteInteger(int32_t Int) {
  uint8_t b[4];
  PutLE(b, Int);
  WriteRaw(b, 4);
}

void TDNFStream::WriteInt64(int64_t Value) {
  uint8_t b[8];
  PutLE(b, Value);
  WriteRaw(b, 8);
}

void TDNFStream::WriteWord(uint16_t Value) {
  uint8_t b[2];
  PutLE(b, Value);
  WriteRaw(b, 2);
}

void TDNFStream::WriteCardinal(uint32_t C) {
  uint8_t b[4];
  PutLE(b, C);
  WriteRaw(b, 4);
}

void TDNFStream::WriteData(const void* Data, int32_t Size) { WriteRaw(Data, Size); }

void TDNFStream::WriteSingle(float Value) { WriteCardinal(std::bit_cast<uint32_t>(Value)); }

void TDNFStream::WriteDouble(double Value) { WriteInt64(std::bit_cast<int64_t>(Value)); }

void TDNFStream::WriteReal(double Value) { WriteDouble(Value); }

// Takes ten bytes. Widening a double loses nothing; ReadExtended may have to round when the stored
// number has more precision than a double.
void TDNFStream::WriteExtended(double Value) {
  uint8_t b[10];
  DoubleToExtended(Value, b);
  WriteRaw(b, 10);
}

void TDNFStream::WriteClass(TClass Value) { WriteString(Value ? Value->Name : std::string()); }

std::string TDNFStream::ReadAnsiString() {
  int32_t n = ReadInteger();
  // A negative count is treated like 0 and gives an empty string.
  if (n < 1) return {};
  // The count is checked against what the stream still holds before anything is allocated.
  if (n > Remaining()) throw EReadError(RTLConsts::SReadError);
  std::string s(size_t(n), '\0');
  ReadRaw(s.data(), n);
  return s;
}

std::string TDNFStream::ReadString() {
  std::string bytes = ReadAnsiString();
  // Text without the mark is taken as Windows-1252. The mark itself is stripped, so callers do not
  // see it.
  if (bytes.size() >= 3 && bytes.compare(0, 3, kBOM) == 0)
    return EncodingTools::SanitizeUTF8(std::string_view(bytes).substr(3));
  return EncodingTools::Windows1252ToUTF8(bytes);
}

std::string TDNFStream::ReadWidestring() {
  int32_t n = ReadInteger();
  if (n < 1) return {};
  // Computed in 64 bits, since twice a large count does not fit an int32_t: 2^30 units are 2^31
  // bytes.
  int64_t bytes = int64_t(n) * 2;
  if (bytes > Remaining()) throw EReadError(RTLConsts::SReadError);
  std::string units(size_t(bytes), '\0');
  ReadRaw(units.data(), bytes);
  return EncodingTools::UTF16LEToUTF8(units);
}

uint8_t TDNFStream::ReadByte() {
  uint8_t v;
  ReadRaw(&v, 1);
  return v;
}

bool TDNFStream::ReadBool() { return ReadByte() != 0; }

int32_t TDNFStream::ReadInteger() {
  uint8_t b[4];
  ReadRaw(b, 4);
  return GetLE<int32_t>(b);
}

int64_t TDNFStream::ReadInt64() {
  uint8_t b[8];
  ReadRaw(b, 8);
  return GetLE<int64_t>(b);
}

uint16_t TDNFStream::ReadWord() {
  uint8_t b[2];
  ReadRaw(b, 2);
  return GetLE<uint16_t>(b);
}

uint32_t TDNFStream::ReadCardinal() {
  uint8_t b[4];
  ReadRaw(b, 4);
  return GetLE<uint32_t>(b);
}

void TDNFStream::ReadData(void* Data, int32_t Size) { ReadRaw(Data, Size); }

float TDNFStream::ReadSingle() { return std::bit_cast<float>(ReadCardinal()); }

double TDNFStream::ReadDouble() { return std::bit_cast<double>(ReadInt64()); }

double TDNFStream::ReadReal() { return ReadDouble(); }

double TDNFStream::ReadExtended() {
  uint8_t b[10];
  ReadRaw(b, 10);
  return ExtendedToDouble(b);
}

// The result is nullptr both for an empty name, which WriteClass stores for nil, and for a name
// that is not registered; the caller cannot tell the two apart.
void TDNFStream::ReadClass(TClass& AClass, bool /*UseRtti*/) {
  std::string name = ReadString();
  AClass = name.empty() ? nullptr : GetStreamableClass(name);
}

TClass TDNFStream::ReadClass() {
  TClass c;
  ReadClass(c, false);
  return c;
}

// Builds a complete chunk of type 1 by itself, without the write stack and without OnBeginChunk.
// The header is patched once the three strings show the length.
void TDNFStream::WriteCopyrightChunk(const TDNFCopyrightInformation& Info) {
  int64_t start = WriteDummyChunkHeader();
  WriteString(Info.Author);
  WriteString(Info.Creator);
  WriteString(Info.Date);
  int64_t e = Position();
  SetPosition(start);
  try {
    WriteChunkHeader(1, e - start);
  } catch (...) {
    SetPosition(e);
    throw;
  }
  WriteChunk();
  SetPosition(e);
}

// Reads the strings alone, in the order they were written; the chunk header must have been read
// before, for instance with BeginReadChunk.
void TDNFStream::ReadCopyrightChunk(TDNFCopyrightInformation& Info) {
  Info.Author = ReadString();
  Info.Creator = ReadString();
  Info.Date = ReadString();
}

TDNFCopyrightInformation TDNFStream::ReadCopyrightChunk() {
  TDNFCopyrightInformation info;
  ReadCopyrightChunk(info);
  return info;
}

void TDNFStream::CallChunkNotLoaded(const TDNFChunkHeader& vChunkHeader) {
  if (OnChunkNotLoaded) OnChunkNotLoaded(vChunkHeader, *this);
}

void TDNFStream::UserError(int32_t ErrCode) { RaiseDNF(ErrCode); }

int32_t TDNFStream::GetSize() { return FStream ? int32_t(uint32_t(uint64_t(FStream->GetSize()))) : 0; }

void TDNFStream::SetSize(int32_t Value) { Need(DNF_WriteError).SetSize(Value); }

// References handed out here are why an owned stream is released through DisposeOwnedStream rather
// than simply deleted.
IPtr<IStream> TDNFStream::GetStream() {
  if (!FStream) return nullptr;
  if (auto* intf = dynamic_cast<IStream*>(FStream)) return IPtr<IStream>(intf);
  return StreamToIStream(FStream, false);
}

// Sub-streams -----------------------------------------------------------------------------

namespace {
// Makes the sub-stream or raises; the half-made parts are freed on the way out.
TDNFStream* MakeSubStream(TDNFStream& outer, TStream* base, TCreateSubStreamAction Action, bool AllowGrow) {
  int64_t pos = base->GetPosition();
  bool read = Action == cssaReadDNFHeader;
  // The window starts at the outer stream's current position. For reading it spans just the header
  // at first, since the real size is known only after that is read; for writing it starts empty.
  auto* window = New<TPartialStream>(base, pos, read ? int64_t(DNFHeaderSize) : 0, read);
  window->SetAllowGrow(AllowGrow);
  TDNFStream* sub = nullptr;
  try {
    TStreamStatus status = Action == cssaNone ? ssSimpleStream : read ? ssStreamOpenRead : ssStreamCreate;
    sub = outer.NewOnStream(window, status);
  } catch (...) {
    // Up to here no DNF stream owns the window, so it is freed by hand. Once SetOwnsStream has
    // run, deleting sub takes the window along.
    DisposeOwnedStream(window);
    throw;
  }
  AdoptStream(window);
  sub->SetOwnsStream(true);
  try {
    if (read) {
      // The stored size includes the header, so a smaller one cannot describe a DNF stream.
      if (sub->Header.Size < DNFHeaderSize) RaiseDNF(DNF_NoDNFFile);
      window->SetStreamLength(sub->Header.Size);
    } else {
      // Takes over the outer format values. With a created sub-stream the header is already
      // written by now, so they reach the stream when Finish rewrites it. The chunk count starts
      // afresh.
      sub->Header = outer.Header;
      sub->Header.NumChunks = 0;
    }
  } catch (...) {
    delete sub;
    throw;
  }
  return sub;
}
}  // namespace

// Turns every failure into nullptr, which the caller must check for; CreateSubStreamAsInterface
// lets the error through.
TDNFStream* TDNFStream::CreateSubStream(TCreateSubStreamAction Action, bool AllowGrow) {
  try {
    return MakeSubStream(*this, &Need(DNF_ReadError), Action, AllowGrow);
  } catch (...) {
    return nullptr;
  }
}

// Sets the outer position right behind the window: one that starts at 500 and holds 120 bytes
// leaves it at 620. This comes before Free because the window may go away with the sub-stream.
void TDNFStream::EndSubStream(TDNFStream* SubStream, bool Free) {
  if (!SubStream) return;
  if (auto* window = dynamic_cast<TPartialStream*>(SubStream->GetTStream()))
    SetPosition(window->StartPosition() + window->GetSize());
  if (Free) SubStream->Free();
}

IPtr<IDNFStream> TDNFStream::CreateSubStreamAsInterface(TCreateSubStreamAction Action, bool AllowGrow) {
  // Unlike the class form, the interface form reports why the sub-stream could not be made.
  TDNFStream* sub = MakeSubStream(*this, &Need(DNF_ReadError), Action, AllowGrow);
  // From here on the sub-stream lives by its reference count, so callers must not free it
  // themselves.
  IPtr<IInterface> intf = sub->ActAsInterface();
  return Supports<IDNFStream>(intf);
}

// Moves the outer position like EndSubStream but frees nothing; the sub-stream goes with its last
// reference.
void TDNFStream::EndSubStreamAsInterface(const IPtr<IDNFStream>& SubStream) {
  IPtr<IGetTStream> get = Supports<IGetTStream>(SubStream);
  if (!get) return;
  if (auto* window = dynamic_cast<TPartialStream*>(get->GetTStream()))
    SetPosition(window->StartPosition() + window->GetSize());
}

// ---------------------------------------------------------------------------------------
// TDNFFile

TDNFFile::TDNFFile(const std::string& Filename, TStreamStatus Action) {
  uint16_t mode;
  switch (Action) {
    case ssStreamCreate: mode = fmCreate; break;
    // Writing to an existing file needs read access too, because InitStream reads its header
    // first.
    case ssStreamOpenWrite: mode = fmOpenReadWrite | fmShareDenyNone; break;
    case ssStreamOpenRead:
    case ssSimpleStreamReadOnly: mode = fmOpenRead | fmShareDenyNone; break;
    default: mode = fmOpenRead; break;
  }
  TStream* file = New<TFileStream>(Filename, mode);
  try {
    InitStream(file, Action);
  } catch (...) {
    // The base part is already constructed, so its destructor runs when this constructor raises.
    // It must not find the file, which is freed on the next line.
    FStream = nullptr;
    DisposeOwnedStream(file);
    throw;
  }
  // Set after InitStream, which clears the flag; from here on the file is freed together with this
  // object.
  FOwnsStream = true;
}
