// The PNG saver: the bitmap's colours with its alpha as the PNG's alpha channel, written by
// the image library's PNG encoder.
#pragma once

#include <string>
#include <vector>

#include "imaging/io/imagingio.h"
#include "raster/ImageSaver.h"

class TImagingPngImageSaverPlugin : public TImageSaverPlugin {
 public:
  bool Save(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver) override;
  static std::vector<std::string> EnumFormats() { return {"png"}; }
  static std::vector<std::string> EnumMimeTypes() { return {"image/png"}; }
  static std::vector<TSaverOption> AcceptedOptions() {
    return {{"quality", TSaverOptionKind::Fraction, {}},
            {"interlaced", TSaverOptionKind::Boolean, {}},
            {"bgcolor", TSaverOptionKind::Color, {}},
            {"filter", TSaverOptionKind::Name, {"none", "sub", "up", "avg", "paeth", "all"}},
            {"text", TSaverOptionKind::StringMembers, {}}};
  }

  // The encoder parameters for the options (nil: none).
  static void FillParams(const IPtr<IJsonObject>& Options, TIOParamsVals& Params);
};
