#include "server/App.Worker.IO.h"

#include "framework/App.Info.h"
#include "platform/LocaleFormats.h"

void TIOWorker::RegisterTasks() {
  RegisterTask("keepalive", &TIOWorker::KeepAlive);
  RegisterTask("setLanguage", &TIOWorker::SetLanguage);
}

void TIOWorker::KeepAlive(const IPtr<IJsonObject>& /*Msg*/, const TResponseBuilder& ResponseBuilder,
                          std::unique_ptr<TZMQMsg>& Response) {
  Response = ResponseBuilder.BuildResponseFrom(TJsonObject::Create(stObject));
}

void TIOWorker::SetLanguage(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                            std::unique_ptr<TZMQMsg>& Response) {
  std::string language = SetDefaultLanguage(Msg ? Msg->GetS("language") : std::string());
  PlatformLocale::TNumberSeparators separators = PlatformLocale::NumberSeparators();
  IPtr<IJsonObject> settings = TJsonObject::Create(stObject);
  settings->PutS("decimalSeparator", separators.Decimal);
  settings->PutS("thousandSeparator", separators.Thousand);
  IPtr<IJsonObject> reply = TJsonObject::Create(stObject);
  reply->PutS("language", language);
  reply->PutO("localeSettings", settings);
  Response = ResponseBuilder.BuildResponseFrom(reply);
}
