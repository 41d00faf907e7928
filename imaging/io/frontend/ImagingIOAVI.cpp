/*
 * Reads single frames of an AVI video into a TImagingIO's working bitmap, and writes that bitmap
 * out as successive frames of a new video. Reading goes through the TAviReader in fAVI_avs and
 * writing through the TAviWriter in fAVI_avs1, while fAVI_psi holds the stream header. LoadFromAVI
 * needs a successful OpenAVIFile before it, and SaveToAVI a successful CreateAVIFile; without a
 * writer SaveToAVI does nothing. Frames are plain bitmaps or JPEG images. Failures show in the
 * Aborting flag of the TImagingIO, with exceptions for a file that cannot be created or one
 * damaged while being replaced.
 */
#include "imaging/io/frontend/ImagingIOAVI.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "imaging/core/codeclib/IELib.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "platform/AviFile.h"

namespace {

// Writes the lowest byte first whatever the host's byte order, as bitmap headers require: 40
// becomes 28 00 00 00 in hex.
void Put32(uint8_t* p, uint32_t x) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(x >> (8 * i));
}

// A bitmap header (40 bytes) and Entries colour-table entries.
std::vector<uint8_t> BitmapHeader(int32_t Width, int32_t Height, uint16_t Bits, uint32_t Compression,
                                  uint32_t ImageSize, uint32_t Entries) {
  // The zero fill supplies the header fields not set below. The colour table starts at offset 40,
  // so 256 entries give 1064 bytes.
  std::vector<uint8_t> h(40 + size_t(Entries) * 4, 0);
  Put32(h.data(), 40);
  Put32(h.data() + 4, uint32_t(Width));
  // A positive height means the rows are stored bottom-up, which is why SaveToAVI puts row y at h
  // - 1 - y.
  Put32(h.data() + 8, uint32_t(Height));
  h[12] = 1;
  h[14] = uint8_t(Bits);
  Put32(h.data() + 16, Compression);
  Put32(h.data() + 20, ImageSize);
  Put32(h.data() + 32, Entries);
  return h;
}

// Short names are padded with blanks and case is ignored, so "dib" gives the same code as "DIB ";
// bytes after the fourth are ignored.
uint32_t CodecFourCC(const std::string& Codec) {
  char c[5] = {' ', ' ', ' ', ' ', 0};
  for (size_t i = 0; i < 4 && i < Codec.size(); ++i) c[i] = char(std::toupper(uint8_t(Codec[i])));
  return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
         uint32_t(uint8_t(c[3])) << 24;
}

// StreamInfo returns a reference, so the all-zero header for the closed state needs static
// lifetime.
const TAviStreamInfoW_Ex kNoStream{};

}  // namespace

double AVIFrameDelayTime(uint32_t Rate, uint32_t Scale) {
  // A stream that names no rate has no timing: 0 rather than a division by zero.
  if (Rate == 0 || Scale == 0) return 0;
  // 30000 / 1001 frames per second gives about 33.37 ms, and 25 / 1 gives 40 ms.
  return 1000.0 / (double(Rate) / double(Scale));
}

TImagingIOAVI::TImagingIOAVI(TImagingIO& IO) : fIO(IO) {}
// CloseAVIFile can raise EFCreateError, and an exception leaving a destructor would end the
// program. A caller who wants to know about a failed close has to call CloseAVIFile before
// destruction.
TImagingIOAVI::~TImagingIOAVI() {
  try {
    CloseAVIFile();
  } catch (...) {
    // Nobody is left to hear of a movie that could not be put in place.
  }
}

// The reference points into fAVI_psi and dangles once the file is closed or another one is opened.
const TAviStreamInfoW_Ex& TImagingIOAVI::StreamInfo() const { return fAVI_psi ? *fAVI_psi : kNoStream; }

// Only the reader counts: while a video is being written the answer is false.
bool TImagingIOAVI::IsOpenAVI() const { return fAVI_avs && fAVI_avs->IsOpen(); }

int32_t TImagingIOAVI::OpenAVIFile(const std::string& FileName) {
  fIO.SetAborting(false);
  if (fAVI_avs) CloseAVIFile();
  TIOParamsVals& params = fIO.Params();
  params.SetImageCount(0);
  params.FileName = FileName;
  params.FileType = 0;
  // The reader stays local until its codec is accepted, so a refused file leaves IsOpenAVI false.
  auto reader = std::make_unique<TAviReader>();
  if (!reader->Open(FileName)) {
    fIO.SetAborting(true);
    return 0;
  }
  const uint32_t compression = reader->Compression();
  if (compression != 0 && compression != AviFourCC("MJPG")) {
    // No decoder for the stream's code.
    fIO.SetAborting(true);
    return 0;
  }
  fAVI_psi = std::make_unique<TAviStreamInfoW_Ex>(reader->StreamInfo());
  fAVI_avs = std::move(reader);
  // dwLength is unsigned; without the clamp a huge value would turn into a negative count.
  const int32_t count = int32_t(std::min<uint32_t>(fAVI_psi->dwLength, INT32_MAX));
  params.SetImageCount(count);
  params.AVI_FrameDelayTime = AVIFrameDelayTime(fAVI_psi->dwRate, fAVI_psi->dwScale);
  return count;
}

bool TImagingIOAVI::LoadFromAVI(int32_t FrameIndex) {
  // Handed over, the frame is loaded later on the I/O thread: this object must live until
  // the thread has run (WaitThreads).
  if (fIO.HandOver([this, FrameIndex] { LoadFromAVI(FrameIndex); })) return false;
  fIO.SetAborting(false);
  // The cast lets one comparison reject both ends: -1 becomes 4294967295, which is not below any
  // dwLength. IsOpenAVI has to be tested first, because fAVI_psi is null without an open file.
  if (!fIO.PrepareWorkingBitmap() || !IsOpenAVI() || uint32_t(FrameIndex) >= fAVI_psi->dwLength) {
    fIO.DoFinishWork();
    return false;
  }
  TIOParamsVals& params = fIO.Params();
  std::vector<uint8_t> frame;
  bool coded = false;
  const bool got = fAVI_avs->ReadFrame(uint32_t(FrameIndex), frame, coded);
  params.SetImageCount(int32_t(std::min<uint32_t>(fAVI_psi->dwLength, INT32_MAX)));
  params.AVI_FrameDelayTime = AVIFrameDelayTime(fAVI_psi->dwRate, fAVI_psi->dwScale);
  bool result = false;
  if (got) {
    TIEBitmap* bmp = fIO.IEBitmap();
    int32_t bits = 0;
    bool decoded = false;
    if (coded) {
      // Motion JPEG: each frame a JPEG; a damaged one fails the load.
      TMemoryStream s;
      s.WriteBuffer(frame.data(), int64_t(frame.size()));
      s.SetPosition(0);
      TIOParamsVals scratch;
      TProgressRec progress = fIO.MakeProgress();
      // Decoding into a bitmap of its own keeps the working bitmap unchanged when the JPEG is
      // damaged; scratch likewise keeps the decoder's parameters out of fIO.Params().
      TIEBitmap decodedBitmap;
      DecodeJPEGStream(&s, nullptr, &decodedBitmap, scratch, progress, false, false, false, false, true, false, -1,
                       false);
      if (!fIO.Aborting() && !decodedBitmap.IsEmpty()) {
        if (decodedBitmap.PixelFormat() != ie24RGB) decodedBitmap.SetPixelFormat(ie24RGB);
        bmp->Assign(&decodedBitmap);
        decoded = true;
        bits = 24;
      }
    } else {
      // An uncompressed frame starts with its bitmap header, whose bit count is at offset 14, low
      // byte first. A frame too short for a header gives 0, which matches no case below.
      bits = frame.size() >= 40 ? (frame[14] | frame[15] << 8) : 0;
      decoded = bmp->CopyFromDIB(frame.data(), frame.size());
    }
    if (decoded) {
      switch (bits) {
        case 1: params.BitsPerSample = 1; params.SamplesPerPixel = 1; break;
        case 4: params.BitsPerSample = 4; params.SamplesPerPixel = 1; break;
        case 8: params.BitsPerSample = 8; params.SamplesPerPixel = 1; break;
        case 15: params.BitsPerSample = 5; params.SamplesPerPixel = 3; break;
        case 16: case 24: case 32: params.BitsPerSample = 8; params.SamplesPerPixel = 3; break;
        default: break;
      }
      params.SetDpiX(GetIEGlobalSettings().DefaultDPIX);
      params.SetDpiY(GetIEGlobalSettings().DefaultDPIY);
      params.Width = bmp->Width();
      params.Height = bmp->Height();
      params.OriginalWidth = bmp->Width();
      params.OriginalHeight = bmp->Height();
      // Drops a colour map left in the parameters by an earlier load.
      params.FreeColorMap();
      fIO.Update();
      result = !fIO.Aborting();
    } else {
      fIO.SetAborting(true);
    }
  }
  fIO.DoFinishWork();
  return result;
}

void TImagingIOAVI::CloseAVIFile() {
  std::string damage;
  if (fAVI_avs1 && !fAVI_avs1->Close()) {
    fIO.SetAborting(true);
    // A movie that was being written over a file in place: what became of that file.
    if (!fAVI_avs1->FailureNote().empty())
      damage = Format(RTLConsts::SFCreateErrorEx, fAVI_avs1->Target(), std::strerror(fAVI_avs1->CloseError())) + " " +
               fAVI_avs1->FailureNote();
  }
  // The error text was built above because it needs the writer. The throw waits until all state is
  // cleared, so a later close, such as the destructor's, finds nothing left to do.
  fAVI_avs1.reset();
  fAVI_avs.reset();
  fAVI_psi.reset();
  fMJPG = false;
  fAVI_idx = 0;
  fBits = 0;
  if (!damage.empty()) throw EFCreateError(damage);
}

TIECreateAVIFileResult TImagingIOAVI::CreateAVIFile(const std::string& FileName, double Rate,
                                                    const std::string& Codec) {
  fIO.SetAborting(false);
  CloseAVIFile();
  // Without a desktop there is no compression dialog: an empty codec is a cancelled one.
  if (Codec.empty()) {
    fIO.SetAborting(true);
    return ieaviNOCOMPRESSOR;
  }
  const uint32_t handler = CodecFourCC(Codec);
  const bool mjpg = handler == AviFourCC("MJPG");
  if (!mjpg && handler != AviFourCC("DIB ")) {
    fIO.SetAborting(true);
    return ieaviNOCOMPRESSOR;
  }
  const TIOParamsVals& params = fIO.Params();
  TAviStreamInfoW_Ex info;
  info.fccType = AviFourCC("vids");
  info.fccHandler = handler;
  int32_t num = 0, den = 1;
  // The header stores the rate as two integers, dwRate / dwScale; 29.97 can be held as 2997 / 100.
  FloatToRational(num, den, Rate, 5e-9);
  // An unusable fraction becomes 0 / 1, which AVIFrameDelayTime treats as a stream without timing.
  if (num < 0 || den <= 0) num = 0, den = 1;
  info.dwRate = uint32_t(num);
  info.dwScale = uint32_t(den);
  info.dwQuality = 0xFFFFFFFF;
  const bool gray8 = params.BitsPerSample == 8 && params.SamplesPerPixel == 1;
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, 16 bytes.
  const uint64_t rowBytes = ((uint64_t(std::max(params.Width, 0)) * (gray8 ? 8 : 24) + 31) / 32) * 4;
  info.dwSuggestedBufferSize = uint32_t(std::min<uint64_t>(rowBytes * uint64_t(std::max(params.Height, 0)), UINT32_MAX));
  info.rcFrame[2] = params.Width;
  info.rcFrame[3] = params.Height;
  auto writer = std::make_unique<TAviWriter>();
  if (!writer->Create(FileName, info)) throw EInvalidGraphic("unable to create AVI file");
  // The members are set only after the file exists, so the exception above leaves this object
  // closed.
  fAVI_avs1 = std::move(writer);
  fAVI_psi = std::make_unique<TAviStreamInfoW_Ex>(info);
  fMJPG = mjpg;
  fAVI_idx = 0;
  return ieaviOK;
}

void TImagingIOAVI::SaveToAVI() {
  if (!fAVI_avs1 || !fIO.PrepareWorkingBitmap()) return;
  TIEBitmap* src = fIO.IEBitmap();
  const int32_t w = src->Width(), h = src->Height();
  if (w <= 0 || h <= 0) return;
  // Every frame has the stream's size; the first frame gives it when the stream was made
  // without one.
  int32_t* rc = fAVI_psi->rcFrame;
  if (rc[2] - rc[0] <= 0 || rc[3] - rc[1] <= 0) {
    if (fAVI_idx == 0) rc[0] = rc[1] = 0, rc[2] = w, rc[3] = h;
  }
  if (rc[2] - rc[0] != w || rc[3] - rc[1] != h) {
    fIO.SetAborting(true);
    return;
  }
  const TIOParamsVals& params = fIO.Params();
  // The conversions below work on a copy, so saving does not change the working bitmap's pixel
  // format.
  TIEBitmap copy;
  copy.Assign(src);
  if (copy.PixelFormat() != ie24RGB) copy.SetPixelFormat(ie24RGB);
  std::vector<uint8_t> format, data;
  if (fMJPG) {
    TMemoryStream s;
    TIOParamsVals scratch;
    TProgressRec progress = fIO.MakeProgress();
    EncodeJPEGStream(s, &copy, scratch, progress);
    if (fIO.Aborting()) return;
    data.assign(static_cast<const uint8_t*>(s.Memory()), static_cast<const uint8_t*>(s.Memory()) + s.GetSize());
    if (fAVI_idx == 0)
      format = BitmapHeader(w, h, 24, AviFourCC("MJPG"), uint32_t(std::min<uint64_t>(uint64_t(w) * h * 3, UINT32_MAX)), 0);
  } else if (params.SamplesPerPixel == 1 && params.BitsPerSample == 8) {
    // 8 bits with the copy's own 256 colours; a frame whose colours differ changes the
    // stream's palette before it.
    copy.SetPixelFormat(ie8p);
    const uint32_t rowBytes = (uint32_t(w) + 3) & ~3u;
    format = BitmapHeader(w, h, 8, 0, rowBytes * uint32_t(h), 256);
    for (int32_t i = 0; i < 256; ++i) {
      // Table entries beyond the copy's palette are black. The bytes are stored as blue, green,
      // red and a zero.
      const TRGB c = i < copy.GetPaletteLength() ? copy.GetPalette(i) : TRGB{};
      uint8_t* e = format.data() + 40 + 4 * i;
      e[0] = c.b, e[1] = c.g, e[2] = c.r, e[3] = 0;
    }
    data.assign(size_t(rowBytes) * size_t(h), 0);
    // Flips the picture: with h = 3, row 0 goes to position 2. The padding after w bytes keeps its
    // zero from assign.
    for (int32_t y = 0; y < h; ++y) std::memcpy(data.data() + size_t(h - 1 - y) * rowBytes, copy.ScanLine(y), size_t(w));
  } else {
    const bool alpha = src->HasAlphaChannel();
    const uint32_t bpp = alpha ? 4 : 3;
    const uint64_t rowBytes = ((uint64_t(w) * bpp * 8 + 31) / 32) * 4;
    data.assign(size_t(rowBytes * uint64_t(h)), 0);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = data.data() + size_t(h - 1 - y) * rowBytes;
      const uint8_t* s = copy.ScanLine(y);
      if (!alpha) {
        std::memcpy(d, s, size_t(w) * 3);
      } else {
        const uint8_t* a = src->AlphaChannel()->ScanLine(y);
        // The colours come from the converted copy, but the alpha values from src.
        for (int32_t x = 0; x < w; ++x) d[4 * x] = s[3 * x], d[4 * x + 1] = s[3 * x + 1], d[4 * x + 2] = s[3 * x + 2], d[4 * x + 3] = a[x];
      }
    }
    if (fAVI_idx == 0 || int32_t(bpp * 8) != fBits) format = BitmapHeader(w, h, uint16_t(bpp * 8), 0, uint32_t(rowBytes * uint64_t(h)), 0);
  }
  // Frames after the first keep its kind (24 or 32 bits): the stream has one format.
  const int32_t bits = fMJPG ? 24 : format.size() >= 40 ? format[14] : fBits;
  // The first frame fixes the depth. A 32-bit frame after a 24-bit one stops here, before
  // SetFormat could change the stream.
  if (fAVI_idx == 0) fBits = bits;
  if (bits != fBits) {
    fIO.SetAborting(true);
    return;
  }
  if (!format.empty()) fAVI_avs1->SetFormat(format.data(), format.size());
  if (!fAVI_avs1->WriteFrame(data.data(), data.size())) {
    fIO.SetAborting(true);
    return;
  }
  // Counted only after a successful write, so if the first frame fails the next one still counts
  // as first and brings its format.
  ++fAVI_idx;
}
