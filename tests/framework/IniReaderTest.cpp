// The INI reader: sections and keys without regard to case, the first of duplicates, the
// encoding by byte-order mark or Windows-1252, and the size limit.
#include <gtest/gtest.h>

#include <string>

#include "framework/EncodingTools.h"
#include "framework/IniReader.h"

namespace ini_reader_test {

namespace {

TEST(IniReaderTest, ValuesByCaseBlindNames) {
  struct TCase {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    const char* want;  // nullptr: the default
  };
  const std::string utf16 = "\xFF\xFE" + EncodingTools::UTF8ToUTF16LE("[Frame]\r\nl=Gr\xC3\xBCn.png\r\n");
  const std::string utf16be = "\xFE\xFF" + EncodingTools::UTF8ToUTF16BE("[Frame]\nl=a\n");
  const TCase cases[] = {
      {"plain", "[Frame]\nl=a.png\n", "Frame", "l", "a.png"},
      {"names without regard to case", "[FRAME]\nLT=a.png\n", "frame", "lt", "a.png"},
      {"blanks around names and values", "  [ Frame ]  \n\t t = b c.png \t\n", "Frame", "t", "b c.png"},
      {"CR only line ends", "[Frame]\rl=a\rr=b\r", "Frame", "r", "b"},
      {"first duplicate key wins", "[Frame]\nl=first\nL=second\n", "Frame", "l", "first"},
      {"first duplicate section wins", "[Frame]\nl=first\n[frame]\nl=second\nr=x\n", "Frame", "l", "first"},
      {"a later duplicate section adds keys", "[Frame]\nl=first\n[frame]\nr=x\n", "Frame", "r", "x"},
      {"comments", "[Frame]\n;l=no\n#r=no\nl=yes\n", "Frame", "l", "yes"},
      {"an equals sign in the value", "[Frame]\nl=a=b\n", "Frame", "l", "a=b"},
      {"entries before a section", "l=a\n[Frame]\n", "Frame", "l", nullptr},
      {"another section", "[Other]\nl=a\n", "Frame", "l", nullptr},
      {"an unclosed section header", "[Frame\nl=a\n", "Frame", "l", nullptr},
      {"an empty key", "[Frame]\n=a\n", "Frame", "", nullptr},
      {"UTF-8 mark", "\xEF\xBB\xBF[Frame]\nl=\xC3\xA9\n", "Frame", "l", "\xC3\xA9"},
      {"UTF-16LE mark", utf16, "Frame", "l", "Gr\xC3\xBCn.png"},
      {"UTF-16BE mark", utf16be, "Frame", "l", "a"},
      {"no mark: Windows-1252", "[Frame]\nl=\xE9\x80\n", "Frame", "l", "\xC3\xA9\xE2\x82\xAC"},
      {"UTF-16 without a mark", EncodingTools::UTF8ToUTF16LE("[Frame]\nl=a\n"), "Frame", "l", nullptr},
  };
  for (const TCase& c : cases) {
    TIniReader ini;
    ASSERT_TRUE(ini.Load(c.text)) << c.what;
    EXPECT_EQ(ini.ReadString(c.section, c.key, "-"), c.want ? std::string(c.want) : std::string("-")) << c.what;
  }
}

TEST(IniReaderTest, SectionsKeysAndLimit) {
  TIniReader ini;
  ASSERT_TRUE(ini.Load("[Frame]\nt=1\nL=2\nt=3\n[Empty]\n"));
  EXPECT_TRUE(ini.SectionExists("frame"));
  EXPECT_TRUE(ini.SectionExists("EMPTY"));
  EXPECT_FALSE(ini.SectionExists("Other"));
  EXPECT_EQ(ini.Keys("FRAME"), (std::vector<std::string>{"t", "L"}));
  // Exactly the limit is read; one byte more is refused and leaves nothing.
  std::string big = "[Frame]\nl=a\n";
  big += std::string(TIniReader::MaxBytes - big.size(), ';');
  ASSERT_TRUE(ini.Load(big));
  EXPECT_EQ(ini.ReadString("Frame", "l", ""), "a");
  EXPECT_FALSE(ini.Load(big + ";"));
  EXPECT_FALSE(ini.SectionExists("Frame"));
  // Any bytes parse.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += char(i);
  EXPECT_TRUE(ini.Load(binary + binary));
}

// Many sections and keys, each repeated later in other case: every name finds its first
// value, the key order is the first order, and names that differ only past ASCII letters
// stay apart. How long reading takes is bench/ini_bench's to measure (every test build
// compiles it), never a test's.
TEST(IniReaderTest, ManyRepeatedNames) {
  std::string text;
  for (int s = 0; s < 300; ++s) {
    text += "[Sect" + std::to_string(s) + "]\n";
    for (int k = 0; k < 20; ++k) text += "Key" + std::to_string(k) + "=first" + std::to_string(s) + "." + std::to_string(k) + "\n";
  }
  for (int s = 0; s < 300; ++s) {
    text += "[SECT" + std::to_string(s) + "]\n";
    for (int k = 0; k < 20; ++k) text += "KEY" + std::to_string(k) + "=second\n";
    text += "extra=" + std::to_string(s) + "\n";
  }
  text += "[Gr\xC3\xBC\xC3\x9F]\nl=lower\n[GR\xC3\x9C\xC3\x9F]\nl=upper\n";
  TIniReader ini;
  ASSERT_TRUE(ini.Load("\xEF\xBB\xBF" + text));
  for (int s = 0; s < 300; s += 37) {
    const std::string sect = "sect" + std::to_string(s);
    for (int k = 0; k < 20; k += 7)
      EXPECT_EQ(ini.ReadString(sect, "kEy" + std::to_string(k), "-"), "first" + std::to_string(s) + "." + std::to_string(k));
    EXPECT_EQ(ini.ReadString(sect, "EXTRA", "-"), std::to_string(s));
    const std::vector<std::string> keys = ini.Keys(sect);
    ASSERT_EQ(keys.size(), 21u);
    EXPECT_EQ(keys.front(), "Key0");
    EXPECT_EQ(keys.back(), "extra");
  }
  // Only ASCII letters fold: the two spellings of the umlaut section are two sections.
  EXPECT_EQ(ini.ReadString("gr\xC3\xBC\xC3\x9F", "l", "-"), "lower");
  EXPECT_EQ(ini.ReadString("gr\xC3\x9C\xC3\x9F", "L", "-"), "upper");
  EXPECT_FALSE(ini.SectionExists("sect300"));
}

}  // namespace

}  // namespace ini_reader_test
