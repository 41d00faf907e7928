/*
 * Checks how unit values convert between units, share their storage and travel through a stream.
 * The value tests build a TUnitValue on one of the shared unit systems and read it back through
 * Convert, whose result reports failure, or ConvertDef, which returns the caller's fallback, here
 * -1. The stream tests save into a TMemDNF and let a separate Python script print the bytes, so
 * that a mistake shared by saving and loading still shows. Chunk and Record build the same layout
 * by hand, so that the loading test can spoil one field at a time.
 */
#include "raster/PixelUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/DNFStreamImp.h"
#include "framework/StreamImp.h"
#include "tests/support/TestSupport.h"

namespace pixel_units_test {

namespace {

const TPixelUnitSystems& U() { return PixelUnitSystems(); }

TEST(PixelUnits, PixelsScaleWithTheResolution) {
  const TUnitValue v = TUnitValue::Create(U().LengthWithPixel, 300, utPixel, 300);
  EXPECT_FLOAT_EQ(v.ConvertDef(utPixel, 150, -1), 150);
  // The stored reference decides here: 300 pixels at 300 per inch are one inch, 2.54 cm, whatever
  // reference the caller passes for the target.
  for (float ref : {1.f, 96.f, 300.f}) EXPECT_NEAR(v.ConvertDef(utCentimeter, ref, -1), 2.54, 1e-5) << ref;
  EXPECT_FLOAT_EQ(TUnitValue::Create(U().LengthWithPixel, 1, utInch, 0).ConvertDef(utPixel, 96, -1), 96);
  int32_t i = 0;
  EXPECT_TRUE(TUnitValue::Create(U().LengthWithPixel, 2.5f, utPixel, 72).Convert(utPixel, 72, i));
  EXPECT_EQ(i, 2) << "halves to even";
  EXPECT_FLOAT_EQ(TUnitValue::Create(U().Length, 1, utInch, 0).ConvertDef(utMillimeter, 0, -1), 25.4f);
  EXPECT_FLOAT_EQ(TUnitValue::Create(U().Length, 5, utMillimeter, 0).ConvertDef(utCentimeter, 0, -1), 0.5f);
}

TEST(PixelUnits, ZeroOrNonFiniteReferencesFail) {
  const float bad[] = {0.f, NAN, INFINITY, -INFINITY};
  for (float ref : bad) {
    // The stored reference is the bad one here, so even pixel to pixel fails: the value must first
    // become a length. The 7 in out shows that a failed Convert leaves its output alone.
    const TUnitValue px = TUnitValue::Create(U().LengthWithPixel, 300, utPixel, ref);
    float out = 7;
    EXPECT_FALSE(px.Convert(utCentimeter, 0, out)) << ref;
    EXPECT_FALSE(px.Convert(utPixel, 150, out)) << ref;
    EXPECT_EQ(out, 7);
    // Centimetres need no reference of their own, so the 0 stored here is harmless; now the
    // target's reference is the bad one.
    const TUnitValue cm = TUnitValue::Create(U().LengthWithPixel, 2, utCentimeter, 0);
    EXPECT_FALSE(cm.Convert(utPixel, ref, out)) << ref;
  }
  float out;
  // Both inputs are finite, but 3e38 inches times 3e38 pixels per inch exceeds the largest float
  // (about 3.4e38), and that must be a failure, not an infinity.
  EXPECT_FALSE(TUnitValue::Create(U().LengthWithPixel, 3e38f, utInch, 0).Convert(utPixel, 3e38f, out));
}

TEST(PixelUnits, EachGroupKeepsItsOwnValue) {
  TUnitValue v = TUnitValue::Create(U().LengthWithPixelAndDefaultPercentAndPixelConversion, 2, utCentimeter, 0);
  // The last argument makes the percent group current. The length group keeps its 2 cm, so each
  // ConvertDef below answers from the group its target unit belongs to.
  v.SetStoredValue(50, 0, utPercent, true);
  EXPECT_EQ(v.CurrentUnit(), utPercent);
  EXPECT_FLOAT_EQ(v.ConvertDef(utCentimeter, 0, -1), 2);
  EXPECT_FLOAT_EQ(v.ConvertDef(utPercent, 0, -1), 50);
  TUnitValue w;
  ASSERT_TRUE(v.Convert(utMillimeter, 0, w));
  EXPECT_EQ(w.CurrentUnit(), utMillimeter);
  EXPECT_FLOAT_EQ(w.CurrentValue(), 20);
  EXPECT_FLOAT_EQ(v.CurrentValue(), 50) << "the source is untouched";
  // Copies share storage until one changes.
  TUnitValue copy = v;
  EXPECT_TRUE(copy.FStorage.SharesWith(v.FStorage));
  // Writing has to detach the copy first, otherwise the 75 would also appear in v.
  copy.SetValue(75);
  EXPECT_FALSE(copy.FStorage.SharesWith(v.FStorage));
  EXPECT_FLOAT_EQ(v.CurrentValue(), 50);
  EXPECT_FLOAT_EQ((v * 2).CurrentValue(), 100);
  EXPECT_FLOAT_EQ((v - 60).Abs().CurrentValue(), 10);
  // In place, the current group moves from percent to length: the result is the 2 cm as 20 mm, and
  // the 50 percent plays no part in it.
  EXPECT_TRUE(v.ConvertInplace(utMillimeter, 0));
  EXPECT_FLOAT_EQ(v.CurrentValue(), 20);
}

TEST(PixelUnits, RelativeAbsolutePixelsAnswerOnlyAtTheirReference) {
  const TUnitValue v =
      TUnitValue::Create(U().LengthWithDefaultPixelAndDefaultPercentConversion, 40, utPixelNonConv, 300);
  EXPECT_FLOAT_EQ(v.ConvertDef(utPixelNonConv, 300, -1), 40);
  EXPECT_FLOAT_EQ(v.ConvertDef(utPixelNonConv, 150, -1), -1);
  const TUnitValue a =
      TUnitValue::Create(U().LengthWithDefaultPercentConversionAndAbsPixel, 40, utPixelNonConv, 300);
  EXPECT_FLOAT_EQ(a.ConvertDef(utPixelNonConv, 150, -1), 40) << "not relative: any reference";
}

TEST(PixelUnits, AnglesAndUndeclaredUnits) {
  const TUnitValue deg = TUnitValue::Create(U().Angle, 180, utDegree, 0);
  EXPECT_FLOAT_EQ(deg.ConvertDef(utRad, 0, -1), float(M_PI));
  EXPECT_FLOAT_EQ(deg.ConvertDef(utCycles, 0, -1), 0.5f);
  EXPECT_FLOAT_EQ(TUnitValue::Create(U().Angle, 0.25f, utCycles, 0).ConvertDef(utDegree, 0, -1), 90);
  const TUnitValue skew = TUnitValue::Create(U().LengthWithPixelAbsPixelAndAngle, 90, utDegree, 0);
  EXPECT_FLOAT_EQ(skew.ConvertDef(utRad, 0, -1), float(M_PI / 2));
  EXPECT_FLOAT_EQ(TUnitValue::Create(U().Percent, 30, utPercent, 0).ConvertDef(utPercent, 0, -1), 30);
  const TPixelUnitSystems& s = U();
  // Runs through the unit systems to show that none of them answers for metres or DPI, even with a
  // usable reference of 1.
  for (const IPtr<IUnitSystem>& sys :
       {s.Angle, s.Percent, s.Length, s.LengthWithPixel, s.LengthWithDefaultPercentConversion,
        s.LengthWithPixelAndDefaultPercentConversion, s.LengthWithDefaultPixelAndDefaultPercentConversion,
        s.LengthWithPixelAndDefaultPercentAndPixelConversion, s.LengthWithDefaultPercentConversionAndAbsPixel,
        s.LengthWithPixelAbsPixelAndAngle}) {
    const TUnitValue v = TUnitValue::Create(sys);
    EXPECT_EQ(v.FCurrentValue, 0);
    float out;
    EXPECT_FALSE(v.Convert(utMeter, 1, out));
    EXPECT_FALSE(v.Convert(utDPI, 1, out));
  }
  IPtr<IUnitDeclarations> d;
  s.Length->GetUnitDeclarations(d);
  TUnitDeclaration inch;
  ASSERT_TRUE(d->GetByType(utInch, inch));
  EXPECT_EQ(inch.Short, "\"");
  EXPECT_FALSE(d->GetByIndex(3, inch));
  EXPECT_FALSE(d->GetByIndex(-1, inch));
}

// A DNF stream over memory without a file header.
struct TMemDNF {
  TMemDNF() {
    Mem = IPtr<IMemoryStream>(New<TMemoryStreamImp>());
    Dnf = Supports<IDNFStream>(TIDNFStreamCreator().CreateInterface());
    Dnf->SetBaseStream(IPtr<IStream>(Mem), ssSimpleStream);
  }
  // Reading leaves the memory stream at its end, so a test that loads through Dnf afterwards has
  // to seek to 0 first.
  std::string Bytes() {
    std::string s(size_t(Mem->GetSize()), '\0');
    Mem->SetPosition(0);
    Mem->ReadBuffer(s.data(), int64_t(s.size()));
    return s;
  }
  // Emptying the stream first keeps no tail of longer, earlier contents. The final seek is needed
  // because the write ends behind the data.
  void Load(const std::string& Bytes) {
    Mem->SetSize(0);
    Mem->SetPosition(0);
    Mem->WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    Dnf->Seek(0);
  }
  IPtr<IMemoryStream> Mem;
  IPtr<IDNFStream> Dnf;
};

// Hands the bytes to the script as a file and returns what it prints. Kind selects the layout to
// expect: "value", "rect" or "size". If the process cannot be started the result is empty, which
// no caller expects.
std::string PythonRead(const std::string& Bytes, const char* Kind) {
  testsupport::TempDir dir;
  const std::string file = dir.File("chunk.bin");
  testsupport::WriteFile(file, Bytes);
  const std::string cmd = testsupport::Python() + " " +
                          (testsupport::SourceDir() / "tests/raster/oracle/unit_value_reader.py").string() + " " +
                          file + " " + Kind;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // A non-zero exit status spoils the text, so a script that prints the right lines and then
    // fails does not pass.
    if (pclose(p) != 0) out += "FAILED";
  }
  return out;
}

TEST(PixelUnitsStream, SubChunksReadByAnIndependentReader) {
  {
    TMemDNF m;
    ASSERT_TRUE(TUnitValue::Create(U().LengthWithPixel).SaveToStream(m.Dnf));
    // 24 bytes are a 12-byte header (total length, index of the current group, length of the
    // records) and one 12-byte record. The script prints the header fields in that order, then
    // each record's unit, three filler bytes, reference and value.
    EXPECT_EQ(m.Bytes().size(), 24u);
    EXPECT_EQ(PythonRead(m.Bytes(), "value"), "value 24 0 12\nrecord 0 000000 0 0\n");
  }
  {
    TMemDNF m;
    TUnitValue v = TUnitValue::Create(U().LengthWithDefaultPixelAndDefaultPercentConversion);
    ASSERT_TRUE(v.SaveToStream(m.Dnf));
    // Three groups take 12 + 3 * 12 = 48 bytes; groups that were never set are written too.
    EXPECT_EQ(m.Bytes().size(), 48u);
    v.SetStoredValue(12.5f, 0, utPercent, true);
    // With false the pixel group is filled but percent stays current, hence index 1 in the saved
    // header although this group was set last.
    v.SetStoredValue(640, 300, utPixelNonConv, false);
    TMemDNF n;
    ASSERT_TRUE(v.SaveToStream(n.Dnf));
    EXPECT_EQ(PythonRead(n.Bytes(), "value"),
              "value 48 1 36\nrecord 0 000000 0 0\nrecord 5 000000 0 12.5\nrecord 10 000000 300 640\n");
    // And back.
    TUnitValue back = TUnitValue::Create(U().LengthWithDefaultPixelAndDefaultPercentConversion);
    n.Dnf->Seek(0);
    ASSERT_TRUE(back.LoadFromStream(n.Dnf));
    EXPECT_EQ(back.CurrentUnit(), utPercent);
    EXPECT_FLOAT_EQ(back.ConvertDef(utPixelNonConv, 300, -1), 640);
  }
  {
    TMemDNF m;
    // A rectangle is saved as four values in a row with no header of its own, so the expected text
    // is one value's text four times.
    const TUnitValueRect r = TUnitValueRect::Empty(U().Percent, 5, utPercent, 0);
    ASSERT_TRUE(r.SaveToStream(m.Dnf));
    std::string expect = "";
    for (int i = 0; i < 4; ++i) expect += "value 24 0 12\nrecord 5 000000 0 5\n";
    EXPECT_EQ(PythonRead(m.Bytes(), "rect"), expect);
    TUnitValueRect back = TUnitValueRect::Empty(U().Percent, 0, utPercent, 0);
    m.Dnf->Seek(0);
    ASSERT_TRUE(back.LoadFromStream(m.Dnf));
    EXPECT_FLOAT_EQ(back.Bottom.CurrentValue(), 5);
    TMemDNF s;
    // The two values differ in unit and number, so writing them in the wrong order would show.
    const TUnitValueSize size = TUnitValueSize::Create(TUnitValue::Create(U().Angle, 1, utRad, 0),
                                                       TUnitValue::Create(U().Angle, 2, utCycles, 0));
    ASSERT_TRUE(size.SaveToStream(s.Dnf));
    EXPECT_EQ(PythonRead(s.Bytes(), "size"), "value 24 0 12\nrecord 8 000000 0 1\nvalue 24 0 12\nrecord 9 000000 0 2\n");
  }
}

// Builds a sub-chunk whose header may contradict its records: N is written as the records' length
// unchecked. Extra counts in the total length and adds that many zero bytes at the end.
std::string Chunk(int32_t Current, int32_t N, const std::string& Records, int32_t Extra = 0) {
  std::string s(12, '\0');
  const int32_t len = int32_t(12 + Records.size()) + Extra;
  std::memcpy(s.data(), &len, 4);
  std::memcpy(s.data() + 4, &Current, 4);
  std::memcpy(s.data() + 8, &N, 4);
  return s + Records + std::string(size_t(std::max(Extra, 0)), '\0');
}

// Lays out 12 bytes: the unit in byte 0, three zero bytes, the reference at 4 and the value at 8.
std::string Record(uint8_t Unit, float Ref, float Value) {
  std::string r(12, '\0');
  r[0] = char(Unit);
  std::memcpy(r.data() + 4, &Ref, 4);
  std::memcpy(r.data() + 8, &Value, 4);
  return r;
}

TEST(PixelUnitsStream, LoadRejectsWhatDoesNotFitTheUnitSystem) {
  const std::string two = Record(0, 0, 1) + Record(5, 0, 2);  // cm, percent
  struct {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"index past the groups", Chunk(2, 24, two)},
      {"negative index", Chunk(-1, 24, two)},
      {"length not whole records", Chunk(0, 23, two)},
      {"fewer records than groups", Chunk(0, 12, Record(0, 0, 1))},
      {"length beyond the sub-chunk", Chunk(0, 240, two)},
      {"negative length", Chunk(0, -12, two)},
      {"unit of another group", Chunk(0, 24, Record(5, 0, 1) + Record(0, 0, 2))},
      {"unit the system lacks", Chunk(0, 24, Record(7, 0, 1) + Record(5, 0, 2))},
      {"truncated", Chunk(0, 24, two).substr(0, 20)},
      {"nothing", std::string()},
  };
  for (auto& c : cases) {
    TMemDNF m;
    m.Load(c.Bytes);
    // No case contains 3 mm, so finding it unchanged proves that a refused load has not stored
    // part of what it read.
    TUnitValue v = TUnitValue::Create(U().LengthWithDefaultPercentConversion, 3, utMillimeter, 0);
    EXPECT_FALSE(v.LoadFromStream(m.Dnf)) << c.What;
    EXPECT_EQ(v.CurrentUnit(), utMillimeter) << c.What;
    EXPECT_FLOAT_EQ(v.CurrentValue(), 3) << c.What;
  }
  // Unread bytes at the end of the sub-chunk are skipped.
  TMemDNF m;
  // The first sub-chunk is 12 + 24 + 8 = 44 bytes long. The second load finds its header only if
  // the first one moved on to byte 44 instead of stopping after the records at 36. Index 1 then
  // selects the 2 percent, index 0 the 1 cm.
  m.Load(Chunk(1, 24, two, 8) + Chunk(0, 24, two));
  TUnitValue v = TUnitValue::Create(U().LengthWithDefaultPercentConversion);
  ASSERT_TRUE(v.LoadFromStream(m.Dnf));
  EXPECT_FLOAT_EQ(v.CurrentValue(), 2);
  ASSERT_TRUE(v.LoadFromStream(m.Dnf));
  EXPECT_FLOAT_EQ(v.CurrentValue(), 1);
}

}  // namespace

}  // namespace pixel_units_test
