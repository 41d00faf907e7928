// The image view's byte formats: the layers file (a header, one descriptor per layer and
// the layer images, each descriptor pointing at its image) and the view state (display
// settings, selection and layers together), plus the hand-over of a reader's layers.
//
// Every reader checks counts, lengths and offsets against the bytes the stream still holds
// before it allocates or seeks, and inflates a compressed image no further than the size
// its own header announces; a damaged file raises EReadError.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/core/util/IEDocumentBudget.h"
#include "imaging/view/imagingview.h"

namespace IEViews {

namespace {

constexpr char kLayersTag[13] = {'I', 'M', 'A', 'G', 'I', 'N', 'G', 'L', 'A', 'Y', 'E', 'R', 'S'};
constexpr char kStateTag[16] = {'I', 'M', 'A', 'G', 'I', 'N', 'G', 'V', 'I', 'E', 'W', 'S', 'T', 'A', 'T', 'E'};
constexpr int32_t kLayersVersion = 7;
constexpr int32_t kStateVersion = 2;
// The smallest descriptor (version 1): what a layer count must leave room for.
constexpr int64_t kMinDescriptor = 43;
constexpr uint16_t kKnownSelectionOptions = 0x0FFF;

class Writer {
 public:
  explicit Writer(TStream& S) : fS(S) {}
  template <typename T>
  void Val(T V) {
    fS.WriteBuffer(&V, sizeof V);
  }
  void Bool(bool V) { Val(uint8_t(V ? 1 : 0)); }
  void Bytes(const void* P, int64_t N) {
    if (N > 0) fS.WriteBuffer(P, N);
  }
  void Text(const std::string& S) {
    if (S.size() > size_t(std::numeric_limits<int32_t>::max())) throw EWriteError("Layers file: a text is too long");
    Val(int32_t(S.size()));
    Bytes(S.data(), int64_t(S.size()));
  }

 private:
  TStream& fS;
};

// Deflates what is written to it (zlib header, default level, window bits 15) straight
// into the destination in pieces, so that an image is never held whole, raw or
// compressed, beside its bitmap. Only appends: the raw bitmap writer asks nothing else.
class TDeflateWriter : public TStream {
 public:
  explicit TDeflateWriter(TStream& Dest) : fDest(Dest), fOut(size_t(1) << 20) {
    if (deflateInit(&fZ, Z_DEFAULT_COMPRESSION) != Z_OK) throw EOutOfMemory("Out of memory");
  }
  ~TDeflateWriter() override { deflateEnd(&fZ); }
  TDeflateWriter(const TDeflateWriter&) = delete;
  TDeflateWriter& operator=(const TDeflateWriter&) = delete;
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    fZ.next_in = static_cast<Bytef*>(const_cast<void*>(Buffer));
    fZ.avail_in = uInt(Count);
    Pump(Z_NO_FLUSH);
    fIn += Count;
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Offset == 0 && Origin != soBeginning) return fIn;
    throw EWriteError("Layers file: a compressed image is written in order");
  }
  int64_t GetSize() override { return fIn; }
  void SetSize(int64_t) override {}
  // Ends the zlib stream; the number of bytes it took in the destination.
  int64_t Finish() {
    Pump(Z_FINISH);
    return fWritten;
  }

 private:
  void Pump(int Flush) {
    for (;;) {
      fZ.next_out = fOut.data();
      fZ.avail_out = uInt(fOut.size());
      const int rc = deflate(&fZ, Flush);
      if (rc == Z_STREAM_ERROR) throw EWriteError("Layers file: an image could not be compressed");
      const size_t got = fOut.size() - fZ.avail_out;
      if (got > 0) {
        fDest.WriteBuffer(fOut.data(), int64_t(got));
        fWritten += int64_t(got);
      }
      if (Flush == Z_FINISH ? rc == Z_STREAM_END : fZ.avail_out != 0) break;
    }
  }
  TStream& fDest;
  z_stream fZ{};
  std::vector<uint8_t> fOut;
  int64_t fIn = 0, fWritten = 0;
};

class Reader {
 public:
  Reader(TStream& S, const char* What) : fS(S), fWhat(What), fSize(S.GetSize()) {}
  int64_t Left() {
    const int64_t l = fSize - fS.GetPosition();
    return l < 0 ? 0 : l;
  }
  [[noreturn]] void Fail(const std::string& Why) { throw EReadError(std::string(fWhat) + ": " + Why); }
  void Need(int64_t N) {
    if (N < 0 || N > Left()) Fail("the data ends early");
  }
  template <typename T>
  T Val() {
    T v;
    Need(int64_t(sizeof v));
    fS.ReadBuffer(&v, sizeof v);
    return v;
  }
  bool Bool() { return Val<uint8_t>() != 0; }
  double Finite() {
    const double v = Val<double>();
    if (!std::isfinite(v)) Fail("a number is not finite");
    return v;
  }
  template <typename E>
  E Enum(E Last) {
    const uint8_t v = Val<uint8_t>();
    if (v > uint8_t(Last)) Fail("a setting is out of range");
    return E(v);
  }
  // A byte count followed by that many bytes.
  int32_t Count() {
    const int32_t n = Val<int32_t>();
    if (n > Left()) Fail("a length reaches past the end");
    return n;
  }
  void Bytes(void* P, int64_t N) {
    Need(N);
    if (N > 0) fS.ReadBuffer(P, N);
  }

 private:
  TStream& fS;
  const char* fWhat;
  int64_t fSize;
};

// One layer descriptor as stored; Version tells which fields the file had.
struct TDescriptor {
  bool Visible = true, VisibleBox = true;
  int32_t Transparency = 255;
  double Opacity = 1;
  int32_t PosX = 0, PosY = 0;
  bool Cropped = false, Locked = false;
  bool MagEnabled = false;
  double MagRate = 2;
  TIEMagnifyStyle MagStyle = iemRectangle;
  TIEMagnifySource MagSource = iemCanvas;
  TIERenderOperation Operation = ielNormal;
  int32_t ResizedWidth = 0, ResizedHeight = 0;
  TResampleFilter Filter = rfNone;
  bool UseFilter = false;
  std::string Name;
  std::vector<uint8_t> UserData;
  bool IsMask = false, Selectable = true, DrawOuter = false;
  int64_t ImageOffset = 0;
};

// A layer setting the reader would refuse is refused before the file is begun: no file is
// written that cannot be read back.
void CheckStorable(TIELayer* L, int32_t Index) {
  auto refuse = [&](const char* What) {
    throw EWriteError("Layers file: layer " + std::to_string(Index) + " has " + What);
  };
  if (!std::isfinite(L->Opacity)) refuse("an opacity that is not a finite number");
  if (!std::isfinite(L->Magnify.Rate)) refuse("a lens rate that is not a finite number");
  if (L->Magnify.Style > iemEllipse || L->Magnify.Source > iemCanvas) refuse("an unknown lens kind");
  if (L->Operation > ielLuminosity2) refuse("an unknown blend operation");
  if (L->ResampleFilter > rfWICFant) refuse("an unknown resampling filter");
  if (L->ResizedWidth < 0 || L->ResizedHeight < 0) refuse("a negative display size");
}

void WriteDescriptor(Writer& w, TIELayer* L) {
  w.Bool(L->Visible);
  w.Bool(L->VisibleBox);
  w.Val(L->Transparency);
  w.Val(L->Opacity);
  w.Val(L->PosX);
  w.Val(L->PosY);
  w.Bool(L->Cropped);
  w.Bool(L->Locked);
  w.Bool(L->Magnify.Enabled);
  w.Val(L->Magnify.Rate);
  w.Val(uint8_t(L->Magnify.Style));
  w.Val(uint8_t(L->Magnify.Source));
  w.Val(uint8_t(L->Operation));
  w.Val(L->ResizedWidth);
  w.Val(L->ResizedHeight);
  w.Val(uint8_t(L->ResampleFilter));
  w.Bool(L->UseResampleFilter);
  w.Text(L->Name);
  const int32_t udl = L->UserData && L->UserDataLen > 0 ? L->UserDataLen : 0;
  w.Val(udl);
  w.Bytes(L->UserData, udl);
  w.Bool(L->IsMask);
  w.Bool(L->Selectable);
  w.Bool(L->DrawOuter);
}

TDescriptor ReadDescriptor(Reader& r, int32_t Version) {
  TDescriptor d;
  d.Visible = r.Bool();
  d.VisibleBox = r.Bool();
  d.Transparency = r.Val<int32_t>();
  if (Version >= 7) d.Opacity = r.Finite();
  d.PosX = r.Val<int32_t>();
  d.PosY = r.Val<int32_t>();
  d.Cropped = r.Bool();
  d.Locked = r.Bool();
  d.MagEnabled = r.Bool();
  d.MagRate = r.Finite();
  d.MagStyle = r.Enum(iemEllipse);
  if (Version >= 3) d.MagSource = r.Enum(iemCanvas);
  d.Operation = TIERenderOperation(r.Enum<uint8_t>(uint8_t(ielLuminosity2)));
  d.ResizedWidth = r.Val<int32_t>();
  d.ResizedHeight = r.Val<int32_t>();
  if (d.ResizedWidth < 0 || d.ResizedHeight < 0) r.Fail("a layer size is negative");
  if (Version >= 3) {
    d.Filter = r.Enum(rfWICFant);
    d.UseFilter = r.Bool();
    const int32_t n = r.Count();
    if (n > 0) {
      d.Name.resize(size_t(n));
      r.Bytes(d.Name.data(), n);
    }
    const int32_t u = r.Count();
    if (u > 0) {
      d.UserData.resize(size_t(u));
      r.Bytes(d.UserData.data(), u);
    }
    d.IsMask = r.Bool();
  }
  if (Version >= 4) d.Selectable = r.Bool();
  if (Version >= 6) d.DrawOuter = r.Bool();
  d.ImageOffset = r.Val<int64_t>();
  return d;
}

// The descriptor's fields into the layer; the fields the version lacks keep their values.
// Nothing changes when the user data cannot be allocated.
void ApplyDescriptor(const TDescriptor& d, int32_t Version, TIELayer* L) {
  void* data = nullptr;
  if (Version >= 3 && !d.UserData.empty()) {
    data = std::malloc(d.UserData.size());
    if (!data) throw EOutOfMemory("Out of memory");
    std::memcpy(data, d.UserData.data(), d.UserData.size());
  }
  L->Visible = d.Visible;
  L->VisibleBox = d.VisibleBox;
  L->Transparency = d.Transparency;
  if (Version >= 7) L->Opacity = d.Opacity;
  L->PosX = d.PosX;
  L->PosY = d.PosY;
  L->Cropped = d.Cropped;
  L->Locked = d.Locked;
  L->Magnify.Enabled = d.MagEnabled;
  L->Magnify.Rate = d.MagRate;
  L->Magnify.Style = d.MagStyle;
  L->Operation = d.Operation;
  L->ResizedWidth = d.ResizedWidth;
  L->ResizedHeight = d.ResizedHeight;
  if (Version >= 3) {
    L->Magnify.Source = d.MagSource;
    L->ResampleFilter = d.Filter;
    L->UseResampleFilter = d.UseFilter;
    L->Name = d.Name;
    // The old block goes before the new one is taken.
    if (L->UserDataLen > 0) std::free(L->UserData);
    L->UserData = data;
    L->UserDataLen = int32_t(d.UserData.size());
    L->IsMask = d.IsMask;
  }
  if (Version >= 4) L->Selectable = d.Selectable;
  if (Version >= 6) L->DrawOuter = d.DrawOuter;
}

// The largest raw bitmap a header at the start of Raw can announce; 0 while the header is
// not complete yet. Raises for a header no reader would accept.
int64_t AnnouncedRawSize(const std::vector<uint8_t>& Raw, bool Complete) {
  auto i32 = [&](size_t At) {
    int32_t v;
    std::memcpy(&v, Raw.data() + At, 4);
    return v;
  };
  if (Raw.size() < 20) {
    if (Complete) throw EReadError("Layers file: an image is damaged");
    return 0;
  }
  if (std::memcmp(Raw.data(), "TIEBITMAPRAW", 12) != 0) throw EReadError("Layers file: an image is damaged");
  const int32_t pal = i32(16);
  if (pal < 0 || pal > 256) throw EReadError("Layers file: an image is damaged");
  const size_t header = 75 + size_t(pal) * 3;
  if (Raw.size() < header) {
    if (Complete) throw EReadError("Layers file: an image is damaged");
    return 0;
  }
  const size_t at = 20 + size_t(pal) * 3;
  const int32_t W = i32(at), H = i32(at + 4);
  const int32_t pf = Raw[at + 8];
  const int32_t align = i32(header - 4);
  const int32_t bits = pf > 0 && pf <= int32_t(ie32RGB) ? IEBitsPerPixel(pf) : 0;
  if (W <= 0 || H <= 0 || bits <= 0 || align <= 0 || align % 8 != 0 || align > 4096 || !IEImageSizeAllowed(W, H, bits))
    throw EReadError("Layers file: an image is damaged or too large");
  const int64_t rowlen = ((int64_t(W) * bits + align - 1) / align) * align / 8;
  const int64_t alphaRow = (int64_t(W) + 511) / 512 * 512;
  return int64_t(header) + (rowlen + alphaRow) * H + 2;
}

// The zlib stream's content, inflated no further than the raw bitmap it holds announces.
std::vector<uint8_t> InflateImage(const uint8_t* Data, int32_t N) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EOutOfMemory("Out of memory");
  std::vector<uint8_t> out;
  int64_t cap = 75 + 256 * 3;  // the longest header, until the header is known
  z.next_in = const_cast<uint8_t*>(Data);
  z.avail_in = uInt(N);
  try {
    for (;;) {
      const int64_t room = cap - int64_t(out.size());
      if (room <= 0) {
        // One byte of room tells whether the stream goes on past its announcement.
        uint8_t probe;
        z.next_out = &probe;
        z.avail_out = 1;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0) throw EReadError("Layers file: a compressed image inflates past its size");
        if (rc == Z_STREAM_END) break;
        throw EReadError("Layers file: a compressed image is damaged or ends early");
      }
      const size_t chunk = size_t(std::min<int64_t>(room, 1 << 20));
      const size_t old = out.size();
      out.resize(old + chunk);
      z.next_out = out.data() + old;
      z.avail_out = uInt(chunk);
      const int rc = inflate(&z, Z_NO_FLUSH);
      out.resize(old + (chunk - z.avail_out));
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) throw EReadError("Layers file: a compressed image is damaged");
      if (z.avail_in == 0 && z.avail_out > 0) throw EReadError("Layers file: a compressed image ends early");
      if (const int64_t announced = AnnouncedRawSize(out, false); announced > 0 && announced != cap) {
        cap = announced;
        out.reserve(size_t(cap));
      }
    }
  } catch (...) {
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  return out;
}

// How deep layers files are being read inside each other on this thread: an image of a
// layers file stored in a format that is detected by content could name the file itself.
thread_local int32_t tLayersDepth = 0;

// The image formats a layers file may keep its images in: -1 (zlib raw), -2 (raw) or a
// picture format of the I/O component. The view formats (which would read layers inside
// layers) and "detect it" are none.
bool LayerImageFormat(int32_t Format) {
  if (Format == -1 || Format == -2) return true;
  return Format > 0 && Format != 25 && Format != 26 && Format != 27 && FindFileFormatByType(Format) != nullptr;
}

// Loads without an attached view flatten a layers file through a temporary one.
bool FlattenLayersFile(TStream& Stream, TIEBitmap* Dest) {
  TImagingView view(nullptr);
  view.SetLegacyBitmap(false);
  if (!view.LayersLoadFromStream(Stream)) return false;
  view.LayersMergeAll();
  Dest->Assign(view.IEBitmap());
  return true;
}

const bool kFlattenerInstalled = [] {
  IESetLayersFlattener(&FlattenLayersFile);
  return true;
}();

}  // namespace

bool TImagingView::ProbeLayersStream(TStream& Stream) { return IsLayersStream(Stream); }

void TImagingView::LayersSaveToStream(TStream& Stream, int32_t CompressionFormat) {
  CommitCurrentBitmap();
  const int32_t savedCurrent = fLayersCurrent;
  const bool savedConstrains = LayersSelectConstrains;
  // Every layer must become current in turn, so that its image is the working bitmap.
  LayersSelectConstrains = false;
  auto restore = [&] {
    SetLayersCurrent(savedCurrent);
    LayersSelectConstrains = savedConstrains;
  };
  try {
    // TIFF is no format for single layer images here: they go as PNG.
    const int32_t format = CompressionFormat == 1 ? 8 : CompressionFormat;
    if (!LayerImageFormat(format)) throw EWriteError("Layers file: no image format " + std::to_string(CompressionFormat));
    for (int32_t i = 0; i < LayersCount(); ++i) CheckStorable(fLayers[size_t(i)].get(), i);
    Writer w(Stream);
    w.Bytes(kLayersTag, 13);
    w.Val(kLayersVersion);
    w.Val(format);
    const int32_t n = LayersCount();
    w.Val(n);
    std::vector<int64_t> offsetAt(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      WriteDescriptor(w, fLayers[size_t(i)].get());
      offsetAt[size_t(i)] = Stream.GetPosition();
      w.Val(int64_t(0));
    }
    for (int32_t i = 0; i < n; ++i) {
      const int64_t p = Stream.GetPosition();
      Stream.SetPosition(offsetAt[size_t(i)]);
      w.Val(p);
      Stream.SetPosition(p);
      SetLayersCurrent(i);
      TIEBitmap* b = fIEBitmap;
      if (format == -1 || format == -2) {
        // The byte count goes before the image and is only known after it: a hole filled
        // in once the image is written, straight from the bitmap's rows into the stream.
        const int64_t countAt = Stream.GetPosition();
        w.Val(int32_t(0));
        int64_t n = 0;
        if (!b->IsEmpty()) {
          if (format == -1) {
            TDeflateWriter z(Stream);
            b->SaveRAWToBufferOrStream(nullptr, &z, false);
            n = z.Finish();
          } else {
            if (b->CalcRAWSize() > std::numeric_limits<int32_t>::max())
              throw EWriteError("Layers file: an image is too large");
            b->SaveRAWToBufferOrStream(nullptr, &Stream, true);
            n = Stream.GetPosition() - countAt - 4;
          }
        }
        if (n > std::numeric_limits<int32_t>::max()) throw EWriteError("Layers file: an image is too large");
        if (n > 0) {
          const int64_t end = Stream.GetPosition();
          Stream.SetPosition(countAt);
          w.Val(int32_t(n));
          Stream.SetPosition(end);
        }
      } else {
        TIOParamsVals& params = IO()->Params();
        switch (b->PixelFormat()) {
          case ie1g:
            params.BitsPerSample = 1;
            params.SamplesPerPixel = 1;
            break;
          case ie8g:
            params.BitsPerSample = 8;
            params.SamplesPerPixel = 1;
            params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
            break;
          default:
            params.BitsPerSample = 8;
            params.SamplesPerPixel = 3;
            params.JPEG_ColorSpace = ioJPEG_YCbCr;
            break;
        }
        IO()->SaveToStream(Stream, format);
        if (IO()->Aborting()) throw EWriteError("Layers file: an image could not be written");
      }
      Stream.Seek(0, soEnd);
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

bool TImagingView::LayersLoadFromStream(TStream& Stream) {
  (void)kFlattenerInstalled;
  Reader r(Stream, "Layers file");
  struct TDepth {
    TDepth() { ++tLayersDepth; }
    ~TDepth() { --tLayersDepth; }
  } depth;
  if (tLayersDepth > 1) r.Fail("a layers file inside a layers file");
  const int64_t start = Stream.GetPosition();
  char tag[13] = {};
  const int64_t have = std::min<int64_t>(r.Left(), 13);
  Stream.ReadBuffer(tag, have);
  if (have < 13 || std::memcmp(tag, kLayersTag, 13) != 0) {
    Stream.SetPosition(start);
    return false;
  }
  const int32_t version = r.Val<int32_t>();
  const int32_t format = r.Val<int32_t>();
  const int32_t count = r.Val<int32_t>();
  bool loaded = false;
  if (version > 0) {
    if (count < 0 || count > r.Left() / kMinDescriptor) r.Fail("the layer count does not fit the file");
    if (!LayerImageFormat(format)) r.Fail("unknown image format");
    CommitCurrentBitmap();
    // The whole file is read aside first: the open layers are replaced only by a file that
    // was read to its end, so a cut or damaged one leaves them as they were.
    struct TStored {
      TDescriptor D;
      std::unique_ptr<TIEBitmap> Image;  // null: the file holds no pixels for the layer
    };
    // Grown as descriptors are read (not by the count a cut file may claim).
    std::vector<TStored> stored;
    // New images live where the view keeps its images (a platform bitmap or memory).
    auto storage = [](TIEBitmap* B) { return B->EncapsulatedFromTBitmap() && B->VclBitmap() ? ieTBitmap : B->Location(); };
    const TIELocation ownLocation = storage(fLayers[0]->Bitmap), newLocation = storage(fIEBitmap);
    // The images follow each other in layer order without sharing bytes, so that what the
    // layers take is bounded by what the file holds: descriptors pointing at one image, or
    // at none, would otherwise multiply one large layer.
    int64_t imagesEnd = start;
    // All the images of the file share one budget: together they may take what one may.
    TIEDocumentBudget budget;
    auto takeImage = [&](TIEBitmap* B) {
      if (B->IsEmpty()) return;
      const int32_t alphaBits = B->HasAlphaChannel() ? 8 : 0;
      if (!budget.Take(B->Width(), B->Height(), B->BitCount() + alphaBits))
        r.Fail("the images together exceed the image size limit");
    };
    for (int32_t i = 0; i < count; ++i) {
      TStored l;
      l.D = ReadDescriptor(r, version);
      const int64_t after = Stream.GetPosition();
      if (l.D.ImageOffset < 0 || l.D.ImageOffset > Stream.GetSize() - 4) r.Fail("an image offset lies outside the file");
      if (l.D.ImageOffset < imagesEnd) r.Fail("an image overlaps the one before it");
      Stream.SetPosition(l.D.ImageOffset);
      auto image = std::make_unique<TIEBitmap>();
      image->SetLocation(i == 0 ? ownLocation : newLocation);
      if (format == -1 || format == -2) {
        const int32_t n = r.Count();
        if (n < 0) r.Fail("an image length is negative");
        imagesEnd = l.D.ImageOffset + 4 + n;
        if (n > 0) {
          std::vector<uint8_t> data(static_cast<size_t>(n));
          r.Bytes(data.data(), n);
          if (format == -1) data = InflateImage(data.data(), n);
          if (!budget.FitsBytes(int64_t(data.size()))) r.Fail("the images together exceed the image size limit");
          if (!image->LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr)) r.Fail("an image is damaged");
          takeImage(image.get());
          l.Image = std::move(image);
        } else if (i > 0) {
          // A layer whose image is empty stays empty, as it was written; layer 0 keeps its own.
          l.Image = std::move(image);
        }
      } else {
        // The view's load parameters, on a component of its own that reads into the image.
        const std::unique_ptr<TImagingIO> codec = TImagingIO::CreateFromBitmap(image.get());
        codec->Params().Assign(IO()->Params());
        // A mask keeps its 8-bit grey pixels. A file without the flag leaves layer 0's own.
        const bool mask = version >= 3 ? l.D.IsMask : i == 0 && fLayers[0]->IsMask;
        codec->SetNativePixelFormat(mask || IO()->NativePixelFormat());
        if (!codec->LoadFromStreamFormat(Stream, format) || codec->Aborting()) r.Fail("an image could not be read");
        takeImage(image.get());
        // A codec's extent is its own business: the next image only has to start later.
        imagesEnd = l.D.ImageOffset + 1;
        l.Image = std::move(image);
      }
      Stream.SetPosition(after);
      stored.push_back(std::move(l));
    }
    // The layers above 0 are made whole before any open layer goes.
    std::vector<std::unique_ptr<TIELayer>> added;
    for (size_t i = 1; i < stored.size(); ++i) {
      auto l = std::make_unique<TIELayer>(LayerOwner(), stored[i].Image.release(), true);
      l->FreeBitmapOnDestroy = true;
      ApplyDescriptor(stored[i].D, version, l.get());
      l->ClientAreaBox = TIELayerRect{};
      added.push_back(std::move(l));
    }
    if (!stored.empty()) {
      // Layer 0 is reused: what the file's version lacks keeps its own values.
      TIELayer* l0 = fLayers[0].get();
      ApplyDescriptor(stored[0].D, version, l0);
      l0->ClientAreaBox = TIELayerRect{};
      if (stored[0].Image) stored[0].Image->SwitchTo(l0->Bitmap);
      l0->FreeCachedLayerMask();
    }
    while (LayersCount() > 1) LayersRemove(LayersCount() - 1);
    CommitCurrentBitmap();
    fLayers.reserve(fLayers.size() + added.size());
    for (auto& l : added) fLayers.push_back(std::move(l));
    fLayerHandles.clear();
    // The last layer is current, whether or not it may be chosen.
    const bool savedConstrains = LayersSelectConstrains;
    LayersSelectConstrains = false;
    try {
      SetLayersCurrent(LayersCount() - 1);
    } catch (...) {
      LayersSelectConstrains = savedConstrains;
      throw;
    }
    LayersSelectConstrains = savedConstrains;
    loaded = true;
  }
  if (fImagingIO) {
    TIEBitmap* b0 = fLayers[0]->Bitmap;
    TIOParamsVals& p = fImagingIO->Params();
    p.Width = p.OriginalWidth = b0 ? b0->Width() : 0;
    p.Height = p.OriginalHeight = b0 ? b0->Height() : 0;
  }
  Update();
  return loaded;
}

void TImagingView::LayersSaveToFile(const std::string& FileName, int32_t CompressionFormat) {
  TSaveFile::Save(FileName, [&](TStream& f) { LayersSaveToStream(f, CompressionFormat); });
}

bool TImagingView::LayersLoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return LayersLoadFromStream(f);
}

// ---- a reader's layers ------------------------------------------------------------------

void TImagingView::BeginReaderLayers(bool Replace) {
  if (Replace) LayersClear();
}

void TImagingView::TakeReaderLayers(std::vector<TIELayer*>& Layers, bool Replace, int32_t Width, int32_t Height) {
  if (Layers.empty()) return;
  int32_t I = Replace ? 0 : LayersAdd(1, 1, ie24RGB, 0, 0);
  if (Replace) SetLayersCurrent(0);
  if (Layers[0]->PosX != 0 || Layers[0]->PosY != 0) {
    // The first layer does not cover the canvas: a locked transparent background under it.
    TIELayer* bg = Layer(I);
    bg->SetDefaults();
    bg->Locked = true;
    if (!IEImageSizeAllowed(Width, Height, 24) || !bg->Bitmap->Allocate(Width, Height, ie24RGB))
      throw EOutOfMemory("The canvas exceeds the image size limit");
    TIEBitmap* a = bg->Bitmap->AlphaChannel();
    a->Fill(0);
    a->SetFull(false);
    I = LayersAdd(1, 1, ie24RGB, 0, 0);
  }
  for (size_t k = 0; k < Layers.size(); ++k) {
    if (k > 0) I = LayersAdd(1, 1, ie24RGB, 0, 0);
    if (fLegacyBitmap) Layer(I)->Assign(Layers[k]);
    else Layer(I)->Swap(Layers[k]);
  }
  CommitCurrentBitmap();
  fIEBitmap = CurrentLayer()->Bitmap;
  CallBitmapChangeEvents();
  Update();
}

// ---- view state -------------------------------------------------------------------------

void TImagingView::SaveState(TStream& Stream) {
  Writer w(Stream);
  w.Bytes(kStateTag, 16);
  w.Val(kStateVersion);
  SaveSelectionToStream(Stream);
  w.Val(fZoomX);
  w.Val(fZoomY);
  w.Val(fViewX);
  w.Val(fViewY);
  w.Bool(fLegacyBitmap);
  w.Val(uint8_t(fImageHorizAlignment));
  w.Val(uint8_t(fImageVertAlignment));
  w.Val(uint8_t(fZoomFilter));
  w.Val(uint8_t(fBackgroundStyle));
  w.Bool(fDisplayGrid);
  w.Bool(fAutoFit);
  w.Bool(fAutoStretch);
  w.Bool(fAutoShrink);
  w.Val(uint16_t(fSelectionOptions));
  w.Val(uint16_t(MouseInteract));
  w.Bool(fScrollBarsAlwaysVisible);
  w.Bool(fEnableAlphaChannel);
  w.Val(uint8_t(fScrollBars));
  w.Val(int32_t(GetClientWidth()));
  w.Val(int32_t(GetClientHeight()));
  w.Val(int32_t(Width()));
  w.Val(int32_t(Height()));
  // Writing the layers makes each one current in turn, which fits the selection to every
  // layer on the way; the selection as it was comes back afterwards.
  SaveSelection();
  try {
    LayersSaveToStream(Stream, -1);
  } catch (...) {
    RestoreSelection(true, iersMoveToAdapt);
    throw;
  }
  RestoreSelection(true, iersMoveToAdapt);
}

void TImagingView::SaveState(const std::string& FileName) {
  TSaveFile::Save(FileName, [&](TStream& f) { SaveState(f); });
}

bool TImagingView::LoadState(TStream& Stream) {
  Reader r(Stream, "View state");
  char tag[16] = {};
  if (r.Left() < 20) return false;
  Stream.ReadBuffer(tag, 16);
  const int32_t version = r.Val<int32_t>();
  if (std::memcmp(tag, kStateTag, 16) != 0 || version <= 0) return false;
  // The view's own selection is kept aside until the whole state is in: a state that
  // fails to load leaves the selection the view had, not the state's.
  auto loadRest = [&] {
    // The state's selection is read aside and applied last, over the layers the state
    // leaves current: applied before them it would be fitted to the image the view had.
    std::vector<uint8_t> selection = ReadSelectionBytes(Stream);
    // Every field is read and checked before any is applied.
    const double zx = r.Val<double>(), zy = r.Val<double>();
    const int32_t vx = r.Val<int32_t>(), vy = r.Val<int32_t>();
    const bool legacy = r.Bool();
    TIEHAlign ha;
    TIEVAlign va;
    if (version >= 2) {
      ha = r.Enum(iehRight);
      va = r.Enum(ievBottom);
    } else {
      const bool centred = r.Bool();
      ha = centred ? iehCenter : iehLeft;
      va = centred ? ievCenter : ievTop;
    }
    const TResampleFilter filter = r.Enum(rfWICFant);
    const TIEBackgroundStyle style = r.Enum(iebsPhotoLike);
    const bool grid = r.Bool(), autoFit = r.Bool(), autoStretch = r.Bool(), autoShrink = r.Bool();
    const TIESelectionOptions options = TIESelectionOptions(r.Val<uint16_t>() & kKnownSelectionOptions);
    const uint16_t interact = r.Val<uint16_t>();
    const bool barsVisible = r.Bool(), alpha = r.Bool();
    const TScrollStyle bars = r.Enum(ssBoth);
    for (int i = 0; i < 4; ++i) (void)r.Val<int32_t>();  // the sizes at saving time
    LayersLoadFromStream(Stream);
    LockPaint();
    try {
      SetLegacyBitmap(legacy);
      SetImageHorizAlignment(ha);
      SetImageVertAlignment(va);
      SetZoomX(zx);
      SetZoomY(zy);
      SetViewX(vx);
      SetViewY(vy);
      SetZoomFilter(filter);
      SetBackgroundStyle(style);
      SetDisplayGrid(grid);
      fAutoFit = autoFit;
      fAutoStretch = autoStretch;
      fAutoShrink = autoShrink;
      SetSelectionOptions(options);
      MouseInteract = interact;
      SetScrollBarsAlwaysVisible(barsVisible);
      SetEnableAlphaChannel(alpha);
      SetScrollBars(bars);
      fSavedSelection.push_back(std::move(selection));
      RestoreSelection(true, iersMoveToAdapt);
    } catch (...) {
      UnLockPaint();
      throw;
    }
    UnLockPaint();
  };
  SaveSelection();
  const size_t own = fSavedSelection.size();
  try {
    loadRest();
  } catch (...) {
    // Back to the view's own selection, fitted to the layers a failed load left.
    while (fSavedSelection.size() > own) DiscardSavedSelection();
    if (fSavedSelection.size() == own) RestoreSelection(true, iersMoveToAdapt);
    throw;
  }
  if (fSavedSelection.size() == own) DiscardSavedSelection();
  return true;
}

bool TImagingView::LoadState(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return LoadState(f);
}

void TImagingView::ResetState() {
  SetPlaying(false);
  DeSelect();
  LockUpdate();
  try {
    LayersClear();
    Blank();
    if (fImagingIO) fImagingIO->Params().SetDefaultParams();
    SetZoom(100);
    SetViewXY(0, 0);
    SetImageHorizAlignment(iehCenter);
    SetImageVertAlignment(ievCenter);
    if (fImagingProc) {
      fImagingProc->ClearAllUndo();
      fImagingProc->ClearAllRedo();
    }
    if (!fLegacyBitmap) fIEBitmap->SetLocation(ieMemory);
  } catch (...) {
    UnLockUpdate();
    throw;
  }
  UnLockUpdate();
  Update();
}

}  // namespace IEViews
