/*
 * Holds the process-wide state of image processing: a bit expansion table, a growable list of 3 x
 * 3 filters, a clipboard format number and two replaceable callbacks. One mutex guards the filter
 * list and the ready flag, while the format and the callbacks are atomics read without it.
 * InitImagingProcUnit has to run before the table or the built-in filters are used.
 * DoneImagingProcUnit frees only the list, after which a new start-up fills it again.
 */
#include "imaging/core/proc/IEProcUnit.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "framework/AsciiCase.h"
#include "framework/SysUtils.h"
#include "platform/Clipboard.h"

uint8_t ExpandTable1To24[256][24];

namespace {

struct TPreset {
  TGraphFilter Filter;
  std::string Name;
};

std::mutex gUnitLock;
bool gUnitReady = false;
// Created by the first preset added and freed by DoneImagingProcUnit; null counts as an empty
// list. Touch it only under gUnitLock.
std::vector<TPreset>* gPresets = nullptr;
std::atomic<uint32_t> gRawFormat{0};
std::atomic<TIECMYKToRGBHook> gCMYKHook{nullptr};
std::atomic<TIEWritePrintLogHook> gLogHook{nullptr};

// Filter i belongs to name i of BuiltInNames. The count 9 recurs in InitImagingProcUnit's loop
// and, as the bound 8, in PresetFilterName, so a new row changes all of them.
const TGraphFilter BuiltInFilters[9] = {
    {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0},        {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9},
    {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1},       {{{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, 1},
    {{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1},    {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1},
    {{{1, -2, 1}, {-2, 5, -2}, {1, -2, 1}}, 1},    {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10},
    {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16},
};
const char* const BuiltInNames[9] = {"None",        "Blur",        "Edges",      "Emboss",    "High Pass 1",
                                     "High Pass 2", "High Pass 3", "Low Pass 1", "Low Pass 2"};

void BuildExpandTable() {
  for (int b = 0; b < 256; ++b)
    for (int i = 0; i < 8; ++i) {
      // For b = 0xA0 bits 7 and 5 are set, so pixels 0 and 2 (bytes 0-2 and 6-8) become FF and the
      // rest 00.
      const uint8_t v = (b & (0x80 >> i)) ? 0xFF : 0x00;
      ExpandTable1To24[b][i * 3] = ExpandTable1To24[b][i * 3 + 1] = ExpandTable1To24[b][i * 3 + 2] = v;
    }
}

// The caller holds gUnitLock. The mutex is not recursive, so InitImagingProcUnit must come here
// and not through AddPresetFilter.
int32_t AddPresetLocked(const TGraphFilter& Filter, const std::string& Name) {
  if (!gPresets) gPresets = new std::vector<TPreset>();
  gPresets->push_back(TPreset{Filter, Name});
  return int32_t(gPresets->size()) - 1;
}

}  // namespace

void InitImagingProcUnit() {
  std::lock_guard<std::mutex> g(gUnitLock);
  if (gUnitReady) return;
  BuildExpandTable();
  // The built-ins get indexes 0..8 only if nothing was added to the list earlier.
  for (int32_t i = 0; i < 9; ++i) AddPresetLocked(BuiltInFilters[i], PresetFilterName(i));
  gRawFormat = Platform::RegisterClipboardFormat("IMAGING RAW FORMAT");
  gUnitReady = true;
}

// Presets added by callers go too, so indexes handed out earlier no longer hold.
void DoneImagingProcUnit() {
  std::lock_guard<std::mutex> g(gUnitLock);
  delete gPresets;
  gPresets = nullptr;
  gUnitReady = false;
}

int32_t AddPresetFilter(const TGraphFilter& Filter, const std::string& Name) {
  std::lock_guard<std::mutex> g(gUnitLock);
  return AddPresetLocked(Filter, Name);
}

std::string PresetFilterName(int32_t Index) {
  if (Index < 0 || Index > 8) return std::string();
  return LoadResString(BuiltInNames[Index]);
}

int32_t PresetFilterCount() {
  std::lock_guard<std::mutex> g(gUnitLock);
  return gPresets ? int32_t(gPresets->size()) : 0;
}

// Copies under the lock, since a reference into the vector could dangle once another thread
// appends.
bool GetPresetFilter(int32_t Index, TGraphFilter& Filter, std::string* Name) {
  std::lock_guard<std::mutex> g(gUnitLock);
  if (!gPresets || Index < 0 || Index >= int32_t(gPresets->size())) return false;
  Filter = (*gPresets)[size_t(Index)].Filter;
  if (Name) *Name = (*gPresets)[size_t(Index)].Name;
  return true;
}

uint32_t IERawClipboardFormat() { return gRawFormat; }

// The order must follow TIEPreviewParamKey. A string too few would still compile and leave a null
// entry for IEPreviewParamKeyIndex to compare with.
const char* const IEPreviewParamKeys[iepkCount] = {
  "CONTRAST_CONTRAST", "CONTRAST_BRIGHTNESS", "HSV_H", "HSV_S", "HSV_V", "HSL_H", "HSL_S", "HSL_L", "RGB_R",
  "RGB_G", "RGB_B", "USERFILTER_VALUES00", "USERFILTER_VALUES01", "USERFILTER_VALUES02",
  "USERFILTER_VALUES10", "USERFILTER_VALUES11", "USERFILTER_VALUES12", "USERFILTER_VALUES20",
  "USERFILTER_VALUES21", "USERFILTER_VALUES22", "USERFILTER_DIVISOR", "EQUALIZATION_THRESHOLDDOWN",
  "EQUALIZATION_THRESHOLDUP", "EQUALIZATION_EQDOWN", "EQUALIZATION_EQUP", "EQUALIZATION_EQUALIZEBUTTON",
  "BUMPMAP_LEFT", "BUMPMAP_TOP", "BUMPMAP_WIDTH", "BUMPMAP_HEIGHT", "BUMPMAP_COL", "BUMPMAP_SRC",
  "BUMPMAP_AUTO", "LENS_LEFT", "LENS_TOP", "LENS_WIDTH", "LENS_HEIGHT", "LENS_REF", "LENS_AUTO",
  "WAVE_AMPLITUDE", "WAVE_WAVELENGTH", "WAVE_PHASE", "WAVE_REFLECT", "MORPH_FILTER", "MORPH_WINSIZE",
  "ROTATE_ANGLE", "GAMMACORRECTION_VALUE", "SHARPEN_SHARPEN", "SHARPEN_SIZE", "FFT_LEFT", "FFT_TOP",
  "FFT_RIGHT", "FFT_BOTTOM", "FFT_GRAYSCALE", "RESIZE_PERCENT", "SHADOW_RADIUS", "SHADOW_OFFSET",
  "FLIP_HORZ", "FLIP_VERT"
};
const char* const IEPreviewAxisKeys[2] = {"H", "V"};

int32_t IEPreviewParamKeyIndex(std::string_view Key) {
  for (int32_t i = 0; i < iepkCount; ++i)
    if (UpperAscii(std::string(Key)) == IEPreviewParamKeys[i]) return i;
  return -1;
}

void IESetProcHooks(TIECMYKToRGBHook CMYKToRGB, TIEWritePrintLogHook WritePrintLog) {
  gCMYKHook = CMYKToRGB;
  gLogHook = WritePrintLog;
}

TRGB IEProcCMYKToRGB(const TCMYK& c) {
  // The hook is loaded once, so the pointer tested is the pointer called even if IESetProcHooks
  // runs meanwhile.
  if (TIECMYKToRGBHook h = gCMYKHook) return h(c);
  return IECMYKToRGB(c);
}

void IEProcWritePrintLog(const std::string& Text) {
  if (TIEWritePrintLogHook h = gLogHook) h(Text);
}
