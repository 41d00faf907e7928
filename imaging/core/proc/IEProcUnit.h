// What the processing unit sets up once per process: the 1-bit to 24-bit expansion table,
// the nine preset 3 x 3 filters with their names, the clipboard format of raw bitmaps; and
// the hooks through which the file-format layer lends the core its CMYK conversion and
// print log (the core cannot reach that layer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/core/bitmap/IEBitmap.h"

struct TGraphFilter {
  int32_t Values[3][3];
  int32_t Divisor;
};
static_assert(sizeof(TGraphFilter) == 40);

// Runs once however often it is called (also again after DoneImagingProcUnit).
void InitImagingProcUnit();
void DoneImagingProcUnit();
// Appends a preset; returns its index.
int32_t AddPresetFilter(const TGraphFilter& Filter, const std::string& Name);
// The translated name of built-in preset Index (0..8), empty for other indexes.
std::string PresetFilterName(int32_t Index);
int32_t PresetFilterCount();
// The preset at Index; false (Filter untouched) outside the list.
bool GetPresetFilter(int32_t Index, TGraphFilter& Filter, std::string* Name = nullptr);

// Entry b: the 8 pixels of byte b, most significant bit first, FF FF FF for a set bit.
extern uint8_t ExpandTable1To24[256][24];
// The clipboard format "IMAGING RAW FORMAT" (0 before start-up).
uint32_t IERawClipboardFormat();

// The keys under which the processing previews keep their settings: a preview's name, '_',
// the setting (a user filter's value at row r, column c is USERFILTER_VALUESrc). Index i is
// key i of TIEPreviewParamKey.
enum TIEPreviewParamKey : int32_t {
  iepkContrastContrast, iepkContrastBrightness, iepkHsvH, iepkHsvS, iepkHsvV, iepkHslH, iepkHslS, iepkHslL,
  iepkRgbR, iepkRgbG, iepkRgbB, iepkUserfilterValues00, iepkUserfilterValues01, iepkUserfilterValues02,
  iepkUserfilterValues10, iepkUserfilterValues11, iepkUserfilterValues12, iepkUserfilterValues20,
  iepkUserfilterValues21, iepkUserfilterValues22, iepkUserfilterDivisor, iepkEqualizationThresholddown,
  iepkEqualizationThresholdup, iepkEqualizationEqdown, iepkEqualizationEqup, iepkEqualizationEqualizebutton,
  iepkBumpmapLeft, iepkBumpmapTop, iepkBumpmapWidth, iepkBumpmapHeight, iepkBumpmapCol, iepkBumpmapSrc,
  iepkBumpmapAuto, iepkLensLeft, iepkLensTop, iepkLensWidth, iepkLensHeight, iepkLensRef, iepkLensAuto,
  iepkWaveAmplitude, iepkWaveWavelength, iepkWavePhase, iepkWaveReflect, iepkMorphFilter, iepkMorphWinsize,
  iepkRotateAngle, iepkGammacorrectionValue, iepkSharpenSharpen, iepkSharpenSize, iepkFftLeft, iepkFftTop,
  iepkFftRight, iepkFftBottom, iepkFftGrayscale, iepkResizePercent, iepkShadowRadius, iepkShadowOffset,
  iepkFlipHorz, iepkFlipVert, iepkCount
};
extern const char* const IEPreviewParamKeys[iepkCount];
// The index of Key among IEPreviewParamKeys (case ignored, as the settings lists compare
// names), -1 for another name.
int32_t IEPreviewParamKeyIndex(std::string_view Key);
// The direction keys of the previews: horizontal, vertical.
extern const char* const IEPreviewAxisKeys[2];

// ---- hooks set by the file-format layer's start-up
using TIECMYKToRGBHook = TRGB (*)(const TCMYK& c);
using TIEWritePrintLogHook = void (*)(const std::string& Text);
void IESetProcHooks(TIECMYKToRGBHook CMYKToRGB, TIEWritePrintLogHook WritePrintLog);
// Through the hook, else the plain formula.
TRGB IEProcCMYKToRGB(const TCMYK& c);
// Through the hook, else nothing.
void IEProcWritePrintLog(const std::string& Text);
