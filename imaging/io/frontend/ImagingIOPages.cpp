// The load and save members of the page formats: TIFF (with insertion and replacement),
// PCX with its stream header, DCX and Targa, and the frame navigation.
#include <algorithm>
#include <cstring>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOSupport.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/raster/pcxfilt.h"
#include "imaging/io/raster/tgafilt.h"
#include "imaging/io/tiff/IETIFFWriter.h"
#include "imaging/io/tiff/tifffilt.h"

using namespace ImagingIOSupport;

namespace {

// Loads, saves, inserts and replaces images in the page formats, and steps between the frames of a
// file. Loads pass a set of steps to LoadCore and saves pass an encoder to SaveCore or
// SaveFileBitmapFirst, so the code here mostly decides where in the stream a codec starts and how
// far it may go. TIFF and PCX streams can carry a small header, governed by StreamHeaders, while
// their file forms go without it. Edits of files work through a TSaveFile that is committed only
// after the encoder succeeds. Success and failure travel through fAborting, which is reset before
// the encoder runs.
constexpr int32_t kStreamHeaderSize = 12;
constexpr int32_t kTIFFBuffer = 8192;

// The 12-byte block before a stream image: tag, four zero bytes, the data length.
struct TStreamHeader {
  bool Present = false;  // a header with the expected tag was read
  bool Bad = false;      // something else stood there
  int64_t Start = 0;     // where the header began
  // First byte of the image; a loader seeks here because reading the header may have stopped
  // further on.
  int64_t DataStart = 0;
  int64_t Length = 0;    // the data bytes there really are (the stated length cut at the end)
};

// Assembled byte by byte, so neither alignment nor the host's byte order matters: 10 01 00 00
// (hex) gives 272.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Reads the header at the current position. A short read or an unknown tag sets Bad, and the
// stream is not rewound. A header that was never asked for keeps both flags false, which the
// loaders take as a plain image.
TStreamHeader ReadStreamHeader(TStream& Stream, const char* Tag) {
  TStreamHeader h;
  h.Start = Stream.GetPosition();
  uint8_t b[kStreamHeaderSize];
  if (Stream.Read(b, kStreamHeaderSize) != kStreamHeaderSize) {
    h.Bad = true;
    return h;
  }
  // Caps the stated length at what the stream holds: with 100 bytes and a header at 20, 68 remain,
  // so a stated 500 becomes 68.
  const int64_t avail = std::max<int64_t>(0, Stream.GetSize() - (h.Start + kStreamHeaderSize));
  if (std::memcmp(b, Tag, 4) == 0) {
    h.Present = true;
    h.DataStart = h.Start + kStreamHeaderSize;
    h.Length = std::min<int64_t>(Le32(b + 8), avail);
  } else if (std::strcmp(Tag, "PCX2") == 0 && std::memcmp(b, "PCX", 3) == 0) {
    // The older form: the image 4 bytes after the header's start, as long as the stream.
    h.Present = true;
    // The 12 bytes read above already include 8 of the image, so the loader has to seek back to
    // this point.
    h.DataStart = h.Start + 4;
    h.Length = std::max<int64_t>(0, Stream.GetSize() - h.DataStart);
  } else {
    h.Bad = true;
  }
  return h;
}

// Fills in the header once the data are written, because only then is End known. Start 100 and End
// 612 give a length of 500, stored as F4 01 00 00. The stream is left at End, ready for whatever
// the caller writes next.
void WriteStreamHeader(TStream& Stream, const char* Tag, int64_t Start, int64_t End) {
  uint8_t b[kStreamHeaderSize] = {};
  std::memcpy(b, Tag, 4);
  const uint32_t n = uint32_t(End - Start - kStreamHeaderSize);
  for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(n >> (8 * i));
  Stream.SetPosition(Start);
  Stream.WriteBuffer(b, kStreamHeaderSize);
  Stream.SetPosition(End);
}

// The data a header announces, copied so the codec cannot read past it (a TIFF's offsets
// then count from the copy's start).
void CopyData(TStream& Stream, const TStreamHeader& h, TMemoryStream& Out) {
  Stream.SetPosition(h.DataStart);
  if (h.Length > 0) Out.CopyFrom(Stream, h.Length);
  // The decoder starts at the copy's current position, which the copying has moved to its end.
  Out.SetPosition(0);
}

}  // namespace

// ---- TIFF -----------------------------------------------------------------------------------

int32_t TImagingIO::LoadTIFFBody(TStream& Stream, bool Headers) {
  int32_t pages = 0;
  TStreamHeader header;
  TLoadSteps s;
  // Read depends on the header that Before fills in, so the two steps share it by reference. With
  // Headers false it keeps its defaults and Read decodes straight from the current position.
  s.Before = [&](TStream& st) {
    if (Headers) header = ReadStreamHeader(st, "TIFF");
  };
  s.Read = [&](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>& mask) {
    if (header.Bad) return p.SetAborting();
    if (header.Present) {
      TMemoryStream data;
      CopyData(st, header, data);
      DecodeTIFFStream(fIEBitmap, data, pages, *fParams, p, false, mask, true, false, false, false, nullptr);
      // The decoder worked on the copy, so the caller's stream is moved past the data here;
      // whatever follows the image can then be read.
      st.SetPosition(header.DataStart + header.Length);
    } else {
      DecodeTIFFStream(fIEBitmap, st, pages, *fParams, p, false, mask, true, false, false, false, nullptr);
    }
  };
  const bool ok = LoadCore(Stream, ioTIFF, s);
  // A failed load gives -1, whatever count the decoder had reached.
  return ok ? pages : -1;
}

int32_t TImagingIO::LoadFromStreamTIFF(TStream& Stream) {
  // The lambda holds the stream by reference, so a caller's stream must live until a handed-over
  // call has run. The -1 then means that no page count is known yet.
  if (HandOver([this, &Stream] { LoadFromStreamTIFF(Stream); })) return -1;
  return LoadTIFFBody(Stream, StreamHeaders);
}

int32_t TImagingIO::LoadFromFileTIFF(const std::string& FileName) {
  // The name is captured by value, so unlike a stream it need not outlive this call.
  if (HandOver([this, FileName] { LoadFromFileTIFF(FileName); })) return -1;
  TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  TIEBufferedReadStream buffered(file, kTIFFBuffer, GetIEGlobalSettings().UseRelativeStreams);
  // Headers is false whatever StreamHeaders says: a file begins directly with the TIFF.
  const int32_t pages = LoadTIFFBody(buffered, false);
  fParams->FileName = FileName;
  return pages;
}

void TImagingIO::SaveToStreamTIFF(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamTIFF(Stream); })) return;
  SaveCore(Stream, ioTIFF, [&](TProgressRec& p) {
    // The writer's offsets are absolute, so the file is made apart and copied in.
    TMemoryStream tiff;
    EncodeTIFFStream(tiff, false, fIEBitmap, *fParams, p);
    const int64_t start = Stream.GetPosition();
    if (StreamHeaders) {
      // Reserves the header's place with zeros; the length goes in after the data have been
      // copied.
      const uint8_t zero[kStreamHeaderSize] = {};
      Stream.WriteBuffer(zero, kStreamHeaderSize);
    }
    tiff.SetPosition(0);
    if (tiff.GetSize() > 0) Stream.CopyFrom(tiff, tiff.GetSize());
    // Written also after an abort: a reader of the stream skips what was written.
    if (StreamHeaders) WriteStreamHeader(Stream, "TIFF", start, Stream.GetPosition());
  });
}

void TImagingIO::SaveToFileTIFF(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileTIFF(FileName); })) return;
  SaveFileBitmapFirst(FileName, ioTIFF, nullptr, [this](TStream& st, TProgressRec& p) {
    // False writes a new TIFF; InsertTIFFInto passes true to add a page to the one in the stream.
    EncodeTIFFStream(st, false, fIEBitmap, *fParams, p);
  });
}

// Shared by the stream and file insertions. The caller must have prepared the working bitmap and
// cleared fAborting; a result of 0 or less counts as failure.
int32_t TImagingIO::InsertTIFFInto(TStream& Stream) {
  // A page without pixels would be a directory without an image: nothing is inserted.
  if (fIEBitmap->Width() <= 0 || fIEBitmap->Height() <= 0) {
    fAborting = true;
    return 0;
  }
  // The whole stream is taken as one TIFF, so the caller's position does not matter.
  Stream.SetPosition(0);
  TProgressRec p = MakeProgress();
  return EncodeTIFFStream(Stream, true, fIEBitmap, *fParams, p);
}

int32_t TImagingIO::InsertToStreamTIFF(TStream& Stream) {
  // -1 stands for a call handed over, 0 for one that inserted nothing.
  int32_t result = -1;
  if (HandOver([this, &Stream] { InsertToStreamTIFF(Stream); })) return result;
  TFinishGuard finish(*this);
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) return 0;
  return InsertTIFFInto(Stream);
}

int32_t TImagingIO::InsertToFileTIFF(const std::string& FileName) {
  if (HandOver([this, FileName] { InsertToFileTIFF(FileName); })) return -1;
  TFinishGuard finish(*this);
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) return 0;
  TSaveFile file(FileName, true);
  const int32_t pages = InsertTIFFInto(file.Stream());
  // The order matters: Commit is reached only with no abort and a positive page count, so a failed
  // insertion never replaces the file.
  if (fAborting || pages <= 0 || !file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
    return 0;
  }
  return pages;
}

namespace {
// Removes page Index; a file of one page whose page goes becomes empty (the caller writes
// a new file into it). False when the page cannot be removed.
bool RemoveTIFFPage(TStream& Stream, int32_t Index) {
  // Remembered because deleting and decoding both move the stream; each way out but the truncating
  // one puts it back.
  const int64_t pos = Stream.GetPosition();
  if (DeleteTIFFImage(Stream, Index) > 0) {
    Stream.SetPosition(pos);
    return true;
  }
  Stream.SetPosition(pos);
  // Deletion may have failed because this is the only page, which can only be page 0; any other
  // index is a plain failure.
  if (Index != 0) return false;
  // The page count comes from a decode into throwaway objects with their own abort flag, so the
  // working bitmap, fParams and fAborting stay untouched.
  std::atomic<bool> abort{false};
  TProgressRec p;
  p.Aborting = &abort;
  TIOParamsVals params(nullptr);
  TIEBitmap scratch;
  std::unique_ptr<TIEMask> mask;
  int32_t pages = 0;
  DecodeTIFFStream(&scratch, Stream, pages, params, p, true, mask, true, false, false, false, nullptr);
  Stream.SetPosition(pos);
  // An unreadable stream, or one with several pages, must not be cut: only a confirmed single page
  // may go.
  if (abort || pages != 1) return false;
  // From position 0 this leaves size 0, which both replace methods test to choose between a new
  // TIFF and an insertion.
  Stream.SetSize(pos);
  return true;
}
}  // namespace

int32_t TImagingIO::ReplaceFileTIFF(const std::string& FileName) {
  if (HandOver([this, FileName] { ReplaceFileTIFF(FileName); })) return -1;
  TFinishGuard finish(*this);
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) return 0;
  // The page goes only in the copy: a failed insertion leaves the file as it was.
  TSaveFile file(FileName, true);
  // Leaving here skips Commit, so an index that cannot be removed changes nothing in the file.
  if (!RemoveTIFFPage(file.Stream(), fParams->TIFF_ImageIndex())) {
    fAborting = true;
    return 0;
  }
  int32_t pages = 0;
  if (file.Stream().GetSize() == 0) {
    // InsertTIFFInto makes this check itself, but this branch goes straight to the encoder and
    // needs its own.
    if (fIEBitmap->Width() <= 0 || fIEBitmap->Height() <= 0) {
      fAborting = true;
      return 0;
    }
    TProgressRec p = MakeProgress();
    pages = EncodeTIFFStream(file.Stream(), false, fIEBitmap, *fParams, p);
  } else {
    pages = InsertTIFFInto(file.Stream());
  }
  if (fAborting || pages <= 0 || !file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
    return 0;
  }
  return pages;
}

int32_t TImagingIO::ReplaceStreamTIFF(TStream& Stream) {
  if (!RemoveTIFFPage(Stream, fParams->TIFF_ImageIndex())) {
    fAborting = true;
    return 0;
  }
  if (Stream.GetSize() == 0) {
    // Guard, reset and preparation are needed only in this branch; InsertToStreamTIFF below does
    // all three itself.
    TFinishGuard finish(*this);
    fAborting = false;
    if (!PrepareWorkingBitmap(0)) return 0;
    TProgressRec p = MakeProgress();
    return EncodeTIFFStream(Stream, false, fIEBitmap, *fParams, p);
  }
  return InsertToStreamTIFF(Stream);
}

// ---- PCX ------------------------------------------------------------------------------------

bool TImagingIO::LoadPCXBody(TStream& Stream, bool Headers) {
  TStreamHeader header;
  TLoadSteps s;
  s.Before = [&](TStream& st) {
    if (Headers) header = ReadStreamHeader(st, "PCX2");
  };
  s.Read = [&](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    if (header.Bad) return p.SetAborting();
    if (header.Present) {
      st.SetPosition(header.DataStart);
      // Decoded in place, without the copy TIFF needs, because the decoder is told how many bytes
      // belong to the image.
      DecodePCXStream(st, fIEBitmap, *fParams, header.Length, p, false);
      st.SetPosition(header.DataStart + header.Length);
    } else {
      // Without a header, everything up to the end of the stream counts as the image.
      DecodePCXStream(st, fIEBitmap, *fParams, st.GetSize() - st.GetPosition(), p, false);
    }
  };
  return LoadCore(Stream, ioPCX, s);
}

bool TImagingIO::LoadFromStreamPCX(TStream& Stream) {
  // True here says only that the call was handed over, not that the image is loaded.
  if (HandOver([this, &Stream] { LoadFromStreamPCX(Stream); })) return true;
  return LoadPCXBody(Stream, StreamHeaders);
}

bool TImagingIO::LoadFromFilePCX(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFilePCX(FileName); })) return true;
  TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadPCXBody(file, false);
  fParams->FileName = FileName;
  return !fAborting;
}

void TImagingIO::SaveToStreamPCX(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamPCX(Stream); })) return;
  SaveCore(Stream, ioPCX, [&](TProgressRec& p) {
    To24Unless(fIEBitmap);
    const int64_t start = Stream.GetPosition();
    if (StreamHeaders) {
      const uint8_t zero[kStreamHeaderSize] = {};
      Stream.WriteBuffer(zero, kStreamHeaderSize);
    }
    EncodePCXStream(Stream, fIEBitmap, *fParams, p);
    // After an abort the reserved zeros stay. ReadStreamHeader finds no tag in them and reports
    // Bad, so a partial image is not taken for a whole one.
    if (StreamHeaders && !fAborting) WriteStreamHeader(Stream, "PCX2", start, Stream.GetPosition());
  });
}

void TImagingIO::SaveToFilePCX(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFilePCX(FileName); })) return;
  // The comma makes the preparing step return true whatever the conversion did, so it never
  // refuses the save.
  SaveFileBitmapFirst(
      FileName, ioPCX, [this] { return To24Unless(fIEBitmap), true; },
      [this](TStream& st, TProgressRec& p) { EncodePCXStream(st, fIEBitmap, *fParams, p); });
}

// ---- DCX ------------------------------------------------------------------------------------

bool TImagingIO::LoadFromStreamDCX(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamDCX(Stream); })) return true;
  TLoadSteps s;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    DecodeDCXStream(st, fIEBitmap, *fParams, p, false);
  };
  return LoadCore(Stream, ioDCX, s);
}

bool TImagingIO::LoadFromFileDCX(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFileDCX(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamDCX);
}

void TImagingIO::SaveToStreamDCX(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamDCX(Stream); })) return;
  SaveCore(Stream, ioDCX, [&](TProgressRec& p) {
    // Insertion calls the same encoder with no argument to tell the cases apart, so a new file
    // needs an emptied stream. Unlike the other stream saves, this one discards what the stream
    // held before.
    Stream.SetSize(0);
    Stream.SetPosition(0);
    EncodeDCXStream(Stream, fIEBitmap, *fParams, p);
  });
}

void TImagingIO::SaveToFileDCX(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileDCX(FileName); })) return;
  SaveFileBitmapFirst(FileName, ioDCX, nullptr,
                      [this](TStream& st, TProgressRec& p) { EncodeDCXStream(st, fIEBitmap, *fParams, p); });
}

void TImagingIO::InsertToFileDCX(const std::string& FileName) {
  if (HandOver([this, FileName] { InsertToFileDCX(FileName); })) return;
  TFinishGuard finish(*this);
  // Set first, so that an early return, or an exception while the file is opened, reads as a
  // failure.
  fAborting = true;
  if (!PrepareWorkingBitmap(0)) return;
  TSaveFile file(FileName, true);
  // Cleared before encoding, because the test below reads the flag as the encoder's outcome.
  fAborting = false;
  TProgressRec p = MakeProgress();
  file.Stream().SetPosition(0);
  EncodeDCXStream(file.Stream(), fIEBitmap, *fParams, p);
  if (fAborting || !file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
  }
}

// ---- Targa ----------------------------------------------------------------------------------

bool TImagingIO::LoadFromStreamTGA(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamTGA(Stream); })) return true;
  TLoadSteps s;
  // The view is not synchronised as part of the stream load; the file form calls SyncViewDPI
  // itself afterwards.
  s.SyncView = false;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>& mask) {
    DecodeTGAStream(st, fIEBitmap, *fParams, p, false, mask, false);
  };
  return LoadCore(Stream, ioTGA, s);
}

bool TImagingIO::LoadFromFileTGA(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFileTGA(FileName); })) return true;
  // If opening the file throws, the flag already says that nothing was loaded.
  fAborting = true;
  TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStreamTGA(file);
  SyncViewDPI();
  fParams->FileName = FileName;
  return !fAborting;
}

namespace {
void WriteTGA(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& P) {
  To24Unless(Bitmap);
  // The encoder takes alpha as a separate mask, null when the bitmap has none. The mask is owned
  // here and lives until the encoder returns.
  std::unique_ptr<TIEMask> alpha;
  if (Bitmap->HasAlphaChannel()) {
    alpha = std::make_unique<TIEMask>();
    Bitmap->AlphaChannelOpt()->CopyToTIEMask(alpha.get());
  }
  EncodeTGAStream(Stream, Bitmap, Params, alpha.get(), P);
}
}  // namespace

void TImagingIO::SaveToStreamTGA(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamTGA(Stream); })) return;
  SaveCore(Stream, ioTGA, [&](TProgressRec& p) { WriteTGA(Stream, fIEBitmap, *fParams, p); });
}

void TImagingIO::SaveToFileTGA(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileTGA(FileName); })) return;
  SaveFileBitmapFirst(FileName, ioTGA, nullptr,
                      [this](TStream& st, TProgressRec& p) { WriteTGA(st, fIEBitmap, *fParams, p); });
}

// ---- navigation -----------------------------------------------------------------------------

int32_t TImagingIO::Seek(TIEIOSeekDestination Destination, const std::string& FileName) {
  // Returns the index chosen, not whether the load succeeded. The count comes from the parameters
  // as they stand before the load, even when FileName names another file.
  TIOParamsVals& p = *fParams;
  // An empty count stays on frame 0 rather than stepping to -1.
  const int32_t last = std::max(0, p.ImageCount() - 1);
  int32_t index = 0;
  // Steps stop at the ends: with 5 images, Next from 4 stays at 4 and Prior from 0 stays at 0.
  switch (Destination) {
    case ieioSeekFirst: index = 0; break;
    case ieioSeekPrior: index = std::max(0, p.ImageIndex() - 1); break;
    case ieioSeekNext: index = std::min(last, p.ImageIndex() + 1); break;
    case ieioSeekLast: index = last; break;
  }
  // A given name always loads; without one, an unchanged index loads nothing.
  if (!FileName.empty() || index != p.ImageIndex()) {
    // Copied, because a load may clear or replace p.FileName while the name is still in use.
    const std::string name = FileName.empty() ? p.FileName : FileName;
    // Set before the load, which reads the index to pick the frame.
    p.SetImageIndex(index);
    LoadFromFile(name, -1);
  }
  return index;
}
