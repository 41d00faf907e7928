/*
 * Converts between one-bit bitmaps and a stream holding four variable-length integers (type, fixed
 * header, width, height) followed by rows packed eight pixels to a byte. Decoding fills the
 * parameters from those integers, then reads rows straight into the bitmap's scan lines. Encoding
 * works on a one-bit copy, cut down if needed, and writes the same layout back. Both catch
 * exceptions and turn them into the abort flag.
 */
#include "imaging/io/raster/wbmpfilt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/raster/RasterCodecSupport.h"

using namespace rastercodec;

namespace {

// Splits v into 7-bit groups, lowest first, then emits them in reverse with the high bit set on
// all but the last: 300 gives groups 0x2C and 2, written as 0x82 0x2C.
void WriteWBMPInteger(std::vector<uint8_t>& Out, uint32_t v) {
  uint8_t g[5];
  int32_t n = 0;
  // The test comes last so that 0 still yields one byte.
  do {
    g[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) Out.push_back(uint8_t(g[--n] | 0x80));
  Out.push_back(g[0]);
}

}  // namespace

// Four groups give at most 28 bits, so a valid result is never negative and cannot be confused
// with -1.
int32_t ReadWBMPInteger(TStream& Stream) {
  int32_t v = 0;
  for (int32_t k = 0; k < 4; ++k) {
    uint8_t b;
    if (Stream.Read(&b, 1) != 1) return -1;
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) return v;
  }
  // A fifth byte would follow: not a size this reader takes.
  return -1;
}

void DecodeWBMPStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                      bool Preview) {
  TAbortFlag ab(Progress);
  try {
    const int32_t type = ReadWBMPInteger(Stream), fixed = ReadWBMPInteger(Stream);
    const int32_t w = ReadWBMPInteger(Stream), h = ReadWBMPInteger(Stream);
    // A failed read gives -1, which these tests reject too.
    if (type != 0 || fixed != 0 || w <= 0 || h <= 0) return ab.Set();
    IOParams.BitsPerSample = 1;
    IOParams.SamplesPerPixel = 1;
    IOParams.Width = IOParams.OriginalWidth = w;
    IOParams.Height = IOParams.OriginalHeight = h;
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    IOParams.SetDpiX(gs.DefaultDPIX);
    IOParams.SetDpiY(gs.DefaultDPIY);
    IOParams.FreeColorMap();
    // The size limits are checked only after this, so a preview reports the dimensions of even an
    // over-large picture.
    if (Preview || !Bitmap) return;
    if (!IEImageSizeAllowed(w, h, 1) || !Bitmap->Allocate(w, h, ie1g)) return ab.Set();
    TRowProgress prog(Progress, h);
    const int32_t n = (w + 7) / 8;
    // The read loop may stop early; rows it does not reach keep these zeros.
    for (int32_t y = 0; y < h; ++y) std::memset(Bitmap->ScanLine(y), 0, size_t(n));
    for (int32_t y = 0; y < h && !ab.Get(); ++y) {
      if (!ReadExact(Stream, Bitmap->ScanLine(y), n)) break;
      prog.Report(y + 1);
    }
  } catch (...) {
    ab.Set();
  }
}

void EncodeWBMPStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals&, TProgressRec& Progress) {
  TAbortFlag ab(Progress);
  try {
    if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return ab.Set();
    TIEBitmap work;
    if (!work.Allocate(Bitmap->Width(), Bitmap->Height(), ie1g)) return ab.Set();
    work.CopyAndConvertFormat(Bitmap);
    int32_t w = work.Width(), h = work.Height();
    if (w > 255 || h > 255) {
      // The top-left part of at most 255 x 255 with the picture's aspect ratio.
      if (h < w) {
        // 1000 x 600 becomes 255 x 153. The product is taken in 64 bits to avoid overflow, and the
        // minimum of 1 keeps a very flat picture from losing its only row.
        h = std::max(1, int32_t(int64_t(h) * 255 / w));
        w = 255;
      } else {
        w = std::max(1, int32_t(int64_t(w) * 255 / h));
        h = 255;
      }
      work.Resize(w, h, 255, 255, iehLeft, ievTop);
    }
    std::vector<uint8_t> head;
    WriteWBMPInteger(head, 0);
    WriteWBMPInteger(head, 0);
    WriteWBMPInteger(head, uint32_t(w));
    WriteWBMPInteger(head, uint32_t(h));
    Stream.Write(head.data(), int32_t(head.size()));
    TRowProgress prog(Progress, h);
    // Rows are padded to whole bytes: 10 pixels take 2.
    const int32_t n = (w + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
      Stream.Write(work.ScanLine(y), n);
      prog.Report(y + 1);
    }
  } catch (...) {
    ab.Set();
  }
}
