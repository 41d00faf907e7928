#include "imaging/io/IEStaticInit.h"

#include "imaging/core/canvas/IECanvas.h"

#include <mutex>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/startup/IEUIUnits.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/jpeg2000/iej2000.h"
#include "imaging/io/tiff/IECCITT.h"

namespace {

// One lock made once, thread-safely, before anything else can look at the state: two
// first starts from two threads are serialised like any others, so the list runs once.
std::mutex& LibraryLock() {
  static std::mutex m;
  return m;
}

// Guarded by LibraryLock.
bool gUp = false;
int32_t gCount = 0;
int32_t gRuns = 0;
std::function<void(int32_t)> gObserver;

void Step(int32_t n) {
  if (gObserver) gObserver(n);
}

void RunStartupList() {
  // The drawing layer starts unloaded and without users; the definitions unit keeps
  // nothing to set up here.
  Step(1);
  ResetGDIPlusState();
  Step(2);
  // This unit: the settings object, the word table, the smooth-zoom weights.
  Step(3);
  GetIEGlobalSettings();
  IEDefsInitialize();
  BuildCosineWeights();
  Step(4);
  InitializeVectUnit();
  // The file-format layer: coders, format registry, network binding, profile pair.
  Step(5);
  InitializeImageIOUnit();
  Step(6);
  InitImagingProcUnit();
  Step(7);
  InitViewUnit();
  Step(8);
  BuildCCITTCodeTrees();
  Step(9);
  InitTextMemoUnit();
  // The JPEG 2000 unit keeps no object list, and the platform has no gesture functions.
  Step(10);
  Step(11);
}

void RunShutdownList() {
  Step(-1);
  Step(-2);
  Step(-3);
  Step(-4);
  FreeCCITTCodeTrees();
  Step(-5);
  FinalizeViewUnit();
  Step(-6);
  DoneImagingProcUnit();
  Step(-7);
  FinalizeImageIOUnit();
  Step(-8);
  FinalizeVectUnit();
  Step(-9);
  FinalizeJPEG2000Codec();
  Step(-10);
  GetIEGlobalSettings().DefaultDialogFont = nullptr;
  Step(-11);
  Step(-12);
  UnloadIELib();
  UnloadIEExtraLibrary();
  Step(-13);
  TIEImagingGlobalSettings::DestroySingletonInstance();
}

}  // namespace

void StaticInitialize() {
  std::lock_guard<std::mutex> lock(LibraryLock());
  if (!gUp) gCount = 0;
  // A step that throws leaves the count (and the library down): the next start runs the
  // whole list again.
  if (gCount == 0) {
    RunStartupList();
    ++gRuns;
    gUp = true;
  }
  ++gCount;
}

void StaticFinalize() {
  std::lock_guard<std::mutex> lock(LibraryLock());
  if (!gUp || gCount <= 0) return;
  // A failing step has already counted down and leaves the library marked up.
  if (--gCount == 0) {
    RunShutdownList();
    gUp = false;
  }
}

bool IELibraryUp() {
  std::lock_guard<std::mutex> lock(LibraryLock());
  return gUp;
}

int32_t IELibraryStartCount() {
  std::lock_guard<std::mutex> lock(LibraryLock());
  return gCount;
}

int32_t IELibraryStartupRuns() {
  std::lock_guard<std::mutex> lock(LibraryLock());
  return gRuns;
}

void IESetStartupStepObserver(std::function<void(int32_t Step)> Observer) {
  std::lock_guard<std::mutex> lock(LibraryLock());
  gObserver = std::move(Observer);
}
