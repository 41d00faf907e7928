#include "server/App.Worker.Thumbnail.h"

#include "server/App.Worker.FileThumbnails.h"

void TThumbnailWorker::RegisterTasks() {
  // "thumbasset", "fxthumbnail", "rfthumb", "ufthumb" and "dbthumb" render through the
  // image loader, the effect renderer and the virtual file system; they are registered
  // here, in that order, when those services are part of the program.
  RegisterTask("rfthumb", &FileThumbnailTasks::RFThumb);
  RegisterTask("ufthumb", &FileThumbnailTasks::UFThumb);
}
