// The object stream: every vector object of a store with its texts, fonts and shared
// bitmaps, and the measurement scale, as .iev files, annotation blocks of TIFF and JPEG
// files, undo snapshots and the second half of layers-and-objects files.
//
// Layout: "IEV", a version byte, the int32 total length, the scale (double), the shared
// bitmaps (use count, then PNG), then one zlib stream of the object count and the records.
// The writer writes version 0x55; the reader accepts 0x31 to 0x55 and reads each field
// only from the version that brought it. The reader trusts no count or length: each must
// fit the bytes left (and the inflated object part a fixed cap), groups nest only so deep,
// enumeration bytes and bitmap indices must be in range; a failure raises EReadError and
// leaves the objects read before it in the store.
#pragma once

#include <cstdint>
#include <string>

class TStream;
class TIEVectObjects;
struct TIELogFontW;

constexpr uint8_t IEVOldestVersion = 0x31, IEVCurrentVersion = 0x55;
// Largest object part the reader inflates, and deepest nesting of groups it follows.
constexpr int64_t IEVMaxObjectPart = int64_t(64) << 20;
constexpr int32_t IEVMaxGroupDepth = 32;

// Writes the stream at the position and leaves the position at its end. hobj -3 (or -4)
// writes every object in drawing order, a handle one object; -1 and -2 write none. Compacts
// the store's bitmap list first. A bad handle raises before anything is written.
void SaveToStreamIEV(TIEVectObjects& Store, TStream& Stream, int32_t hobj, double ScaleFactor);
// False, nothing read or changed, when the stream does not start with "IEV" and an accepted
// version. Otherwise AppendObjects False first removes all objects, the objects are added
// in stored order, ScaleFactor receives the stored scale and the result is True; Parent
// becomes the parent of the extended objects read. The position is left at the end of the
// object part. A bad or short stream raises EReadError with the objects read so far kept.
bool LoadFromStreamIEV(TIEVectObjects& Store, TStream& Stream, bool AppendObjects, double& ScaleFactor,
                       void* Parent = nullptr);
// True when the 4 bytes at the position are "IEV" and an accepted version; the position is
// restored.
bool ProbeIEVStream(TStream& Stream);

// The records alone, uncompressed: one handle, or every object in drawing order for -3 and
// -4; -1 and -2 write nothing.
void WriteIEVObject(TIEVectObjects& Store, TStream& Stream, int32_t hobj);
// Reads one record of the version and adds its object; the new handle, or -4 for a group
// (whose members are added as ordinary objects). With MapBitmaps a stored bitmap index
// must be below BitmapCount and is shifted by BitmapBase; without it indices are dropped.
int32_t ReadIEVObject(TIEVectObjects& Store, TStream& Stream, int32_t Version, int32_t BitmapBase, bool MapBitmaps,
                      int32_t BitmapCount = 0, void* Parent = nullptr);
// The text and font forms of the version: below 0x55 single Windows-1252 bytes and the
// 60-byte font, widened.
std::u16string ReadIEVText(TStream& Stream, int32_t Version);
// False when the stream says the object has no font.
bool ReadIEVLogFont(TStream& Stream, int32_t Version, TIELogFontW& Font);
