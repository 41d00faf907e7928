#include "server/App.Worker.Control.h"

#include <climits>

#include "server/ConsoleOut.h"

void TControlWorker::RegisterTasks() { RegisterTask("cancelrequests", &TControlWorker::CancelRequests); }

void TControlWorker::CancelRequests(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                                    std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IJsonObject> reply = TJsonObject::Create(stObject);
  reply->AsObject()->PutO("cancelled", TJsonObject::Create(stArray));

  IPtr<IJsonObject> ids = Msg ? Msg->AsObject()->GetO("ids") : nullptr;
  if (ids && ids->GetDataType() == stArray) {
    // Every item is read as the JSON library reads an integer ("6" -> 6, 7.5 -> 8, null
    // -> 0). An integer past 32 bits names no request id and is left out rather than
    // cut down to one that does.
    std::vector<int32_t> list;
    TJsonArray* items = ids->AsArray();
    for (int32_t i = 0; i < items->Length(); ++i) {
      int64_t v = items->GetI(i);
      if (v < INT32_MIN || v > INT32_MAX) continue;
      list.push_back(int32_t(v));
    }
    WriteConsoleLine("Cancelling requests " + ids->AsJSon(false, true));
    AddCancelledRequests(list);
  }
  Response = ResponseBuilder.BuildResponseFrom(reply);
}
