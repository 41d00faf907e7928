// The image library's process-wide start and stop, seen from outside: the clipboard
// formats come up in step order, nesting counts, a stop brings the settings back to their
// defaults, a failing step leaves the count, and concurrent first starts run the list once.
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "imaging/core/proc/IEColorReduce.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/startup/IELibServices.h"
#include "imaging/core/startup/IEUIUnits.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEStaticInit.h"
#include "platform/Clipboard.h"
#include "platform/WindowCanvas.h"
#include "tests/support/TestSupport.h"

namespace ie_static_init_test {

// The library's start and stop are process-wide: these tests need a process in which it
// never ran. Each runs its body in a fresh copy of this program (InFreshProcess), so
// whatever the tests before it left behind in a whole-program run cannot show.

// Nothing has registered the formats yet. The order of the steps shows in what they leave
// behind: clipboard formats are numbered as registered.
TEST(IEStaticInit, StartupStepsRunInOrderAndNest) {
  testsupport::InFreshProcess([] {
    ASSERT_FALSE(IELibraryUp());
    EXPECT_EQ(Platform::FindClipboardFormat("IMAGING VECT"), 0u);
    EXPECT_EQ(IEGridPen(), nullptr);
    StaticInitialize();
    StaticInitialize();
    EXPECT_EQ(IELibraryStartCount(), 2);
    // Vector objects (step 4), processing (6) and text boxes (9) register in that order.
    const uint32_t vect = Platform::FindClipboardFormat("IMAGING VECT");
    const uint32_t raw = Platform::FindClipboardFormat("IMAGING RAW FORMAT");
    const uint32_t memo = Platform::FindClipboardFormat("IMAGING TEXTMEMO");
    EXPECT_NE(vect, 0u);
    EXPECT_LT(vect, raw);
    EXPECT_LT(raw, memo);
    EXPECT_EQ(IEVectClipboardFormat(), vect);
    EXPECT_EQ(IETextMemoClipboardFormat(), memo);
    ASSERT_NE(IEVectClassList(), nullptr);
    EXPECT_TRUE(IEVectClassList()->empty());
    ASSERT_NE(IEGridPen(), nullptr);
    // The pixel grid's pen inverts what it crosses, one pixel wide and solid.
    EXPECT_EQ(IEGridPen()->Mode, uint8_t(PlatformUI::pmNot));
    EXPECT_EQ(IEGridPen()->Style, 0);
    EXPECT_EQ(IEGridPen()->Width, 1);
    EXPECT_NE(FileFormatRegistry(), nullptr);
    EXPECT_GT(PresetFilterCount(), 0);
    EXPECT_FALSE(IEGetWord(msEnglish, 1).empty());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(IECosineTab[i], int32_t(std::nearbyint(64 - 64 * std::cos(i * 3.14159265358979323846 / 255)))) << i;

    // A setting changed while up; the first stop keeps the library up and its units too.
    GetIEGlobalSettings().EXIFInteroperabilityIndexUsage = ieiiNone;
    StaticFinalize();
    EXPECT_TRUE(IELibraryUp());
    EXPECT_NE(IEGridPen(), nullptr);
    EXPECT_NE(FileFormatRegistry(), nullptr);
    EXPECT_EQ(GetIEGlobalSettings().EXIFInteroperabilityIndexUsage, ieiiNone);
    // The last stop takes every unit down; settings come back at their defaults.
    StaticFinalize();
    EXPECT_FALSE(IELibraryUp());
    EXPECT_EQ(IEVectClassList(), nullptr);
    EXPECT_EQ(IEGridPen(), nullptr);
    EXPECT_EQ(FileFormatRegistry(), nullptr);
    EXPECT_EQ(PresetFilterCount(), 0);
    EXPECT_EQ(GetIEGlobalSettings().EXIFInteroperabilityIndexUsage, ieiiApplyAndReset);
    // A stop without a start does nothing.
    StaticFinalize();
    EXPECT_EQ(IELibraryStartCount(), 0);
    EXPECT_FALSE(IELibraryUp());
  });
}

TEST(IEStaticInit, FailingStepLeavesTheCount) {
  testsupport::InFreshProcess([] {
    ASSERT_FALSE(IELibraryUp());
    int failAt = 5;
    // The observer serves only to make a step fail.
    IESetStartupStepObserver([&](int32_t s) {
      if (s == failAt) throw std::runtime_error("step failed");
    });
    EXPECT_THROW(StaticInitialize(), std::runtime_error);
    EXPECT_EQ(IELibraryStartCount(), 0);
    EXPECT_FALSE(IELibraryUp());
    // The next start runs the whole list again: every unit is up.
    failAt = 0;
    StaticInitialize();
    EXPECT_EQ(IELibraryStartCount(), 1);
    EXPECT_NE(IEGridPen(), nullptr);
    EXPECT_NE(IEVectClassList(), nullptr);
    EXPECT_NE(FileFormatRegistry(), nullptr);
    EXPECT_GT(PresetFilterCount(), 0);
    // A failing stop has counted down; the library stays marked up, and the next start
    // brings it up again from the top.
    failAt = -7;
    EXPECT_THROW(StaticFinalize(), std::runtime_error);
    EXPECT_EQ(IELibraryStartCount(), 0);
    EXPECT_TRUE(IELibraryUp());
    failAt = 0;
    StaticInitialize();
    EXPECT_NE(IEGridPen(), nullptr);
    EXPECT_NE(FileFormatRegistry(), nullptr);
    StaticFinalize();
    EXPECT_FALSE(IELibraryUp());
    IESetStartupStepObserver(nullptr);
  });
}

TEST(IEStaticInit, ConcurrentFirstStartsRunTheListOnce) {
  testsupport::InFreshProcess([] {
    constexpr int Threads = 8;
    for (int round = 0; round < 100; ++round) {
      ASSERT_FALSE(IELibraryUp());
      const int32_t runs = IELibraryStartupRuns();
      std::barrier sync(Threads);
      std::vector<std::thread> pool;
      for (int t = 0; t < Threads; ++t)
        pool.emplace_back([&] {
          sync.arrive_and_wait();
          StaticInitialize();
        });
      for (auto& t : pool) t.join();
      ASSERT_EQ(IELibraryStartupRuns(), runs + 1) << "round " << round;
      ASSERT_EQ(IELibraryStartCount(), Threads) << "round " << round;
      pool.clear();
      for (int t = 0; t < Threads; ++t)
        pool.emplace_back([&] {
          sync.arrive_and_wait();
          StaticFinalize();
        });
      for (auto& t : pool) t.join();
      ASSERT_EQ(IELibraryStartCount(), 0);
    }
  });
}

TEST(IEStaticInit, GpsAnglesAndNearestPaletteEntry) {
  EXPECT_NEAR(DMSToDegrees("S", 33, 30, 36), -33.51, 1e-12);
  EXPECT_NEAR(DMSToDegrees("N", 33, 30, 36), 33.51, 1e-12);
  EXPECT_NEAR(DMSToDegrees("W", 1, 0, 0), -1, 1e-12);
  std::string ref;
  double d = 0, m = 0, s = 0;
  DegreesToDMS("SN", -33.51, ref, d, m, s);
  EXPECT_EQ(ref, "S");
  EXPECT_EQ(d, 33);
  EXPECT_EQ(m, 30);
  EXPECT_NEAR(s, 36, 1e-6);
  DegreesToDMS("WE", 12.25, ref, d, m, s);
  EXPECT_EQ(ref, "E");
  EXPECT_EQ(m, 15);
  DegreesToDMS("", -1, ref, d, m, s);  // no letters to pick from
  EXPECT_EQ(ref, "");

  const TRGB pal[6] = {MakeRGB(0, 0, 0), MakeRGB(255, 0, 0), MakeRGB(10, 20, 30), MakeRGB(9, 9, 9),
                       MakeRGB(255, 255, 255), MakeRGB(10, 20, 30)};
  EXPECT_EQ(NearestPaletteIndex(pal, 6, MakeRGB(10, 20, 30)), 2);
  EXPECT_EQ(NearestPaletteIndex(pal, 6, MakeRGB(250, 10, 10)), 1);
  EXPECT_EQ(NearestPaletteIndex(pal, 2, MakeRGB(10, 20, 30)), 0);
  EXPECT_EQ(NearestPaletteIndex(pal, 0, MakeRGB(255, 255, 255)), 0);
  EXPECT_FALSE(GesturesAvailable());
}

}  // namespace ie_static_init_test
