// The codec library's camera RAW side over libraw. libraw reads through a data stream of
// ours over the caller's stream provider, takes its settings from the decoder's option
// words, and reports its errors as return values (its own exceptions stay inside its
// calls), so it is called from C++ directly.
#include <libraw/libraw.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/Classes.h"
#include "imaging/core/codeclib/IELib.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/util/IEImageLimits.h"

namespace {

// libraw's data stream over a stream provider. Every failure of the provider reads as the
// end of the data, so a damaged or cut file ends libraw's work with its own error.
class TProviderDatastream : public LibRaw_abstract_datastream {
 public:
  explicit TProviderDatastream(TIEExtraCustomStreamProvider* Provider) : fP(Provider) {
    if (!fP->size(fSize) || fSize < 0) fSize = 0;
    if (!fP->tell(fBase) || fBase < 0 || fBase > fSize) fBase = 0;
    fSize -= fBase;
  }
  int valid() override { return 1; }
  int read(void* Buffer, size_t Size, size_t Count) override {
    if (Size == 0 || Count == 0) return 0;
    if (Count > size_t(INT64_MAX) / Size) return 0;
    int64_t got = 0;
    fP->silent_read(Buffer, int64_t(Size * Count), got);
    if (got <= 0) return 0;
    return int(std::min<int64_t>(got / int64_t(Size), INT32_MAX));
  }
  int seek(INT64 Offset, int Whence) override {
    int64_t target;
    switch (Whence) {
      case SEEK_SET: target = Offset; break;
      case SEEK_CUR: target = Tell() + Offset; break;
      case SEEK_END: target = fSize + Offset; break;
      default: return -1;
    }
    // Positions before the start or far past the end are refused as a file would refuse
    // the first; a later read there simply gets nothing.
    if (target < 0) return -1;
    target = std::min(target, fSize);
    return fP->seek(fBase + target, 0) ? 0 : -1;
  }
  INT64 tell() override { return Tell(); }
  INT64 size() override { return fSize; }
  int get_char() override {
    int32_t v = -1;
    if (!fP->silent_getc(v)) return -1;
    return v;
  }
  char* gets(char* S, int N) override {
    if (!S || N <= 0) return nullptr;
    int i = 0;
    while (i < N - 1) {
      const int c = get_char();
      if (c < 0) break;
      S[i++] = char(c);
      if (c == '\n') break;
    }
    S[i] = 0;
    return i > 0 ? S : nullptr;
  }
  // One number as the C library's scanner reads it (white space, then the longest
  // run of number characters); the bytes after the number stay unread.
  int scanf_one(const char* Fmt, void* Val) override {
    int c;
    do c = get_char();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
    if (c < 0) return -1;
    char buf[64];
    int n = 0;
    while (c >= 0 && n < int(sizeof buf) - 1 && (std::strchr("0123456789+-.eExXabcdefABCDEF", c) != nullptr)) {
      buf[n++] = char(c);
      c = get_char();
    }
    if (c >= 0) seek(-1, SEEK_CUR);
    buf[n] = 0;
    if (n == 0) return 0;
    int used = 0;
    std::string fmt = std::string(Fmt) + "%n";
    const int r = std::sscanf(buf, fmt.c_str(), Val, &used);
    if (r == 1 && used < n) seek(-(n - used), SEEK_CUR);
    return r;
  }
  int eof() override { return Tell() >= fSize ? 1 : 0; }
  void* make_jas_stream() override { return nullptr; }

 private:
  int64_t Tell() {
    int64_t p = 0;
    if (!fP->tell(p)) return fSize;
    return p - fBase;
  }
  TIEExtraCustomStreamProvider* fP;
  int64_t fSize = 0, fBase = 0;
};

struct TSettings {
  bool Identify = false, Thumbnail = false, Linear16 = false, Half = false, AutoWB = false, CameraWB = false;
  int Quality = -1;
  float Bright = 1.0f;
};

bool ParseNumber(const std::string& S, double& V) {
  if (S.empty()) return false;
  // Always "." as the decimal separator, whatever the C library's locale.
  char* end = nullptr;
  errno = 0;
  V = std::strtod(S.c_str(), &end);
  return errno == 0 && end && *end == 0 && std::isfinite(V);
}

// False for options that name files, unknown ones and missing or bad values.
bool ParseOptions(const std::vector<std::string>& Words, TSettings& S) {
  size_t first = 0, last = Words.size();
  if (first < last && Words[first] == "par.000") ++first;
  if (last > first && Words[last - 1] == "par.111") --last;
  for (size_t i = first; i < last; ++i) {
    const std::string& w = Words[i];
    if (w.empty()) continue;
    if (w == "-i") S.Identify = true;
    else if (w == "-e") S.Thumbnail = true;
    else if (w == "-4") S.Linear16 = true;
    else if (w == "-h") S.Half = true;
    else if (w == "-a") S.AutoWB = true;
    else if (w == "-w") S.CameraWB = true;
    else if (w == "-q" || w == "-b") {
      double v = 0;
      if (i + 1 >= last || !ParseNumber(Words[i + 1], v)) return false;
      ++i;
      if (w == "-q") {
        if (v < 0 || v > 3 || v != std::floor(v)) return false;
        S.Quality = int(v);
      } else {
        if (!(v > 0 && v < 1000)) return false;
        S.Bright = float(v);
      }
    } else {
      return false;
    }
  }
  return true;
}

struct TProgressCtx {
  TIELibRAWProgress Func;
  void* Data;
};

int ProgressThunk(void* Data, enum LibRaw_progress Stage, int, int) {
  auto* c = static_cast<TProgressCtx*>(Data);
  if (!c || !c->Func) return 0;
  int bit = 0;
  for (unsigned s = unsigned(Stage); s > 1; s >>= 1) ++bit;
  const int32_t percent = Stage == LIBRAW_PROGRESS_THUMB_LOAD ? 50 : std::min(100, bit * 5);
  try {
    return c->Func(c->Data, percent) ? 0 : 1;
  } catch (...) {
    return 1;  // nothing may pass through libraw's frames
  }
}

void QuietData(void*, const char*, const int) {}
void QuietMemory(void*, const char*, const char*) {}

// A plain memory provider for the JPEG thumbnail.
class TBytesProvider : public TInterfacedObject, public TIEExtraCustomStreamProvider {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, TIEExtraCustomStreamProvider)
  TBytesProvider(const uint8_t* Data, int64_t Size) : fData(Data), fSize(Size) {}
  bool size(int64_t& Size) override {
    Size = fSize;
    return true;
  }
  bool seek(int64_t Offset, int32_t Origin) override {
    int64_t t = Origin == 0 ? Offset : Origin == 1 ? fPos + Offset : Origin == 2 ? fSize + Offset : fPos;
    if (t < 0) return false;
    fPos = std::min(t, fSize);
    return true;
  }
  bool tell(int64_t& Position) override {
    Position = fPos;
    return true;
  }
  bool silent_read(void* Buffer, int64_t Count, int64_t& Read) override {
    Read = std::max<int64_t>(0, std::min(Count, fSize - fPos));
    if (Read > 0) std::memcpy(Buffer, fData + fPos, size_t(Read));
    fPos += Read;
    return true;
  }
  bool silent_write(const void*, int64_t, int64_t& Written) override {
    Written = 0;
    return false;
  }
  bool silent_getc(int32_t& Value) override {
    Value = fPos < fSize ? fData[fPos++] : -1;
    return true;
  }
  bool eof(int32_t& Value) override {
    Value = fPos >= fSize ? -1 : 0;
    return true;
  }

 private:
  const uint8_t* fData;
  int64_t fSize, fPos = 0;
};

struct TProcessedImage {
  libraw_processed_image_t* p = nullptr;
  ~TProcessedImage() {
    if (p) LibRaw::dcraw_clear_mem(p);
  }
};

}  // namespace

void TIELibRAWResult::CopyRow(int32_t Row, void* Buffer) const {
  const int64_t w = fInfo[riWidth], h = fInfo[riHeight];
  if (fPixels.empty() || Row < 0 || Row >= h || !Buffer) return;
  const int64_t rowBytes = w * 3 * (fInfo[riDepth] ? 2 : 1);
  std::memcpy(Buffer, fPixels.data() + Row * rowBytes, size_t(rowBytes));
}

IPtr<TIELibRAWDecoder> TIELib::RAWDecoder() { return Make<TIELibRAWDecoder>(); }

IPtr<TIELibRAWResult> TIELib::RAWDecode(IPtr<TIELibStream> Stream, TIELibRAWDecoder& Decoder,
                                        TIELibRAWProgress Progress, void* ProgressData) {
  IPtr<TIELibRAWResult> result = Make<TIELibRAWResult>();
  if (!Stream || !Stream->Provider()) return result;
  TSettings set;
  if (!ParseOptions(Decoder.Options(), set)) return result;

  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->set_dataerror_handler(&QuietData, nullptr);
  raw->set_memerror_handler(&QuietMemory, nullptr);
  TProgressCtx ctx{Progress, ProgressData};
  if (Progress) raw->set_progress_handler(&ProgressThunk, &ctx);
  libraw_output_params_t& op = raw->imgdata.params;
  if (set.Linear16) {
    op.output_bps = 16;
    op.gamm[0] = op.gamm[1] = 1.0;
    op.no_auto_bright = 1;
  }
  if (set.Half) op.half_size = 1;
  if (set.Quality >= 0) op.user_qual = set.Quality;
  if (set.AutoWB) op.use_auto_wb = 1;
  if (set.CameraWB) op.use_camera_wb = 1;
  op.bright = set.Bright;

  TProviderDatastream ds(Stream->Provider());
  int32_t* info = result->fInfo;
  try {
    if (raw->open_datastream(&ds) != LIBRAW_SUCCESS) return result;
    const libraw_image_sizes_t& sz = raw->imgdata.sizes;
    // The sizes as the picture is shown: a quarter turn swaps them.
    const bool turned = (sz.flip & 4) != 0;
    const int32_t fullW = turned ? sz.height : sz.width, fullH = turned ? sz.width : sz.height;
    if (fullW <= 0 || fullH <= 0) return result;
    info[TIELibRAWResult::riFullWidth] = fullW;
    info[TIELibRAWResult::riFullHeight] = fullH;

    if (set.Thumbnail) {
      // The thumbnail's own size is known only once it is read.
      if (raw->imgdata.thumbnail.tlength > IEMaxImageBytes()) return result;
      if (raw->unpack_thumb() != LIBRAW_SUCCESS) return result;
      int err = 0;
      TProcessedImage t;
      t.p = raw->dcraw_make_mem_thumb(&err);
      if (!t.p) return result;
      if (t.p->type == LIBRAW_IMAGE_JPEG) {
        IPtr<TIELibJpegErrorHandler> eh = JpegErrorHandler(nullptr);
        IPtr<TIELibJpegDecompressor> d = JpegDecompressor(eh);
        d->SetSource(StreamFromProvider(Make<TBytesProvider>(t.p->data, int64_t(t.p->data_size))));
        if (!d->ReadHeader(true)) return result;
        d->SetOutColorSpace(ielibRGB);
        d->CalcOutputDimensions();
        const int32_t w = d->OutputWidth(), h = d->OutputHeight(), c = d->OutputComponents();
        if (!IEImageSizeAllowed(w, h, 24) || (c != 1 && c != 3) || !d->ArithDataReachesPicture()) return result;
        d->Start();
        std::vector<uint8_t> pix(size_t(int64_t(w) * h * 3));
        std::vector<uint8_t> row(size_t(int64_t(w) * c));
        for (int32_t y = 0; y < h; ++y) {
          uint8_t* out = pix.data() + int64_t(y) * w * 3;
          if (d->ReadRow(row.data()) != 1) break;  // a cut thumbnail keeps its zero rows
          if (c == 3) std::memcpy(out, row.data(), row.size());
          else
            for (int32_t x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[size_t(x)];
        }
        info[0] = w;
        info[1] = h;
        result->fPixels = std::move(pix);
      } else if (t.p->type == LIBRAW_IMAGE_BITMAP && t.p->colors == 3 && t.p->bits == 8) {
        const int32_t w = t.p->width, h = t.p->height;
        if (!IEImageSizeAllowed(w, h, 24) || uint64_t(w) * h * 3 > t.p->data_size) return result;
        std::vector<uint8_t> pix(size_t(int64_t(w) * h * 3));
        for (int64_t i = 0; i < int64_t(w) * h; ++i) {
          pix[size_t(3 * i)] = t.p->data[3 * i + 2];
          pix[size_t(3 * i + 1)] = t.p->data[3 * i + 1];
          pix[size_t(3 * i + 2)] = t.p->data[3 * i];
        }
        info[0] = w;
        info[1] = h;
        result->fPixels = std::move(pix);
      }
      info[TIELibRAWResult::riDepth] = 0;
      return result;
    }

    // The output size for these settings, known without unpacking.
    if (raw->adjust_sizes_info_only() != LIBRAW_SUCCESS) return result;
    const int32_t outW = sz.iwidth, outH = sz.iheight;
    const int32_t depth = set.Linear16 ? 1 : 0;
    info[TIELibRAWResult::riWidth] = outW;
    info[TIELibRAWResult::riHeight] = outH;
    info[TIELibRAWResult::riDepth] = depth;
    if (set.Identify) return result;

    // The limits hold for the unpacked sensor data, the library's working image (four
    // 16-bit samples a pixel) and the picture handed out, before any of them is made.
    const int64_t rawPixels = int64_t(sz.raw_width) * sz.raw_height;
    if (!IEImageSizeAllowed(sz.raw_width, sz.raw_height, 16) || !IEImageBytesAllowed(rawPixels * 8) ||
        !IEImageSizeAllowed(outW, outH, depth ? 48 : 24) || !IEImageBytesAllowed(int64_t(outW) * outH * 8)) {
      info[0] = info[1] = 0;
      return result;
    }
    // Reopened for the full decode, since the size query changed the library's state.
    raw->recycle();
    ds.seek(0, SEEK_SET);
    if (raw->open_datastream(&ds) != LIBRAW_SUCCESS) return result;
    if (raw->unpack() != LIBRAW_SUCCESS) return result;
    if (raw->dcraw_process() != LIBRAW_SUCCESS) return result;
    // The picture goes straight into the result's rows, in the bitmap's sample order.
    int w = 0, h = 0, colors = 0, bps = 0;
    raw->get_mem_image_format(&w, &h, &colors, &bps);
    if (w <= 0 || h <= 0 || colors != 3 || (bps != 8 && bps != 16)) return result;
    const int32_t bytes = bps / 8;
    if (!IEImageBytesAllowed(int64_t(w) * h * 3 * bytes)) return result;
    std::vector<uint8_t> pix(size_t(int64_t(w) * h * 3 * bytes));
    if (raw->copy_mem_image(pix.data(), w * 3 * bytes, bytes == 1 ? 1 : 0) != LIBRAW_SUCCESS) return result;
    info[0] = w;
    info[1] = h;
    info[TIELibRAWResult::riDepth] = bytes == 2 ? 1 : 0;
    result->fPixels = std::move(pix);
  } catch (const std::bad_alloc&) {
    result->fPixels.clear();
  } catch (const Exception&) {
    // The thumbnail's JPEG could not be decoded.
    result->fPixels.clear();
  }
  return result;
}
