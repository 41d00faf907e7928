// The text formats: buffer images, the text data format's two forms and their conversions in
// the locale's code page, what a data object offering text gives it, and MakeRTF.
#include <gtest/gtest.h>

#include "DragDropTestSupport.h"
#include "dragdrop/DragDropStartup.h"
#include "dragdrop/DragDropText.h"

namespace text_formats_test {

namespace {

class TextFormats : public testing::Test {
 protected:
  static void SetUpTestSuite() { DragDropStartup(); }
  // One test switches the thread to another locale, which would stay in force and change the code
  // page for the tests after it.
  void TearDown() override { SetThreadLocale(1031); }
  template <class F>
  static std::string Image(F& Format) {
    // The buffer has exactly the size the format asks for, since SaveToBuffer may refuse another.
    // An empty text asks for 0 bytes and is not saved at all.
    std::string b(size_t(Format.GetBufferSize()), '\0');
    if (!b.empty()) { EXPECT_TRUE(Format.SaveToBuffer(b.data(), int32_t(b.size()))); }
    return b;
  }
};

// A text that already ends in a NUL gets no second one, and an empty text has no image, not even a
// lone NUL.
TEST_F(TextFormats, AnsiImagesEndInExactlyOneNul) {
  const struct {
    std::string Text, Image;
  } cases[] = {{"abc", std::string("abc\0", 4)}, {std::string("abc\0", 4), std::string("abc\0", 4)}, {"", ""}};
  for (const auto& c : cases) {
    TAnsiTextClipboardFormat f;
    f.SetText(c.Text);
    EXPECT_EQ(Image(f), c.Image);
  }
  TAnsiTextClipboardFormat f;
  // Unlike the Unicode format below, this one cuts the text at its first NUL.
  EXPECT_TRUE(f.LoadFromBuffer("ab\0cd", 5));
  EXPECT_EQ(f.Text(), "ab");
}

TEST_F(TextFormats, UnicodeImagesAndReads) {
  TUnicodeTextClipboardFormat f;
  f.SetText("aé");
  // Two units and the NUL make 6 bytes, all little-endian.
  EXPECT_EQ(Image(f), std::string("a\0\xe9\0\0\0", 6));
  char big[8];
  EXPECT_FALSE(f.SaveToBuffer(big, 8));  // more than the text and its NUL
  // An odd last byte is dropped; NUL units stay part of the text.
  EXPECT_TRUE(f.LoadFromBuffer("x\0\0\0y\0z", 7));
  // Seven bytes are three units, x, NUL and y. UnicodeText keeps all three, while Text stops at
  // the NUL.
  EXPECT_EQ(f.UnicodeText(), std::u16string(u"x\0y", 3));
  EXPECT_EQ(f.Text(), "x");
}

// Clear is what makes a new format ask for data, so the tests that call GetData clear it first.
TEST_F(TextFormats, AFreshTextFormatNeitherHasNorNeedsData) {
  TTextDataFormat t(dfdConsumer);
  EXPECT_FALSE(t.HasData());
  EXPECT_FALSE(t.NeedsData());
  t.Clear();
  EXPECT_TRUE(t.NeedsData());
}

TEST_F(TextFormats, AnsiFormsInTheLocalesCodePage) {
  const struct {
    uint32_t Locale;
    std::string Text, Ansi;
  } cases[] = {
      {1031, "Grüße €", "Gr\xfc\xdf" "e \x80"},
      {1049, "Привет", "\xcf\xf0\xe8\xe2\xe5\xf2"},  // Russian: 1251
      {1032, "αβ", "\xe1\xe2"},                       // Greek: 1253
      {1031, "日本", "??"},                             // lost outside Windows-1252
  };
  for (const auto& c : cases) {
    TTextDataFormat t(dfdConsumer);
    t.SetLocale(c.Locale);
    t.SetText(c.Text);
    EXPECT_EQ(t.AnsiText(), c.Ansi) << c.Text;
    TTextDataFormat back(dfdConsumer);
    back.SetLocale(c.Locale);
    back.SetAnsiText(c.Ansi);
    // Question marks cannot be turned back into the lost characters, so that case is checked in
    // one direction only.
    if (c.Ansi != "??") { EXPECT_EQ(back.Text(), c.Text); }
  }
  // The thread locale stands in when none is set.
  SetThreadLocale(1049);
  TTextDataFormat t(dfdConsumer);
  // Byte CF is П in code page 1251, which belongs to locale 1049.
  t.SetAnsiText("\xcf");
  EXPECT_EQ(t.Locale(), 1049u);
  EXPECT_EQ(t.Text(), "П");
  TOEMTextClipboardFormat oem;
  t.SetText("Ää");
  ASSERT_TRUE(t.AssignTo(&oem));
  EXPECT_EQ(oem.Text(), "\x8e\x84");  // code page 850
}

TEST_F(TextFormats, WhatADataObjectOffering) {
  auto data = ddtest::NewDataObject();
  TStgMedium m = ddtest::GlobalMedium(std::string("a\0b\0c\0\0\0", 8));
  data->SetData(TFormatEtc{Ole::CF_UNICODETEXT, nullptr, 1, -1, Ole::TYMED_HGLOBAL}, m, true);
  TTextDataFormat t(dfdProvider);
  t.Clear();
  EXPECT_TRUE(t.GetData(data.get()));
  // The offered block is three letters and a NUL unit. Text leaves the NUL out, but the ANSI form
  // is converted from the whole block and keeps it.
  EXPECT_EQ(t.Text(), "abc");
  EXPECT_EQ(t.AnsiText(), std::string("abc\0", 4));  // derived on demand
  // Both forms offered: each is taken as it is.
  m = ddtest::GlobalMedium(std::string("x\xe9\0", 3));
  data->SetData(TFormatEtc{Ole::CF_TEXT, nullptr, 1, -1, Ole::TYMED_HGLOBAL}, m, true);
  TTextDataFormat both(dfdProvider);
  both.Clear();
  EXPECT_TRUE(both.GetData(data.get()));
  EXPECT_EQ(both.AnsiText(), "x\xe9");
  EXPECT_EQ(both.Text(), "abc");
}

TEST_F(TextFormats, MakeRTF) {
  // A character outside ASCII is written as a signed 16-bit number and a fallback byte, so U+FFFD
  // becomes 65533 - 65536 = -3. The fallback is the low byte, or a question mark where that byte
  // would do harm: a digit after 305 would be read as 3051. A NUL ends the text.
  const struct {
    std::u16string Text;
    std::string Rtf;
  } cases[] = {
      {u"a{b}", "a\\{b\\}"},
      {u"x\ty\rz", "x\\tab y\\par z"},
      {u"é", "\\u233\xe9"},
      {u"\u2013", "\\u8211?"},  // low byte 0x13: below 0x20
      {u"\u0131", "\\u305?"},      // low byte 0x31: a digit
      {u"\uFFFD", "\\u-3\xfd"},
      {u"a\nb\x7f", "a\\'0ab\\'7f"},
      {u"back\\slash", "back\\\\slash"},
      {std::u16string(u"ab\0cd", 5), "ab"},
  };
  const std::string head = "{\\rtf1\\ansi {\\*\\generator Drag-and-drop components}";
  for (const auto& c : cases) EXPECT_EQ(MakeRTF(c.Text), head + c.Rtf + "}");
  // Text that is already RTF is returned unchanged, whatever the case of its opening word.
  EXPECT_EQ(MakeRTF(u"{\\RTF1 already}"), "{\\RTF1 already}");
  EXPECT_TRUE(IsRTF(u"{\\rTf"));
  EXPECT_FALSE(IsRTF(u"{\\rt"));
  TTextDataFormat t(dfdConsumer);
  t.SetText("a{");
  TRichTextClipboardFormat rtf;
  ASSERT_TRUE(t.AssignTo(&rtf));
  EXPECT_EQ(rtf.Text(), head + "a\\{}");
}

TEST_F(TextFormats, TheMapOffersUnicodeFirst) {
  TTextDataFormat t(dfdConsumer);
  std::vector<std::string> names;
  for (int32_t i = 0; i < t.CompatibleFormats().Count(); ++i)
    names.push_back(ClipboardFormatToString(t.CompatibleFormats()[i]->ClipboardFormat()));
  // The order is compared too, so a change in the map's priorities shows up here.
  EXPECT_EQ(names, (std::vector<std::string>{"CF_UNICODETEXT", "Rich Text Format", "CF_OEMTEXT", "CF_LOCALE",
                                             "CF_TEXT"}));
  TLocaleClipboardFormat locale;
  // A locale format is empty until the text format passes its own locale on.
  EXPECT_FALSE(locale.HasData());
  t.SetLocale(1036);
  ASSERT_TRUE(t.AssignTo(&locale));
  EXPECT_EQ(locale.Locale(), 1036u);
}

}  // namespace

}  // namespace text_formats_test
