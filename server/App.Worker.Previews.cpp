#include "server/App.Worker.Previews.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "framework/InterfaceFactory.h"
#include "server/App.Worker.Members.h"
#include "tasks/Task.CalcThumbnail.h"
#include "vfs/VFS.Tools.h"

namespace {

int64_t Integer64Member(const IPtr<IJsonObject>& Msg, const char* Name) {
  IPtr<IJsonObject> v = Member(Msg, Name);
  return IsJsonType(v, stInt) ? v->AsInteger() : 0;
}

// A member that must fit 32 bits; false when it does not.
bool Int32Member(const IPtr<IJsonObject>& Msg, const char* Name, int32_t& Value) {
  const int64_t v = Integer64Member(Msg, Name);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  Value = int32_t(v);
  return true;
}

// A file (through the virtual file system) or a folder of the file system is there.
bool LocationExists(const std::string& URI) {
  try {
    if (TVFSTools::FileExists(URI, nullptr)) return true;
  } catch (...) {
  }
  std::error_code ec;
  return std::filesystem::is_directory(URI, ec);
}

IPtr<IVFSFileEnvironment> EnvironmentFor(const std::string& URI) {
  IPtr<IVFSFileEnvironment> environment;
  CreateEffectEnvironment({URI}, environment);
  return environment;
}

}  // namespace

namespace PreviewTasks {

bool ReadPadding(const IPtr<IJsonObject>& Padding, TRect& Rect) {
  Rect = TRect{0, 0, 0, 0};
  if (!IsJsonType(Padding, stObject)) return true;
  return Int32Member(Padding, "left", Rect.Left) && Int32Member(Padding, "top", Rect.Top) &&
         Int32Member(Padding, "right", Rect.Right) && Int32Member(Padding, "bottom", Rect.Bottom);
}

void Detail(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response) {
  // Every detail is answered: the host waits for the picture, so one that cannot be made
  // is an error reply saying why (105: the photo, or the picture, cannot be had; 100: no
  // recipe to render).
  auto fail = [&](int Code, const std::string& Extra) {
    Response = ResponseBuilder.BuildResponseFrom(CreateErrorReply(Code, Extra));
  };
  try {
    int32_t item = 0;
    if (!Int32Member(Msg, "item", item) || item < 0) {
      fail(WorkerErrors::SourceNotReadable,
           Format(LoadResString("Kein Effekt mit der Nummer %s"), IsJsonType(Member(Msg, "item"), stInt)
                                                                     ? std::to_string(Integer64Member(Msg, "item"))
                                                                     : std::string("?")));
      return;
    }
    // A photo that cannot be read is answered with its name: a "src" that names nothing
    // would otherwise go unnoticed (its folder is where the recipe's relative file names are
    // looked up).
    const std::string src = TextMember(Msg, "src");
    if (!src.empty() && !LocationExists(src)) {
      fail(WorkerErrors::SourceNotReadable, src);
      return;
    }
    // A folder of the file system is the folder itself, with or without its trailing "/"
    // (the environment takes the folder a name lies in).
    std::error_code ec;
    const bool folder = !src.empty() && src.back() != '/' && std::filesystem::is_directory(src, ec);
    const IPtr<IJsonObject> recipe = Member(Msg, "recipe");
    IPtr<IBitmapFXTree> tree;
    if (!recipe || !TBitmapFXJSONSerializerRegistry::DeserializeTree(recipe, 0, tree) || !tree) {
      fail(WorkerErrors::RecipeMissing, "");
      return;
    }
    tree = nullptr;
    const IPtr<IVFSFileEnvironment> environment = EnvironmentFor(folder ? src + "/" : src);
    IPtr<IMemoryStream> stream;
    IPtr<IJsonObject> map;
    TRenderFailure failure;
    if (RenderRecipeDetail(recipe, environment, nullptr, Integer64Member(Msg, "productID"), "image/png", item, -1, -1,
                           stream, map, &failure)) {
      Response = ResponseBuilder.BuildResponseTaking("image/png", stream);
      return;
    }
    // The picture was made and could not be laid out or encoded: the reason says which (the
    // photo read, and is not read again).
    if (failure.PictureMade) {
      fail(WorkerErrors::SourceNotReadable, failure.Why);
      return;
    }
    // No picture: a photo that does not read is named; else what raised, or no effect of
    // that number.
    std::string unreadable;
    if (FindUnreadableSource(recipe, environment, unreadable))
      fail(WorkerErrors::SourceNotReadable, unreadable);
    else if (!failure.Why.empty())
      fail(WorkerErrors::SourceNotReadable, failure.Why);
    else
      fail(WorkerErrors::SourceNotReadable, Format(LoadResString("Kein Effekt mit der Nummer %d"), item));
  } catch (const std::exception& e) {
    fail(WorkerErrors::SourceNotReadable, e.what());
  }
}

void FXThumbnail(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                 std::unique_ptr<TZMQMsg>& Response) {
  int32_t width = 0, height = 0;
  TRect padding;
  if (!Int32Member(Msg, "width", width) || !Int32Member(Msg, "height", height) ||
      !ReadPadding(Member(Msg, "padding"), padding))
    return;
  IPtr<IMemoryStream> stream;
  IPtr<IJsonObject> map;
  if (RenderRecipeThumbnail(Member(Msg, "recipe"), EnvironmentFor(TextMember(Msg, "uri")), nullptr, width, height,
                            padding, "image/png", -1, Integer64Member(Msg, "productID") == 713, stream, map))
    Response = ResponseBuilder.BuildResponseTaking("image/png", stream);
}

void DBThumb(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response) {
  const std::string uri = TextMember(Msg, "recipe");
  IPtr<IJsonObject> recipe;
  IPtr<IMemoryStream> stream;
  int32_t width = 0, height = 0;
  if (LoadRecipeFile(uri, recipe) && IsJsonType(recipe, stObject) && Int32Member(Msg, "width", width) &&
      Int32Member(Msg, "height", height)) {
    const bool product713 = Integer64Member(recipe, "productID") == 713;
    RenderRecipeImage(Member(recipe, "items"), EnvironmentFor(uri), width, height, TRect{0, 0, 0, 0}, "image/png",
                      product713, stream);
  }
  if (stream)
    Response = ResponseBuilder.BuildResponseTaking("image/png", stream);
  else
    Response = ResponseBuilder.BuildResponseFrom(CreateErrorReply(WorkerErrors::RecipeNotLoadable, ""));
}

}  // namespace PreviewTasks

bool LoadRecipeFile(const std::string& URI, IPtr<IJsonObject>& JSON) {
  JSON = nullptr;
  try {
    IPtr<IVFSFileEnvironment> environment;
    GetInterfaceFactory()->CreateInterface(environment, HInstance);
    IPtr<IVFSFile> file;
    if (!TVFSTools::GetFile(URI, environment, {TVFSTools::gfoCheckExistence}, file) || !file) return true;
    // Only regular files open (a pipe or a device never does), and the size is capped, so
    // no request hangs on the read or reads without end.
    JSON = ParseJSONFromVFSFile(file, false, nullptr);
    return true;
  } catch (...) {
    JSON = nullptr;
    return false;
  }
}
