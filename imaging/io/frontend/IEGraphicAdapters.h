// Picture classes for formats the platform's own pictures do not know: each keeps an image
// and a TImagingIO bound to it, and loads and saves through the front end in one fixed
// format (PCX, Targa, Netpbm, JPEG 2000 file or code stream).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"

class TImagingIO;
namespace PlatformCanvas {
class TCanvas;
}

class TIEGraphicBase : public TObject {
 public:
  ~TIEGraphicBase() override;
  TIEGraphicBase(const TIEGraphicBase&) = delete;
  TIEGraphicBase& operator=(const TIEGraphicBase&) = delete;

  TImagingIO* IO() const { return fio.get(); }
  TIEBitmap* IEBitmap() const { return bmp.get(); }
  int32_t FileType() const { return fFiletype; }
  TResampleFilter ResampleFilter{};  // rfNone

  // The whole image stretched into the rectangle (Right and Bottom exclusive).
  void Draw(PlatformCanvas::TCanvas* ACanvas, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  bool Empty() const { return false; }
  int32_t Width() const;
  int32_t Height() const;
  void SetWidth(int32_t Value);
  void SetHeight(int32_t Value);

  // Another adapter's image; a platform bitmap (which, unless 24 or 1 bit, is first turned
  // into 24 bits itself).
  void Assign(const TIEGraphicBase& Source);
  void Assign(TBitmap* Source);
  void AssignTo(TIEGraphicBase& Dest) const;
  void AssignTo(TBitmap* Dest) const;

  // Through the front end in this class's format; the result is the front end's.
  bool LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream);
  // The picture as a property value: an Int32 length, then the encoded image. Reading
  // stays within the stored length and leaves the stream after it.
  void WriteData(TStream& Stream);
  bool ReadData(TStream& Stream);

  // Clipboard: only CF_DIB (8), a packed DIB; the export is made at 200 dots per inch.
  static constexpr uint16_t CF_DIB = 8;
  void LoadFromClipboardFormat(uint16_t AFormat, const std::vector<uint8_t>& AData);
  void SaveToClipboardFormat(uint16_t& AFormat, std::vector<uint8_t>& AData);

  // Called after the image changed.
  std::function<void(TIEGraphicBase*)> OnChange;

 protected:
  explicit TIEGraphicBase(int32_t FileType);
  void Changed();

 private:
  std::unique_ptr<TIEBitmap> bmp;
  std::unique_ptr<TImagingIO> fio;
  int32_t fFiletype;
};

class TIEPCXImage : public TIEGraphicBase {
 public:
  TIEPCXImage();
};
class TIETGAImage : public TIEGraphicBase {
 public:
  TIETGAImage();
};
class TIEPXMImage : public TIEGraphicBase {
 public:
  TIEPXMImage();
};
class TIEJP2Image : public TIEGraphicBase {
 public:
  TIEJP2Image();
};
class TIEJ2KImage : public TIEGraphicBase {
 public:
  TIEJ2KImage();
};
