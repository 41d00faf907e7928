// DCX bytes through IsDCXStream and DecodeDCXStream (the page the last byte picks, behind
// the probe or not), then a page inserted into them. Besides not crashing: the probe
// restores the position, a page that was read has the size the parameters report, and an
// insertion into a DCX gives a DCX with one page more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/raster/pcxfilt.h"

namespace fuzz_ie_dcx {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), IESetCutPictureMaxPixels(int64_t(1) << 12), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  const uint8_t mode = size ? data[size - 1] : 0;
  const bool isDcx = IsDCXStream(s);
  if (s.GetPosition() != 0) std::abort();
  if (!isDcx && !(mode & 1)) return 0;
  TIEBitmap bmp;
  TIOParamsVals params;
  params.SetDCX_ImageIndex((mode >> 4) & 7);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodeDCXStream(s, &bmp, params, progress, false);
  if (!aborting && !bmp.IsEmpty() && (bmp.Width() != params.Width || bmp.Height() != params.Height)) std::abort();
  if (!isDcx || !(mode & 2)) return 0;
  const int32_t pages = aborting ? -1 : params.ImageCount();
  aborting = false;
  TIEBitmap page;
  page.Allocate(3, 2, ie24RGB);
  page.Fill(0);
  TIOParamsVals pw;
  pw.SetDCX_ImageIndex(0);
  EncodeDCXStream(s, &page, pw, progress);
  if (aborting || pages < 0) return 0;
  s.SetPosition(0);
  TIEBitmap first;
  TIOParamsVals pr;
  DecodeDCXStream(s, &first, pr, progress, false);
  if (aborting || first.Width() != 3 || (pages < 1023 && pr.ImageCount() != pages + 1)) std::abort();
  return 0;
}

}  // namespace fuzz_ie_dcx
