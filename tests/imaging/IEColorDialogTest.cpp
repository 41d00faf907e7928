// The colour chooser: the 16 default custom colours when none are kept, and the dialog's
// custom colours stored back on confirm and on cancel alike.
#include <gtest/gtest.h>

#include "imaging/core/util/IEColorDialog.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace ie_color_dialog_test {

TEST(IEColorDialog, CustomColoursKeptOnCancelAndConfirm) {
  TIEImagingGlobalSettings& g = GetIEGlobalSettings();
  g.ColorDialogCustomColors.clear();
  IESetColorDialogAnswer({});
  TColor c = 0x123456;
  EXPECT_FALSE(ShowColorDialog(c));
  EXPECT_EQ(c, 0x123456u);
  EXPECT_EQ(IELastColorDialogColor(), 0x123456u);
  const auto shown = IELastColorDialogCustomColors();
  ASSERT_EQ(shown.size(), 16u);
  EXPECT_EQ(shown.front(), "ColorA=D670DA");
  EXPECT_EQ(shown[8], "ColorI=008080");
  EXPECT_EQ(shown.back(), "ColorP=1E69D2");
  // Stored although the user cancelled.
  ASSERT_FALSE(g.ColorDialogCustomColors.empty());
  EXPECT_EQ(g.ColorDialogCustomColors.substr(0, 14), "ColorA=D670DA\n");

  // A confirmed choice with changed custom colours: both come back, and the next dialog
  // shows the stored ones.
  IESetColorDialogAnswer({0x00FF00, {"ColorA=000000", "ColorB=FFFFFF"}});
  EXPECT_TRUE(ShowColorDialog(c));
  EXPECT_EQ(c, 0x00FF00u);
  EXPECT_EQ(g.ColorDialogCustomColors, "ColorA=000000\nColorB=FFFFFF\n");
  IESetColorDialogAnswer({});
  EXPECT_FALSE(ShowColorDialog(c));
  EXPECT_EQ(IELastColorDialogCustomColors(), (std::vector<std::string>{"ColorA=000000", "ColorB=FFFFFF"}));
  g.ColorDialogCustomColors.clear();
}

}  // namespace ie_color_dialog_test
