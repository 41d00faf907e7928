// The keys of the processing previews: a preview keeps its settings in a name=value list
// under them, so a list saved by a preview reads back into the operation's own records, each
// key names one setting only, and the keys of one preview lie together in the table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/AsciiCase.h"
#include "framework/Classes.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/io/IEStaticInit.h"

namespace ie_preview_keys_test {

namespace {

// The user filter preview's settings as a preview saves them (its lines in no particular
// order, among another preview's): the "Emboss" preset typed in by hand.
constexpr const char* SavedSettings =
    "CONTRAST_CONTRAST=12\r\n"
    "USERFILTER_DIVISOR=1\r\n"
    "USERFILTER_VALUES22=1\r\n"
    "USERFILTER_VALUES00=-1\r\n"
    "USERFILTER_VALUES01=0\r\n"
    "USERFILTER_VALUES02=1\r\n"
    "USERFILTER_VALUES10=-1\r\n"
    "USERFILTER_VALUES12=1\r\n"
    "USERFILTER_VALUES11=1\r\n"
    "USERFILTER_VALUES20=-1\r\n"
    "USERFILTER_VALUES21=0\r\n"
    "CONTRAST_BRIGHTNESS=-7\r\n";

}  // namespace

TEST(PreviewKeys, SavedUserFilterReadsBackAsThePreset) {
  // The library's start, as a program's (it brings the processing unit's presets up).
  StaticInitialize();
  TStringList saved;
  saved.SetText(SavedSettings);
  // The nine values by row then column, then the divisor, as the filter record holds them.
  TGraphFilter read{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const std::string v = saved.Values(IEPreviewParamKeys[iepkUserfilterValues00 + 3 * r + c]);
      ASSERT_FALSE(v.empty()) << r << "," << c;
      read.Values[r][c] = std::stoi(v);
    }
  read.Divisor = std::stoi(saved.Values(IEPreviewParamKeys[iepkUserfilterDivisor]));
  TGraphFilter emboss{};
  std::string name;
  ASSERT_TRUE(GetPresetFilter(3, emboss, &name));
  ASSERT_EQ(name, "Emboss");
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(read.Values[r][c], emboss.Values[r][c]) << r << "," << c;
  EXPECT_EQ(read.Divisor, emboss.Divisor);
  // The contrast preview's two settings are its own two keys.
  EXPECT_EQ(saved.Values(IEPreviewParamKeys[iepkContrastContrast]), "12");
  EXPECT_EQ(saved.Values(IEPreviewParamKeys[iepkContrastBrightness]), "-7");
  StaticFinalize();
}

// Every setting of every preview, and the two direction keys, written into one list and
// read back: each key finds its own value (no key is another's, none holds the separator),
// also by name in any case, and the table outlives the library's stop.
TEST(PreviewKeys, EachKeyNamesOneSetting) {
  TStringList all;
  for (int32_t i = 0; i < iepkCount; ++i) all.SetValue(IEPreviewParamKeys[i], std::to_string(i));
  for (int32_t i = 0; i < 2; ++i) all.SetValue(IEPreviewAxisKeys[i], std::to_string(100 + i));
  EXPECT_EQ(all.Count(), iepkCount + 2);
  StaticInitialize();
  StaticFinalize();
  for (int32_t i = 0; i < iepkCount; ++i) {
    EXPECT_EQ(all.Values(IEPreviewParamKeys[i]), std::to_string(i)) << IEPreviewParamKeys[i];
    EXPECT_EQ(IEPreviewParamKeyIndex(LowerAscii(IEPreviewParamKeys[i])), i) << IEPreviewParamKeys[i];
    EXPECT_EQ(IEPreviewParamKeyIndex(all.Names(i)), i);
  }
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(all.Values(IEPreviewAxisKeys[i]), std::to_string(100 + i));
  EXPECT_EQ(IEPreviewParamKeyIndex("USERFILTER_VALUES"), -1);
  EXPECT_EQ(IEPreviewParamKeyIndex(""), -1);
  EXPECT_EQ(IEPreviewParamKeyIndex(IEPreviewAxisKeys[0]), -1);
}

// A preview reads its block of keys from its first one: the keys of one preview (the name
// before the first '_') never come apart.
TEST(PreviewKeys, EachPreviewsKeysLieTogether) {
  std::set<std::string> done;
  std::string current;
  for (int32_t i = 0; i < iepkCount; ++i) {
    const std::string key = IEPreviewParamKeys[i];
    const size_t bar = key.find('_');
    ASSERT_NE(bar, std::string::npos) << key;
    ASSERT_GT(bar, 0u) << key;
    ASSERT_LT(bar + 1, key.size()) << key;
    const std::string preview = key.substr(0, bar);
    if (preview != current) {
      EXPECT_TRUE(done.insert(preview).second) << preview << " again at " << key;
      current = preview;
    }
  }
  EXPECT_GT(done.size(), 1u);
}

}  // namespace ie_preview_keys_test
