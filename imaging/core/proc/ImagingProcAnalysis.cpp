// The analysis operations of the processing component: Shen-Castan edges and the skew
// searches, sharpening and red eyes, orientation, dominant colour, histogram comparison,
// Sobel, deinterlacing, the object finder and the scrambling of pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IELists.h"

// ---- edges and skew --------------------------------------------------------------------------

void TImagingProc::EdgeDetect_ShenCastan(double Ratio, double Smooth, int32_t WindowSize, int32_t ThinFactor,
                                         bool DoHysteresis) {
  // Parameters the detector cannot use are refused, not ignored.
  if (!ShenCastanParamsValid(Ratio, Smooth, WindowSize, ThinFactor)) return Refuse();
  // The order matters: a refused call or a failed preparation saves no undo step, and the step
  // that is saved holds the picture before the edges replace it. This works on the whole image,
  // without the frame's rectangle.
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  if (AutoUndo) SaveUndoCaptioned("EdgeDetect", ieuImage);
  // The same bitmap is both source and destination, so the picture is replaced by its edges.
  ShenCastanEdges(fIEBitmap, fIEBitmap, WindowSize, this, OnProgress, DoHysteresis, ThinFactor, Smooth, Ratio);
  Update();
  DoFinishWork();
}

double TImagingProc::SkewDetection(int32_t ResampleWidth, int32_t AngleRange, double Precision, bool EdgeDetect) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  // Analysis has its own pair of calls, BeginImageAnalysis and EndImageAnalysis, which saves no
  // caption because the picture is only read. The answer is 0 when it cannot begin, so a 0 alone
  // does not prove a straight picture.
  if (!BeginImageAnalysis(IEPF(ie1g) | IEPF(ie24RGB), x1, y1, x2, y2, bmp, mask)) return 0;
  const double r = DetectSkew(bmp, ResampleWidth, AngleRange, this, OnProgress, EdgeDetect, Precision);
  // bmp is given up here, so the angle must already be in r.
  EndImageAnalysis(bmp);
  DoFinishWork();
  return r;
}

// Searches around a given angle. Both early exits answer StartingAngle, so a caller that refines
// an earlier result keeps that result when no search takes place. In the refusal the comma
// operator runs Refuse for its effect and then yields the angle.
double TImagingProc::SkewDetectionFine(double StartingAngle, double resolution, int32_t range, bool maxQuality) {
  // A start or step that is no number names no search: refused, the start answered.
  if (!std::isfinite(StartingAngle) || !std::isfinite(resolution)) return Refuse(), StartingAngle;
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageAnalysis(IEPF(ie1g) | IEPF(ie24RGB), x1, y1, x2, y2, bmp, mask)) return StartingAngle;
  const double r = SkewSearchFine(bmp, range, maxQuality, this, OnProgress, resolution, StartingAngle);
  EndImageAnalysis(bmp);
  DoFinishWork();
  return r;
}

// ---- sharpening and red eyes -----------------------------------------------------------------

void TImagingProc::Sharpen(int32_t Intensity, int32_t Neighbourhood) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("Sharpen %d, %d", Intensity, Neighbourhood), bmp,
                            mask))
    return;
  // The helper receives the rectangle's corners and does the work in place; this method only
  // supplies the frame around it.
  SharpenByNeighbourMean(bmp, x1, y1, x2, y2, Intensity, Neighbourhood, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::UnsharpMask(double Radius, double Amount, double Threshold) {
  // One infinite or NaN argument is enough to refuse the call, before a caption is built or
  // processing begins.
  if (!std::isfinite(Radius) || !std::isfinite(Amount) || !std::isfinite(Threshold)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2,
                            Caption("UnsharpMask %.2f, %.2f, %.2f", Radius, Amount, Threshold), bmp, mask))
    return;
  UnsharpMaskBitmap(bmp, x1, y1, x2, y2, Radius, Amount, Threshold, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::AutoSharp(int32_t Intensity, double rate) {
  // The edge ratio is a fraction: anything else (a value that is no number included) is
  // refused rather than ignored.
  if (!(rate >= 0 && rate <= 1)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("AutoSharp %d, %.2f", Intensity, rate), bmp, mask))
    return;
  // This helper takes bmp without the rectangle, unlike the sharpening calls above, so x1 to y2
  // are filled but not used.
  AutoSharpBitmap(bmp, Intensity, rate, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::RemoveRedEyes() {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "RemoveRedEyes", bmp, mask)) return;
  RemoveRedEyesBitmap(bmp, x1, y1, x2, y2, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// ---- measures ----------------------------------------------------------------------------------

int32_t TImagingProc::CalcOrientation() {
  // With 0 as the format set the bitmap need not be 24-bit; DensityProfiles then decides whether
  // its format can be measured.
  if (!PrepareBitmap(0)) return 0;
  std::vector<int32_t> cols, rows;
  // Formats without density profiles have no orientation to tell: 0.
  const bool measured = DensityProfiles(fIEBitmap, cols, rows, this, OnProgress);
  // The work is finished before the result is tested, so both outcomes pass through DoFinishWork.
  DoFinishWork();
  if (!measured) return 0;
  // Only 0 and 90 can be answered: 90 when the column profile varies more than the row profile,
  // and 0 otherwise, a tie included. A picture that is upside down is not told apart from an
  // upright one.
  return ProfileVariation(cols) > ProfileVariation(rows) ? 90 : 0;
}

// Finds the most frequent colour and returns its share of the pixels in percent. The result is -1,
// with Color left as it was, when there is no usable bitmap or its format is neither ie1g nor
// ie24RGB.
double TImagingProc::GetDominantColor(TRGB& Color) {
  if (!PrepareBitmap(0)) return -1;
  const int32_t W = fIEBitmap->Width(), H = fIEBitmap->Height();
  if (W <= 0 || H <= 0) return -1;
  const double pixels = double(W) * H;
  double result = -1;
  if (fIEBitmap->PixelFormat() == ie1g) {
    int64_t white = 0;
    for (int32_t y = 0; y < H; ++y) {
      // A set bit is a white pixel, and the top bit of a byte is the leftmost pixel. Black is not
      // counted but follows as the remainder.
      const uint8_t* row = fIEBitmap->ScanLine(y);
      for (int32_t x = 0; x < W; ++x)
        if (row[x >> 3] & (0x80 >> (x & 7))) ++white;
    }
    const int64_t black = int64_t(W) * H - white;
    // A tie goes to white. In a 10 by 10 picture with 30 white pixels, black wins with 70 percent.
    if (white < black) {
      Color = MakeRGB(0, 0, 0);
      result = black / pixels * 100;
    } else {
      Color = MakeRGB(255, 255, 255);
      result = white / pixels * 100;
    }
  } else if (fIEBitmap->PixelFormat() == ie24RGB) {
    // The table gives the order of the tie-break (slots ascending, each chain in order);
    // the index map finds a known colour's entry.
    THash1 table(13);
    std::unordered_map<int32_t, int32_t> index;
    std::vector<int64_t> counts;
    std::vector<TRGB> colors;
    for (int32_t y = 0; y < H; ++y) {
      const TRGB* row = reinterpret_cast<const TRGB*>(fIEBitmap->ScanLine(y));
      for (int32_t x = 0; x < W; ++x) {
        const TRGB& c = row[x];
        // Blue fills the low byte, green the middle and red the high one, so each colour has its
        // own key and none is negative. Red 1, green 2, blue 3 gives 65536 + 512 + 3 = 66051.
        const int32_t key = int32_t(c.b) | int32_t(c.g) << 8 | int32_t(c.r) << 16;
        int32_t slot;
        THash1Item* item;
        if (table.Insert2(key, slot, item)) {
          // The table and the index map both store the colour's position in counts and colors. The
          // two vectors must grow together, since one position addresses both.
          table.SetValue(slot, item, int32_t(counts.size()));
          index.emplace(key, int32_t(counts.size()));
          counts.push_back(1);
          colors.push_back(c);
        } else {
          // The lookup relies on the key being present: it went into the map in the same step that
          // put it into the table.
          ++counts[size_t(index[key])];
        }
      }
    }
    int64_t best = 0;
    int32_t bestIndex = -1;
    for (bool more = table.IterateBegin(); more; more = table.IterateNext()) {
      const int32_t i = table.IterateGetValue();
      // The comparison is strict, so among equally frequent colours the first one in the table's
      // order wins. Walking the map instead would leave that choice to an unspecified order.
      if (counts[size_t(i)] > best) {
        best = counts[size_t(i)];
        bestIndex = i;
      }
    }
    if (bestIndex >= 0) {
      Color = colors[size_t(bestIndex)];
      result = best / pixels * 100;
    }
  }
  DoFinishWork();
  return result;
}

double TImagingProc::CompareHistogramWith(TIEBitmap* SecondImage, TIECmpMode Mode, bool GrayScale) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return 0;
  TIEHistogram h1, h2;
  // The height is passed before the width; the call for the second image keeps the same order.
  ComputeHistogram(fIEBitmap, 0, 0, h1, nullptr, fIEBitmap->Height(), fIEBitmap->Width());
  // A missing or empty second image has an all-zero histogram.
  if (SecondImage && !SecondImage->IsEmpty())
    ComputeHistogram(SecondImage, 0, 0, h2, nullptr, SecondImage->Height(), SecondImage->Width());
  else
    h2.assign(256, THistogramItem{});
  double r;
  // The last argument picks the part of the histogram: 3 for gray, 0 to 2 for the colour channels.
  // In colour the three distances are averaged, so 0.1, 0.2 and 0.3 give 1 - 0.2 = 0.8. Identical
  // histograms with distance 0 give 1.
  if (GrayScale)
    r = 1 - HistogramDistance(h1, h2, Mode, 3);
  else
    r = 1 - (HistogramDistance(h1, h2, Mode, 0) + HistogramDistance(h1, h2, Mode, 1) +
             HistogramDistance(h1, h2, Mode, 2)) / 3;
  DoFinishWork();
  return r;
}

void TImagingProc::EdgeDetect_Sobel() {
  // No format is demanded here, so SobelBitmap gets the bitmap in the format it has.
  if (!PrepareBitmap(0)) return;
  if (AutoUndo) SaveUndoCaptioned("EdgeDetect_Sobel", ieuImage);
  SobelBitmap(fIEBitmap, this, OnProgress);
  Update();
  DoFinishWork();
}

void TImagingProc::Deinterlace(TIEDeinterlaceMode mode) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  if (AutoUndo) SaveUndoCaptioned("Deinterlace", ieuImage);
  const int32_t W = fIEBitmap->Width(), H = fIEBitmap->Height();
  if (mode == iedDiscard) {
    const size_t len = size_t(W) * 3;
    // Each second row, counted from the bottom, is copied over the one above it, and the picture
    // keeps its height. With 7 rows, row 6 goes over 5, row 4 over 3 and row 2 over 1; row 0 is
    // never written.
    for (int32_t y = H - 1; y > 1; y -= 2) std::memmove(fIEBitmap->ScanLine(y - 1), fIEBitmap->ScanLine(y), len);
  } else {
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    int64_t sum = 0;
    // Interlacing shows as a difference between the two rows of a pair. The pairs do not overlap,
    // so each contributes one difference for every two pixels.
    for (int32_t i = 0; i < H - 2; i += 2) {
      const TRGB* a = reinterpret_cast<const TRGB*>(fIEBitmap->ScanLine(i));
      const TRGB* b = reinterpret_cast<const TRGB*>(fIEBitmap->ScanLine(i + 1));
      for (int32_t x = 0; x < W; ++x)
        sum += std::abs(gs.GrayOf(a[x].r, a[x].g, a[x].b) - gs.GrayOf(b[x].r, b[x].g, b[x].b));
    }
    const double pixels = double(W) * H;
    // The sum is divided by all pixels although only half of them bring in a difference, so the
    // limit of 5 stands for a mean step of about 10 gray levels within a pair. The test for pixels
    // avoids dividing by zero.
    if (pixels > 0 && sum / pixels > 5) {
      // The nested call takes the iedDiscard branch, so the recursion goes one level deep.
      Deinterlace(iedDiscard);
    } else {
      // Where the desktop sounds its default beep, the server notes it.
      std::fprintf(stderr, "Deinterlace: no interlacing found, the image is left as it is\n");
    }
  }
  DoFinishWork();
  Update();
}

// ---- objects -----------------------------------------------------------------------------------

std::vector<TIERect> TImagingProc::FindObjects(int32_t Quality, bool MergeCommonAreas, const TRGB& Begin,
                                               const TRGB& End, bool UseRange) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageAnalysis(0, x1, y1, x2, y2, bmp, mask)) return {};
  // End is handed over before Begin, the reverse of this method's own parameter order. Both have
  // the same type, so a swap would compile without notice.
  std::vector<TIERect> r = FindObjectRects(bmp, MergeCommonAreas, Quality, End, Begin, UseRange);
  EndImageAnalysis(bmp);
  DoFinishWork();
  return r;
}

std::vector<TIERect> TImagingProc::SeparateObjects(int32_t Quality, bool MergeCommonAreas) {
  // FindObjects needs two colours, so default ones are passed; UseRange false is what says that no
  // background range was given. A range that the caller really sets to black goes through the
  // overload below with UseRange true.
  return FindObjects(Quality, MergeCommonAreas, TRGB{}, TRGB{}, false);
}

std::vector<TIERect> TImagingProc::SeparateObjects(int32_t Quality, bool MergeCommonAreas,
                                                   const TRGB& BackgroundColorBegin, const TRGB& BackgroundColorEnd) {
  return FindObjects(Quality, MergeCommonAreas, BackgroundColorBegin, BackgroundColorEnd, true);
}

// ---- scrambling --------------------------------------------------------------------------------

void TImagingProc::Scramble(const std::vector<uint8_t>& Passkey, TIEEncryptionAlgorithm Algorithm, bool Encrypting) {
  // The cipher reads 16 key bytes: a shorter key would read past it.
  if (Passkey.size() < 16 || Algorithm > ieeaTEA2) return Refuse();
  if (!PrepareBitmap(0)) return;
  if (AutoUndo) SaveUndoCaptioned(Encrypting ? "Encrypt" : "Decrypt", ieuImage);
  // One helper serves both bitmaps, so the image and its alpha channel go through the same
  // algorithm, key and direction.
  auto run = [&](TIEBitmap* b) {
    if (Algorithm == ieeaTEA) {
      if (Encrypting) EncryptRowsTEA(b, Passkey.data(), this, OnProgress);
      else DecryptRowsTEA(b, Passkey.data(), this, OnProgress);
    } else {
      if (Encrypting) EncryptRowsTEA2(b, Passkey.data(), this, OnProgress);
      else DecryptRowsTEA2(b, Passkey.data(), this, OnProgress);
    }
  };
  run(fIEBitmap);
  // The alpha channel is a bitmap of its own and has to be transformed too. Encrypting and
  // decrypting both pass here, so decrypting reverses it along with the colours.
  if (fIEBitmap->HasAlphaChannel()) run(fIEBitmap->AlphaChannel());
  Update();
  DoFinishWork();
}

void TImagingProc::Encrypt(const std::vector<uint8_t>& Passkey, TIEEncryptionAlgorithm Algorithm) {
  Scramble(Passkey, Algorithm, true);
}

void TImagingProc::Encrypt(const std::string& Passkey, TIEEncryptionAlgorithm Algorithm) {
  // The string is not used as the key itself but turned into one by PassphraseToKey. Decrypt does
  // the same, so both sides must keep using the same derivation or earlier pictures can no longer
  // be restored.
  Scramble(PassphraseToKey(Passkey), Algorithm, true);
}

void TImagingProc::Decrypt(const std::vector<uint8_t>& Passkey, TIEEncryptionAlgorithm Algorithm) {
  Scramble(Passkey, Algorithm, false);
}

void TImagingProc::Decrypt(const std::string& Passkey, TIEEncryptionAlgorithm Algorithm) {
  Scramble(PassphraseToKey(Passkey), Algorithm, false);
}
