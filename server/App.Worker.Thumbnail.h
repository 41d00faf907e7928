// The worker of the service server in the thumbnail role: previews of effects, recipes,
// preset assets and image files, answered as PNG images. Its tasks join the table as the
// rendering routines they call become available; a request for a task not in the table
// is logged and gets no reply.
#pragma once

#include <cstdint>

#include "server/App.Worker.h"

class TThumbnailWorker : public TWorker {
 public:
  using TWorker::TWorker;
  void RegisterTasks() override;

  // "thumbasset" ("id", "width", "height"): the thumbnail asset registered under the id
  // as PNG; without one, what "ufthumb" answers for the file the id names.
  void ThumbAsset(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                  std::unique_ptr<TZMQMsg>& Response);
};

// The size of a "thumbasset" request: 512 x 0 unless both "width" and "height" are JSON
// integers; integers beyond 32 bits give -1 x -1 (no thumbnail).
void ThumbAssetSize(const IPtr<IJsonObject>& Msg, int32_t& Width, int32_t& Height);
