/*
 * Turns the texts given with -op into calls on one image processor, so that a bitmap can be
 * changed or measured from the command line. TakeIEConvOps lifts those texts out of argv;
 * RunIEConvOps splits each into a name and words, looks the name up in a table of handlers and
 * turns to RunIEConvAnalysisOp for a name the table lacks. A handler parses its words with the
 * strict converters here, then calls the processor. Operations run in the order given on the same
 * bitmap, and the first failure ends the run. The reason for a refusal travels through one shared
 * string, so two runs must not overlap.
 */
#include "tools/ieconv_ops.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>

#include "framework/Classes.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEToneColor.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/png/pngfilt.h"

namespace IeconvArgs {

// The whole text has to be a decimal number: strtoll stops at the first character it cannot use,
// so "12x" leaves end on the x and is refused. A number too long for 64 bits comes back as the
// largest or smallest long long, which the 32-bit range test then refuses. v is written only on
// success, so a caller's default survives a failure.
bool ToInt(const std::string& s, int32_t& v) {
  char* end = nullptr;
  const long long x = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end || x < INT32_MIN || x > INT32_MAX) return false;
  v = int32_t(x);
  return true;
}

// Takes what strtod takes, so "1e3", "inf" and "nan" pass here, and it is left to the processor to
// refuse a value that is no number. Unlike ToInt it writes v even when it returns false (0 when
// nothing could be parsed), so callers must not go on with v after a failure.
bool ToDouble(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && !*end;
}

namespace {
// Why the running operation was refused, when it said (one operation at a time).
std::string gNamesNothing;
}  // namespace

// Returns false in every case, so that a handler can record its reason and leave in one statement.
// RunIEConvOps prints the reason in place of its general message about wrong arguments, and clears
// it before the next operation.
bool NamesNothing(const char* Why) {
  gNamesNothing = Why;
  return false;
}

// The range is tested on the full integer before the cast, so "256" is refused and does not wrap
// round to 0.
bool ToByte(const std::string& s, uint8_t& v) {
  int32_t i;
  if (!ToInt(s, i) || i < 0 || i > 255) return false;
  v = uint8_t(i);
  return true;
}

// Only the two words are taken, in any case; "1" or "yes" is refused and leaves v as it was.
bool ToBool(const std::string& s, bool& v) {
  if (strcasecmp(s.c_str(), "True") == 0) v = true;
  else if (strcasecmp(s.c_str(), "False") == 0) v = false;
  else return false;
  return true;
}

// Loads the other picture that comparing, merging and drawing operations need. The decoder is
// picked by the extension alone, so any other extension gives false whatever the file holds. On
// success B is a non-empty 24-bit picture, and handlers pass it on without looking at its format.
bool LoadSecond(const std::string& Name, TIEBitmap& B) {
  const size_t d = Name.rfind('.');
  std::string e = d == std::string::npos ? "" : Name.substr(d + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  TFileStream src(Name, fmOpenRead | fmShareDenyWrite);
  TIOParamsVals params;
  // The decoders report trouble through this flag, so it has to be wired into the progress record
  // before they run; the test after decoding reads it back.
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  if (e == "png") DecodePNGStream(src, &B, params, false, progress);
  else if (e == "jpg" || e == "jpeg")
    DecodeJPEGStream(&src, nullptr, &B, params, progress, false, false, true, false, true, true, -1, false);
  else return false;
  // Both tests are needed: the flag catches a decoder that gave up, the other a picture left
  // without pixels.
  if (aborting || B.IsEmpty()) return false;
  if (B.PixelFormat() != ie24RGB) B.SetPixelFormat(ie24RGB);
  return true;
}

}  // namespace IeconvArgs

namespace {

using namespace IeconvArgs;

using TArgs = std::vector<std::string>;

// Reads the three words from position at, and tests that they exist first, so callers may pass an
// offset near the end of the list. The total number of words is left to the caller. On failure c
// may be partly written: with "10 20 x" r and g are already set.
bool ToRGB(const TArgs& a, size_t at, TRGB& c) {
  return a.size() >= at + 3 && ToByte(a[at], c.r) && ToByte(a[at + 1], c.g) && ToByte(a[at + 2], c.b);
}

// Builds a set from letters in any order and case; a repeated letter changes nothing, so "RGR" is
// red and green. The set is cleared first, which means a default put in ch by the caller is
// replaced, not added to.
bool ToChannels(const std::string& s, TIEChannels& ch) {
  ch = 0;
  for (char c : s) {
    if (c == 'R' || c == 'r') ch |= IECH(iecRed);
    else if (c == 'G' || c == 'g') ch |= IECH(iecGreen);
    else if (c == 'B' || c == 'b') ch |= IECH(iecBlue);
    else return false;
  }
  // An empty word, which can be given as a pair of quotes, would select no channel and is refused.
  return ch != 0;
}

// A second picture for the comparisons (PNG or JPEG), as 24 bits.

using TOp = std::function<bool(TImagingProc& P, const TArgs& A)>;

// A resampling filter by name, with or without its "rf" prefix, any case.
bool ToFilter(std::string s, TResampleFilter& f) {
  // The position in this list is cast straight to TResampleFilter, so the names must stay in the
  // order of that enumeration; a name inserted in the middle would shift those after it to other
  // filters. "Lanczos3", for example, stands at index 5.
  static const char* const names[] = {"None",     "Triangle", "Hermite",  "Bell",     "BSpline",
                                      "Lanczos3", "Mitchell", "Nearest",  "Linear",   "FastLinear",
                                      "Bilinear", "Bicubic",  "ProjectBW", "ProjectWB", "WICNearestNeighbor",
                                      "WICLinear", "WICCubic", "WICFant"};
  // No name in the list starts with "rf", so cutting the prefix cannot damage a plain name. The
  // length test leaves a bare "rf" alone, which then matches nothing.
  if (s.size() > 2 && (s[0] == 'r' || s[0] == 'R') && (s[1] == 'f' || s[1] == 'F')) s = s.substr(2);
  for (size_t i = 0; i < std::size(names); ++i)
    if (strcasecmp(s.c_str(), names[i]) == 0) {
      f = TResampleFilter(i);
      return true;
    }
  return false;
}

// "left"/"center"/"right" (or "top"/"center"/"bottom"): position 0, 1 or 2.
bool ToAlign(const std::string& s, const char* First, const char* Last, int32_t& v) {
  // The result is a bare number that ImageResize casts to its horizontal or vertical alignment
  // type, so one function serves both directions with only the outer two words changed. v is
  // untouched when the word is unknown, but the caller then gives up anyway.
  if (strcasecmp(s.c_str(), First) == 0) v = 0;
  else if (strcasecmp(s.c_str(), "center") == 0) v = 1;
  else if (strcasecmp(s.c_str(), Last) == 0) v = 2;
  else return false;
  return true;
}

// "Ordered", "Threshold" or "Dithering", with or without the "ie" prefix, any case.
bool ToDither(std::string s, TIEDitherMethod& m) {
  // Compares two letters without regard to case, so "ieOrdered" and "IEordered" both become
  // "Ordered"; the list below holds no name that starts with "ie" by itself.
  if (s.size() > 2 && strncasecmp(s.c_str(), "ie", 2) == 0) s = s.substr(2);
  if (strcasecmp(s.c_str(), "Ordered") == 0) m = ieOrdered;
  else if (strcasecmp(s.c_str(), "Threshold") == 0) m = ieThreshold;
  else if (strcasecmp(s.c_str(), "Dithering") == 0) m = ieDithering;
  else return false;
  return true;
}

// The picture has the size an operation asked for (a refused size leaves it unchanged).
bool SizeIs(TImagingProc& P, int32_t W, int32_t H) {
  // The bitmap is asked for afresh at the time of the call, so this has to run after the
  // operation. With no bitmap attached the answer is false, never a crash.
  TIEBitmap* b = P.AttachedIEBitmap();
  return b && b->Width() == W && b->Height() == H;
}

// A filter with one radius argument.
bool MorphOp(const TArgs& A, const std::function<void(int32_t)>& Run) {
  // Shared by Maximum, Minimum, Opening and Closing, which differ only in the call made through
  // Run. Run is reached only with exactly one valid radius of 0 or more, so those handlers need no
  // checks of their own.
  int32_t r;
  if (A.size() != 1 || !ToInt(A[0], r)) return false;
  // A negative radius names no neighbourhood (0 is the pixel alone: the picture as it is).
  if (r < 0) return NamesNothing("the radius is 0 or more");
  Run(r);
  return true;
}

// MagicWandToMask / SelectSimilarColors X Y TOL [max]: the picture becomes the selection
// (an 8-bit gray mask, 255 selected).
bool RunWandOp(TImagingProc& P, const TArgs& A, bool Similar) {
  // PrepareBitmap stands last in the condition, so wrong words are refused before the picture is
  // touched, and the bitmap pointer is used only after it has succeeded. The word "max" belongs to
  // the magic wand alone: with Similar set a fourth word is refused.
  int32_t x, y, tol;
  if (A.size() < 3 || A.size() > 4 || !ToInt(A[0], x) || !ToInt(A[1], y) || !ToInt(A[2], tol) ||
      (A.size() == 4 && (Similar || A[3] != "max")) || !P.PrepareBitmap(0))
    return false;
  TIEBitmap* b = P.AttachedIEBitmap();
  // The start point must lie inside the picture: in one 100 pixels wide, x may be 0 to 99. This is
  // tested after PrepareBitmap because the size is known only then.
  if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return false;
  TIEMask m;
  // The mask gets the picture's size and 8 bits per pixel, so the selection value 255 passed below
  // fits and can be copied into a gray pixel unchanged.
  m.AllocateBits(b->Width(), b->Height(), 8);
  // The fourth word was already checked to be "max", so counting the words is enough to know
  // whether it was given.
  if (Similar) SelectSimilarColors(b, x, y, 255, &m, tol);
  else MagicWandToMask(b, x, y, 255, &m, tol, A.size() == 4);
  // The gray picture is built apart from the source because b's width and height still drive the
  // loops. Only when it is complete does it replace the contents of the attached bitmap, so the
  // next operation sees the mask as its input.
  TIEBitmap out;
  out.Allocate(b->Width(), b->Height(), ie8g);
  for (int32_t yy = 0; yy < b->Height(); ++yy)
    for (int32_t xx = 0; xx < b->Width(); ++xx) out.ScanLine(yy)[xx] = uint8_t(m.GetPixel(xx, yy));
  b->Assign(&out);
  return true;
}

// "None", "Fast", "Bilinear" or "Bicubic", with or without the "ier" prefix, any case.
bool ToAntialias(std::string s, TIEAntialiasMode& m) {
  // The prefix here has three letters, so the length must be above 3: "ierFast" becomes "Fast",
  // while a bare "ier" stays whole and is refused.
  if (s.size() > 3 && strncasecmp(s.c_str(), "ier", 3) == 0) s = s.substr(3);
  if (strcasecmp(s.c_str(), "None") == 0) m = ierNone;
  else if (strcasecmp(s.c_str(), "Fast") == 0) m = ierFast;
  else if (strcasecmp(s.c_str(), "Bilinear") == 0) m = ierBilinear;
  else if (strcasecmp(s.c_str(), "Bicubic") == 0) m = ierBicubic;
  else return false;
  return true;
}

// Exactly N integer arguments.
bool Ints(const TArgs& A, int32_t* v, size_t N) {
  // The count must match exactly, so a handler with mixed arguments passes a slice holding just
  // its integers. v must have room for N values, and on a bad word the ones before it are already
  // written.
  if (A.size() != N) return false;
  for (size_t i = 0; i < N; ++i)
    if (!ToInt(A[i], v[i])) return false;
  return true;
}

void PrintRect(const TIERect& r) { std::printf("%d %d %d %d\n", r.Left, r.Top, r.Right, r.Bottom); }

// The table is built at the first call and kept for the life of the program. A handler returns
// false for wrong words or an operation that gave nothing; true does not yet mean success, because
// the processor may have refused the call, which RunIEConvOps asks afterwards. Names are matched
// with their exact case, and the map keeps them sorted for the list printed on an unknown name.
// The words must be counted before they are indexed, which is why the size tests come first in the
// conditions below.
const std::map<std::string, TOp>& Ops() {
  static const std::map<std::string, TOp> ops = {
      {"GammaCorrect",
       [](TImagingProc& P, const TArgs& A) {
         double g;
         // All three channels are the default; a second word replaces this set, since ToChannels
         // starts from an empty one.
         TIEChannels ch = IECH(iecRed) | IECH(iecGreen) | IECH(iecBlue);
         if (A.empty() || !ToDouble(A[0], g) || (A.size() > 1 && !ToChannels(A[1], ch))) return false;
         P.GammaCorrect(g, ch);
         return true;
       }},
      {"Fill",
       [](TImagingProc& P, const TArgs& A) {
         TRGB c;
         if (!ToRGB(A, 0, c)) return false;
         P.Fill(c);
         return true;
       }},
      {"PaintMark",
       [](TImagingProc& P, const TArgs& A) {
         int32_t f;
         TRGB c;
         // Testing for an empty list is enough to protect A[0]; ToRGB itself checks that words 1
         // to 3 exist.
         if (A.empty() || !ToInt(A[0], f) || !ToRGB(A, 1, c)) return false;
         P.PaintMark(f, c);
         return true;
       }},
      {"RemoveIsolatedPixels",
       [](TImagingProc& P, const TArgs& A) {
         int32_t n, c;
         if (A.size() != 2 || !ToInt(A[0], n) || !ToInt(A[1], c)) return false;
         P.RemoveIsolatedPixels(n, c);
         return true;
       }},
      {"PaintPenMarker",
       [](TImagingProc& P, const TArgs& A) {
         int32_t v[6];
         if (A.size() != 6) return false;
         for (int i = 0; i < 6; ++i)
           if (!ToInt(A[size_t(i)], v[i])) return false;
         P.PaintPenMarker(v[0], v[1], v[2], v[3], v[4], v[5]);
         return true;
       }},
      {"GetRGBChannel",
       [](TImagingProc& P, const TArgs& A) {
         if (A.size() != 1) return false;
         TIEChannels ch;
         // ToChannels also takes sets such as "RG", and "RR" would give a single channel from two
         // letters, so the length of the word is tested too. After that ch holds exactly one
         // channel, and the choice below can fall through to blue.
         if (!ToChannels(A[0], ch) || A[0].size() != 1) return false;
         auto r = P.GetRGBChannel(ch == IECH(iecRed) ? iecRed : ch == IECH(iecGreen) ? iecGreen : iecBlue);
         // The extracted channel replaces the picture, so later operations work on it. A null
         // result leaves the picture alone and is reported as a failure.
         if (r) P.AttachedIEBitmap()->Assign(r.get());
         return r != nullptr;
       }},
      {"GetHSVChannel",
       [](TImagingProc& P, const TArgs& A) {
         int32_t ch;
         if (A.size() != 1 || !ToInt(A[0], ch)) return false;
         // The channel number is not checked here; a null result is what marks the request as
         // failed.
         auto r = P.GetHSVChannel(ch);
         if (r) P.AttachedIEBitmap()->Assign(r.get());
         return r != nullptr;
       }},
      {"CalcDensityHistogram",
       [](TImagingProc& P, const TArgs& A) {
         int32_t nv, nh;
         if (A.size() != 2 || !ToInt(A[0], nv) || !ToInt(A[1], nh)) return false;
         std::vector<int32_t> v, h;
         P.CalcDensityHistogram(v, h, nv, nh);
         std::printf("vert");
         for (int32_t x : v) std::printf(" %d", x);
         std::printf("\nhoriz");
         for (int32_t x : h) std::printf(" %d", x);
         std::printf("\n");
         return true;
       }},
      {"CalcGrayHistogram",
       [](TImagingProc& P, const TArgs& A) {
         // CalcGrayHistogram is a free function that gets the bitmap directly, so the processor
         // has to make it ready first; without a usable picture the operation fails here.
         if (!A.empty() || !P.PrepareBitmap(0)) return false;
         int32_t hist[256];
         CalcGrayHistogram(P.AttachedIEBitmap(), hist);
         std::printf("gray");
         for (int32_t x : hist) std::printf(" %d", x);
         std::printf("\n");
         return true;
       }},
      {"ComputeImageEquality",
       [](TImagingProc& P, const TArgs& A) {
         TIEBitmap second;
         // The word count comes first, so A[0] exists when the file is opened.
         if (A.size() != 1 || !LoadSecond(A[0], second)) return false;
         // Five measures with two numbers each, in the order they are printed: v[0] and v[1] are
         // psnr, v[8] and v[9] are mae. The zeros keep the printed line defined for a value the
         // call does not set.
         double v[10] = {0};
         const bool same =
             P.ComputeImageEquality(&second, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
         std::printf("equal %d psnr %.6f %.6f mse %.6f %.6f rmse %.6f %.6f pae %.6f %.6f mae %.6f %.6f\n", same ? 1 : 0,
                     v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
         // Pictures that differ are a result and not a failure, so the operation succeeds either
         // way and the answer is read from "equal 0" or "equal 1".
         return true;
       }},
      {"CompareWith",
       [](TImagingProc& P, const TArgs& A) {
         TIEBitmap second;
         if (A.size() != 1 || !LoadSecond(A[0], second)) return false;
         std::printf("compare %.6f\n", P.CompareWith(&second, nullptr));
         return true;
       }},
      {"Resample",
       [](TImagingProc& P, const TArgs& A) {
         // Resample W H [FILTER [keep]]
         int32_t w, h;
         TResampleFilter f = rfNone;
         if (A.size() < 2 || A.size() > 4 || !ToInt(A[0], w) || !ToInt(A[1], h) ||
             (A.size() > 2 && !ToFilter(A[2], f)) || (A.size() > 3 && A[3] != "keep"))
           return false;
         // The presence of a fourth word is the flag, as the condition above let only "keep"
         // through. The size is checked afterwards only for two positive sides without "keep"; in
         // the other cases the result is taken as it comes.
         P.Resample(w, h, f, A.size() > 3);
         // A size the library refuses (past the image limit) leaves the picture as it was:
         // that is a failure, not a result.
         return !(w > 0 && h > 0 && A.size() <= 3) || SizeIs(P, w, h);
       }},
      {"ImageResize",
       [](TImagingProc& P, const TArgs& A) {
         // ImageResize W H [left|center|right [top|center|bottom [FILLALPHA]]]
         int32_t w, h, ha = 0, va = 0, alpha = 255;
         // The optional words build on each other: FILLALPHA can be given only after both
         // alignments. Sides of 0 or less are refused before the call, so the comparison of sizes
         // at the end is always against a real size.
         if (A.size() < 2 || A.size() > 5 || !ToInt(A[0], w) || !ToInt(A[1], h) || w <= 0 || h <= 0 ||
             (A.size() > 2 && !ToAlign(A[2], "left", "right", ha)) ||
             (A.size() > 3 && !ToAlign(A[3], "top", "bottom", va)) || (A.size() > 4 && !ToInt(A[4], alpha)))
           return false;
         P.ImageResize(w, h, TIEHAlign(ha), TIEVAlign(va), alpha);
         return SizeIs(P, w, h);
       }},
      {"Flip",
       [](TImagingProc& P, const TArgs& A) {
         if (A.size() != 1) return false;
         if (strcasecmp(A[0].c_str(), "H") == 0 || strcasecmp(A[0].c_str(), "horizontal") == 0) P.Flip(fdHorizontal);
         else if (strcasecmp(A[0].c_str(), "V") == 0 || strcasecmp(A[0].c_str(), "vertical") == 0) P.Flip(fdVertical);
         else return false;
         return true;
       }},
      {"Rotate",
       [](TImagingProc& P, const TArgs& A) {
         // Rotate ANGLE [None|Fast|Bilinear|Bicubic [BGCOLOR]]
         double a;
         // Without further words the rotation uses the fast mode and passes -1 as its background
         // colour.
         TIEAntialiasMode m = ierFast;
         int32_t bg = -1;
         if (A.empty() || A.size() > 3 || !ToDouble(A[0], a) || (A.size() > 1 && !ToAntialias(A[1], m)) ||
             (A.size() > 2 && !ToInt(A[2], bg)))
           return false;
         P.Rotate(a, m, TColor(bg));
         return true;
       }},
      {"RotateAndCrop",
       [](TImagingProc& P, const TArgs& A) {
         double a;
         TIEAntialiasMode m = ierFast;
         if (A.empty() || A.size() > 2 || !ToDouble(A[0], a) || (A.size() > 1 && !ToAntialias(A[1], m))) return false;
         P.RotateAndCrop(a, m);
         return true;
       }},
      {"Crop",
       [](TImagingProc& P, const TArgs& A) {
         int32_t v[4];
         if (!Ints(A, v, 4)) return false;
         P.Crop(v[0], v[1], v[2], v[3]);
         return true;
       }},
      {"AutoCrop",
       [](TImagingProc& P, const TArgs& A) {
         // AutoCrop TOLERANCE BGCOLOR [True|False]: prints "LEFT TOP RIGHT BOTTOM".
         int32_t tol, bg;
         // The rectangle is printed whichever way this flag is set; it is handed on to the
         // processor to say whether the crop is wanted.
         bool crop = true;
         if (A.size() < 2 || A.size() > 3 || !ToInt(A[0], tol) || !ToInt(A[1], bg) || (A.size() > 2 && !ToBool(A[2], crop)))
           return false;
         PrintRect(P.AutoCrop(tol, TColor(bg), crop));
         return true;
       }},
      {"AutoCrop2",
       [](TImagingProc& P, const TArgs& A) {
         double rate;
         bool crop = true;
         if (A.empty() || A.size() > 2 || !ToDouble(A[0], rate) || (A.size() > 1 && !ToBool(A[1], crop))) return false;
         PrintRect(P.AutoCrop2(rate, crop));
         return true;
       }},
      {"GetOpaqueBounds",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty() || !P.PrepareBitmap(0)) return false;
         PrintRect(GetOpaqueBounds(P.AttachedIEBitmap()));
         return true;
       }},
      {"CropTransparentBorder", [](TImagingProc& P, const TArgs& A) { return A.empty() && (P.CropTransparentBorder(), true); }},
      {"MakeTile",
       [](TImagingProc& P, const TArgs& A) {
         int32_t v[2];
         if (!Ints(A, v, 2)) return false;
         TIEBitmap* b = P.AttachedIEBitmap();
         // The expected size is worked out before the call, because b has its new size afterwards.
         // It uses 64 bits: a picture 50000 wide repeated 50000 times would need 2500000000
         // columns, more than an int32_t holds, and the test below then fails before the value is
         // narrowed. A picture 1000 wide with 3 columns must come out 3000 wide.
         const int64_t w = b ? int64_t(b->Width()) * v[0] : 0, h = b ? int64_t(b->Height()) * v[1] : 0;
         P.MakeTile(v[0], v[1]);
         return w <= INT32_MAX && h <= INT32_MAX && SizeIs(P, int32_t(w), int32_t(h));
       }},
      {"Reflection",
       [](TImagingProc& P, const TArgs& A) {
         int32_t v[3];
         if (!Ints(A, v, 3)) return false;
         P.Reflection(v[0], v[1], v[2]);
         return true;
       }},
      {"RoundImage",
       [](TImagingProc& P, const TArgs& A) {
         int32_t v[2];
         if (!Ints(A, v, 2)) return false;
         // A corner of negative radius rounds nothing (0 keeps the corners square).
         if (v[0] < 0 || v[1] < 0) return NamesNothing("the radii are 0 or more");
         P.RoundImage(v[0], v[1]);
         return true;
       }},
      {"RadialStretch",
       [](TImagingProc& P, const TArgs& A) {
         // RadialStretch AR BR CR DR AG BG CG DG AB BB CB DB
         double k[12];
         if (A.size() != 12) return false;
         for (size_t i = 0; i < 12; ++i)
           if (!ToDouble(A[i], k[i])) return false;
         P.RadialStretch(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10], k[11]);
         return true;
       }},
      {"Lens",
       [](TImagingProc& P, const TArgs& A) {
         // Lens CX CY WIDTH HEIGHT REFRACTION
         int32_t v[4];
         double r = 0;
         // The slice of the first four words is made only once the count is known to be 5; the
         // order of the tests keeps the iterator inside the list.
         if (A.size() != 5 || !Ints(TArgs(A.begin(), A.begin() + 4), v, 4) || !ToDouble(A[4], r)) return false;
         // The lens covers CX +- WIDTH/2 and CY +- HEIGHT/2: below 2 it covers no pixel.
         if (v[2] < 2 || v[3] < 2) return NamesNothing("WIDTH and HEIGHT are 2 or more");
         P.Lens(v[0], v[1], v[2], v[3], r);
         return true;
       }},
      {"Wave",
       [](TImagingProc& P, const TArgs& A) {
         // Wave AMPLITUDE WAVELENGTH PHASE [True|False]
         int32_t v[3];
         bool refl = false;
         // As with Lens, the count is tested before the slice is taken. The fourth word is
         // optional, so only the first three go through Ints.
         if (A.size() < 3 || A.size() > 4 || !Ints(TArgs(A.begin(), A.begin() + 3), v, 3) ||
             (A.size() > 3 && !ToBool(A[3], refl)))
           return false;
         // A wave of no length moves no pixel.
         if (v[1] == 0) return NamesNothing("WAVELENGTH is not 0");
         P.Wave(v[0], v[1], v[2], refl);
         return true;
       }},
      {"WriteHiddenText",
       [](TImagingProc& P, const TArgs& A) {
         // WriteHiddenText WORD ...: the words joined by single spaces.
         std::string t;
         // Blanks between unquoted words shrink to one, because the line was already split into
         // words; a quoted text keeps its own. Without any words an empty text is passed on.
         for (size_t i = 0; i < A.size(); ++i) t += (i ? " " : "") + A[i];
         P.WriteHiddenText(t);
         return true;
       }},
      {"ReadHiddenText",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         std::printf("%s\n", P.ReadHiddenText().c_str());
         return true;
       }},
      {"ReadHiddenData",
       [](TImagingProc& P, const TArgs& A) {
         // Prints the stored length (the size query).
         if (!A.empty()) return false;
         std::printf("%d\n", P.ReadHiddenData(nullptr, 0));
         return true;
       }},
      {"ClearHiddenText", [](TImagingProc& P, const TArgs& A) { return A.empty() && (P.ClearHiddenText(), true); }},
      {"GetHiddenDataSpace",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         std::printf("%d\n", P.GetHiddenDataSpace());
         return true;
       }},
      {"PerspectiveDraw",
       [](TImagingProc& P, const TArgs& A) {
         // PerspectiveDraw PICTURE X0 Y0 X1 Y1 X2 Y2 X3 Y3 ALPHAMIN ALPHAMAX True|False
         int32_t v[10];
         bool merge;
         TIEBitmap src;
         // The words are the picture, ten integers (eight for the corners, two for the alpha
         // range) and the flag, so the slice runs from word 1 up to but not including word 11. The
         // file is opened last, and a mistyped number is refused without reading it.
         if (A.size() != 12 || !Ints(TArgs(A.begin() + 1, A.begin() + 11), v, 10) || !ToBool(A[11], merge) ||
             !LoadSecond(A[0], src))
           return false;
         P.PerspectiveDraw(&src, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], merge);
         return true;
       }},
      {"ProjectDraw",
       [](TImagingProc& P, const TArgs& A) {
         // ProjectDraw PICTURE CX CY DESTW DESTH DEPTH TX TY ROTX ROTY SPECMIN SPECMAX True|False:
         // prints the quad "x0 y0 x1 y1 x2 y2 x3 y3".
         int32_t c[4], t[2], sp[2];
         double depth, rx, ry;
         bool merge;
         TIEBitmap src;
         // The integers lie in three runs with decimals between them: words 1 to 4, 6 to 7 and 10
         // to 11. Each slice ends one past its run, as iterators require. The count of 13 is
         // tested first because the slices and indexes rely on it, and the picture is again loaded
         // last.
         if (A.size() != 13 || !Ints(TArgs(A.begin() + 1, A.begin() + 5), c, 4) || !ToDouble(A[5], depth) ||
             !Ints(TArgs(A.begin() + 6, A.begin() + 8), t, 2) || !ToDouble(A[8], rx) || !ToDouble(A[9], ry) ||
             !Ints(TArgs(A.begin() + 10, A.begin() + 12), sp, 2) || !ToBool(A[12], merge) || !LoadSecond(A[0], src))
           return false;
         const TIEQuadCoords q =
             P.ProjectDraw(&src, c[0], c[1], c[2], c[3], depth, t[0], t[1], rx, ry, sp[0], sp[1], merge);
         std::printf("%d %d %d %d %d %d %d %d\n", q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3);
         return true;
       }},
      {"GetHistogram",
       [](TImagingProc& P, const TArgs& A) {
         // One line per channel: "R", "G", "B", "Gray", then the 256 counts.
         if (!A.empty()) return false;
         THistogramItem h[256];
         P.GetHistogram(h);
         // Each histogram item holds all four counts of one level, so the array is walked once for
         // every output line.
         for (int c = 0; c < 4; ++c) {
           std::printf("%s", c == 0 ? "R" : c == 1 ? "G" : c == 2 ? "B" : "Gray");
           for (const THistogramItem& it : h) std::printf(" %u", c == 0 ? it.R : c == 1 ? it.G : c == 2 ? it.B : it.Gray);
           std::printf("\n");
         }
         return true;
       }},
      {"CalcImageNumColors",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         std::printf("colors %d\n", P.CalcImageNumColors());
         return true;
       }},
      {"CalcImagePalette",
       [](TImagingProc& P, const TArgs& A) {
         int32_t n;
         // The number of colours is limited to 1 to 1024 here, before the library is asked for a
         // palette of that size.
         if (A.size() != 1 || !ToInt(A[0], n) || n < 1 || n > 1024) return false;
         std::vector<TRGB> pal;
         P.CalcImagePalette(pal, n);
         std::printf("palette");
         for (const TRGB& c : pal) std::printf(" %d,%d,%d", c.r, c.g, c.b);
         std::printf("\n");
         return true;
       }},
      {"CalcAverageRGB",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         const TRGB c = P.CalcAverageRGB();
         std::printf("average %d %d %d\n", c.r, c.g, c.b);
         return true;
       }},
      {"CalcStdDev",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         std::printf("stddev %.9f\n", P.CalcStdDev());
         return true;
       }},
      {"HistEqualize",
       [](TImagingProc& P, const TArgs& A) {
         // HistEqualize LOR LOG LOB HIR HIG HIB
         TRGB lo, hi;
         // With the count fixed at 6, the low colour takes words 0 to 2 and the high colour words
         // 3 to 5.
         if (A.size() != 6 || !ToRGB(A, 0, lo) || !ToRGB(A, 3, hi)) return false;
         P.HistEqualize(lo, hi);
         return true;
       }},
      {"HistAutoEqualize",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         P.HistAutoEqualize();
         return true;
       }},
      {"ConvertTo",
       [](TImagingProc& P, const TArgs& A) {
         // ConvertTo N [Ordered|Threshold|Dithering]
         int32_t n;
         TIEDitherMethod m = ieThreshold;
         if (A.empty() || A.size() > 2 || !ToInt(A[0], n) || (A.size() > 1 && !ToDither(A[1], m))) return false;
         P.ConvertTo(n, m);
         return true;
       }},
      {"ColorReduction",
       [](TImagingProc&, const TArgs& A) {
         // ColorReduction ALGORITHM QUALITY: the quantiser the later operations take (-1
         // by palette size, 0 neural network, 1 box splitting) and the network's quality
         // (-1: its sampling from the pixel count).
         int32_t algorithm, quality;
         if (A.size() != 2 || !ToInt(A[0], algorithm) || !ToInt(A[1], quality)) return false;
         // This changes settings of the whole process and not the picture, so it must stand before
         // the colour conversion it is meant for. The values stay in force for later operations,
         // as nothing here puts the old ones back.
         GetIEGlobalSettings().ColorReductionAlgorithm = algorithm;
         GetIEGlobalSettings().ColorReductionQuality = quality;
         return true;
       }},
      {"ConvertToPalette",
       [](TImagingProc& P, const TArgs& A) {
         // ConvertToPalette N [method]: prints the palette.
         int32_t n;
         TIEDitherMethod m = ieThreshold;
         if (A.empty() || A.size() > 2 || !ToInt(A[0], n) || (A.size() > 1 && !ToDither(A[1], m))) return false;
         std::vector<TRGB> pal;
         // pal is filled by the conversion itself, so the printed colours are the ones it reported
         // and no second palette is computed.
         P.ConvertToPalette(n, pal, m);
         std::printf("palette");
         for (const TRGB& c : pal) std::printf(" %d,%d,%d", c.r, c.g, c.b);
         std::printf("\n");
         return true;
       }},
      {"ConvertToBWOrdered",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         P.ConvertToBWOrdered();
         return true;
       }},
      {"ConvertToBWThreshold",
       [](TImagingProc& P, const TArgs& A) {
         // Without a word the value -1 is handed to the processor as the threshold.
         int32_t t = -1;
         if (A.size() > 1 || (A.size() == 1 && !ToInt(A[0], t))) return false;
         P.ConvertToBWThreshold(t);
         return true;
       }},
      {"ConvertTo24Bit",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         P.ConvertTo24Bit();
         return true;
       }},
      {"ConvertToBW_FloydSteinberg",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         P.ConvertToBW_FloydSteinberg();
         return true;
       }},
      {"ConvertToBWLocalThreshold",
       [](TImagingProc& P, const TArgs& A) {
         // ConvertToBWLocalThreshold WINSIZE [Mean|Median|MeanMinMax [OFFSET]]
         int32_t w, off = 0;
         TIEThreshMode m = ietMean;
         // The offset is the third word, so it can be given only together with a method. It is
         // parsed ahead of the method name, but nothing is run until both are accepted.
         if (A.empty() || A.size() > 3 || !ToInt(A[0], w) || (A.size() > 2 && !ToInt(A[2], off))) return false;
         if (A.size() > 1) {
           if (strcasecmp(A[1].c_str(), "Mean") == 0) m = ietMean;
           else if (strcasecmp(A[1].c_str(), "Median") == 0) m = ietMedian;
           else if (strcasecmp(A[1].c_str(), "MeanMinMax") == 0) m = ietMeanMinMax;
           else return false;
         }
         P.ConvertToBWLocalThreshold(w, m, off);
         return true;
       }},
      {"RemoveNoise",
       [](TImagingProc& P, const TArgs& A) {
         // RemoveNoise ITERATIONS [invert]
         int32_t n;
         if (A.empty() || A.size() > 2 || !ToInt(A[0], n) || (A.size() > 1 && strcasecmp(A[1].c_str(), "invert") != 0))
           return false;
         // A second word can only be "invert" at this point, so the word count serves as the flag.
         P.RemoveNoise(n, A.size() > 1);
         return true;
       }},
      {"Maximum", [](TImagingProc& P, const TArgs& A) { return MorphOp(A, [&](int32_t r) { P.Maximum(r); }); }},
      {"Minimum", [](TImagingProc& P, const TArgs& A) { return MorphOp(A, [&](int32_t r) { P.Minimum(r); }); }},
      {"Opening", [](TImagingProc& P, const TArgs& A) { return MorphOp(A, [&](int32_t r) { P.Opening(r); }); }},
      {"Closing", [](TImagingProc& P, const TArgs& A) { return MorphOp(A, [&](int32_t r) { P.Closing(r); }); }},
      {"WhiteBalance_coef",
       [](TImagingProc& P, const TArgs& A) {
         double r, g, b;
         if (A.size() != 3 || !ToDouble(A[0], r) || !ToDouble(A[1], g) || !ToDouble(A[2], b)) return false;
         P.WhiteBalance_coef(r, g, b);
         return true;
       }},
      {"WhiteBalance_GrayWorld", [](TImagingProc& P, const TArgs& A) { return A.empty() && (P.WhiteBalance_GrayWorld(), true); }},
      {"WhiteBalance_AutoWhite", [](TImagingProc& P, const TArgs& A) { return A.empty() && (P.WhiteBalance_AutoWhite(), true); }},
      {"AdjustGainOffset", [](TImagingProc& P, const TArgs& A) { return A.empty() && (P.AdjustGainOffset(), true); }},
      {"WhiteBalance_WhiteAt",
       [](TImagingProc& P, const TArgs& A) {
         int32_t x, y;
         if (A.size() != 2 || !ToInt(A[0], x) || !ToInt(A[1], y)) return false;
         P.WhiteBalance_WhiteAt(x, y);
         return true;
       }},
      {"AdjustTemperature",
       [](TImagingProc& P, const TArgs& A) {
         int32_t k;
         if (A.size() != 1 || !ToInt(A[0], k)) return false;
         P.AdjustTemperature(k);
         return true;
       }},
      {"SetTransparentColors",
       [](TImagingProc& P, const TArgs& A) {
         // SetTransparentColors R G B R G B ALPHA (the smallest and the largest colour)
         TRGB lo, hi;
         int32_t a;
         if (A.size() != 7 || !ToRGB(A, 0, lo) || !ToRGB(A, 3, hi) || !ToInt(A[6], a)) return false;
         P.SetTransparentColors(lo, hi, a);
         return true;
       }},
      {"CastColor",
       [](TImagingProc& P, const TArgs& A) {
         int32_t x, y, tol;
         TRGB c;
         // The colour sits between the position and the tolerance: words 2 to 4, with TOL as word
         // 5.
         if (A.size() != 6 || !ToInt(A[0], x) || !ToInt(A[1], y) || !ToRGB(A, 2, c) || !ToInt(A[5], tol)) return false;
         P.CastColor(x, y, c, tol);
         return true;
       }},
      {"CastAlpha",
       [](TImagingProc& P, const TArgs& A) {
         int32_t v[4];
         if (A.size() != 4) return false;
         for (int i = 0; i < 4; ++i)
           if (!ToInt(A[size_t(i)], v[i])) return false;
         P.CastAlpha(v[0], v[1], v[2], v[3]);
         return true;
       }},
      {"Colorize",
       [](TImagingProc& P, const TArgs& A) {
         int32_t h, s;
         double l;
         if (A.size() != 3 || !ToInt(A[0], h) || !ToInt(A[1], s) || !ToDouble(A[2], l)) return false;
         P.Colorize(h, s, l);
         return true;
       }},
      {"MapGrayToColor",
       [](TImagingProc& P, const TArgs& A) {
         // MapGrayToColor R G B R G B: black to white become a ramp between the two colours
         TRGB a, b;
         if (A.size() != 6 || !ToRGB(A, 0, a) || !ToRGB(A, 3, b)) return false;
         // Builds one colour for each gray level. The bytes are widened to int before the
         // subtraction, so a falling ramp works too: from 200 to 100, level 128 gives 200 + (-100
         // * 128) / 255 = 200 - 50 = 150. Multiplying before dividing makes the ends exact: level
         // 0 is the first colour and level 255 the second.
         std::vector<TRGB> map(256);
         for (int i = 0; i < 256; ++i)
           map[size_t(i)] = MakeRGB(uint8_t(a.r + (b.r - a.r) * i / 255), uint8_t(a.g + (b.g - a.g) * i / 255),
                                    uint8_t(a.b + (b.b - a.b) * i / 255));
         P.MapGrayToColor(map);
         return true;
       }},
      {"ShiftChannel",
       [](TImagingProc& P, const TArgs& A) {
         // ShiftChannel DX DY R|G|B FILL (FILL < 0 repeats the edge)
         int32_t dx, dy, fill;
         TIEChannels ch;
         // One channel only, as for GetRGBChannel: the length test refuses "RG", so the mask can
         // be turned into a single channel below.
         if (A.size() != 4 || !ToInt(A[0], dx) || !ToInt(A[1], dy) || !ToChannels(A[2], ch) || A[2].size() != 1 ||
             !ToInt(A[3], fill))
           return false;
         P.ShiftChannel(dx, dy, ch == IECH(iecRed) ? iecRed : ch == IECH(iecGreen) ? iecGreen : iecBlue, fill);
         return true;
       }},
      {"DisposeChannels",
       [](TImagingProc& P, const TArgs& A) {
         if (A.size() != 1) return false;
         // The word goes on as it stands; its letters are not looked at here.
         P.DisposeChannels(A[0]);
         return true;
       }},
      {"Intensity",
       [](TImagingProc& P, const TArgs& A) {
         // Intensity LO HI CHANGE [avg] [CHANNELS]
         int32_t lo, hi, change;
         TIEChannels ch = IECH(iecRed) | IECH(iecGreen) | IECH(iecBlue);
         if (A.size() < 3 || A.size() > 5 || !ToInt(A[0], lo) || !ToInt(A[1], hi) || !ToInt(A[2], change)) return false;
         bool avg = false;
         // The words after the three numbers may come in either order, so each is tried as "avg"
         // first and as a channel set otherwise. If two channel sets are given the later one
         // counts, since ToChannels clears the set each time.
         for (size_t i = 3; i < A.size(); ++i)
           if (A[i] == "avg") avg = true;
           else if (!ToChannels(A[i], ch)) return false;
         // The set is split into one flag per channel: for "RB" red and blue are nonzero, and so
         // true, while green is 0.
         P.Intensity(lo, hi, change, avg, ch & IECH(iecRed), ch & IECH(iecGreen), ch & IECH(iecBlue));
         return true;
       }},
      {"Contrast3",
       [](TImagingProc& P, const TArgs& A) {
         // Contrast3 CHANGE MIDPOINT [CHANNELS]
         int32_t change, mid;
         TIEChannels ch = IECH(iecRed) | IECH(iecGreen) | IECH(iecBlue);
         if (A.size() < 2 || A.size() > 3 || !ToInt(A[0], change) || !ToInt(A[1], mid) ||
             (A.size() == 3 && !ToChannels(A[2], ch)))
           return false;
         P.Contrast3(change, mid, ch & IECH(iecRed), ch & IECH(iecGreen), ch & IECH(iecBlue));
         return true;
       }},
      {"AdjustSaturation",
       [](TImagingProc& P, const TArgs& A) {
         int32_t a;
         if (A.size() != 1 || !ToInt(A[0], a)) return false;
         P.AdjustSaturation(a);
         return true;
       }},
      {"AdjustTint",
       [](TImagingProc& P, const TArgs& A) {
         int32_t a;
         if (A.size() != 1 || !ToInt(A[0], a)) return false;
         P.AdjustTint(a);
         return true;
       }},
      {"AdjustBrightnessContrastSaturation",
       [](TImagingProc& P, const TArgs& A) {
         int32_t b, c, s;
         if (A.size() != 3 || !ToInt(A[0], b) || !ToInt(A[1], c) || !ToInt(A[2], s)) return false;
         P.AdjustBrightnessContrastSaturation(b, c, s);
         return true;
       }},
      {"Contrast2",
       [](TImagingProc& P, const TArgs& A) {
         double a;
         if (A.size() != 1 || !ToDouble(A[0], a)) return false;
         P.Contrast2(a);
         return true;
       }},
      {"AdjustLumSatHistogram",
       [](TImagingProc& P, const TArgs& A) {
         double s, l;
         if (A.size() != 2 || !ToDouble(A[0], s) || !ToDouble(A[1], l)) return false;
         P.AdjustLumSatHistogram(s, l);
         return true;
       }},
      {"AutoImaginghance1",
       [](TImagingProc& P, const TArgs& A) {
         // AutoImaginghance1 [SUBSAMPLEDSIZE SLOPE CUT NEIGHBOUR]
         int32_t v[4] = {100, 45, 100, 2};
         if (A.size() > 4) return false;
         // Words replace the defaults from the left and the rest keep theirs: "50 30" runs with
         // 50, 30, 100 and 2.
         for (size_t i = 0; i < A.size(); ++i)
           if (!ToInt(A[i], v[i])) return false;
         P.AutoImaginghance1(v[0], v[1], v[2], v[3]);
         return true;
       }},
      {"AutoImaginghance2",
       [](TImagingProc& P, const TArgs& A) {
         // AutoImaginghance2 [SCALECOUNT SCALECURVE VARIANCE SCALEHIGH [lum]]
         int32_t count = 3, curve = 2, high = 80;
         double variance = 1.2;
         // The four numbers come all together or not at all, unlike AutoImaginghance1; a fifth
         // word is allowed only after them and must be "lum".
         if (A.size() != 0 && A.size() != 4 && A.size() != 5) return false;
         if (!A.empty() && (!ToInt(A[0], count) || !ToInt(A[1], curve) || !ToDouble(A[2], variance) ||
                            !ToInt(A[3], high) || (A.size() == 5 && A[4] != "lum")))
           return false;
         P.AutoImaginghance2(count, curve, variance, high, A.size() == 5);
         return true;
       }},
      {"AutoImaginghance3",
       [](TImagingProc& P, const TArgs& A) {
         // AutoImaginghance3 [GAMMA [SATURATION]]
         double gamma = 1.5;
         int32_t sat = 120;
         // The saturation can be given only after a gamma, because the words are told apart by
         // position alone.
         if (A.size() > 2 || (A.size() > 0 && !ToDouble(A[0], gamma)) || (A.size() > 1 && !ToInt(A[1], sat)))
           return false;
         P.AutoImaginghance3(gamma, sat);
         return true;
       }},
      {"MagicWandToMask",
       [](TImagingProc& P, const TArgs& A) { return RunWandOp(P, A, false); }},
      {"SelectSimilarColors",
       [](TImagingProc& P, const TArgs& A) { return RunWandOp(P, A, true); }},
      {"MagicWandOutline",
       [](TImagingProc& P, const TArgs& A) {
         // MagicWandOutline X Y TOL [max]: prints the polygon
         int32_t x, y, tol, n = 0;
         if (A.size() < 3 || A.size() > 4 || !ToInt(A[0], x) || !ToInt(A[1], y) || !ToInt(A[2], tol) ||
             (A.size() == 4 && A[3] != "max") || !P.PrepareBitmap(0))
           return false;
         // The call sets n, which starts at 0, to the number that is printed and tested below.
         const auto pts = MagicWandOutline(P.AttachedIEBitmap(), x, y, n, tol, A.size() == 4);
         std::printf("outline %d", n);
         for (const TIEPoint& p : pts) std::printf(" %d,%d", p.x, p.y);
         std::printf("\n");
         // The outline line is printed even when nothing was found, but an outline without points
         // counts as a failed operation.
         return n > 0;
       }},
      {"HSLvar",
       [](TImagingProc& P, const TArgs& A) {
         int32_t h, s, l;
         if (A.size() != 3 || !ToInt(A[0], h) || !ToInt(A[1], s) || !ToInt(A[2], l)) return false;
         P.HSLvar(h, s, l);
         return true;
       }},
      {"HSVvar",
       [](TImagingProc& P, const TArgs& A) {
         int32_t h, s, v;
         if (A.size() != 3 || !ToInt(A[0], h) || !ToInt(A[1], s) || !ToInt(A[2], v)) return false;
         P.HSVvar(h, s, v);
         return true;
       }},
      {"ConvertToGray",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         P.ConvertToGray();
         return true;
       }},
      {"ConvertToSepia",
       [](TImagingProc& P, const TArgs& A) {
         int32_t d;
         if (A.size() != 1 || !ToInt(A[0], d)) return false;
         P.ConvertToSepia(d);
         return true;
       }},
      {"Negative",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         P.Negative();
         return true;
       }},
      {"IntensityRGBAll",
       [](TImagingProc& P, const TArgs& A) {
         int32_t r, g, b;
         if (A.size() != 3 || !ToInt(A[0], r) || !ToInt(A[1], g) || !ToInt(A[2], b)) return false;
         P.IntensityRGBAll(r, g, b);
         return true;
       }},
      {"Contrast",
       [](TImagingProc& P, const TArgs& A) {
         double v;
         if (A.size() != 1 || !ToDouble(A[0], v)) return false;
         P.Contrast(v);
         return true;
       }},
      {"Merge",
       [](TImagingProc& P, const TArgs& A) {
         // Merge FILE PCF: PCF percent of the image, the rest FILE scaled to it.
         int32_t pcf;
         TIEBitmap other;
         // The percentage is parsed before the file is opened, so a mistyped number is refused
         // without decoding the picture.
         if (A.size() != 2 || !ToInt(A[1], pcf) || !LoadSecond(A[0], other)) return false;
         P.MergeIEBitmap(&other, pcf);
         return true;
       }},
      {"Threshold",
       [](TImagingProc& P, const TArgs& A) {
         // Threshold DOWNLIMIT(r g b) UPLIMIT DOWNVAL UPVAL
         TRGB dl, ul, dv, uv;
         // Twelve words make four colours, starting at words 0, 3, 6 and 9.
         if (A.size() != 12 || !ToRGB(A, 0, dl) || !ToRGB(A, 3, ul) || !ToRGB(A, 6, dv) || !ToRGB(A, 9, uv))
           return false;
         P.Threshold(dl, ul, dv, uv);
         return true;
       }},
      {"Threshold2",
       [](TImagingProc& P, const TArgs& A) {
         // Threshold2 LO HI CHANNELS
         int32_t lo, hi;
         TIEChannels ch;
         // The channels have no default here, unlike in Contrast3: the third word must be present
         // and name at least one.
         if (A.size() != 3 || !ToInt(A[0], lo) || !ToInt(A[1], hi) || !ToChannels(A[2], ch)) return false;
         P.Threshold2(lo, hi, ch & IECH(iecRed), ch & IECH(iecGreen), ch & IECH(iecBlue));
         return true;
       }},
      {"CastColorRange",
       [](TImagingProc& P, const TArgs& A) {
         TRGB b, e, c;
         if (A.size() != 9 || !ToRGB(A, 0, b) || !ToRGB(A, 3, e) || !ToRGB(A, 6, c)) return false;
         P.CastColorRange(b, e, c);
         return true;
       }},
      {"MatchHSVRange",
       [](TImagingProc& P, const TArgs& A) {
         // MatchHSVRange HB HE SB SE VB VE [MATCHED r g b|-] [UNMATCHED r g b|-]; prints the count
         int32_t v[6];
         if (A.size() < 6) return false;
         for (int i = 0; i < 6; ++i)
           if (!ToInt(A[size_t(i)], v[i])) return false;
         // The colours are cleared because they are passed to the call even when their flag is
         // false.
         TRGB mc{}, nc{};
         bool cm = false, cn = false;
         size_t at = 6;
         // Walks two optional slots, first the colour for matched pixels, then the one for the
         // others. A "-" takes one word and leaves its slot off; a colour takes three and switches
         // it on. With six numbers followed by "- 255 0 0", at goes from 6 to 7, then to 10, and
         // only the unmatched pixels are painted.
         for (int k = 0; k < 2; ++k) {
           // Slots left out at the end simply stay off, so six numbers alone count the pixels
           // without a colour for either group.
           if (at >= A.size()) break;
           if (A[at] == "-") {
             ++at;
             continue;
           }
           if (!ToRGB(A, at, k == 0 ? mc : nc)) return false;
           (k == 0 ? cm : cn) = true;
           at += 3;
         }
         // Words left over after the two slots are refused. ToRGB has already refused a colour cut
         // short, so at cannot have passed the end.
         if (at != A.size()) return false;
         std::printf("matched %d\n", P.MatchHSVRange(v[0], v[1], v[2], v[3], v[4], v[5], cm, mc, cn, nc));
         return true;
       }},
      {"BumpMapping",
       [](TImagingProc& P, const TArgs& A) {
         // BumpMapping LIGHTX LIGHTY LAMPX LAMPY PCF R G B
         int32_t v[5];
         TRGB c;
         if (A.size() != 8) return false;
         for (int i = 0; i < 5; ++i)
           if (!ToInt(A[size_t(i)], v[i])) return false;
         if (!ToRGB(A, 5, c)) return false;
         P.BumpMapping(v[0], v[1], v[2], v[3], v[4], c);
         return true;
       }},
      {"Convolve",
       [](TImagingProc& P, const TArgs& A) {
         // Convolve WIDTH HEIGHT FACTOR COEFFICIENT... (row by row from the top)
         int32_t w, h;
         double f;
         // At least three words are needed before the next line: the size is unsigned, so
         // subtracting 3 from a smaller one would wrap to a huge count.
         if (A.size() < 3 || !ToInt(A[0], w) || !ToInt(A[1], h) || !ToDouble(A[2], f)) return false;
         // The number of coefficients follows from the words given: "3 3 9" and nine more words
         // make 12, and k gets 9 entries. It is not compared with WIDTH x HEIGHT here; the vector
         // carries its own length into the call.
         std::vector<double> k(A.size() - 3);
         for (size_t i = 0; i < k.size(); ++i)
           if (!ToDouble(A[i + 3], k[i])) return false;
         P.Convolve(k, w, h, f);
         return true;
       }},
      {"ApplyFilter",
       [](TImagingProc& P, const TArgs& A) {
         // ApplyFilter V00 V01 V02 V10 V11 V12 V20 V21 V22 DIVISOR
         TGraphFilter f;
         if (A.size() != 10) return false;
         // Spreads nine words over the 3 x 3 table, first index i / 3 and second i % 3: word 5
         // goes to Values[1][2]. The tenth word is the divisor.
         for (int i = 0; i < 9; ++i)
           if (!ToInt(A[size_t(i)], f.Values[i / 3][i % 3])) return false;
         if (!ToInt(A[9], f.Divisor)) return false;
         P.ApplyFilter(f);
         return true;
       }},
      {"ApplyFilterPreset",
       [](TImagingProc& P, const TArgs& A) {
         int32_t i;
         // The processor's own answer is returned, so a preset it turns down is reported as a
         // failure.
         return A.size() == 1 && ToInt(A[0], i) && P.ApplyFilterPreset(i);
       }},
      {"Blur",
       [](TImagingProc& P, const TArgs& A) {
         double r = 0;
         if (A.size() != 1 || !ToDouble(A[0], r)) return false;
         P.Blur(r);
         return true;
       }},
      {"AddSoftShadow",
       [](TImagingProc& P, const TArgs& A) {
         // AddSoftShadow RADIUS OFFSETX OFFSETY ADAPTSIZE(True|False) COLOR INTENSITY
         double r = 0;
         int32_t ox, oy, color, intensity;
         if (A.size() != 6 || !ToDouble(A[0], r) || !ToInt(A[1], ox) || !ToInt(A[2], oy) ||
             (strcasecmp(A[3].c_str(), "True") != 0 && strcasecmp(A[3].c_str(), "False") != 0) ||
             !ToInt(A[4], color) || !ToInt(A[5], intensity))
           return false;
         // The condition above let only "True" or "False" through, so one comparison settles the
         // flag.
         P.AddSoftShadow(r, ox, oy, strcasecmp(A[3].c_str(), "True") == 0, TColor(color), intensity);
         return true;
       }},
      {"AddInnerShadow",
       [](TImagingProc& P, const TArgs& A) {
         // AddInnerShadow RADIUS OFFSETX OFFSETY COLOR
         double r = 0;
         int32_t ox, oy, color;
         if (A.size() != 4 || !ToDouble(A[0], r) || !ToInt(A[1], ox) || !ToInt(A[2], oy) || !ToInt(A[3], color))
           return false;
         P.AddInnerShadow(r, ox, oy, TColor(color));
         return true;
       }},
      {"MedianFilter",
       [](TImagingProc& P, const TArgs& A) {
         // MedianFilter WX WY BRIGHTNESS CONTRAST MULTIPLIER THRESHOLD Median|Sharpen|EdgeExtract
         int32_t v[6];
         if (A.size() != 7) return false;
         for (int i = 0; i < 6; ++i)
           if (!ToInt(A[size_t(i)], v[i])) return false;
         // t has no starting value: each accepted word sets it, and an unknown one leaves the
         // handler before the call.
         TIEMedFilType t;
         if (strcasecmp(A[6].c_str(), "Median") == 0) t = mfMedianFilter;
         else if (strcasecmp(A[6].c_str(), "Sharpen") == 0) t = mfSharpen;
         else if (strcasecmp(A[6].c_str(), "EdgeExtract") == 0) t = mfEdgeExtract;
         else return false;
         P.MedianFilter(v[0], v[1], v[2], v[3], v[4], v[5], t);
         return true;
       }},
      {"WallisFilter",
       [](TImagingProc& P, const TArgs& A) {
         // WallisFilter WINW WINH MEAN STDEV INGAIN EDGE LIMIT True|False
         int32_t v[7];
         if (A.size() != 8) return false;
         for (int i = 0; i < 7; ++i)
           if (!ToInt(A[size_t(i)], v[i])) return false;
         // Both words are tested so that a typing error is refused and not silently taken as False
         // by the comparison in the call.
         if (strcasecmp(A[7].c_str(), "True") != 0 && strcasecmp(A[7].c_str(), "False") != 0) return false;
         P.WallisFilter(v[0], v[1], v[2], v[3], v[4], v[5], v[6], strcasecmp(A[7].c_str(), "True") == 0);
         return true;
       }},
      {"MotionBlur",
       [](TImagingProc& P, const TArgs& A) {
         // MotionBlur ANGLE RADIUS SIGMA
         double a;
         int32_t r, s;
         if (A.size() != 3 || !ToDouble(A[0], a) || !ToInt(A[1], r) || !ToInt(A[2], s)) return false;
         P.MotionBlur(a, r, s);
         return true;
       }},
      {"TextOutByFontName",
       [](TImagingProc& P, const TArgs& A) {
         // TextOutByFontName X Y "TEXT" "FONT" SIZE R G B [STYLE ANGLE ANTIALIAS]: STYLE of
         // the letters b i u s (or -); X and Y also -901..-904 (margin, centre, far sides).
         int32_t x, y, size, angle = 0;
         TRGB c;
         bool aa = true;
         TFontStyles style = 0;
         // The last three words come as a group: either none of them or all of STYLE, ANGLE and
         // ANTIALIAS. Nine or ten words would leave it open which was meant.
         if (A.size() != 8 && A.size() != 11) return false;
         if (!ToInt(A[0], x) || !ToInt(A[1], y) || !ToInt(A[4], size) || !ToRGB(A, 5, c)) return false;
         if (A.size() == 11) {
           // Letters add up, so "bi" is bold and italic, while "-" adds nothing and stands for a
           // plain style in the required place. Only lower case is known here.
           for (char ch : A[8]) {
             if (ch == 'b') style |= fsBold;
             else if (ch == 'i') style |= fsItalic;
             else if (ch == 'u') style |= fsUnderline;
             else if (ch == 's') style |= fsStrikeOut;
             else if (ch != '-') return false;
           }
           if (!ToInt(A[9], angle) || !ToBool(A[10], aa)) return false;
         }
         // The text and the font name are single words of the list, so either needs quotes in the
         // operation when it contains blanks.
         P.TextOutByFontName(x, y, A[2], A[3], size, RGBColor(c.r, c.g, c.b), style, angle, aa);
         return true;
       }},
      {"Random",
       [](TImagingProc& P, const TArgs& A) {
         // Random MEAN STDDEV [SEED]
         double m, s;
         int32_t seed = 0;
         if (A.size() < 2 || A.size() > 3 || !ToDouble(A[0], m) || !ToDouble(A[1], s) ||
             (A.size() == 3 && !ToInt(A[2], seed)))
           return false;
         // The seed must be set before the noise is made, and only when one was given. Passing
         // through uint32_t keeps a negative seed within 32 bits: -1 becomes 4294967295 and is not
         // extended to a full 64-bit value.
         if (A.size() == 3) P.SetRandomSeed(uint64_t(uint32_t(seed)));
         P.Random(m, s);
         return true;
       }},
  };
  return ops;
}

}  // namespace

int TakeIEConvOps(int argc, char** argv, std::vector<std::string>& Out) {
  int w = 1;
  for (int i = 1; i < argc; ++i) {
    // An "-op" at the very end has no text to take, so it stays in argv like any other word.
    if (std::strcmp(argv[i], "-op") == 0 && i + 1 < argc) {
      Out.push_back(argv[++i]);
      continue;
    }
    // w never runs ahead of i, so no argument is overwritten before it has been read.
    argv[w++] = argv[i];
  }
  return w;
}

// Runs the lines one after another on Bitmap and stops at the first that fails, with a message on
// standard error. What earlier lines did to the picture or printed remains, so after false the
// caller should not take the bitmap as unchanged. An empty list does nothing and returns true.
bool RunIEConvOps(TIEBitmap& Bitmap, const std::vector<std::string>& Lines) {
  InitImagingProcUnit();
  // One processor serves all lines, so a state such as the random seed is set on the same object
  // that later operations use.
  auto proc = TImagingProc::CreateFromBitmap(&Bitmap);
  for (const std::string& line : Lines) {
    // The first word is the name, and the rest are read one by one, with quotes honoured:
    // 'TextOutByFontName 10 10 "Hello world" Sans 12 0 0 0' gives eight arguments. Inside quotes a
    // backslash escapes the next character. A blank line leaves the name empty and ends as an
    // unknown operation.
    std::istringstream in(line);
    std::string name, a;
    in >> name;
    TArgs args;
    while (in >> std::quoted(a)) args.push_back(a);  // "quoted words" keep their blanks
    auto it = Ops().find(name);
    bool known = false;
    // Both records of a refusal are cleared before anything runs, including the analysis call just
    // below; a reason left from before would otherwise be blamed on this operation.
    proc->ClearRefused();
    gNamesNothing.clear();
    // An operation outside the table is run here at once, while one in the table runs only in the
    // condition further down. known tells a name that nobody has from an analysis operation that
    // failed, since both leave done false.
    const bool done = it == Ops().end() && RunIEConvAnalysisOp(*proc, name, args, known);
    if (it == Ops().end() && !known) {
      std::fprintf(stderr, "ieconv: unknown operation %s; -op 'NAME ARG ...' (before or after IN OUT) knows:",
                   name.c_str());
      for (const auto& [n, op] : Ops()) std::fprintf(stderr, " %s", n.c_str());
      ListIEConvAnalysisOps(stderr);
      return false;
    }
    // This condition is where a handler of the table is actually called, so it must be evaluated
    // exactly once per line. For an analysis operation it only looks at the result already
    // obtained.
    if (it == Ops().end() ? !done : !it->second(*proc, args)) {
      if (!gNamesNothing.empty())
        std::fprintf(stderr, "ieconv: operation %s was refused: %s\n", line.c_str(), gNamesNothing.c_str());
      else
        std::fprintf(stderr, "ieconv: operation %s failed or has wrong arguments\n", line.c_str());
      return false;
    }
    // The processing component refused it (a value that is no number, a size past the
    // limits, a picture it cannot take): the picture is unchanged, which is no result.
    if (proc->Refused()) {
      // Handlers mostly return true straight after calling the processor, so this test is what
      // turns its refusal into a failed run. It has to come after the handler's own result, whose
      // message can be more exact.
      std::fprintf(stderr, "ieconv: operation %s was refused\n", line.c_str());
      return false;
    }
  }
  return true;
}
