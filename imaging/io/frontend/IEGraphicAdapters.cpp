/*
 * Keeps a bitmap and a front end bound to it together, and routes stream, property and clipboard
 * traffic through that pair. Stream loads and saves use the format code fixed at construction;
 * WriteData and ReadData wrap them in a length-prefixed block, while the clipboard path converts
 * DIBs directly on the bitmap. Assignments and loads end in Changed, which calls OnChange if one
 * is set.
 */
#include "imaging/io/frontend/IEGraphicAdapters.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/proc/IEDibExport.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "platform/PlatformBitmap.h"

// The header declares bmp before fio, so the bitmap exists by the time the front end is attached
// to it.
TIEGraphicBase::TIEGraphicBase(int32_t FileType)
    : bmp(std::make_unique<TIEBitmap>()), fio(TImagingIO::CreateFromBitmap(bmp.get())), fFiletype(FileType) {}

TIEGraphicBase::~TIEGraphicBase() {
  // The front end holds a raw pointer to the bitmap and its destructor may still use it, so it
  // must go first.
  fio.reset();
  bmp.reset();
}

void TIEGraphicBase::Changed() {
  if (OnChange) OnChange(this);
}

void TIEGraphicBase::Draw(PlatformCanvas::TCanvas* ACanvas, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  bmp->RenderToCanvas(ACanvas, Left, Top, Right - Left, Bottom - Top, ResampleFilter, 1.0);
}

int32_t TIEGraphicBase::Width() const { return bmp->Width(); }
int32_t TIEGraphicBase::Height() const { return bmp->Height(); }
void TIEGraphicBase::SetWidth(int32_t Value) { bmp->SetWidth(Value); }
void TIEGraphicBase::SetHeight(int32_t Value) { bmp->SetHeight(Value); }

void TIEGraphicBase::Assign(const TIEGraphicBase& Source) {
  if (&Source == this) return;
  bmp->Assign(Source.bmp.get());
  Changed();
}

void TIEGraphicBase::Assign(TBitmap* Source) {
  if (!Source) return;
  if (Source->BitCount() != 24 && Source->BitCount() != 1) Source->ConvertBitCount(24);
  bmp->CopyFromTBitmap(Source);
  Changed();
}

void TIEGraphicBase::AssignTo(TIEGraphicBase& Dest) const {
  if (&Dest == this) return;
  Dest.bmp->Assign(bmp.get());
  Dest.Changed();
}

void TIEGraphicBase::AssignTo(TBitmap* Dest) const {
  if (Dest) bmp->CopyToTBitmap(Dest);
}

bool TIEGraphicBase::LoadFromStream(TStream& Stream) {
  if (!fio) return false;
  // Listeners are notified even if the load failed, so OnChange is no sign of success.
  const bool ok = fio->LoadFromStreamFormat(Stream, fFiletype);
  Changed();
  return ok;
}

void TIEGraphicBase::SaveToStream(TStream& Stream) {
  if (fio) fio->SaveToStream(Stream, fFiletype);
}

void TIEGraphicBase::WriteData(TStream& Stream) {
  // Encoded in memory first, because the length has to precede the data.
  TMemoryStream encoded;
  SaveToStream(encoded);
  const int64_t n = encoded.GetSize();
  const int32_t size = int32_t(std::min<int64_t>(n, INT32_MAX));
  uint8_t le[4];
  // Lowest byte first on any machine: 1000 (0x3E8) is stored as E8 03 00 00.
  for (int i = 0; i < 4; ++i) le[i] = uint8_t(uint32_t(size) >> (8 * i));
  Stream.WriteBuffer(le, 4);
  encoded.SetPosition(0);
  if (size > 0) Stream.CopyFrom(encoded, size);
}

bool TIEGraphicBase::ReadData(TStream& Stream) {
  uint8_t le[4];
  if (Stream.Read(le, 4) != 4) return false;
  const int32_t size = int32_t(uint32_t(le[0]) | uint32_t(le[1]) << 8 | uint32_t(le[2]) << 16 | uint32_t(le[3]) << 24);
  // A zero length, or one with the top bit set, ends here with the image untouched and only the
  // four length bytes consumed.
  if (size <= 0) return false;
  // The codec reads only the stored image (a copy of at most the bytes there are), and
  // the stream goes on after it, whatever the codec consumed.
  const int64_t start = Stream.GetPosition();
  const int64_t avail = std::max<int64_t>(0, Stream.GetSize() - start);
  // With a stored length of 1000 but 600 bytes left, n is 600, and the stream ends up at start +
  // 600.
  const int64_t n = std::min<int64_t>(size, avail);
  TMemoryStream data;
  if (n > 0) data.CopyFrom(Stream, n);
  data.SetPosition(0);
  const bool ok = LoadFromStream(data);
  Stream.SetPosition(start + n);
  return ok;
}

void TIEGraphicBase::LoadFromClipboardFormat(uint16_t AFormat, const std::vector<uint8_t>& AData) {
  if (AFormat != CF_DIB || AData.empty()) return;
  // A zero result counts as no import, so OnChange stays silent.
  if (CopyDIBToIEBitmap(AData.data(), AData.size(), bmp.get()) != 0) Changed();
}

void TIEGraphicBase::SaveToClipboardFormat(uint16_t& AFormat, std::vector<uint8_t>& AData) {
  AData = _CopyBitmaptoDIBEx(bmp.get(), 0, 0, 0, 0, 200, 200);
  AFormat = CF_DIB;
}

TIEPCXImage::TIEPCXImage() : TIEGraphicBase(ioPCX) {}
TIETGAImage::TIETGAImage() : TIEGraphicBase(ioTGA) {}
TIEPXMImage::TIEPXMImage() : TIEGraphicBase(ioPXM) {}
TIEJP2Image::TIEJP2Image() : TIEGraphicBase(ioJP2) {}
TIEJ2KImage::TIEJ2KImage() : TIEGraphicBase(ioJ2K) {}
