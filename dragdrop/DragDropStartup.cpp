#include "dragdrop/DragDropStartup.h"

#include "dragdrop/DragDrop.h"
#include "dragdrop/DragDropFile.h"
#include "dragdrop/DragDropFormats.h"
#include "dragdrop/DragDropPIDL.h"
#include "dragdrop/DragDropText.h"

namespace {
int gRuns = 0;
}

void DragDropStartup() {
  if (gRuns++ > 0) return;
  DragDropModelStartup();
  // The order of the units is the order of the map: feedback, text, shell items, files.
  RegisterFeedbackFormats();
  RegisterTextFormats();
  RegisterPIDLFormats();
  RegisterFileFormats();
}

void DragDropShutdown() { DragDropModelShutdown(); }

void ResetDragDropStartupForTests() {
  gRuns = 0;
  ResetDragDropModelForTests();
}
