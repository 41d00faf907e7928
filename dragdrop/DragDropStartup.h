// The one start-up routine of drag and drop: the model, then the format units in the order
// their formats are offered (feedback first). Runs once; the shut-down frees the format map.
#pragma once

void DragDropStartup();
void DragDropShutdown();
// Lets the routine run again over an empty map (tests only).
void ResetDragDropStartupForTests();
