// The image library's processing component. A TImagingProc works on one image: its own
// empty bitmap, a borrowed TIEBitmap, a platform bitmap it wraps or the bitmap of an image
// view. Every operation runs through one frame: prepare the bitmap in an accepted pixel
// format, save an undo snapshot, narrow the work to the view's selection (a copy of the
// mask's box, written back through the mask afterwards), run the kernel with progress,
// refresh the attached target and report the end of work. The component keeps undo and
// redo lists of snapshots of images, selections, vector objects and layers.
// A component is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IEOrientation.h"
#include "imaging/core/proc/IEAnalysis.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEDibExport.h"
#include "imaging/core/proc/IELocalFilters.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/proc/IEView.h"
#include "imaging/core/util/IEProgress.h"
#include "platform/FontStyles.h"

class TIETransitionEffects;
enum TIETransitionType : uint8_t;
enum TIETransitionTiming : uint8_t;
// A font for the processor's text: face name, size in points (negative: pixels), colour,
// styles. The text drawing turns it into a platform font.
struct TIEFont {
  std::string Name = "DejaVu Sans";
  int32_t Size = 12;
  TColor Color = 0;
  TFontStyles Style = 0;
};

enum TIEUndoSource : uint8_t {
  ieuUnknown, ieuImage, ieuSelection, ieuObject, ieuLayer, ieuFullLayer, ieuObjectsAndLayers
};

enum TIEChannel : uint8_t { iecRed, iecGreen, iecBlue };
enum TIEThreshMode : uint8_t { ietMean, ietMedian, ietMeanMinMax };
// A set of channels, bit n = TIEChannel n.
using TIEChannels = uint8_t;
constexpr TIEChannels IECH(TIEChannel c) { return TIEChannels(1u << c); }

enum TPRPreviewsParam : uint8_t { prppDefaultLockPreview, prppShowResetButton, prppHardReset, prppResetSelectedTab };
using TPRPreviewsParams = uint8_t;  // bit n = TPRPreviewsParam n

// What an undo or redo entry holds: an image snapshot or a stream (selection, objects,
// layers).
struct TIEUndoObject {
  std::unique_ptr<TIEBitmap> Bitmap;
  std::unique_ptr<TMemoryStream> Stream;
};

using TIENotifyEvent = std::function<void(TObject* Sender)>;
using TIESaveUndoEvent = std::function<void(TObject* Sender, TIEUndoSource Source)>;
// Called before a restore; setting bHandled leaves the restore to the callee.
using TIEOnUndoRedoEvent = std::function<void(TObject* Sender, bool bIsUndo, TIEUndoSource Source,
                                              TIEUndoObject* UndoObj, int32_t iIndex, bool& bHandled)>;

// The corners of a picture drawn in perspective: 0 top-left, 1 top-right, 2 bottom-right,
// 3 bottom-left.
struct TIEQuadCoords {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  friend bool operator==(const TIEQuadCoords&, const TIEQuadCoords&) = default;
};

class TImagingProc : public TObject {
 public:
  // AutoUndo is on when an owner is given.
  explicit TImagingProc(TObject* Owner = nullptr);
  // A processor over Bitmap (not owned), AutoUndo off.
  static std::unique_ptr<TImagingProc> CreateFromBitmap(TIEBitmap* Bitmap);
  static std::unique_ptr<TImagingProc> CreateFromBitmap(TBitmap* Bitmap);
  ~TImagingProc() override;

  // ---- attachment
  TIEView* AttachedImaging() const { return fImagingView; }
  void SetAttachedImaging(TIEView* View);
  TIEBitmap* AttachedIEBitmap() const { return fIEBitmap; }
  void SetAttachedIEBitmap(TIEBitmap* Value);
  TBitmap* AttachedBitmap() const { return fBitmap; }
  void SetAttachedBitmap(TBitmap* Value);
  // Called by the attached view when its bitmap changes or it goes away.
  void BitmapChangeHandler(TObject* Sender, bool Destroying);
  // Removal notification: Component is going away.
  void Notification(TObject* Component);

  // ---- properties
  bool AutoUndo = false;
  bool AutoConvertFormat = true;
  TColor GetBackground();
  void SetBackground(TColor Value);
  TPRPreviewsParams PreviewsParams() const { return fPreviewsParams; }
  void SetPreviewsParams(TPRPreviewsParams Value) { fPreviewsParams = Value; }
  bool PreviewFontEnabled = false;
  std::string FiltersInitialDir;
  static std::string ImagingVersion() { return "5.2.0"; }
  TIELocation UndoLocation = ieFile;
  int32_t UndoLimit = 1;
  int32_t fMViewIndex = 0;
  TIEProgressEvent OnProgress;
  TIENotifyEvent OnFinishWork;
  TIESaveUndoEvent OnSaveUndo;
  TIEOnUndoRedoEvent OnUndoRedoEvent;
  int32_t GetDPIX();
  int32_t GetDPIY();

  // ---- the operation frame
  bool PrepareBitmap(TIEPixelFormatSet AllowedFormats);
  // The processing rectangle (half-open) and the view's selection; false without an
  // active selection of a full view.
  bool GetReSel(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, std::vector<TIEPoint>& PolySel,
                int32_t& PolySelCount, TIEMask*& Mask);
  bool BeginImageProcessing(TIEPixelFormatSet AllowedFormats, int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2,
                            const std::string& OpName, TIEBitmap*& ProcBitmap, TIEMask*& Mask);
  void EndImageProcessing(TIEBitmap* ProcBitmap, TIEMask* Mask);
  bool BeginImageAnalysis(TIEPixelFormatSet AllowedFormats, int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2,
                          TIEBitmap*& ProcBitmap, TIEMask*& Mask);
  void EndImageAnalysis(TIEBitmap* ProcBitmap);
  void Update();
  virtual void DoFinishWork();
  // Set when an operation was refused and left the picture as it was: its frame refused the
  // picture, or a parameter that is no number or a size past the image limits made it stop.
  // Like an error code it stays set until the caller clears it: clear it before the calls
  // whose outcome matters. (A parameter that only makes an operation change nothing, such
  // as the current size or a zero amount, is no refusal.)
  bool Refused() const { return fRefused; }
  void ClearRefused() { fRefused = false; }
  void CheckLegacyBitmap(TIEPixelFormat PixelFormat);

  // ---- undo and redo (positions of UndoAt/RedoAt and the captions count from the newest
  // entry, those of UndoPeekAt/RedoPeekAt from the oldest)
  bool CanUndo() const { return !fUndo.empty(); }
  bool CanRedo() const { return !fRedo.empty(); }
  int32_t UndoCount() const { return int32_t(fUndo.size()); }
  int32_t RedoCount() const { return int32_t(fRedo.size()); }
  std::string UndoCaptions(int32_t Index) const;
  void SetUndoCaptions(int32_t Index, const std::string& Value);
  std::string RedoCaptions(int32_t Index) const;
  void SetRedoCaptions(int32_t Index, const std::string& Value);
  // The integer saved with an entry (fMViewIndex at the time), -1 outside the list.
  int32_t UndoTag(int32_t Index) const;
  int32_t RedoTag(int32_t Index) const;
  virtual void SaveUndo(TIEUndoSource Source = ieuImage);
  virtual void SaveUndoCaptioned(const std::string& Caption, TIEUndoSource Source = ieuImage);
  virtual void ClearUndo();
  virtual void ClearAllUndo();
  void ClearUndoAt(int32_t Position);
  virtual void Undo(bool AutoRedo = false) { UndoAt(0, AutoRedo); }
  virtual void UndoAt(int32_t Position, bool AutoRedo = false);
  void UndoRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  TIEUndoSource UndoPeekAt(int32_t Position) const;
  virtual void SaveRedo(TIEUndoSource Source = ieuImage);
  virtual void SaveRedoCaptioned(const std::string& Caption, TIEUndoSource Source = ieuImage);
  virtual void ClearAllRedo();
  virtual void ClearRedo();
  virtual void Redo() { RedoAt(0); }
  virtual void RedoAt(int32_t Position);
  TIEUndoSource RedoPeekAt(int32_t Position) const;

  // ---- channel extraction (whole image, no selection, no undo; new ie24RGB bitmaps)
  std::unique_ptr<TIEBitmap> GetRGBChannel(TIEChannel ch);
  // 1 saturation, 2 value, anything else hue.
  std::unique_ptr<TIEBitmap> GetHSVChannel(int32_t ch);
  void GetRGBChannelAll(TIEBitmap* BitmapR, TIEBitmap* BitmapG, TIEBitmap* BitmapB);
  void GetHSVChannelAll(TIEBitmap* BitmapH, TIEBitmap* BitmapS, TIEBitmap* BitmapV);

  // ---- fill, dots, isolated pixels, density histogram
  void Fill(const TRGB& FillColor);
  void Fill(TColor FillColor) { Fill(ColorToTRGB(FillColor)); }
  void PaintMark(int32_t Frequency, const TRGB& Color);
  void RemoveIsolatedPixels(int32_t NoiseColor, int32_t PixelsCount);
  // VertHist gets one entry per row of the area, HorizHist one per column.
  void CalcDensityHistogram(std::vector<int32_t>& VertHist, std::vector<int32_t>& HorizHist, int32_t norm_vert,
                            int32_t norm_horiz);

  // ---- comparison and gamma
  // Per channel PSNR, MSE, RMSE, PAE and MAE (minimum and maximum over the channels);
  // false when the images differ, or are not two ie24RGB images of one size (then the
  // arguments are left untouched).
  bool ComputeImageEquality(TIEBitmap* SecondImage, double& psnr_min, double& psnr_max, double& mse_min,
                            double& mse_max, double& rmse_min, double& rmse_max, double& pae_min, double& pae_max,
                            double& mae_min, double& mae_max);
  // 1 for equal gray levels, 0 for black against white (and for no common area).
  double CompareWith(TIEBitmap* SecondImage, TIEBitmap* DiffBitmap);
  // Gamma must be a positive finite number, else nothing changes.
  void GammaCorrect(double Gamma, TIEChannels Channel);

  // ---- transition frames and text (proc/ImagingProcTransition.cpp)
  // The two pictures of a transition fitted to iWidth x iHeight (negative: the start
  // picture's size, each side raised to the end picture's except for pan-zoom) on
  // BackgroundColor (-1: Background), then prepared for CreateTransitionBitmap.
  void PrepareTransitionBitmaps(TBitmap* StartBitmap, TBitmap* EndBitmap, TIETransitionType Effect, int32_t iWidth,
                                int32_t iHeight, TColor BackgroundColor = TColor(-1),
                                TResampleFilter ResamplingFilter = TResampleFilter(0));
  void PrepareTransitionBitmapsEx(TBitmap* StartBitmap, TBitmap* EndBitmap, TIETransitionType Effect,
                                  const TIERect& StartRect, const TIERect& EndRect, bool RectMaintainAspectRatio,
                                  int32_t iWidth, int32_t iHeight, bool bStretchSmall, TColor BackgroundColor,
                                  TResampleFilter ResamplingFilter, TIETransitionTiming Timing);
  // The frame at TransitionProgress percent; raises "Transition has not been prepared!"
  // before any preparation.
  void CreateTransitionBitmap(float TransitionProgress, TBitmap* DestBitmap);
  // The engine (null before the first preparation).
  TIETransitionEffects* TransitionEffects() const { return fTransitionEffects.get(); }
  // A line of UTF-8 text at (X, Y) (or -901 margin, -902 centred, -903 far side less the
  // margin, -904 far side), turned by Angle degrees, with AFont's face (null: the stock
  // font) and colour.
  void TextOut(int32_t X, int32_t Y, const std::string& sText, const TIEFont* AFont, int32_t Angle, bool bAntiAlias);
  void TextOutByFontName(int32_t X, int32_t Y, const std::string& sText, const std::string& sFontName,
                         int32_t iFontSize, TColor cFontColor, TFontStyles Style, int32_t Angle, bool bAntiAlias);

  // ---- geometry
  // Mirrors the image and its alpha channel.
  void Flip(TFlipDir Dir);
  // Changes the canvas size without scaling: the old picture placed by the alignments, the
  // new area the Background colour (alpha FillAlpha; an alpha channel is made for
  // FillAlpha < 255). Sizes must be positive; an unchanged size does nothing.
  void ImageResize(int32_t NewWidth, int32_t NewHeight, TIEHAlign HorizAlign = iehLeft, TIEVAlign VertAlign = ievTop,
                   int32_t FillAlpha = 255);
  // Resamples the image to the size ComputeResampleSize makes of the request (-1 keeps the
  // aspect from the other side, 0 the source side). Nothing happens, and nothing is
  // reported, when that is the current size; otherwise the end of work is reported twice
  // (by ResampleTo and by Resample).
  void Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType = rfNone,
                bool bMaintainAspectRatio = false);
  // Resamples the image into Target (allocated at the computed size in the image's format);
  // false, with no report, when there is no image, no size or no storage for Target.
  bool ResampleTo(TIEBitmap* Target, int32_t TargetWidth, int32_t TargetHeight, TResampleFilter FilterType = rfNone,
                  bool bMaintainAspectRatio = false);

  // ---- rotation, crops and canvas geometry (ImagingProcCrop.cpp)
  // Turns the image (any format) by Angle degrees, counter-clockwise on the screen, with the
  // bitmap's RotateEx; BackgroundColor -1 is the component's Background. An angle of 0 or
  // one that is no usable number does nothing.
  void Rotate(double Angle, TIEAntialiasMode AntiAliasMode = ierFast, TColor BackgroundColor = TColor(-1));
  // Keeps the inclusive rectangle, clipped to the image; a rectangle that misses the image
  // or covers all of it does nothing and records nothing.
  void Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Left, Top, Right and Bottom taken as inclusive coordinates.
  void CropRect(const TIERect& Rect);
  // The content's inclusive rectangle by border colour (every channel within Tolerance);
  // (0, 0, -1, -1) when there is no image. An image that is all background gives
  // (0, 0, 0, Height - 1).
  TIERect AutoCrop(int32_t Tolerance, const TRGB& Background, bool DoCrop = true);
  TIERect AutoCrop(int32_t Tolerance, TColor Background, bool DoCrop = true);
  // By the brightness levels of rows and columns against their means; (0, 0, -1, -1) for a
  // BorderRate that is not a positive number.
  TIERect AutoCrop2(double BorderRate, bool DoCrop = true);
  // Crops to GetOpaqueBounds without undo; a fully transparent image stays as it is.
  void CropTransparentBorder();
  // Rotate, then the centred largest rectangle that the turned picture fills.
  void RotateAndCrop(double Angle, TIEAntialiasMode AntiAliasMode = ierFast);
  // columns x rows copies of the image; sizes beyond the per-image limit do nothing.
  void MakeTile(int32_t columns, int32_t rows);
  // The image above its mirror image, whose alpha fades downwards.
  void Reflection(int32_t minAlpha, int32_t maxAlpha, int32_t percentage);
  // Transparent rounded corners.
  void RoundImage(int32_t RoundWidth, int32_t RoundHeight);
  // Per channel the source at the radius scaled by A d^3 + B d^2 + C d + D (d relative to
  // half the shorter side); coefficients that are no numbers change nothing.
  void RadialStretch(double ARed, double BRed, double CRed, double DRed, double AGreen, double BGreen, double CGreen,
                     double DGreen, double ABlue, double BBlue, double CBlue, double DBlue);

  // ---- lens, wave and hidden data (ImagingProcDistort.cpp)
  // A refracting elliptical lens over the rectangle; nothing for |Refraction| < 1.
  void Lens(int32_t cx, int32_t cy, int32_t Width, int32_t Height, double Refraction);
  // Concentric ripples (phase in degrees); nothing for amplitude or wavelength 0.
  void Wave(int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective);
  // Stores count bytes (count -1: the record of nothing stored) in the least significant
  // bits of the ie24RGB image, cut at its end; returns count (0 when refused or count < -1).
  int32_t WriteHiddenData(const char* data, int32_t count);
  int32_t WriteHiddenText(const std::string& text);
  // The stored length (0 without a valid header); at most maxlen bytes go to data.
  int32_t ReadHiddenData(char* data, int32_t maxlen);
  // The stored text, no longer than the image can hold.
  std::string ReadHiddenText();
  void ClearHiddenText();
  // W * H * 3 div 8 - 8 bytes; 0 when refused.
  int32_t GetHiddenDataSpace();

  // ---- projection (ImagingProcPerspective.cpp)
  // Source drawn into the quadrilateral (corners top-left, top-right, bottom-right,
  // bottom-left); alphaMin and alphaMax both >= 0 fade it from top to bottom.
  void PerspectiveDraw(TIEBitmap* Source, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       int32_t x3, int32_t y3, int32_t alphaMin, int32_t alphaMax, bool mergeAlpha);
  // Source fitted into destWidth x destHeight (or scaled), turned about its centre by
  // rotateX and rotateY degrees, seen with the perspective depth and drawn around the
  // centre; with both specular alphas >= 0 a fading mirror image below. Returns the quad.
  TIEQuadCoords ProjectDraw(TIEBitmap* Source, int32_t centerDestX, int32_t centerDestY, int32_t destWidth,
                            int32_t destHeight, double depth, int32_t translateX, int32_t translateY, double rotateX,
                            double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax, bool mergeAlpha);
  TIEQuadCoords ProjectDraw(TIEBitmap* Source, int32_t centerDestX, int32_t centerDestY, double scale, double depth,
                            int32_t translateX, int32_t translateY, double rotateX, double rotateY,
                            int32_t specularAlphaMin, int32_t specularAlphaMax, bool mergeAlpha);

  // ---- clipboard and selection editing (the clipboard is opened with retries and
  // closed again on every path; a clipboard that cannot be opened makes the copies return
  // false and the pastes do nothing). Formats read, in this order: the raw bitmap format
  // (with its alpha channel), "PNG", a packed DIB, an enhanced metafile.
  // The whole image as a DIB, and with UseInternalFormat also in the raw format; false when
  // the DIB could not be made or was refused.
  bool CopyToClipboard(bool UseInternalFormat = false);
  // One of the readable formats is on the clipboard.
  bool IsClipboardAvailable();
  // Replaces the image with the first readable format present.
  void PasteFromClipboard();
  // Pastes unscaled with the top-left corner at (x1, y1) (screen coordinates for a view
  // whose selections are kept so); with MergeAlpha a raw image's alpha limits the paste.
  void PointPasteFromClip(int32_t x1, int32_t y1, bool MergeAlpha = false);
  // Scales the clipboard image to the selection's box; a raw image goes in under the
  // selection (and its alpha with MergeAlpha), a DIB fills the whole box. Without a
  // selection: PasteFromClipboard.
  void SelPasteFromClipStretch(bool MergeAlpha = false);
  // As SelPasteFromClipStretch, fitted into the box's top-left corner with
  // MaintainAspectRatio; a DIB goes in under the selection too.
  void SelPasteFromClip(bool MergeAlpha = false, bool MaintainAspectRatio = false);
  // The selection (unselected pixels of its box in Background) as a DIB, and in the raw
  // format; without a selection CopyToClipboard.
  bool SelCopyToClip(bool UseInternalFormat = false);
  // SelCopyToClip, then the selection becomes Background (and alpha 0 with CutAlpha);
  // false, with nothing changed, without a selection.
  bool SelCutToClip(bool UseInternalFormat = false, bool CutAlpha = false);
  // The whole image, or the selected pixels, become Background.
  void Clear();
  void ClearSel();
  // The image becomes the selection's box (unselected pixels in Background, alpha kept
  // where selected; an alpha channel that ends fully opaque is dropped), or with
  // TransparencyOnly keeps its size and takes the selection as its alpha channel.
  void CropSel(bool TransparencyOnly = false);

  // ---- tone and colour (ImagingProcBalance.cpp, ImagingProcTone.cpp, ImagingProcEnhance.cpp)
  // Channel gains: a channel that offers no divisor (all zero for the gray world, constant
  // for the gain and offset stretch) keeps its values.
  void WhiteBalance_coef(double Red, double Green, double Blue);
  void WhiteBalance_GrayWorld();
  void WhiteBalance_WhiteAt(int32_t WhiteX, int32_t WhiteY);
  void WhiteBalance_AutoWhite();
  void AdjustGainOffset();
  void AdjustTemperature(int32_t Temperature);
  void SetTransparentColors(const TRGB& MinColor, const TRGB& MaxColor, int32_t Alpha);
  void CastColor(int32_t x, int32_t y, const TRGB& NewColor, int32_t Tolerance);
  void CastAlpha(int32_t x, int32_t y, int32_t NewAlpha, int32_t Tolerance);
  void Colorize(int32_t Hue, int32_t Saturation, double Luminosity);
  // Gray levels without an entry in Map keep their colour.
  void MapGrayToColor(const std::vector<TRGB>& Map);
  void ShiftChannel(int32_t OffsetX, int32_t OffsetY, TIEChannel Channel, int32_t FillValue);
  // Three letters (B, G, R or 0, any case) name the sources of blue, green and red; a shorter
  // text changes nothing and another letter leaves its channel as it is.
  void DisposeChannels(const std::string& NewDispo);
  void Intensity(int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB, bool DoRed, bool DoGreen,
                 bool DoBlue);
  void Contrast3(int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen, bool DoBlue);
  void AdjustSaturation(int32_t Amount);
  void AdjustTint(int32_t Amount);
  void AdjustTint(int32_t Amount, const TRGB& FixedColorStart, const TRGB& FixedColorEnd);
  void AdjustTint(int32_t Amount, const TIEPoint& FixedColorPos);
  void AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast, int32_t Saturation);
  // Histogram equalisation of the 8-bit HSV value (and saturation); amounts must be finite.
  void Contrast2(double Amount);
  void AdjustLumSatHistogram(double Saturation, double Luminance);
  void AutoImaginghance1(int32_t SubsampledSize = 100, int32_t Slope = 45, int32_t Cut = 100, int32_t Neighbour = 2);
  void AutoImaginghance2(int32_t ScaleCount = 3, int32_t ScaleCurve = 2, double Variance = 1.2,
                         int32_t ScaleHigh = 80, bool Luminance = false);
  void AutoImaginghance3(double Gamma = 1.5, int32_t Saturation = 120);

  // ---- pen painting
  void PaintPenMarker(int32_t x, int32_t y, int32_t Width, TColor Color, TColor BackgroundColor, int32_t Tolerance);

  // ---- histograms, statistics and equalisation
  // 256 items of the selection's rectangle under its mask (ie24RGB).
  void GetHistogram(THistogramItem* Hist);
  // ComputeHistogram of the selection (ie8g, ie16g or ie24RGB); empty when refused.
  TIEHistogram GetHistogram();
  // Distinct colours of the rectangle: 2 for ie1g, 0 for formats other than ie24RGB.
  int32_t CalcImageNumColors();
  // A representative palette of MaxCol entries (at most Palette.size()).
  void CalcImagePalette(std::vector<TRGB>& Palette, int32_t MaxCol);
  TRGB CalcAverageRGB();
  // The mean of the three channels' standard deviations; a channel whose samples are all 0
  // has the mean 0.
  double CalcStdDev();
  void HistEqualize(const TRGB& LoThresh, const TRGB& HiThresh);
  void HistAutoEqualize();

  // ---- colour reduction and black and white
  // Fewer than 3 colours: 1 bit; up to 256 with ieDithering an ie8p image by error
  // diffusion; up to 1024 a reduction in place; more changes nothing (the end of work is
  // still reported).
  void ConvertTo(int32_t NumColors, TIEDitherMethod DitherMethod = ieThreshold);
  // As ConvertTo, the palette written to Palette (grown to NumColors when shorter).
  void ConvertToPalette(int32_t NumColors, std::vector<TRGB>& Palette, TIEDitherMethod DitherMethod = ieThreshold);
  void ConvertToBWOrdered();
  void ConvertToBWThreshold(int32_t Threshold = -1);
  // Only an ie1g image becomes ie24RGB; anything else is left alone and nothing reported.
  void ConvertTo24Bit();
  void ConvertToBW_FloydSteinberg();
  // WinSize below 2 names an empty window: nothing changes.
  void ConvertToBWLocalThreshold(int32_t WinSize = 15, TIEThreshMode Mode = ietMean, int32_t Offset = 0);

  // ---- 1-bit noise and morphology (WindowSize: the radius of the square window)
  void RemoveNoise(int32_t Iterations, bool InvertImage);
  void Maximum(int32_t WindowSize);
  void Minimum(int32_t WindowSize);
  void Opening(int32_t WindowSize);
  void Closing(int32_t WindowSize);

  // ---- per-pixel colour adjustments (ie24RGB unless noted)
  // Offsets: hue in degrees, saturation and lightness in percent.
  void HSLvar(int32_t oHue, int32_t oSat, int32_t oLum);
  // Offsets on the integer HSV (hue in degrees, saturation and value in 0..99).
  void HSVvar(int32_t oHue, int32_t oSat, int32_t oVal);
  void ConvertToGray();
  void ConvertToSepia(int32_t Depth);
  // Any pixel format; a paletted image inverts its palette.
  void Negative();
  void IntensityRGBAll(int32_t r, int32_t g, int32_t b);
  // Around the whole image's average colour; a value that is no finite number changes nothing.
  void Contrast(double vv);
  // pcf percent of the image, the rest DBitmap scaled to the rectangle (pcf clamped to
  // 0..100); an empty DBitmap changes nothing.
  void MergeIEBitmap(TIEBitmap* DBitmap, int32_t pcf);
  void Merge(TBitmap* DBitmap, int32_t pcf);
  void Threshold(const TRGB& DownLimit, const TRGB& UpLimit, const TRGB& DownVal, const TRGB& UpVal);
  void Threshold2(int32_t LoThreshold, int32_t HiThreshold, bool Red, bool Green, bool Blue);
  void CastColorRange(const TRGB& BeginColor, const TRGB& EndColor, const TRGB& CastColor);
  // The number of pixels in the range (0 when refused).
  int32_t MatchHSVRange(int32_t HueBegin, int32_t HueEnd, int32_t SatBegin, int32_t SatEnd, int32_t ValBegin,
                        int32_t ValEnd, bool ColorizeMatched, const TRGB& MatchColor, bool ColorizeNonMatched,
                        const TRGB& NonMatchColor);
  // Nothing when LampX or LampY is 0.
  void BumpMapping(int32_t LightX, int32_t LightY, int32_t LampX, int32_t LampY, int32_t pcf, const TRGB& Color);

  // ---- linear filters (ie24RGB)
  // Kernel: KernelWidth x KernelHeight coefficients row by row from the top, both sizes
  // odd; an even, non-positive or short kernel, or a Factor that is no finite number,
  // changes nothing. Factor 0 still saves the undo snapshot and reports the end of work.
  void Convolve(const std::vector<double>& Kernel, int32_t KernelWidth, int32_t KernelHeight, double Factor);
  void ApplyFilter(const TGraphFilter& Filter);
  // False, with nothing done, for an index outside the preset list.
  bool ApplyFilterPreset(int32_t Index);
  // The integer Gaussian of ie8g or ie24RGB images; a radius that is not positive changes
  // nothing (the frame still runs).
  void Blur(double radius);
  // A drop shadow from the alpha channel, with AdaptSize on a canvas grown by the shadow's
  // margin; Intensity 0..100 (100: the blurred alpha as it is, 0: a third of it).
  void AddSoftShadow(double radius, int32_t OffSetX, int32_t OffSetY, bool AdaptSize, TColor ShadowColor,
                     int32_t Intensity);
  void AddInnerShadow(double radius, int32_t OffSetX, int32_t OffSetY, TColor ShadowColor);

  // ---- local-statistics filters (ie24RGB)
  // A window of fewer than two pixels or with a negative side is refused: nothing happens.
  void MedianFilter(int32_t WindowX, int32_t WindowY, int32_t Brightness, int32_t Contrast, int32_t Multiplier,
                    int32_t Threshold, TIEMedFilType MedianOp);
  void WallisFilter(int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev, int32_t InGain, int32_t Edge,
                    int32_t Limit, bool Thresholding);

  // ---- directional blur (ie8g, ie24RGB, with the alpha channel)
  // Each pixel takes a half-Gaussian (sigma in taps) weighted sum of the 2 radius + 1 (at
  // least 3) pixels trailing it towards angle degrees; sigma < 1 changes nothing, an angle
  // that is no finite number is refused.
  void MotionBlur(double angle, int32_t radius, int32_t sigma);

  // ---- noise
  // The rectangle becomes Gaussian noise of mean and stdDev (in units of full scale) from
  // the processor's own generator (ie1g, ie8g, ie24RGB); values that are no finite number
  // change nothing.
  void Random(double mean, double stdDev);
  // Restarts the processor's generator: the same seed gives the same noise.
  void SetRandomSeed(uint64_t Seed) { fRandom.seed(Seed); }

  // ---- edges, skew, sharpening, measures, objects, scrambling (ImagingProcAnalysis.cpp)
  // The image becomes its ie1g Shen-Castan edge map (edges clear); parameters that
  // ShenCastanParamsValid refuses change nothing.
  void EdgeDetect_ShenCastan(double Ratio, double Smooth, int32_t WindowSize, int32_t ThinFactor, bool DoHysteresis);
  // The page's skew in degrees by the Hough search of its edges (ie1g, ie24RGB); 0 when
  // refused.
  double SkewDetection(int32_t ResampleWidth, int32_t AngleRange, double Precision, bool EdgeDetect);
  // Intensity / 10 times the difference from the mean of the Neighbourhood window.
  void Sharpen(int32_t Intensity, int32_t Neighbourhood);
  // Radius, Amount and Threshold must be finite numbers, else nothing changes.
  void UnsharpMask(double Radius, double Amount, double Threshold);
  // Sharpening weighted by the blurred edge map; rate (the edge ratio) in 0..1.
  void AutoSharp(int32_t Intensity, double rate);
  void RemoveRedEyes();
  // 90 when the columns' density varies more than the rows', else 0 (also for formats
  // other than ie1g and ie24RGB).
  int32_t CalcOrientation();
  double SkewDetectionFine(double StartingAngle, double resolution, int32_t range, bool maxQuality);
  // The most frequent colour and its share in percent; -1 (Color unchanged) when refused.
  double GetDominantColor(TRGB& Color);
  // 1 minus the distance of the two images' histograms; 0 when refused.
  double CompareHistogramWith(TIEBitmap* SecondImage, TIECmpMode Mode, bool GrayScale);
  void EdgeDetect_Sobel();
  void Deinterlace(TIEDeinterlaceMode mode);
  // The objects' inclusive rectangles; empty when refused (Quality below 1 or a tracing
  // grid beyond the per-image limit).
  std::vector<TIERect> SeparateObjects(int32_t Quality, bool MergeCommonAreas);
  std::vector<TIERect> SeparateObjects(int32_t Quality, bool MergeCommonAreas, const TRGB& BackgroundColorBegin,
                                       const TRGB& BackgroundColorEnd);
  // Scrambles (restores) the pixel bytes and the alpha channel with the first 16 bytes of
  // Passkey; a shorter key is refused. The text forms derive the key with PassphraseToKey.
  void Encrypt(const std::vector<uint8_t>& Passkey, TIEEncryptionAlgorithm Algorithm);
  void Encrypt(const std::string& Passkey, TIEEncryptionAlgorithm Algorithm);
  void Decrypt(const std::vector<uint8_t>& Passkey, TIEEncryptionAlgorithm Algorithm);
  void Decrypt(const std::string& Passkey, TIEEncryptionAlgorithm Algorithm);

 protected:
  std::string Caption(const char* Format, ...) __attribute__((format(printf, 2, 3)));
  // Marks the running operation as refused (see Refused).
  void Refuse() { fRefused = true; }

 private:
  bool fRefused = false;
  struct TUndoEntry {
    TIEUndoObject Obj;
    TIEUndoSource Source = ieuUnknown;
    std::string Caption;
    int32_t Tag = 0;
    int32_t LayerInfo = -1;  // current layer of the full view when an image was saved
  };
  using TUndoList = std::vector<TUndoEntry>;
  // The snapshot of Source, or an entry without object when there is nothing to save.
  bool MakeSnapshot(TIEUndoSource Source, TUndoEntry& Entry, bool& Saved);
  void Append(TUndoList& List, TUndoEntry&& Entry);
  void Restore(TUndoList& List, int32_t Position, bool IsUndo, bool AutoRedo);
  void RestoreLayers(TMemoryStream& Stream);
  void LeaveViewChangeList();
  void FreeOwnBitmap();
  TImagingView* FullView() const;
  TImagingVect* VectView() const;
  // The clipboard part of the selection copies (the clipboard open and emptied).
  bool PutSelectionOnClipboard(bool UseInternalFormat, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TIEMask* Mask);
  // The raw block of the clipboard as a bitmap; false when absent or unreadable.
  bool ClipboardRawBitmap(TIEBitmap& Bitmap);
  // The DIB of the clipboard as a bitmap in the image's pixel format; false when absent or
  // unreadable.
  bool ClipboardDibBitmap(TIEBitmap& Bitmap);
  // The selection pastes; Stretch: the box filled whatever the aspect, a DIB copied into
  // the whole box.
  void PasteIntoSelection(bool MergeAlpha, bool MaintainAspectRatio, bool Stretch, const char* UndoCaption);
  TIEQuadCoords ProjectQuad(TIEBitmap* Source, TIEBitmap* Dest, int32_t centerDestX, int32_t centerDestY, int32_t width,
                            int32_t height, double depth, int32_t translateX, int32_t translateY, double rotateX,
                            double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax, bool mergeAlpha);
  TIEBitmap* CopyOfBoxForAnalysis(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void ChannelBitmaps(TIEBitmap* const Out[3], bool Hsv, int32_t Which);
  void Scramble(const std::vector<uint8_t>& Passkey, TIEEncryptionAlgorithm Algorithm, bool Encrypting);
  std::vector<TIERect> FindObjects(int32_t Quality, bool MergeCommonAreas, const TRGB& Begin, const TRGB& End,
                                   bool UseRange);

  TIEView* fImagingView = nullptr;
  intptr_t fImagingViewBitmapChangeHandle = 0;
  TColor fBackground = 0;
  TPRPreviewsParams fPreviewsParams = (1u << prppShowResetButton) | (1u << prppHardReset);
  TIEBitmap* fIEBitmap = nullptr;
  bool fIEBitmapCreated = false;
  TBitmap* fBitmap = nullptr;
  TUndoList fUndo, fRedo;
  bool fLastSaved = false;  // the last SaveUndo/SaveRedo added an entry
  std::mt19937_64 fRandom{0x5EED};  // the noise generator, owned so threads never share one
  std::shared_ptr<TIETransitionEffects> fTransitionEffects;  // made by the first preparation
  std::shared_ptr<TIEBitmap> fFullImageBitmap;               // the pan-zoom picture
};

// The histogram of the rectangle X1..Min(X2, W) - 1, Y1..Min(Y2, H) - 1 of an ie8g, ie16g
// (65536 items) or ie24RGB bitmap, counting the pixels Mask has (all when Mask is null or
// empty; image coordinates). Other formats give all-zero items.
void ComputeHistogram(TIEBitmap* Bitmap, int32_t X1, int32_t Y1, TIEHistogram& Hist, TIEMask* Mask, int32_t Y2,
                      int32_t X2);

// Cleans a 1-bit image by kFill passes on a 3 x 3 window (the outer frame keeps its bits).
void KFillNoiseRemoval(TIEBitmap* Bitmap, bool CheckConnectivity, bool ExactFill, bool InvertImage, int32_t MaxWindow,
                       int32_t Iterations);

// Exactly the pixels Mask selects (its box, clipped to Bitmap) take Value (a colour for
// colour formats); an 8-bit mask blends by its level.
void FillUnderMask(TIEBitmap* Bitmap, TIEMask* Mask, double Value);

// Gray-level histogram of any pixel format (Hist: 256 entries, cleared first).
void CalcGrayHistogram(TIEBitmap* Bitmap, int32_t* Hist);

// The bit writer of the 1-bit threshold conversion: one output bit per source pixel,
// clear when the pixel's gray is below Threshold.
struct TIEThresholdBitWriter {
  uint8_t* Out;
  int32_t Threshold;
  int32_t Bit = 0;
  // Pixel: red << 16 | green << 8 | blue.
  void Put(uint32_t Pixel);
};

// The inclusive rectangle of the pixels with nonzero alpha; the whole image without an
// alpha channel, (Width, Height, -1, -1) when every pixel is transparent. The three
// integers are not read.
TIERect GetOpaqueBounds(TIEBitmap* Bitmap, int32_t = 0, int32_t = 0, int32_t = 0);

// Source (converted to 24 bits when needed) drawn into the quad of the ie24RGB Dest by the
// inverse projective mapping, clipped to Dest; a degenerate quad draws nothing. With
// alphaMin and alphaMax >= 0 the alpha ramps from the top (bottom) edge; mergeAlpha blends
// into the colours, otherwise colours are copied and Dest's alpha written.
void DrawQuad(TIEBitmap* Source, TIEBitmap* Dest, const TIEQuadCoords& Q, int32_t SourceAlphaLimit, bool mergeAlpha,
              int32_t alphaMax, int32_t alphaMin);
