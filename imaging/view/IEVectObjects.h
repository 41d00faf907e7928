// The store of vector objects a vector view embeds: records in order of creation (a handle
// is an index there and never changes while its object lives), the drawing order, the
// new-object template, the selection and the shared bitmap list, with the per-object
// accessors, the order lookups and the hit tests.
//
// Handles: 0.. an object; -1 the template; -2 the last added object; -3 and -4 no record
// (-3 reads as "all objects" where an operation takes it). A removed object's handle is
// refused ("Invalid object index") rather than resolved to a released record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/view/ievect.h"

class TIEVectObjects {
 public:
  TIEVectObjects();
  ~TIEVectObjects();
  TIEVectObjects(const TIEVectObjects&) = delete;
  TIEVectObjects& operator=(const TIEVectObjects&) = delete;

  // Hooks of the embedding view: repaint, selection change, content change.
  std::function<void()> OnUpdate;
  std::function<void()> OnSelectObject;
  std::function<void()> OnVectorialChanged;
  // Hit-test and sharing settings of the view.
  bool ShareBitmaps = true;
  bool ObjBoxInnerSelectable = false;
  bool ObjBitmapHandleTransparencyOnSel = true;

  // ---- records
  // The record of a handle; raises EIEException "Invalid Object Heap" when no object was
  // ever stored, "Invalid object index" for a handle that names no live record.
  TIEVObject& GetObj(int32_t hobj);
  TIEVObject& Template() { return fNewObj; }
  int32_t ObjectsCount() const { return int32_t(fObj.size()); }
  int32_t HeapCount() const { return int32_t(fHeap.size()); }
  const std::vector<int32_t>& DrawOrder() const { return fObj; }

  // Resets the template's style fields (box, pens, brushes, shapes, memo and text layout).
  void InitObjectProps();
  // The template font: a copy of Font with face "Arial"; PenColor becomes FontColor.
  void SetTemplateFont(const TIELogFontW& Font, TColor FontColor);

  // ---- adding and removing
  int32_t AddObjectFromRecord(const TIEVObject& Rec);
  int32_t AddNewObject(bool bDefaultProps);
  int32_t AddNewObject(TIEVObjectKind Kind, const TIERect& Rect, TColor Color, bool bDefaultProps);
  // -9 removes every selected object.
  void RemoveObject(int32_t hobj);
  void RemoveAllObjects();

  // ---- drawing order
  int32_t GetObjFromIndex(int32_t idx) const;
  int32_t GetIndexFromObj(int32_t hobj) const;
  int32_t GetObjFromName(const std::string& oName) const;
  int32_t GetObjFromID(int32_t oID) const;
  void SetObjFrontOf(int32_t hobj, int32_t refobj);
  void SetObjBackTo(int32_t hobj, int32_t refobj);
  // (0, 0, largest max(x1, x2) + 1, largest max(y1, y2) + 1) over all objects.
  TIERect ObjectsExtents();

  // ---- selection
  void AddSelObject(int32_t hobj);
  void UnSelObject(int32_t hobj);
  void UnSelAllObjects();
  void SelAllObjects();
  bool IsSelObject(int32_t hobj);
  int32_t GetSelObjects(int32_t idx) const;
  int32_t SelObjectsCount() const { return int32_t(fSel.size()); }
  void SelectObjectsInRect(int32_t hobj, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

  // ---- hit tests (bitmap coordinates)
  // Distance from (x, y) to the object by its kind; -1 for kinds without a shape.
  double ObjectDistance(const TIEVObject& Obj, int32_t x, int32_t y);
  // The object nearest to (x, y) among those whose box overlaps Area (any corner order,
  // inclusive), from the top down: only a strictly smaller distance wins. -3 when none;
  // MaxDistance >= 0 turns a farther best into -3. Layer >= 0 keeps only that layer.
  int32_t FindNearestObject(int32_t x, int32_t y, bool onlySelectable, double& Distance, const TIERect& Area,
                            double MaxDistance = -1, int32_t Layer = -1);

  // ---- shared bitmaps
  TIEBitmap* GetObjBitmap(int32_t hobj);
  void SetObjBitmap(int32_t hobj, TIEBitmap* Bitmap);
  TIEBitmap* GetObjBitmapAlpha(int32_t hobj);
  // The object's bitmap takes Alpha (as 8-bit gray, resized to the bitmap) as its alpha
  // channel; nothing for an object without a bitmap or a null Alpha.
  void SetObjBitmapAlpha(int32_t hobj, TIEBitmap* Alpha);
  // A 24-bit Width x Height bitmap with the system icon Ico drawn into it (scaled) becomes the
  // object's bitmap; an unknown icon leaves the bitmap as allocated (black).
  void SetObjBitmapICO(int32_t hobj, int32_t Ico, int32_t Width, int32_t Height);
  // Loads through the file-format front end; False, the object's bitmap unchanged, when
  // the load fails.
  bool SetObjBitmapFromFile(int32_t hobj, const std::string& FileName);
  TIEBitmap* SlotBitmap(int32_t idx) const;
  int32_t SlotRefCount(int32_t idx) const;
  int32_t BitmapSlots() const { return int32_t(fBitmaps.size()); }
  void CompactBitmaps();

  // ---- accessors (setters repaint unless the handle is the template)
  // The object's font becomes a copy of Font and its PenColor FontColor (the text colour).
  void SetObjFont(int32_t h, const TIELogFontW& Font, TColor FontColor);
  TIEVObjectKind GetObjKind(int32_t h) { return GetObj(h).Kind; }
  void SetObjKind(int32_t h, TIEVObjectKind V);
  TColor GetObjPenColor(int32_t h) { return GetObj(h).PenColor; }
  void SetObjPenColor(int32_t h, TColor V) { Set(h, &TIEVObject::PenColor, V); }
  TIEPenStyle GetObjPenStyle(int32_t h) { return GetObj(h).PenStyle; }
  void SetObjPenStyle(int32_t h, TIEPenStyle V) { Set(h, &TIEVObject::PenStyle, V); }
  int32_t GetObjPenWidth(int32_t h) { return GetObj(h).PenWidth; }
  void SetObjPenWidth(int32_t h, int32_t V) { Set(h, &TIEVObject::PenWidth, V); }
  TColor GetObjBrushColor(int32_t h) { return GetObj(h).BrushColor; }
  void SetObjBrushColor(int32_t h, TColor V) { Set(h, &TIEVObject::BrushColor, V); }
  TIEBrushStyle GetObjBrushStyle(int32_t h) { return GetObj(h).BrushStyle; }
  void SetObjBrushStyle(int32_t h, TIEBrushStyle V) { Set(h, &TIEVObject::BrushStyle, V); }
  bool GetObjBoxHighLight(int32_t h) { return GetObj(h).BoxHighlight; }
  void SetObjBoxHighLight(int32_t h, bool V) { Set(h, &TIEVObject::BoxHighlight, V); }
  TColor GetObjLabelBrushColor(int32_t h) { return GetObj(h).LabelBrushColor; }
  void SetObjLabelBrushColor(int32_t h, TColor V) { Set(h, &TIEVObject::LabelBrushColor, V); }
  TIEBrushStyle GetObjLabelBrushStyle(int32_t h) { return GetObj(h).LabelBrushStyle; }
  void SetObjLabelBrushStyle(int32_t h, TIEBrushStyle V) { Set(h, &TIEVObject::LabelBrushStyle, V); }
  TIELabelPos GetObjLabelPos(int32_t h) { return GetObj(h).LabelPosition; }
  void SetObjLabelPos(int32_t h, TIELabelPos V) { Set(h, &TIEVObject::LabelPosition, V); }
  TIELabelBorder GetObjLabelBorder(int32_t h) { return GetObj(h).LabelBorder; }
  void SetObjLabelBorder(int32_t h, TIELabelBorder V) { Set(h, &TIEVObject::LabelBorder, V); }
  TIEShape GetObjBeginShape(int32_t h) { return GetObj(h).BeginShape; }
  void SetObjBeginShape(int32_t h, TIEShape V) { Set(h, &TIEVObject::BeginShape, V); }
  TIEShape GetObjEndShape(int32_t h) { return GetObj(h).EndShape; }
  void SetObjEndShape(int32_t h, TIEShape V) { Set(h, &TIEVObject::EndShape, V); }
  int32_t GetObjShapeWidth(int32_t h) { return GetObj(h).ShapeWidth; }
  void SetObjShapeWidth(int32_t h, int32_t V) { Set(h, &TIEVObject::ShapeWidth, V); }
  int32_t GetObjShapeHeight(int32_t h) { return GetObj(h).ShapeHeight; }
  void SetObjShapeHeight(int32_t h, int32_t V) { Set(h, &TIEVObject::ShapeHeight, V); }
  int32_t GetObjTransparency(int32_t h) { return GetObj(h).Transparency; }
  void SetObjTransparency(int32_t h, int32_t V) { Set(h, &TIEVObject::Transparency, V); }
  TIERenderOperation GetObjBlendOperation(int32_t h) { return GetObj(h).BlendOperation; }
  void SetObjBlendOperation(int32_t h, TIERenderOperation V) { Set(h, &TIEVObject::BlendOperation, V); }
  int32_t GetObjLayer(int32_t h) { return GetObj(h).Layer; }
  void SetObjLayer(int32_t h, int32_t V) { Set(h, &TIEVObject::Layer, V); }
  int32_t GetObjID(int32_t h) { return GetObj(h).ID; }
  void SetObjID(int32_t h, int32_t V) { Set(h, &TIEVObject::ID, V); }
  // Setting does not release a previous block: the caller keeps what it handed over.
  void* GetObjUserData(int32_t h) { return GetObj(h).UserData; }
  void SetObjUserData(int32_t h, void* V) { Set(h, &TIEVObject::UserData, V); }
  int32_t GetObjUserDataLength(int32_t h) { return GetObj(h).UserDataLength; }
  void SetObjUserDataLength(int32_t h, int32_t V) { Set(h, &TIEVObject::UserDataLength, V); }
  bool GetObjAspectRatio(int32_t h) { return GetObj(h).AspectRatio; }
  void SetObjAspectRatio(int32_t h, bool V) { Set(h, &TIEVObject::AspectRatio, V); }
  TIEVStyle GetObjStyle(int32_t h) { return GetObj(h).Style; }
  void SetObjStyle(int32_t h, TIEVStyle V);
  TIEUnits GetObjRulerUnit(int32_t h) { return GetObj(h).RulerUnit; }
  void SetObjRulerUnit(int32_t h, TIEUnits V) { Set(h, &TIEVObject::RulerUnit, V); }
  TIEVRulerType GetObjRulerType(int32_t h) { return GetObj(h).RulerType; }
  void SetObjRulerType(int32_t h, TIEVRulerType V) { Set(h, &TIEVObject::RulerType, V); }
  bool GetObjPolylineClosed(int32_t h) { return GetObj(h).PolyClosed; }
  void SetObjPolylineClosed(int32_t h, bool V) { Set(h, &TIEVObject::PolyClosed, V); }
  bool GetObjFontLocked(int32_t h) { return GetObj(h).FontLocked; }
  void SetObjFontLocked(int32_t h, bool V) { Set(h, &TIEVObject::FontLocked, V); }
  TIEFontQuality GetObjFontQuality(int32_t h) { return GetObj(h).FontQuality; }
  void SetObjFontQuality(int32_t h, TIEFontQuality V) { Set(h, &TIEVObject::FontQuality, V); }
  bool GetObjBitmapBorder(int32_t h) { return GetObj(h).BitmapBorder; }
  void SetObjBitmapBorder(int32_t h, bool V) { Set(h, &TIEVObject::BitmapBorder, V); }
  TIEAlignment GetObjTextAlign(int32_t h) { return GetObj(h).TextAlign; }
  void SetObjTextAlign(int32_t h, TIEAlignment V) { Set(h, &TIEVObject::TextAlign, V); }
  bool GetObjTextAutoSize(int32_t h) { return GetObj(h).TextAutoSize; }
  void SetObjTextAutoSize(int32_t h, bool V) { Set(h, &TIEVObject::TextAutoSize, V); }
  bool GetObjTextEditable(int32_t h) { return GetObj(h).TextEditable; }
  void SetObjTextEditable(int32_t h, bool V) { Set(h, &TIEVObject::TextEditable, V); }
  bool GetObjTextMaintainAlignmentOnRotate(int32_t h) { return GetObj(h).MaintainTextAlignmentOnRotate; }
  void SetObjTextMaintainAlignmentOnRotate(int32_t h, bool V) {
    Set(h, &TIEVObject::MaintainTextAlignmentOnRotate, V);
  }
  int32_t GetObjMemoLineSpace(int32_t h) { return GetObj(h).LineSpace; }
  void SetObjMemoLineSpace(int32_t h, int32_t V) { Set(h, &TIEVObject::LineSpace, V); }
  TColor GetObjMemoBorderColor(int32_t h) { return GetObj(h).MemoBorderColor; }
  void SetObjMemoBorderColor(int32_t h, TColor V) { Set(h, &TIEVObject::MemoBorderColor, V); }
  TIEPenStyle GetObjMemoBorderStyle(int32_t h) { return GetObj(h).MemoBorderStyle; }
  void SetObjMemoBorderStyle(int32_t h, TIEPenStyle V) { Set(h, &TIEVObject::MemoBorderStyle, V); }
  bool GetObjMemoHasBitmap(int32_t h) { return GetObj(h).MemoHasBitmap; }
  void SetObjMemoHasBitmap(int32_t h, bool V) { Set(h, &TIEVObject::MemoHasBitmap, V); }
  TIEBrushStyle GetObjMemoCharsBrushStyle(int32_t h) { return GetObj(h).MemoCharsBrushStyle; }
  void SetObjMemoCharsBrushStyle(int32_t h, TIEBrushStyle V) { Set(h, &TIEVObject::MemoCharsBrushStyle, V); }
  int32_t GetObjMemoFixedHeight(int32_t h) { return GetObj(h).MemoFixedHeight; }
  void SetObjMemoFixedHeight(int32_t h, int32_t V) { GetObj(h).MemoFixedHeight = V; }  // no repaint
  double GetObjMemoMarginLeft(int32_t h) { return GetObj(h).MemoMarginLeft; }
  void SetObjMemoMarginLeft(int32_t h, double V) { Set(h, &TIEVObject::MemoMarginLeft, V); }
  double GetObjMemoMarginTop(int32_t h) { return GetObj(h).MemoMarginTop; }
  void SetObjMemoMarginTop(int32_t h, double V) { Set(h, &TIEVObject::MemoMarginTop, V); }
  double GetObjMemoMarginRight(int32_t h) { return GetObj(h).MemoMarginRight; }
  void SetObjMemoMarginRight(int32_t h, double V) { Set(h, &TIEVObject::MemoMarginRight, V); }
  double GetObjMemoMarginBottom(int32_t h) { return GetObj(h).MemoMarginBottom; }
  void SetObjMemoMarginBottom(int32_t h, double V) { Set(h, &TIEVObject::MemoMarginBottom, V); }
  double GetObjArcStartingAngle(int32_t h) { return GetObj(h).a1; }
  void SetObjArcStartingAngle(int32_t h, double V) { Set(h, &TIEVObject::a1, V); }
  double GetObjArcEndingAngle(int32_t h) { return GetObj(h).a2; }
  void SetObjArcEndingAngle(int32_t h, double V) { Set(h, &TIEVObject::a2, V); }
  double GetObjTextCurveCharRot(int32_t h) { return GetObj(h).CurvedCharRot / 10.0; }
  void SetObjTextCurveCharRot(int32_t h, double V);
  int32_t GetObjLeft(int32_t h) { return GetObj(h).x1; }
  void SetObjLeft(int32_t h, int32_t V);
  int32_t GetObjTop(int32_t h) { return GetObj(h).y1; }
  void SetObjTop(int32_t h, int32_t V);
  int32_t GetObjWidth(int32_t h);
  void SetObjWidth(int32_t h, int32_t V);
  int32_t GetObjHeight(int32_t h);
  void SetObjHeight(int32_t h, int32_t V);
  std::string GetObjName(int32_t h);
  void SetObjName(int32_t h, const std::string& V);
  std::u16string GetObjText(int32_t h);
  void SetObjText(int32_t h, const std::u16string& V);
  int32_t GetObjFontHeight(int32_t h);
  void SetObjFontHeight(int32_t h, int32_t V);
  std::u16string GetObjFontName(int32_t h);
  void SetObjFontName(int32_t h, const std::u16string& V);
  TFontStyles GetObjFontStyles(int32_t h);
  void SetObjFontStyles(int32_t h, TFontStyles V);
  double GetObjFontAngle(int32_t h);
  void SetObjFontAngle(int32_t h, double V);
  TIEVSoftShadow& GetObjSoftShadow(int32_t h) { return GetObj(h).softShadow; }
  TIEExtendedObject* GetObjExtendedObject(int32_t h) { return GetObj(h).extendedObject.get(); }
  int32_t GetObjPolylinePointsCount(int32_t h) { return GetObj(h).PolyPointsCount(); }
  TIEPoint GetObjPolylinePoints(int32_t h, int32_t index);
  void SetObjPolylinePoints(int32_t h, const std::vector<TIEPoint>& Points);
  // Appends a vertex in bitmap coordinates: a repeat of the last one is dropped.
  void AddPolyLinePoint(int32_t h, int32_t x, int32_t y);
  TIEPoint GetObjAnglePoints(int32_t h, int32_t index);
  void GetObjRect(int32_t h, TIERect& Rect);
  void SetObjRect(int32_t h, const TIERect& Rect, bool bMaintainAspectRatio);

  // The polyline's vertex i in the frame of the object box (bitmap coordinates).
  static TIEPoint PolylineVertex(const TIEVObject& O, int32_t i);

 private:
  template <class T>
  void Set(int32_t h, T TIEVObject::*Field, T V) {
    GetObj(h).*Field = V;
    if (h != IEV_TEMPLATE) Update();
  }
  void Update() {
    if (OnUpdate) OnUpdate();
  }
  void SelectChanged() {
    if (OnSelectObject) OnSelectObject();
  }
  void FreeObjectData(TIEVObject& O);
  void ReleaseBitmap(TIEVObject& O);
  void AssignBitmapSlot(TIEVObject& O, int32_t Slot);
  void RemoveOne(int32_t hobj);
  void RemoveFromDrawOrder(int32_t hobj);
  bool AddToSelection(int32_t hobj);

  std::vector<std::unique_ptr<TIEVObject>> fHeap;  // null: a removed object
  bool fHeapAllocated = false;
  std::vector<int32_t> fObj;
  std::vector<int32_t> fSel;
  TIEVObject fNewObj;
  std::vector<TIEVBitmap> fBitmaps;
};
