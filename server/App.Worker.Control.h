// The worker of the control server: records the ids of requests to be cancelled, so that
// the service server's workers answer them with error 111 instead of serving them.
#pragma once

#include "server/App.Worker.h"

class TControlWorker : public TWorker {
 public:
  using TWorker::TWorker;
  void RegisterTasks() override;

  // "cancelrequests": adds the integers of the array "ids" to the cancelled list and
  // answers {"cancelled":[]}.
  void CancelRequests(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                      std::unique_ptr<TZMQMsg>& Response);
};
