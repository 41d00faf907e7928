// The handlers of the recipe pictures: "detail" (IO worker), "fxthumbnail" and "dbthumb"
// (thumbnail worker). Each is a task method of its own, registered by one line in its
// worker's table. They answer with the PNG the rendering routines encode; when there is no
// picture "fxthumbnail" sends nothing, "detail" an error reply saying why and "dbthumb"
// error 108.
//
// Integer members are read as 64-bit JSON integers (anything else reads as 0); a size,
// margin or "item" outside the 32-bit range, or a negative margin, gives no picture.
#pragma once

#include <string>

#include "json/jsonobject.h"
#include "raster/Raster32.Types.h"
#include "server/App.Worker.h"

namespace PreviewTasks {

// "detail" ("item", "productID", "src", "recipe"): the effect of number "item" at its own
// size with a 1-pixel transparent margin. Every request is answered: error 100 without a
// recipe that reads; error 105 with "extra" the name of a "src" that names nothing there or
// of a source node whose photo cannot be read, else the reason there is no picture (an
// "item" below 0 or past the last effect, a picture beyond the per-image limit with its
// margin, an encoding or an effect that failed).
void Detail(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response);
// "fxthumbnail" ("width", "height", "padding", "productID", "uri", "recipe"): the strip of
// the recipe's effects, one box of width x height per effect; no "padding" is no margin.
void FXThumbnail(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                 std::unique_ptr<TZMQMsg>& Response);
// "dbthumb" ("recipe": a recipe file, "width", "height"): the whole recipe's picture, or
// error 108 when the file does not load or there is no picture.
void DBThumb(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response);

// The margins of a "padding" object ("left", "top", "right", "bottom"; a missing one is 0,
// no object is no margin); false when a member is not a 32-bit number.
bool ReadPadding(const IPtr<IJsonObject>& Padding, TRect& Rect);

}  // namespace PreviewTasks

// JSON := the recipe file's value, read through the virtual file system and parsed
// leniently; nil when the file is missing, is no regular file, is bigger than the JSON file
// limit or does not parse. False only when reading it raised.
bool LoadRecipeFile(const std::string& URI, IPtr<IJsonObject>& JSON);
