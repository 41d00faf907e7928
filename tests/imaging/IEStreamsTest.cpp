#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEStreams.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_streams_test {

using namespace imagingtest;

namespace {

std::unique_ptr<TMemoryStream> Mem(const std::string& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  s->Write(bytes.data(), int32_t(bytes.size()));
  s->SetPosition(0);
  return s;
}

std::string ReadN(TStream& s, int32_t n, int32_t* got = nullptr) {
  std::string out(size_t(std::max(n, 0)), '\0');
  int32_t r = s.Read(out.data(), n);
  out.resize(size_t(std::max(r, 0)));
  if (got) *got = r;
  return out;
}

}  // namespace

TEST(IEBufferedReadStream, RelativeOriginCountsFromTheStartPositionAndLeavesTheWrappedStreamBehind) {
  const std::string data = Pattern(1000);
  auto mem = Mem(data);
  mem->SetPosition(100);
  {
    TIEBufferedReadStream r(*mem, 64, true);
    EXPECT_EQ(r.GetPosition(), 0);
    EXPECT_EQ(r.GetSize(), 900);
    EXPECT_EQ(ReadN(r, 10), data.substr(100, 10));
    EXPECT_EQ(r.Seek(0, soBeginning), 0);
    EXPECT_EQ(ReadN(r, 100), data.substr(100, 100));  // crosses a buffer fill
    EXPECT_EQ(r.GetPosition(), 100);
    ReadN(r, 30);
  }
  EXPECT_EQ(mem->GetPosition(), 100 + 130);
}

TEST(IEBufferedReadStream, CutsReadsAndSeeksAtTheEnd) {
  const std::string data = Pattern(1000);
  auto mem = Mem(data);
  TIEBufferedReadStream r(*mem, 128, false);

  EXPECT_EQ(r.Seek(-26, soEnd), 974);
  EXPECT_FALSE(r.OverPosition());
  EXPECT_EQ(ReadN(r, 26), data.substr(974));

  r.Seek(996, soBeginning);
  int32_t got = 0;
  EXPECT_EQ(ReadN(r, 10, &got), data.substr(996));
  EXPECT_EQ(got, 4);
  EXPECT_TRUE(r.OverPosition());
  EXPECT_EQ(ReadN(r, 10, &got), "");
  EXPECT_EQ(got, 0);

  EXPECT_EQ(r.Seek(5000, soBeginning), 1000);
  EXPECT_TRUE(r.OverPosition());
  EXPECT_EQ(r.Seek(-5, soBeginning), 0);
  EXPECT_FALSE(r.OverPosition());
  EXPECT_EQ(ReadN(r, 3), data.substr(0, 3));
  EXPECT_THROW(r.Write("x", 1), EIEException);
}

TEST(IEBufferedReadStream, SingleByteReadsAndSeeksInsideTheWindowMatchTheData) {
  const std::string data = Pattern(5000, 13);
  auto mem = Mem(data);
  TIEBufferedReadStream r(*mem, 100, false);
  std::string got;
  uint8_t b;
  while (r.Read(&b, 1) == 1) got += char(b);
  EXPECT_EQ(got, data);
  EXPECT_TRUE(r.OverPosition());
  // Back and forth across buffer boundaries.
  for (int64_t pos : {4999, 0, 150, 99, 100, 101, 2500, 2499}) {
    EXPECT_EQ(r.Seek(pos, soBeginning), pos);
    ASSERT_EQ(r.Read(&b, 1), 1);
    EXPECT_EQ(char(b), data[size_t(pos)]) << pos;
  }
}

// A stream that reports 1000 bytes but delivers 600 (a truncated file): the reader must
// stop at the delivered data instead of serving bytes left in its buffer from before.
TEST(IEBufferedReadStream, ShortFillServesOnlyDeliveredBytes) {
  const std::string data = Pattern(600, 3);
  TShortReadStream src(data, 1000, INT32_MAX);
  TIEBufferedReadStream r(src, 256, false);
  std::string buf(1000, '\0');
  int32_t got = r.Read(buf.data(), 1000);
  EXPECT_EQ(got, 600);
  EXPECT_TRUE(r.OverPosition());
  EXPECT_EQ(buf.substr(0, 600), data);

  // Byte by byte the same: no stale byte past the delivered ones.
  TShortReadStream src2(data, 1000, INT32_MAX);
  TIEBufferedReadStream r2(src2, 256, false);
  int count = 0;
  uint8_t b;
  while (r2.Read(&b, 1) == 1) ++count;
  EXPECT_EQ(count, 600);
  EXPECT_TRUE(r2.OverPosition());
}

TEST(IEBufferedReadStream, ADeviceThatDeliversInSmallPiecesStillFillsTheBuffer) {
  const std::string data = Pattern(3000, 5);
  TShortReadStream src(data, 3000, 7);
  TIEBufferedReadStream r(src, 1024, false);
  std::string buf(3000, '\0');
  EXPECT_EQ(r.Read(buf.data(), 3000), 3000);
  EXPECT_EQ(buf, data);
  EXPECT_FALSE(r.OverPosition());
}

// Single-byte and block reads mixed across buffer ends, each checked against the data and
// against the position the reader reports, as one script per case.
TEST(IEBufferedReadStream, MixedReadsAcrossBufferEndsKeepPositionAndData) {
  const std::string data = Pattern(1000, 7);
  struct Step {
    int32_t Count;  // bytes to read (1 = the inline path)
    int64_t SeekTo;  // -1: no seek before the read
  };
  struct Case {
    const char* What;
    int32_t Buffer;
    bool Relative;
    int64_t Start;
    std::vector<Step> Steps;
  };
  const Case cases[] = {
      {"bytes up to the end of the first buffer, then a block over it", 16, false, 0,
       {{1, -1}, {1, -1}, {1, 14}, {1, -1}, {5, -1}, {1, -1}, {40, -1}, {1, -1}}},
      {"block ending exactly at a buffer end, then bytes", 16, false, 0, {{16, -1}, {1, -1}, {1, -1}, {15, -1}, {1, -1}}},
      {"back and forth with a relative origin", 16, true, 300,
       {{1, 0}, {1, 15}, {1, -1}, {3, 100}, {1, 3}, {1, 99}, {1, 17}, {2, 31}, {1, -1}}},
      {"one-byte buffer", 1, false, 0, {{1, -1}, {1, -1}, {3, -1}, {1, 0}, {1, 999}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto mem = Mem(data);
    mem->SetPosition(c.Start);
    TIEBufferedReadStream r(*mem, c.Buffer, c.Relative);
    const int64_t base = c.Relative ? c.Start : 0;
    int64_t pos = 0;  // relative position the reader should report
    for (const Step& st : c.Steps) {
      if (st.SeekTo >= 0) {
        ASSERT_EQ(r.Seek(st.SeekTo, soBeginning), st.SeekTo);
        pos = st.SeekTo;
      }
      int32_t got = 0;
      std::string want = data.substr(size_t(base + pos), size_t(st.Count));
      if (st.Count == 1) {
        uint8_t b = 0;
        got = r.Read(&b, 1);
        ASSERT_EQ(got, 1) << pos;
        EXPECT_EQ(char(b), want[0]) << pos;
      } else {
        EXPECT_EQ(ReadN(r, st.Count, &got), want) << pos;
      }
      pos += got;
      EXPECT_FALSE(r.OverPosition());
      EXPECT_EQ(r.GetPosition(), pos);
      // soCurrent and soEnd count in the same frame as soBeginning.
      EXPECT_EQ(r.Seek(0, soCurrent), pos);
    }
    EXPECT_EQ(r.Seek(-int64_t(data.size() - base) + pos, soEnd), pos);
  }
}

// The flag of a cut read holds until the next Read or Seek, also when that next Read is a
// single byte that the inline path would otherwise serve.
TEST(IEBufferedReadStream, OverPositionAfterACutReadAndWhatClearsIt) {
  const std::string data = Pattern(100, 2);
  auto mem = Mem(data);
  TIEBufferedReadStream r(*mem, 64, false);
  uint8_t b = 0;
  r.Seek(90, soBeginning);
  int32_t got = 0;
  EXPECT_EQ(ReadN(r, 20, &got), data.substr(90));
  EXPECT_TRUE(r.OverPosition());
  EXPECT_EQ(r.Read(&b, 1), 0);
  EXPECT_TRUE(r.OverPosition());
  // Back into the buffered window: single bytes read again and the flag is clear.
  EXPECT_EQ(r.Seek(70, soBeginning), 70);
  EXPECT_FALSE(r.OverPosition());
  ASSERT_EQ(r.Read(&b, 1), 1);
  EXPECT_EQ(char(b), data[70]);
  EXPECT_FALSE(r.OverPosition());
  // A cut read that still delivered bytes, then a single byte: nothing left, flag set.
  r.Seek(98, soBeginning);
  EXPECT_EQ(ReadN(r, 5, &got), data.substr(98));
  EXPECT_EQ(got, 2);
  EXPECT_EQ(r.Read(&b, 1), 0);
  EXPECT_TRUE(r.OverPosition());
  // A seek to the very end sets it, one byte back clears it.
  EXPECT_EQ(r.Seek(0, soEnd), 100);
  EXPECT_TRUE(r.OverPosition());
  EXPECT_EQ(r.Read(&b, 1), 0);
  EXPECT_EQ(r.Seek(-1, soCurrent), 99);
  EXPECT_FALSE(r.OverPosition());
  ASSERT_EQ(r.Read(&b, 1), 1);
  EXPECT_EQ(char(b), data[99]);
  EXPECT_FALSE(r.OverPosition());

  // A wrapped stream that stops early: the single byte after the cut stays refused until
  // a seek brings the reader back to delivered data.
  const std::string part = Pattern(40, 9);
  TShortReadStream src(part, 100, INT32_MAX);
  TIEBufferedReadStream s(src, 32, false);
  std::string buf(60, '\0');
  EXPECT_EQ(s.Read(buf.data(), 60), 40);
  EXPECT_TRUE(s.OverPosition());
  EXPECT_EQ(s.Read(&b, 1), 0);
  EXPECT_TRUE(s.OverPosition());
  EXPECT_EQ(s.Seek(35, soBeginning), 35);
  ASSERT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(char(b), part[35]);
  EXPECT_FALSE(s.OverPosition());
}

TEST(IEBufferedReadStream, SingleByteReadsLeaveTheWrappedStreamAtTheLogicalPosition) {
  const std::string data = Pattern(500, 4);
  auto mem = Mem(data);
  mem->SetPosition(50);
  {
    TIEBufferedReadStream r(*mem, 32, true);
    uint8_t b = 0;
    for (int i = 0; i < 77; ++i) ASSERT_EQ(r.Read(&b, 1), 1);
    EXPECT_EQ(char(b), data[50 + 76]);
    EXPECT_EQ(r.GetPosition(), 77);
  }
  EXPECT_EQ(mem->GetPosition(), 50 + 77);
}

TEST(IEBufferedWriteStream, FourByteBufferPassesFullBuffersThenTheRest) {
  for (bool viaDestroy : {false, true}) {
    TRecordingStream dest;
    {
      TIEBufferedWriteStream w(dest, 4);
      EXPECT_EQ(w.Write("0123456789", 10), 10);
      EXPECT_EQ(dest.Writes, (std::vector<int32_t>{4, 4}));
      if (!viaDestroy) {
        EXPECT_EQ(w.Seek(0, soCurrent), 10);
        EXPECT_EQ(dest.Writes, (std::vector<int32_t>{4, 4, 2}));
      }
      EXPECT_THROW(w.Read(nullptr, 1), EIEException);
    }
    EXPECT_EQ(dest.Writes, (std::vector<int32_t>{4, 4, 2}));
    EXPECT_EQ(dest.Bytes(), "0123456789");
  }
}

TEST(IEBufferedWriteStream, AShortWriteOfTheWrappedStreamReachesTheCaller) {
  TRecordingStream disk(5);  // room for 5 bytes only
  std::atomic<bool> aborting{false};
  {
    TIEBufferedWriteStream w(disk, 4);
    SafeStreamWrite(w, aborting, "0123", 4);  // fills and passes the first 4 bytes
    EXPECT_FALSE(aborting.load());
    SafeStreamWrite(w, aborting, "4567", 4);  // the wrapped stream takes 1 of these 4
    EXPECT_TRUE(aborting.load());
    EXPECT_TRUE(w.Failed());
    aborting = false;
    SafeStreamWrite(w, aborting, "89", 2);  // later writes report the loss too
    EXPECT_TRUE(aborting.load());
  }
  EXPECT_EQ(disk.Bytes(), "01234");
}

TEST(IEWideFileStream, CreatesTruncatesOpensAndReportsFailures) {
  testsupport::TempDir dir;
  const std::string name = dir.File("a.bin");
  testsupport::WriteFile(name, "old contents");
  {
    TIEWideFileStream f(name, fmCreate);
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.Write("new", 3), 3);
    EXPECT_EQ(f.FileName(), name);
  }
  EXPECT_EQ(testsupport::ReadFile(name), "new");
  {
    // The create mode with a share flag is not the create mode: it opens for reading.
    TIEWideFileStream f(name, 0xFF10);
    EXPECT_EQ(ReadN(f, 10), "new");
    EXPECT_EQ(f.Write("x", 1), 0);
  }
  const std::string missing = dir.File("missing.bin");
  try {
    TIEWideFileStream f(missing, fmOpenRead | fmShareDenyWrite);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  // Relative names are reported absolute.
  try {
    TIEWideFileStream f("no-such-dir-xyz/f.bin", fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + (std::filesystem::current_path() / "no-such-dir-xyz/f.bin").string() +
                               "\". No such file or directory");
  }
  EXPECT_THROW(TIEWideFileStream(name, 3), EFOpenError);     // no such access mode
  EXPECT_THROW(TIEWideFileStream(name, 0x50), EFOpenError);  // no such share mode
  EXPECT_THROW(TIEWideFileStream(dir.Path().string(), fmOpenRead), EFOpenError);
}

TEST(IEMemStream, ReadsCallerMemoryAndIgnoresWrites) {
  const char data[] = "abcdef";
  TIEMemStream m(data, 6);
  EXPECT_EQ(m.Write("xy", 2), 0);
  m.SetSize(100);
  EXPECT_EQ(m.GetSize(), 6);
  EXPECT_EQ(ReadN(m, 10), "abcdef");
}

TEST(IEStreamRoutines, ByteOrderReadsAndAlignment) {
  auto mem = Mem(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
  EXPECT_EQ(StreamReadWord(*mem, false), 0x0201);
  EXPECT_EQ(StreamReadWord(*mem, true), 0x0304);
  mem->SetPosition(0);
  EXPECT_EQ(StreamReadDWord(*mem, true), 0x01020304u);
  mem->SetPosition(1);
  EXPECT_EQ(StreamReadQWord(*mem, false), 0x0908070605040302ull);
  EXPECT_EQ(StreamReadWord(*mem, false), 0);  // nothing left: zero, not garbage

  TRecordingStream out;
  std::atomic<bool> aborting{false};
  out.Write("abc", 3);
  EXPECT_EQ(AlignStreamToWord(out, aborting), 4);
  EXPECT_EQ(AlignStreamToWord(out, aborting), 4);
  EXPECT_EQ(out.Bytes(), std::string("abc\0", 4));
  TRecordingStream full(3);
  full.Write("abc", 3);
  AlignStreamToWord(full, aborting);
  EXPECT_TRUE(aborting.load());

  TRecordingStream lines;
  WriteTextLineToStream(lines, "ab");
  WriteLineToStream(lines, "cd");
  WriteByteToStream(lines, 'e');
  EXPECT_EQ(lines.Bytes(), "ab\r\ncd\r\ne");
  EXPECT_EQ(lines.Writes, (std::vector<int32_t>{2, 2, 4, 1}));
}

TEST(IEStreamRoutines, LengthPrefixedStringsRoundTripAndRefuseCountsBeyondTheStream) {
  TMemoryStream s;
  WriteAnsiStringToStream(s, "hello");
  WriteWideStringToStream(s, "Grüße");
  TStringList list;
  list.Add("eins");
  list.Add("zwei ä");
  WriteStringListToStream(s, list);
  EXPECT_EQ(s.GetSize(), 4 + 5 + 4 + 10 + 4 + (4 + 4) + (4 + 6));
  s.SetPosition(0);
  std::string a, w;
  EXPECT_TRUE(ReadAnsiStringFromStream(s, a));
  EXPECT_TRUE(ReadWideStringFromStream(s, w));
  TStringList back;
  EXPECT_TRUE(ReadStringListFromStream(s, back));
  EXPECT_EQ(a, "hello");
  EXPECT_EQ(w, "Grüße");
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Get(1), "zwei ä");

  for (int32_t count : {-1, 1000000, 0x7FFFFFFF}) {
    TMemoryStream bad;
    bad.Write(&count, 4);
    bad.Write("abc", 3);
    bad.SetPosition(0);
    std::string out = "x";
    EXPECT_FALSE(ReadAnsiStringFromStream(bad, out)) << count;
    EXPECT_TRUE(out.empty());
    bad.SetPosition(0);
    EXPECT_FALSE(ReadWideStringFromStream(bad, out)) << count;
    bad.SetPosition(0);
    TStringList l;
    EXPECT_FALSE(ReadStringListFromStream(bad, l)) << count;
  }
}

TEST(IEStreamRoutines, CopyStreamDataCopiesTheWholeSourceForCountZeroAndClampsLargeCounts) {
  const std::string data = Pattern(300000);
  auto src = Mem(data);
  src->SetPosition(1234);
  TMemoryStream dst;
  EXPECT_EQ(CopyStreamData(dst, *src, 0), 300000);
  EXPECT_EQ(MemBytes(dst), data);
  src->SetPosition(299990);
  TMemoryStream dst2;
  EXPECT_EQ(CopyStreamData(dst2, *src, 1000), 10);
  EXPECT_EQ(MemBytes(dst2), data.substr(299990));
}

}  // namespace ie_streams_test
