// The resampling engine of the image library: scales a TIEBitmap into another one that the
// caller has already sized. Separable convolution with eight kernels (the horizontal pass
// over worker threads), area-interpolating bilinear and bicubic resamplers, fast linear
// (box when reducing, 17-bit fixed-point interpolation when enlarging), projections to 1
// bit and nearest neighbour. ResampleIEBitmap picks the routine by filter and format; it
// is what the processing front end and TIEBitmap's resampling call.
//
// Every routine keeps its reads inside the source and its writes inside the destination:
// a destination of another format than the routine writes is re-allocated at its size.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEProgress.h"

// The kernels (rfTriangle .. rfLinear) are the processing core's shared ones:
// FindResampleFilter / ResampleFilterTable in IEProcUtils.h; every other filter has none.

// ---- contributor lists ----------------------------------------------------------------

// Factor between a source and a destination size: Dst/Src when either is 1, otherwise
// (Dst - 1)/(Src - 1), so that the end pixels of both correspond.
double ResampleScale(int32_t SrcSize, int32_t DstSize);

// For each destination index i, the source indices and integer weights (kernel x 256,
// rounded) that make it, in rising j; indices mirrored at the edges and limited to the
// source. Pairs of weight 0 are left out; an index whose every weight rounds to 0 (a
// reduction beyond the kernel's resolution) takes its nearest source pixel alone.
struct TIEContributorList {
  struct TPair {
    int32_t Pixel;
    int32_t Weight;
  };
  std::vector<int32_t> First;  // DstSize + 1 offsets into Pairs
  std::vector<TPair> Pairs;
  std::vector<int32_t> WeightSum;  // per destination index
  int32_t Count(int32_t i) const { return First[size_t(i) + 1] - First[size_t(i)]; }
  const TPair* Of(int32_t i) const { return Pairs.data() + First[size_t(i)]; }
};
TIEContributorList BuildContributors(int32_t SrcSize, int32_t DstSize, double Scale, const TResampleFilterRow& Kernel);
// The contributors of destination indexes First .. First + Count - 1 only (entry 0 is
// First), each exactly as the whole axis has it; SrcSize > 0.
TIEContributorList BuildContributorsRange(int32_t SrcSize, double Scale, const TResampleFilterRow& Kernel,
                                          int32_t First, int32_t Count);

// The rows of Height split over Threads bands: Height div Threads each, the last band the
// rest. Returns the first row of each band and its row count.
std::vector<std::pair<int32_t, int32_t>> ResampleBands(int32_t Height, int32_t Threads);

// ---- the engine -------------------------------------------------------------------------

// Any pixel format: the kernel filters by separable convolution (rows over GetCoresCount
// threads, one for a file-backed or virtual source); rfBilinear/rfBicubic by the area
// resamplers when source and destination share ie24RGB/ie8g or ie48RGB/ie16g (else the
// global DefaultResampleFilter); rfFastLinear and the projections by their scalers; rfNone
// and the WIC filters by ResampleNearest. Non-ie24RGB sources other than ie8g/ie16g pairs
// are converted to ie24RGB and Dst becomes ie24RGB. Alpha: the source's alpha channel, read
// only by the bilinear resampler. Threads = 0 takes GetCoresCount.
void ResampleFiltered(TIEBitmap* Src, TIEBitmap* Dst, TIEBitmap* Alpha, TObject* Sender,
                      const TIEProgressEvent& OnProgress, TResampleFilter Filter, int32_t Threads = 0);
// Both ie8g, both ie16g; no progress.
void ResampleGray8(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter Filter);
void ResampleGray16(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter Filter);
// An ie1g source into 24-bit gray (ie1g for the projections).
void ResampleMonochrome(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter Filter);
// Nearest neighbour in the source's format (Dst is re-allocated in it when it differs).
void ResampleNearest(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress);
// Dst filled with the colour of Src's pixel (0, 0).
void FillFromFirstPixel(TIEBitmap* Src, TIEBitmap* Dst);

// ---- area-interpolating resamplers (Mode 0 bilinear, 1 bicubic) -----------------------

void ResampleInterpolated(TIEBitmap* Src, TIEBitmap* Dst, TIEBitmap* Alpha, TObject* Sender,
                          const TIEProgressEvent& OnProgress, int32_t Mode);
void ResampleInterpolated16(TIEBitmap* Src, TIEBitmap* Dst, int32_t Mode, TObject* Sender,
                            const TIEProgressEvent& OnProgress);
// Cubic convolution (a = -1) of p_1, p0, p1, p2 at t, limited to Min..Max.
double CubicInterpolate(double pm1, double p0, double p1, double p2, double Max, double Min, double t);

// ---- fast linear, projection and box scalers ------------------------------------------

void FastLinearResample24(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress);
void FastLinearResample8(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress);
void FastLinearResample16(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress);
void FastLinearMonochromeToGray(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress);
// Mode 0: clear bits (dark pixels) win; Mode 1: set bits (bright pixels) win. Dst becomes ie1g.
void ProjectMonochrome(TIEBitmap* Src, TIEBitmap* Dst, int32_t Mode, TObject* Sender, const TIEProgressEvent& OnProgress);
void ProjectRGBToMonochrome(TIEBitmap* Src, TIEBitmap* Dst, int32_t Mode, TObject* Sender,
                            const TIEProgressEvent& OnProgress);
// Box reduction of the ie1g rectangle X1..X2 x Y1..Y2 into 24-bit gray.
void ScaleMonochromeRectToGray(TIEBitmap* Src, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TIEBitmap* Dst);

// ---- dispatch -------------------------------------------------------------------------

// The requested size completed: W, H both negative stay; otherwise -1 derives a side from
// the other, 0 takes the source's, other negatives their magnitude, each at least 1; with
// KeepAspect (and both positive) the size is the fit of the source into W x H. Products in
// 64 bits, results limited to the 32-bit range.
void ComputeResampleSize(int32_t& W, int32_t& H, int32_t SrcW, int32_t SrcH, bool KeepAspect);
// Src into the allocated Dst by Filter and format (see ResampleFiltered), the alpha channel
// with it (ResampleGray8, or nearest for rfNone). Same size: Dst.Assign(Src).
void ResampleIEBitmap(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter Filter, TObject* Sender,
                      const TIEProgressEvent& OnProgress);
// Bitmap resampled to NewWidth x NewHeight in place.
void ResampleIEBitmapInPlace(TIEBitmap* Bitmap, TResampleFilter Filter, int32_t NewWidth, int32_t NewHeight,
                             TObject* Sender, const TIEProgressEvent& OnProgress);
