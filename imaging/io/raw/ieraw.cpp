#include "imaging/io/raw/ieraw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"
#include "imaging/io/IEEXIFParams.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

namespace {

constexpr int32_t kReadBuffer = 8 * 1024 * 1024;
constexpr int32_t kProbeBuffer = 1024 * 1024;

IPtr<TIELib> RAWLibrary() {
  IPtr<TIELib> lib;
  if (IsIELibAvailable()) GetIELib(lib);
  if (!lib) throw EIERAWException(IELibNotFoundText);
  return lib;
}

bool RAWProgress(void* Data, int32_t Percent) {
  auto* p = static_cast<TProgressRec*>(Data);
  if (p->fOnProgress) p->fOnProgress(p->Sender, Percent);
  return !p->IsAborting();
}

IPtr<TIELibRAWResult> Decode(TIELib& Lib, TStream& Stream, const std::vector<std::string>& Options,
                             TProgressRec* Progress) {
  IPtr<TIELibRAWDecoder> d = Lib.RAWDecoder();
  for (const std::string& o : Options) d->AddOption(o);
  return Lib.RAWDecode(Lib.StreamFromProvider(Make<TIEVCLStreamProvider>(&Stream)), *d,
                       Progress ? &RAWProgress : nullptr, Progress);
}

// ---- CRW heaps ----------------------------------------------------------------------------

// Heaps nest no deeper in any camera's file; a damaged file is not followed further.
constexpr int32_t kMaxHeapDepth = 8;
constexpr uint32_t kMaxHeapEntries = 256;

bool IsSubHeap(uint16_t Tag) {
  switch (Tag) {
    case 0x2800: case 0x2807: case 0x3000: case 0x3002: case 0x3003: case 0x3004: case 0x300A: case 0x300B:
      return true;
    default:
      return false;
  }
}

// The heap structure of a CRW file. Every offset is tested against the file before it is
// read, data is read only as far as the file holds it, and a heap is walked at most once
// (so neither a heap that holds itself or an ancestor, nor heaps shared between parents,
// repeat the walk) and no deeper than kMaxHeapDepth.
class TCRWWalker {
 public:
  explicit TCRWWalker(TStream& Stream) : fS(Stream) {}

  // Reads the header; false when the stream is not a CRW file.
  bool Open() {
    fSize = fS.GetSize();
    uint8_t h[14];
    fS.SetPosition(0);
    if (fS.Read(h, 14) != 14) return false;
    if (h[0] == 'I' && h[1] == 'I') fLE = true;
    else if (h[0] == 'M' && h[1] == 'M') fLE = false;
    else if (std::memcmp(h + 6, "HEAPCCDR", 8) == 0) fLE = true;
    else return false;
    fRoot = U32(h + 2);
    return true;
  }

  bool LittleEndian() const { return fLE; }
  int64_t FileSize() const { return fSize; }

  // Visit(Tag, DataOffset, DataLength) for every entry that is not a heap; DataLength is
  // cut to the bytes the file holds.
  template <class F>
  void Walk(F&& Visit) {
    if (fRoot >= fSize) return;
    WalkHeap(fRoot, fSize - fRoot, 0, Visit);
  }

  uint16_t U16(const uint8_t* p) const { return fLE ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
  uint32_t U32(const uint8_t* p) const {
    return fLE ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
               : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }

  // Up to Count bytes at Offset, as far as the file holds them.
  std::vector<uint8_t> ReadAt(int64_t Offset, int64_t Count) {
    std::vector<uint8_t> b;
    if (Offset < 0 || Offset >= fSize || Count <= 0) return b;
    b.resize(size_t(std::min(Count, fSize - Offset)));
    fS.SetPosition(Offset);
    b.resize(size_t(std::max(0, fS.Read(b.data(), int32_t(b.size())))));
    return b;
  }

 private:
  template <class F>
  void WalkHeap(int64_t Start, int64_t Length, int32_t Depth, F& Visit) {
    if (Depth >= kMaxHeapDepth || Length < 4 || Start < 0 || Start + Length > fSize) return;
    if (!fWalked.insert({Start, Length}).second) return;
    uint8_t b[10];
    if (!ReadExact(Start + Length - 4, b, 4)) return;
    const int64_t table = Start + int64_t(U32(b));
    if (!ReadExact(table, b, 2)) return;
    const uint32_t count = std::min<uint32_t>(U16(b), kMaxHeapEntries);
    for (uint32_t i = 0; i < count; ++i) {
      const int64_t entry = table + 2 + 10 * int64_t(i);
      if (!ReadExact(entry, b, 10)) return;
      const uint16_t type = U16(b);
      const uint16_t tag = type & 0x3FFF;
      int64_t off, len;
      if ((type >> 14) == 1) {
        off = entry + 2;  // the data is the entry's own length and offset fields
        len = 8;
      } else {
        len = U32(b + 2);
        off = Start + int64_t(U32(b + 6));
      }
      if (off >= fSize) return;
      len = std::min(len, fSize - off);
      if (IsSubHeap(tag)) WalkHeap(off, len, Depth + 1, Visit);
      else Visit(tag, off, len);
    }
  }

  bool ReadExact(int64_t Offset, uint8_t* Buffer, int32_t Count) {
    if (Offset < 0 || Offset + Count > fSize) return false;
    fS.SetPosition(Offset);
    return fS.Read(Buffer, Count) == Count;
  }

  TStream& fS;
  int64_t fSize = 0, fRoot = 0;
  bool fLE = true;
  std::set<std::pair<int64_t, int64_t>> fWalked;
};

// A text of the data: up to a zero byte or the data's end.
std::string TextAt(const std::vector<uint8_t>& D, size_t& Pos) {
  std::string s;
  while (Pos < D.size() && D[Pos] != 0) s.push_back(char(D[Pos++]));
  if (Pos < D.size()) ++Pos;  // the zero byte
  return s;
}

// The JPEG bytes of a preview entry, as far as the file holds them.
struct TPreview {
  int64_t Offset = 0, Length = 0;
};

// The width and height of the JPEG at a preview entry (0 when it is none).
std::pair<int32_t, int32_t> PreviewSize(TCRWWalker& W, const TPreview& P) {
  std::vector<uint8_t> bytes = W.ReadAt(P.Offset, P.Length);
  if (bytes.empty()) return {0, 0};
  TIEMemStream s(bytes.data(), int64_t(bytes.size()));
  TImagingIO io;
  io.ParamsFromStreamFormat(s, ioJPEG);
  if (io.Params().FileType != ioJPEG) return {0, 0};
  return {io.Params().Width, io.Params().Height};
}

// Loads the preview into Bitmap; false (Bitmap empty) when it cannot be read.
bool LoadPreview(TCRWWalker& W, const TPreview& P, TIEBitmap* Bitmap) {
  std::vector<uint8_t> bytes = W.ReadAt(P.Offset, P.Length);
  if (bytes.empty()) return false;
  TIEMemStream s(bytes.data(), int64_t(bytes.size()));
  std::unique_ptr<TImagingIO> io = TImagingIO::CreateFromBitmap(Bitmap);
  if (!io->LoadFromStreamJpeg(s)) {
    Bitmap->FreeImage(true);
    return false;
  }
  return true;
}

struct TMakerNoteEntry {
  uint16_t Tag;
  std::vector<uint16_t> Words;
};

// The words of a 0x102A or 0x102D entry: a count, then that many 16-bit words. The count
// is the file's claim; only the words the entry's data holds (already cut to the file) are
// taken.
std::vector<uint16_t> MakerNoteWords(TCRWWalker& W, int64_t Offset, int64_t Length) {
  std::vector<uint16_t> words;
  std::vector<uint8_t> head = W.ReadAt(Offset, 2);
  if (head.size() < 2) return words;
  const int64_t claimed = W.U16(head.data());
  const int64_t n = std::min(claimed, std::max<int64_t>(0, (Length - 2) / 2));
  std::vector<uint8_t> d = W.ReadAt(Offset + 2, 2 * n);
  for (size_t i = 0; i + 1 < d.size(); i += 2) words.push_back(W.U16(d.data() + i));
  return words;
}

void PutLE16(TMemoryStream& S, uint16_t V) {
  const uint8_t b[2] = {uint8_t(V), uint8_t(V >> 8)};
  S.WriteBuffer(b, 2);
}
void PutLE32(TMemoryStream& S, uint32_t V) {
  const uint8_t b[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  S.WriteBuffer(b, 4);
}

// The maker note as a little-endian directory of SHORT arrays: the count, one 12-byte
// entry per array, then the words of all arrays in entry order.
void BuildMakerNote(TIETagsHandler& Note, const std::vector<TMakerNoteEntry>& Entries) {
  Note.Clear();
  if (Entries.empty()) return;
  TMemoryStream& d = Note.Data();
  PutLE16(d, uint16_t(Entries.size()));
  uint32_t at = 2 + 12 * uint32_t(Entries.size());
  for (const TMakerNoteEntry& e : Entries) {
    PutLE16(d, e.Tag);
    PutLE16(d, 3);
    PutLE32(d, uint32_t(e.Words.size()));
    PutLE32(d, at);
    at += 2 * uint32_t(e.Words.size());
  }
  for (const TMakerNoteEntry& e : Entries)
    for (uint16_t w : e.Words) PutLE16(d, w);
  d.SetPosition(0);
  Note.SetLittleEndian(true);
  Note.Update();
}

}  // namespace

std::vector<std::string> RAWDecoderOptions(const TIOParamsVals& Params, bool ParamsOnly) {
  std::vector<std::string> o{"par.000"};
  if (ParamsOnly) {
    o.push_back("-i");
  } else {
    if (Params.IsNativePixelFormat) o.push_back("-4");
    if (Params.RAW_HalfSize) o.push_back("-h");
    if (Params.RAW_QuickInterpolate) {
      o.push_back("-q");
      o.push_back("0");
    }
    if (Params.RAW_UseAutoWB) o.push_back("-a");
    if (Params.RAW_UseCameraWB) o.push_back("-w");
    if (Params.RAW_Bright != 1) {
      o.push_back("-b");
      o.push_back(FloatToStrDotA(Params.RAW_Bright));
    }
    if (!Params.RAW_ExtraParams.empty()) {
      // Every blank ends a word, so two blanks in a row give an empty one.
      const std::string& e = Params.RAW_ExtraParams;
      size_t from = 0;
      for (size_t i = 0; i <= e.size(); ++i)
        if (i == e.size() || e[i] == ' ') {
          o.push_back(e.substr(from, i - from));
          from = i + 1;
        }
    }
  }
  o.push_back("par.111");
  return o;
}

void ReadCRWMetadata(TStream& Stream, TIOParamsVals& Params) {
  TCRWWalker w(Stream);
  if (!w.Open()) return;
  std::vector<TMakerNoteEntry> notes;
  TPreview best;
  int32_t minW = 2147483646, minH = 2147483646;
  w.Walk([&](uint16_t Tag, int64_t Off, int64_t Len) {
    switch (Tag) {
      case 0x0805:
      case 0x080A:
      case 0x080B: {
        std::vector<uint8_t> d = w.ReadAt(Off, Len);
        size_t pos = 0;
        if (Tag == 0x0805) Params.EXIF_ImageDescription = TextAt(d, pos);
        else if (Tag == 0x080B) Params.EXIF_Software = TextAt(d, pos);
        else {
          Params.EXIF_Make = TextAt(d, pos);
          Params.EXIF_Model = TextAt(d, pos);
        }
        break;
      }
      case 0x102A:
      case 0x102D:
        notes.push_back({uint16_t(Tag == 0x102A ? 4 : 1), MakerNoteWords(w, Off, Len)});
        break;
      case 0x1810: {
        std::vector<uint8_t> d = w.ReadAt(Off, std::min<int64_t>(Len, 8));
        if (d.size() == 8) {
          Params.SetEXIF_ExifImageWidth(int32_t(w.U32(d.data())));
          Params.SetEXIF_ExifImageHeight(int32_t(w.U32(d.data() + 4)));
        }
        break;
      }
      case 0x2007:
      case 0x2008: {
        const TPreview p{Off, Len};
        const auto [pw, ph] = PreviewSize(w, p);
        if (pw > 0 && ph > 0 && pw < minW && ph < minH) {
          minW = pw;
          minH = ph;
          best = p;
        }
        break;
      }
      default:
        break;
    }
  });
  if (!Params.EXIF_Bitmap()) Params.SetEXIF_Bitmap(new TIEBitmap());
  TIEBitmap* thumb = Params.EXIF_Bitmap();
  thumb->FreeImage(true);
  if (best.Offset > 0) LoadPreview(w, best, thumb);
  BuildMakerNote(Params.EXIF_MakerNote(), notes);
}

bool ExtractCRWPreview(TIEBitmap* Bitmap, TStream& Stream) {
  TCRWWalker w(Stream);
  if (!Bitmap || !w.Open()) return false;
  TPreview best;
  int32_t maxW = 0, maxH = 0;
  w.Walk([&](uint16_t Tag, int64_t Off, int64_t Len) {
    if (Tag != 0x2007 && Tag != 0x2008) return;
    const TPreview p{Off, Len};
    const auto [pw, ph] = PreviewSize(w, p);
    if (pw > maxW && ph > maxH) {
      maxW = pw;
      maxH = ph;
      best = p;
    }
  });
  return best.Offset > 0 && LoadPreview(w, best, Bitmap);
}

void DecodeRAWStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool ParamsOnly) {
  std::atomic<bool> localAbort{false};
  if (!Progress.Aborting) Progress.Aborting = &localAbort;
  // 1. The thumbnail: the EXIF one, else the one the decoder extracts, else the picture.
  if (Params.GetThumbnail()) {
    if (TIEBitmap* t = Params.EXIF_Bitmap()) t->FreeImage(true);
    Params.SetGetThumbnail(false);
    try {
      DecodeRAWStream(Stream, Bitmap, Params, Progress, true);
    } catch (...) {
      Params.SetGetThumbnail(true);
      throw;
    }
    Params.SetGetThumbnail(true);
    if (TIEBitmap* t = Params.EXIF_Bitmap(); t && !t->IsEmpty()) {
      if (Bitmap) Bitmap->Assign(t);
      return;
    }
    const std::string extra = Params.RAW_ExtraParams;
    Params.RAW_ExtraParams = "-e";
    Params.SetGetThumbnail(false);
    auto restore = [&] {
      Params.RAW_ExtraParams = extra;
      Params.SetGetThumbnail(true);
    };
    try {
      DecodeRAWStream(Stream, Bitmap, Params, Progress, false);
    } catch (...) {
      restore();
      throw;
    }
    restore();
    if (!Progress.IsAborting()) return;
    Stream.SetPosition(0);
  }
  // 2.
  // No more buffer than the file has bytes.
  const int32_t bufferSize = int32_t(std::clamp<int64_t>(Stream.GetSize(), 1, kReadBuffer));
  TIEBufferedReadStream buf(Stream, bufferSize, GetIEGlobalSettings().UseRelativeStreams);
  Progress.Aborting->store(false);
  // 3. Metadata from the TIFF structure, else from the CRW heaps.
  buf.SetPosition(0);
  const int64_t tiff = FindTIFFHeader(buf);
  if (tiff >= 0) {
    buf.SetPosition(tiff);
    if (LoadEXIFFromTIFFStream(buf, Params, true)) {
      const double f = Params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
      Params.SetDpiX(int32_t(Params.EXIF_XResolution() * f));
      Params.SetDpiY(int32_t(Params.EXIF_YResolution() * f));
    }
  } else {
    ReadCRWMetadata(buf, Params);
  }
  // 4. IPTC (and EXIF the step above did not find) as a TIFF reader sees them.
  buf.SetPosition(0);
  {
    TImagingIO tmp;
    tmp.ParamsFromStreamFormat(buf, ioTIFF);
    Params.IPTC_Info().Assign(&tmp.Params().IPTC_Info());
    if (!Params.EXIF_HasEXIFData && tmp.Params().EXIF_HasEXIFData) CopyEXIFData(tmp.Params(), Params, true);
  }
  // 5.
  IPtr<TIELib> lib = RAWLibrary();
  // 6.
  buf.SetPosition(0);
  IPtr<TIELibRAWResult> r = Decode(*lib, buf, RAWDecoderOptions(Params, ParamsOnly), &Progress);
  // 7.
  Params.Width = r->Info(TIELibRAWResult::riWidth);
  Params.Height = r->Info(TIELibRAWResult::riHeight);
  Params.OriginalWidth = r->Info(TIELibRAWResult::riFullWidth);
  Params.OriginalHeight = r->Info(TIELibRAWResult::riFullHeight);
  const bool deep = r->Info(TIELibRAWResult::riDepth) == 1;
  Params.BitsPerSample = deep ? 16 : 8;
  Params.SamplesPerPixel = 3;
  Params.FreeColorMap();
  // 8.
  if (ParamsOnly) {
    // A file the decoder does not know has no size: not a picture of this format.
    if (Params.Width <= 0 || Params.Height <= 0) Progress.SetAborting();
    return;
  }
  if (!r->HasImage() || !Bitmap) return Progress.SetAborting();
  if (!Bitmap->Allocate(Params.Width, Params.Height, deep ? ie48RGB : ie24RGB)) return Progress.SetAborting();
  for (int32_t y = 0; y < Params.Height; ++y) r->CopyRow(y, Bitmap->ScanLine(y));
}

bool IsRAW(TStream& Stream) {
  IPtr<TIELib> lib = RAWLibrary();
  const int64_t at = Stream.GetPosition();
  IPtr<TIELibRAWResult> r;
  {
    TIEBufferedReadStream buf(Stream, kProbeBuffer, GetIEGlobalSettings().UseRelativeStreams);
    r = Decode(*lib, buf, {"par.000", "-i", "par.111"}, nullptr);
  }
  Stream.SetPosition(at);
  return r->Info(TIELibRAWResult::riWidth) != 0 && r->Info(TIELibRAWResult::riHeight) != 0;
}

void RegisterCameraRawProbe() {
  IESetCameraRawProbe([](TStream& Stream) {
    try {
      return IsRAW(Stream);
    } catch (const EIERAWException&) {
      return false;
    }
  });
}
