/*
 * Turns thumbnail requests into PNG replies: each handler reads names and sizes from the JSON
 * message, passes them to a thumbnail routine and wraps the stream it fills. When the routine
 * returns false, Response stays as it came.
 */
#include "server/App.Worker.FileThumbnails.h"

#include <climits>

#include "framework/StreamInt.h"
#include "server/App.Worker.Members.h"
#include "tasks/App.ProcessUtils.h"
#include "tasks/Task.FileThumbnail.h"

namespace {

// A missing member or one of another type, such as the text "200", gives 0. 3000000000 is cut to
// 2147483647, where a bare cast would give a different number.
int32_t SizeMember(const IPtr<IJsonObject>& Msg, const char* Name) {
  if (!IsJsonType(Msg, stObject)) return 0;
  IPtr<IJsonObject> value = Msg->AsObject()->GetO(Name);
  if (!IsJsonType(value, stInt)) return 0;
  int64_t v = value->AsInteger();
  return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

}  // namespace

namespace FileThumbnailTasks {

void RFThumb(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response) {
  std::string recipe = TextMember(Msg, "recipe"), pid = TextMember(Msg, "pid"), fid = TextMember(Msg, "fid");
  // Any code but 0 ends the request here, before the names reach the render routine.
  if (int code = CheckProcessFileNames(recipe, pid, fid)) {
    Response = ResponseBuilder.BuildResponseFrom(StoreErrorReply(code));
    return;
  }
  IPtr<IStream> stream;
  if (RenderProcessFileThumbnail(recipe, pid, fid, SizeMember(Msg, "width"), SizeMember(Msg, "height"), "image/png",
                                 stream))
    Response = ResponseBuilder.BuildResponseFrom("image/png", stream);
}

void UFThumb(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response) {
  IPtr<IStream> stream;
  if (RenderFileThumbnail(TextMember(Msg, "file"), SizeMember(Msg, "width"), SizeMember(Msg, "height"), "image/png",
                          stream))
    Response = ResponseBuilder.BuildResponseFrom("image/png", stream);
}

}  // namespace FileThumbnailTasks
