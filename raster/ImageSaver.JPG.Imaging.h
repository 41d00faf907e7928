// The JPEG saver: the bitmap composed onto its background colour and written by the image
// library's JPEG encoder (YCbCr, float DCT, optimal Huffman tables).
#pragma once

#include <string>
#include <vector>

#include "imaging/io/imagingio.h"
#include "raster/ImageSaver.h"

class TImagingJpgImageSaverPlugin : public TImageSaverPlugin {
 public:
  bool Save(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver) override;
  static std::vector<std::string> EnumFormats() { return {"jpg", "jpeg"}; }
  static std::vector<std::string> EnumMimeTypes() { return {"image/jpeg"}; }
  static std::vector<TSaverOption> AcceptedOptions() {
    return {{"quality", TSaverOptionKind::Fraction, {}},
            {"progressive", TSaverOptionKind::Boolean, {}},
            {"bgcolor", TSaverOptionKind::Color, {}}};
  }

  // The encoder's quality for the options: 50 without options; else "quality" (a number,
  // 0.0 when missing) clamped to 0..1 and mapped to 1..100.
  static int32_t QualityFor(const IPtr<IJsonObject>& Options);
  // The encoder parameters for the options.
  static void FillParams(const IPtr<IJsonObject>& Options, TIOParamsVals& Params);
};
