// The worker of the service server in the IO role: the host's file, process-store,
// book and recipe requests. A task joins the table once the routine that does its work
// exists; until then a request for it is logged and gets no reply.
#pragma once

#include "server/App.Worker.h"

class TIOWorker : public TWorker {
 public:
  using TWorker::TWorker;
  void RegisterTasks() override;

  // "keepalive": answers {} whatever the request holds.
  void KeepAlive(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                 std::unique_ptr<TZMQMsg>& Response);
  // "setLanguage": stores "language" as the default language and switches to it; answers
  // {"language", "localeSettings": {"decimalSeparator", "thousandSeparator"}}.
  void SetLanguage(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                   std::unique_ptr<TZMQMsg>& Response);
};
