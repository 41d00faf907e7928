// The scan converter under the library's canvases: filled contours (polygons, flattened
// curves, stroke outlines) turned into coverage on a 32-bit top-down surface and mixed
// with a solid colour or a hatch pattern.
//
// Two sampling modes. Antialiased: sixteen sub-scanlines per row, each span covering its
// pixels exactly in x, so a pixel's coverage is the fraction of its square inside the
// shape (to 1/16 in y). Aliased: one sample at each pixel centre (x + 0.5, y + 0.5).
// Work and memory are bounded by the clip rectangle, whatever the coordinates: contours
// far outside cost only their edges, and a contour with a NaN or infinite coordinate is
// dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/IEBaseTypes.h"

namespace IERaster {

struct TPointF {
  double X = 0, Y = 0;
};
using TContour = std::vector<TPointF>;

enum TFillRule : uint8_t { frAlternate, frWinding };

// What the covered pixels receive: Color ($00BBGGRR) at Alpha (0..255), or with Hatch
// 0..5 (horizontal, vertical, forward diagonal, backward diagonal, cross, diagonal cross)
// an 8 x 8 pattern of Color on BackColor at BackAlpha, anchored at the surface origin.
struct TPaint {
  uint32_t Color = 0;
  uint8_t Alpha = 255;
  int32_t Hatch = -1;
  uint32_t BackColor = 0;
  uint8_t BackAlpha = 0;
};

// The surface (blue, green, red, unused byte in memory) and the pixels that may change.
struct TTarget {
  uint32_t* Bits = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t ClipLeft = 0, ClipTop = 0, ClipRight = 0, ClipBottom = 0;
};

// A target over the whole surface.
TTarget WholeSurface(uint32_t* Bits, int32_t Width, int32_t Height);

// A shape to fill, as closed polygons ("pieces") made on demand: the scan asks for each
// piece once to learn the rows it reaches and again when it gets there, and keeps nothing
// per piece but a link, so a shape of millions of pieces costs memory for the pieces that
// cross one row, and time for the rows each piece crosses. A large shape is scanned by several
// threads at once, each asking for pieces: Piece must be safe to call from them.
class TShape {
 public:
  virtual ~TShape() = default;
  virtual size_t Count() const = 0;
  // Piece I's points (N of them, implicitly closed), in Scratch or in the shape's own
  // storage. A piece with a NaN or infinite coordinate is dropped.
  virtual const TPointF* Piece(size_t I, size_t& N, TContour& Scratch) const = 0;
};

// Contours held by the caller as pieces.
class TContourShape final : public TShape {
 public:
  explicit TContourShape(const std::vector<TContour>& Contours) : FContours(Contours) {}
  size_t Count() const override { return FContours.size(); }
  const TPointF* Piece(size_t I, size_t& N, TContour&) const override {
    N = FContours[I].size();
    return FContours[I].data();
  }

 private:
  const std::vector<TContour>& FContours;
};

// Fills the shape's pieces with Paint. The fourth byte of each pixel is kept. A large
// shape's rows are split into bands scanned on Threads threads (0: as many as the
// processor cores and the shape's size call for; a small shape takes one); the pixels are
// the same whatever the count. The shape's Piece is then called from those threads at once.
void FillShape(const TTarget& Target, const TShape& Shape, TFillRule Rule, const TPaint& Paint, bool AntiAlias,
               int32_t Threads = 0);
// Fills the contours (each implicitly closed).
void FillContours(const TTarget& Target, const std::vector<TContour>& Contours, TFillRule Rule, const TPaint& Paint,
                  bool AntiAlias);

// The coverage (0..1) of each pixel of the clip rectangle, row by row, without painting;
// for measuring shapes.
// Threads as for FillShape.
std::vector<float> Coverage(const TTarget& Target, const TShape& Shape, TFillRule Rule, bool AntiAlias,
                            int32_t Threads = 0);
std::vector<float> Coverage(const TTarget& Target, const std::vector<TContour>& Contours, TFillRule Rule,
                            bool AntiAlias);
// The box of every point of every piece (NaN coordinates ignored); false when there is
// none.
bool ShapeBounds(const TShape& Shape, double& Left, double& Top, double& Right, double& Bottom);

// ---- outlines of shapes, in the coordinates given (no pixel offset applied)

// The ellipse inscribed in the box as a polygon of the same area and centre, its vertices
// within a tenth of a pixel of the curve (16 to 4096 of them).
TContour EllipseContour(double Left, double Top, double Width, double Height);
// Points along the arc of the ellipse inscribed in the box from StartDeg sweeping
// SweepDeg (degrees, clockwise on screen with y downwards, angles measured on the
// ellipse as seen from its centre). Appended to Out. Sweeps are limited to one turn.
void AppendArc(TContour& Out, double Left, double Top, double Width, double Height, double StartDeg, double SweepDeg);

// The pen of a stroke: width in the contour's units, joins, and a dash pattern in units of
// the width (empty: solid).
enum TLineJoin : uint8_t { ljMiter, ljBevel, ljRound, ljMiterClipped };
struct TStroke {
  double Width = 1;
  TLineJoin Join = ljMiter;
  std::vector<double> Dashes;
  // With HasClip, dashes are made only where the path runs inside the box (in the
  // contour's coordinates, widened by the pen); elsewhere the pattern only advances, so a
  // path of any length costs what its visible part holds. Without a clip a path of more
  // than 100,000 dashes is drawn solid.
  bool HasClip = false;
  double ClipLeft = 0, ClipTop = 0, ClipRight = 0, ClipBottom = 0;
};
// A 2 x 3 transform: x' = M11 x + M21 y + Dx, y' = M12 x + M22 y + Dy.
struct TMatrix {
  double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
  TPointF Apply(TPointF P) const { return {M11 * P.X + M21 * P.Y + Dx, M12 * P.X + M22 * P.Y + Dy}; }
  bool IsIdentity() const { return M11 == 1 && M12 == 0 && M21 == 0 && M22 == 1 && Dx == 0 && Dy == 0; }
};
// A then B (points go through A first).
TMatrix Multiply(const TMatrix& A, const TMatrix& B);

// The outline of a stroked polyline (Closed joins the last point to the first) as a shape
// to fill with the winding rule: one piece per segment and join, each oriented the same
// way so that their union is filled (the join where a path runs straight on is empty). Flat caps. The pieces are made from the points as the
// scan needs them; only a dashed pen keeps the dashes' points.
class TStrokeShape final : public TShape {
 public:
  // Points are taken over (a caller done with them moves them in: no copy of a long path).
  TStrokeShape(TContour Points, bool Closed, const TStroke& Pen);
  // The same from integer points, which must outlive the shape: a solid pen on points
  // without repeats reads them in place.
  TStrokeShape(const std::vector<TIEPoint>& Points, bool Closed, const TStroke& Pen);
  // Every point of every piece then goes through M and moves by (AddX, AddY).
  void SetTransform(const TMatrix& M, double AddX, double AddY);
  // A further piece (a cap), taken through the transform like the others.
  void AddPiece(TContour C);
  size_t Count() const override { return FCount + FExtra.size(); }
  const TPointF* Piece(size_t I, size_t& N, TContour& Scratch) const override;

 private:
  // One polyline stroked solid: points [First, First + Count) of FPoints.
  struct TRun {
    size_t First, Count, FirstPiece;
    bool Closed;
  };
  void Init(TContour Points, bool Closed, const TStroke& Pen);
  void SetPen(const TStroke& Pen);
  void AddRun(size_t First, bool Closed);
  std::vector<TPointF> FPoints;
  const TIEPoint* FInts = nullptr;  // the points read in place, else FPoints
  size_t FIntCount = 0;
  std::vector<TRun> FRuns;
  std::vector<TPointF> FRound;  // cosine and sine of each vertex of a round join
  std::vector<TContour> FExtra;
  double FHw = 0.5;
  TLineJoin FJoin = ljMiter;
  TMatrix FM;
  double FAddX = 0, FAddY = 0;
  bool FTransform = false;
  size_t FCount = 0;
  uint64_t FId = 0;  // this shape among those made, for the normals remembered per thread
};

}  // namespace IERaster
