// Text in the formats it travels in: ANSI text in the code page of its locale, OEM text,
// UTF-16 text, Rich Text Format, comma-separated values and the locale that tells how to
// read the ANSI forms; the text data format keeps one text in its ANSI and UTF-16 forms and
// converts between them on demand. The ANSI and UTF-16 bases also carry single file names.
#pragma once

#include <cstdint>
#include <string>

#include "dragdrop/DragDropFormats.h"

// --- locales and code pages -------------------------------------------------------------------

// The locale of the calling thread: 1031 unless the thread set another.
uint32_t GetThreadLocale();
void SetThreadLocale(uint32_t Locale);
// The ANSI code page of a locale (1252 for the locales without a table entry).
uint32_t LocaleAnsiCodePage(uint32_t Locale);
// UTF-16 to bytes of a code page and back; 0 is the system ANSI page (Windows-1252), 1 the
// OEM page (850). Characters the page lacks become '?'; pages iconv does not know are read
// and written as Windows-1252.
std::string WideToCodePage(const std::u16string& Text, uint32_t CodePage);
std::u16string CodePageToWide(const std::string& Bytes, uint32_t CodePage);
inline constexpr uint32_t CP_ACP = 0;
inline constexpr uint32_t CP_OEMCP = 1;

// --- clipboard formats ------------------------------------------------------------------------

inline constexpr uint16_t CF_OEMTEXT = 7;
inline constexpr uint16_t CF_LOCALE = 16;

class TCustomAnsiTextClipboardFormat : public TCustomAnsiStringClipboardFormat {
  DD_CLIPBOARD_FORMAT(TCustomAnsiTextClipboardFormat)
 public:
  TCustomAnsiTextClipboardFormat() { TrimZeroes = true; }
  // The string and one NUL (none added when it already ends in one); 0 for no text.
  int32_t GetBufferSize() override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  // The bytes as they travel.
  const std::string& Text() const { return FData; }
  void SetText(const std::string& Value) { FData = Value; }
};

class TAnsiTextClipboardFormat : public TCustomAnsiTextClipboardFormat {
  DD_CLIPBOARD_FORMAT(TAnsiTextClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override { return Ole::CF_TEXT; }
};

class TOEMTextClipboardFormat : public TCustomAnsiTextClipboardFormat {
  DD_CLIPBOARD_FORMAT(TOEMTextClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override { return CF_OEMTEXT; }
};

class TRichTextClipboardFormat : public TCustomAnsiTextClipboardFormat {
  DD_CLIPBOARD_FORMAT(TRichTextClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override;
};

class TCustomUnicodeTextClipboardFormat : public TCustomSimpleClipboardFormat {
  DD_CLIPBOARD_FORMAT(TCustomUnicodeTextClipboardFormat)
 public:
  using TCustomSimpleClipboardFormat::TCustomSimpleClipboardFormat;
  // Two bytes a unit and a terminating NUL unit unless the text ends in one; 0 for no text.
  int32_t GetBufferSize() override;
  bool SaveToBuffer(void* ABuffer, int32_t ASize) override;
  // The first ASize div 2 units; NUL units stay part of the text.
  bool LoadFromBuffer(const void* ABuffer, int32_t ASize) override;
  void Clear() override { FText.clear(); }
  bool HasData() const override { return !FText.empty(); }
  const std::u16string& UnicodeText() const { return FText; }
  void SetUnicodeText(const std::u16string& Value) { FText = Value; }

 protected:
  std::u16string FText;
};

class TUnicodeTextClipboardFormat : public TCustomUnicodeTextClipboardFormat {
  DD_CLIPBOARD_FORMAT(TUnicodeTextClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override { return Ole::CF_UNICODETEXT; }
  // UTF-8, up to the first NUL unit.
  std::string Text() const;
  void SetText(const std::string& Value);
};

class TCSVClipboardFormat : public TCustomStringListClipboardFormat {
  DD_CLIPBOARD_FORMAT(TCSVClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override;
};

class TLocaleClipboardFormat : public TCustomDWORDClipboardFormat {
  DD_CLIPBOARD_FORMAT(TLocaleClipboardFormat)
 public:
  uint16_t GetClipboardFormat() const override { return CF_LOCALE; }
  bool HasData() const override { return FValue != 0; }
  uint32_t Locale() const { return FValue; }
  void SetLocale(uint32_t Value) { FValue = Value; }
};

// --- the text data format ---------------------------------------------------------------------

class TTextDataFormat : public TCustomDataFormat {
  DD_DATA_FORMAT(TTextDataFormat)
 public:
  using TCustomDataFormat::TCustomDataFormat;
  bool Assign(TClipboardFormat* Source) override;
  bool AssignTo(TClipboardFormat* Dest) override;
  void Clear() override;
  bool HasData() const override;
  bool NeedsData() const override;
  static void RegisterCompatibleFormats(TDataFormatClass Self);

  // UTF-8 views of the UTF-16 form.
  std::string Text();
  void SetText(const std::string& Value);
  const std::u16string& UnicodeText();
  void SetUnicodeText(const std::u16string& Value);
  // Bytes in the ANSI code page of the locale.
  const std::string& AnsiText();
  void SetAnsiText(const std::string& Value);
  uint32_t Locale() const;
  void SetLocale(uint32_t Value);

 private:
  std::u16string FUnicodeText;
  std::string FAnsiText;
  bool FNeedAnsi = false;
  bool FNeedUnicode = false;
  uint32_t FLocale = 0;
};

// True when the text begins with "{\rtf" (any case).
bool IsRTF(const std::u16string& Text);
// An RTF document showing the text (a text that already is RTF, converted to ANSI).
std::string MakeRTF(const std::u16string& Text);

// The text unit's registrations (run once by the start-up routine).
void RegisterTextFormats();
