#include "server/App.Worker.Thumbnail.h"

#include "effects/App.Toolbox.h"
#include "server/App.Worker.FileThumbnails.h"
#include "server/App.Worker.Previews.h"

void TThumbnailWorker::RegisterTasks() {
  RegisterTask("thumbasset", &TThumbnailWorker::ThumbAsset);
  RegisterTask("fxthumbnail", &PreviewTasks::FXThumbnail);
  RegisterTask("rfthumb", &FileThumbnailTasks::RFThumb);
  RegisterTask("ufthumb", &FileThumbnailTasks::UFThumb);
  RegisterTask("dbthumb", &PreviewTasks::DBThumb);
}

void ThumbAssetSize(const IPtr<IJsonObject>& Msg, int32_t& Width, int32_t& Height) {
  Width = 512;
  Height = 0;
  if (!IsJsonType(Msg, stObject)) return;
  IPtr<IJsonObject> w = Msg->AsObject()->GetO("width");
  IPtr<IJsonObject> h = Msg->AsObject()->GetO("height");
  if (!IsJsonType(w, stInt) || !IsJsonType(h, stInt)) return;
  int64_t wv = w->AsInteger(), hv = h->AsInteger();
  // Values beyond 32 bits are no size at all; the renderer refuses what it cannot make.
  if (wv < INT32_MIN || wv > INT32_MAX || hv < INT32_MIN || hv > INT32_MAX) {
    Width = Height = -1;
    return;
  }
  Width = int32_t(wv);
  Height = int32_t(hv);
}

void TThumbnailWorker::ThumbAsset(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                                  std::unique_ptr<TZMQMsg>& Response) {
  std::string id;
  if (IsJsonType(Msg, stObject)) {
    IPtr<IJsonObject> v = Msg->AsObject()->GetO("id");
    if (IsJsonType(v, stString)) id = v->AsString();
  }
  int32_t width = 0, height = 0;
  ThumbAssetSize(Msg, width, height);
  std::string mime;
  IPtr<IStream> stream;
  if (RenderThumbAsset(id, width, height, mime, stream) && stream) {
    Response = ResponseBuilder.BuildResponseFrom(mime, stream);
    return;
  }
  // No asset under the id: the file the id names, as "ufthumb" renders it.
  IPtr<IJsonObject> file = TJsonObject::Create(stObject);
  file->AsObject()->PutS("file", id);
  file->AsObject()->PutI("width", width);
  file->AsObject()->PutI("height", height);
  RunTask("ufthumb", file, ResponseBuilder, Response);
}
