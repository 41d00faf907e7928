// DXF import: hand-written drawings for the mapping's edge cases and the bad input the reader
// must refuse or survive, the objects it adds to the store, and random drawings written by an
// independent Python model (vect_geometry_oracle.py) with its numpy mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "imaging/view/IEVectDXF.h"
#include "imaging/view/IEVectObjects.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_vect_dxf_test {

using namespace imagingtest;

namespace {

// Arc angles are expected in radians, while the group 50 and 51 values in the drawings are
// degrees.
constexpr double kPi = 3.14159265358979323846;

// Group code / value pairs joined by LF.
std::string Pairs(std::initializer_list<std::pair<const char*, const char*>> p) {
  std::string s;
  // The LF after each value lets fragments be joined with plain +, so a header, a section and its
  // entities form one text.
  for (const auto& [c, v] : p) s += std::string(c) + "\n" + v + "\n";
  return s;
}

// These extents map drawing units one to one onto a 1001 pixel bitmap: x 1000 lands on pixel 1000,
// the last one. On 501 pixels the factor is 500/1000, so 1000 lands on 500.
const std::string kHeader1000 = Pairs({{"0", "SECTION"}, {"2", "HEADER"}, {"9", "$EXTMIN"}, {"10", "0"}, {"20", "0"},
                                       {"9", "$EXTMAX"}, {"10", "1000"}, {"20", "1000"}, {"0", "ENDSEC"}});
// Leaves the section open, so entity fragments can follow directly. Cases that omit kEnd stop at
// the end of the text inside the section, which must be accepted as long as the last entity is
// complete.
const std::string kEntities = Pairs({{"0", "SECTION"}, {"2", "ENTITIES"}});
const std::string kEnd = Pairs({{"0", "ENDSEC"}, {"0", "EOF"}});

// Flattens the primitives into one string, so a single comparison covers count, order, kind and
// box. Arc angles are left out because they need a tolerance; ArcAngles checks them separately.
std::string Describe(const std::vector<TIEDXFPrimitive>& v) {
  std::ostringstream o;
  for (const auto& p : v) o << int(p.Kind) << ' ' << p.x1 << ' ' << p.y1 << ' ' << p.x2 << ' ' << p.y2 << ';';
  return o.str();
}

}  // namespace

// Each row is parsed on its own, and both the return value and the primitives are compared. A
// false result does not imply an empty list: primitives completed before the bad input stay in it.
TEST(IEVectDXF, MappingEdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    // Bitmap size in pixels. The largest coordinate is one less, hence 1001 for extents of 1000.
    int32_t w, h;
    bool ok;
    std::string want;  // kind x1 y1 x2 y2; per object
  };
  // The diagonal from bottom left to top right. Drawing y grows upwards and bitmap y downwards, so
  // at 1001 x 1001 it becomes (0, 1000) to (1000, 0).
  const std::string line = Pairs({{"0", "LINE"}, {"10", "0"}, {"20", "0"}, {"11", "1000"}, {"21", "1000"}});
  // Centre 500 with radius 100 gives the box 400 to 600 on both axes; being centred, it looks the
  // same after the vertical flip.
  const std::string circle = Pairs({{"0", "CIRCLE"}, {"10", "500"}, {"20", "500"}, {"40", "100"}});
  // Rows without a header rely on the default extents. In the row with other entities, the text
  // LINE stands under code 1, so it must be taken as content and not start an entity. The NaN and
  // missing-value rows put a good entity first, to show that it survives the failure. A missing
  // code before the next entity is tolerated, whereas text ending in the middle of an entity is an
  // error.
  const Case cases[] = {
      {"line turned upside down", kHeader1000 + kEntities + line + kEnd, 1001, 1001, true, "1 0 1000 1000 0;"},
      {"circle box", kHeader1000 + kEntities + circle + kEnd, 1001, 1001, true, "3 400 400 600 600;"},
      {"no header: extents 0..1000", kEntities + line + kEnd, 1001, 1001, true, "1 0 1000 1000 0;"},
      {"CR LF and padded codes",
       "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n  0\r\nLINE\r\n 10\r\n0.0\r\n 20\r\n0\r\n 11\r\n1000\r\n 21\r\n1e3\r\n", 1001,
       1001, true, "1 0 1000 1000 0;"},
      {"half-size bitmap", kHeader1000 + kEntities + line + kEnd, 501, 501, true, "1 0 500 500 0;"},
      {"other entities create nothing",
       kEntities +
           Pairs({{"0", "POLYLINE"}, {"10", "1"}, {"20", "1"}, {"0", "LWPOLYLINE"}, {"10", "1"}, {"20", "2"},
                  {"0", "TEXT"}, {"10", "1"}, {"20", "1"}, {"1", "LINE"}, {"0", "INSERT"}, {"10", "5"}, {"20", "5"}}) +
           kEnd,
       1001, 1001, true, ""},
      {"entities outside ENTITIES are skipped", Pairs({{"0", "SECTION"}, {"2", "BLOCKS"}}) + line + kEnd, 1001, 1001,
       true, ""},
      {"SECTION without name code leaves no section", Pairs({{"0", "SECTION"}, {"5", "ENTITIES"}}) + line, 1001, 1001,
       true, ""},
      {"first occurrence of a code wins",
       kEntities + Pairs({{"0", "LINE"}, {"10", "0"}, {"10", "7"}, {"20", "0"}, {"11", "1000"}, {"21", "1000"}}), 1001,
       1001, true, "1 0 1000 1000 0;"},
      {"zero bitmap collapses to the corner", kHeader1000 + kEntities + line + circle, 0, 0, true,
       "1 0 0 0 0;3 0 0 0 0;"},
      // An entity without its last code is dropped where the next entity starts, which is
      // then read whole.
      {"missing code does not eat the next entity",
       kHeader1000 + kEntities + Pairs({{"0", "LINE"}, {"10", "0"}, {"20", "0"}, {"11", "5"}}) + circle + line + kEnd,
       1001, 1001, true, "3 400 400 600 600;1 0 1000 1000 0;"},
      {"decimal comma", kEntities + Pairs({{"0", "LINE"}, {"10", "0,5"}, {"20", "0"}, {"11", "1"}, {"21", "1"}}), 1001,
       1001, false, ""},
      {"NaN", kEntities + circle + Pairs({{"0", "LINE"}, {"10", "nan"}, {"20", "0"}, {"11", "1"}, {"21", "1"}}), 1001,
       1001, false, "3 400 400 600 600;"},
      {"infinity", kEntities + Pairs({{"0", "CIRCLE"}, {"10", "inf"}, {"20", "0"}, {"40", "1"}}), 1001, 1001, false, ""},
      {"1e308 maps outside int32",
       kEntities + Pairs({{"0", "LINE"}, {"10", "1e308"}, {"20", "0"}, {"11", "1"}, {"21", "1"}}), 1001, 1001, false,
       ""},
      {"EXTMAX below EXTMIN",
       Pairs({{"0", "SECTION"}, {"2", "HEADER"}, {"9", "$EXTMIN"}, {"10", "10"}, {"20", "10"}, {"9", "$EXTMAX"},
              {"10", "-500"}, {"20", "-500"}}) + kEntities + line,
       1001, 1001, false, ""},
      {"truncated inside an entity", kEntities + "0\nLINE\n10\n0\n20\n", 1001, 1001, false, ""},
      {"code without value", kEntities + line + "0", 1001, 1001, false, "1 0 1000 1000 0;"},
      {"over-long line", kEntities + "0\n" + std::string(IEDXFMaxLine + 10, 'L') + "\n", 1001, 1001, false, ""},
      {"empty text", "", 10, 10, true, ""},
  };
  for (const Case& c : cases) {
    // A fresh list for each row, so nothing carries over from the row before.
    std::vector<TIEDXFPrimitive> got;
    EXPECT_EQ(ParseDXF(c.text.data(), c.text.size(), c.w, c.h, got), c.ok) << c.name;
    EXPECT_EQ(Describe(got), c.want) << c.name;
  }
}

// Angles are mirrored along with the y axis: the expected value is 2 pi minus the angle in
// radians.
TEST(IEVectDXF, ArcAngles) {
  struct Case {
    const char *start, *end;
    double a1, a2;
  };
  // End 90 gives 2 pi - pi/2 = 1.5 pi. Start -45 gives 2.25 pi, so results are not wrapped into a
  // single turn.
  const Case cases[] = {{"0", "90", 2 * kPi, 1.5 * kPi}, {"180", "360", kPi, 0}, {"-45", "45.5", 2.25 * kPi, 2 * kPi - 45.5 * kPi / 180}};
  for (const Case& c : cases) {
    const std::string t = kHeader1000 + kEntities +
                          Pairs({{"0", "ARC"}, {"10", "500"}, {"20", "500"}, {"40", "100"}, {"50", c.start}, {"51", c.end}});
    std::vector<TIEDXFPrimitive> got;
    ASSERT_TRUE(ParseDXF(t.data(), t.size(), 1001, 1001, got)) << c.start;
    // Must stop the test here on a mismatch, since got[0] is read below.
    ASSERT_EQ(got.size(), 1u);
    // The box is that of the whole circle, whatever part of it the arc covers.
    EXPECT_EQ(Describe(got), "4 400 400 600 600;");
    EXPECT_NEAR(got[0].a1, c.a1, 1e-12) << c.start;
    EXPECT_NEAR(got[0].a2, c.a2, 1e-12) << c.end;
  }
}

TEST(IEVectDXF, ImportAddsTemplateObjectsAndRepaints) {
  testsupport::TempDir dir;
  const std::string file = dir.File("a.dxf");
  // A failure in the middle keeps the objects read before it.
  testsupport::WriteFile(file, kHeader1000 + kEntities +
                                   Pairs({{"0", "LINE"}, {"10", "0"}, {"20", "0"}, {"11", "1000"}, {"21", "1000"},
                                          {"0", "ARC"}, {"10", "500"}, {"20", "500"}, {"40", "100"}, {"50", "0"},
                                          {"51", "90"}, {"0", "CIRCLE"}, {"10", "1;2"}}));
  TIEVectObjects store;
  int updates = 0;
  // Counts the store's change notifications; the import must raise them even when it fails.
  store.OnUpdate = [&] { ++updates; };
  // Pen width and end shape are set to values the import must not copy, colour and layer to values
  // it must.
  store.Template().PenColor = 0x123456;
  store.Template().PenWidth = 7;
  store.Template().EndShape = iesOUTARROW;
  store.Template().Layer = 3;
  // The circle's radius "1;2" is not a number, so the import fails after the line and the arc are
  // complete.
  EXPECT_FALSE(ImportDXF(store, file, 1001, 1001));
  ASSERT_EQ(store.ObjectsCount(), 2);
  EXPECT_GE(updates, 1);
  EXPECT_EQ(store.SelObjectsCount(), 0);
  const TIEVObject& l = store.GetObj(store.GetObjFromIndex(0));
  EXPECT_EQ(l.Kind, iekLINE);
  EXPECT_EQ((std::vector<int32_t>{l.x1, l.y1, l.x2, l.y2}), (std::vector<int32_t>{0, 1000, 1000, 0}));
  EXPECT_EQ(l.PenColor, TColor(0x123456));
  EXPECT_EQ(l.Layer, 3);
  // Width and end shape are fixed by the import, not taken from the template's 7 and iesOUTARROW.
  EXPECT_EQ(l.PenWidth, 1);
  EXPECT_EQ(l.EndShape, iesNONE);
  const TIEVObject& a = store.GetObj(store.GetObjFromIndex(1));
  EXPECT_EQ(a.Kind, iekARC);
  EXPECT_DOUBLE_EQ(a.a2, 1.5 * kPi);
  // The template itself is untouched.
  EXPECT_EQ(store.Template().PenWidth, 7);

  updates = 0;
  EXPECT_FALSE(ImportDXF(store, dir.File("missing.dxf"), 100, 100));
  // A file that cannot be opened still gives exactly one notification and leaves the earlier
  // objects in place.
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(store.ObjectsCount(), 2);
}

TEST(IEVectDXF, HugeLineInFileIsRefusedWithoutReadingItWhole) {
  testsupport::TempDir dir;
  const std::string file = dir.File("long.dxf");
  // The long line is the value of a code 0, where an unknown entity name would simply be skipped,
  // so the refusal has to come from its length.
  testsupport::WriteFile(file, kEntities + "0\n" + std::string(10'000'000, '7') + "\n");
  TIEVectObjects store;
  EXPECT_FALSE(ImportDXF(store, file, 100, 100));
  EXPECT_EQ(store.ObjectsCount(), 0);
}

TEST(IEVectDXF, RandomDrawingsAgainstPythonModel) {
  testsupport::TempDir dir;
  for (int seed : {1, 2, 3}) {
    int status = 0;
    const std::string out =
        RunCommand(testsupport::Python() + " " + (testsupport::SourceDir() / "tests/imaging/vect_geometry_oracle.py").string() +
                       " dxf " + dir.Path().string() + " " + std::to_string(seed),
                   status);
    ASSERT_EQ(status, 0);
    std::istringstream in(out);
    std::string word, file;
    int32_t w = 0, h = 0;
    std::vector<std::string> want;
    // Imports the drawing named by file and compares it with the lines gathered in want. A failed
    // ASSERT leaves only this lambda, so the remaining drawings are still checked.
    auto check = [&] {
      if (file.empty()) return;
      TIEVectObjects store;
      ASSERT_TRUE(ImportDXF(store, file, w, h)) << file;
      ASSERT_EQ(size_t(store.ObjectsCount()), want.size()) << file;
      for (size_t i = 0; i < want.size(); ++i) {
        const TIEVObject& o = store.GetObj(store.GetObjFromIndex(int32_t(i)));
        std::ostringstream g;
        g << int(o.Kind) << ' ' << o.x1 << ' ' << o.y1 << ' ' << o.x2 << ' ' << o.y2;
        std::istringstream ws(want[i]);
        int kind;
        int32_t x1, y1, x2, y2;
        ws >> kind >> x1 >> y1 >> x2 >> y2;
        std::ostringstream e;
        // Printing the parsed numbers again drops the angles and any spacing differences before
        // the text comparison.
        e << kind << ' ' << x1 << ' ' << y1 << ' ' << x2 << ' ' << y2;
        EXPECT_EQ(g.str(), e.str()) << file << " object " << i;
        double a1, a2;
        // Succeeds only on lines that carry two more numbers, so objects without angles skip this
        // part.
        if (ws >> a1 >> a2) {
          EXPECT_NEAR(o.a1, a1, 1e-8) << file;
          EXPECT_NEAR(o.a2, a2, 1e-8) << file;
        }
      }
    };
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      ls >> word;
      if (word == "file" || word == "end") {
        // Runs before the new name and size are read, because file, w and h still describe the
        // drawing whose objects were just collected. The first call finds file empty and returns;
        // the "end" line triggers the check of the last drawing.
        check();
        want.clear();
        if (word == "file") ls >> file >> w >> h;
      } else {
        want.push_back(line);
      }
    }
    // Without this, output that names no drawing would pass with nothing compared.
    EXPECT_FALSE(file.empty());
  }
}

}  // namespace ie_vect_dxf_test
