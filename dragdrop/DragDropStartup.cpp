#include "dragdrop/DragDropStartup.h"

#include "dragdrop/DragDrop.h"
#include "dragdrop/DragDropFormats.h"

namespace {
int gRuns = 0;
}

void DragDropStartup() {
  if (gRuns++ > 0) return;
  DragDropModelStartup();
  // The order of the units is the order of the map: feedback, text, shell items, files.
  RegisterFeedbackFormats();
}

void DragDropShutdown() { DragDropModelShutdown(); }

void ResetDragDropStartupForTests() {
  gRuns = 0;
  ResetDragDropModelForTests();
}
