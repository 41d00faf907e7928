// viewtool shot --objects FILE [--dump]: vector objects over the shot's image.
#include "tools/viewtool_objects.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/IEVectDXF.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/ImagingVect.h"

namespace {

// Loads vector objects into the shot's view and, if asked, lists them. The file's extension picks
// the reader, and a name with no known extension goes to the image reader. ShotObjects needs a
// view that MakeShotView made with Objects set, since it casts to the vector view before anything
// else. A white background, where one is needed, is made only after the reader has succeeded,
// because its size comes from the objects read.
std::string LowerExt(const std::string& File) {
  const size_t dot = File.rfind('.');
  if (dot == std::string::npos || File.find('/', dot) != std::string::npos) return "";
  std::string e = File.substr(dot);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e;
}

const char* KindName(TIEVObjectKind K) {
  static const char* const names[] = {"none",    "line",    "box",   "ellipse",   "arc",  "bitmap", "text",
                                      "ruler",   "polyline", "angle", "memo",      "linelabel", "extended"};
  // The table is indexed by the enumerator's value, so its order must follow TIEVObjectKind;
  // values past its end print as "other".
  return size_t(K) < std::size(names) ? names[K] : "other";
}

std::string Hex(TColor C) {
  char b[8];
  // The lowest byte of a TColor is red, so 0x0000FF prints as "ff0000". Six digits and the closing
  // zero fit the 8 bytes.
  std::snprintf(b, sizeof b, "%02x%02x%02x", unsigned(C & 0xFF), unsigned((C >> 8) & 0xFF), unsigned((C >> 16) & 0xFF));
  return b;
}

// One line per object in drawing order: handle, kind, box, pen colour (RRGGBB) and width.
void DumpObjects(TIEVectObjects& O) {
  std::cout << "objects " << O.ObjectsCount() << "\n";
  for (int32_t h : O.DrawOrder()) {
    const TIEVObject& o = O.GetObj(h);
    std::cout << "object " << h << " " << KindName(o.Kind) << " " << o.x1 << " " << o.y1 << " " << o.x2 << " " << o.y2
              << " pen " << Hex(o.PenColor) << " " << o.PenWidth << "\n";
  }
}

void WhiteBackground(IEViews::TImagingVect& V) {
  const TIERect e = V.Objects().ObjectsExtents();
  // The size is the right and bottom edge, not the extents' width: objects from x 100 to 300 need
  // 300 columns, as they keep their coordinates. The floor of 1 covers an empty list.
  const int32_t w = std::max<int32_t>(e.Right, 1), h = std::max<int32_t>(e.Bottom, 1);
  if (!IEImageSizeAllowed(w, h, 24)) throw EReadError("the objects reach past the image size limit");
  V.IEBitmap()->Allocate(w, h, ie24RGB);
  V.IEBitmap()->Fill(0xFFFFFF);
  V.Update();
}

}  // namespace

IEViews::TImagingView* MakeShotView(PlatformUI::TComponent* Owner, bool Objects) {
  if (Objects) return new IEViews::TImagingVect(Owner);
  return new IEViews::TImagingView(Owner);
}

bool ShotObjects(IEViews::TImagingView* View, const std::string& File, bool Dump, bool NoImage) {
  auto* vect = dynamic_cast<IEViews::TImagingVect*>(View);
  if (!vect) return false;
  const std::string ext = LowerExt(File);
  try {
    bool ok = true;
    if (ext == ".all") {
      ok = vect->LoadFromFileAll(File);
      NoImage = false;  // the file brings its layers
    } else if (ext == ".iev") {
      ok = vect->LoadFromFileIEV(File, true);
    } else if (ext == ".dxf") {
      TIEBitmap* b = vect->IEBitmap();
      const bool sized = !NoImage && b->Width() > 0 && b->Height() > 0;
      const int32_t w = sized ? b->Width() : 800, h = sized ? b->Height() : 600;
      if (NoImage) {
        // The drawing needs its bitmap size before the import, so the white one is made here and
        // NoImage cleared to keep WhiteBackground from replacing it.
        b->Allocate(w, h, ie24RGB);
        b->Fill(0xFFFFFF);
        NoImage = false;
      }
      // Drawings are line work: red, so they show over a photo.
      vect->Objects().Template().PenColor = 0x0000FF;
      ok = ImportDXF(vect->Objects(), File, w, h);
    } else {
      TImagingIO io;
      // A picture that loads but carries no annotation counts as a failure too.
      ok = io.LoadFromFile(File, int32_t(-1)) && !io.Params().ImagingAnnot().IsEmpty();
      if (ok) io.Params().ImagingAnnot().CopyToTImagingVect(vect);
    }
    if (!ok) {
      std::cerr << "viewtool shot: " << File << " holds no objects that could be read\n";
      return false;
    }
    if (NoImage) WhiteBackground(*vect);
  } catch (const Exception& e) {
    std::cerr << "viewtool shot: " << File << ": " << e.what() << "\n";
    return false;
  }
  vect->Update();
  if (Dump) DumpObjects(vect->Objects());
  return true;
}
