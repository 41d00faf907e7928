// The vector objects a vector view draws over its image: the object record, its kinds and
// the enumerations of its fields, the shared bitmap slot and the plug-in object base.
// The store that holds the records is IEVectObjects.h, the painter IEVectPainter.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/util/IEViewUtils.h"  // TIELogFontW, the 92-byte font record objects keep
#include "imaging/view/IETextFormat.h"  // TIEAlignment, TIECharInfo

// Enumerations of the canvas and the bitmap library, declared here without their headers.
enum TIEPenStyle : uint8_t;
enum TIEBrushStyle : uint8_t;
enum TIERenderOperation : int32_t;
class TIEBitmap;
class TStream;
enum TMouseButton : uint8_t;  // platform/Controls.h
using TShiftState = uint32_t;  // platform/ShiftState.h

enum TIEVObjectKind : uint8_t {
  iekNONE, iekLINE, iekBOX, iekELLIPSE, iekARC, iekBITMAP, iekTEXT, iekRULER, iekPOLYLINE, iekANGLE, iekMEMO,
  iekLINELABEL, iekEXTENDED
};
enum TIEShape : uint8_t { iesNONE, iesINARROW, iesOUTARROW };
enum TIELabelPos : uint8_t { ielBegin, ielEnd };
enum TIELabelBorder : uint8_t { ielNone, ielRectangle, ielRoundRect, ielEllipse };
enum TIEFontQuality : uint8_t {
  iefqAntialiased, iefqClearType, iefqClearTypeNatural, iefqDefault, iefqDraft, iefqNonAntialiased, iefqProof
};
enum TIEVRulerType : uint8_t { iertRULER, iertQUOTEBEGIN, iertQUOTECENTER, iertQUOTEEND };
// The object style is a set of these bits.
enum TIEVStyleElement : uint8_t { ievsSelectable, ievsMoveable, ievsSizeable, ievsVisible, ievsHideGrips };
using TIEVStyle = uint8_t;
constexpr TIEVStyle IEVStyleOf(TIEVStyleElement E) { return TIEVStyle(1u << E); }
constexpr TIEVStyle IEVDefaultStyle = IEVStyleOf(ievsSelectable) | IEVStyleOf(ievsMoveable) |
                                      IEVStyleOf(ievsSizeable) | IEVStyleOf(ievsVisible);
enum TIEUnits : uint8_t;  // ieuPIXELS first (IEGlobalSettings.h)
enum TIECurve : uint8_t { iecNone, iecEllipse, iecCosine, iecVertical, iecHorizontal, iecArc };
enum TIERotateCenter : uint8_t { ierObject, ierImage };
enum TIEVGripping : uint8_t {
  iegrNone, iegrTopLeft, iegrBottomRight, iegrTranslation, iegrTopRight, iegrBottomLeft, iegrLeft, iegrRight,
  iegrUpper, iegrBottom, iegrAngle0, iegrAngle1, iegrAngle2
};

struct TDPoint {
  double X = 0, Y = 0;
};

struct TIEVSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 0, OffsetY = 0;
  int32_t Intensity = 100;
  TRGB ShadowColor{0, 0, 0};
};

// An object of kind iekEXTENDED draws itself through a plug-in class derived from this.
class TIEExtendedObject {
 public:
  virtual ~TIEExtendedObject() = default;
  virtual std::unique_ptr<TIEExtendedObject> Clone() const = 0;
  // Draws into Target in its coordinates; AlphaPass draws the opacity into an 8-bit plane.
  virtual void Draw(TIEBitmap* Target, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, bool AlphaPass, double ZoomX,
                    double ZoomY) = 0;

  // Extended objects: life cycle, own data in object streams, input (IEVectExtended.cpp)
  // Called after creation by name and after Clone: derived classes set themselves up here.
  virtual void Initialize() {}
  virtual void Finalize() {}
  // The handle the object got in its view.
  virtual void Instance(int32_t AssignedHOBJ) { fHOBJ = AssignedHOBJ; }
  // The object's own data inside an object stream, behind its registered class name. The
  // data carries no length: a reader must consume exactly what the writer wrote.
  virtual void SaveToStream(TStream& Stream);
  virtual bool LoadFromStream(TStream& Stream);
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseEnter() { fMouseOver = true; }
  virtual void MouseLeave() { fMouseOver = false; }
  virtual void KeyDown(uint16_t CharCode, TShiftState Shift);
  void* Parent() const { return fParent; }
  void SetParent(void* Value) { fParent = Value; }
  int32_t HOBJ() const { return fHOBJ; }
  bool MouseOver() const { return fMouseOver; }
  struct TIEVObject* Object() const { return fObject; }
  void SetObject(struct TIEVObject* Value) { fObject = Value; }

 protected:
  void* fParent = nullptr;  // the owning view
  struct TIEVObject* fObject = nullptr;
  int32_t fHOBJ = -1;
  bool fMouseOver = false;
};

// The owned plug-in object of a record: copying a record clones it.
class TIEExtendedObjectRef {
 public:
  TIEExtendedObjectRef() = default;
  TIEExtendedObjectRef(const TIEExtendedObjectRef& O) : fObj(O.fObj ? O.fObj->Clone() : nullptr) {}
  TIEExtendedObjectRef& operator=(const TIEExtendedObjectRef& O) {
    if (this != &O) fObj = O.fObj ? O.fObj->Clone() : nullptr;
    return *this;
  }
  TIEExtendedObjectRef(TIEExtendedObjectRef&&) = default;
  TIEExtendedObjectRef& operator=(TIEExtendedObjectRef&&) = default;
  TIEExtendedObject* get() const { return fObj.get(); }
  void reset(std::unique_ptr<TIEExtendedObject> O = nullptr) { fObj = std::move(O); }

 private:
  std::unique_ptr<TIEExtendedObject> fObj;
};

// A slot of the shared bitmap list: the bitmap (null = free slot) and its users.
struct TIEVBitmap {
  std::unique_ptr<TIEBitmap> fBitmap;
  int32_t fRefCount = 0;
  TIEVBitmap();
  ~TIEVBitmap();
  TIEVBitmap(TIEVBitmap&&) noexcept;
  TIEVBitmap& operator=(TIEVBitmap&&) noexcept;
};

// Box coordinates are bitmap pixels of the object's layer. For lines, rulers and line
// labels (x1, y1) is the start and (x2, y2) the end point; for polylines the box of the
// points; for every other kind a box, normalised when the object is added. Owned data
// (texts, fonts, points, the plug-in object) are values; UserData is the caller's block,
// owned (released with std::free) only while UserDataLength > 0.
struct TIEVObject {
  int32_t x1 = 0, y1 = 0, x2 = 63, y2 = 63;
  TIEVObjectKind Kind = iekNONE;
  int32_t Transparency = 255;
  void* UserData = nullptr;
  int32_t UserDataLength = 0;
  bool AspectRatio = false;
  TIERenderOperation BlendOperation = TIERenderOperation(0);  // ielNormal
  int32_t Layer = 0;
  TIEShape BeginShape = iesNONE, EndShape = iesNONE;
  int32_t ShapeWidth = 10, ShapeHeight = 20;
  TColor LabelBrushColor = 0xFFFFFF;
  TIEBrushStyle LabelBrushStyle = TIEBrushStyle(0);  // bsSolid
  TIELabelPos LabelPosition = ielEnd;
  TIELabelBorder LabelBorder = ielRectangle;
  TIERect DrawnLabelBox{};
  TColor PenColor = 0xFFFFFF;
  TIEPenStyle PenStyle = TIEPenStyle(0);  // psSolid
  int32_t PenWidth = 1;
  TColor BrushColor = 0xFFFFFF;
  TIEBrushStyle BrushStyle = TIEBrushStyle(1);  // bsClear
  bool BoxHighlight = false;
  double a1 = 0, a2 = 6.283185307179586;
  int32_t BitmapIdx = -1;
  bool BitmapBorder = false;
  std::optional<std::u16string> Text;
  // Memos only: per character of Text the index of its format in TextFormat, and the
  // distinct formats; both empty when the memo draws in its font alone.
  std::vector<int32_t> TextFormatRef;
  std::vector<TIECharInfo> TextFormat;
  std::optional<TIELogFontW> LogFont;
  TIEFontQuality FontQuality = iefqAntialiased;
  TIEAlignment TextAlign = iejLeft;
  bool TextAutoSize = false;
  bool FontLocked = true;
  std::vector<TDPoint> CurvedPos;  // CurvedLen is its size
  int32_t CurvedCharRot = -10;
  bool TextEditable = true;
  bool MaintainTextAlignmentOnRotate = false;
  int32_t LineSpace = 0;
  TColor MemoBorderColor = 0xFFFFFF;
  TIEPenStyle MemoBorderStyle = TIEPenStyle(0);  // psSolid
  int32_t MemoFixedHeight = 0;
  bool MemoHasBitmap = false;
  double MemoMarginLeft = 0, MemoMarginTop = 0, MemoMarginRight = 0, MemoMarginBottom = 0;
  TIEBrushStyle MemoCharsBrushStyle = TIEBrushStyle(0);  // bsSolid
  std::optional<std::string> Name;
  int32_t ID = 0;
  TIEVStyle Style = IEVDefaultStyle;
  TIEUnits RulerUnit = TIEUnits(0);  // ieuPIXELS
  TIEVRulerType RulerType = iertQUOTECENTER;
  std::vector<TIEPoint> PolyPoints;  // PolyPointsCount is its size
  int32_t PolyBaseX1 = 0, PolyBaseY1 = 0, PolyBaseX2 = 0, PolyBaseY2 = 0;
  bool PolyClosed = false;
  std::vector<TIEPoint> DrawnPoints;  // window coordinates as last drawn
  TIEPoint AnglePoints[3] = {{0, 0}, {50, 0}, {50, 50}};
  int32_t lx1 = 0, ly1 = 0, lx2 = 0, ly2 = 0;
  TIERect plim{};
  int32_t pwidth = 0;
  TIEVSoftShadow softShadow;
  TIEExtendedObjectRef extendedObject;

  int32_t PolyPointsCount() const { return int32_t(PolyPoints.size()); }
  int32_t CurvedLen() const { return int32_t(CurvedPos.size()); }
  bool HasStyle(TIEVStyleElement E) const { return (Style & IEVStyleOf(E)) != 0; }
};

// An angle point that was not placed yet.
constexpr int32_t IEVUnsetPoint = -1000000;

// Special handles.
constexpr int32_t IEV_TEMPLATE = -1, IEV_LAST = -2, IEV_ALL = -3, IEV_NONE = -4, IEV_SELECTED = -9;

// Vector view
// The interactions of a vector view, bit 0 first; a set of them is a TIEMouseInteractVt.
enum TIEMouseInteractVtItem : uint8_t {
  miArea, miLineLen, miPutLine, miPutBox, miPutEllipse, miPutBitmap, miPutText, miObjectSelect, miDragLen, miPutRuler,
  miPutPolyLine, miPutAngle, miPutMemo, miPutLineLabel, miEditPolyline, miUnStampMode, miPutExtendedObject
};
using TIEMouseInteractVt = uint32_t;
constexpr TIEMouseInteractVt IEVtOf(TIEMouseInteractVtItem I) { return TIEMouseInteractVt(1u << I); }
template <class... T>
constexpr TIEMouseInteractVt IEVtSet(T... Items) {
  return (TIEMouseInteractVt(0) | ... | IEVtOf(Items));
}
// How a polyline placed with the mouse ends, and when it closes.
enum TIEPolylineEndingMode : uint8_t { ieemDoubleClick, ieemMouseUp, ieemManual };
enum TIEPolylineClosingMode : uint8_t { iecmManual, iecmAlways, iecmOnNearFinish };
enum TIEObjUndoMode : uint8_t { ieumSeparated, ieumShared };

// Measures handed to a view's presenter
// What a measure text shows: a length (rulers, lines, selection lengths) or an area.
enum TIEMeasureValueType : uint8_t { ievtLENGTH, ievtAREA };
