/*
 * Holds a JPEG as a byte string and converts between it and RGB pixels through libjpeg, one row at
 * a time. Loading, assigning and encoding all end in SetBytes, which drops the cached frame size
 * and notifies the owner. The size is parsed from the markers on the first request, without
 * decoding. Decode and Encode build their result in a local and hand it over only once the last
 * step has succeeded. StretchRGBPixels is independent of the class and resizes pixel buffers.
 */
#include "metadata/Vesk.Exif.Thumbnail.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/codeclib/iejpeg_c.h"
#include "imaging/core/util/IEImageLimits.h"
#include "metadata/Vesk.Exif.JPEG.h"

namespace {

struct TReadCtx {
  const std::string* Bytes;
  size_t Pos = 0;
};

// Pos never passes the end, so the subtraction cannot wrap. At the end of the bytes the call still
// succeeds, with *got set to 0.
int ReadBytes(void* ctx, void* buf, size_t n, size_t* got) {
  auto* c = static_cast<TReadCtx*>(ctx);
  size_t k = std::min(n, c->Bytes->size() - c->Pos);
  if (k) std::memcpy(buf, c->Bytes->data() + c->Pos, k);
  c->Pos += k;
  *got = k;
  return 1;
}

int WriteBytes(void* ctx, const void* buf, size_t n) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(buf), n);
  return 1;
}

// libjpeg's own working memory for a thumbnail-sized image stays far below this.
constexpr long ThumbnailCodecMemory = 64L << 20;

// C4, C8 and CC lie inside the range but start no frame: they are the Huffman tables, a reserved
// code and the arithmetic coding conditions.
bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

void TExifJPEGImage::SetBytes(std::string Value) {
  FBytes = std::move(Value);
  // Reset before Changed, so that a handler asking for Width or Height gets the size of the new
  // bytes.
  FSizeKnown = false;
  Changed();
}

void TExifJPEGImage::LoadFromStream(TStream& Stream) {
  int64_t n = Stream.GetSize() - Stream.GetPosition();
  std::string b(size_t(std::max<int64_t>(n, 0)), '\0');
  if (n > 0) Stream.ReadBuffer(b.data(), n);
  // Reached only after the read, so an exception there leaves the old image in place. A stream
  // already at its end empties the image.
  SetBytes(std::move(b));
}

void TExifJPEGImage::SaveToStream(TStream& Stream) {
  if (!FBytes.empty()) Stream.WriteBuffer(FBytes.data(), int64_t(FBytes.size()));
}

void TExifJPEGImage::ReadFrameSize() const {
  if (FSizeKnown) return;
  // Set before parsing, so bytes without a readable frame are remembered as 0 × 0 and not parsed
  // again at each call.
  FSizeKnown = true;
  FWidth = FHeight = 0;
  if (FBytes.empty()) return;
  TUserMemoryStream s(FBytes.data(), int32_t(FBytes.size()));
  try {
    TJPEGMarkers frames;
    for (int m = 0xC0; m <= 0xCF; ++m)
      if (IsFrameMarker(uint8_t(m))) frames.Include(uint8_t(m));
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&s, frames, soReference);
    if (parser->MoveNext()) {
      TMetadataBlockDataStream& d = parser->Current()->Data();
      if (d.GetSize() >= 6) {
        FWidth = JPEGFrameWidth(d.Bytes());
        FHeight = JPEGFrameHeight(d.Bytes());
      }
    }
  } catch (const Exception&) {
  }
}

int32_t TExifJPEGImage::Width() const {
  ReadFrameSize();
  return FWidth;
}

int32_t TExifJPEGImage::Height() const {
  ReadFrameSize();
  return FHeight;
}

bool TExifJPEGImage::Decode(TRGBPixels& Pixels) const {
  Pixels = TRGBPixels();
  if (FBytes.empty()) return false;
  TReadCtx ctx{&FBytes};
  iej_decomp* d = iej_d_new(iej_io{&ctx, &ReadBytes, nullptr}, ThumbnailCodecMemory, 100);
  if (!d) return false;
  bool ok = false;
  int header = 0;
  if (iej_d_read_header(d, 1, &header) && header == JPEG_HEADER_OK) {
    jpeg_decompress_struct* info = iej_d_info(d);
    // The size the file announces is checked before any pixel memory is taken.
    if (IEImageSizeAllowed(info->image_width, info->image_height, 24)) {
      // Must be set between reading the header, which picks a default, and starting the decoder.
      // The component check below guards the row buffer, which has room for three bytes per pixel.
      info->out_color_space = JCS_RGB;
      if (iej_d_start(d) && info->output_components == 3) {
        TRGBPixels p;
        p.Width = int32_t(info->output_width);
        p.Height = int32_t(info->output_height);
        const size_t stride = size_t(p.Width) * 3;
        // Rows are added as they decode: a frame that announces far more than its data
        // holds ends at the cut, before its whole size is ever taken.
        std::vector<uint8_t> row(stride);
        ok = true;
        for (int32_t y = 0; y < p.Height && ok; ++y) {
          unsigned char* r = row.data();
          unsigned got = 0;
          // A scan that ends early counts as failure even if rows still arrive, so a truncated
          // picture gives no pixels.
          if (!iej_d_read_rows(d, &r, 1, &got) || got != 1 || iej_d_err(d)->cut_in_scan)
            ok = false;
          else
            p.Data.insert(p.Data.end(), row.begin(), row.end());
        }
        if (ok) Pixels = std::move(p);
      }
    }
  }
  iej_d_free(d);
  return ok;
}

bool TExifJPEGImage::Encode(const TRGBPixels& Pixels, int Quality) {
  // The rows are read straight from Data, so a buffer shorter than the dimensions claim is refused
  // here.
  if (Pixels.Empty() || Pixels.Data.size() < size_t(Pixels.Width) * 3 * size_t(Pixels.Height)) return false;
  std::string out;
  iej_comp* c = iej_c_new(iej_io{&out, nullptr, &WriteBytes}, ThumbnailCodecMemory);
  if (!c) return false;
  jpeg_compress_struct* info = iej_c_info(c);
  info->image_width = JDIMENSION(Pixels.Width);
  info->image_height = JDIMENSION(Pixels.Height);
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  // libjpeg derives its defaults from in_color_space, so the fields above come first; quality then
  // adjusts the tables the defaults set up. The first failure skips the remaining steps.
  bool ok = iej_c_set_defaults(c) && iej_c_set_quality(c, Quality, 1) && iej_c_start(c, 1);
  for (int32_t y = 0; ok && y < Pixels.Height; ++y) {
    unsigned char* row = const_cast<unsigned char*>(Pixels.Data.data() + size_t(y) * size_t(Pixels.Width) * 3);
    unsigned written = 0;
    ok = iej_c_write_rows(c, &row, 1, &written) && written == 1;
  }
  ok = ok && iej_c_finish(c);
  iej_c_free(c);
  // The compressor writes into out until it is finished, so the bytes are taken only now.
  if (ok) SetBytes(std::move(out));
  return ok;
}

TRGBPixels StretchRGBPixels(const TRGBPixels& Source, int32_t Width, int32_t Height) {
  TRGBPixels r;
  if (Source.Empty() || Width <= 0 || Height <= 0) return r;
  r.Width = Width;
  r.Height = Height;
  r.Data.resize(size_t(Width) * 3 * size_t(Height));
  const double sx = double(Source.Width) / Width, sy = double(Source.Height) / Height;
  const size_t srcStride = size_t(Source.Width) * 3;
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* out = r.Data.data() + size_t(y) * size_t(Width) * 3;
    for (int32_t x = 0; x < Width; ++x) {
      // The ratios are fixed for the whole image, so every pixel takes the same branch. One axis
      // above 2 is enough; exactly 2 still goes to the bilinear branch, where each pixel blends
      // two neighbours per axis evenly.
      if (sx > 2 || sy > 2) {
        // Shrinking a lot: the mean of the source area the pixel covers.
        int32_t x0 = int32_t(x * sx), x1 = std::max(x0 + 1, std::min(Source.Width, int32_t((x + 1) * sx)));
        // With 400 rows shrunk to 160, sy is 2.5 and output row 1 averages source rows 2 to 4. The
        // lower bound of y0 + 1 keeps at least one row when this axis is being enlarged, so n is
        // never 0.
        int32_t y0 = int32_t(y * sy), y1 = std::max(y0 + 1, std::min(Source.Height, int32_t((y + 1) * sy)));
        uint64_t sum[3] = {0, 0, 0};
        for (int32_t yy = y0; yy < y1; ++yy)
          for (int32_t xx = x0; xx < x1; ++xx)
            for (int c = 0; c < 3; ++c) sum[c] += Source.Data[size_t(yy) * srcStride + size_t(xx) * 3 + size_t(c)];
        uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
        // Adding n / 2 rounds to the nearest value instead of down.
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = uint8_t((sum[c] + n / 2) / n);
      } else {
        // Pixel centres are mapped, not corners. Doubling a width of 100, x = 1 gives 0.25, a
        // quarter of the way from column 0 to 1; x = 0 gives -0.25 and is clamped to the edge.
        double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(Source.Width - 1));
        double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(Source.Height - 1));
        int32_t x0 = int32_t(fx), y0 = int32_t(fy);
        int32_t x1 = std::min(x0 + 1, Source.Width - 1), y1 = std::min(y0 + 1, Source.Height - 1);
        double ax = fx - x0, ay = fy - y0;
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int32_t xx, int32_t yy) { return double(Source.Data[size_t(yy) * srcStride + size_t(xx) * 3 + size_t(c)]); };
          double v = (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) + (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
          out[x * 3 + c] = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
        }
      }
    }
  }
  return r;
}
