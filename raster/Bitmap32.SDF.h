// Signed distance fields of a picture's opaque shape, made with a two-pass 3 x 3 chamfer
// transform, and the shaders that colour a bitmap from such a field (contours and glows).
// The field has one padding cell of the largest float around the picture, so the passes
// read their eight neighbours without bounds tests.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/Bitmap32Int.h"

enum TSDFType : uint8_t { sdfInside, sdfOutside, sdfBoth };

class TCustomSignedDistanceFieldGenerator {
 public:
  virtual ~TCustomSignedDistanceFieldGenerator() = default;
  virtual void GenerateSDF(const IPtr<IBitmap32>& Bitmap, TSDFType SDFType) = 0;

  // (H + 2P) rows of (W + 2P) cells; the cell of pixel (x, y) is cell x + P of row y + P.
  float* SDF() { return FSDF.data(); }
  const std::vector<float>& Field() const { return FSDF; }
  int32_t SDFPadding() const { return FSDFPadding; }

 protected:
  std::vector<float> FSDF;
  int32_t FSDFPadding = 0;
};

class TCamfer3SignedDistanceFieldGenerator : public TCustomSignedDistanceFieldGenerator {
 public:
  // sdfInside: distance of each opaque pixel to the nearest transparent one; sdfOutside:
  // minus the distance of each transparent pixel to the shape; sdfBoth: distance to the
  // outline, negative outside. Partly transparent pixels start at a fraction.
  void GenerateSDF(const IPtr<IBitmap32>& Bitmap, TSDFType SDFType) override;
};

// Each operation colours Bitmap from the field SDF (padding SDFPadding) with Color; AA is
// the band width in pixels, ShapeOpacity the alpha given to the shape's opaque pixels.
class TSignedDistanceFieldShader {
 public:
  static void InnerContour(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color, int32_t SDFPadding,
                           float AA, uint8_t ShapeOpacity);
  static void InnerGlow(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color, int32_t SDFPadding,
                        float AA, uint8_t ShapeOpacity);
  static void MiddleContour(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color, int32_t SDFPadding,
                            float AA, uint8_t ShapeOpacity);
  static void MiddleGlow(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color, int32_t SDFPadding,
                         float AA, uint8_t ShapeOpacity);
  static void OuterContour(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color, int32_t SDFPadding,
                           float AA, uint8_t ShapeOpacity);
  static void OuterGlow(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color, int32_t SDFPadding,
                        float AA, uint8_t ShapeOpacity);
};
