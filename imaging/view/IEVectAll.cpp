// Layers and objects in one stream, and the object formats of the I/O component (objects
// files, layers-and-objects files) served by vector views.
//
// A layers-and-objects stream is an int32 with the absolute position of its objects part,
// the layers stream right after it and the objects stream at that position. Loading reads
// both parts into temporary stores first, with the layers part bounded by the stored
// offset, so a damaged file or an offset that points into the layers fails before the view
// changes; then the layers move over and the objects are read into the view.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/layer/IELayer.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/IEVectIEV.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"

namespace IEViews {

namespace {

// The base stream seen only up to Limit: positions are the base's own, reads stop at Limit
// and the size is Limit. The layers part of a file is read through it, so it cannot reach
// into the objects part behind it.
class TBoundedStream : public TStream {
 public:
  TBoundedStream(TStream& Base, int64_t Limit) : fBase(Base), fLimit(Limit) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    const int64_t left = fLimit - fBase.GetPosition();
    if (left <= 0 || Count <= 0) return 0;
    return fBase.Read(Buffer, int32_t(std::min<int64_t>(Count, left)));
  }
  int32_t Write(const void*, int32_t) override { throw EWriteError("Stream write error"); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == soEnd) return fBase.Seek(fLimit + Offset, soBeginning);
    return fBase.Seek(Offset, Origin);
  }
  int64_t GetSize() override { return std::min(fLimit, fBase.GetSize()); }
  void SetSize(int64_t) override { throw EWriteError("Stream write error"); }

 private:
  TStream& fBase;
  int64_t fLimit;
};

[[noreturn]] void FailAllFile(const char* What) { throw EReadError(std::string("Layers and objects file: ") + What); }

// The objects' extents as a background: white, fully transparent. An empty set gives one
// pixel; extents past the image limit are refused.
void MakeObjectsBackgroundOf(TImagingVect& View) {
  const TIERect e = View.Objects().ObjectsExtents();
  const int32_t w = std::max<int32_t>(e.Right, 1), h = std::max<int32_t>(e.Bottom, 1);
  if (!IEImageSizeAllowed(w, h, 24)) throw EReadError("Objects file: the objects reach past the image size limit");
  TIEBitmap* b = View.IEBitmap();
  if (!b->Allocate(w, h, ie24RGB)) throw EOutOfMemory("Out of memory");
  b->Fill(0xFFFFFF);
  b->AlphaChannel()->Fill(0);
  View.Update();
}

int32_t LoadObjectsIntoView(::TIEView* View, TStream& Stream, int32_t FileType) {
  auto* vect = dynamic_cast<TImagingVect*>(View);
  if (!vect) return -1;
  if (FileType == ioALL) return vect->LoadFromStreamAll(Stream) ? 1 : 0;
  if (!vect->LoadFromStreamIEV(Stream, false)) return 0;
  MakeObjectsBackgroundOf(*vect);
  return 1;
}

bool FlattenObjectsFile(TStream& Stream, int32_t FileType, TIEBitmap* Dest) {
  TImagingVect view(nullptr);
  view.SetLegacyBitmap(false);
  if (FileType == ioALL) {
    if (!view.LoadFromStreamAll(Stream)) return false;
    view.LayersMergeAll();
  } else {
    if (!view.LoadFromStreamIEV(Stream, false)) return false;
    MakeObjectsBackgroundOf(view);
  }
  view.CopyObjectsToBack(true, true);
  Dest->Assign(view.IEBitmap());
  return true;
}

void SaveAllOfView(::TIEView* View, const std::string& FileName, int32_t ImageCompression) {
  auto* vect = dynamic_cast<TImagingVect*>(View);
  if (!vect) throw EInvalidCast("Invalid class typecast");
  vect->SaveToFileAll(FileName, ImageCompression);
}

const TIEObjectFormats kObjectFormats{&LoadObjectsIntoView, &FlattenObjectsFile, &SaveAllOfView};

const bool kObjectFormatsInstalled = [] {
  IESetObjectFormats(&kObjectFormats);
  return true;
}();

}  // namespace

void TImagingVect::SaveToStreamAll(TStream& Stream, int32_t ImageCompression) {
  (void)kObjectFormatsInstalled;
  const int64_t at = Stream.GetPosition();
  const int32_t placeholder = 0;
  Stream.WriteBuffer(&placeholder, 4);
  LayersSaveToStream(Stream, ImageCompression);
  const int64_t objects = Stream.GetPosition();
  if (objects > std::numeric_limits<int32_t>::max())
    throw EWriteError("Layers and objects file: the layers take more than 2 GiB");
  const int32_t offset = int32_t(objects);
  Stream.SetPosition(at);
  Stream.WriteBuffer(&offset, 4);
  Stream.SetPosition(objects);
  SaveToStreamIEV(Stream, IEV_ALL);
}

bool TImagingVect::LoadFromStreamAll(TStream& Stream) {
  (void)kObjectFormatsInstalled;
  const int64_t start = Stream.GetPosition();
  int32_t offset = 0;
  if (Stream.Read(&offset, 4) != 4) {
    Stream.SetPosition(start);
    return false;
  }
  if (!ProbeLayersStream(Stream)) {
    Stream.SetPosition(start);
    return false;
  }
  // The objects part lies behind the layers header and holds at least its tag.
  if (offset < start + 4 + 25 || offset > Stream.GetSize() - 4) FailAllFile("the objects offset lies outside the file");
  Stream.SetPosition(offset);
  if (!IsIEVStream(Stream)) FailAllFile("no objects part at its offset");

  // Both parts are read aside first: a damaged file leaves the view as it was.
  TImagingView layers(nullptr);
  layers.SetLegacyBitmap(false);
  {
    TBoundedStream bounded(Stream, offset);
    bounded.SetPosition(start + 4);
    try {
      if (!layers.LayersLoadFromStream(bounded)) FailAllFile("the layers part is damaged");
    } catch (const EReadError&) {
      // Layers that do not end before the objects part are cut by the bound.
      FailAllFile("the layers part is damaged or reaches into the objects part");
    }
  }
  {
    TIEVectObjects check;
    double scale = 0;
    Stream.SetPosition(offset);
    if (!::LoadFromStreamIEV(check, Stream, false, scale, nullptr)) FailAllFile("no objects part at its offset");
  }

  // The layers move over with their images; the objects are read again, into the view.
  std::vector<TIELayer*> moved;
  for (int32_t i = 0; i < layers.LayersCount(); ++i) moved.push_back(layers.Layer(i));
  // A first layer off the origin would get a background layer below it; its place is
  // given back after the move.
  const int32_t x0 = moved[0]->PosX, y0 = moved[0]->PosY;
  moved[0]->PosX = moved[0]->PosY = 0;
  BeginReaderLayers(true);
  TakeReaderLayers(moved, true, 0, 0);
  Layer(0)->PosX = x0;
  Layer(0)->PosY = y0;
  Stream.SetPosition(offset);
  const bool ok = LoadFromStreamIEV(Stream, false);
  Update();
  return ok;
}

void TImagingVect::SaveToFileAll(const std::string& FileName, int32_t ImageCompression) {
  if (FileName.empty()) return;
  TSaveFile::Save(FileName, [&](TStream& f) { SaveToStreamAll(f, ImageCompression); });
}

bool TImagingVect::LoadFromFileAll(const std::string& FileName) {
  if (FileName.empty()) return false;
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  auto setParams = [&] {
    if (TImagingIO* io = IO()) io->Params().FileName = FileName, io->Params().FileType = ioALL;
  };
  bool ok = false;
  try {
    ok = LoadFromStreamAll(f);
  } catch (...) {
    setParams();
    throw;
  }
  setParams();
  return ok;
}

bool TImagingVect::ProbeAllStream(TStream& Stream) { return IsAllStream(Stream); }

}  // namespace IEViews
