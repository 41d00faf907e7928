/*
 * Pins down the bytes that the DNF stream writes and how it reads them back: the 32-byte header,
 * chunks, nested sub-chunks, single values, embedded files and damaged input. The expected bytes
 * are put together by small helpers that share no code with the stream, so one mistake cannot hide
 * on both sides. The usual path is to write into a memory stream through one stream object, free
 * it, which closes open items and completes the header, and read through a second object. The
 * 80-bit floating-point conversion is also compared with the processor's own. At the end the dump
 * tool's source is included and its text output compared.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "framework/DNFStream.h"
#include "framework/DNFStreamImp.h"
#include "framework/StreamImp.h"
#include "tests/support/TestSupport.h"

namespace {

// Built with an explicit length, since the data contains zero bytes.
std::string Contents(TMemoryStream& ms) { return std::string(static_cast<const char*>(ms.Memory()), size_t(ms.GetSize())); }

// Ends at position 0, because a simple stream starts reading wherever the memory stream stands.
void Load(TMemoryStream& ms, const std::string& bytes) {
  ms.Clear();
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  ms.SetPosition(0);
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  // The byte has to be unsigned: with a signed char, values from 0x80 up would give negative
  // indices into the digits.
  for (unsigned char c : s) {
    if (!r.empty()) r += ' ';
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

// Shifts the unsigned value, so the result does not depend on the byte order of the machine; -2
// gives FE FF FF FF.
std::string LE32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint32_t(v) >> (8 * i));
  return s;
}

std::string LE64(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[size_t(i)] = char(uint64_t(v) >> (8 * i));
  return s;
}

// Four bytes of magic, five 32-bit fields and one 64-bit field make 32 bytes. The size is stored
// twice, and the separate parameters let a test make the two disagree.
std::string HeaderBytes(int32_t size32, int32_t version, int32_t format, int32_t numChunks, int32_t ffv, int64_t size) {
  return "DINF" + LE32(size32) + LE32(version) + LE32(format) + LE32(numChunks) + LE32(ffv) + LE64(size);
}

// The length counts the 12 bytes of the head (magic, type, length) as well: an empty chunk has
// length 12, one with 8 bytes of payload 20.
std::string ChunkBytes(int32_t type, const std::string& payload) { return "CHNK" + LE32(type) + LE32(int32_t(12 + payload.size())) + payload; }

std::string SubChunkBytes(const std::string& payload, int32_t version = 0) {
  // Version 0 is not stored: the head is just the length word, which counts itself, so 4 bytes of
  // payload give 8.
  if (version == 0) return LE32(int32_t(4 + payload.size())) + payload;
  // Any other version sets the top bit of the length word and follows it. The head then takes 8
  // bytes, so 4 bytes of payload give 12 with the top bit set.
  return LE32(int32_t(uint32_t(8 + payload.size()) | 0x80000000u)) + LE32(version) + payload;
}

// A complete file around the given chunk bytes.
std::string FileBytes(const std::string& chunks, int32_t numChunks = 1, int32_t format = 0x1501) {
  // The header counts in the size, and both size fields get the same value.
  int64_t size = 32 + int64_t(chunks.size());
  return HeaderBytes(int32_t(size), 0x00010002, format, numChunks, 0, size) + chunks;
}

// The file of a Format 0x1501 with one chunk of type 0x101 holding a version-0 sub-chunk
// with the int32 5.
const std::string kExample52 = std::string(
    "\x44\x49\x4E\x46\x34\x00\x00\x00\x02\x00\x01\x00\x01\x15\x00\x00"
    "\x01\x00\x00\x00\x00\x00\x00\x00\x34\x00\x00\x00\x00\x00\x00\x00"
    "\x43\x48\x4E\x4B\x01\x01\x00\x00\x14\x00\x00\x00\x08\x00\x00\x00"
    "\x05\x00\x00\x00",
    52);

// Produces the content of kExample52 and leaves the stream open; the header gets its final count
// and size only when the stream is freed or detached.
void WriteExample(IDNFStream& d) {
  d.SetFormat(0x1501);
  d.BeginChunk(0x101);
  d.BeginSubChunk(0);
  d.WriteInteger(5);
  d.EndSubChunk();
  d.EndChunk();
}

// ---------------------------------------------------------------------------------------

TEST(DNFStreamFormat, ExampleFileByteForByte) {
  TMemoryStream ms;
  TDNFStream* d = New<TDNFStream>(&ms, ssStreamCreate);
  WriteExample(*d);
  // Must come before the comparison, as the count and size in the header are completed here.
  d->Free();
  EXPECT_EQ(Hex(Contents(ms)), Hex(kExample52));
}

TEST(DNFStreamFormat, ExampleFileThroughInterfaceAndFile) {
  // Format set on a detached stream survives the attach; the IStream is wrapped.
  IPtr<IMemoryStream> mem(New<TMemoryStreamImp>());
  {
    IPtr<IInterface> made = TIDNFStreamCreator().CreateInterface();
    IPtr<IDNFStream> d = Supports<IDNFStream>(made);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetStreamPosition(), -1);
    d->SetFormat(0x1501);
    d->SetBaseStream(IPtr<IStream>(mem), ssStreamCreate);
    // Attaching in create mode already puts the header in place, so the first chunk goes to 32.
    EXPECT_EQ(d->GetStreamPosition(), 32);
    WriteExample(*d);
    // GetStream hands back the very stream that was attached.
    EXPECT_EQ(d->GetStream().get(), static_cast<IStream*>(mem.get()));
  }
  // Leaving the block released the stream object, which completed the header in mem.
  ASSERT_EQ(mem->GetSize(), 52);
  EXPECT_EQ(Hex(std::string(static_cast<const char*>(mem->Memory()), 52)), Hex(kExample52));

  testsupport::TempDir dir;
  std::string path = dir.File("example.dnf");
  auto* f = New<TDNFFile>(path, ssStreamCreate);
  WriteExample(*f);
  f->Free();
  EXPECT_EQ(Hex(testsupport::ReadFile(path)), Hex(kExample52));
}

TEST(DNFStreamFormat, ExampleFileReadsBack) {
  TMemoryStream ms;
  Load(ms, kExample52);
  auto* d = New<TDNFStream>(&ms, ssStreamOpenRead);
  EXPECT_EQ(d->GetFormat(), 0x1501);
  EXPECT_EQ(d->Header.NumChunks, 1);
  EXPECT_EQ(d->Header.Size, 52);
  // Opening has consumed the header, so the next read is the first chunk.
  EXPECT_EQ(d->GetStreamPosition(), 32);
  std::vector<int32_t> seen;
  d->OnBeginReadChunk = [&](int32_t t) { seen.push_back(t); };
  TDNFChunkHeader h;
  // Returns the payload length, 20 - 12 = 8, while the header keeps the stored 20.
  EXPECT_EQ(d->BeginReadChunk(h), 8);
  EXPECT_EQ(h.Type_, 0x101);
  EXPECT_EQ(h.Length, 20);
  int32_t version = -1;
  // Of those 8 bytes the sub-chunk's length word takes 4, which leaves 4 for the integer.
  EXPECT_EQ(d->BeginReadSubChunk(version), 4);
  EXPECT_EQ(version, 0);
  EXPECT_FALSE(d->SubChunkEnd());
  EXPECT_EQ(d->ReadInteger(), 5);
  EXPECT_TRUE(d->SubChunkEnd());
  // Chunk and sub-chunk end at the same byte: 32 + 20 and 44 + 8 are both 52.
  EXPECT_TRUE(d->ChunkEnd());
  // Skipping also closes the item, so the inner one goes first even though nothing is left to move
  // over.
  d->SkipSubChunk();
  d->SkipChunk();
  EXPECT_TRUE(d->Eof());
  EXPECT_EQ(seen, std::vector<int32_t>{0x101});
  d->Free();
  // A stream opened for reading never rewrites its header.
  EXPECT_EQ(Contents(ms), kExample52);
}

TEST(DNFStreamFormat, EmptyFileIsHeaderOnly) {
  TMemoryStream ms;
  New<TDNFStream>(&ms, ssStreamCreate)->Free();
  EXPECT_EQ(Hex(Contents(ms)), Hex(HeaderBytes(32, 0x00010002, 0, 0, 0, 32)));
}

TEST(DNFStreamFormat, FormatAndVersionCanBeSetLate) {
  TMemoryStream ms;
  auto* d = New<TDNFStream>(&ms, ssStreamCreate);
  // The header already stands in the stream at this point; freeing rewrites it, so values set at
  // any time before that still get in.
  d->SetFormat(0x507);
  d->SetFileFormatVersion(3);
  d->Free();
  auto* r = New<TDNFStream>(&ms, ssStreamOpenRead);
  EXPECT_EQ(r->GetFormat(), 0x507);
  EXPECT_EQ(r->GetFileFormatVersion(), 3);
  r->Free();
}

TEST(DNFStreamFormat, OldHeaderTakesSizeFromSize32) {
  TMemoryStream ms;
  // Version 0x00010001 takes the size from the 32-bit field, so the large 64-bit value is ignored.
  Load(ms, HeaderBytes(-2, 0x00010001, 7, 0, 0, 0x123456789));
  auto* d = New<TDNFStream>(&ms, ssStreamOpenRead);
  EXPECT_EQ(d->Header.Size, -2);  // sign-extended, as old readers saw it
  d->Free();
  Load(ms, HeaderBytes(32, 0x00010001, 7, 0, 0, 999));
  d = New<TDNFStream>(&ms, ssStreamOpenRead);
  EXPECT_EQ(d->Header.Size, 32);
  d->Free();
  Load(ms, HeaderBytes(32, 0x00010002, 7, 0, 0, 999));
  d = New<TDNFStream>(&ms, ssStreamOpenRead);
  // From the 64-bit field this time. The stream holds only 32 bytes, so opening does not compare
  // the stored size with the real one.
  EXPECT_EQ(d->Header.Size, 999);
  d->Free();
}

TEST(DNFStreamFormat, NoMagicFailsToOpenButWorksAsSimpleStream) {
  TMemoryStream ms;
  // 32 bytes in all, enough for a header, so the opening fails because of the magic and not
  // because of a short read.
  Load(ms, std::string("XXXX") + LE32(42) + std::string(24, '\0'));
  try {
    // The constructor throws, so there is no object to free.
    New<TDNFStream>(&ms, ssStreamOpenRead);
    FAIL() << "opened";
  } catch (const EDNFError& e) {
    EXPECT_EQ(e.Code(), DNF_NoDNFFile);
    EXPECT_STREQ(e.what(), "Keine DNF-Datei!");
  }
  EXPECT_THROW(New<TDNFStream>(&ms, ssStreamOpenWrite), EDNFError);
  ms.SetPosition(4);
  auto* d = New<TDNFStream>(&ms, ssSimpleStream);
  EXPECT_EQ(d->GetStreamPosition(), 4);  // a simple stream starts where the stream stands
  EXPECT_EQ(d->ReadInteger(), 42);
  d->Free();
}

TEST(DNFStreamFormat, OpenWriteAppendsAndRewritesHeader) {
  TMemoryStream ms;
  Load(ms, kExample52);
  auto* d = New<TDNFStream>(&ms, ssStreamOpenWrite);
  // Chunks are written at the current position, so the stream has to stand behind the existing one
  // first.
  d->GotoEnd();
  d->BeginChunk(0x202);
  d->WriteByte(9);
  d->EndChunk();
  d->Free();
  // The size comes to 32 + 20 + 13 = 65, and the count covers the old chunk and the new one.
  std::string expected = FileBytes(ChunkBytes(0x101, SubChunkBytes(LE32(5))) + ChunkBytes(0x202, "\x09"), 2);
  EXPECT_EQ(Hex(Contents(ms)), Hex(expected));
}

TEST(DNFStreamFormat, OpenItemsAreClosedAtDestruction) {
  TMemoryStream ms;
  auto* d = New<TDNFStream>(&ms, ssStreamCreate);
  std::vector<int32_t> begun;
  d->OnBeginChunk = [&](int32_t t) { begun.push_back(t); };
  d->BeginChunk(1);
  d->BeginChunk(2);  // nested chunks count too
  d->BeginSubChunk(3);
  d->WriteWord(0xABCD);
  // Closes from the inside out, so each length covers what is nested in it: the sub-chunk gets 8 +
  // 2 = 10, chunk 2 gets 12 + 10 = 22 and chunk 1 gets 12 + 22 = 34.
  d->Free();
  std::string inner = ChunkBytes(2, SubChunkBytes("\xCD\xAB", 3));
  EXPECT_EQ(Hex(Contents(ms)), Hex(FileBytes(ChunkBytes(1, inner), 2, 0)));
  EXPECT_EQ(begun, (std::vector<int32_t>{1, 2}));
}

TEST(DNFStreamFormat, CopyrightChunk) {
  TMemoryStream ms;
  auto* d = New<TDNFStream>(&ms, ssStreamCreate);
  d->WriteCopyrightChunk({"Anna Müller", "Plenwick", "2024-05-01"});
  d->Free();
  auto* r = New<TDNFStream>(&ms, ssStreamOpenRead);
  EXPECT_EQ(r->Header.NumChunks, 1);
  TDNFChunkHeader h;
  r->BeginReadChunk(h);
  EXPECT_EQ(h.Type_, 1);
  // Reads only the payload; the caller has opened the chunk and checked its type before.
  TDNFCopyrightInformation info = r->ReadCopyrightChunk();
  EXPECT_EQ(info.Author, "Anna Müller");
  EXPECT_EQ(info.Creator, "Plenwick");
  EXPECT_EQ(info.Date, "2024-05-01");
  EXPECT_TRUE(r->ChunkEnd());
  r->Free();
}

TEST(DNFStreamFormat, FilesOpenInTheirModes) {
  testsupport::TempDir dir;
  std::string path = dir.File("f.dnf");
  testsupport::WriteFile(path, kExample52);

  auto* w = New<TDNFFile>(path, ssStreamOpenWrite);
  w->GotoEnd();
  w->BeginChunk(0x202);
  w->EndChunk();
  w->Free();
  auto* r = New<TDNFFile>(path, ssStreamOpenRead);
  EXPECT_EQ(r->Header.NumChunks, 2);
  // 32 for the header, 20 for the example chunk and 12 for the empty one.
  EXPECT_EQ(r->Header.Size, 64);
  EXPECT_THROW(r->WriteInteger(1), EWriteError);  // opened for reading only
  r->Free();
  EXPECT_EQ(testsupport::ReadFile(path).size(), 64u);

  EXPECT_THROW(New<TDNFFile>(dir.File("missing.dnf"), ssStreamOpenRead), EFOpenError);
  testsupport::WriteFile(dir.File("text.dnf"), "plain text, no header");
  // The text has 21 bytes, fewer than a header, yet the error is the one for a missing magic. A
  // file cut short behind a correct magic ends in a read error instead, as the bad-input table
  // shows.
  EXPECT_THROW(New<TDNFFile>(dir.File("text.dnf"), ssStreamOpenRead), EDNFError);
}

TEST(DNFStreamFormat, ReattachingFinishesTheFirstStream) {
  IPtr<IMemoryStream> first(New<TMemoryStreamImp>());
  IPtr<IMemoryStream> second(New<TMemoryStreamImp>());
  IPtr<IDNFStream> d(New<TDNFStreamImp>());
  d->SetFormat(0x1501);
  d->SetBaseStream(IPtr<IStream>(first), ssStreamCreate);
  d->BeginChunk(0x101);
  d->BeginSubChunk(0);
  d->WriteInteger(5);
  // Still open: closed and counted when the stream is replaced.
  d->SetBaseStream(IPtr<IStream>(second), ssSimpleStream);
  // Replacing the stream does what freeing does: open items are closed and the header is completed
  // in the old stream.
  EXPECT_EQ(Hex(std::string(static_cast<const char*>(first->Memory()), size_t(first->GetSize()))), Hex(kExample52));
  d->WriteByte(1);
  // A null stream detaches, so the object lives on without a position.
  d->SetBaseStream(nullptr, ssStreamCreate);
  EXPECT_EQ(d->GetStreamPosition(), -1);
  // A simple stream gets no header, neither on attaching nor on leaving; only the one byte is
  // there.
  EXPECT_EQ(second->GetSize(), 1);
  // The wrappers are gone: each memory stream is held by its variable only.
  EXPECT_EQ(dynamic_cast<TMemoryStreamImp*>(first.get())->RefCount(), 1);
  EXPECT_EQ(dynamic_cast<TMemoryStreamImp*>(second.get())->RefCount(), 1);
}

TEST(DNFStreamFormat, ChunkNotLoadedReachesItsListener) {
  TMemoryStream ms;
  Load(ms, kExample52);
  auto* d = New<TDNFStream>(&ms, ssStreamOpenRead);
  int32_t type = 0;
  d->OnChunkNotLoaded = [&](const TDNFChunkHeader& h, TDNFStream& s) {
    type = h.Type_;
    EXPECT_EQ(&s, d);
  };
  TDNFChunkHeader h;
  d->BeginReadChunk(h);
  // The listener gets the header just read together with the stream, which still stands in that
  // chunk.
  d->CallChunkNotLoaded(h);
  EXPECT_EQ(type, 0x101);
  d->Free();
}

// ---------------------------------------------------------------------------------------
// Sub-chunks and chunks

TEST(DNFStreamItems, SubChunkLengthWordsAndVersions) {
  TMemoryStream ms;
  auto* d = New<TDNFStream>(&ms, ssSimpleStream);
  const std::string ten = "0123456789";
  d->BeginSubChunk(0);
  d->WriteData(ten.data(), 10);
  d->EndSubChunk();
  d->BeginSubChunk(7);
  d->WriteData(ten.data(), 10);
  d->EndSubChunk();
  // The negative value shows that the top bit of the length word, not the sign of the version,
  // tells the two head forms apart.
  d->BeginSubChunk(-1);  // any version but 0 is stored, negative ones too
  d->EndSubChunk();
  d->Free();
  // The length words are 4 + 10 = 14, 8 + 10 = 18 and 8 + 0 = 8, the last two with the top bit
  // set. The items therefore end at 14, 32 and 40.
  EXPECT_EQ(Hex(Contents(ms)), Hex(LE32(14) + ten + LE32(int32_t(18u | 0x80000000u)) + LE32(7) + ten +
                                   LE32(int32_t(8u | 0x80000000u)) + LE32(-1)));

  ms.SetPosition(0);
  auto* r = New<TDNFStream>(&ms, ssSimpleStreamReadOnly);
  int32_t v = -5;
  EXPECT_EQ(r->BeginReadSubChunk(v), 10);
  // The variable started at -5, so this proves that 0 is written to it when no version is stored.
  EXPECT_EQ(v, 0);
  char buf[5];
  r->ReadData(buf, 5);  // half of the payload, then skip
  // Goes to the end of the item however much was read: from 9 to 14 here.
  r->SkipSubChunk();
  EXPECT_EQ(r->GetStreamPosition(), 14);
  EXPECT_EQ(r->BeginReadSubChunk(v), 10);
  EXPECT_EQ(v, 7);
  r->SkipSubChunk();
  EXPECT_EQ(r->GetStreamPosition(), 32);
  EXPECT_EQ(r->BeginReadSubChunk(v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(r->SubChunkEnd());
  r->SkipSubChunk();
  EXPECT_TRUE(r->Eof());
  r->Free();
}

TEST(DNFStreamItems, NestedSubChunksSkipToTheirEnds) {
  TMemoryStream ms;
  auto* d = New<TDNFStream>(&ms, ssSimpleStream);
  d->BeginSubChunk(1);
  d->WriteInteger(10);
  d->BeginSubChunk(0);
  // The string takes 4 + 3 + 5 = 12 bytes, so the inner sub-chunk has 16 and the outer one 8 + 4 +
  // 16 + 4 = 32.
  d->WriteString("inner");
  d->EndSubChunk();
  d->WriteInteger(20);
  d->EndSubChunk();
  d->WriteInteger(30);
  d->Free();

  ms.SetPosition(0);
  auto* r = New<TDNFStream>(&ms, ssSimpleStream);
  int32_t v;
  r->BeginReadSubChunk(v);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(r->ReadInteger(), 10);
  r->BeginReadSubChunk();
  r->SkipSubChunk();  // nothing of the inner one read
  EXPECT_EQ(r->ReadInteger(), 20);
  EXPECT_TRUE(r->SubChunkEnd());
  // Closes the outer item with nothing left in it, so 30 is read at position 32, outside of both.
  r->SkipSubChunk();
  EXPECT_EQ(r->ReadInteger(), 30);
  r->Free();
}

TEST(DNFStreamItems, ChunksSkipAndEmptyChunk) {
  TMemoryStream ms;
  auto* d = New<TDNFStream>(&ms, ssStreamCreate);
  d->BeginChunk(5);
  d->EndChunk();
  d->BeginChunk(6);
  d->WriteInt64(1);
  d->WriteInt64(2);
  d->EndChunk();
  d->Free();
  EXPECT_EQ(Contents(ms).substr(32), ChunkBytes(5, "") + ChunkBytes(6, LE64(1) + LE64(2)));

  auto* r = New<TDNFStream>(&ms, ssStreamOpenRead);
  TDNFChunkHeader h;
  // An empty chunk gives payload 0 and is at its end at once, so a reader has to ask ChunkEnd
  // before reading anything.
  EXPECT_EQ(r->BeginReadChunk(h), 0);
  EXPECT_EQ(h.Length, 12);
  EXPECT_TRUE(r->ChunkEnd());
  r->SkipChunk();
  EXPECT_EQ(r->BeginReadChunk(h), 16);
  EXPECT_EQ(r->ReadInt64(), 1);
  EXPECT_FALSE(r->ChunkEnd());
  // One of the two numbers is still unread; the skip passes over it to the end of the file.
  r->SkipChunk();
  EXPECT_TRUE(r->Eof());
  // Works from any position, here from the end.
  r->GotoFirstChunk();
  EXPECT_EQ(r->GetStreamPosition(), 32);
  r->Free();
}

TEST(DNFStreamItems, NothingOpenIsHarmless) {
  TMemoryStream ms;
  auto* d = New<TDNFStream>(&ms, ssStreamCreate);
  EXPECT_FALSE(d->ChunkEnd());
  EXPECT_FALSE(d->SubChunkEnd());
  // Closing or skipping without an open item must neither move the position nor write a byte; the
  // size of 32 further down confirms it.
  d->EndChunk();
  d->EndSubChunk();
  d->SkipChunk();
  d->SkipSubChunk();
  EXPECT_EQ(d->GetStreamPosition(), 32);
  d->Free();
  EXPECT_EQ(ms.GetSize(), 32);

  // A detached stream: no position, nothing to move, reads fail clearly.
  auto* x = New<TDNFStream>();
  EXPECT_EQ(x->GetStreamPosition(), -1);
  x->Seek(10);
  x->GotoEnd();
  x->GotoFirstChunk();
  x->Skip(3);
  EXPECT_TRUE(x->Eof());
  EXPECT_EQ(x->GetSize(), 0);
  EXPECT_FALSE(x->GetStream());
  EXPECT_THROW(x->ReadInteger(), EDNFError);
  EXPECT_THROW(x->WriteInteger(1), EDNFError);
  // Unlike reading and writing, which throw, this reports the missing stream by returning null.
  EXPECT_EQ(x->CreateSubStream(cssaNone, true), nullptr);
  x->Free();
}

// ---------------------------------------------------------------------------------------
// Values

struct ValueCase {
  const char* name;
  std::function<void(TDNFStream&)> write;
  // The exact encoding. Its size also serves as the expected payload length when the value is
  // written into a sub-chunk.
  std::string bytes;
  // Has to consume exactly these bytes; the loops check that the end is reached right behind them.
  std::function<void(TDNFStream&)> readAndCheck;
};

TEST(DNFStreamValues, EncodingsAndRoundTrips) {
  // The factory makes no object, because only the class name is written and looked up.
  static const TStreamableClass probe{"TProbeItem", [] { return static_cast<TObject*>(nullptr); }};
  TClass registered = RegisterStreamableClass(probe);
  // The UTF-8 mark, which WriteString puts in front of the text and includes in the count, so even
  // an empty string has count 3.
  const std::string bom = "\xEF\xBB\xBF";
  // The length is given because a zero byte stands in the middle.
  const std::string binary("a\0b\xFF", 4);
  // The kinds of string count differently. AnsiString counts its bytes; String counts UTF-8 bytes
  // plus the mark, so "Grüße €" gives 3 + 11 = 14; Widestring counts UTF-16 units, so two letters
  // and one character outside the basic plane give 4 units in 8 bytes.
  const std::vector<ValueCase> cases = {
      {"Bool true", [](TDNFStream& d) { d.WriteBool(true); }, "\x01", [](TDNFStream& d) { EXPECT_TRUE(d.ReadBool()); }},
      {"Bool false", [](TDNFStream& d) { d.WriteBool(false); }, std::string(1, '\0'),
       [](TDNFStream& d) { EXPECT_FALSE(d.ReadBool()); }},
      {"Byte", [](TDNFStream& d) { d.WriteByte(0xFE); }, "\xFE", [](TDNFStream& d) { EXPECT_EQ(d.ReadByte(), 0xFE); }},
      {"Word", [](TDNFStream& d) { d.WriteWord(0x1234); }, "\x34\x12",
       [](TDNFStream& d) { EXPECT_EQ(d.ReadWord(), 0x1234); }},
      {"Integer min", [](TDNFStream& d) { d.WriteInteger(INT32_MIN); }, LE32(INT32_MIN),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadInteger(), INT32_MIN); }},
      {"Integer -2", [](TDNFStream& d) { d.WriteInteger(-2); }, "\xFE\xFF\xFF\xFF",
       [](TDNFStream& d) { int32_t v; d.ReadInteger(v); EXPECT_EQ(v, -2); }},
      {"Cardinal", [](TDNFStream& d) { d.WriteCardinal(0xF4659D39u); }, "\x39\x9D\x65\xF4",
       [](TDNFStream& d) { EXPECT_EQ(d.ReadCardinal(), 0xF4659D39u); }},
      {"Int64", [](TDNFStream& d) { d.WriteInt64(-0x0102030405060708LL); }, LE64(-0x0102030405060708LL),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadInt64(), -0x0102030405060708LL); }},
      {"Single", [](TDNFStream& d) { d.WriteSingle(1.5f); }, std::string("\x00\x00\xC0\x3F", 4),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadSingle(), 1.5f); }},
      {"Single -0", [](TDNFStream& d) { d.WriteSingle(-0.0f); }, std::string("\x00\x00\x00\x80", 4),
       [](TDNFStream& d) { EXPECT_TRUE(std::signbit(d.ReadSingle())); }},
      {"Double", [](TDNFStream& d) { d.WriteDouble(-2.5); }, LE64(std::bit_cast<int64_t>(-2.5)),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadDouble(), -2.5); }},
      {"Double min subnormal", [](TDNFStream& d) { d.WriteDouble(4.9406564584124654e-324); }, LE64(1),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadDouble(), 4.9406564584124654e-324); }},
      {"Real is Double", [](TDNFStream& d) { d.WriteReal(0.1); }, LE64(std::bit_cast<int64_t>(0.1)),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadReal(), 0.1); }},
      {"Extended 1", [](TDNFStream& d) { d.WriteExtended(1.0); }, std::string("\0\0\0\0\0\0\0\x80\xFF\x3F", 10),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadExtended(), 1.0); }},
      {"Extended -0.1", [](TDNFStream& d) { d.WriteExtended(-0.1); },
       // 0.1 as a double is 0x3FB999999999999A; its 53 bits move to the top of 64.
       std::string("\x00\xD0\xCC\xCC\xCC\xCC\xCC\xCC\xFB\xBF", 10),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadExtended(), -0.1); }},
      {"Extended infinity", [](TDNFStream& d) { d.WriteExtended(HUGE_VAL); },
       std::string("\0\0\0\0\0\0\0\x80\xFF\x7F", 10), [](TDNFStream& d) { EXPECT_EQ(d.ReadExtended(), HUGE_VAL); }},
      {"Extended 0", [](TDNFStream& d) { d.WriteExtended(0.0); }, std::string(10, '\0'),
       [](TDNFStream& d) { double v = 1; d.ReadExtended(v); EXPECT_EQ(v, 0.0); EXPECT_FALSE(std::signbit(v)); }},
      {"Extended subnormal", [](TDNFStream& d) { d.WriteExtended(4.9406564584124654e-324); },
       // 2^-1074: exponent 16383 - 1074 = 0x3BCD, integer bit only.
       std::string("\0\0\0\0\0\0\0\x80\xCD\x3B", 10),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadExtended(), 4.9406564584124654e-324); }},
      {"Data", [binary](TDNFStream& d) { d.WriteData(binary.data(), 4); }, binary,
       [binary](TDNFStream& d) { char b[4]; d.ReadData(b, 4); EXPECT_EQ(std::string(b, 4), binary); }},
      {"AnsiString", [binary](TDNFStream& d) { d.WriteAnsiString(binary); }, LE32(4) + binary,
       [binary](TDNFStream& d) { EXPECT_EQ(d.ReadAnsiString(), binary); }},
      {"AnsiString empty", [](TDNFStream& d) { d.WriteAnsiString(""); }, LE32(0),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadAnsiString(), ""); }},
      {"String empty", [](TDNFStream& d) { d.WriteString(""); }, LE32(3) + bom,
       [](TDNFStream& d) { EXPECT_EQ(d.ReadString(), ""); }},
      {"String", [](TDNFStream& d) { d.WriteString("Grüße €"); }, LE32(3 + 11) + bom + "Grüße €",
       [](TDNFStream& d) { std::string s; d.ReadString(s); EXPECT_EQ(s, "Grüße €"); }},
      {"String astral", [](TDNFStream& d) { d.WriteString("\xF0\x9F\x98\x80"); }, LE32(7) + bom + "\xF0\x9F\x98\x80",
       [](TDNFStream& d) { EXPECT_EQ(d.ReadString(), "\xF0\x9F\x98\x80"); }},
      {"Widestring", [](TDNFStream& d) { d.WriteWidestring("Aä\xF0\x9F\x98\x80"); },
       LE32(4) + std::string("A\0\xE4\0\x3D\xD8\x00\xDE", 8),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadWidestring(), "Aä\xF0\x9F\x98\x80"); }},
      {"Widestring empty", [](TDNFStream& d) { d.WriteWidestring(""); }, LE32(0),
       [](TDNFStream& d) { EXPECT_EQ(d.ReadWidestring(), ""); }},
      {"Class", [registered](TDNFStream& d) { d.WriteClass(registered); }, LE32(13) + bom + "TProbeItem",
       [registered](TDNFStream& d) { EXPECT_EQ(d.ReadClass(), registered); }},
      {"Class none", [](TDNFStream& d) { d.WriteClass(nullptr); }, LE32(3) + bom,
       [](TDNFStream& d) { TClass c = reinterpret_cast<TClass>(1); d.ReadClass(c); EXPECT_EQ(c, nullptr); }},
  };

  // Each value alone: its exact bytes, and back.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream ms;
    auto* w = New<TDNFStream>(&ms, ssSimpleStream);
    c.write(*w);
    w->Free();
    EXPECT_EQ(Hex(Contents(ms)), Hex(c.bytes));
    ms.SetPosition(0);
    auto* r = New<TDNFStream>(&ms, ssSimpleStreamReadOnly);
    c.readAndCheck(*r);
    // Reading took all the bytes that writing made, neither more nor fewer.
    EXPECT_TRUE(r->Eof());
    r->Free();
  }

  // All of them in one file, each in its own sub-chunk inside one chunk.
  TMemoryStream ms;
  auto* w = New<TDNFStream>(&ms, ssStreamCreate);
  w->BeginChunk(0x42);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index serves as the version, so the first case gets the short head without a version and
    // the others the long one.
    w->BeginSubChunk(int32_t(i));
    cases[i].write(*w);
    w->EndSubChunk();
  }
  w->EndChunk();
  w->Free();
  auto* r = New<TDNFStream>(&ms, ssStreamOpenRead);
  TDNFChunkHeader h;
  r->BeginReadChunk(h);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    int32_t v;
    // Both head forms must give the pure payload length, without the head's 4 or 8 bytes.
    EXPECT_EQ(r->BeginReadSubChunk(v), int32_t(cases[i].bytes.size()));
    EXPECT_EQ(v, int32_t(i));
    cases[i].readAndCheck(*r);
    EXPECT_TRUE(r->SubChunkEnd());
    r->SkipSubChunk();
  }
  EXPECT_TRUE(r->ChunkEnd());
  r->SkipChunk();
  EXPECT_TRUE(r->Eof());
  r->Free();
}

TEST(DNFStreamValues, StringRecordsThatReadAsAnsiOrEmpty) {
  struct Case {
    std::string bytes;
    std::string text;
    // Position after the read, with the 4 bytes of the count: a count of 5 gives 9, while a count
    // of 0 or below gives 4.
    int64_t consumed;
  };
  const Case cases[] = {
      {LE32(0) + "xyz", "", 4},                      // count 0: nothing more is read
      {LE32(-7) + "xyz", "", 4},                     // negative count likewise
      {LE32(1) + "\xE4", "ä", 5},                    // too short for a mark: Windows-1252
      {LE32(2) + "\xEF\xBB", "ï»", 6},               // two bytes of a mark are text
      {LE32(3) + "\x80\x9F\x81", "€Ÿ\xC2\x81", 7},   // no mark; undefined 0x81 stays a control
      {LE32(5) + "\xEF\xBB\xBF\xFF" + "a", "\xEF\xBF\xBD" "a", 9},  // malformed UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) {
    TMemoryStream ms;
    Load(ms, c.bytes);
    auto* r = New<TDNFStream>(&ms, ssSimpleStream);
    // The bytes themselves decide the encoding: with a complete mark they are UTF-8, otherwise
    // Windows-1252.
    EXPECT_EQ(r->ReadString(), c.text) << Hex(c.bytes);
    EXPECT_EQ(r->GetStreamPosition(), c.consumed) << Hex(c.bytes);
    r->Free();
  }
}

TEST(DNFStreamValues, ClassesAreFoundWithoutRegardToCase) {
  TClass a = RegisterStreamableClass({"TCaseProbe", [] { return static_cast<TObject*>(nullptr); }});
  EXPECT_EQ(GetStreamableClass("tcaseprobe"), a);
  EXPECT_EQ(GetStreamableClass("TCaseProbeX"), nullptr);
  TMemoryStream ms;
  // The count is the 3 bytes of the mark plus 7 letters.
  Load(ms, LE32(10) + "\xEF\xBB\xBF" + "TNOSUCH");
  auto* r = New<TDNFStream>(&ms, ssSimpleStream);
  // An unknown class reads as null, just like the empty name written for no class, so the result
  // alone does not tell the two apart.
  EXPECT_EQ(r->ReadClass(), nullptr);
  r->Free();
}

// ---------------------------------------------------------------------------------------
// The extended format

TEST(DNFStreamExtended, SpecialValues) {
  auto toExt = [](double v) {
    uint8_t b[10];
    DoubleToExtended(v, b);
    return std::string(reinterpret_cast<char*>(b), 10);
  };
  auto fromExt = [](const std::string& s) {
    uint8_t b[10];
    std::memcpy(b, s.data(), 10);
    return ExtendedToDouble(b);
  };
  // Lays out the 64-bit mantissa, then the word with sign and exponent. It copies the machine's
  // own bytes, so it expects a little-endian machine.
  auto ext = [](uint64_t m, uint16_t se) { return std::string(reinterpret_cast<const char*>(&m), 8) + std::string(reinterpret_cast<const char*>(&se), 2); };

  EXPECT_EQ(Hex(toExt(-HUGE_VAL)), Hex(ext(0x8000000000000000ull, 0xFFFF)));
  EXPECT_EQ(Hex(toExt(-0.0)), Hex(ext(0, 0x8000)));
  // The 53 mantissa bits stand at the top of 64, which leaves the low 11 bits zero. The exponent
  // is 16383 + 1023 = 0x43FE.
  EXPECT_EQ(Hex(toExt(DBL_MAX)), Hex(ext(0xFFFFFFFFFFFFF800ull, 0x43FE)));
  // Beyond the double range: infinity; below half the smallest subnormal: zero.
  EXPECT_EQ(fromExt(ext(0x8000000000000000ull, 0x43FF)), HUGE_VAL);
  // The 11 dropped bits are 0x400, exactly half, and the last kept bit is odd, so the value rounds
  // up and leaves the double range.
  EXPECT_EQ(fromExt(ext(0xFFFFFFFFFFFFFC00ull, 0x43FE)), HUGE_VAL);  // rounds up past DBL_MAX
  // Here the dropped bits are 0x3FF, just below half, so it rounds down.
  EXPECT_EQ(fromExt(ext(0xFFFFFFFFFFFFFBFFull, 0x43FE)), DBL_MAX);
  // Exponent 0x3BCC means 2^-1075, half of the smallest subnormal 2^-1074. The next line adds the
  // lowest mantissa bit and so tips it upward.
  EXPECT_EQ(fromExt(ext(0x8000000000000000ull, 0x3BCC)), 0.0);        // exactly half: ties to even
  EXPECT_EQ(fromExt(ext(0x8000000000000001ull, 0x3BCC)), 4.9406564584124654e-324);
  EXPECT_EQ(fromExt(ext(0xC000000000000000ull, 0x3BCD)), 2 * 4.9406564584124654e-324);  // 1.5 ulp: to even
  EXPECT_EQ(fromExt(ext(1, 0)), 0.0);                                 // an extended denormal
  // Ties to even in the normal range: 1 + 2^-53 goes down, 1 + 3*2^-53 goes up.
  EXPECT_EQ(fromExt(ext(0x8000000000000400ull, 0x3FFF)), 1.0);
  // The kept part is 1 + 2^-52, which is odd, with exactly half behind it, so it goes up to 1 +
  // 2^-51, or twice DBL_EPSILON.
  EXPECT_EQ(fromExt(ext(0x8000000000000C00ull, 0x3FFF)), 1.0 + 4 * DBL_EPSILON / 2);
  // Encodings the x87 rejects read as NaN; a pseudo-denormal is a number.
  EXPECT_TRUE(std::isnan(fromExt(ext(0x4000000000000000ull, 0x3FFF))));  // unnormal
  EXPECT_TRUE(std::isnan(fromExt(ext(0, 0x7FFF))));                      // pseudo-infinity
  EXPECT_TRUE(std::isnan(fromExt(ext(0, 0x3FFF))));                      // pseudo-zero
  EXPECT_TRUE(std::isnan(fromExt(ext(0xC000000000000000ull, 0x7FFF))));
  // Merely cutting off the low 11 bits would leave an empty mantissa, and the NaN would turn into
  // infinity.
  EXPECT_TRUE(std::isnan(fromExt(ext(0x8000000000000001ull, 0x7FFF))));  // payload only in dropped bits
}

TEST(DNFStreamExtended, EveryDoubleRoundTripsExactly) {
  // A fixed seed makes a failure repeatable.
  std::mt19937_64 rng(130);
  // The edges of the format: zero, the smallest and largest subnormal, the smallest normal, the
  // largest finite number, infinity, NaNs with different payloads, and 1.
  std::vector<uint64_t> patterns = {0, 1, 0x000FFFFFFFFFFFFFull, 0x0010000000000000ull, 0x7FEFFFFFFFFFFFFFull,
                                    0x7FF0000000000000ull, 0x7FF0000000000001ull, 0x7FF8000000000000ull,
                                    0x7FFFFFFFFFFFFFFFull, 0x3FF0000000000000ull};
  for (int i = 0; i < 200000; ++i) patterns.push_back(rng());
  // The mask clears the exponent and keeps sign and mantissa. Plain random bits would hit that
  // exponent only about once in 2048 tries.
  for (int i = 0; i < 20000; ++i) patterns.push_back(rng() & 0x800FFFFFFFFFFFFFull);  // subnormals
  for (uint64_t bits : patterns) {
    for (uint64_t sign : {uint64_t(0), uint64_t(1) << 63}) {
      uint64_t p = bits ^ sign;
      uint8_t b[10];
      DoubleToExtended(std::bit_cast<double>(p), b);
      // Compares bits and not values: NaN is unequal to itself, and -0.0 equals 0.0.
      ASSERT_EQ(std::bit_cast<uint64_t>(ExtendedToDouble(b)), p) << std::hex << p;
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The x87 hardware is an independent oracle for both directions.
TEST(DNFStreamExtended, AgreesWithTheX87) {
  // The copies of 10 bytes into and out of a long double need the 80-bit format with its 64-bit
  // mantissa.
  static_assert(LDBL_MANT_DIG == 64);
  std::mt19937_64 rng(80);
  auto check = [](const uint8_t (&b)[10]) {
    // Set first, because the copy fills only 10 bytes of a larger object.
    long double ld = 0;
    std::memcpy(&ld, b, 10);
    double hw = double(ld);
    double ours = ExtendedToDouble(b);
    // For NaN only the kind is compared, not the payload.
    if (std::isnan(hw)) {
      EXPECT_TRUE(std::isnan(ours));
    } else {
      EXPECT_EQ(std::bit_cast<uint64_t>(ours), std::bit_cast<uint64_t>(hw));
    }
  };
  for (int i = 0; i < 300000; ++i) {
    uint8_t b[10];
    uint64_t m = rng();
    // The steering below gives exponents from 0x3BB0 to 0x441F, a little past both ends of the
    // double range, which runs from 0x3BCD for the smallest subnormal to 0x43FE for DBL_MAX.
    uint16_t se = uint16_t(rng());
    // Most random exponents lie far outside the double range; steer half of them near it.
    if (i & 1) se = uint16_t((se & 0x8000) | (0x3BB0 + rng() % 0x870));
    if (i % 7 == 0) m &= ~(uint64_t(1) << 63);
    std::memcpy(b, &m, 8);
    std::memcpy(b + 8, &se, 2);
    check(b);
  }
  for (int i = 0; i < 100000; ++i) {
    double d = std::bit_cast<double>(rng());
    // Widening a signalling NaN on the x87 sets its quiet bit, so a comparison byte by byte would
    // not have to hold for NaN.
    if (std::isnan(d)) continue;
    uint8_t ours[10];
    DoubleToExtended(d, ours);
    long double ld = d;
    uint8_t hw[10];
    std::memcpy(hw, &ld, 10);
    // Only the first 10 bytes carry the value; the rest of a long double is padding.
    ASSERT_EQ(std::memcmp(ours, hw, 10), 0) << d;
  }
}
#endif

// ---------------------------------------------------------------------------------------
// Sub-streams

TEST(DNFSubStream, EmbeddedFileWithHeader) {
  TMemoryStream ms;
  auto* outer = New<TDNFStream>(&ms, ssStreamCreate);
  outer->SetFormat(0xD02);
  outer->SetFileFormatVersion(4);
  outer->BeginChunk(0x10);
  outer->WriteInteger(111);
  // Remembered so that the embedded file can be cut out of the whole stream below.
  int64_t embeddedAt = outer->GetStreamPosition();
  TDNFStream* sub = outer->CreateSubStream(cssaWriteDNFHeader, true);
  ASSERT_NE(sub, nullptr);
  sub->BeginChunk(0x20);
  sub->WriteString("embedded");
  sub->EndChunk();
  // With false the sub-stream stays with the caller, who frees it on the next line; with true, as
  // in the reading part, no Free by the caller follows.
  outer->EndSubStream(sub, false);
  sub->Free();  // the embedded header is rewritten when the sub-stream goes
  EXPECT_EQ(outer->GetStreamPosition(), int64_t(ms.GetSize()));  // just behind the embedded file
  outer->WriteInteger(222);
  outer->EndChunk();
  outer->Free();

  std::string all = Contents(ms);
  // The 4 bytes cut off at the end are the number 222 written behind the embedded file.
  std::string embedded = all.substr(size_t(embeddedAt), all.size() - size_t(embeddedAt) - 4);
  // The string has count 3 + 8 = 11, so the chunk takes 12 + 4 + 11 = 27 bytes and the embedded
  // file 32 + 27 = 59.
  std::string chunk = ChunkBytes(0x20, LE32(11) + "\xEF\xBB\xBF" "embedded");
  // The embedded header carries the outer stream's version, format and format version with
  // its own count and size.
  EXPECT_EQ(Hex(embedded), Hex(HeaderBytes(int32_t(32 + chunk.size()), 0x00010002, 0xD02, 1, 4, int64_t(32 + chunk.size())) + chunk));

  auto* r = New<TDNFStream>(&ms, ssStreamOpenRead);
  EXPECT_EQ(r->Header.NumChunks, 1);  // the embedded chunk is not the outer's
  TDNFChunkHeader h;
  r->BeginReadChunk(h);
  EXPECT_EQ(r->ReadInteger(), 111);
  TDNFStream* rs = r->CreateSubStream(cssaReadDNFHeader, false);
  ASSERT_NE(rs, nullptr);
  // The window's size comes from the embedded header, so Eof below is reached after 59 bytes
  // although the outer stream goes on.
  EXPECT_EQ(rs->GetTStream()->GetSize(), int64_t(embedded.size()));  // exactly the embedded file
  EXPECT_EQ(rs->GetFormat(), 0xD02);
  rs->BeginReadChunk(h);
  EXPECT_EQ(h.Type_, 0x20);
  EXPECT_EQ(rs->ReadString(), "embedded");
  rs->SkipChunk();
  EXPECT_TRUE(rs->Eof());
  r->EndSubStream(rs, true);
  EXPECT_EQ(r->ReadInteger(), 222);  // just behind the embedded file
  EXPECT_TRUE(r->ChunkEnd());
  r->Free();
}

// The effect tree's way: a header-less window that grows, a complete DNF file written into
// its IStream by a second stream object, and read back the same way.
TEST(DNFSubStream, GrowingWindowThroughInterfaces) {
  IPtr<IMemoryStream> mem(New<TMemoryStreamImp>());
  IPtr<IDNFStream> outer = Supports<IDNFStream>(TIDNFStreamCreator().CreateInterface());
  outer->SetBaseStream(IPtr<IStream>(mem), ssStreamCreate);
  outer->BeginChunk(7);
  outer->BeginSubChunk(2);
  {
    // With cssaNone the window starts empty and without a header; the inner stream writes its own
    // on attaching.
    IPtr<IDNFStream> sub = outer->CreateSubStreamAsInterface(cssaNone, true);
    ASSERT_TRUE(sub);
    IPtr<IStream> window = sub->GetStream();
    ASSERT_TRUE(window);
    IPtr<IDNFStream> inner = Supports<IDNFStream>(TIDNFStreamCreator().CreateInterface());
    inner->SetFormat(3330);
    inner->SetBaseStream(window, ssStreamCreate);
    inner->BeginChunk(1);
    inner->WriteDouble(3.25);
    inner->EndChunk();
    // Has to go before the sub-stream is ended, since completing its header still writes through
    // the window.
    inner = nullptr;  // finishes the embedded file
    outer->EndSubStreamAsInterface(sub);
  }
  outer->WriteInteger(-1);
  outer->EndSubChunk();
  outer->EndChunk();
  // Completes the outer header; the reader below opens the same memory.
  outer = nullptr;

  IPtr<IDNFStream> r = Supports<IDNFStream>(TIDNFStreamCreator().CreateInterface());
  r->SetBaseStream(IPtr<IStream>(mem), ssStreamOpenRead);
  TDNFChunkHeader h;
  r->BeginReadChunk(h);
  int32_t v;
  r->BeginReadSubChunk(v);
  EXPECT_EQ(v, 2);
  {
    IPtr<IDNFStream> sub = r->CreateSubStreamAsInterface(cssaReadDNFHeader, false);
    ASSERT_TRUE(sub);
    // Creating the sub-stream already read the embedded header. Positions count from the start of
    // the window, so 0 brings the header back for the inner stream, which reads it again.
    sub->Seek(0);
    IPtr<IDNFStream> inner = Supports<IDNFStream>(TIDNFStreamCreator().CreateInterface());
    inner->SetBaseStream(sub->GetStream(), ssStreamOpenRead);
    EXPECT_EQ(inner->GetFormat(), 3330);
    inner->BeginReadChunk(h);
    EXPECT_EQ(inner->ReadDouble(), 3.25);
    r->EndSubStreamAsInterface(sub);
  }
  EXPECT_EQ(r->ReadInteger(), -1);
  EXPECT_TRUE(r->SubChunkEnd());
}

TEST(DNFSubStream, BadEmbeddedHeader) {
  TMemoryStream ms;
  // 44 bytes, more than a header needs, so it is the magic that is refused.
  Load(ms, "NOPE" + std::string(40, '\0'));
  auto* r = New<TDNFStream>(&ms, ssSimpleStream);
  EXPECT_EQ(r->CreateSubStream(cssaReadDNFHeader, false), nullptr);
  r->Seek(0);
  // The interface form throws where the class form returns null, so callers of the two have to
  // handle the failure differently.
  EXPECT_THROW(r->CreateSubStreamAsInterface(cssaReadDNFHeader, false), EDNFError);
  r->Free();
  // A size below the header's own cannot describe an embedded file.
  Load(ms, HeaderBytes(0, 0x00010002, 1, 0, 0, 0));
  r = New<TDNFStream>(&ms, ssSimpleStream);
  EXPECT_EQ(r->CreateSubStream(cssaReadDNFHeader, false), nullptr);
  r->Free();
}

// ---------------------------------------------------------------------------------------
// Lifetime

TEST(DNFStreamLifetime, OwnedObjectRefusesFreeWhileReferenced) {
  TMemoryStream ms;
  auto* d = New<TDNFStream>(&ms, ssSimpleStream);
  // The reference is counted but does not own: releasing it leaves the object alive, and Free is
  // still needed.
  IPtr<IDNFStream> ref(d);
  try {
    d->Free();
    FAIL() << "freed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Interface wird noch referenziert! 2 TDNFStream");
  }
  ref = nullptr;
  // The refused call left the object intact, so the same call succeeds once nobody refers to it.
  d->Free();
}

// A stream whose position and size are only numbers, so lengths beyond 31 bits can be
// produced without writing gigabytes.
class TSparseStream : public TStream {
 public:
  // Holds no data, so anything that reads back from it gets nothing.
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    FPos += count;
    // Only a write extends the size. Seeking past the end moves the position alone.
    FSize = std::max(FSize, FPos);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : FSize + offset;
    return FPos;
  }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t s) override { FSize = s; }
  int64_t FPos = 0, FSize = 0;
};

TEST(DNFStreamLifetime, ItemsTooLongForTheirLengthFieldAreRefused) {
  TSparseStream s;
  auto* d = New<TDNFStream>(&s, ssSimpleStream);
  d->BeginChunk(1);
  // With the head and the byte that follows, the chunk gets 12 + 2^31 + 1 bytes, more than the
  // 2^31 - 1 that a signed 32-bit length can hold.
  d->Skip(int64_t(1) << 31);
  d->WriteByte(0);
  EXPECT_THROW(d->EndChunk(), EDNFError);
  EXPECT_EQ(d->GetStreamPosition(), 12 + (int64_t(1) << 31) + 1);  // the position stays at the end
  d->BeginSubChunk(0);
  // 4 + 2^31 would set the top bit of the length word, which marks a stored version.
  d->Skip(int64_t(1) << 31);
  EXPECT_THROW(d->EndSubChunk(), EDNFError);
  d->Free();
}

// ---------------------------------------------------------------------------------------
// Bad input

// Walks a whole file the way readers do: every chunk, its sub-chunks (recursively, as far
// as they parse) and the strings at their starts.
void WalkItems(TDNFStream& d, int depth) {
  // Expects an open sub-chunk and works up to its end. Lengths below the head are refused, so each
  // round moves at least 4 bytes and the loop comes to an end.
  while (!d.SubChunkEnd()) {
    int32_t v;
    int32_t n = d.BeginReadSubChunk(v);
    // A nested item needs at least a length word, hence the 4; the depth limit bounds the
    // recursion. Payload that is plain data is tried as an item too and may end in the format
    // error, which the callers catch.
    if (n >= 4 && depth < 8) WalkItems(d, depth + 1);
    d.SkipSubChunk();
  }
}

void WalkFile(TDNFStream& d) {
  while (!d.Eof()) {
    TDNFChunkHeader h;
    d.BeginReadChunk(h);
    if (!d.ChunkEnd()) {
      int32_t v;
      // Opens only the first sub-chunk of a chunk; SkipChunk passes over whatever follows it.
      d.BeginReadSubChunk(v);
      // Version 9 is the walker's sign that a string comes first. The string cases and the altered
      // file below use it for that.
      if (v == 9) d.ReadString();
      WalkItems(d, 0);
      d.SkipSubChunk();
    }
    d.SkipChunk();
  }
}

struct BadCase {
  const char* name;
  std::string bytes;
  // 0: an EReadError; any other: an EDNFError of that code.
  int32_t code;
};

TEST(DNFStreamBadInput, EachEndsInItsError) {
  const std::string bom = "\xEF\xBB\xBF";
  auto file = [](const std::string& chunks) { return FileBytes(chunks, 1); };
  // Several lengths miss by the smallest step: a chunk of 20 bytes claims 21, a chunk head of 12
  // claims 11, a sub-chunk head of 4 claims 3, and a versioned head of 8 claims 7, stored as
  // 0x80000007.
  const BadCase cases[] = {
      {"empty file", "", 0},
      {"truncated header", kExample52.substr(0, 20), 0},
      {"no magic", "DONF" + kExample52.substr(4), DNF_NoDNFFile},
      {"truncated chunk header", kExample52.substr(0, 38), 0},
      {"wrong chunk magic", kExample52.substr(0, 32) + "CHNX" + kExample52.substr(36), DNF_WrongChunkHeader},
      {"chunk past the end", file("CHNK" + LE32(1) + LE32(21) + SubChunkBytes(LE32(5))), DNF_WrongChunkHeader},
      {"chunk length 0", file("CHNK" + LE32(1) + LE32(0) + SubChunkBytes(LE32(5))), DNF_WrongChunkHeader},
      {"chunk length 11", file("CHNK" + LE32(1) + LE32(11) + SubChunkBytes(LE32(5))), DNF_WrongChunkHeader},
      {"chunk length negative", file("CHNK" + LE32(1) + LE32(-20) + SubChunkBytes(LE32(5))), DNF_WrongChunkHeader},
      {"sub-chunk past its chunk", file(ChunkBytes(1, LE32(12) + LE32(5))) + "\0\0\0\0", DNF_WrongChunkHeader},
      {"sub-chunk length huge", file(ChunkBytes(1, LE32(0x7FFFFFF0) + LE32(5))), DNF_WrongChunkHeader},
      {"sub-chunk below its head", file(ChunkBytes(1, LE32(3) + LE32(5))), DNF_WrongChunkHeader},
      {"sub-chunk length 0", file(ChunkBytes(1, LE32(0) + LE32(5))), DNF_WrongChunkHeader},
      {"versioned sub-chunk below its head", file(ChunkBytes(1, LE32(int32_t(0x80000007u)) + LE32(1))),
       DNF_WrongChunkHeader},
      {"sub-chunk longer than its parent sub-chunk",
       file(ChunkBytes(1, SubChunkBytes(LE32(16) + LE32(1) + LE32(2)))), DNF_WrongChunkHeader},
      {"huge string count", file(ChunkBytes(1, SubChunkBytes(LE32(0x7FFFFFFF) + bom, 9))), 0},
      {"string past the end", file(ChunkBytes(1, SubChunkBytes(LE32(20) + bom + "abc", 9))), 0},
      {"truncated versioned sub-chunk head", file(ChunkBytes(1, LE32(int32_t(0x80000008u)))), 0},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream ms;
    Load(ms, c.bytes);
    try {
      TDNFStream* d = New<TDNFStream>(&ms, ssStreamOpenRead);
      try {
        WalkFile(*d);
      } catch (...) {
        // When opening itself throws there is no object, but an error during the walk leaves one
        // behind. It is freed here and the error passed on to the handlers that judge it.
        d->Free();
        throw;
      }
      d->Free();
      // Reaching this point means that the damaged file was read without complaint.
      ADD_FAILURE() << "no error";
    } catch (const EDNFError& e) {
      EXPECT_EQ(e.Code(), c.code) << e.what();
      EXPECT_NE(c.code, 0) << e.what();
    } catch (const EReadError& e) {
      EXPECT_EQ(c.code, 0) << e.what();
      EXPECT_STREQ(e.what(), "Stream-Lesefehler");
    }
  }
}

TEST(DNFStreamBadInput, HugeCountsAllocateNothing) {
  // The counts are refused before a buffer of their size could be made.
  for (int32_t count : {0x7FFFFFFF, 0x40000000, 0x3FFFFFFF, 100}) {
    TMemoryStream ms;
    // Eight bytes follow, fewer than any of the counts. As UTF-16 units, 0x40000000 needs 2^31
    // bytes, one more than a signed 32-bit length holds, and 0x3FFFFFFF needs 2^31 - 2, which
    // still fits.
    Load(ms, LE32(count) + "abcdefgh");
    auto* d = New<TDNFStream>(&ms, ssSimpleStream);
    EXPECT_THROW(d->ReadAnsiString(), EReadError);
    // Back to the count, so that each kind of string meets the same bytes.
    d->Seek(0);
    EXPECT_THROW(d->ReadWidestring(), EReadError);
    d->Seek(0);
    EXPECT_THROW(d->ReadString(), EReadError);
    d->Free();
  }
  TMemoryStream ms;
  // Negative counts read as empty and take only their own 4 bytes, so two reads use up the stream
  // and the integer after them fails.
  Load(ms, LE32(-1) + LE32(INT32_MIN));
  auto* d = New<TDNFStream>(&ms, ssSimpleStream);
  EXPECT_EQ(d->ReadWidestring(), "");
  EXPECT_EQ(d->ReadWidestring(), "");
  EXPECT_THROW(d->ReadInteger(), EReadError);
  d->Free();
}

// Every prefix of a rich valid file, and every single-byte change in its structure, ends
// in a clean EDNFError or read error or reads through: nothing else, and no hang.
TEST(DNFStreamBadInput, TruncationsAndBitFlipsOfAValidFile) {
  TMemoryStream good;
  auto* w = New<TDNFStream>(&good, ssStreamCreate);
  w->WriteCopyrightChunk({"a", "b", "c"});
  w->BeginChunk(2);
  // Version 9 makes the walker read the string, and the items nested behind it are reached from
  // there.
  w->BeginSubChunk(9);
  w->WriteString("name");
  w->BeginSubChunk(0);
  w->WriteExtended(2.5);
  w->BeginSubChunk(3);
  w->WriteWidestring("wide");
  w->EndSubChunk();
  w->EndSubChunk();
  w->EndSubChunk();
  w->EndChunk();
  w->Free();
  const std::string bytes = Contents(good);

  // Swallows exactly the two expected kinds of error; any other exception leaves the lambda and
  // fails the test.
  auto attempt = [](const std::string& b) {
    TMemoryStream ms;
    Load(ms, b);
    // Stays null when opening throws, so that only a finished object is freed.
    TDNFStream* d = nullptr;
    try {
      d = New<TDNFStream>(&ms, ssStreamOpenRead);
      WalkFile(*d);
    } catch (const EDNFError&) {
    } catch (const EReadError&) {
    }
    if (d) d->Free();
  };
  for (size_t n = 0; n < bytes.size(); ++n) attempt(bytes.substr(0, n));
  // Starts behind the header, so only chunks, sub-chunks and values are altered.
  for (size_t i = 32; i < bytes.size(); ++i)
    for (uint8_t x : {0x01, 0x80, 0xFF}) {
      std::string b = bytes;
      // 0x01 moves a length by one, 0x80 flips the sign or the version mark when it hits a top
      // byte, and 0xFF inverts the whole byte.
      b[i] = char(uint8_t(b[i]) ^ x);
      attempt(b);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The dnf-dump tool's walker

#define PWK_DNF_DUMP_NO_MAIN
#include "tools/dnf-dump.cpp"

namespace {

TEST(DNFDump, ShowsTheChunkTree) {
  TMemoryStream ms;
  auto* d = New<TDNFStream>(&ms, ssStreamCreate);
  d->SetFormat(0x507);
  d->BeginChunk(0x101);
  d->WriteString("TSettings");
  d->BeginSubChunk(3);
  d->WriteInteger(7);
  d->EndSubChunk();
  d->BeginChunk(0x102);
  d->EndChunk();
  d->EndChunk();
  d->BeginChunk(0x10);
  d->BeginSubChunk(0);
  TDNFStream* sub = d->CreateSubStream(cssaWriteDNFHeader, true);
  sub->BeginChunk(0x20);
  sub->EndChunk();
  // The embedded file is finished while its sub-chunk is still open, so that the length of the
  // sub-chunk covers it.
  d->EndSubStream(sub, true);
  d->EndSubChunk();
  d->EndChunk();
  d->Free();

  std::ostringstream out;
  dnfdump::DumpStream(ms, out);
  // The positions add up. In the first chunk the string at 44 takes 4 + 3 + 9 = 16 bytes, the
  // sub-chunk at 60 takes 12, and so does the chunk at 72. The second chunk starts at 84 and ends
  // at 84 + 60 = 144. The count of 3 includes the nested chunk but not the one in the embedded
  // file.
  EXPECT_EQ(out.str(),
            "DNF header: version 0x10002, format 0x507, file format version 0, chunks 3, size 144 (file 144)\n"
            "chunk type 0x101 (257) at 32, length 52, payload 40\n"
            "  string at 44: \"TSettings\"\n"
            "  sub-chunk version 3 at 60, length 12, payload 4\n"
            "    data 4 bytes: 07 00 00 00\n"
            "  chunk type 0x102 (258) at 72, length 12, payload 0\n"
            "chunk type 0x10 (16) at 84, length 60, payload 48\n"
            "  sub-chunk at 96, length 48, payload 44\n"
            "    embedded DNF file at 100 (positions below count from its start)\n"
            "      DNF header: version 0x10002, format 0x507, file format version 0, chunks 1, size 44 (file 44)\n"
            "      chunk type 0x20 (32) at 32, length 12, payload 0\n");

  // A damaged file is shown as far as it goes; then the error.
  ms.SetSize(ms.GetSize() - 1);
  std::ostringstream partial;
  // The lost byte belongs to the chunk at 84, whose 60 bytes now run past the end. The output
  // written for the first chunk before that remains.
  EXPECT_THROW(dnfdump::DumpStream(ms, partial), EDNFError);
  EXPECT_NE(partial.str().find("chunk type 0x101 (257) at 32"), std::string::npos);
}

}  // namespace
