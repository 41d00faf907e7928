/*
 * Keeps a text in up to two forms, UTF-16 and ANSI bytes, and converts between them and the
 * clipboard's text formats. Setters and Assign store a form and mark it as held; UnicodeText and
 * AnsiText derive the one that is not held, using the code page of the current locale. AssignTo
 * hands the fitting form to each clipboard format, and rich text is built from the UTF-16 form by
 * MakeRTF. Page 1252 is converted by EncodingTools, other pages by iconv, with 1252 as the
 * fallback.
 */
#include "dragdrop/DragDropText.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/EncodingTools.h"
#include "platform/ClipboardFormats.h"

// --- locales and code pages -------------------------------------------------------------------

namespace {

// Each thread has its own value and starts with this one; its low ten bits are 7, which selects
// page 1252.
thread_local uint32_t tThreadLocale = 1031;

// The ANSI page of the primary languages whose page is not 1252.
uint32_t AnsiPageOfLanguage(uint32_t PrimaryLanguage) {
  switch (PrimaryLanguage) {
    case 0x01: return 1256;  // Arabic
    case 0x02: case 0x19: case 0x22: case 0x23: case 0x2F: return 1251;  // Bulgarian, Russian, Ukrainian, Belarusian, Macedonian
    case 0x04: return 936;   // Chinese
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x24: case 0x1C: return 1250;  // central Europe
    case 0x08: return 1253;  // Greek
    case 0x0D: return 1255;  // Hebrew
    case 0x11: return 932;   // Japanese
    case 0x12: return 949;   // Korean
    case 0x1E: return 874;   // Thai
    case 0x1F: return 1254;  // Turkish
    case 0x25: case 0x26: case 0x27: return 1257;  // Estonian, Latvian, Lithuanian
    case 0x2A: return 1258;  // Vietnamese
    default: return 1252;
  }
}

std::string IconvName(uint32_t CodePage) {
  // These three pages have set names; others are formed from the number, so 1250 gives "CP1250".
  if (CodePage == 932) return "CP932";
  if (CodePage == 936) return "GBK";
  if (CodePage == 949) return "CP949";
  return "CP" + std::to_string(CodePage);
}

// Converts with iconv; false when the page is unknown to it.
bool Iconv(const std::string& From, const std::string& To, const std::string& In, std::string& Out,
           const std::string& Replacement) {
  // iconv_open takes the target first and the source second.
  iconv_t cd = iconv_open(To.c_str(), From.c_str());
  if (cd == iconv_t(-1)) return false;
  Out.clear();
  char* inp = const_cast<char*>(In.data());
  size_t inLeft = In.size();
  char buf[1024];
  while (inLeft > 0) {
    char* outp = buf;
    size_t outLeft = sizeof buf;
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    Out.append(buf, size_t(outp - buf));
    // E2BIG only means that buf is full: iconv has moved inp on, and the next pass goes on from
    // there.
    if (r == size_t(-1) && errno != E2BIG) {
      // An input unit the other side lacks (or a broken one): the replacement, then on.
      const size_t unit = From == "UTF-16LE" ? 2 : 1;
      // Appended as raw bytes, so the caller must pass it in the target encoding.
      Out += Replacement;
      // A broken tail can be shorter than a unit, such as a lone last byte of UTF-16. Skipping at
      // least one byte is what makes the loop end.
      const size_t skip = std::min(unit, inLeft);
      inp += skip;
      inLeft -= skip;
    }
  }
  iconv_close(cd);
  return true;
}

// The two symbolic pages are fixed here and do not follow the thread locale.
uint32_t Resolve(uint32_t CodePage) { return CodePage == CP_ACP ? 1252 : CodePage == CP_OEMCP ? 850 : CodePage; }

// Puts the units together byte by byte, so the host's byte order does not matter; an odd last byte
// is dropped. The bytes FD FF become U+FFFD.
std::u16string Wide(const std::string& Le) {
  std::u16string r(Le.size() / 2, u'\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = char16_t(uint8_t(Le[2 * i]) | uint8_t(Le[2 * i + 1]) << 8);
  return r;
}

std::string LittleEndian(const std::u16string& Text) {
  std::string r(Text.size() * 2, '\0');
  for (size_t i = 0; i < Text.size(); ++i) {
    r[2 * i] = char(Text[i] & 0xFF);
    r[2 * i + 1] = char(Text[i] >> 8);
  }
  return r;
}

}  // namespace

uint32_t GetThreadLocale() { return tThreadLocale; }
void SetThreadLocale(uint32_t Locale) { tThreadLocale = Locale; }

// The low ten bits of a locale are its primary language: 0x0419 gives 0x19 and so page 1251.
// Regional variants of a language thus share a page.
uint32_t LocaleAnsiCodePage(uint32_t Locale) { return AnsiPageOfLanguage(Locale & 0x3FF); }

std::string WideToCodePage(const std::u16string& Text, uint32_t CodePage) {
  const uint32_t cp = Resolve(CodePage);
  std::string out;
  // A character the page lacks becomes "?". When iconv does not know the page, control falls
  // through to 1252 below.
  if (cp != 1252 && Iconv("UTF-16LE", IconvName(cp), LittleEndian(Text), out, "?")) return out;
  return EncodingTools::UTF8ToWindows1252(EncodingTools::UTF16ToUTF8(Text));
}

std::u16string CodePageToWide(const std::string& Bytes, uint32_t CodePage) {
  const uint32_t cp = Resolve(CodePage);
  std::string out;
  // The replacement is U+FFFD as UTF-16LE bytes, matching the target encoding of this call.
  if (cp != 1252 && Iconv(IconvName(cp), "UTF-16LE", Bytes, out, std::string("\xFD\xFF", 2))) return Wide(out);
  return EncodingTools::UTF8ToUTF16(EncodingTools::Windows1252ToUTF8(Bytes));
}

// --- clipboard formats ------------------------------------------------------------------------

DD_DEFINE_CLIPBOARD_FORMAT(TCustomAnsiTextClipboardFormat, TCustomAnsiStringClipboardFormat, nullptr)
DD_DEFINE_CLIPBOARD_FORMAT(TAnsiTextClipboardFormat, TCustomAnsiTextClipboardFormat,
                           &CreateClipboardFormatOf<TAnsiTextClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TOEMTextClipboardFormat, TCustomAnsiTextClipboardFormat,
                           &CreateClipboardFormatOf<TOEMTextClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TRichTextClipboardFormat, TCustomAnsiTextClipboardFormat,
                           &CreateClipboardFormatOf<TRichTextClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TCustomUnicodeTextClipboardFormat, TCustomSimpleClipboardFormat, nullptr)
DD_DEFINE_CLIPBOARD_FORMAT(TUnicodeTextClipboardFormat, TCustomUnicodeTextClipboardFormat,
                           &CreateClipboardFormatOf<TUnicodeTextClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TCSVClipboardFormat, TCustomStringListClipboardFormat,
                           &CreateClipboardFormatOf<TCSVClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TLocaleClipboardFormat, TCustomDWORDClipboardFormat,
                           &CreateClipboardFormatOf<TLocaleClipboardFormat>)
DD_DEFINE_DATA_FORMAT(TTextDataFormat, TCustomDataFormat)

int32_t TCustomAnsiTextClipboardFormat::GetBufferSize() {
  if (FData.empty()) return 0;
  // Room for a terminator is added only when the data does not already end in one: "abc" needs 4
  // bytes, and so does "abc" with its NUL.
  const size_t n = FData.back() == '\0' ? FData.size() : FData.size() + 1;
  return n > 0x7FFFFFFF ? 0 : int32_t(n);
}

bool TCustomAnsiTextClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  // One byte beyond the data is allowed because c_str() has a NUL there. A smaller size copies
  // just the start, without a terminator.
  if (!ABuffer || ASize < 0 || int64_t(ASize) > int64_t(FData.size()) + 1) return false;
  std::memcpy(ABuffer, FData.c_str(), size_t(ASize));
  return true;
}

uint16_t TRichTextClipboardFormat::GetClipboardFormat() const {
  static const uint16_t id = Platform::RegisterClipboardFormatName("Rich Text Format");
  return id;
}

uint16_t TCSVClipboardFormat::GetClipboardFormat() const {
  static const uint16_t id = Platform::RegisterClipboardFormatName("CSV");
  return id;
}

int32_t TCustomUnicodeTextClipboardFormat::GetBufferSize() {
  if (FText.empty()) return 0;
  // Counted in 64 bits so that doubling cannot wrap. "ab" is 3 units with its NUL, 6 bytes.
  const uint64_t units = FText.back() == u'\0' ? FText.size() : FText.size() + 1;
  return units * 2 > 0x7FFFFFFF ? 0 : int32_t(units * 2);
}

bool TCustomUnicodeTextClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  // The limit is the text and one NUL unit, exactly the image built below.
  if (!ABuffer || ASize < 0 || uint64_t(ASize) > 2 * uint64_t(FText.size()) + 2) return false;
  // c_str() carries the terminating NUL unit.
  const std::string image = LittleEndian(std::u16string(FText.c_str(), FText.size() + 1));
  std::memcpy(ABuffer, image.data(), size_t(ASize));
  return true;
}

bool TCustomUnicodeTextClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  if (!ABuffer || ASize < 0) return false;
  // The mask drops an odd last byte. NUL units are kept in FText; Text() cuts at the first one.
  FText = Wide(std::string(static_cast<const char*>(ABuffer), size_t(ASize) & ~size_t(1)));
  return true;
}

std::string TUnicodeTextClipboardFormat::Text() const {
  // Without a NUL, find returns npos and substr takes the whole text.
  const size_t nul = FText.find(u'\0');
  return EncodingTools::UTF16ToUTF8(std::u16string_view(FText).substr(0, nul));
}

void TUnicodeTextClipboardFormat::SetText(const std::string& Value) { FText = EncodingTools::UTF8ToUTF16(Value); }

// --- TTextDataFormat --------------------------------------------------------------------------

std::string TTextDataFormat::Text() {
  const std::u16string& t = UnicodeText();
  return EncodingTools::UTF16ToUTF8(std::u16string_view(t).substr(0, t.find(u'\0')));
}

void TTextDataFormat::SetText(const std::string& Value) { SetUnicodeText(EncodingTools::UTF8ToUTF16(Value)); }

// Makes the UTF-16 form the only one held. A need flag that is set means its form has to be
// derived or is missing, so the old ANSI bytes must go as well.
void TTextDataFormat::SetUnicodeText(const std::u16string& Value) {
  Changing();
  FUnicodeText = Value;
  FAnsiText.clear();
  FNeedUnicode = false;
  FNeedAnsi = true;
}

void TTextDataFormat::SetAnsiText(const std::string& Value) {
  Changing();
  FAnsiText = Value;
  FUnicodeText.clear();
  FNeedAnsi = false;
  FNeedUnicode = true;
  // The ANSI form is read with the page of the locale it was written in.
  if (FLocale == 0) FLocale = GetThreadLocale();
}

// Converts only when ANSI is the one form held; with both flags set there is nothing to convert
// and the stored string is returned. The flag stays set after converting, so each call derives the
// text again and follows a later change of locale. The reference is to the member and sees its
// next change.
const std::u16string& TTextDataFormat::UnicodeText() {
  if (FNeedUnicode && !FNeedAnsi) FUnicodeText = CodePageToWide(FAnsiText, LocaleAnsiCodePage(Locale()));
  return FUnicodeText;
}

// The mirror of UnicodeText. When both forms are held, each is returned as it was received, with
// no conversion.
const std::string& TTextDataFormat::AnsiText() {
  if (FNeedAnsi && !FNeedUnicode) FAnsiText = WideToCodePage(FUnicodeText, LocaleAnsiCodePage(Locale()));
  return FAnsiText;
}

// Zero means no locale was set, and the calling thread's locale then decides the page.
uint32_t TTextDataFormat::Locale() const { return FLocale != 0 ? FLocale : GetThreadLocale(); }

void TTextDataFormat::SetLocale(uint32_t Value) {
  Changing();
  // Nothing is converted here; a derived form picks up the new page at its next read.
  FLocale = Value;
}

void TTextDataFormat::Clear() {
  Changing();
  FUnicodeText.clear();
  FAnsiText.clear();
  // Both flags set is the empty state: HasData is false and NeedsData is true.
  FNeedAnsi = true;
  FNeedUnicode = true;
}

bool TTextDataFormat::HasData() const {
  // A form that is held but empty does not count as data.
  return (!FNeedAnsi && !FAnsiText.empty()) || (!FNeedUnicode && !FUnicodeText.empty());
}

bool TTextDataFormat::NeedsData() const {
  // Not the opposite of HasData: after SetUnicodeText with "x" both are true, until AnsiText() has
  // filled the missing form.
  return (FNeedAnsi && FAnsiText.empty()) || (FNeedUnicode && FUnicodeText.empty());
}

bool TTextDataFormat::Assign(TClipboardFormat* Source) {
  if (!Source) return false;
  const TClipboardFormatClass c = Source->ClassType();
  if (c->InheritsFrom(TAnsiTextClipboardFormat::StaticClass())) {
    // The fields are set directly because SetAnsiText would wipe a UTF-16 form already received. A
    // source offering both forms can thus deliver them one after the other, and both are kept.
    FAnsiText = static_cast<TAnsiTextClipboardFormat*>(Source)->Text();
    FNeedAnsi = false;
    // A UTF-16 form that was received empty is marked as needed again, so that it is derived from
    // this text. If it was received with content, the flag stays clear and that content wins.
    FNeedUnicode = FNeedUnicode || (!FAnsiText.empty() && FUnicodeText.empty());
    return true;
  }
  if (c->InheritsFrom(TUnicodeTextClipboardFormat::StaticClass())) {
    FUnicodeText = static_cast<TUnicodeTextClipboardFormat*>(Source)->UnicodeText();
    FNeedUnicode = false;
    FNeedAnsi = FNeedAnsi || (!FUnicodeText.empty() && FAnsiText.empty());
    return true;
  }
  if (c->InheritsFrom(TLocaleClipboardFormat::StaticClass())) {
    // The locale may come before or after the ANSI text, since the page is looked up only when a
    // form is read.
    SetLocale(static_cast<TLocaleClipboardFormat*>(Source)->Locale());
    return true;
  }
  return TCustomDataFormat::Assign(Source);
}

bool TTextDataFormat::AssignTo(TClipboardFormat* Dest) {
  if (!Dest) return false;
  const TClipboardFormatClass c = Dest->ClassType();
  // The ANSI, rich text and OEM classes are siblings under one base, so none of these tests
  // catches another's class.
  if (c->InheritsFrom(TAnsiTextClipboardFormat::StaticClass())) {
    static_cast<TAnsiTextClipboardFormat*>(Dest)->SetText(AnsiText());
    return true;
  }
  if (c->InheritsFrom(TRichTextClipboardFormat::StaticClass())) {
    static_cast<TRichTextClipboardFormat*>(Dest)->SetText(MakeRTF(UnicodeText()));
    return true;
  }
  if (c->InheritsFrom(TUnicodeTextClipboardFormat::StaticClass())) {
    static_cast<TUnicodeTextClipboardFormat*>(Dest)->SetUnicodeText(UnicodeText());
    return true;
  }
  if (c->InheritsFrom(TOEMTextClipboardFormat::StaticClass())) {
    auto* d = static_cast<TOEMTextClipboardFormat*>(Dest);
    // Converted from the UTF-16 form and not from the ANSI bytes, whose page depends on the
    // locale.
    d->SetText(HasData() ? WideToCodePage(UnicodeText(), CP_OEMCP) : std::string());
    return true;
  }
  if (c->InheritsFrom(TLocaleClipboardFormat::StaticClass())) {
    // Passes on the effective locale, so the receiver gets the thread's when none was set.
    static_cast<TLocaleClipboardFormat*>(Dest)->SetLocale(Locale());
    return true;
  }
  return TCustomDataFormat::AssignTo(Dest);
}

void TTextDataFormat::RegisterCompatibleFormats(TDataFormatClass Self) {
  const TConversionCapabilities both{ccWriteToDataFormat, ccReadFromDataFormat};
  RegisterCompatibleFormat(Self, TAnsiTextClipboardFormat::StaticClass(), 0, both);
  RegisterCompatibleFormat(Self, TLocaleClipboardFormat::StaticClass(), 0, both);
  RegisterCompatibleFormat(Self, TUnicodeTextClipboardFormat::StaticClass(), -1, both);
  RegisterCompatibleFormat(Self, TOEMTextClipboardFormat::StaticClass(), 0, both);
  RegisterCompatibleFormat(Self, TRichTextClipboardFormat::StaticClass(), 0, both);
}

// --- RTF --------------------------------------------------------------------------------------

bool IsRTF(const std::u16string& Text) {
  static const char16_t kSig[] = u"{\\rtf";
  if (Text.size() < 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char16_t c = Text[i];
    // Letters are compared without regard to case, so "{\RTF1" is recognised too; the brace and
    // the backslash must match as they are.
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    if (c != kSig[i]) return false;
  }
  return true;
}

std::string MakeRTF(const std::u16string& Text) {
  // Text that is already RTF is not wrapped a second time, only converted to bytes.
  if (IsRTF(Text)) return WideToCodePage(Text, CP_ACP);
  std::string r = "{\\rtf1\\ansi {\\*\\generator Drag-and-drop components}";
  for (char16_t c : Text) {
    if (c == 0) break;
    if (c > 127) {
      r += "\\u" + std::to_string(int16_t(c));
      const uint8_t low = uint8_t(c & 0xFF);
      if (low < 0x20 || (low >= '0' && low <= '9') || low == '\\' || low == '{' || low == '}')
        r += '?';
      else
        r += char(low);  // the byte as a character of the system ANSI page
    } else if (c == u'\\' || c == u'{' || c == u'}') {
      // These three are RTF syntax and need a backslash to appear as text: "a{b" becomes "a\{b".
      r += '\\';
      r += char(c);
    } else if (c == 9) {
      // The space ends the control word and is not part of the text; without it a following letter
      // would join the word.
      r += "\\tab ";
    } else if (c == 13) {
      r += "\\par ";
    } else if (c < 0x20 || c == 0x7F) {
      // Four characters and a NUL are written: 0x1B becomes \'1b.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\'%.2x", unsigned(c));
      r += hex;
    } else {
      r += char(c);
    }
  }
  r += "}";
  return r;
}

void RegisterTextFormats() {
  // The abstract base classes are left out: they are defined with no create function, so they
  // serve only for inheritance.
  TCustomDataFormat::RegisterDataFormat(TTextDataFormat::StaticClass());
  for (TClipboardFormatClass c :
       {TAnsiTextClipboardFormat::StaticClass(), TUnicodeTextClipboardFormat::StaticClass(),
        TRichTextClipboardFormat::StaticClass(), TOEMTextClipboardFormat::StaticClass(),
        TCSVClipboardFormat::StaticClass(), TLocaleClipboardFormat::StaticClass()})
    TClipboardFormat::RegisterFormat(c);
}
