// Grips of selected vector objects and what works on them without a window: drawing the
// grips, finding the grip or object under a window point, resizing (with the aspect of
// the box at the press), moving, polyline vertex handles, cursors by grip and the
// measurement coefficients of the units.
#pragma once

#include <cstdint>

#include "imaging/view/ievect.h"

class TIEVectObjects;
class TIEVectPainter;
class TIEBitmap;

enum TIEGripShape : uint8_t { iegsBox, iegsCircle };

class TIEVectGrips {
 public:
  TIEVectGrips(TIEVectObjects& Objects, TIEVectPainter& Painter);

  int32_t ObjGripSize = 5;  // half side, window pixels
  TIEGripShape ObjGripShape = iegsCircle;
  TColor ObjGripPenColor = 0x000000, ObjGripBrushColor = 0xBAFFFF;
  bool UseCentralGrip = false;
  int32_t MaxMovingDistance = 1;
  int32_t MaxSelectionDistance = -1;

  // GX - size <= X < GX + size, likewise on y.
  bool IsOnGrip(int32_t GX, int32_t GY, int32_t X, int32_t Y) const;
  // The grips of every selected object, in selection order, onto Target (window
  // coordinates of the painter's mapper).
  void DrawSelectionGrips(TIEBitmap* Target);
  void DrawObjectGrips(TIEBitmap* Target, int32_t hobj);
  // Position in the selection of the object with a handle under the window point; -4
  // when none.
  int32_t HitTestGrips(int32_t X, int32_t Y, TIEVGripping& Gripping);
  // The nearest object to a window point (all objects, visible ones), -3 when none.
  int32_t FindObjectAt(int32_t X, int32_t Y, double& Distance);

  // Adds the drag offsets to the coordinates the grip holds; KeepAspect restores the
  // proportions of the box saved at the press (lx1..ly2).
  void ResizeObject(int32_t hobj, TIEVGripping Grip, bool KeepAspect, int32_t DX1, int32_t DY1, int32_t DX2,
                    int32_t DY2);
  void MoveObject(int32_t hobj, int32_t DX, int32_t DY);
  // Remembers the box at the press for the aspect rule.
  void SavePressBox(int32_t hobj);
  // Union of the selected boxes, starting from (Width, Height, 0, 0).
  void GetSelectionBounds(TIERect& Rect, int32_t Width, int32_t Height);

  // The one selected polyline's vertex (7 x 7 box) or segment (distance below 1.5) under a
  // window point; -1 none.
  int32_t FindPolylineVertexGrip(int32_t X, int32_t Y);
  int32_t FindPolylineSegment(int32_t X, int32_t Y);
  // Deletes vertex i of a polyline that keeps at least 2; False when nothing was removed.
  bool RemovePolylineVertex(int32_t hobj, int32_t i);

  // The view cursor identifier for a grip while selecting.
  static int32_t GripCursor(TIEVGripping Grip);

 private:
  TIEPoint Win(const TIEVObject& O, int32_t x, int32_t y) const;
  TIEVectObjects& fObjects;
  TIEVectPainter& fPainter;
};

// Measure units per bitmap pixel on each axis for a unit, a resolution and a scale.
void IEMeasureCoefs(TIEUnits Unit, double DpiX, double DpiY, double Scale, double& CoefX, double& CoefY);

// The outline length of a polygon selection (x = 1048575 separates its polygons) in
// measure units: every segment, each polygon closed back to its first point at a break and,
// once finished with more than 2 points, the last one too; while it is being drawn the
// segment from its last point to Pointer (bitmap coordinates; null: none) is added instead.
double SelectionOutlineLength(const TIEPoint* P, int32_t N, bool Drawing, const TIEPoint* Pointer, double CoefX,
                              double CoefY);
