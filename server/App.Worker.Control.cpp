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
    // Only integer items that fit a request id are taken: any other item would be read
    // as 0 (or cut to 32 bits) and cancel a request nobody meant.
    std::vector<int32_t> list;
    TJsonArray* items = ids->AsArray();
    for (int32_t i = 0; i < items->Length(); ++i) {
      IPtr<IJsonObject> item = items->GetO(i);
      if (!item || item->GetDataType() != stInt) continue;
      int64_t v = item->AsInteger();
      if (v < INT32_MIN || v > INT32_MAX) continue;
      list.push_back(int32_t(v));
    }
    WriteConsoleLine("Cancelling requests " + ids->AsJSon(false, true));
    AddCancelledRequests(list);
  }
  Response = ResponseBuilder.BuildResponseFrom(reply);
}
