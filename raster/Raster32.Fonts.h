// Fonts and text of the bitmaps: TFont (the font object of the off-screen canvas), the
// program's font interfaces IFont1/IFont with TFontImp around a TFont, the text-outline
// routines (TextToPath, MeasureText) that lay text out inside a rectangle and add the
// glyph outlines to a path, and the optional backend interfaces for text, fonts and text
// outlines that the section backend offers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/FontStyles.h"
#include "platform/Fonts.h"
#include "raster/Raster32.h"

class TCustomPath;
class TFont;

using HFONT = PlatformFonts::HFONT;
using TFontName = std::string;
using TFontCharset = uint8_t;
enum TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };

struct TSize {
  int32_t cx = 0, cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

using TFontNotifyEvent = std::function<void(TObject* Sender)>;

// The font object: attributes, a handle made from them on demand, and a change event run
// after every change of an attribute. Size is in points and follows from Height (pixels,
// negative for the character height) and PixelsPerInch.
class TFont : public TObject {
 public:
  TFont() = default;

  const TFontName& Name() const { return FName; }
  void SetName(const TFontName& Value);
  int32_t Size() const;
  void SetSize(int32_t Value);
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t Value);
  int32_t PixelsPerInch() const { return FPixelsPerInch; }
  // Stored without a change notification.
  void SetPixelsPerInch(int32_t Value) { FPixelsPerInch = Value; }
  TFontCharset Charset() const { return FCharset; }
  void SetCharset(TFontCharset Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFontPitch Pitch() const { return FPitch; }
  void SetPitch(TFontPitch Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  int32_t Orientation() const { return FOrientation; }
  void SetOrientation(int32_t Value);
  uint8_t Quality() const { return FQuality; }
  void SetQuality(uint8_t Value);

  // The handle of the current attributes (made on first use).
  HFONT Handle();
  // Takes every attribute from the logical font of AHandle; an unknown handle changes
  // nothing.
  void SetHandle(HFONT AHandle);
  // Pixels per inch, then the attributes and the colour of Source.
  void Assign(const TFont& Source);

  TFontNotifyEvent OnChange;

 private:
  void Changed();

  TFontName FName = "MS Sans Serif";
  int32_t FHeight = -11;
  int32_t FPixelsPerInch = 96;
  TFontCharset FCharset = 1;
  TColor FColor = 0;
  TFontPitch FPitch = fpDefault;
  TFontStyles FStyle = 0;
  int32_t FOrientation = 0;
  uint8_t FQuality = PlatformFonts::fqDefault;
  HFONT FHandle = 0;
};

// The logical font of Font's attributes with the given quality; the name "Default"
// (without regard to case) becomes "MS Sans Serif".
PlatformFonts::TLogFont LogFontOf(const TFont& Font, uint8_t Quality);

// ---------------------------------------------------------------------------------------
// The program's font interfaces.

struct IFont1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{80396061-858E-4D29-AE4C-055C7455BCA3}");
  virtual TFontName GetFontName() = 0;
  virtual void SetFontName(const TFontName& Value) = 0;
  virtual int32_t GetFontSize() = 0;
  virtual void SetFontSize(int32_t Value) = 0;
  virtual int32_t GetFontHeight() = 0;
  virtual void SetFontHeight(int32_t Value) = 0;
  virtual uint32_t GetFontHandle() = 0;
  virtual int32_t GetFontPixelsPerInch() = 0;
  virtual void SetFontPixelsPerInch(int32_t Value) = 0;
  virtual TFontCharset GetFontCharset() = 0;
  virtual void SetFontCharset(TFontCharset Value) = 0;
  virtual TColor GetFontColor() = 0;
  virtual void SetFontColor(TColor Value) = 0;
  virtual TFontPitch GetFontPitch() = 0;
  virtual void SetFontPitch(TFontPitch Value) = 0;
  virtual TFontStyles GetFontStyle() = 0;
  virtual void SetFontStyle(TFontStyles Value) = 0;
  virtual void Assign(IFont1* Source) = 0;
};

struct IFont : IFont1 {
  PWK_INTERFACE(IFont1, "{8ACB5CF7-BCD0-4B04-BC74-5C5E80703E2A}");
  virtual void SetFontHandle(uint32_t AHandle) = 0;
};

class TFontImp : public TInterfaceImp, public IFont {
 public:
  // Owns a new font.
  TFontImp();
  // Owns a new font that takes AHandle.
  explicit TFontImp(HFONT AHandle);
  // Wraps BaseFont, owning it only when AOwnsFont.
  TFontImp(TFont* BaseFont, bool AOwnsFont);
  ~TFontImp() override;

  PWK_QUERY_INTERFACES(TInterfaceImp, IFont, IFont1)

  // Frees the current font when owned, then wraps NewFont.
  void ChangeFont(TFont* NewFont, bool AOwnsFont);
  TFont* Font() const { return FFont; }

  TFontName GetFontName() override { return FFont->Name(); }
  void SetFontName(const TFontName& Value) override { FFont->SetName(Value); }
  int32_t GetFontSize() override { return FFont->Size(); }
  void SetFontSize(int32_t Value) override { FFont->SetSize(Value); }
  int32_t GetFontHeight() override { return FFont->Height(); }
  void SetFontHeight(int32_t Value) override { FFont->SetHeight(Value); }
  uint32_t GetFontHandle() override { return FFont->Handle(); }
  int32_t GetFontPixelsPerInch() override { return FFont->PixelsPerInch(); }
  void SetFontPixelsPerInch(int32_t Value) override { FFont->SetPixelsPerInch(Value); }
  TFontCharset GetFontCharset() override { return FFont->Charset(); }
  void SetFontCharset(TFontCharset Value) override { FFont->SetCharset(Value); }
  TColor GetFontColor() override { return FFont->Color(); }
  void SetFontColor(TColor Value) override { FFont->SetColor(Value); }
  TFontPitch GetFontPitch() override { return FFont->Pitch(); }
  void SetFontPitch(TFontPitch Value) override { FFont->SetPitch(Value); }
  TFontStyles GetFontStyle() override { return FFont->Style(); }
  void SetFontStyle(TFontStyles Value) override { FFont->SetStyle(Value); }
  void SetFontHandle(uint32_t AHandle) override { FFont->SetHandle(AHandle); }
  // Pixels per inch first (without notification), then name, height, pitch, style,
  // colour and character set: the pixel height survives a change of resolution.
  void Assign(IFont1* Source) override;

 private:
  TFont* FFont = nullptr;
  bool FOwnsFont = false;
};

// ---------------------------------------------------------------------------------------
// Text outlines.

// Layout flags (the platform's formatted-text values).
inline constexpr uint32_t TextAlignLeft = 0, TextAlignCenter = 1, TextAlignRight = 2, TextAlignJustify = 3;
inline constexpr uint32_t TextVCenter = 4, TextBottom = 8, TextWordWrap = 0x10, TextSingleLine = 0x20;

// Lays Text out inside DstRect and adds the glyph outlines to Path (nil: layout only).
void TextToPath(HFONT Font, TCustomPath* Path, const TFloatRect& DstRect, uint32_t Flags, std::u16string_view Text);
// Runs the layout without a path and returns DstRect with each edge rounded.
TFloatRect MeasureText(HFONT Font, const TFloatRect& DstRect, std::u16string_view Text, uint32_t Flags);

// ---------------------------------------------------------------------------------------
// Optional backend interfaces.

struct ITextSupport : virtual IInterface {
  PWK_INTERFACE(IInterface, "{225997CC-958A-423E-8B60-9EDE0D3B53B5}");
  virtual void Textout(int32_t X, int32_t Y, const std::string& Text) = 0;
  virtual void Textout(int32_t X, int32_t Y, const TRect& ClipRect, const std::string& Text) = 0;
  virtual void Textout(TRect& DstRect, uint32_t Flags, const std::string& Text) = 0;
  virtual TSize TextExtent(const std::string& Text) = 0;
  virtual void TextoutW(int32_t X, int32_t Y, const std::u16string& Text) = 0;
  virtual void TextoutW(int32_t X, int32_t Y, const TRect& ClipRect, const std::u16string& Text) = 0;
  virtual void TextoutW(TRect& DstRect, uint32_t Flags, const std::u16string& Text) = 0;
  virtual TSize TextExtentW(const std::u16string& Text) = 0;
};

struct IFontSupport : virtual IInterface {
  PWK_INTERFACE(IInterface, "{67C73044-1EFF-4FDE-AEA2-56BFADA50A48}");
  virtual TNotifyEvent GetOnFontChange() = 0;
  virtual void SetOnFontChange(TNotifyEvent Handler) = 0;
  virtual TFont* GetFont() = 0;
  virtual void SetFont(TFont* Font) = 0;
  virtual void UpdateFont() = 0;
};

struct ITextToPathSupport : virtual IInterface {
  PWK_INTERFACE(IInterface, "{6C4037E4-FF4D-4EE2-9C20-B9DB9C64B42D}");
  virtual void TextToPath(TCustomPath* Path, float X, float Y, const std::u16string& Text) = 0;
  virtual void TextToPath(TCustomPath* Path, const TFloatRect& DstRect, const std::u16string& Text,
                          uint32_t Flags) = 0;
  virtual TFloatRect MeasureText(const TFloatRect& DstRect, const std::u16string& Text, uint32_t Flags) = 0;
};
