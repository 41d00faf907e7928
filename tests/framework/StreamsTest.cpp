/*
 * Exercises the stream classes and the file-saving helper with GoogleTest, from in-memory streams
 * and windows through wrappers, resources and files to failed saves. A table of factories sends
 * several IStream implementations through the same transfer and copy tests, and separate tests
 * then cover what is special to one class. Small probe classes stand under the streams and record
 * read sizes, destruction order or reallocations, so a test can check effects that the interface
 * itself does not report. Reference counts decide most lifetimes, so storage that a stream borrows
 * is declared before the stream and outlives it. The save tests compare file bytes, folder entries
 * and the exact error text after each forced failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/StreamImp.h"
#include "framework/StreamInt.h"
#include "platform/Resources.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/framework/FrameworkTestSupport.h"

namespace streams_test {

namespace {

// The i / 251 term breaks the 256-byte period that i * 7 alone would have. Byte 0 is 0 and byte
// 256 is (1792 + 1) & 0xFF = 1, so a block copied from an offset that is wrong by 256 does not
// compare equal.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

// Goes back to position 0 after filling, so the first read of a test starts at the first byte and
// not at the end.
IPtr<IStream> MemStream(const std::string& bytes = {}) {
  IPtr<IStream> s(New<TMemoryStreamImp>());
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s->SetPosition(0);
  return s;
}



// A memory stream that records the largest single read and can be told to fail reads.
class TProbeStream : public TMemoryStream {
 public:
  // The destroyed flag is optional; when given, it must outlive the stream, because the destructor
  // writes through the pointer.
  explicit TProbeStream(const std::string& bytes = {}, bool* destroyed = nullptr) : FDestroyed(destroyed) {
    if (!bytes.empty()) WriteBuffer(bytes.data(), int64_t(bytes.size()));
    SetPosition(0);
  }
  ~TProbeStream() override {
    if (FDestroyed) *FDestroyed = true;
  }
  // MaxRead takes the requested count, not the delivered one, and takes it before the possible
  // throw, so a failed read is recorded too.
  int32_t Read(void* buffer, int32_t count) override {
    MaxRead = std::max(MaxRead, count);
    if (FailReads) throw EReadError("probe failure");
    return TMemoryStream::Read(buffer, count);
  }
  int32_t MaxRead = 0;
  bool FailReads = false;

 private:
  bool* FDestroyed;
};

// A huge stream that holds no memory: byte i is (i & 0xFF).
class TVirtualStream : public TStream {
 public:
  explicit TVirtualStream(int64_t size) : FSize(size) {}
  // The count is cut to what is left before FSize and never drops below 0, so a read past the end
  // returns 0 and leaves the position alone. From position 1 a read of 4 yields the bytes 1, 2, 3,
  // 4, which lets a test tell from the data where a read began.
  int32_t Read(void* buffer, int32_t count) override {
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, FSize - FPos));
    auto* p = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < n; ++i) p[i] = uint8_t((FPos + i) & 0xFF);
    FPos += n;
    return int32_t(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  // The position is not clamped: it may lie beyond FSize, and Read then finds nothing left to
  // deliver.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : FSize + offset;
    return FPos;
  }
  void SetSize(int64_t) override {}

 private:
  // 64-bit on purpose: the window tests use sizes and offsets above 4 GiB.
  int64_t FSize, FPos = 0;
};

// Appends to a log owned by the test when it is destroyed. The log has to outlive the stream, so
// tests declare the string first.
class TLoggedMemoryStream : public TMemoryStreamImp {
 public:
  explicit TLoggedMemoryStream(std::string* log) : FLog(log) {}
  ~TLoggedMemoryStream() override { *FLog += "stream;"; }

 private:
  std::string* FLog;
};

// Counterpart of TLoggedMemoryStream for a plain object; both write to one string, so the text
// shows which of the two went first.
class TLoggedObject : public TObject {
 public:
  explicit TLoggedObject(std::string* log) : FLog(log) {}
  ~TLoggedObject() override { *FLog += "object;"; }

 private:
  std::string* FLog;
};

// ---------------------------------------------------------------------------------------
// Common IStream behaviour over every implementation

struct TStreamKind {
  // Becomes the suffix of the generated test names, so it has to be unique in the table and hold
  // only characters GoogleTest accepts there.
  const char* Name;
  // A writable stream of the kind, empty, with something that keeps its storage alive.
  std::function<IPtr<IStream>(std::vector<std::unique_ptr<TStream>>& keep)> Make;
};

// One entry per implementation under test. A new kind added here runs through all IStreamKindTest
// cases; its factory must yield an empty, writable stream at position 0 that can grow.
const TStreamKind kKinds[] = {
    {"TMemoryStreamImp", [](auto&) { return MemStream(); }},
    {"TTStreamWrapper", [](auto&) { return StreamToIStream(new TMemoryStream, true); }},
    {"TPartialStream",
     [](auto& keep) {
       // The window borrows this stream, so it is handed to keep, which the test holds longer than
       // the window. The three bytes in front put the window's start at 3: an implementation that
       // mixed up window and base positions would return "xyz" or a size that is 3 too large.
       keep.push_back(std::make_unique<TMemoryStream>());
       keep.back()->WriteBuffer("xyz", 3);
       auto* w = New<TPartialStream>(keep.back().get(), 3, 0, false);
       // The window starts with length 0, so without growth it would refuse the very first write.
       w->SetAllowGrow(true);
       return IPtr<IStream>(static_cast<IStream*>(w));
     }},
    {"TIStreamToIStreamWrapper",
     [](auto&) { return IPtr<IStream>(New<TIStreamToIStreamWrapper>(MemStream())); }},
    {"TThreadSafeIStreamWrapper",
     [](auto&) { return IPtr<IStream>(New<TThreadSafeIStreamWrapper>(MemStream())); }},
    {"TFreeObjectStream", [](auto&) { return IPtr<IStream>(New<TFreeObjectStream>(MemStream(), nullptr)); }},
};

class IStreamKindTest : public ::testing::TestWithParam<TStreamKind> {};

TEST_P(IStreamKindTest, WriteSeekReadAndExactTransfers) {
  // Declared before the stream so that it is destroyed after it; a window must not outlive the
  // stream it borrows.
  std::vector<std::unique_ptr<TStream>> keep;
  IPtr<IStream> s = GetParam().Make(keep);
  EXPECT_EQ(s->Write("hello world", 11), 11);
  EXPECT_EQ(s->GetPosition(), 11);
  EXPECT_EQ(s->GetSize(), 11);
  // The end is at 11, so -5 from there gives 6, the start of "world".
  EXPECT_EQ(s->Seek(-5, soEnd), 6);
  char buf[16] = {};
  // Read may deliver less than asked: 16 wanted, 5 left. ReadBuffer below treats the same
  // situation as an error.
  EXPECT_EQ(s->Read(buf, 16), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(s->Read(buf, 4), 0);
  s->SetPosition(0);
  s->ReadBuffer(buf, 0);  // a count of 0 does nothing
  EXPECT_EQ(s->GetPosition(), 0);
  s->ReadBuffer(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // From 8 only three of the eleven bytes are left, so an exact read of 4 must raise.
  s->SetPosition(8);
  EXPECT_EQ(MessageOf<EReadError>([&] { s->ReadBuffer(buf, 4); }), "Stream-Lesefehler");
  // An absolute seek comes first because the position after a failed exact read is not part of
  // what this test fixes.
  EXPECT_EQ(s->Seek(2, soBeginning), 2);
  EXPECT_EQ(s->Seek(3, soCurrent), 5);
}

TEST_P(IStreamKindTest, CopyFromWholeSourceAndPartialAndShort) {
  std::vector<std::unique_ptr<TStream>> keep;
  // 200000 bytes make three full buffers (184320) and a rest of 15680, so both the loop and its
  // short last round are covered.
  const std::string big = Pattern(200000);  // several buffers of 61440 bytes
  IPtr<IStream> src = MemStream(big);

  IPtr<IStream> dst = GetParam().Make(keep);
  src->SetPosition(12345);  // count 0 ignores the position and copies everything
  EXPECT_EQ(dst->CopyFrom(src.get(), 0), int64_t(big.size()));
  EXPECT_EQ(dst->GetSize(), int64_t(big.size()));
  EXPECT_TRUE(Contents(*dst) == big);

  IPtr<IStream> dst2 = GetParam().Make(keep);
  src->SetPosition(100);
  // With a count above 0 the copy starts at the source's current position, here 100, and leaves
  // the source right behind the copied part at 150.
  EXPECT_EQ(dst2->CopyFrom(src.get(), 50), 50);
  EXPECT_EQ(Contents(*dst2), big.substr(100, 50));
  EXPECT_EQ(src->GetPosition(), 150);

  // An empty source with count 0 is a valid copy of nothing, not a short read, so it must not
  // raise.
  IPtr<IStream> empty = MemStream();
  IPtr<IStream> dst3 = GetParam().Make(keep);
  EXPECT_EQ(dst3->CopyFrom(empty.get(), 0), 0);
  EXPECT_EQ(dst3->GetSize(), 0);

  // A source shorter than the count raises; what was copied stays.
  IPtr<IStream> dst4 = GetParam().Make(keep);
  // Ten bytes are left and twenty are asked for.
  src->SetPosition(int64_t(big.size()) - 10);
  EXPECT_EQ(MessageOf<EReadError>([&] { dst4->CopyFrom(src.get(), 20); }), "Stream-Lesefehler");
}

// The generator replaces GoogleTest's numeric suffixes, so a failure names the stream class.
INSTANTIATE_TEST_SUITE_P(Streams, IStreamKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(StreamsTest, CopyFromReadsThroughOneBufferOfAtMost61440Bytes) {
  // The wrapper made in the next line owns the probe; the raw pointer stays usable for reading
  // MaxRead as long as src lives.
  auto* probe = new TProbeStream(Pattern(150000));
  IPtr<IStream> src = StreamToIStream(probe, true);
  IPtr<IStream> dst = MemStream();
  EXPECT_EQ(dst->CopyFrom(src.get(), 0), 150000);
  // 150000 bytes are read as 61440, 61440 and 27120, so the largest request equals the full buffer
  // size.
  EXPECT_EQ(probe->MaxRead, 61440);
  auto* small = new TProbeStream(Pattern(1000));
  IPtr<IStream> src2 = StreamToIStream(small, true);
  EXPECT_EQ(dst->CopyFrom(src2.get(), 0), 1000);
  // A source smaller than the buffer is asked for its own size and not for a whole buffer.
  EXPECT_EQ(small->MaxRead, 1000);
}

// The window covers bytes 0 to 2 of a six-byte stream and may not grow, so it accepts three of
// five bytes. Both WriteBuffer and CopyFrom have to turn that short count into an exception.
TEST(StreamsTest, ShortWriteRaisesWriteError) {
  TMemoryStream base;
  base.WriteBuffer("abcdef", 6);
  IPtr<IStream> window(static_cast<IStream*>(New<TPartialStream>(&base, 0, 3, false)));
  EXPECT_EQ(MessageOf<EWriteError>([&] { window->WriteBuffer("12345", 5); }), "Stream-Schreibfehler");
  EXPECT_EQ(Contents(base), "123def");  // nothing rolled back
  IPtr<IStream> src = MemStream("zzzzz");
  // The failed write left the window at its end; going back to 0 lets the copy transfer some bytes
  // before it falls short.
  window->SetPosition(0);
  EXPECT_EQ(MessageOf<EWriteError>([&] { window->CopyFrom(src.get(), 5); }), "Stream-Schreibfehler");
}

// ---------------------------------------------------------------------------------------
// Lifetimes

TEST(StreamsTest, MemoryStreamLivesByItsCount) {
  TMemoryStreamImp* raw = New<TMemoryStreamImp>();
  // A new object starts with count 0 and the first IPtr raises it to 1. Until then nothing holds
  // the object.
  EXPECT_EQ(raw->RefCount(), 0);
  IPtr<IMemoryStream> m(raw);
  m->WriteBuffer("abc", 3);
  EXPECT_EQ(std::memcmp(m->Memory(), "abc", 3), 0);
  IPtr<IGetTStream> get = Supports<IGetTStream>(m);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->GetTStream(), static_cast<TStream*>(raw));
  EXPECT_TRUE(Supports<IStream>(m));
  EXPECT_FALSE(Supports<IResourceStream>(m));
  // m and get each hold one reference, which gives the 2 in the message; the temporary results of
  // Supports above have already been released. Free raises here instead of destroying an object
  // that is still referenced.
  EXPECT_EQ(MessageOf<Exception>([&] { raw->Free(); }), "Interface wird noch referenziert! 2 TMemoryStreamImp");
  get = nullptr;
  std::string log;
  IPtr<IStream> logged(New<TLoggedMemoryStream>(&log));
  // Dropping the last reference runs the destructor, which is what writes the log entry.
  logged = nullptr;
  EXPECT_EQ(log, "stream;");
}

TEST(StreamsTest, StreamImpSwitchesBetweenObjectAndInterface) {
  TMemoryStream base;
  base.WriteBuffer("0123456789", 10);
  TPartialStream* w = New<TPartialStream>(&base, 2, 5, false);
  EXPECT_EQ(w->RefCount(), 0);
  EXPECT_FALSE(w->ActsAsObject());
  // ActAsObject takes one reference on behalf of the owner, so the count goes from 0 to 1 and a
  // passing IPtr can no longer destroy the object when it goes away.
  EXPECT_EQ(w->ActAsObject(), w);
  EXPECT_EQ(w->RefCount(), 1);
  {
    IPtr<IStream> ref(static_cast<IStream*>(w));
    // The owner's unit plus ref make 2, so Free is refused.
    EXPECT_EQ(MessageOf<Exception>([&] { w->Free(); }), "Interface wird noch referenziert! 2 TPartialStream");
  }
  EXPECT_EQ(w->RefCount(), 1);  // the owner's unit survived the reference
  // The owner's unit passes to the returned IPtr: the count stays 1 instead of rising to 2, and
  // from here the interface alone decides the lifetime.
  IPtr<IStream> intf = w->ActAsInterface();
  EXPECT_EQ(w->RefCount(), 1);
  EXPECT_TRUE(Supports<IPartialStream>(intf));
  EXPECT_EQ(Supports<IGetTStream>(intf)->GetTStream(), static_cast<TStream*>(w));
  intf = nullptr;  // frees the window (ASan reports it otherwise)

  TPartialStream* owned = New<TPartialStream>(&base, 0, 1, false);
  owned->ActAsObject();
  // With nothing but the owner's unit left, Free succeeds and destroys the window.
  owned->Free();
}

// ---------------------------------------------------------------------------------------
// The window stream

TEST(PartialStreamTest, StartAndLengthAreCutToTheUnderlyingStream) {
  TMemoryStream base;
  base.WriteBuffer("0123456789", 10);
  // From and Length are what the caller asks for over a ten-byte stream; Start and Size are what
  // the window must report.
  struct Case {
    int64_t From, Length;
    // Matters when the start lies beyond the end: 20 over ten bytes becomes 10 with it and stays
    // 20 without it. A start inside the stream is the same either way.
    bool Force;
    int64_t Start, Size;
  } cases[] = {
      {20, 5, true, 10, 0},   // beyond the end, forced: starts at the end, empty
      {20, 5, false, 20, 0},  // beyond the end: keeps its start, length cut to 0
      {4, 10, false, 4, 6},   // ten bytes wanted over a six-byte tail
      {0, 10, false, 0, 10},
      {3, 2, true, 3, 2},
      {-4, 3, false, 0, 3},  // a negative start counts as 0
      {2, -1, false, 2, 0},  // a negative length as 0
  };
  for (const auto& c : cases) {
    TPartialStream* w = New<TPartialStream>(&base, c.From, c.Length, c.Force);
    IPtr<IStream> keep(static_cast<IStream*>(w));
    EXPECT_EQ(w->StartPosition(), c.Start) << c.From << "/" << c.Length;
    EXPECT_EQ(w->GetSize(), c.Size) << c.From << "/" << c.Length;
    w->SetSize(100);  // no effect on a window
    EXPECT_EQ(w->GetSize(), c.Size);
  }
}

TEST(PartialStreamTest, ReadsStayInsideTheWindowAndRestoreTheUnderlyingPosition) {
  TMemoryStream base;
  base.WriteBuffer("0123456789", 10);
  // Set to a value no window operation would produce by chance, so the checks for 7 below prove
  // that the window puts the base position back after each read.
  base.SetPosition(7);
  TPartialStream* w = New<TPartialStream>(&base, 2, 5, false);
  IPtr<IStream> s(static_cast<IStream*>(w));
  char buf[8];
  std::memset(buf, '.', sizeof buf);
  EXPECT_EQ(s->Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "23456");
  EXPECT_EQ(base.GetPosition(), 7);
  EXPECT_EQ(s->Read(buf, 1), 0);  // at the window's end
  // The end of the window is 5, and seeking past it is allowed: 5 + 5 = 10.
  EXPECT_EQ(s->Seek(5, soEnd), 10);
  std::memset(buf, '.', sizeof buf);
  // The result is window size minus position, 5 - 10 = -5. Callers that loop on Read therefore
  // have to stop at n <= 0 and not just at 0.
  EXPECT_EQ(s->Read(buf, 3), -5);  // past the end: the negative remainder, nothing moved
  EXPECT_EQ(buf[0], '.');
  EXPECT_EQ(s->GetPosition(), 10);
  // A position before the window never reaches the bytes in front of it.
  s->SetPosition(-2);
  EXPECT_EQ(s->Read(buf, 3), 0);
  EXPECT_EQ(buf[0], '.');
  EXPECT_EQ(base.GetPosition(), 7);
}

TEST(PartialStreamTest, WritesInsideTheWindowOrGrowIt) {
  TMemoryStream base;
  base.WriteBuffer("0123456789", 10);
  base.SetPosition(1);
  // The window covers base bytes 6 to 8. The "9" behind it has to survive as long as growing is
  // off.
  TPartialStream* w = New<TPartialStream>(&base, 6, 3, false);
  IPtr<IStream> s(static_cast<IStream*>(w));
  EXPECT_EQ(s->Write("abcde", 5), 3);  // cut at the window's end
  EXPECT_EQ(Contents(base), "012345abc9");
  EXPECT_EQ(s->Write("x", 1), 0);  // past the end without AllowGrow
  EXPECT_EQ(Contents(base), "012345abc9");
  EXPECT_EQ(base.GetPosition(), 1);

  w->SetAllowGrow(true);
  // The window position is 3, so the bytes go to base position 6 + 3 = 9: they overwrite the "9"
  // and extend the base to 12 bytes, and the window now ends at 6.
  EXPECT_EQ(s->Write("XYZ", 3), 3);
  EXPECT_EQ(s->GetSize(), 6);  // the new end position
  EXPECT_EQ(Contents(base), "012345abcXYZ");
  EXPECT_EQ(base.GetPosition(), 1);
  s->SetPosition(-1);
  EXPECT_EQ(s->Write("!", 1), 0);  // never in front of the window
  EXPECT_EQ(Contents(base), "012345abcXYZ");
}

TEST(PartialStreamTest, WindowsBeyondTwoGigabytesReadCorrectly) {
  TVirtualStream base(int64_t(5) << 30);
  // Start 1 plus 4 GiB still fits into the 5 GiB base, so the length is not cut. The odd start
  // makes the first byte read 1 and not 0.
  TPartialStream* w = New<TPartialStream>(&base, 1, int64_t(4) << 30, false);
  IPtr<IStream> s(static_cast<IStream*>(w));
  EXPECT_EQ(s->GetSize(), int64_t(4) << 30);
  uint8_t buf[4];
  EXPECT_EQ(s->Read(buf, 4), 4);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[3], 4);
  s->Seek(-2, soEnd);
  // Two bytes are left before the window's end even though the base goes on for almost another
  // GiB.
  EXPECT_EQ(s->Read(buf, 4), 2);
  s->Seek(int64_t(3) << 31, soBeginning);  // 6 GiB: far past the end
  // 4 GiB - 6 GiB = -2 GiB, exactly the lowest value an int32_t holds. Plain 32-bit arithmetic on
  // size and position would not arrive there.
  EXPECT_EQ(s->Read(buf, 4), std::numeric_limits<int32_t>::min());
}

TEST(PartialStreamTest, UnderlyingPositionIsRestoredWhenReadRaises) {
  TProbeStream base("abcdef");
  base.SetPosition(4);
  TPartialStream* w = New<TPartialStream>(&base, 1, 3, false);
  IPtr<IStream> s(static_cast<IStream*>(w));
  // Switched on after the window exists, so that the read under test is the one that fails.
  base.FailReads = true;
  char buf[2];
  EXPECT_THROW(s->Read(buf, 2), EReadError);
  EXPECT_EQ(base.GetPosition(), 4);
  // The window's own position must not advance for a read that raised, or a retry would skip
  // bytes.
  EXPECT_EQ(s->GetPosition(), 0);
}

TEST(PartialStreamTest, OwnedUnderlyingStreamIsFreedWithTheWindow) {
  bool destroyed = false;
  // On the heap because the window deletes it once SetOwnsStream(true) is set; ownership is off by
  // default, as the check below shows.
  auto* base = new TProbeStream("abc", &destroyed);
  TPartialStream* w = New<TPartialStream>(base, 0, 3, false);
  IPtr<IStream> s(static_cast<IStream*>(w));
  EXPECT_FALSE(w->OwnsStream());
  w->SetOwnsStream(true);
  s = nullptr;
  EXPECT_TRUE(destroyed);
}

// ---------------------------------------------------------------------------------------
// Wrappers

TEST(StreamWrapperTest, TStreamWrapperForwardsAndOwnsOnRequest) {
  bool destroyed = false;
  auto* plain = new TProbeStream("abc", &destroyed);
  {
    // Not owned: the end of this block destroys the wrapper and leaves plain usable for the second
    // block.
    IPtr<IStream> s = StreamToIStream(plain, false);
    ASSERT_TRUE(dynamic_cast<TTStreamWrapper*>(s.get()));
    IPtr<IInterfaceModuleHandle> mh = Supports<IInterfaceModuleHandle>(s);
    ASSERT_TRUE(mh);
    EXPECT_EQ(mh->GetModuleHandle(), HInstance);
    // The probe starts at position 0, so without this seek "de" would overwrite "ab".
    s->Seek(0, soEnd);
    s->WriteBuffer("de", 2);
    EXPECT_EQ(Contents(*plain), "abcde");
    s->SetSize(2);
    EXPECT_EQ(plain->GetSize(), 2);
  }
  EXPECT_FALSE(destroyed);
  {
    IPtr<IStream> s;
    // The overload with an output parameter, this time as owner: leaving the block destroys the
    // wrapper and plain with it.
    StreamToIStream(plain, true, s);
  }
  EXPECT_TRUE(destroyed);
  // No stream gives an empty interface pointer rather than a wrapper around null.
  EXPECT_FALSE(StreamToIStream(nullptr, true));
}

TEST(StreamWrapperTest, PlainStreamOverIStreamAndBackIsTheSameInterface) {
  IPtr<IStream> original = MemStream("payload");
  auto* plain = New<TIStreamWrapper>(original);
  EXPECT_EQ(plain->GetSize(), 7);
  char buf[3];
  plain->SetPosition(4);
  plain->ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "oad");
  // The plain wrapper keeps no position of its own: reading 3 bytes from 4 moves the wrapped
  // stream to 7.
  EXPECT_EQ(original->GetPosition(), 7);
  EXPECT_THROW(plain->ReadBuffer(buf, 1), EReadError);
  TMemoryStream copy;
  // The wrapper stands at its end here; count 0 makes the copy start from the beginning all the
  // same.
  EXPECT_EQ(copy.CopyFrom(*plain, 0), 7);
  EXPECT_EQ(Contents(copy), "payload");

  // Converting back unwraps instead of adding a second layer, so the result is the very interface
  // put in above. Because ownership was passed, plain must not be touched after this call.
  IPtr<IStream> back = StreamToIStream(plain, true);  // frees the plain wrapper
  EXPECT_EQ(back.get(), original.get());
  auto* again = New<TIStreamWrapper>(original);
  IPtr<IStream> notOwned = StreamToIStream(again, false);
  EXPECT_EQ(notOwned.get(), original.get());
  // Without ownership the conversion leaves the wrapper to the caller, who has to delete it.
  delete again;
}

TEST(StreamWrapperTest, FreeObjectStreamFreesTheObjectBeforeReleasingTheStream) {
  std::string log;
  IPtr<IStream> inner(New<TLoggedMemoryStream>(&log));
  auto* fo = New<TFreeObjectStream>(inner, new TLoggedObject(&log));
  IPtr<IStream> outer(static_cast<IStream*>(fo));
  // From here the wrapper holds the last reference to the inner stream, so the log shows what the
  // wrapper does and not what the test does.
  inner = nullptr;
  outer->WriteBuffer("ab", 2);
  EXPECT_EQ(outer->GetSize(), 2);
  EXPECT_EQ(log, "");
  outer = nullptr;
  // The order matters for an object that still uses the stream when it is destroyed: it has to go
  // while the stream is alive.
  EXPECT_EQ(log, "object;stream;");
}

// Both wrappers share one underlying stream, yet each has to continue where it stopped itself.
// After a reads 3 and b reads 2, the next read of a yields "34", not "23".
TEST(StreamWrapperTest, ThreadSafeWrappersKeepTheirOwnPositions) {
  IPtr<IStream> shared = MemStream("0123456789");
  IPtr<IStream> a(New<TThreadSafeIStreamWrapper>(shared));
  IPtr<IStream> b(New<TThreadSafeIStreamWrapper>(shared));
  char buf[4];
  EXPECT_EQ(a->Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(b->Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "01");
  EXPECT_EQ(a->GetPosition(), 3);
  EXPECT_EQ(b->GetPosition(), 2);
  a->ReadBuffer(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "34");
  EXPECT_EQ(b->Seek(-1, soEnd), 9);
  EXPECT_EQ(a->GetPosition(), 5);
  // Asking for the size must not disturb the wrapper's position, which is why it is checked again
  // afterwards.
  EXPECT_EQ(a->GetSize(), 10);
  EXPECT_EQ(a->GetPosition(), 5);
}

TEST(StreamWrapperTest, ThreadSafeWrappersReadOneStreamFromManyThreads) {
  const std::string data = Pattern(64 * 1024);
  IPtr<IStream> shared = MemStream(data);
  std::vector<std::future<bool>> results;
  for (int t = 0; t < 6; ++t) {
    IPtr<IStream> w(New<TThreadSafeIStreamWrapper>(shared));
    // The lambda copies w and so keeps its wrapper alive for the thread. data is taken by
    // reference; it is declared before results, whose futures wait for their threads when
    // destroyed.
    results.push_back(std::async(std::launch::async, [w, &data, t] {
      std::string got;
      char buf[64];
      // Steps of 7 to 12 bytes keep the threads at different offsets, so a read that used another
      // wrapper's position would deliver wrong bytes.
      int32_t step = 7 + t;
      for (;;) {
        int32_t n = w->Read(buf, step);
        if (n <= 0) break;
        got.append(buf, size_t(n));
      }
      return got == data && w->GetPosition() == int64_t(data.size());
    }));
  }
  for (auto& r : results) EXPECT_TRUE(r.get());
}

TEST(StreamWrapperTest, ThreadSafeWrapperReleasesTheLockWhenAnOperationFails) {
  IPtr<IStream> shared = MemStream("abc");
  IPtr<IStream> a(New<TThreadSafeIStreamWrapper>(shared));
  char buf[8];
  // Eight bytes are wanted from three, so the exception comes out of an operation on the shared
  // stream.
  EXPECT_THROW(a->ReadBuffer(buf, 8), EReadError);
  // Another thread can still take the lock.
  auto other = std::async(std::launch::async, [&] {
    // A second wrapper in a second thread is needed: a lock that its owner may take again would
    // not show in the first thread that it was still held.
    IPtr<IStream> b(New<TThreadSafeIStreamWrapper>(shared));
    return b->Read(buf, 3);
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(other.get(), 3);
}

// ---------------------------------------------------------------------------------------
// Resources and creators

TEST(ResourceStreamTest, OpensResourcesByIdentifierAndName) {
  // Covers the ways to name one resource: by number, by "7" or "#7", and with the type given as a
  // constant, a number in text or a name in lower case. A known number with another type, or with
  // none, must not be found.
  struct Case {
    std::function<bool(IResourceStream&)> Open;
    const char* Expected;  // nullptr: not found
  } cases[] = {
      {[](IResourceStream& r) { return r.OpenResource(HInstance, 7, RT_RCDATA); }, "resource seven\r\n"},
      {[](IResourceStream& r) { return r.OpenResource(HInstance, std::string("7"), RT_RCDATA); }, "resource seven\r\n"},
      {[](IResourceStream& r) { return r.OpenResource(HInstance, std::string("#7"), "10"); }, "resource seven\r\n"},
      {[](IResourceStream& r) { return r.OpenResource(0, std::string("pwktest.json"), "rt_rcdata"); },
       "{\"test\":true}"},
      {[](IResourceStream& r) { return r.OpenResource(HInstance, 8, RT_RCDATA); }, nullptr},
      {[](IResourceStream& r) { return r.OpenResource(HInstance, 7, RT_BITMAP); }, nullptr},
      {[](IResourceStream& r) { return r.OpenResource(HInstance, 7, nullptr); }, nullptr},
  };
  IPtr<ICreator> creator(New<TIResourceStreamCreator>());
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A new stream for each case, so content from a successful open cannot hide a failed one.
    IPtr<IResourceStream> r = Supports<IResourceStream>(creator->CreateInterface());
    ASSERT_TRUE(r);
    EXPECT_EQ(cases[i].Open(*r), cases[i].Expected != nullptr) << i;
    EXPECT_EQ(Contents(*r), cases[i].Expected ? cases[i].Expected : "") << i;
    EXPECT_EQ(r->GetPosition(), 0);
  }
}

TEST(ResourceStreamTest, ResourceStreamIsReadOnly) {
  IPtr<IResourceStream> r(New<TResourceStreamImp>());
  ASSERT_TRUE(r->OpenResource(HInstance, 7, RT_RCDATA));
  EXPECT_TRUE(Supports<IMemoryStream>(r));
  const char* msg = "In einen zum Lesen geöffneten Ressourcen-Stream kann nicht geschrieben werden";
  // A resource stream raises even from Write, whereas a read-only file stream returns 0 there and
  // raises from WriteBuffer.
  EXPECT_EQ(MessageOf<EStreamError>([&] { r->Write("x", 1); }), msg);
  EXPECT_EQ(MessageOf<EStreamError>([&] { r->WriteBuffer("x", 1); }), msg);
  EXPECT_EQ(MessageOf<EStreamError>([&] { r->SetSize(2); }), msg);
  IPtr<IStream> src = MemStream("abc");
  EXPECT_EQ(MessageOf<EStreamError>([&] { r->CopyFrom(src.get(), 0); }), msg);
  // None of the refused calls may have changed the content.
  EXPECT_EQ(Contents(*r), "resource seven\r\n");
  // Reopening a missing resource leaves the stream empty.
  EXPECT_FALSE(r->OpenResource(HInstance, std::string("nothing"), RT_RCDATA));
  EXPECT_EQ(r->GetSize(), 0);
}

TEST(ResourceStreamTest, PlatformTableLookups) {
  // The type is brought to one spelling: the RT_ prefix is dropped, a number with or without #
  // becomes its name, and other names are put in upper case.
  EXPECT_EQ(NormalizeResourceType("RT_RCDATA"), "RCDATA");
  EXPECT_EQ(NormalizeResourceType("#10"), "RCDATA");
  EXPECT_EQ(NormalizeResourceType("24"), "MANIFEST");
  EXPECT_EQ(NormalizeResourceType("custom"), "CUSTOM");
  EXPECT_EQ(ResourceTypeName(13), nullptr);
  // Names are matched without regard to case. A null data pointer, not a size of 0, is the sign
  // for "not found".
  auto found = FindResource("RCDATA", "PwkTest.Json");
  ASSERT_NE(found.data(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.data()), found.size()), "{\"test\":true}");
  EXPECT_EQ(FindResource("RCDATA", "missing").data(), nullptr);
  auto names = ResourceNames(RT_RCDATA);
  EXPECT_NE(std::find(names.begin(), names.end(), "7"), names.end());
}

TEST(ResourceStreamTest, MemoryStreamCreatorYieldsANewEmptyStreamEachTime) {
  IPtr<ICreator> creator(New<TIMemoryStreamCreator>());
  IPtr<IMemoryStream> a = Supports<IMemoryStream>(creator->CreateInterface());
  IPtr<IMemoryStream> b = Supports<IMemoryStream>(creator->CreateInterface());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  // Writing to one stream shows that the two share no storage, beyond being different pointers.
  a->WriteBuffer("x", 1);
  EXPECT_EQ(b->GetSize(), 0);
}

// ---------------------------------------------------------------------------------------
// File streams

TEST(FileStreamTest, CreateWriteReopenAndResize) {
  testsupport::TempDir dir;
  const std::string name = dir.File("f.bin");
  {
    // The inner blocks close each file before the next open, so that no sharing lock of the
    // earlier handle is in the way.
    TFileStream fs(name, fmCreate);
    fs.WriteBuffer("hello", 5);
    EXPECT_EQ(fs.GetSize(), 5);
  }
  {
    TFileStream fs(name, fmOpenReadWrite);
    fs.Seek(0, soEnd);
    fs.WriteBuffer(" world", 6);
    // The file holds 11 bytes with the position at the end; cutting it to 8 leaves "hello wo" and
    // brings the position back to the new end.
    fs.SetSize(8);
    EXPECT_EQ(fs.GetPosition(), 8);
  }
  {
    TFileStream fs(name, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(Contents(fs), "hello wo");
    EXPECT_EQ(fs.Write("x", 1), 0);  // read-only
    EXPECT_THROW(fs.WriteBuffer("x", 1), EWriteError);
  }
  {
    TFileStream fs(name, fmCreate);  // truncates
    EXPECT_EQ(fs.GetSize(), 0);
  }
}

TEST(FileStreamTest, FailuresRaiseWithTheFileName) {
  testsupport::TempDir dir;
  const std::string missing = dir.File("missing.txt");
  std::string msg = MessageOf<EFOpenError>([&] { TFileStream fs(missing, fmOpenRead); });
  // rfind with start 0 tests for a prefix: the text after it is the system's reason, which this
  // test leaves open.
  EXPECT_EQ(msg.rfind("Datei \"" + missing + "\" kann nicht geöffnet werden. ", 0), 0u) << msg;
  const std::string noFolder = dir.File("no/such/file.txt");
  msg = MessageOf<EFCreateError>([&] { TFileStream fs(noFolder, fmCreate); });
  EXPECT_EQ(msg.rfind("Datei \"" + noFolder + "\" kann nicht erstellt werden. ", 0), 0u) << msg;
  // A folder is not a file.
  EXPECT_THROW(TFileStream(dir.Path().string(), fmOpenRead), EFOpenError);
}

// Saving a user's file: the old file stays byte for byte until the new one is complete.
// The file size limit makes every write past 4096 bytes fail (EFBIG), as a full disk does.
TEST(SaveFileTest, AFailedSaveKeepsTheOldFileAndNamesTheCause) {
  // The old file lies below the limit of 4096 bytes and the new content far above it, so the
  // failure hits the new content and not the setup.
  const std::string old = Pattern(3000), big = Pattern(100000);
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Save;
  };
  const TCase cases[] = {
      {"Save", [&](const std::string& f) { TSaveFile::Save(f, [&](TStream& s) { s.WriteBuffer(big.data(), 100000); }); }},
      {"Save of many small writes",
       [&](const std::string& f) {
         TSaveFile::Save(f, [&](TStream& s) {
           // A thousand pieces of 100 bytes; the limit falls inside the 41st, so many writes fit
           // before one cannot.
           for (size_t i = 0; i < big.size(); i += 100) s.WriteBuffer(big.data() + i, 100);
         });
       }},
      {"Save with a copy of the old file",
       [&](const std::string& f) {
         // The last argument starts the writer on a copy of the old file. Its 3000 bytes fit under
         // the limit, so the failure still belongs to the new content.
         TSaveFile::Save(f, [&](TStream& s) { s.WriteBuffer(big.data(), 100000); }, true);
       }},
      // A writer that ignores the short count of Write: the commit still refuses the file.
      {"CommitOrRaise after ignored short writes",
       [&](const std::string& f) {
         TSaveFile file(f);
         for (size_t i = 0; i < big.size(); i += 1000) (void)file.Stream().Write(big.data() + i, 1000);
         file.CommitOrRaise();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh folder per case, so the list of entries below shows leftovers of this case alone.
    testsupport::TempDir dir;
    const std::string name = dir.File("picture.dat");
    testsupport::WriteFile(name, old);
    std::string msg;
    {
      // The limit ends with this block; otherwise the repeated save and the checks after it would
      // run under it as well.
      testsupport::FileSizeLimit limit(4096);
      msg = MessageOf<EFCreateError>([&] { c.Save(name); });
    }
    EXPECT_EQ(msg, "Datei \"" + name + "\" kann nicht erstellt werden. " + std::strerror(EFBIG));
    EXPECT_EQ(testsupport::ReadFile(name), old);
    // A temporary file left behind would show up as a second entry.
    EXPECT_EQ(testsupport::SortedEntries(dir.Path()), std::vector<std::string>{"picture.dat"});
    // Without the limit the same save goes through.
    c.Save(name);
    // Holds for the case with the copy too, since the new content is longer than the old and
    // covers all of it.
    EXPECT_EQ(testsupport::ReadFile(name), big);
    EXPECT_EQ(testsupport::SortedEntries(dir.Path()), std::vector<std::string>{"picture.dat"});
  }
}

TEST(SaveFileTest, AnErrorOfTheWriterPassesAndTheLinkAndModeStay) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir.Path() / "real");
  const std::string real = dir.File("real/p.dat"), link = dir.File("link.dat");
  testsupport::WriteFile(real, "old bytes");
  // An unusual mode, so that a replacement file created with default permissions would be noticed.
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  std::filesystem::create_symlink("real/p.dat", link);
  // A writer's own failure passes unchanged; nothing is replaced or left behind.
  EXPECT_EQ(MessageOf<EConvertError>([&] {
              TSaveFile::Save(link, [](TStream& s) {
                s.WriteBuffer("new", 3);
                throw EConvertError("the picture cannot be encoded");
              });
            }),
            "the picture cannot be encoded");
  // Three new bytes had already been written when the writer failed; they must not have reached
  // the real file.
  EXPECT_EQ(testsupport::ReadFile(real), "old bytes");
  EXPECT_EQ(testsupport::SortedEntries(dir.Path() / "real"), std::vector<std::string>{"p.dat"});
  // A completed save replaces the file the link names; the link and the mode stay.
  TSaveFile::Save(link, [](TStream& s) { s.WriteBuffer("new bytes", 9); });
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testsupport::ReadFile(real), "new bytes");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testsupport::SortedEntries(dir.Path() / "real"), std::vector<std::string>{"p.dat"});
  // A folder that cannot take the temporary file is named with the cause.
  const std::string msg = MessageOf<EFCreateError>([&] { TSaveFile f(dir.File("no/such/p.dat")); });
  EXPECT_EQ(msg, "Datei \"" + dir.File("no/such/p.dat") + "\" kann nicht erstellt werden. " + std::strerror(ENOENT));
}

// A file with two names stays one file under both, saved or not: it is written in place once
// its new content is complete aside and its new size reserved.
TEST(SaveFileTest, AHardLinkedFileStaysOneFileWhateverBecomesOfTheSave) {
  const std::string old = Pattern(3000), big = Pattern(100000);
  testsupport::TempDir dir;
  const std::string a = dir.File("a.dat"), b = dir.File("b.dat");
  testsupport::WriteFile(a, old);
  std::filesystem::create_hard_link(a, b);
  // What differs from "one file under both names, Bytes in it, nothing beside it".
  auto check = [](const std::string& A, const std::string& B, const std::string& Bytes) {
    // Collects the differences as text: an empty result means all is well, and the string can be
    // returned from the tmpfs run below as well.
    std::string wrong;
    struct stat sa {}, sb {};
    // Replacing the file by renaming a new one over it would give this name another inode and
    // leave the other name with the old content.
    if (::stat(A.c_str(), &sa) != 0 || ::stat(B.c_str(), &sb) != 0 || sa.st_ino != sb.st_ino || sa.st_nlink != 2)
      wrong += "the names lead to two files; ";
    if (testsupport::ReadFile(A) != Bytes || testsupport::ReadFile(B) != Bytes) wrong += "other bytes; ";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(A).parent_path()))
      if (e.path().filename() != "fill") names.push_back(e.path().filename().string());
    if (names.size() != 2) wrong += "something left beside the file; ";
    return wrong;
  };
  const std::string cause = "Datei \"" + a + "\" kann nicht erstellt werden. ";

  TSaveFile::Save(a, [&](TStream& s) { s.WriteBuffer(big.data(), int64_t(big.size())); });
  EXPECT_EQ(check(a, b, big), "");
  // Saving through the second name covers the shrinking direction and puts the old bytes back,
  // which the failure cases below start from.
  TSaveFile::Save(b, [&](TStream& s) { s.WriteBuffer(old.data(), int64_t(old.size())); });
  EXPECT_EQ(check(a, b, old), "");

  // The file size limit reached when the complete new content goes into the file.
  {
    TSaveFile file(a);
    file.Stream().WriteBuffer(big.data(), int64_t(big.size()));
    // Set after the new content has been written aside, so the commit is what runs into the limit.
    testsupport::FileSizeLimit limit(4096);
    EXPECT_EQ(MessageOf<EFCreateError>([&] { file.CommitOrRaise(); }), cause + std::strerror(EFBIG));
  }
  EXPECT_EQ(check(a, b, old), "");

  // A failure half-way through the file: the old bytes are put back and the error says so.
  {
    TSaveFile file(a);
    file.Stream().WriteBuffer(big.data(), int64_t(big.size()));
    // The fault strikes at 50000 of 100000 bytes, when part of the file has already been
    // overwritten. That is why this message, unlike the others, goes on to say that the old
    // content was put back.
    PlatformFiles::SimulateInPlaceFault(EIO, 50000);
    const std::string msg = MessageOf<EFCreateError>([&] { file.CommitOrRaise(); });
    // The setting does not belong to the TSaveFile object, so it has to be reset or later saves
    // would fail too.
    PlatformFiles::SimulateInPlaceFault(0, 0);
    EXPECT_EQ(msg, cause + std::strerror(EIO) + " The file was being written in place; its old content was put back.");
  }
  EXPECT_EQ(check(a, b, old), "");

  // A full disk (a small private tmpfs, filled once the new content is aside).
  testsupport::TempDir small;
  const std::string folder = small.Path().string();
  // 256 KiB hold the old 3000 bytes and the 100000 set aside. Filling the rest afterwards leaves
  // no room for the file itself to grow by 97000, which is the failure wanted here.
  const auto result = testsupport::RunOnSmallTmpfs(folder, 256 << 10, [&]() -> std::string {
    const std::string sa = folder + "/a.dat", sb = folder + "/b.dat";
    testsupport::WriteFile(sa, old);
    std::filesystem::create_hard_link(sa, sb);
    TSaveFile file(sa);
    file.Stream().WriteBuffer(big.data(), int64_t(big.size()));
    testsupport::FillFileSystem(folder);
    const std::string msg = MessageOf<EFCreateError>([&] { file.CommitOrRaise(); });
    const std::string want = "Datei \"" + sa + "\" kann nicht erstellt werden. " + std::strerror(ENOSPC);
    return (msg == want ? std::string() : "message: " + msg + "; ") + check(sa, sb, old);
  });
  // An empty result means the small file system could not be set up. The cases above have already
  // been checked by then.
  if (!result) GTEST_SKIP() << "needs mountns: no private tmpfs on this machine; the file size limit stood in for it";
  EXPECT_EQ(*result, "");
}

// A file the user may write in a folder they may not is saved (in place), keeping its mode.
TEST(SaveFileTest, AWritableFileInAReadOnlyFolderIsSaved) {
  testsupport::TempDir dir;
  const std::filesystem::path folder = dir.Path() / "locked";
  std::filesystem::create_directories(folder);
  const std::string name = (folder / "p.dat").string();
  testsupport::WriteFile(name, "old bytes");
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  // Without write permission on the folder no temporary file can be created beside p.dat and
  // nothing can be renamed over it.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  // Root would pass the permission check on the folder, so the save has to run without privileges.
  const auto result = testsupport::RunWithoutPrivileges([&]() -> std::string {
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    // An edit of a copy of the file, as the page and frame inserters make.
    TSaveFile::Save(name, [](TStream& s) { s.WriteBuffer("new", 3); }, true);
    return "";
  });
  // Made writable again before any check can leave the test, so that the temporary folder can be
  // removed.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  if (!result) GTEST_SKIP() << "needs userns: root cannot give up its privileges here (no user namespace)";
  EXPECT_EQ(*result, "");
  EXPECT_EQ(testsupport::ReadFile(name), "new bytes");  // "old" overwritten in the copy
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The outer folder served as TMPDIR, so this shows that no working copy was left there either.
  EXPECT_EQ(testsupport::SortedEntries(dir.Path()), std::vector<std::string>{"locked"});
  EXPECT_EQ(testsupport::SortedEntries(folder), std::vector<std::string>{"p.dat"});
}

TEST(FileStreamTest, SharingModesExcludeEachOther) {
  testsupport::TempDir dir;
  const std::string name = dir.File("shared.txt");
  testsupport::WriteFile(name, "keep me");
  {
    // Holds its lock to the end of the block; the opens below that ask for a lock of their own
    // have to fail against it.
    TFileStream exclusive(name, fmOpenRead | fmShareExclusive);
    EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyWrite), EFOpenError);
    // A create refused by the lock must not have truncated the file first.
    EXPECT_THROW(TFileStream(name, fmCreate | fmShareExclusive), EFCreateError);
    EXPECT_EQ(testsupport::ReadFile(name), "keep me");
    TFileStream unlocked(name, fmOpenRead | fmShareDenyNone);  // asks for no lock
  }
  TFileStream reader1(name, fmOpenRead | fmShareDenyWrite);
  // Two readers that both deny writing can share the file, while a request for exclusive use is
  // refused as long as they are open.
  TFileStream reader2(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareExclusive), EFOpenError);
}

}  // namespace

// A write that starts beyond the end fills the gap with zeros: a stream that is later saved
// must not carry whatever the allocator left in that memory.
TEST(StreamsTest, WritePastTheEndZeroFillsTheGap) {
  // With a gap of 5 the "z" lands at position 7 and the size becomes 8. The larger gaps make the
  // block grow considerably in the same write.
  for (int64_t gap : {int64_t(5), int64_t(3000), int64_t(20000)}) {
    TMemoryStream m;
    m.WriteBuffer("ab", 2);
    m.SetPosition(2 + gap);
    m.WriteBuffer("z", 1);
    ASSERT_EQ(m.GetSize(), 3 + gap);
    // Fetched after the last write, because growing may move the block.
    const auto* p = static_cast<const uint8_t*>(m.Memory());
    EXPECT_EQ(std::count(p + 2, p + 2 + gap, 0), gap) << "gap " << gap;
    EXPECT_EQ(p[2 + gap], 'z');
  }
}

// A position near the top of the 64-bit range cannot be written at; the write transfers
// nothing instead of overflowing the end position.
TEST(StreamsTest, WriteAtAnUnreachablePositionTransfersNothing) {
  TMemoryStream m;
  // Adding the four bytes to this position would exceed the largest int64_t.
  m.SetPosition(std::numeric_limits<int64_t>::max() - 1);
  EXPECT_EQ(m.Write("abcd", 4), 0);
  // WriteBuffer turns the transfer of 0 bytes into an exception, so a caller that needs all its
  // bytes written still learns of it.
  EXPECT_THROW(m.WriteBuffer("abcd", 4), EWriteError);
  EXPECT_EQ(m.GetSize(), 0);
}

namespace {
// Counts the reallocations of its block and the bytes they had to carry over.
class TGrowthProbe : public TMemoryStream {
 public:
  int32_t Reallocs = 0;
  // Sums the stream size at each call, an upper measure of the copying: the allocator may also
  // extend a block where it stands.
  int64_t Carried = 0;

 protected:
  // newCapacity is passed on by reference, so a change the base class makes to it reaches the
  // caller.
  void* Realloc(int64_t& newCapacity) override {
    ++Reallocs;
    Carried += GetSize();
    return TMemoryStream::Realloc(newCapacity);
  }
};
}  // namespace

// A stream written in small pieces (a PNG reply, a saved file) or grown by small SetSize
// steps reallocates a number of times that grows with the logarithm of its size, so its
// bytes are carried over a few times in all and not once per 8 KB.
TEST(StreamsTest, MemoryStreamGrowsGeometrically) {
  // 16 MiB in pieces of 1000 bytes takes 16778 rounds and ends at 16778000 bytes, slightly above
  // total.
  const int64_t total = int64_t(16) << 20;
  const std::string piece = Pattern(1000);
  for (bool viaSetSize : {false, true}) {
    SCOPED_TRACE(viaSetSize ? "SetSize" : "Write");
    TGrowthProbe s;
    int64_t written = 0;
    while (written < total) {
      if (viaSetSize) {
        s.SetSize(written + int64_t(piece.size()));
        // Memory() is asked again in each round because SetSize may have moved the block. SetSize
        // provides room but no content, so the bytes are copied in here.
        std::memcpy(static_cast<uint8_t*>(s.Memory()) + written, piece.data(), piece.size());
      } else {
        s.WriteBuffer(piece.data(), int64_t(piece.size()));
      }
      written += int64_t(piece.size());
    }
    // Growing by a fixed 8 KB would take about 2048 reallocations and carry some 16 GiB in all;
    // the limits here are 64 calls and 64 MiB.
    EXPECT_LE(s.Reallocs, 64);
    EXPECT_LE(s.Carried, 4 * total);
    ASSERT_EQ(s.GetSize(), written);
    const auto* p = static_cast<const uint8_t*>(s.Memory());
    // The last and the first piece are compared: the first has been through all the moves, the
    // last was written after them.
    EXPECT_EQ(0, std::memcmp(p + written - int64_t(piece.size()), piece.data(), piece.size()));
    EXPECT_EQ(0, std::memcmp(p, piece.data(), piece.size()));
    // Shrinking gives the memory back and keeps the bytes below the new end.
    s.SetSize(10);
    EXPECT_EQ(0, std::memcmp(s.Memory(), piece.data(), 10));
  }
}

}  // namespace streams_test
