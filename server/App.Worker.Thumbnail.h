// The worker of the service server in the thumbnail role: previews of effects, recipes,
// preset assets and image files, answered as PNG images. Its tasks join the table as the
// rendering routines they call become available; a request for a task not in the table
// is logged and gets no reply. An image task that fails sends nothing.
//
// Sizes ("width", "height") are read as JSON integers (anything else reads as 0), cut to
// 32 bits.
#pragma once

#include "server/App.Worker.h"

class TThumbnailWorker : public TWorker {
 public:
  using TWorker::TWorker;
  void RegisterTasks() override;

  // "rfthumb" ("recipe", "pid", "fid", "width", "height"): the thumbnail of a file of a
  // process, or of the result a process item names; error 100, 101 or 105 for a recipe
  // key, process id or file id that would leave the process folder, nothing read.
  void RFThumb(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
               std::unique_ptr<TZMQMsg>& Response);
  // "ufthumb" ("file", "width", "height"): the thumbnail of any image file; the cross on
  // transparency for a file that does not load.
  void UFThumb(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
               std::unique_ptr<TZMQMsg>& Response);
};
