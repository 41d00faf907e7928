// The analysis kernels of the processing component: Shen-Castan edges, the Hough and the
// fine skew searches, Sobel, histogram distances, sharpening and red eyes, contour tracing
// with chain codes and the object finder, and the TEA scrambling of pixel rows. The
// component's members (ImagingProcAnalysis.cpp) put them in its operation frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEProgress.h"

class TIEMask;

enum TIECmpMode : uint8_t { iecmpRMSE, iecmpHamming, iecmpCovariance };
enum TIEDeinterlaceMode : uint8_t { iedDiscard, iedIntelliMerge };
enum TIEEncryptionAlgorithm : uint8_t { ieeaTEA, ieeaTEA2 };

// ---- Shen-Castan edges and skew (IEShenCastan.cpp) ---------------------------------------

// The frame of the working images and the band kept free of edges.
inline constexpr int32_t IEShenCastanMargin = 27;
inline constexpr int32_t IEShenCastanBand = 25;

// Whether the edge parameters can be worked with: Ratio and Smooth numbers in 0..1,
// WindowSize 0..IEShenCastanMaxWindow (the cost grows with its square), ThinFactor >= 0.
inline constexpr int32_t IEShenCastanMaxWindow = 255;
bool ShenCastanParamsValid(double Ratio, double Smooth, int32_t WindowSize, int32_t ThinFactor);

// Dst (may be Src) becomes the ie1g edge map of Src: edges clear bits on a set background,
// column 0 and the last row set. Src of another format than ie24RGB is read through a
// 24-bit copy. False, with Dst untouched, for parameters ShenCastanParamsValid refuses, an
// empty Src or working images beyond the per-image limit.
bool ShenCastanEdges(TIEBitmap* Src, TIEBitmap* Dst, int32_t WindowSize, TObject* Sender,
                     const TIEProgressEvent& OnProgress, bool DoHysteresis, int32_t ThinFactor, double Smooth, double Ratio);

// The dominant line direction of an ie1g bitmap's clear bits, in degrees; 0 for another
// format, a Precision whose tenths are outside 0.1..1 or an AngleRange outside 1..180.
double HoughSkewAngle(TIEBitmap* Bitmap, TObject* Sender, const TIEProgressEvent& OnProgress, int32_t AngleRange,
                      double Precision);

// Reduces (ResampleWidth >= 1 and not the width) and edge-detects as needed, then
// HoughSkewAngle. A reduced size beyond the per-image limit, or of no row, answers 0.
double DetectSkew(TIEBitmap* Bitmap, int32_t ResampleWidth, int32_t AngleRange, TObject* Sender,
                  const TIEProgressEvent& OnProgress, bool EdgeDetect, double Precision);

// ---- orientation, fine skew, Sobel, histograms (IEAnalysis.cpp) --------------------------

// The column (Horiz) and row (Vert) density profiles of an ie24RGB (gray levels) or ie1g
// (set bits) bitmap, each scaled so that its largest entry is 1000; false, with both
// empty, for other formats.
bool DensityProfiles(TIEBitmap* Bitmap, std::vector<int32_t>& Horiz, std::vector<int32_t>& Vert,
                     TObject* Sender, const TIEProgressEvent& OnProgress);
// The sum of squared differences of adjacent entries.
int64_t ProfileVariation(const std::vector<int32_t>& Profile);
// ProfileVariation of the row profile (0 for formats without one).
int64_t SkewQuality(TIEBitmap* Bitmap);
// The turn of StartingAngle + offset (offsets resolution apart within +-range/2) that
// gives the best SkewQuality; StartingAngle for range <= 0, a resolution that is no
// positive number, more than IESkewFineMaxSteps candidates or no work image.
inline constexpr int32_t IESkewFineMaxSteps = 100000;
double SkewSearchFine(TIEBitmap* Bitmap, int32_t range, bool maxQuality, TObject* Sender,
                      const TIEProgressEvent& OnProgress, double resolution, double StartingAngle);
// The Sobel magnitude min(Trunc(|G| / 4), 255); the image becomes ie8g (ie24RGB when it
// lives in a platform bitmap) with its outer frame 0.
void SobelBitmap(TIEBitmap* Bitmap, TObject* Sender, const TIEProgressEvent& OnProgress);
// Channel: 0 red, 1 green, 2 blue, 3 gray. Flat histograms (every count equal) are at
// distance 0 by RMSE.
double HistogramDistance(const TIEHistogram& Hist1, const TIEHistogram& Hist2, TIECmpMode Mode, int32_t Channel);

// ---- sharpening and red eyes (IESharpen.cpp); rectangles half-open ------------------------

// Per channel the mean of the window of half-side h around (x, y) without its centre row
// and column (0 for no pixel); Bitmap ie24RGB.
TRGB NeighbourMean(TIEBitmap* Bitmap, int32_t x, int32_t y, int32_t h);
// The result outside the rectangle is the source.
void SharpenByNeighbourMean(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Intensity,
                            int32_t Neighbourhood, TObject* Sender, const TIEProgressEvent& OnProgress);
void UnsharpMaskBitmap(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Radius, double Amount,
                       double Threshold, TObject* Sender, const TIEProgressEvent& OnProgress);
// False, with nothing changed, when the edge map cannot be made (rate outside 0..1).
bool AutoSharpBitmap(TIEBitmap* Bitmap, int32_t Intensity, double rate, TObject* Sender,
                     const TIEProgressEvent& OnProgress);
void RemoveRedEyesBitmap(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TObject* Sender,
                         const TIEProgressEvent& OnProgress);

// ---- contours and objects (IEChainCode.cpp) ------------------------------------------------

// One outline as a Freeman chain code: '0' (+1, 0), '1' (+1, -1), '2' (0, -1), '3' (-1, -1),
// '4' (-1, 0), '5' (-1, +1), '6' (0, +1), '7' (+1, +1), x to the right and y downwards.
class TIEChainCode {
 public:
  explicit TIEChainCode(int32_t aSCALE);
  void add(char c);
  // The code traced on a Scale-times grid reduced to steps of one pixel by the runs of its
  // characters alone.
  TIEChainCode* postProcess() const;
  // The same reduction made by following the cells: the walk starts on the cell at
  // (OffsetX, OffsetY) of its pixel's Scale x Scale block, and a step is kept wherever the
  // walk passes into a neighbouring pixel's block. Runs alone cannot tell a short run at a
  // corner from a step of its own (at scale 2 every single character looks like both), the
  // cells can.
  TIEChainCode* reduceFrom(int32_t OffsetX, int32_t OffsetY) const;

  int32_t Scale;
  int32_t Length() const { return fLength; }
  int32_t Capacity() const { return int32_t(fCode.size()); }
  const char* Code() const { return fCode.data(); }

 private:
  std::vector<char> fCode;  // null-terminated
  int32_t fLength = 0;
};

// The step of a chain character ('0'..'7'); false for anything else.
bool ChainStep(char c, int32_t& dx, int32_t& dy);

// The separator before each outline and after the last one.
inline constexpr TIEPoint IEOutlineSeparator{INT32_MAX, INT32_MAX};
// The outlines of the set pixels of the inclusive mask rectangle on a Scale-times grid:
// corner points in mask coordinates, each outline after a separator, one closing
// separator. An empty list (no separator) when Scale < 1, the rectangle is empty or the
// grid would pass the per-image limit.
std::vector<TIEPoint> TraceMaskOutlines(TIEMask* Mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Scale);
// The bounding rectangles (inclusive) of the separate (8-connected) objects of Bitmap, merged
// until no two match: with MergeCommonAreas rectangles that share a pixel, without it
// rectangles that lie inside another.
// Cost, when given, counts the work of the merging: the outlines walked and the boxes looked
// at as candidates for a merge (the part whose cost depends on the shapes of the objects).
struct TObjectSearchCost {
  int64_t Outlines = 0, Candidates = 0;
};
std::vector<TIERect> FindObjectRects(TIEBitmap* Bitmap, bool MergeCommonAreas, int32_t Quality,
                                     const TRGB& BackgroundColorEnd, const TRGB& BackgroundColorBegin, bool UseRange,
                                     TObjectSearchCost* Cost = nullptr);

// ---- scrambling (IEEncrypt.cpp) -------------------------------------------------------------

// Key: four 32-bit words read little-endian from 16 bytes.
struct TIETEAKey {
  uint32_t k[4];
};
TIETEAKey TEAKeyFromBytes(const uint8_t* Bytes16);
void EncipherBlock(uint32_t Block[2], const TIETEAKey& Key);
void DecipherBlock(uint32_t Block[2], const TIETEAKey& Key);
// 16 key bytes derived from a pass phrase.
std::vector<uint8_t> PassphraseToKey(const std::string& Passphrase);
// The pixel bytes of every row (ComputeRowLen(Width, BitCount, 8)) in 8-byte blocks, the
// short tail XORed with the key bytes.
void EncryptRowsTEA(TIEBitmap* Bitmap, const uint8_t* Key16, TObject* Sender, const TIEProgressEvent& OnProgress);
void DecryptRowsTEA(TIEBitmap* Bitmap, const uint8_t* Key16, TObject* Sender, const TIEProgressEvent& OnProgress);
void EncryptRowsTEA2(TIEBitmap* Bitmap, const uint8_t* Key16, TObject* Sender, const TIEProgressEvent& OnProgress);
void DecryptRowsTEA2(TIEBitmap* Bitmap, const uint8_t* Key16, TObject* Sender, const TIEProgressEvent& OnProgress);
