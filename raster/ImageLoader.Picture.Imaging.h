// The picture classes of the last-resort plug-in's PCX, Targa, Netpbm and JPEG 2000 rows:
// the image library's graphic adapters, read through its front end in the adapter's format
// and handed over as 32-bit pixels (alpha from the image's alpha channel, else opaque).
#pragma once

#include <memory>

#include "raster/ImageLoader.h"

class TIEGraphicBase;

class TImagingPictureGraphic : public TGraphic {
 public:
  explicit TImagingPictureGraphic(std::unique_ptr<TIEGraphicBase> Picture);
  ~TImagingPictureGraphic() override;
  void LoadFromStream(TStream& Stream) override;
  int32_t Width() const override;
  int32_t Height() const override;
  void AssignTo(TBitmap32& Bitmap) const override;

 private:
  std::unique_ptr<TIEGraphicBase> FPicture;
};

// The class for adapter T ("TIEPCXImage" and so on).
template <class T>
TGraphicClass ImagingPictureClass(const char* Name) {
  static const TGraphicClassInfo info{Name, false,
                                      [] { return std::unique_ptr<TGraphic>(new TImagingPictureGraphic(std::make_unique<T>())); }};
  return &info;
}
