// The worker of the service server in the thumbnail role: previews of effects, recipes,
// preset assets and image files, answered as PNG images. Its tasks join the table as the
// rendering routines they call become available; a request for a task not in the table
// is logged and gets no reply.
#pragma once

#include "server/App.Worker.h"

class TThumbnailWorker : public TWorker {
 public:
  using TWorker::TWorker;
  void RegisterTasks() override;
};
