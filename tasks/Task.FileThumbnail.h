// Thumbnails of image files and of process-store results, the routines behind the
// thumbnail worker's "ufthumb" and "rfthumb" tasks.
//
// A file is loaded through the virtual file system at about the thumbnail's size (a JPEG
// decodes at the smallest n/8 scale that still covers it), drawn with the Lanczos filter
// into a Width x Height bitmap keeping its aspect, centred on transparency, and encoded.
// A file that cannot be loaded (missing, not a plain file, not an image, beyond the
// per-image size limit) gives the transparent Width x Height picture with an opaque
// black diagonal cross. A thumbnail that would itself be beyond the per-image limit, or
// that has no pixels, gives nothing.
//
// Names that come from a request never leave the process store: a recipe key, process
// id or file id that IsUsableRecipeKey, IsUsableProcessID or IsSafeProcessFileName
// refuses is answered with an error before anything is read.
#pragma once

#include <cstdint>
#include <string>

#include "framework/InterfaceImp.h"
#include "framework/StreamInt.h"
#include "raster/Bitmap32Int.h"

// The thumbnail of FileName (a name of the virtual file system). False, with Stream nil,
// when no picture could be made or encoded (MimeType "image/png", "image/jpeg" or
// "image/bmp").
bool RenderFileThumbnail(const std::string& FileName, int32_t Width, int32_t Height, const std::string& MimeType,
                         IPtr<IStream>& Stream);

// 0 when the three names lead to one entry of a process folder; otherwise the error
// code of the first that does not: 100 (recipe key), 101 (process id), 105 (file id).
int CheckProcessFileNames(const std::string& RecipeSrc, const std::string& PID, const std::string& FID);

// The thumbnail of the process file FID of the recipe's process PID, or, when FID is a
// process item (".pwl"), of the result its "target" names. Only a plain file directly
// in the process folder is read: a link, a folder or another special entry is drawn as
// a file that cannot be loaded. False for names CheckProcessFileNames refuses, a store
// folder that is a link, or when RenderFileThumbnail is false.
bool RenderProcessFileThumbnail(const std::string& RecipeSrc, const std::string& PID, const std::string& FID,
                                int32_t Width, int32_t Height, const std::string& MimeType, IPtr<IStream>& Stream);

// The picture a thumbnail of Width x Height is made from: FileName loaded through the
// virtual file system with that size as the loader's desired size (a JPEG decodes at the
// smallest n/8 scale that covers it), turned upright by the orientation its plug-in found
// in the file (a TIFF's tag); nil when it does not load.
IPtr<IBitmap32> LoadThumbnailSource(const std::string& FileName, int32_t Width, int32_t Height);

// The picture RenderFileThumbnail encodes: Source fitted into Width x Height, or the
// cross when Source is nil. Nil when the size is beyond the limits or has no pixels.
IPtr<IBitmap32> MakeFileThumbnail(const IPtr<IBitmap32>& Source, int32_t Width, int32_t Height);
