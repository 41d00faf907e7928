// The vector view: an image view that holds vector objects over its image and lets the
// user draw, select, move, resize and edit them with the mouse.
//
//  - It embeds the object store (IEVectObjects.h), the painter (IEVectPainter.h) and the
//    grips (IEVectGrips.h), and maps objects to the window for them through its layers.
//  - Objects are drawn into the back buffer after the view has composed it (or into each
//    layer's composed bitmap when they are anchored to layers), then the grips of the
//    selected objects.
//  - MouseInteractVt chooses the interaction; setting it, or the view's MouseInteract,
//    ends a running insertion, grip drag or text editing.
//  - Rubber bands are drawn straight on the window with InsertingPen (pmNot by default, so
//    that drawing twice erases); a repaint while a band is shown draws it again, so the
//    band that the next erase inverts is always the one on the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/view/IEVectPainter.h"  // TIEVectMapper
#include "imaging/view/ievect.h"
#include "imaging/view/imagingview.h"
#include "platform/WindowCanvas.h"

class TIEVectObjects;
class TIEVectGrips;

class TIEVectUndoList;

namespace IEViews {

class TIEEdit;
class TIETextControl;

// The pen of the rubber bands.
struct TIEInsertingPen {
  TColor Color = 0x000000;
  PlatformUI::TPenMode Mode = PlatformUI::pmNot;
  int32_t Width = 1;
  PlatformUI::TPenStyle Style = PlatformUI::psSolid;
};

// The processing component reaches the objects through ::TImagingVect (undo snapshots of
// objects, and of layers with objects).
class TImagingVect : public TImagingView, public ::TImagingVect {
 public:
  explicit TImagingVect(PlatformUI::TComponent* Owner);
  ~TImagingVect() override;

  // ---- the embedded parts -------------------------------------------------------------
  TIEVectObjects& Objects() { return *fObjects; }
  TIEVectPainter& Painter() { return *fPainter; }
  TIEVectGrips& Grips() { return *fGrips; }
  TIEEdit* TextEdit() { return fTextEdit; }
  TIETextControl* MemoEdit() { return fMemoEdit; }

  // ---- interactions -------------------------------------------------------------------
  TIEMouseInteractVt MouseInteractVt() const { return fMouseInteractVt; }
  void SetMouseInteractVt(TIEMouseInteractVt Value);
  bool HasVt(TIEMouseInteractVtItem I) const { return (fMouseInteractVt & IEVtOf(I)) != 0; }
  // The view's own interactions; a non-empty set removes every vector tool but miArea,
  // miLineLen and miUnStampMode.
  void SetMouseInteract(uint16_t Value) override;
  // Ends insertion, grip drag and in-place editing; partly placed polylines and angles stay.
  void CancelInteracts();
  TIEVObjectKind Inserting() const { return fInserting; }
  TIEVGripping ObjGripping() const { return fGripping; }
  int32_t TextEditing() const { return fTextEditing; }
  int32_t MouseOver() const { return fMouseOver; }
  int32_t InsertingPolylineObject() const { return fInsertingPolylineObject; }
  int32_t InsertingAngleObject() const { return fInsertingAngleObject; }
  // True while a rubber band is on the window.
  bool RubberBandShown() const { return fBandShown; }
  bool MouseStableTimerRunning() const;

  // ---- extended objects -------------------------------------------------------------
  // The class new extended objects take (a registered name): the template gets a new,
  // initialised instance; an unknown name leaves it without one.
  const std::string& ExtendedObjectToPut() const { return fExtendedObjectToPut; }
  void SetExtendedObjectToPut(const std::string& ClassName);

  // ---- settings -----------------------------------------------------------------------
  TIEUnits MUnit() const { return fMUnit; }
  void SetMUnit(TIEUnits Value);
  double ScaleFactor() const { return fScale; }
  void SetScaleFactor(double Value);
  int32_t FloatDigits() const { return fFloatDigits; }
  void SetFloatDigits(int32_t Value);
  int32_t FloatPrecision() const { return fFloatPrecision; }
  void SetFloatPrecision(int32_t Value);
  double MeasureCoefX() const { return fMeasureCoefX; }
  double MeasureCoefY() const { return fMeasureCoefY; }
  void UpdateMeasureCoefs();
  void SetDPIX(int32_t dpiX) override;
  void SetDPIY(int32_t dpiY) override;
  bool MeasureTrack = true;
  bool ShareBitmaps() const;
  void SetShareBitmaps(bool Value);
  bool ZoomObjectsWidth() const;
  void SetZoomObjectsWidth(bool Value);
  bool AllObjectsHidden() const;
  void SetAllObjectsHidden(bool Value);
  bool ObjGraphicRender() const;
  void SetObjGraphicRender(bool Value);
  TResampleFilter BitmapResampleFilter() const;
  void SetBitmapResampleFilter(TResampleFilter Value);
  bool ObjAntialias() const;
  void SetObjAntialias(bool Value);
  bool ObjEnableFastDrawing() const;
  void SetObjEnableFastDrawing(bool Value);
  bool ObjAnchorToLayers() const;
  void SetObjAnchorToLayers(bool Value);
  bool ObjBoxInnerSelectable() const;
  void SetObjBoxInnerSelectable(bool Value);
  bool ObjBitmapHandleTransparencyOnSel() const;
  void SetObjBitmapHandleTransparencyOnSel(bool Value);
  int32_t MaxSelectionDistance() const;
  void SetMaxSelectionDistance(int32_t Value);
  int32_t MaxMovingDistance() const;
  void SetMaxMovingDistance(int32_t Value);
  bool UseCentralGrip() const;
  void SetUseCentralGrip(bool Value);
  int32_t ObjGripSize() const;
  void SetObjGripSize(int32_t Value);
  int32_t MaxTextLength() const { return fMaxTextLength; }
  void SetMaxTextLength(int32_t Value);
  int32_t ObjUndoLimit = 1;
  bool ObjAutoUndo = false;
  TIEObjUndoMode ObjUndoMode = ieumSeparated;
  bool SelectOnMouseDown = true;
  bool CenterNewObjects = false;
  bool AllowOutOfBitmapMoving = true;
  bool AllowOutOfBitmapPolylines = false;
  bool EnableRangeObjectsSelection = true;
  bool ObjEditOnNewText = true;
  TIEPolylineEndingMode PolylineEndingMode = ieemDoubleClick;
  TIEPolylineClosingMode PolylineClosingMode = iecmManual;
  bool ObjRulerQuoteHorizon = true;
  bool ObjAngleShowSmall = false;
  TIEInsertingPen InsertingPen;
  TColor MeasureHintBrushColor = 0x60FFFF, MeasureHintBorder1 = 0xFFFFFF, MeasureHintBorder2 = 0x808080;

  // ---- measure hint -------------------------------------------------------------------
  bool MeasureHintOn() const { return fShowHint; }
  double LastHintValue() const { return fLastHintValue; }
  const std::string& MeasureHintText() const { return fHintText; }
  void ShowMeasureHint(int32_t X, int32_t Y);
  void HideMeasureHint();

  // ---- operations overridden from the view --------------------------------------------
  void Update() override;
  // Auto-scrolling moves the press point and the band's origin with the image.
  void OffsetMouseCoordinates(int32_t DX, int32_t DY) override;
  void PaintToEx(TIEBitmap* ABitmap, const TIEUpdRect* UpdRect, bool DrawBackground, bool DrawGadgets) override;
  void PaintOverlayTo(int32_t LayerIndex, TIEBitmap* ABitmap, const TIEUpdRect* UpdRect) override;
  void LayersRemove(int32_t Index) override;
  void ObjLockPaint() { ++fObjLockPaint; }
  void ObjUnLockPaint() { --fObjLockPaint; }
  // The nearest object (selectable or not) to a window point; -3 when none.
  int32_t FindObjectAt(int32_t X, int32_t Y, double& Distance);
  // The selected objects (or one) drawn into the image for good; -3 all, -9 the selected.
  void CopyObjectsToBack(bool Antialias, bool AdaptBitmapPixelFormat);
  void CopyObjectToBack(int32_t hobj, bool Antialias, bool AdaptBitmapPixelFormat);

  // Copying objects between views, removal with undo (ImagingVect.cpp)
  // Adds a copy of hobj to Dest (which may be this view) and returns its handle there; a
  // picture it shows becomes Dest's own copy in one entry of Dest's list, used once. Dest
  // repaints; hobj is left as it was.
  int32_t CopyObjectTo(int32_t hobj, TImagingVect* Dest);
  // Every object in drawing order, or the selected ones in selection order.
  void CopyAllObjectsTo(TImagingVect* Dest);
  void CopySelectedObjectsTo(TImagingVect* Dest);
  // End running interactions and, with ObjAutoUndo, save an undo step before removing;
  // -9 removes every selected object.
  void RemoveObject(int32_t hobj);
  void RemoveAllObjects();
  // Drops the undo step the press saved when the gesture changed nothing (the newest own
  // snapshot, or with ieumShared the processing component's newest object step).
  void DropUnusedUndo();

  // ---- in-place text editing ----------------------------------------------------------
  virtual void StartTextEditing();
  virtual void EndTextEditing();
  virtual void UpdateTextEditor();

  // Texts and measures
  // Hands the view's number format, resolution, scale, measure options and the object being
  // edited to the painter; called before objects are drawn.
  void SyncTextPainter();
  // The memo editor's current character format (the font typing would use and the line's
  // alignment); defaults while no memo is edited.
  struct TIEMemoEditCharInfo {
    std::string FontName;
    int32_t FontHeight = 0;
    TFontStyles FontStyle = 0;
    TColor FontColor = 0;
    TIEAlignment Align = iejLeft;
  };
  TIEMemoEditCharInfo MemoEditingGetCharInfo();
  // While a memo is edited: the font goes to the selection and to what is typed next, a
  // different alignment to the line; the editor takes the focus.
  void MemoEditingSetCharInfo(const TIEMemoEditCharInfo& Info);
  // The memo's text as laid out in its box, each line ended by a line feed.
  std::u16string GetMemoFormattedString(int32_t hobj);

  // ---- object undo (IEVectIEVView.cpp) ------------------------------------------------
  // With ObjAutoUndo: ieumSeparated saves a snapshot into the view's own list, ieumShared
  // leaves the step to the processing component. The result is ObjAutoUndo.
  virtual bool SaveUndoIfAuto();
  // Drops the newest snapshot.
  virtual void ObjClearUndo();

  // Object files, clipboard and undo (IEVectIEVView.cpp)
  void SaveToStreamIEV(TStream& Stream, int32_t hobj = -3) override;
  bool LoadFromStreamIEV(TStream& Stream, bool AppendObjects = false) override;
  // Nothing for an empty name; the loader sets the I/O parameters' file name and type 25
  // whatever the stream held.
  void SaveToFileIEV(const std::string& FileName, int32_t hobj = -3);
  bool LoadFromFileIEV(const std::string& FileName, bool AppendObjects = false);
  void ObjCopyToClipboard();
  void ObjCutToClipboard();
  void ObjPasteFromClipboard(int32_t OffsetX, int32_t OffsetY);
  bool ObjIsClipboardAvailable(bool bIncludeImages = false);
  void ObjSaveUndo();
  void ObjUndo() { ObjUndoAt(0); }
  void ObjUndoAt(int32_t Position);
  void ObjClearAllUndo();
  bool ObjCanUndo() const;
  int32_t ObjUndoCount() const;

  // Layers and objects in one stream (IEVectAll.cpp): an int32 holding the absolute position
  // of the objects part, the layers stream, then the objects stream. Loading checks the
  // whole file before the view changes: False (nothing changed) without the layers tag; a
  // bad offset (before the end of the layers, past the end) or damaged layers or objects
  // raise EReadError and leave layers and objects as they were. The file loader sets the
  // I/O parameters' file name and type 27 even for a refused file.
  void SaveToStreamAll(TStream& Stream, int32_t ImageCompression) override;
  bool LoadFromStreamAll(TStream& Stream) override;
  void SaveToFileAll(const std::string& FileName, int32_t ImageCompression);
  bool LoadFromFileAll(const std::string& FileName);
  // The offset, the layers tag after it and an objects stream at the offset; the position
  // is restored.
  static bool ProbeAllStream(TStream& Stream);

  // ---- notifications ------------------------------------------------------------------
  std::function<void(TObject* Sender)> OnVectorialChanged, OnSelectObject;
  std::function<void(TObject* Sender, int32_t hobj)> OnNewObject, OnObjectClick, OnObjectDblClick, OnObjectOver,
      OnUserSelectObject, OnUserDeselectObject;
  std::function<void(TObject* Sender, int32_t hobj, int32_t Grip, int32_t& OffsetX, int32_t& OffsetY)>
      OnObjectMoveResize;
  std::function<void(TObject* Sender, double Value)> OnDragLenEnd;
  std::function<void(TObject* Sender, std::string& Text, double Value)> OnMeasureHint;
  virtual void DoVectorialChanged();
  virtual void DoObjectMoveResize(int32_t hobj, int32_t Grip, int32_t& OffsetX, int32_t& OffsetY);
  virtual void DoObjectClick(int32_t hobj);
  virtual void DoObjectDblClick(int32_t hobj);
  virtual void DoObjectOver(int32_t hobj);
  virtual void DoVectorialChanging();
  virtual void DoNewObject(int32_t hobj);
  virtual void DoUserSelectObject(int32_t hobj);
  virtual void DoUserDeselectObject(int32_t hobj);
  bool VectorialChanged() const { return fVectorialChanged; }

  // ---- mouse --------------------------------------------------------------------------
  void MouseDown(PlatformUI::TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(PlatformUI::TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;

  // Rubber bands from the press point to the current end on the window.
  virtual void DrawInsertingLine(bool Erase);
  virtual void DrawInsertingBox(bool Erase);
  virtual void DrawInsertingEllipse(bool Erase);
  virtual void DrawInsertingRuler();
  virtual void DrawInsertingAngle();

  // The polyline's end: closing by PolylineClosingMode (nothing without a polyline).
  void FinishPolyline(int32_t hobj);
  // The square box of an angle: centred on the vertex, half sides the larger distance of
  // the vertex to either leg end along each axis.
  static TIERect AngleBox(const TIEPoint (&P)[3]);

 protected:
  void Paint() override;
  // A new size ends running object interactions.
  void Resize() override;
  // Assign of another vector view copies its objects and scale; of nothing drops them.
  void AssignObjects(TImagingView* Source) override;

 private:
  // The coordinate mapping the painter and grips see.
  class TMapper : public TIEVectMapper {
   public:
    explicit TMapper(TImagingVect& V) : fV(V) {}
    double ZoomX() const override;
    double ZoomY() const override;
    bool IsLayerValid(int32_t Layer) const override;
    int32_t XBmp2Scr(int32_t X, int32_t Layer) const override;
    int32_t YBmp2Scr(int32_t Y, int32_t Layer) const override;
    TIERect VisibleArea(int32_t Layer) const override;
    int32_t XScr2Bmp(int32_t X, int32_t Layer) const override;
    int32_t YScr2Bmp(int32_t Y, int32_t Layer) const override;
    int32_t FindLayerAt(int32_t X, int32_t Y) const override;

   private:
    TImagingVect& fV;
  };
  // A rubber band: an open line through Points, the box of two corners, or the ellipse in it.
  // bkRuler and bkAngle: the template's ruler from the first point to the second, or the
  // angle being placed with the pointer at its next point, drawn over the back buffer.
  enum TBandKind : uint8_t { bkNone, bkLines, bkBox, bkEllipse, bkRuler, bkAngle };
  int32_t ToBmpX(int32_t X, int32_t Layer);
  int32_t ToBmpY(int32_t Y, int32_t Layer);
  int32_t ObjLayerArg(int32_t Layer) const;
  void ClampToShown(int32_t Layer, int32_t& X, int32_t& Y);
  bool ConstrainKey(TShiftState Shift) const;
  void SelectAtPoint(TShiftState Shift, int32_t X, int32_t Y, bool FromPress);
  // The nearest (selectable) object to a window point within the shown area, -3 none.
  int32_t NearestObject(int32_t X, int32_t Y, bool OnlySelectable, double& Distance);
  void DeselectAllByUser(int32_t Except);
  void EraseBand();
  void ShowBand(TBandKind Kind, std::vector<TIEPoint> Points);
  void DrawBandFigure(PlatformCanvas::HDC DC);
  // The band's outline points: open lines, or a closed polygon for boxes and ellipses.
  std::vector<TIEPoint> BandOutline(bool& Closed) const;
  // A figure of pen width above 1: each covered pixel drawn once with the pen's mode.
  void DrawWideBand(PlatformCanvas::HDC DC);
  void DrawTemplateBand(PlatformCanvas::HDC DC);
  void InsertingBox(bool Erase, TBandKind Kind);
  void GripDrag(TShiftState Shift, int32_t X, int32_t Y);
  void VertexDrag(int32_t X, int32_t Y);
  void PlaceAnglePoint(TShiftState Shift, int32_t X, int32_t Y);
  void PlacePolylinePoint(TShiftState Shift, bool Double, int32_t X, int32_t Y);
  void Release(PlatformUI::TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void PolylineVertexRelease(TShiftState Shift, int32_t X, int32_t Y);
  void MouseStableTick();
  bool Live(int32_t hobj);
  // The plug-in object of an extended object handle, null for anything else.
  TIEExtendedObject* ExtendedOf(int32_t hobj);
  // The extended object under a window point (distance 0), -1 none.
  int32_t ExtendedAt(int32_t X, int32_t Y);
  // A new extended object learns its view, record and handle.
  void AdoptExtended(int32_t hobj);

  std::unique_ptr<TIEVectObjects> fObjects;
  std::unique_ptr<TIEVectUndoList> fObjUndoList;  // object undo snapshots, made on first use
  std::unique_ptr<TIEVectPainter> fPainter;
  std::unique_ptr<TIEVectGrips> fGrips;
  TMapper fMapper{*this};
  // While the button drags, paints draw objects fast; the first tick after the release
  // paints at full quality again.
  PlatformUI::TTimer* fMouseStableTimer = nullptr;  // owned by the view
  TIEEdit* fTextEdit = nullptr;        // owned by the view
  TIETextControl* fMemoEdit = nullptr;  // owned by the view

  TIEMouseInteractVt fMouseInteractVt = 0;
  TIEUnits fMUnit;
  double fScale = 1.0;
  int32_t fFloatDigits = 2, fFloatPrecision = 15;
  double fMeasureCoefX = 1, fMeasureCoefY = 1;
  int32_t fMaxTextLength = 0;
  std::string fExtendedObjectToPut;
  int32_t fObjLockPaint = 0;

  // interaction state
  TIEVObjectKind fInserting = iekNONE;
  int32_t fInsertingPolylineObject = -1, fInsertingPolylineLastX = 0, fInsertingPolylineLastY = 0;
  int32_t fInsertingAngleObject = -1;
  TIEVGripping fGripping = iegrNone;
  int32_t fTextEditing = -1;
  int32_t fCurPolylineGrip = -1, fCurPolylineIntraGrip = -1;
  bool fSelectOnMouseDown_WasSelected = false;
  bool fDoubleClicking = false;
  bool fVectorialChanged = false, fVectorialChanging = false;
  bool fSavedUndo = false;
  int32_t fMouseDownLayer = 0;
  int32_t fBandX0 = 0, fBandY0 = 0;  // rubber-band origin, window
  int32_t fPressX = 0, fPressY = 0;  // the press point, window
  int32_t fVMoveX = 0, fVMoveY = 0;
  int32_t fMovX = 0, fMovY = 0;
  int32_t flx = 0, fly = 0;
  int32_t fVStable = 0;
  int32_t fMouseOver = -1;
  bool fButtonDown = false;
  // The band on the window: its figure and points as drawn.
  bool fBandShown = false;
  TBandKind fBandKind = bkNone;
  std::vector<TIEPoint> fBandPoints;
  // measure hint
  bool fShowHint = false;
  int32_t fHintX = 0, fHintY = 0;
  double fLastHintValue = 0;
  std::string fHintText;

  // In-place editing: keys, focus, events and measures
 public:
  // The object being edited in place (-1 none); setting another handle ends what runs,
  // makes the object the only selected one and starts editing it.
  int32_t ObjTextEditMode() const { return fTextEditing; }
  void SetObjTextEditMode(int32_t hobj);
  bool IsEditMode() const { return fTextEditing >= 0; }
  // The character set the view's font takes while editing: Greek (161) or Russian (204)
  // when the system language is, else the default (1).
  uint8_t FontCharSet() const { return fFontCharSet; }
  std::function<void(TObject* Sender)> OnActivateTextEdit, OnDeactivateTextEdit;
  std::function<void(TObject* Sender, int32_t hobj, PlatformUI::TWinControl* Editor)> OnTextEdit;
  // Keys typed into either editor, before the editor acts on Enter and Esc.
  std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)> OnTextKeyDown;
  // May replace the text of a measure: rulers, the measure hint.
  std::function<void(TObject* Sender, std::string& Text, double Value, TIEMeasureValueType ValType)>
      OnPresentMeasure;
  // The view's polygon selection measured in the current unit: its outline length (with
  // the segment to the pointer while it is drawn and MeasureTrack is set) and its area.
  double GetSelectionLen();
  double GetSelectionArea();
  // Esc ends editing or finishes the polyline being placed; F2 edits the selected text.
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 protected:
  // The focus goes on to the editor while one is shown; both changes repaint.
  void DoEnter() override;
  void DoExit() override;

 private:
  void TextEditKeyDown(uint16_t& Key, TShiftState Shift);
  void MemoEditKeyDown(uint16_t& Key, TShiftState Shift);
  void TextEditChanged();
  // Width in window pixels of a text in the edited object's font at the view's zoom.
  int32_t EditTextWidth(const std::u16string& Text);
  // The measure hint's value for the running interaction.
  double MeasureHintValue(int32_t X, int32_t Y);
  void EndPolylineByKey();
  std::u16string fEditOriginalText;
  uint8_t fFontCharSet = 1;
  bool fDestroyingView = false;      // set first thing in the destructor
};

}  // namespace IEViews
