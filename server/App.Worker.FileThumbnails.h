// The handlers of the file thumbnails of the thumbnail worker: "rfthumb" and "ufthumb".
// Each is a task method of its own, registered by one line in the worker's table. They
// answer with the PNG the thumbnail routines encode and send nothing when there is none.
//
// Sizes ("width", "height") are read as JSON integers (anything else reads as 0), cut to
// the 32-bit range.
#pragma once

#include "json/jsonobject.h"
#include "server/App.Worker.h"

namespace FileThumbnailTasks {

// "rfthumb" ("recipe", "pid", "fid", "width", "height"): the thumbnail of a file of a
// process, or of the result a process item names; error 100, 101 or 105 for a recipe
// key, process id or file id that would leave the process folder, nothing read.
void RFThumb(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response);
// "ufthumb" ("file", "width", "height"): the thumbnail of any image file; the cross on
// transparency for a file that does not load.
void UFThumb(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response);

}  // namespace FileThumbnailTasks
