#include "server/App.Worker.Thumbnail.h"

#include "server/App.Worker.FileThumbnails.h"
#include "server/App.Worker.Previews.h"

void TThumbnailWorker::RegisterTasks() {
  // "thumbasset", "fxthumbnail", "rfthumb", "ufthumb" and "dbthumb", in that order, as
  // the routines they call become part of the program.
  RegisterTask("fxthumbnail", &PreviewTasks::FXThumbnail);
  RegisterTask("rfthumb", &FileThumbnailTasks::RFThumb);
  RegisterTask("ufthumb", &FileThumbnailTasks::UFThumb);
  RegisterTask("dbthumb", &PreviewTasks::DBThumb);
}
