#include "server/App.Worker.IO.h"

void TIOWorker::RegisterTasks() { RegisterTask("keepalive", &TIOWorker::KeepAlive); }

void TIOWorker::KeepAlive(const IPtr<IJsonObject>& /*Msg*/, const TResponseBuilder& ResponseBuilder,
                          std::unique_ptr<TZMQMsg>& Response) {
  Response = ResponseBuilder.BuildResponseFrom(TJsonObject::Create(stObject));
}
