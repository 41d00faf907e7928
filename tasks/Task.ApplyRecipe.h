// Applying a recipe to one photo file, the work of the IO worker's "apply" task: the
// recipe's effect tree renders the photo, every file sink writes its result into the
// process folder (or the recipe's watch folder), each result is recorded as a process
// item, and the photo may move into a "processed" or "failed" folder beside it.
//
// Result names come from the sinks' name patterns ("%filename%" and the other text
// variables) cut to a plain file name with the sink's extension: the photo's whole base
// name is kept, "IMG.2024.02.jpg" gives "IMG.2024.02.png". Every name is reserved
// under the cross-process lock "dn_pwk_fslock" before the render (the plain name when it
// is free, else the first free numbered one), in the same hold that creates the folders,
// so two sinks, two requests or two worker processes never write the same file and a
// process folder being filled is never taken for empty. A result counts only when its file
// is not empty afterwards; an unused reservation is removed.
#pragma once

#include <cstdint>
#include <string>

#include "framework/GenericInterfaceListInt.h"
#include "framework/VariableInt.h"
#include "json/jsonobject.h"

// Error codes of an application.
namespace ApplyErrors {
inline constexpr int RecipeUnreadable = 100;
inline constexpr int NoProcessID = 101;
inline constexpr int FolderNotCreatable = 102;
inline constexpr int SourceMissing = 105;
}  // namespace ApplyErrors

// The product whose static file sinks with a fixed resolution set the pass's resolution.
inline constexpr int32_t ExplicitResolutionProductID = 713;

// The longest result name: room for a counter and the item's ".pwl" within one folder
// name.
inline constexpr size_t MaxOutputNameLength = 240;
// The longest extension a result keeps.
inline constexpr size_t MaxOutputExtLength = 32;

// "image/jpeg" gives ".jpg"; anything else "." and the text after its first '/' (the
// whole text when it has none): "image/png" gives ".png", "png" gives ".png".
std::string FormatToFileExt(const std::string& Format);

// The context in which the variables are evaluated: one file-name container holding
// Source (one name per line).
IPtr<IInterfaceList> CreateSourceFileContext(const std::string& Source);

// Replaces each "%name%" (letter case ignored) by the value of the variable of that name;
// "%%" stands for a literal '%', a '%' in a value is never taken for a placeholder, and an
// unknown name stays as it is. With Recursive a value holding placeholders is expanded in
// turn, each variable at most once per call. The list is locked for the whole call; a nil
// list only turns "%%" into '%'.
std::string ExpandVariables(const IPtr<IVariableList>& Variables, const std::string& Pattern,
                            const IPtr<IInterfaceList>& Context, bool Recursive);

// True when the text after Pattern's last placeholder (the whole pattern when it has none)
// gives the name an extension of its own: "photo.tif" and "%filename%.tif" do, while
// "%filename%" does not, whatever dots the value brings ("IMG.2024.02").
bool PatternNamesExtension(const std::string& Pattern);

// The extension a result keeps of Ext: a plain name part of at most MaxOutputExtLength bytes.
std::string OutputFileExt(const std::string& Ext);

// The file name a result is written under: the part of Expanded after its last '/', '\'
// or ':' with Ext appended, in place of its extension when ReplaceExtension is set (dots
// followed by Ext itself, "....png", are dots and that extension). The name keeps the
// leading dots of Expanded's name part, except that a name of dots alone (or none) is "_"
// and those dots: "..." gives "_....png", never a hidden ("....png") or empty (".png")
// name. It never holds a separator or a NUL byte, is never empty, "." or "..", and fits
// MaxOutputNameLength bytes (cut at a character boundary; an extension beyond
// MaxOutputExtLength bytes is cut too).
std::string OutputFileName(const std::string& Expanded, const std::string& Ext, bool ReplaceExtension = true);

// Claims a result name in its folder: Path itself when it can be created as a new empty
// file, else the first free name (also claimed by an empty file, letter case ignored) with
// a counter of at least four digits from 0000 between Path's name and its extension Ext:
// "IMG_1234.png" taken gives "IMG_12340000.png", never "IMG_1235.png". '' when no name can
// be claimed. The caller holds the file-system lock.
std::string ReserveOutputName(const std::string& Path, const std::string& Ext);

// Renders Source through Recipe's "items" and keeps the process store. The reply is
// {"success": [...], "failed": [...]}, each entry {"source", "dest", "pid", "fid",
// "caption", "creationTime"} (an entry of "failed" whose render stopped adds "reason": why,
// such as a mask or frame file the recipe names and the worker cannot find), and on
// failure "error": {"code", "extra"} beside them
// (100 no recipe, an unusable recipe key or unreadable items; 101 an unusable process id;
// 105 no such photo; 102 a folder that cannot be created, "extra" naming it). Nothing is
// written before these checks have passed. Options: "processedImageTargetDir",
// "failedImageTargetDir" (folder names relative to the photo's folder; one with a ".."
// step is not used) and "imageSource" ("watch": the recipe's enabled "watchFolder" receives
// the results).
IPtr<IJsonObject> ApplyRecipeToFile(const IPtr<IJsonObject>& Recipe, const std::string& RecipeSrc,
                                    const std::string& Source, int32_t ProductID, const IPtr<IJsonObject>& Options,
                                    const std::string& ProcID);
