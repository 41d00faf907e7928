// The image library's process-wide settings: resampling filters, default resolution, gray
// coefficients, colour-reduction choice, unit names, text-control shortcuts and a few
// facts about the machine read once. Created on first use by GetIEGlobalSettings (once,
// even when several threads ask at the same moment) and destroyed by
// DestroySingletonInstance. Callers change fields before they start work; the library's
// worker threads only read them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/startup/IEDefs.h"
#include "platform/FontStyles.h"

enum TResampleFilter : uint8_t {
  rfNone, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear,
  rfFastLinear, rfBilinear, rfBicubic, rfProjectBW, rfProjectWB, rfWICNearestNeighbor, rfWICLinear,
  rfWICCubic, rfWICFant
};
enum TIEAntialiasMode : uint8_t { ierNone, ierFast, ierBilinear, ierBicubic };
enum TIEBackgroundStyle : uint8_t {
  iebsSolid, iebsHorizontal, iebsVertical, iebsFDiagonal, iebsBDiagonal, iebsCross, iebsDiagCross, iebsChessboard,
  iebsDiagonals, iebsCropped, iebsCropShadow, iebsGradient, iebsSoftShadow, iebsPhotoLike
};
enum TIEEXIFInteroperabilityIndexUsage : uint8_t { ieiiNone, ieiiApplyOnly, ieiiApplyAndReset };

enum TIEMemoShortCut : uint8_t {
  iesLEFTALIGN, iesCENTERALIGN, iesRIGHTALIGN, iesJUSTIFIED, iesCOPY, iesCUT, iesPASTE,
  iesFONTSELECT, iesBOLD, iesITALIC, iesUNDERLINE, iesBACKCOLORSELECT
};
// A shortcut: a virtual-key code combined with shift-state flags.
using TShortCut = uint16_t;
inline constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
using TIEMemoShortCuts = std::array<TShortCut, 12>;

enum TIEUnits : uint8_t {
  ieuPIXELS, ieuINCHES, ieuKM, ieuMETERS, ieuCENTIMETERS, ieuMILLIMETERS, ieuMICRONS,
  ieuNANOMETERS, ieuFEET, ieuYARDS, ieuMILES
};
using TIEMeasureUnits = std::array<std::string, 11>;


class TIEWordTransitionParams {
 public:
  std::string Word = "A";
  std::string FontName = "Arial";
  TFontStyles Style = fsBold;
  uint16_t Quality = 200;
};

// The pen of the selection grid, with the platform defaults.
struct TIEGridPen {
  TColor Color = 0;     // black
  int32_t Width = 1;
  uint8_t Style = 0;    // solid
  uint8_t Mode = 0;     // copy
};

// A row colour-space conversion, installed by the format layer.
using TIEConvertColorFunction = void (*)(const void* InputScanline, int32_t InputColorSpace, void* OutputScanline,
                                         int32_t OutputColorSpace, int32_t ImageWidth, void* IOParams);

class TIEImagingGlobalSettings {
 public:
  TIEImagingGlobalSettings();
  ~TIEImagingGlobalSettings();
  TIEImagingGlobalSettings(const TIEImagingGlobalSettings&) = delete;
  TIEImagingGlobalSettings& operator=(const TIEImagingGlobalSettings&) = delete;

  // Frees the singleton (if any); the next GetIEGlobalSettings creates a fresh one.
  static void DestroySingletonInstance();

  TMsgLanguage MsgLanguage() const { return fMsgLanguage; }
  // Stores the language; there is no component tree to notify here.
  void SetMsgLanguage(TMsgLanguage Value) { fMsgLanguage = Value; }

  // Gray level of a colour with the current coefficients (integer percentages).
  int32_t GrayOf(uint8_t R, uint8_t G, uint8_t B) const {
    return (R * RedToGrayCoef + G * GreenToGrayCoef + B * BlueToGrayCoef) / 100;
  }

  // Physical cores (GetCoresCount), -1 until first counted; atomic because the first
  // counts may come from several threads at once.
  std::atomic<int32_t> DefaultCoresCount{-1};
  TIEOpSys OpSys;
  bool UnicodeOS;
  TResampleFilter DefaultPreviewsZoomFilter = rfFastLinear;
  TResampleFilter DefaultResampleFilter = rfFastLinear;
  TIEAntialiasMode DefaultRotateAntiAlias = ierFast;
  std::function<void(void* Dialog)> DefDialogCenter;
  void* DefaultDialogFont = nullptr;
  int64_t DefMinFileSize = -1;
  bool AutoLocateOnDisk = true;
  bool AutoFragmentBitmap = true;
  bool UseGDIPlus = true;
  bool UseButtonGlyphsInDialogs = false;
  TIEBackgroundStyle PreviewImageBackgroundStyle = iebsSolid;
  TColor PreviewImageBackgroundColor = TColor(0xFF00000F);
  std::string PreviewAdditionalMultipageExts = "mpg,mpeg,wmv,avi";
  int32_t SystemColors;
  bool IsRemoteSession;
  int32_t SystemDPIX, SystemDPIY;
  int32_t DefaultDPIX = 300, DefaultDPIY = 300;
  bool MMX;
  int32_t EdgeX, EdgeY;
  int32_t BorderX, BorderY;
  int32_t VScrollWidth;
  int32_t HScrollHeight;
  int32_t MinZoomDisplayGrid = 400;
  TIEGridPen GridPen;
  TColor SelectionGridColor = 0xA0A0A0;
  std::string MViewExplorerThumbnailExts =
      "*.AVI;*.MPG;*.MPE;*.MPEG;*.WMV;*.ASF;*.IVF;*.WM;*.MP4;*.MOV;*.QT;*.RM;*.M2TS;*.MTS;*.MOD;";
  void* DefGIF_LZWDECOMPFUNC = nullptr;
  void* DefGIF_LZWCOMPFUNC = nullptr;
  void* DefTIFF_LZWDECOMPFUNC = nullptr;
  void* DefTIFF_LZWCOMPFUNC = nullptr;
  void* FileFormats = nullptr;  // created by the format registry
  bool UseCMYKProfile = true;
  bool UseDefaultFileExists = false;
  int32_t MaxImageEMFSize = 8000;
  std::string DefTempPath;
  // The row conversion every codec calls; a new settings object starts with the default
  // that the format layer named (IESetDefaultConvertColorFunction).
  TIEConvertColorFunction ConvertColorFunction = nullptr;
  bool EnableCMS = false;
  int32_t ColorReductionAlgorithm = -1;
  int32_t ColorReductionQuality = -1;
  int32_t ObjectsTIFFTag = 40101;
  bool UseRelativeStreams = false;
  TResampleFilter PanZoomQualityFilter = rfNone;
  int32_t RedToGrayCoef = 21, GreenToGrayCoef = 71, BlueToGrayCoef = 8;
  TIEEXIFInteroperabilityIndexUsage EXIFInteroperabilityIndexUsage = ieiiApplyAndReset;
  double PrintDialogMarginsIncrement = 0.01;
  double PrintDialogMarginsMinValue = 0;
  std::unique_ptr<TIEWordTransitionParams> WordTransitionParams;
  bool TransitionsDrawAlternative = false;
  bool ApplyColorProfileOnRendering = true;
  bool ReleaseTwainResources = false;
  bool ModelessSelectTwainSource = false;
  bool IsInsideTwain = false;
  std::string ColorDialogCustomColors;
  TIEMemoShortCuts MemoShortCuts;
  TIEMeasureUnits MeasureUnits;

 private:
  TMsgLanguage fMsgLanguage = msSystem;
};

// The singleton, created on first use.
TIEImagingGlobalSettings& GetIEGlobalSettings();

// Names the format layer's standard row conversion, which lives above this library: every
// settings object made afterwards starts with it, and one made before that still has no
// conversion gets it now, under the settings' lock. The format layer calls it while the
// program initialises, before any thread decodes, so decoders only ever read the hook.
void IESetDefaultConvertColorFunction(TIEConvertColorFunction Function);
