/*
 * Checks process-wide state of the imaging library: the settings singleton, the image size limits
 * read from the environment, and the table of interface words, along with the progress record that
 * codecs report through. The singleton tests destroy the object first, so that the next request
 * builds it with defaults whatever ran before. The limits test changes environment variables and
 * then resets the limits, and the word test goes through initialize, finalize and initialize
 * again. State outlives a test here, so these tests end by putting back what later ones in the
 * same process rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/IEInit.h"

namespace ie_settings_test {

// These tests make the settings anew, whose coder slots stay empty until the unit starts
// again: the tests after them in any order (the imaging view's playback among them) need
// the coders.
class IEGlobalSettings : public testing::Test {
 protected:
  // Runs after each test of this fixture, also when a fatal assertion has left the body early.
  void TearDown() override { InitializeImageIOUnit(); }
};

TEST_F(IEGlobalSettings, OneObjectUntilDestroyedThenFreshDefaults) {
  TIEImagingGlobalSettings::DestroySingletonInstance();
  TIEImagingGlobalSettings::DestroySingletonInstance();  // none: nothing happens
  auto& s = GetIEGlobalSettings();
  EXPECT_EQ(&s, &GetIEGlobalSettings());
  EXPECT_EQ(s.DefaultDPIX, 300);
  EXPECT_EQ(s.DefaultResampleFilter, rfFastLinear);
  EXPECT_EQ(s.PanZoomQualityFilter, rfNone);
  EXPECT_EQ(s.ObjectsTIFFTag, 40101);
  EXPECT_EQ(s.MsgLanguage(), msSystem);
  EXPECT_EQ(s.OpSys, ieosUnknown);
  EXPECT_FALSE(s.IsRemoteSession);
  EXPECT_EQ(s.MeasureUnits[ieuMETERS], "mt");
  EXPECT_EQ(s.MemoShortCuts[iesBACKCOLORSELECT], scCtrl | 'G');
  EXPECT_EQ(s.WordTransitionParams->FontName, "Arial");
  EXPECT_EQ(s.WordTransitionParams->Style, fsBold);
  s.DefaultDPIX = 72;
  s.SetMsgLanguage(msEnglish);
  EXPECT_EQ(GetIEGlobalSettings().DefaultDPIX, 72);
  // From here on `s` refers to a destroyed object, so the checks below ask for the settings again
  // instead of using it.
  TIEImagingGlobalSettings::DestroySingletonInstance();
  EXPECT_EQ(GetIEGlobalSettings().DefaultDPIX, 300);
  EXPECT_EQ(GetIEGlobalSettings().MsgLanguage(), msSystem);
}

TEST_F(IEGlobalSettings, GrayCoefficients) {
  TIEImagingGlobalSettings::DestroySingletonInstance();
  auto& s = GetIEGlobalSettings();
  // The three pure channels give 53, 181 and 20, which add up to 254, yet white gives 255. The
  // weighted sum is therefore brought to an integer after the addition; rounding channel by
  // channel would lose one level on white.
  EXPECT_EQ(s.GrayOf(255, 0, 0), 53);
  EXPECT_EQ(s.GrayOf(0, 255, 0), 181);
  EXPECT_EQ(s.GrayOf(0, 0, 255), 20);
  EXPECT_EQ(s.GrayOf(255, 255, 255), 255);
}

// Threads that ask for the settings at the same moment all get the one object.
TEST_F(IEGlobalSettings, CreatedOnceWhenManyThreadsAskFirst) {
  // Destroying the object at the top of each round makes the first request contended again, giving
  // a race twenty chances to show.
  for (int round = 0; round < 20; ++round) {
    TIEImagingGlobalSettings::DestroySingletonInstance();
    std::atomic<bool> go{false};
    std::vector<TIEImagingGlobalSettings*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        // Threads start at different times, so they spin here until the flag releases them
        // together.
        while (!go.load()) {
        }
        // Every thread writes its own slot of a vector sized beforehand, so no lock is needed. The
        // index is captured by value because the loop variable moves on.
        seen[size_t(i)] = &GetIEGlobalSettings();
      });
    go = true;
    for (auto& t : threads) t.join();
    // Equal pointers collapse in the set, so a size of 1 means all eight threads got the same
    // object. Reading the slots is sound because the joins come first.
    EXPECT_EQ(std::set<TIEImagingGlobalSettings*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], &GetIEGlobalSettings());
  }
}

TEST(TProgressRec, CounterFormReportsEachPercentOnceAndAbortIsSharedAcrossThreads) {
  std::vector<int32_t> reported;
  TProgressRec p;
  p.fOnProgress = [&](TObject*, int32_t per) { reported.push_back(per); };
  p.StartCounter(1000);
  for (int i = 0; i < 1000; ++i) p.StepCounter();
  // Fatal on a mismatch, since the loop below indexes a hundred entries. A thousand steps report 0
  // to 99, and 100 is not among them.
  ASSERT_EQ(reported.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(reported[size_t(i)], i);

  TProgressRec silent;
  // With no callback set, the counter still has to advance.
  silent.StartCounter(1000);
  for (int i = 0; i < 1000; ++i) silent.StepCounter();
  EXPECT_EQ(silent.val, 1000);

  std::vector<int32_t> factor;
  TProgressRec f;
  f.fOnProgress = [&](TObject*, int32_t per) { factor.push_back(per); };
  f.StartFactor(3);
  // Percentages are cut, not rounded: 2 of 3 is 66.67 and reports 66.
  for (int i = 1; i <= 3; ++i) f.ReportFactor(i);
  EXPECT_EQ(factor, (std::vector<int32_t>{33, 66, 100}));

  // A codec polling the flag sees the caller's abort from another thread.
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  // The record holds a pointer to the caller's flag, so the flag must outlive its use by the
  // record.
  rec.Aborting = &aborting;
  std::thread caller([&] { aborting.store(true); });
  int64_t units = 0;
  while (!rec.IsAborting()) ++units;
  caller.join();
  EXPECT_TRUE(aborting.load());
  static_assert(std::is_same_v<decltype(rec.Aborting), std::atomic<bool>*>);
  EXPECT_EQ(ioTIFF, 1);
  EXPECT_EQ(ioBMPRAW, 21);
  EXPECT_EQ(ioPSD, 24);
  EXPECT_EQ(ioALL, 27);
}

TEST(IEImageLimits, DefaultsEnvironmentAndChecks) {
  ::unsetenv("DN_MAX_IMAGE_PIXELS");
  ::unsetenv("DN_MAX_IMAGE_BYTES");
  // The reset follows each change of the environment, so that the limits are taken from the new
  // values.
  IEResetImageLimits();
  EXPECT_EQ(IEMaxImagePixels(), uint64_t(1) << 28);
  EXPECT_EQ(IEMaxImageBytes(), uint64_t(1) << 30);
  EXPECT_TRUE(IEImageSizeAllowed(16384, 16384, 32));   // 2^28 pixels, exactly 1 GiB
  // The 2^28 + 16384 pixels at one byte each stay far below 1 GiB, so the pixel limit alone
  // refuses this.
  EXPECT_FALSE(IEImageSizeAllowed(16385, 16384, 8));   // too many pixels
  // The pixel count is exactly at its limit, but 6 bytes per pixel make 1.5 GiB.
  EXPECT_FALSE(IEImageSizeAllowed(16384, 16384, 48));  // too many bytes
  // Nearly 2^62 pixels times 24 bits exceeds 64 bits; a product that wrapped around could pass as
  // small.
  EXPECT_FALSE(IEImageSizeAllowed(0x7FFFFFFF, 0x7FFFFFFF, 24));
  EXPECT_FALSE(IEImageSizeAllowed(0, 10, 24));
  EXPECT_FALSE(IEImageSizeAllowed(10, -1, 24));
  EXPECT_TRUE(IEImageBytesAllowed(1 << 30));
  EXPECT_FALSE(IEImageBytesAllowed((int64_t(1) << 30) + 1));

  ::setenv("DN_MAX_IMAGE_PIXELS", "1000", 1);
  ::setenv("DN_MAX_IMAGE_BYTES", "junk", 1);
  IEResetImageLimits();
  EXPECT_EQ(IEMaxImagePixels(), 1000u);
  // A value that is not a number leaves the default in force.
  EXPECT_EQ(IEMaxImageBytes(), uint64_t(1) << 30);
  EXPECT_FALSE(IEImageSizeAllowed(100, 11, 8));
  ::unsetenv("DN_MAX_IMAGE_PIXELS");
  ::setenv("DN_MAX_IMAGE_BYTES", "4096", 1);
  IEResetImageLimits();
  // 64 * 17 * 4 is 4352 bytes, over the limit of 4096; 16 rows make exactly 4096, which is
  // allowed.
  EXPECT_FALSE(IEImageSizeAllowed(64, 17, 32));
  EXPECT_TRUE(IEImageSizeAllowed(64, 16, 32));
  ::unsetenv("DN_MAX_IMAGE_BYTES");
  IEResetImageLimits();
}

TEST(IEDefs, VersionExceptionAndWordTable) {
  EXPECT_STREQ(IEVersion, "5.2.0");
  EXPECT_STREQ(EIEException("x").ClassName(), "EIEException");
  IEDefsInitialize();
  // Every English word exists and the system language stays empty.
  for (int id = 0; id < IEWordCount; ++id) {
    EXPECT_NE(IEGetWord(msEnglish, id), "") << id;
    EXPECT_EQ(IEGetWord(msSystem, id), "") << id;
  }
  // The vocabulary's groups: each holds its known words within its own ids.
  struct TGroup {
    // Both ends are inclusive, and the groups below join without gaps from 0 to 430.
    int First, Last;
    std::vector<std::string> Words;
  };
  const std::vector<TGroup> groups = {
      {0, 6, {"Preview", "Original", "Result", "OK", "Cancel", "Lock preview", "Copy Result to Original"}},
      {7, 36, {"Contrast", "Brightness", "Hue", "Filter values", "Histogram", "Lens", "Refraction"}},
      {37, 66, {"Parameters Preview", "Quality", "DCT method", "Compression", "Page name", "Transparent color",
                "Delay time"}},
      {67, 90, {"Wave", "Amplitude", "User filter", "Morphing filters", "Bump map"}},
      {91, 122, {"Print", "Margins", "inches", "Fit to page", "Gamma correction", "Print Setup"}},
      {123, 132, {"Rate", "All graphics", "Video for Windows", "All Common Graphic Files", "All Files"}},
      {133, 150, {"HSV", "HSL", "RGB", "pixels", "frames", "dpi", "KB"}},
      {151, 158, {"Select Acquire Device", "Page %d of %d", "%d pages", "Thumbnails", "Acquire..."}},
      {159, 248, {"Add Layer", "Crop to Selection", "Rotate Left", "Zoom to Selection", "Zoom"}},
      {249, 380, {"Add a line object", "Undo the last action", "Use the mouse to rotate image layers"}},
      {381, 391, {"Zoom Image", "Custom Rotate...", "Resize Image", "Maintain Aspect Ratio"}},
      {392, 425, {"Folder", "Copy to Folder...", "Go Up", "Rename File", "Create Folder"}},
      {426, 430, {"Soft Shadow", "Add Soft Shadow", "Radius", "Offset", "All (Glow)"}},
  };
  for (const auto& g : groups) {
    std::vector<std::string> inGroup;
    for (int id = g.First; id <= g.Last; ++id) inGroup.push_back(IEGetWord(msEnglish, id));
    // The known words lie inside their group, in the order the vocabulary lists them.
    auto from = inGroup.begin();
    for (const auto& w : g.Words) {
      auto at = std::find(from, inGroup.end(), w);
      EXPECT_NE(at, inGroup.end()) << w << " in group from id " << g.First;
      // After a miss the search position stays put, so one missing word does not make the words
      // after it fail too.
      if (at != inGroup.end()) from = at + 1;
    }
  }
  EXPECT_EQ(IEGetWord(msEnglish, 0), "Preview");
  EXPECT_EQ(IEGetWord(msEnglish, 430), "All (Glow)");
  // The two languages are separate rows of 431 words.
  SetWordTableEntry(msSystem, 430, "system word");
  EXPECT_EQ(IEGetWord(msSystem, 430), "system word");
  EXPECT_EQ(IEGetWord(msEnglish, 0), "Preview");
  EXPECT_EQ(IEGetWord(msEnglish, 430), "All (Glow)");
  // Id 431 is one past the end of a row. The write must be dropped, not spill into the other
  // language's first word, which is why system id 0 is checked below.
  SetWordTableEntry(msEnglish, 431, "ignored");
  EXPECT_EQ(IEGetWord(msEnglish, 431), "");
  EXPECT_EQ(IEGetWord(msSystem, 0), "");
  EXPECT_EQ(IELanguageCharInfo(msEnglish).CodePage, 1252);
  EXPECT_EQ(IELanguageCharInfo(msSystem).CodePage, 0);
  IEDefsFinalize();
  EXPECT_EQ(IEGetWord(msSystem, 430), "");
  EXPECT_EQ(IEGetWord(msEnglish, 100), "");
  // Start-up again fills the words anew.
  IEDefsInitialize();
  EXPECT_EQ(IEGetWord(msEnglish, 430), "All (Glow)");
  EXPECT_EQ(IEGetWord(msSystem, 430), "");
}

}  // namespace ie_settings_test
