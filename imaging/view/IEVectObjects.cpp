/*
 * Keeps a collection of drawable vector objects and answers questions about them: which lies
 * nearest a point, which are selected, which bitmap one shows. An object lives in a slot of fHeap
 * whose index is its handle, fObj lists the handles from back to front in drawing order, and fSel
 * lists the selected ones. New objects are copies of the template fNewObj, which the setters can
 * also change through IEV_TEMPLATE. Pictures sit in the reference-counted table fBitmaps, and
 * objects refer to them by slot number. Handles go through GetObj, which throws on a bad one, and
 * setters end with Update unless they touched the template.
 */
#include "imaging/view/IEVectObjects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <limits>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/IEVectMath.h"
#include "platform/Resources.h"

// The special members are defined here, where TIEBitmap is a complete type, because destroying the
// owned bitmap needs its full definition.
TIEVBitmap::TIEVBitmap() = default;
TIEVBitmap::~TIEVBitmap() = default;
TIEVBitmap::TIEVBitmap(TIEVBitmap&&) noexcept = default;
TIEVBitmap& TIEVBitmap::operator=(TIEVBitmap&&) noexcept = default;

namespace {

using IEVectMath::Sat;
using IEVectMath::RoundEven;

// Equal size, format, visible bytes of every row and alpha channel.
bool SameBitmap(TIEBitmap* A, TIEBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height() || A->PixelFormat() != B->PixelFormat()) return false;
  // Bits are rounded up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes. Padding
  // beyond that is not compared, as it may differ between equal pictures.
  const size_t rowBytes = (size_t(A->Width()) * size_t(A->BitCount()) + 7) / 8;
  for (int32_t y = 0; y < A->Height(); ++y)
    if (std::memcmp(A->ScanLine(y), B->ScanLine(y), rowBytes) != 0) return false;
  if (A->HasAlphaChannel() != B->HasAlphaChannel()) return false;
  // The alpha channel is a bitmap itself, so the same test is applied to it; the recursion ends at
  // a bitmap without alpha.
  return !A->HasAlphaChannel() || SameBitmap(A->AlphaChannel(), B->AlphaChannel());
}

// Orders the corners so that x1 <= x2 and y1 <= y2. This loses the direction of a line, so callers
// skip it or work on a copy where direction matters.
void Normalise(TIEVObject& O) {
  if (O.x1 > O.x2) std::swap(O.x1, O.x2);
  if (O.y1 > O.y2) std::swap(O.y1, O.y2);
}

}  // namespace

TIEVectObjects::TIEVectObjects() {
  InitObjectProps();
  // The ruler fields are set here and not in InitObjectProps, so a later reset of the template
  // leaves them as they are.
  fNewObj.RulerUnit = ieuPIXELS;
  fNewObj.RulerType = iertQUOTECENTER;
}

TIEVectObjects::~TIEVectObjects() {
  for (int32_t h : fObj)
    if (h >= 0 && h < int32_t(fHeap.size()) && fHeap[size_t(h)]) FreeObjectData(*fHeap[size_t(h)]);
  FreeObjectData(fNewObj);
}

// Turns a handle into its object. The template is answered before the store is checked, so it is
// reachable while the store is empty. IEV_LAST means the highest slot, not the front of the
// drawing order. A slot emptied by RemoveOne is refused like an index out of range. The reference
// survives growth of fHeap, because the slots hold pointers.
TIEVObject& TIEVectObjects::GetObj(int32_t hobj) {
  if (hobj == IEV_TEMPLATE) return fNewObj;
  if (!fHeapAllocated) throw EIEException("Invalid Object Heap");
  if (hobj == IEV_LAST) hobj = int32_t(fHeap.size()) - 1;
  if (hobj < 0 || hobj >= int32_t(fHeap.size()) || !fHeap[size_t(hobj)]) throw EIEException("Invalid object index");
  return *fHeap[size_t(hobj)];
}

// Resets the template's geometry and drawing attributes. Its kind, text, font, name and bitmap
// slot are not touched, so they carry over to the next object.
void TIEVectObjects::InitObjectProps() {
  TIEVObject& o = fNewObj;
  // Corners are inclusive: 0 to 63 is 64 units wide by GetObjWidth.
  o.x1 = 0, o.y1 = 0, o.x2 = 63, o.y2 = 63;
  o.a1 = 0, o.a2 = 6.283185307179586;
  o.PenColor = 0xFFFFFF, o.PenStyle = psSolid, o.PenWidth = 1;
  o.BrushColor = 0xFFFFFF, o.BrushStyle = bsClear, o.BoxHighlight = false;
  o.LabelBrushColor = 0xFFFFFF, o.LabelBrushStyle = bsSolid;
  o.BeginShape = o.EndShape = iesNONE;
  o.ShapeWidth = 10, o.ShapeHeight = 20;
  o.LabelPosition = ielEnd, o.LabelBorder = ielRectangle;
  o.TextAlign = iejLeft, o.TextAutoSize = false, o.LineSpace = 0;
  o.MemoBorderColor = 0xFFFFFF, o.MemoBorderStyle = psSolid, o.MemoFixedHeight = 0, o.MemoHasBitmap = false;
  o.MemoCharsBrushStyle = bsSolid;
  o.MemoMarginLeft = o.MemoMarginTop = o.MemoMarginRight = o.MemoMarginBottom = 0;
  // CurvedCharRot is held in tenths, as SetObjTextCurveCharRot stores it, so -10 stands for -1.0.
  o.CurvedCharRot = -10, o.MaintainTextAlignmentOnRotate = false, o.FontLocked = true;
  o.FontQuality = iefqAntialiased, o.BitmapBorder = false;
}

void TIEVectObjects::SetObjFont(int32_t h, const TIELogFontW& Font, TColor FontColor) {
  TIEVObject& o = GetObj(h);
  o.LogFont = Font;
  // The text colour shares the PenColor field, so setting a font also replaces the pen colour.
  o.PenColor = FontColor;
  if (h != IEV_TEMPLATE) Update();
}

void TIEVectObjects::SetTemplateFont(const TIELogFontW& Font, TColor FontColor) {
  TIELogFontW f = Font;
  // The whole array is zeroed before the five letters go in, so nothing of the caller's longer
  // face name remains behind them and the name stays terminated.
  std::fill(std::begin(f.lfFaceName), std::end(f.lfFaceName), u'\0');
  const std::u16string arial = u"Arial";
  std::copy(arial.begin(), arial.end(), f.lfFaceName);
  fNewObj.LogFont = f;
  fNewObj.PenColor = FontColor;
}

// ---- adding and removing

int32_t TIEVectObjects::AddObjectFromRecord(const TIEVObject& Rec) {
  // The full copy brings over the plain values such as corners, colours and style; the members
  // cleared next are then refilled according to the kind.
  auto o = std::make_unique<TIEVObject>(Rec);
  // Detach from what the source owns; what the kind needs is copied back below.
  o->BitmapIdx = -1;
  o->Text.reset();
  o->LogFont.reset();
  o->TextFormatRef.clear();
  o->TextFormat.clear();
  o->CurvedPos.clear();
  o->DrawnPoints.clear();
  // FreeObjectData frees this pointer, so a copy that kept it would lead to the same block being
  // freed twice.
  o->UserData = nullptr;
  o->UserDataLength = 0;
  o->Name.reset();
  switch (o->Kind) {
    case iekTEXT:
    case iekLINELABEL:
    case iekEXTENDED:
      // These kinds always get a text, an empty one if the source has none, while a memo below may
      // stay without.
      o->Text = Rec.Text.value_or(std::u16string());
      o->LogFont = Rec.LogFont;
      if (Rec.CurvedLen() >= 1) o->CurvedPos = Rec.CurvedPos;
      break;
    case iekMEMO:
      o->Text = Rec.Text;
      o->LogFont = Rec.LogFont;
      if (!Rec.TextFormatRef.empty()) {
        // One reference per character of the copied text; a reference the source does not
        // have (a shorter list) takes the first format.
        const size_t n = o->Text ? o->Text->size() : 0;
        // With 5 characters and 3 source references, the first three are copied and the last two
        // stay 0; with 8 references the last three are dropped.
        o->TextFormatRef.assign(n, 0);
        std::copy_n(Rec.TextFormatRef.begin(), std::min(n, Rec.TextFormatRef.size()), o->TextFormatRef.begin());
        o->TextFormat = Rec.TextFormat;
      }
      break;
    case iekRULER:
    case iekANGLE:
      o->LogFont = Rec.LogFont;
      break;
    default:
      break;
  }
  if (o->Kind != iekEXTENDED) o->extendedObject.reset();
  o->Name = Rec.Name.value_or(std::string());
  // For these four kinds the order of the end points is part of the shape. A line from (10,0) to
  // (0,10) would become (0,0) to (10,10) if its x values were swapped, which is the other
  // diagonal.
  if (o->Kind != iekLINE && o->Kind != iekRULER && o->Kind != iekPOLYLINE && o->Kind != iekLINELABEL) Normalise(*o);
  if (o->Kind != iekPOLYLINE) {
    o->PolyPoints.clear();
    o->PolyBaseX1 = o->PolyBaseY1 = o->PolyBaseX2 = o->PolyBaseY2 = 0;
  } else {
    o->PolyPoints.shrink_to_fit();
  }
  // The handle is the index of a new slot at the end. Holes left by removed objects are not filled
  // here, so an old handle to a hole stays invalid instead of naming the new object.
  const int32_t h = int32_t(fHeap.size());
  if (h == INT32_MAX) throw EIEException("Invalid object index");
  fHeap.push_back(std::move(o));
  fHeapAllocated = true;
  fObj.push_back(h);
  // Done last, with BitmapIdx still -1 in the stored object, so the reference is counted exactly
  // when the index is set.
  if ((Rec.Kind == iekBITMAP || (Rec.Kind == iekMEMO && Rec.MemoHasBitmap)) && Rec.BitmapIdx >= 0)
    AssignBitmapSlot(*fHeap[size_t(h)], Rec.BitmapIdx);
  return h;
}

int32_t TIEVectObjects::AddNewObject(bool bDefaultProps) {
  const int32_t h = AddObjectFromRecord(fNewObj);
  if (bDefaultProps) InitObjectProps();
  Update();
  return h;
}

int32_t TIEVectObjects::AddNewObject(TIEVObjectKind Kind, const TIERect& Rect, TColor Color, bool bDefaultProps) {
  // The record is copied under the template's kind, which may drop the font or text. SetObjKind
  // must therefore follow, as it puts back the template's font and an empty text where the new
  // kind needs them.
  const int32_t h = AddNewObject(bDefaultProps);
  SetObjKind(h, Kind);
  SetObjRect(h, Rect, false);
  SetObjPenColor(h, Color);
  return h;
}

// Gives back what an object owns and leaves it empty. Since each member is reset as it is
// released, a second call on the same object does nothing more.
void TIEVectObjects::FreeObjectData(TIEVObject& O) {
  ReleaseBitmap(O);
  O.Name.reset();
  O.LogFont.reset();
  O.Text.reset();
  O.TextFormatRef.clear();
  O.TextFormat.clear();
  O.CurvedPos.clear();
  O.PolyPoints.clear();
  O.PolyBaseX1 = O.PolyBaseY1 = O.PolyBaseX2 = O.PolyBaseY2 = 0;
  O.DrawnPoints.clear();
  O.softShadow = TIEVSoftShadow();
  O.extendedObject.reset();
  // The length decides ownership: a pointer stored with length 0 is left alone. A block with a
  // length is released by std::free, so it has to come from malloc or its relatives.
  if (O.UserDataLength > 0) {
    std::free(O.UserData);
    O.UserData = nullptr;
    O.UserDataLength = 0;
  }
}

void TIEVectObjects::RemoveFromDrawOrder(int32_t hobj) {
  auto it = std::find(fObj.begin(), fObj.end(), hobj);
  if (it != fObj.end()) fObj.erase(it);
}

void TIEVectObjects::RemoveOne(int32_t hobj) {
  // IEV_LAST is resolved once up front, because the steps below need a real index and the highest
  // slot changes as the store shrinks.
  if (hobj == IEV_LAST) hobj = int32_t(fHeap.size()) - 1;
  TIEVObject& o = GetObj(hobj);  // refuses bad handles before anything changes
  if (hobj < 0) return;          // the template is never removed
  // Deselecting comes first, so SelectChanged runs while the object still exists and fSel holds no
  // handle to an empty slot afterwards.
  UnSelObject(hobj);
  FreeObjectData(o);
  RemoveFromDrawOrder(hobj);
  fHeap[size_t(hobj)].reset();
  // The store shrinks only from its end, so live handles keep their numbers.
  while (!fHeap.empty() && !fHeap.back()) fHeap.pop_back();
  if (OnVectorialChanged) OnVectorialChanged();
}

void TIEVectObjects::RemoveObject(int32_t hobj) {
  // RemoveOne takes each handle out of fSel through UnSelObject, so the front element changes on
  // every pass and the loop ends.
  if (hobj == IEV_SELECTED) {
    while (!fSel.empty()) RemoveOne(fSel.front());
  } else {
    RemoveOne(hobj);
  }
  Update();
}

void TIEVectObjects::RemoveAllObjects() {
  for (int32_t h : fObj)
    if (fHeap[size_t(h)]) FreeObjectData(*fHeap[size_t(h)]);
  fObj.clear();
  fSel.clear();
  fHeap.clear();
  // Until the next object is added, GetObj now throws for everything but the template.
  fHeapAllocated = false;
  // The template's picture is moved out before the table is cleared, then stored again by
  // SetObjBitmap as a copy in slot 0 with a count of 1. Otherwise the template would point into an
  // empty table.
  std::unique_ptr<TIEBitmap> kept;
  if (fNewObj.BitmapIdx >= 0 && fNewObj.BitmapIdx < int32_t(fBitmaps.size()))
    kept = std::move(fBitmaps[size_t(fNewObj.BitmapIdx)].fBitmap);
  fBitmaps.clear();
  fNewObj.BitmapIdx = -1;
  if (kept) SetObjBitmap(IEV_TEMPLATE, kept.get());
  if (OnVectorialChanged) OnVectorialChanged();
  Update();
}

// ---- drawing order

int32_t TIEVectObjects::GetObjFromIndex(int32_t idx) const {
  // Index 0 is the rearmost object and the last index the frontmost; anything outside gives -1.
  return idx >= 0 && idx < int32_t(fObj.size()) ? fObj[size_t(idx)] : -1;
}

int32_t TIEVectObjects::GetIndexFromObj(int32_t hobj) const {
  auto it = std::find(fObj.begin(), fObj.end(), hobj);
  return it == fObj.end() ? -1 : int32_t(it - fObj.begin());
}

int32_t TIEVectObjects::GetObjFromName(const std::string& oName) const {
  // Searched from front to back, so of several objects with the same name the frontmost is
  // returned.
  for (size_t i = fObj.size(); i-- > 0;) {
    const TIEVObject& o = *fHeap[size_t(fObj[i])];
    if (o.Name.value_or(std::string()) == oName) return fObj[i];
  }
  return -1;
}

int32_t TIEVectObjects::GetObjFromID(int32_t oID) const {
  for (size_t i = fObj.size(); i-- > 0;)
    if (fHeap[size_t(fObj[i])]->ID == oID) return fObj[i];
  return -1;
}

void TIEVectObjects::SetObjFrontOf(int32_t hobj, int32_t refobj) {
  if (hobj == IEV_SELECTED) {
    // A copy is walked, so the loop does not depend on fSel staying unchanged while Update runs.
    const std::vector<int32_t> sel = fSel;
    for (int32_t h : sel) SetObjFrontOf(h, refobj);
    return;
  }
  GetObj(hobj);
  const int32_t pos = GetIndexFromObj(hobj);
  if (pos < 0) return;
  // IEV_LAST means one step forward. With the order 4, 7, 9 and object 4, the reference is 7 and
  // the result is 7, 4, 9. For the frontmost object there is no next one, the lookup gives -1, and
  // it stays at the front.
  if (refobj == IEV_LAST) refobj = GetObjFromIndex(pos + 1);
  if (refobj >= 0) GetObj(refobj);
  fObj.erase(fObj.begin() + pos);
  // The reference is looked up after the erase, because positions behind the removed entry have
  // moved down by one. An object given as its own reference is no longer found and goes to the
  // front.
  const int32_t rp = refobj >= 0 ? GetIndexFromObj(refobj) : -1;
  if (rp < 0) fObj.push_back(hobj);
  else fObj.insert(fObj.begin() + rp + 1, hobj);
  Update();
}

void TIEVectObjects::SetObjBackTo(int32_t hobj, int32_t refobj) {
  if (hobj == IEV_SELECTED) {
    const std::vector<int32_t> sel = fSel;
    for (int32_t h : sel) SetObjBackTo(h, refobj);
    return;
  }
  GetObj(hobj);
  const int32_t pos = GetIndexFromObj(hobj);
  if (pos < 0) return;
  // One step back, the mirror of SetObjFrontOf: with 4, 7, 9 and object 9, the reference is 7 and
  // the result is 4, 9, 7. Without a reference the object goes to the rear.
  if (refobj == IEV_LAST) refobj = GetObjFromIndex(pos - 1);
  if (refobj >= 0) GetObj(refobj);
  fObj.erase(fObj.begin() + pos);
  const int32_t rp = refobj >= 0 ? GetIndexFromObj(refobj) : -1;
  if (rp < 0) fObj.insert(fObj.begin(), hobj);
  else fObj.insert(fObj.begin() + rp, hobj);
  Update();
}

TIERect TIEVectObjects::ObjectsExtents() {
  // The extents start at the origin, so objects at negative coordinates do not widen them and an
  // empty list gives a zero rectangle. One is added since corners are inclusive, in 64 bits so
  // that a corner at the 32-bit maximum cannot overflow before Sat.
  int64_t r = 0, b = 0;
  for (int32_t h : fObj) {
    const TIEVObject& o = *fHeap[size_t(h)];
    r = std::max<int64_t>(r, int64_t(std::max(o.x1, o.x2)) + 1);
    b = std::max<int64_t>(b, int64_t(std::max(o.y1, o.y2)) + 1);
  }
  return {0, 0, Sat(r), Sat(b)};
}

// ---- selection

bool TIEVectObjects::AddToSelection(int32_t hobj) {
  if (hobj == IEV_LAST) hobj = int32_t(fHeap.size()) - 1;
  const TIEVObject& o = GetObj(hobj);
  // An object without the selectable style is refused without an error. Duplicates are not checked
  // here; both callers ask IsSelObject first.
  if (!o.HasStyle(ievsSelectable)) return false;
  fSel.push_back(hobj);
  return true;
}

void TIEVectObjects::AddSelObject(int32_t hobj) {
  if (IsSelObject(hobj)) return;
  AddToSelection(hobj);
  SelectChanged();
  Update();
}

void TIEVectObjects::UnSelObject(int32_t hobj) {
  if (hobj == IEV_LAST) hobj = int32_t(fHeap.size()) - 1;
  auto it = std::find(fSel.begin(), fSel.end(), hobj);
  // Nothing is announced when the object was not selected.
  if (it == fSel.end()) return;
  fSel.erase(it);
  SelectChanged();
}

void TIEVectObjects::UnSelAllObjects() {
  fSel.clear();
  SelectChanged();
  Update();
}

void TIEVectObjects::SelAllObjects() {
  UnSelAllObjects();
  SelectObjectsInRect(IEV_ALL, 0, 0, 1000000, 1000000);
  SelectChanged();
  Update();
}

bool TIEVectObjects::IsSelObject(int32_t hobj) {
  if (hobj == IEV_LAST) hobj = int32_t(fHeap.size()) - 1;
  return std::find(fSel.begin(), fSel.end(), hobj) != fSel.end();
}

int32_t TIEVectObjects::GetSelObjects(int32_t idx) const {
  return idx >= 0 && idx < int32_t(fSel.size()) ? fSel[size_t(idx)] : -1;
}

void TIEVectObjects::SelectObjectsInRect(int32_t hobj, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  auto one = [&](int32_t h) {
    // A copy is normalised, so the stored direction is kept. A line from (50,10) to (20,40) is
    // compared as 20 to 50 by 10 to 40, and it counts only when wholly inside the rectangle.
    TIEVObject b = GetObj(h);
    if (b.Kind == iekLINE || b.Kind == iekRULER || b.Kind == iekPOLYLINE || b.Kind == iekANGLE ||
        b.Kind == iekLINELABEL)
      Normalise(b);
    if (b.x1 >= x1 && b.x2 <= x2 && b.y1 >= y1 && b.y2 <= y2 && !IsSelObject(h)) AddToSelection(h);
  };
  if (hobj == IEV_ALL) {
    const std::vector<int32_t> order = fObj;
    for (int32_t h : order) one(h);
  } else {
    one(hobj);
  }
}

// ---- hit tests

TIEPoint TIEVectObjects::PolylineVertex(const TIEVObject& O, int32_t i) {
  const TIEPoint p = O.PolyPoints[size_t(i)];
  // Points are stored relative to the base box and stretched to the current corners when read, so
  // moving or resizing need not rewrite them. With a base of 0 to 100 and corners at 50 and 250, a
  // point at 25 lands on 50 + 25 * 2 = 100. A base without extent uses scale 1 to avoid dividing
  // by zero.
  const double bw = double(O.PolyBaseX2) - O.PolyBaseX1, bh = double(O.PolyBaseY2) - O.PolyBaseY1;
  const double sx = bw == 0 ? 1 : (double(O.x2) - O.x1) / bw;
  const double sy = bh == 0 ? 1 : (double(O.y2) - O.y1) / bh;
  return {Sat(int64_t(O.x1) + RoundEven((double(p.x) - O.PolyBaseX1) * sx)),
          Sat(int64_t(O.y1) + RoundEven((double(p.y) - O.PolyBaseY1) * sy))};
}

double TIEVectObjects::ObjectDistance(const TIEVObject& O, int32_t x, int32_t y) {
  // When filled is true, a point inside a closed shape counts as a hit; otherwise the distance to
  // the outline decides.
  const bool filled = O.BrushStyle != bsClear || ObjBoxInnerSelectable;
  switch (O.Kind) {
    case iekLINE:
    case iekLINELABEL: {
      double d = PointToSegmentDistance(x, y, O.x1, O.y1, O.x2, O.y2);
      // The distance is measured from the edge of the stroke: with a pen of 6, a point 5 away from
      // the centre line is 2 away and one 2 away is a hit.
      if (O.PenWidth > 1) d = d < O.PenWidth / 2.0 ? 0 : d - O.PenWidth / 2.0;
      if (O.Kind == iekLINELABEL) {
        // The label box is read as stored, so a click on the label counts as a click on the line.
        const TIERect& r = O.DrawnLabelBox;
        d = std::min(d, DistanceToRectangle(x, y, r.Left, r.Top, r.Right, r.Bottom, 1, true));
      }
      return d;
    }
    case iekBOX:
      return DistanceToRectangle(x, y, O.x1, O.y1, O.x2, O.y2, O.PenWidth, filled);
    case iekTEXT:
    case iekMEMO:
    case iekEXTENDED:
      return DistanceToRectangle(x, y, O.x1, O.y1, O.x2, O.y2, O.PenWidth, true);
    case iekELLIPSE:
      return DistanceToEllipse(x, y, O.x1, O.y1, O.x2, O.y2, O.PenWidth, filled);
    case iekARC:
      return DistanceToEllipse(x, y, O.x1, O.y1, O.x2, O.y2, O.PenWidth, false);
    case iekBITMAP: {
      double d = DistanceToRectangle(x, y, O.x1, O.y1, O.x2, O.y2, 1, true);
      TIEBitmap* bmp = SlotBitmap(O.BitmapIdx);
      if (d == 0 && ObjBitmapHandleTransparencyOnSel && bmp && bmp->HasAlphaChannel() && bmp->Width() > 0 &&
          bmp->Height() > 0) {
        // Maps the point to a bitmap pixel. For corners at 100 and 300 and a bitmap 50 wide, the
        // factor is 4 and x = 180 is pixel 20. At x = 300 the result is 50, which the clamp brings
        // back to 49.
        const double fx = (double(O.x2) - O.x1) / bmp->Width(), fy = (double(O.y2) - O.y1) / bmp->Height();
        const int32_t bx = std::clamp(fx == 0 ? 0 : RoundEven((double(x) - O.x1) / fx), 0, bmp->Width() - 1);
        const int32_t by = std::clamp(fy == 0 ? 0 : RoundEven((double(y) - O.y1) / fy), 0, bmp->Height() - 1);
        // A fully transparent pixel reports 1000 instead of 0, so an object seen through the hole
        // can win in FindNearestObject.
        d = bmp->GetAlpha(bx, by) != 0 ? 0 : 1000;
      }
      return d;
    }
    case iekRULER:
      return PointToSegmentDistance(x, y, O.x1, O.y1, O.x2, O.y2);
    case iekPOLYLINE: {
      std::vector<TIEPoint> pts(size_t(O.PolyPointsCount()));
      for (int32_t i = 0; i < O.PolyPointsCount(); ++i) pts[size_t(i)] = PolylineVertex(O, i);
      if (O.PolyClosed && filled && PointInPolygon(x, y, pts.data(), int32_t(pts.size()))) return 0;
      return PointToPolylineDistance(x, y, pts.data(), int32_t(pts.size()), O.PolyClosed, O.PenWidth, 1, 1, 0, 0);
    }
    case iekANGLE: {
      std::vector<TIEPoint> pts;
      for (const TIEPoint& p : O.AnglePoints) {
        // The first unset point ends the list, so an angle that is still being placed is tested
        // with the points it has.
        if (p.x == IEVUnsetPoint) break;
        pts.push_back(p);
      }
      return PointToPolylineDistance(x, y, pts.data(), int32_t(pts.size()), false, 1, 1, 1, 0, 0);
    }
    default:
      return -1;
  }
}

int32_t TIEVectObjects::FindNearestObject(int32_t x, int32_t y, bool onlySelectable, double& Distance,
                                          const TIERect& Area, double MaxDistance, int32_t Layer) {
  double best = 2147483647.0;
  int32_t result = IEV_ALL;
  // Goes from front to back and replaces the best only by a strictly smaller distance, so of
  // overlapping objects at equal distance the frontmost wins.
  for (size_t i = fObj.size(); i-- > 0;) {
    const int32_t h = fObj[i];
    const TIEVObject& o = *fHeap[size_t(h)];
    // A negative Layer accepts all layers.
    if (Layer >= 0 && o.Layer != Layer) continue;
    if (!o.HasStyle(ievsVisible)) continue;
    if (onlySelectable && !o.HasStyle(ievsSelectable)) continue;
    const int32_t l = std::min(o.x1, o.x2), r = std::max(o.x1, o.x2), t = std::min(o.y1, o.y2),
                  b = std::max(o.y1, o.y2);
    if (r < Area.Left || l > Area.Right || b < Area.Top || t > Area.Bottom) continue;
    const double d = ObjectDistance(o, x, y);
    if (d < best) {
      best = d;
      result = h;
    }
  }
  // A negative MaxDistance means no limit. IEV_ALL stands for nothing found, yet Distance still
  // receives the best value seen, or 2147483647 if no object passed the filters.
  if (MaxDistance >= 0 && best > MaxDistance) result = IEV_ALL;
  Distance = best;
  return result;
}

// ---- shared bitmaps

TIEBitmap* TIEVectObjects::SlotBitmap(int32_t idx) const {
  // An index of -1 or beyond the table gives null, so callers can pass BitmapIdx without checking
  // it.
  return idx >= 0 && idx < int32_t(fBitmaps.size()) ? fBitmaps[size_t(idx)].fBitmap.get() : nullptr;
}

int32_t TIEVectObjects::SlotRefCount(int32_t idx) const {
  return idx >= 0 && idx < int32_t(fBitmaps.size()) ? fBitmaps[size_t(idx)].fRefCount : 0;
}

void TIEVectObjects::ReleaseBitmap(TIEVObject& O) {
  const int32_t i = O.BitmapIdx;
  O.BitmapIdx = -1;
  if (i < 0 || i >= int32_t(fBitmaps.size()) || !fBitmaps[size_t(i)].fBitmap) return;
  TIEVBitmap& s = fBitmaps[size_t(i)];
  // The last user destroys the picture, but the slot stays in the table because removing it would
  // shift the numbers other objects hold. A later bitmap can reuse it.
  if (s.fRefCount <= 1) {
    s.fBitmap.reset();
    s.fRefCount = 0;
  } else {
    --s.fRefCount;
  }
}

void TIEVectObjects::AssignBitmapSlot(TIEVObject& O, int32_t Slot) {
  TIEBitmap* src = SlotBitmap(Slot);
  if (!src) {
    O.BitmapIdx = -1;
    return;
  }
  if (ShareBitmaps) {
    O.BitmapIdx = Slot;
    ++fBitmaps[size_t(Slot)].fRefCount;
    return;
  }
  // Without sharing, the object gets its own copy in the first empty slot, or in a new one at the
  // end.
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(src);
  size_t i = 0;
  while (i < fBitmaps.size() && fBitmaps[i].fBitmap) ++i;
  if (i == fBitmaps.size()) fBitmaps.emplace_back();
  fBitmaps[i].fBitmap = std::move(copy);
  fBitmaps[i].fRefCount = 1;
  O.BitmapIdx = int32_t(i);
}

void TIEVectObjects::SetObjBitmap(int32_t hobj, TIEBitmap* Bitmap) {
  TIEVObject& o = GetObj(hobj);
  ReleaseBitmap(o);
  if (Bitmap) {
    // With sharing on, a picture equal in content to a stored one only raises that slot's count;
    // otherwise it is copied, so the caller keeps ownership of Bitmap.
    int32_t found = -1;
    if (ShareBitmaps)
      for (size_t i = fBitmaps.size(); i-- > 0;)
        if (fBitmaps[i].fBitmap && SameBitmap(fBitmaps[i].fBitmap.get(), Bitmap)) {
          found = int32_t(i);
          break;
        }
    if (found >= 0) {
      ++fBitmaps[size_t(found)].fRefCount;
      o.BitmapIdx = found;
    } else {
      size_t i = 0;
      while (i < fBitmaps.size() && fBitmaps[i].fBitmap) ++i;
      if (i == fBitmaps.size()) fBitmaps.emplace_back();
      fBitmaps[i].fBitmap = std::make_unique<TIEBitmap>();
      fBitmaps[i].fBitmap->Assign(Bitmap);
      fBitmaps[i].fRefCount = 1;
      o.BitmapIdx = int32_t(i);
    }
  }
  if (hobj != IEV_TEMPLATE) Update();
}

TIEBitmap* TIEVectObjects::GetObjBitmap(int32_t hobj) { return SlotBitmap(GetObj(hobj).BitmapIdx); }

TIEBitmap* TIEVectObjects::GetObjBitmapAlpha(int32_t hobj) {
  TIEBitmap* b = GetObjBitmap(hobj);
  return b ? b->AlphaChannel() : nullptr;
}

void TIEVectObjects::SetObjBitmapAlpha(int32_t hobj, TIEBitmap* Alpha) {
  TIEBitmap* b = GetObjBitmap(hobj);
  if (!b || !Alpha || b->Width() <= 0 || b->Height() <= 0 || Alpha->Width() <= 0 || Alpha->Height() <= 0) return;
  // Conversion and scaling are done on a copy, so the caller's bitmap is not altered.
  TIEBitmap a;
  a.Assign(Alpha);
  if (a.PixelFormat() != ie8g) a.SetPixelFormat(ie8g);
  if (a.Width() != b->Width() || a.Height() != b->Height()) a.Resample(b->Width(), b->Height(), rfNone, false);
  // The alpha belongs to the bitmap in the slot, so objects sharing that slot receive it as well.
  b->AlphaChannel()->Assign(&a);
  if (hobj != IEV_TEMPLATE) Update();
}

void TIEVectObjects::SetObjBitmapICO(int32_t hobj, int32_t Ico, int32_t Width, int32_t Height) {
  GetObj(hobj);
  // The limit is 2^26 pixels, which 8192 by 8192 just meets. The product is taken in 64 bits so
  // that it cannot wrap.
  if (Width <= 0 || Height <= 0 || int64_t(Width) * Height > (int64_t(1) << 26)) return;
  TIEBitmap bmp;
  bmp.Allocate(Width, Height, ie24RGB);
  bmp.Fill(0);
  // Icons are RGBA images ("P7" maps with a RGB_ALPHA tuple) among the program's resources,
  // drawn over the bitmap by their alpha.
  const std::span<const uint8_t> r = FindResource(RT_ICON, std::to_string(Ico));
  // sscanf needs terminated text, which raw resource bytes do not promise, so at most the first
  // 128 bytes are copied into a string.
  const std::string head(reinterpret_cast<const char*>(r.data() ? r.data() : reinterpret_cast<const uint8_t*>("")),
                         std::min<size_t>(r.size(), 128));
  int32_t w = 0, h = 0;
  const size_t end = head.find("ENDHDR\n");
  // Pixels are read only if the header parses and the data is complete: a 32 by 32 icon needs 4096
  // bytes after the 7 characters of the end marker.
  if (r.data() && head.rfind("P7\n", 0) == 0 && end != std::string::npos &&
      std::sscanf(head.c_str(), "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\n", &w, &h) == 2 && w > 0 && h > 0 &&
      w <= 1024 && h <= 1024 && r.size() >= end + 7 + size_t(w) * size_t(h) * 4) {
    const uint8_t* px = r.data() + end + 7;
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x) {
        // Picks the nearest source pixel at or before the scaled position: with 32 icon rows drawn
        // on 16, row 5 reads row 10.
        const uint8_t* s = px + (size_t(int64_t(y) * h / Height) * size_t(w) + size_t(int64_t(x) * w / Width)) * 4;
        TRGB d = bmp.GetPixels_ie24RGB(x, y);
        const int a = s[3];
        d.r = uint8_t((s[0] * a + d.r * (255 - a) + 127) / 255);
        d.g = uint8_t((s[1] * a + d.g * (255 - a) + 127) / 255);
        d.b = uint8_t((s[2] * a + d.b * (255 - a) + 127) / 255);
        bmp.SetPixels_ie24RGB(x, y, d);
      }
  }
  // This is also reached without a usable icon, in which case the object gets the zero-filled
  // bitmap.
  SetObjBitmap(hobj, &bmp);
}

bool TIEVectObjects::SetObjBitmapFromFile(int32_t hobj, const std::string& FileName) {
  GetObj(hobj);
  TIEBitmap loaded;
  // A failed load returns before anything is assigned, so the object keeps its present bitmap.
  if (!loaded.Read(FileName) || loaded.Width() <= 0 || loaded.Height() <= 0) return false;
  SetObjBitmap(hobj, &loaded);
  return true;
}

void TIEVectObjects::CompactBitmaps() {
  // Maps old slot numbers to new ones. With slots 0 and 2 in use and 1 empty, the table is 0, -1,
  // 1, and an object that held 2 then holds 1. Counts move along with their slots.
  std::vector<int32_t> renumber(fBitmaps.size(), -1);
  std::vector<TIEVBitmap> kept;
  for (size_t i = 0; i < fBitmaps.size(); ++i)
    if (fBitmaps[i].fBitmap) {
      renumber[i] = int32_t(kept.size());
      kept.push_back(std::move(fBitmaps[i]));
    }
  fBitmaps = std::move(kept);
  auto fix = [&](TIEVObject& o) {
    if (o.BitmapIdx >= 0 && o.BitmapIdx < int32_t(renumber.size())) o.BitmapIdx = renumber[size_t(o.BitmapIdx)];
  };
  // The template holds a slot number too, though it is not in fObj, so it has to be renumbered
  // separately.
  fix(fNewObj);
  for (int32_t h : fObj) fix(*fHeap[size_t(h)]);
}

// ---- accessors with more to do than store

void TIEVectObjects::SetObjKind(int32_t h, TIEVObjectKind V) {
  TIEVObject& o = GetObj(h);
  o.Kind = V;
  if (V == iekTEXT || V == iekLINELABEL || V == iekEXTENDED || V == iekRULER || V == iekANGLE || V == iekMEMO) {
    // A font the object already has is kept; otherwise it takes the template's, or a blank one, so
    // text kinds are never left without a font record.
    if (!o.LogFont) o.LogFont = fNewObj.LogFont ? fNewObj.LogFont : std::optional<TIELogFontW>(TIELogFontW());
    if ((V == iekTEXT || V == iekLINELABEL || V == iekEXTENDED) && !o.Text) o.Text = std::u16string();
  }
  if (h != IEV_TEMPLATE) Update();
}

void TIEVectObjects::SetObjStyle(int32_t h, TIEVStyle V) {
  TIEVObject& o = GetObj(h);
  // Deselected while the old style is still in place, so that fSel holds no object that cannot be
  // selected.
  if (!(V & IEVStyleOf(ievsSelectable))) UnSelObject(h);
  o.Style = V;
  if (h != IEV_TEMPLATE) Update();
}

void TIEVectObjects::SetObjTextCurveCharRot(int32_t h, double V) {
  // Stored as whole tenths, cut toward zero: 12.34 becomes 123. NaN and infinities become 0, since
  // converting them to an integer is undefined.
  const double t = std::trunc(V * 10);
  GetObj(h).CurvedCharRot = std::isfinite(t) ? int32_t(std::clamp(t, -2147483648.0, 2147483647.0)) : 0;
  if (h != IEV_TEMPLATE) Update();
}

void TIEVectObjects::SetObjLeft(int32_t h, int32_t V) {
  TIEVObject& o = GetObj(h);
  // Moves the object and keeps its width: from 10 to 30 with a new left of 15, the right edge
  // becomes 35. It must run before x1 is overwritten, as it needs the old value.
  o.x2 = Sat(int64_t(o.x2) + (int64_t(V) - o.x1));
  o.x1 = V;
  if (h != IEV_TEMPLATE) Update();
}

void TIEVectObjects::SetObjTop(int32_t h, int32_t V) {
  TIEVObject& o = GetObj(h);
  o.y2 = Sat(int64_t(o.y2) + (int64_t(V) - o.y1));
  o.y1 = V;
  if (h != IEV_TEMPLATE) Update();
}

int32_t TIEVectObjects::GetObjWidth(int32_t h) {
  const TIEVObject& o = GetObj(h);
  // The absolute difference handles reversed corners, and the added 1 counts both inclusive ends.
  return Sat(std::llabs(int64_t(o.x2) - o.x1) + 1);
}

int32_t TIEVectObjects::GetObjHeight(int32_t h) {
  const TIEVObject& o = GetObj(h);
  return Sat(std::llabs(int64_t(o.y2) - o.y1) + 1);
}

void TIEVectObjects::SetObjWidth(int32_t h, int32_t V) {
  TIEVObject& o = GetObj(h);
  // Inverse of GetObjWidth for a positive width: a left edge of 10 and a width of 20 put the right
  // edge at 29.
  o.x2 = Sat(int64_t(o.x1) + V - 1);
  if (h != IEV_TEMPLATE) Update();
}

void TIEVectObjects::SetObjHeight(int32_t h, int32_t V) {
  TIEVObject& o = GetObj(h);
  o.y2 = Sat(int64_t(o.y1) + V - 1);
  if (h != IEV_TEMPLATE) Update();
}

std::string TIEVectObjects::GetObjName(int32_t h) { return GetObj(h).Name.value_or(std::string()); }

void TIEVectObjects::SetObjName(int32_t h, const std::string& V) {
  GetObj(h).Name = V;
  if (h != IEV_TEMPLATE) Update();
}

std::u16string TIEVectObjects::GetObjText(int32_t h) { return GetObj(h).Text.value_or(std::u16string()); }

void TIEVectObjects::SetObjText(int32_t h, const std::u16string& V) {
  TIEVObject& o = GetObj(h);
  std::u16string t;
  t.reserve(V.size());
  // Carriage returns are dropped, so a CR LF pair leaves a single line feed.
  for (char16_t c : V)
    if (c != u'\r') t.push_back(c);
  o.Text = std::move(t);
  // Format references go by character position, so they would no longer fit the new text.
  o.TextFormatRef.clear();
  o.TextFormat.clear();
  if (h != IEV_TEMPLATE) Update();
}

int32_t TIEVectObjects::GetObjFontHeight(int32_t h) {
  const TIEVObject& o = GetObj(h);
  return o.LogFont ? o.LogFont->lfHeight : 0;
}

void TIEVectObjects::SetObjFontHeight(int32_t h, int32_t V) {
  TIEVObject& o = GetObj(h);
  if (o.LogFont) o.LogFont->lfHeight = V;
  if (h != IEV_TEMPLATE) Update();
}

std::u16string TIEVectObjects::GetObjFontName(int32_t h) {
  const TIEVObject& o = GetObj(h);
  if (!o.LogFont) return {};
  const char16_t* f = o.LogFont->lfFaceName;
  // The count stops at 32, so a face name that fills the array without a terminator is not read
  // past its end.
  size_t n = 0;
  while (n < 32 && f[n]) ++n;
  return std::u16string(f, n);
}

void TIEVectObjects::SetObjFontName(int32_t h, const std::u16string& V) {
  TIEVObject& o = GetObj(h);
  if (o.LogFont) {
    std::fill(std::begin(o.LogFont->lfFaceName), std::end(o.LogFont->lfFaceName), u'\0');
    // At most 31 characters are copied, which leaves the last zero of the fill as terminator.
    std::copy_n(V.begin(), std::min<size_t>(V.size(), 31), o.LogFont->lfFaceName);
  }
  if (h != IEV_TEMPLATE) Update();
}

TFontStyles TIEVectObjects::GetObjFontStyles(int32_t h) {
  const TIEVObject& o = GetObj(h);
  return o.LogFont ? LogFontToFontStyles(&*o.LogFont) : TFontStyles(0);
}

void TIEVectObjects::SetObjFontStyles(int32_t h, TFontStyles V) {
  TIEVObject& o = GetObj(h);
  if (o.LogFont) {
    // Only two weights are written, so a light or semibold font loses its exact weight even if
    // bold is not being changed.
    o.LogFont->lfWeight = (V & fsBold) ? 700 : 400;
    o.LogFont->lfItalic = (V & fsItalic) ? 1 : 0;
    o.LogFont->lfUnderline = (V & fsUnderline) ? 1 : 0;
    o.LogFont->lfStrikeOut = (V & fsStrikeOut) ? 1 : 0;
  }
  if (h != IEV_TEMPLATE) Update();
}

double TIEVectObjects::GetObjFontAngle(int32_t h) {
  const TIEVObject& o = GetObj(h);
  // lfEscapement is in tenths of a degree, so 450 reads as 45.
  return o.LogFont ? o.LogFont->lfEscapement / 10.0 : 0;
}

void TIEVectObjects::SetObjFontAngle(int32_t h, double V) {
  TIEVObject& o = GetObj(h);
  const double t = std::trunc(V * 10);
  if (o.LogFont) o.LogFont->lfEscapement = std::isfinite(t) ? int32_t(std::clamp(t, -2147483648.0, 2147483647.0)) : 0;
  if (h != IEV_TEMPLATE) Update();
}

TIEPoint TIEVectObjects::GetObjPolylinePoints(int32_t h, int32_t index) {
  const TIEVObject& o = GetObj(h);
  if (index < 0 || index >= o.PolyPointsCount()) return {-1, -1};
  return PolylineVertex(o, index);
}

void TIEVectObjects::AddPolyLinePoint(int32_t h, int32_t x, int32_t y) {
  TIEVObject& o = GetObj(h);
  // A point equal to the last one is skipped, which avoids segments of zero length.
  if (!o.PolyPoints.empty() && o.PolyPoints.back() == TIEPoint{x, y}) return;
  o.PolyPoints.push_back({x, y});
  o.x1 = std::min(o.x1, x), o.x2 = std::max(o.x2, x);
  o.y1 = std::min(o.y1, y), o.y2 = std::max(o.y2, y);
  // The base box is set to the grown corners, so PolylineVertex works at scale 1 until the object
  // is moved or resized.
  o.PolyBaseX1 = o.x1, o.PolyBaseY1 = o.y1, o.PolyBaseX2 = o.x2, o.PolyBaseY2 = o.y2;
}

void TIEVectObjects::SetObjPolylinePoints(int32_t h, const std::vector<TIEPoint>& Points) {
  TIEVObject& o = GetObj(h);
  o.PolyPoints.clear();
  // The box starts inside out, so the first point sets all four sides. This holds for coordinates
  // within plus or minus 1000000.
  o.x1 = 1000000, o.y1 = 1000000, o.x2 = -1000000, o.y2 = -1000000;
  for (const TIEPoint& p : Points) AddPolyLinePoint(h, p.x, p.y);
  Update();
}

TIEPoint TIEVectObjects::GetObjAnglePoints(int32_t h, int32_t index) {
  const TIEVObject& o = GetObj(h);
  if (index < 0 || index > 2) throw EIEException("Invalid object index");
  return o.AnglePoints[index];
}

void TIEVectObjects::GetObjRect(int32_t h, TIERect& Rect) {
  const TIEVObject& o = GetObj(h);
  Rect = {o.x1, o.y1, o.x2, o.y2};
}

void TIEVectObjects::SetObjRect(int32_t h, const TIERect& Rect, bool bMaintainAspectRatio) {
  TIEVObject& o = GetObj(h);
  TIEBitmap* b = SlotBitmap(o.BitmapIdx);
  if (bMaintainAspectRatio && o.Kind == iekBITMAP && b) {
    TIERect r;
    // The sizes count both inclusive corners, so 0 to 99 is passed as 100. The fitted rectangle
    // has an exclusive right and bottom, hence the 1 taken off when it is stored.
    CalcFitRect(b->Width(), b->Height(), Sat(int64_t(Rect.Right) - Rect.Left + 1),
                Sat(int64_t(Rect.Bottom) - Rect.Top + 1), Rect.Left, Rect.Top, true, true, true, true, 0, false, r);
    o.x1 = r.Left, o.y1 = r.Top, o.x2 = Sat(int64_t(r.Right) - 1), o.y2 = Sat(int64_t(r.Bottom) - 1);
  } else {
    o.x1 = Rect.Left, o.y1 = Rect.Top, o.x2 = Rect.Right, o.y2 = Rect.Bottom;
  }
  if (h != IEV_TEMPLATE) Update();
}
