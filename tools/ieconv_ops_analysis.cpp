// The analysis operations of ieconv -op: edges and skew, sharpening and red eyes, the
// measures, objects and the pixel scrambling. Measures print one line each.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <strings.h>

#include "framework/Classes.h"
#include "imaging/core/imagingproc.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/png/pngfilt.h"
#include "tools/ieconv_ops.h"

namespace {

using TArgs = std::vector<std::string>;
using namespace IeconvArgs;

// "ieeaTEA" / "ieeaTEA2", with or without the prefix, any case.
bool Algorithm(std::string s, TIEEncryptionAlgorithm& a) {
  // A matching prefix is cut off first, so "ieeaTEA2" and "TEA2" both reach the comparisons as
  // "TEA2".
  if (s.size() > 4 && strncasecmp(s.c_str(), "ieea", 4) == 0) s = s.substr(4);
  if (strcasecmp(s.c_str(), "TEA") == 0) a = ieeaTEA;
  else if (strcasecmp(s.c_str(), "TEA2") == 0) a = ieeaTEA2;
  else return false;
  // Reached only when a name matched; on the false path the caller's value in a is left as it was.
  return true;
}

// The second picture of a histogram comparison (PNG or JPEG), as 24 bits.

using TOp = std::function<bool(TImagingProc& P, const TArgs& A)>;

// Shared body of the Encrypt and Decrypt entries, which differ only in the flag they pass. It
// checks the arguments before touching the picture.
bool Scramble(TImagingProc& P, const TArgs& A, bool Encrypting) {
  // Encrypt|Decrypt PASSPHRASE [ieeaTEA|ieeaTEA2]
  TIEEncryptionAlgorithm a = ieeaTEA;
  // The order matters: A[0] and A[1] are read only once the count is known to be 1 or 2. With a
  // passphrase alone Algorithm is not called, and ieeaTEA stays the choice.
  if (A.empty() || A.size() > 2 || (A.size() == 2 && !Algorithm(A[1], a))) return false;
  if (Encrypting) P.Encrypt(A[0], a);
  else P.Decrypt(A[0], a);
  return true;
}

// The table behind both the lookup and the listing, keyed by the exact, case-sensitive operation
// name. It is built on the first call and returned by reference, so iterators from separate calls
// belong to the same map. Each entry returns false when its arguments do not fit.
const std::map<std::string, TOp>& AnalysisOps() {
  static const std::map<std::string, TOp> ops = {
      {"EdgeDetect_ShenCastan",
       [](TImagingProc& P, const TArgs& A) {
         // EdgeDetect_ShenCastan RATIO SMOOTH WINDOW THIN HYSTERESIS
         double r, s;
         int32_t w, t;
         bool h;
         // The count is tested first because the readers index A[0] to A[4]. The variables above
         // have no starting values, so they may be used only after every reader has succeeded. The
         // other entries follow the same pattern.
         if (A.size() != 5 || !ToDouble(A[0], r) || !ToDouble(A[1], s) || !ToInt(A[2], w) || !ToInt(A[3], t) || !ToBool(A[4], h))
           return false;
         P.EdgeDetect_ShenCastan(r, s, w, t, h);
         return true;
       }},
      {"SkewDetection",
       [](TImagingProc& P, const TArgs& A) {
         // SkewDetection [WIDTH RANGE PRECISION EDGES [deskew]]: prints the angle; with
         // "deskew" the page is turned back by it.
         int32_t w = 1000, range = 30;
         double prec = 0.1;
         bool edges = true;
         // The numbers come all together or not at all: with no arguments the defaults above hold,
         // while one to three arguments are refused. "1000 30 0.1 True" only measures; a fifth
         // word must be exactly "deskew".
         if (!A.empty() && (A.size() < 4 || A.size() > 5 || !ToInt(A[0], w) || !ToInt(A[1], range) ||
                            !ToDouble(A[2], prec) || !ToBool(A[3], edges) || (A.size() == 5 && A[4] != "deskew")))
           return false;
         const double angle = P.SkewDetection(w, range, prec, edges);
         std::printf("skew %.4f\n", angle);
         // An angle of exactly 0 skips the rotation, so a straight page is not resampled. The
         // angle is printed before the turn and describes the page as it was loaded.
         if (A.size() == 5 && angle != 0) P.Rotate(angle, ierBicubic, TColor(0xFFFFFF));  // the angle counts clockwise
         return true;
       }},
      {"SkewDetectionFine",
       [](TImagingProc& P, const TArgs& A) {
         // SkewDetectionFine START RESOLUTION RANGE MAXQUALITY
         double start, res;
         int32_t range;
         bool maxq;
         if (A.size() != 4 || !ToDouble(A[0], start) || !ToDouble(A[1], res) || !ToInt(A[2], range) || !ToBool(A[3], maxq))
           return false;
         std::printf("skew %.4f\n", P.SkewDetectionFine(start, res, range, maxq));
         return true;
       }},
      {"Sharpen",
       [](TImagingProc& P, const TArgs& A) {
         int32_t i, n;
         if (A.size() != 2 || !ToInt(A[0], i) || !ToInt(A[1], n)) return false;
         P.Sharpen(i, n);
         return true;
       }},
      {"UnsharpMask",
       [](TImagingProc& P, const TArgs& A) {
         double r, a, t;
         // NamesNothing returns false, so a negative radius ends as a refusal before the picture
         // is changed; a radius of 0 passes.
         if (A.size() != 3 || !ToDouble(A[0], r) || !ToDouble(A[1], a) || !ToDouble(A[2], t)) return false;
         // The mask is the picture blurred by RADIUS: a negative radius names no blur.
         if (r < 0) return NamesNothing("RADIUS is 0 or more");
         P.UnsharpMask(r, a, t);
         return true;
       }},
      {"AutoSharp",
       [](TImagingProc& P, const TArgs& A) {
         int32_t i;
         double r;
         if (A.size() != 2 || !ToInt(A[0], i) || !ToDouble(A[1], r)) return false;
         P.AutoSharp(i, r);
         return true;
       }},
      {"RemoveRedEyes", [](TImagingProc& P, const TArgs& A) { return A.empty() && (P.RemoveRedEyes(), true); }},
      {"CalcOrientation",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         std::printf("orientation %d\n", P.CalcOrientation());
         return true;
       }},
      {"GetDominantColor",
       [](TImagingProc& P, const TArgs& A) {
         if (!A.empty()) return false;
         TRGB c{};
         // The call fills c, so it must finish before the colour is printed. Placed among the
         // printf arguments it could run after c.r had been read, as their evaluation order is not
         // fixed.
         const double per = P.GetDominantColor(c);
         std::printf("dominant %d %d %d %.6f\n", c.r, c.g, c.b, per);
         return true;
       }},
      {"CompareHistogramWith",
       [](TImagingProc& P, const TArgs& A) {
         // CompareHistogramWith FILE RMSE|Hamming|Covariance [gray]
         TIEBitmap second;
         // The file is loaded last in this test, after the cheap checks on the arguments. "gray"
         // must be in lower case, while the mode names below match in any case.
         if (A.size() < 2 || A.size() > 3 || (A.size() == 3 && A[2] != "gray") || !LoadSecond(A[0], second))
           return false;
         TIECmpMode m;
         if (strcasecmp(A[1].c_str(), "RMSE") == 0) m = iecmpRMSE;
         else if (strcasecmp(A[1].c_str(), "Hamming") == 0) m = iecmpHamming;
         else if (strcasecmp(A[1].c_str(), "Covariance") == 0) m = iecmpCovariance;
         else return false;
         // The count check above allows a third argument only when it is "gray", so the count
         // alone gives the flag here.
         std::printf("histogram %.6f\n", P.CompareHistogramWith(&second, m, A.size() == 3));
         return true;
       }},
      {"EdgeDetect_Sobel", [](TImagingProc& P, const TArgs& A) { return A.empty() && (P.EdgeDetect_Sobel(), true); }},
      {"Deinterlace",
       [](TImagingProc& P, const TArgs& A) {
         // Deinterlace Discard|IntelliMerge
         if (A.size() != 1) return false;
         if (strcasecmp(A[0].c_str(), "Discard") == 0) P.Deinterlace(iedDiscard);
         else if (strcasecmp(A[0].c_str(), "IntelliMerge") == 0) P.Deinterlace(iedIntelliMerge);
         else return false;
         return true;
       }},
      {"SeparateObjects",
       [](TImagingProc& P, const TArgs& A) {
         // SeparateObjects QUALITY MERGE [R1 G1 B1 R2 G2 B2]: one "object L T R B" line each.
         int32_t q;
         bool merge;
         TRGB b{}, e{};
         // Either no colours or both of them: two arguments, or eight with three bytes for each
         // colour. A count between these is refused.
         if ((A.size() != 2 && A.size() != 8) || !ToInt(A[0], q) || !ToBool(A[1], merge)) return false;
         if (A.size() == 8 && !(ToByte(A[2], b.r) && ToByte(A[3], b.g) && ToByte(A[4], b.b) && ToByte(A[5], e.r) &&
                                ToByte(A[6], e.g) && ToByte(A[7], e.b)))
           return false;
         // Without colours the shorter overload is called, so the zeroed b and e are never passed
         // on as if black had been asked for.
         const std::vector<TIERect> rects =
             A.size() == 8 ? P.SeparateObjects(q, merge, b, e) : P.SeparateObjects(q, merge);
         // With no objects found nothing is printed, and the operation still counts as done.
         for (const TIERect& r : rects) std::printf("object %d %d %d %d\n", r.Left, r.Top, r.Right, r.Bottom);
         return true;
       }},
      {"Encrypt", [](TImagingProc& P, const TArgs& A) { return Scramble(P, A, true); }},
      {"Decrypt", [](TImagingProc& P, const TArgs& A) { return Scramble(P, A, false); }},
  };
  return ops;
}

}  // namespace

// Looks Name up and runs its entry. Known separates the two meanings of false: an unknown name
// leaves it false, so the caller may look elsewhere, while refused arguments leave it true.
bool RunIEConvAnalysisOp(TImagingProc& P, const std::string& Name, const std::vector<std::string>& Args,
                         bool& Known) {
  const auto it = AnalysisOps().find(Name);
  Known = it != AnalysisOps().end();
  // The && keeps the end iterator from being dereferenced when the name was not found.
  return Known && it->second(P, Args);
}

// Prints the names straight from the lookup table, so a new entry is listed without further work.
// The map keeps its keys sorted, which gives the order of the list.
void ListIEConvAnalysisOps(std::FILE* Out) {
  for (const auto& [n, op] : AnalysisOps()) std::fprintf(Out, " %s", n.c_str());
  std::fprintf(Out,
               "\n  Encrypt/Decrypt PASSPHRASE [ieeaTEA|ieeaTEA2] is a scrambling of the pixel bytes, "
               "to hide a picture from casual eyes; it is no protection against anyone who tries.\n");
}
