// Windows metafiles (WMF, with or without the placeable header) and enhanced metafiles
// (EMF): the picture class the image library rasterises. A picture keeps its bytes, knows
// its size in pixels at the system resolution, and plays onto a context of the software
// canvas (Canvas.h) stretched into a rectangle.
//
// Played: pens (solid; styled pens draw solid, null pens nothing), solid, hatched and null
// brushes, lines and poly-lines, polygons (alternate and winding), rectangles (rounded ones
// as plain ones), ellipses, arcs, chords and pies, text (TextOut, ExtTextOut, the fonts of
// Fonts.h), DIB blits with source copy, and the state records they depend on (colours,
// modes, text alignment, window and viewport origins and extents, save and restore).
// Every other record is skipped.
//
// Shapes follow one pixel rule: a shape covers the pixels whose centres lie inside it.
// Rectangles cover [left, right) x [top, bottom); an ellipse the pixels whose centres lie
// inside the ellipse inscribed in that box; the pen of both is an inner ring of the pen's
// width (in pixels, at least 1). Polygons and poly-lines draw their outline with the
// canvas's lines (end points left out). Blit sources count from the picture's top-left
// corner.
//
// The bytes come from outside: every record is checked against its own size and the
// end of the data; a record of size 0 or one that passes the end ends the playing (what
// was drawn stays). Object tables, point counts and save levels are limited, and each
// shape's work is bounded by the surface it draws on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Canvas.h"

namespace PlatformMetafile {

// The largest metafile read: larger files are refused before they are read.
inline constexpr size_t MaxMetafileBytes = size_t(256) << 20;

class TMetafile {
 public:
  TMetafile() = default;

  // Takes a copy of Data when its header is that of a metafile (an EMF header record with
  // its signature, or a WMF header with or without the placeable one in front); otherwise
  // false and the picture is empty.
  bool LoadFromBytes(const uint8_t* Data, size_t Size);
  // False when the file cannot be read, is larger than MaxMetafileBytes or is no metafile.
  bool LoadFromFile(const std::string& FileName);
  void Clear();

  bool Empty() const { return fData.empty(); }
  bool Enhanced() const { return fEnhanced; }
  // The size in pixels at the system resolution (96 dpi): an EMF's frame, a placeable
  // WMF's bounding box, a plain WMF's first window extent. Setting them changes the size
  // the picture is drawn at by whoever asks for it, not the picture.
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  void SetWidth(int32_t Value) { fWidth = Value; }
  void SetHeight(int32_t Value) { fHeight = Value; }
  // Stored for the callers that set it: playing never erases the background anyway.
  bool Transparent() const { return fTransparent; }
  void SetTransparent(bool Value) { fTransparent = Value; }

  // Plays the records onto DC, the picture's frame stretched to Dest. False for an empty
  // picture or an unknown context.
  bool Play(PlatformCanvas::HDC DC, const PlatformCanvas::TClip& Dest) const;

 private:
  std::vector<uint8_t> fData;
  bool fEnhanced = false;
  bool fTransparent = false;
  int32_t fWidth = 0, fHeight = 0;
  // WMF: where the records start and the logical rectangle of the picture; EMF: the frame
  // in the reference device's pixels.
  size_t fRecords = 0;
  double fLeft = 0, fTop = 0, fRight = 0, fBottom = 0;
  bool fHasBox = false;
  uint32_t fObjects = 0;  // the object table's size the header asks for
};

}  // namespace PlatformMetafile
