// Import of the two-dimensional line work of a DXF drawing (its text form): LINE, CIRCLE and
// ARC entities of the ENTITIES section become line, ellipse and arc objects scaled to fit a
// W x H bitmap with the drawing's Y axis turned downward. Everything else is skipped.
//
// The bytes are untrusted: lines longer than IEDXFMaxLine, a file that ends inside a pair,
// a number that is not a finite "."-decimal, extents that give no usable scale and points
// that map outside the int32 range end the import with False. An entity that lacks one of
// its codes is dropped at the next code 0 instead of eating the following entities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/view/ievect.h"

class TIEVectObjects;

inline constexpr size_t IEDXFMaxLine = 4096;

// One imported entity in bitmap coordinates: a line from (x1, y1) to (x2, y2), or the
// ordered box of an ellipse or arc, with the arc's angles in radians.
struct TIEDXFPrimitive {
  TIEVObjectKind Kind = iekNONE;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double a1 = 0, a2 = 0;
};

// Parses DXF text into primitives (appended to Out even when False is returned).
bool ParseDXF(const char* Data, size_t Size, int32_t W, int32_t H, std::vector<TIEDXFPrimitive>& Out);

// Adds the primitives of a DXF text, or of a file, to the store as objects made from a copy
// of its template (no arrow shapes, pen width 1, label at the end in a rectangle) and
// repaints. True when the whole text was read; the objects added before an error stay.
bool ImportDXFFromBuffer(TIEVectObjects& Objects, const char* Data, size_t Size, int32_t W, int32_t H);
bool ImportDXF(TIEVectObjects& Objects, const std::string& FileName, int32_t W, int32_t H);
