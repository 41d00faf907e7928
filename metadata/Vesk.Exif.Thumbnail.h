// The EXIF thumbnail: a small JPEG kept as its bytes, with its frame size, decoded and
// encoded through libjpeg-turbo (the codec library's C side). Decoding checks the frame
// size against the process-wide image limits before any pixel memory is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "metadata/Vesk.Exif.h"

// 8-bit RGB pixels, rows of Width × 3 bytes top-down.
struct TRGBPixels {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Data;
  bool Empty() const { return Width <= 0 || Height <= 0; }
};

// The pixels of Source stretched onto a Width × Height image (bilinear; the box average
// when shrinking by more than half). An empty source or size gives an empty image.
TRGBPixels StretchRGBPixels(const TRGBPixels& Source, int32_t Width, int32_t Height);

class TExifJPEGImage : public TNoRefCountInterfacedObject, public virtual IStreamPersist {
 public:
  PWK_QUERY_INTERFACES(TNoRefCountInterfacedObject, IStreamPersist)

  bool Empty() const { return FBytes.empty(); }
  const std::string& Bytes() const { return FBytes; }
  void SetBytes(std::string Value);
  void Clear() { SetBytes(std::string()); }
  void Assign(const TExifJPEGImage* Source) { SetBytes(Source ? Source->FBytes : std::string()); }

  // The frame size from the first start-of-frame segment; 0 × 0 when there is none.
  int32_t Width() const;
  int32_t Height() const;

  // Reads from the stream's position to its end.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;

  // False when the bytes are no decodable JPEG or the frame exceeds the image limits.
  bool Decode(TRGBPixels& Pixels) const;
  // Compresses the pixels (baseline, 4:2:0) and takes the result as the image's bytes.
  // False, leaving the image unchanged, when the encoder fails.
  bool Encode(const TRGBPixels& Pixels, int Quality = 90);

  std::function<void(TExifJPEGImage& Sender)> OnChange;

 private:
  void ReadFrameSize() const;
  void Changed() {
    if (OnChange) OnChange(*this);
  }

  std::string FBytes;
  mutable bool FSizeKnown = false;
  mutable int32_t FWidth = 0;
  mutable int32_t FHeight = 0;
};
