// Saving metadata into an existing graphic: a file by name, a stream, or a graphic object
// that saves itself to a stream and loads itself back. A selector picks the save routine
// for the graphic's format; the routine writes the updated graphic into a temporary
// stream, which then replaces the old content. Also the JPEG routine that puts new EXIF
// and XMP APP1 segments into a JPEG stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "metadata/Vesk.Exif.h"

// Reads the present graphic from InStream (positioned at 0) and writes the updated one.
using TGraphicSaveRoutine = std::function<void(TStream& InStream, TStream& OutStream)>;
// Leaves Routine empty when the graphic's format is not supported.
using TGraphicSaveRoutineSelector = std::function<void(TStream& Stream, TGraphicSaveRoutine& Routine)>;

// Graphics below this size are rewritten in memory; larger ones through a temporary file.
inline constexpr int64_t GraphicInMemoryLimit = 16777215;

// EUnsupportedGraphicFormat when the selector finds no routine. A failing routine leaves
// the stream unchanged; the copy back starts only after the routine has finished.
void SaveMetadataToGraphicStream(TStream& Stream, const TGraphicSaveRoutineSelector& Selector);
// The file must open for reading and writing (else the platform's file-open error). The
// routine writes a temporary file beside it, with the file's mode, which is renamed over
// the file only when complete: a failure at any point leaves the file as it was.
void SaveMetadataToGraphicFile(const std::string& FileName, const TGraphicSaveRoutineSelector& Selector);
void SaveMetadataToGraphicObject(IStreamPersist& Graphic, const TGraphicSaveRoutineSelector& Selector);

// Writes the JPEG of InStream to OutStream with the first EXIF and the first XMP APP1
// replaced in their places; every other segment stays where it was. A block the JPEG lacks
// is put behind the APP0 (and SPIFF APP8) segments that lead the file, the XMP one behind
// the EXIF one. A nil Exif or XMP keeps the existing block; an Empty one removes it.
// EInvalidJPEGHeader without FF D8; a block too large for one segment raises before
// OutStream is complete.
void RewriteJPEGApp1Segments(TStream& InStream, TStream& OutStream, IStreamPersistEx* Exif, IStreamPersistEx* XMP);
