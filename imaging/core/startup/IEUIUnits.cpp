#include "imaging/core/startup/IEUIUnits.h"

#include <atomic>
#include <memory>

#include "platform/Clipboard.h"

namespace {
std::atomic<uint32_t> gVectFormat{0};
std::unique_ptr<std::vector<TIEVectClassEntry>> gVectClasses;
std::unique_ptr<TIEGridPen> gGridPen;
std::atomic<uint32_t> gTextMemoFormat{0};
}  // namespace

// These run inside the library's start-up lock; readers use them between start-up and
// shut-down only.
void InitializeVectUnit() {
  gVectFormat = Platform::RegisterClipboardFormat("IMAGING VECT");
  gVectClasses = std::make_unique<std::vector<TIEVectClassEntry>>();
}

void FinalizeVectUnit() { gVectClasses.reset(); }

uint32_t IEVectClipboardFormat() { return gVectFormat; }
std::vector<TIEVectClassEntry>* IEVectClassList() { return gVectClasses.get(); }

void InitViewUnit() {
  // The pixel grid inverts what it crosses: one pixel wide, solid, mode "not" (1).
  gGridPen = std::make_unique<TIEGridPen>();
  gGridPen->Mode = 1;
}
void FinalizeViewUnit() { gGridPen.reset(); }
TIEGridPen* IEGridPen() { return gGridPen.get(); }

void InitTextMemoUnit() { gTextMemoFormat = Platform::RegisterClipboardFormat("IMAGING TEXTMEMO"); }
uint32_t IETextMemoClipboardFormat() { return gTextMemoFormat; }
