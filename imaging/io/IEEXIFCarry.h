// What EXIF data holds beyond the parameter fields, carried from a read to a save: the tags
// no field holds (TIOParamsVals::EXIF_CarriedTags), the thumbnail's JPEG as IFD 1 held it,
// a user comment in its own code, and the maker note at the offset it had.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/tiff/IETIFFTags.h"

class TIEBitmap;

// Adds the entries of directory R (of kind Dir) that no EXIF field holds to Params'
// carried tags, and those the fields hold to EXIF_AsRead, values turned little-endian. Entries that describe image data or point
// elsewhere (strips, tiles, the thumbnail's JPEG, sub-directory pointers and IFD-typed
// values, the XMP, IPTC, Photoshop and ICC blocks) are not carried; neither are values
// past the stream's end or larger than an EXIF block can hold. The user comment is carried
// too, for IEEXIFUserCommentReadsAs. Without CarryOthers only EXIF_AsRead is filled (the
// IFD 0 of a TIFF page or camera file, whose other tags describe that file).
void IEReadEXIFCarriedTags(TIETIFFIFDReader& R, TIEEXIFDirectory Dir, TIOParamsVals& Params, bool CarryOthers = true);
// Adds the carried tags of Dir to Writer, except those Writer holds already (and the user
// comment); values longer than 4 bytes go into Stream at an even position.
void IEWriteEXIFCarriedTags(TIETIFFIFDWriter& Writer, TStream& Stream, TIEEXIFDirectory Dir,
                            const TIOParamsVals& Params, std::atomic<bool>& Aborting);
void IEWriteEXIFCarriedTag(TIETIFFIFDWriter& Writer, TStream& Stream, const TIEEXIFCarriedTag& Tag,
                           std::atomic<bool>& Aborting);
bool IEHasEXIFCarriedTags(const TIOParamsVals& Params, TIEEXIFDirectory Dir);
const TIEEXIFCarriedTag* IEFindEXIFCarriedTag(const TIOParamsVals& Params, TIEEXIFDirectory Dir, uint16_t Tag);
// The tag of Dir a field was read from (EXIF_AsRead), or null.
const TIEEXIFCarriedTag* IEFindEXIFAsRead(const TIOParamsVals& Params, TIEEXIFDirectory Dir, uint16_t Tag);
// The values of a tag as the reader takes them: rationals by their type's terms, integers
// by their type's sign (empty for texts, floats and unknown types).
std::vector<double> IEEXIFTagNumbers(const TIEEXIFCarriedTag& Tag);
// IFD 0's resolution for a writer: the values and unit it was read with (1 none, 2 inches,
// 3 centimetres) while the picture's resolution is still the one the read gave it; else
// the picture's resolution per inch (a value nothing changed converted to inches beside
// it). Unit 2 and NewX, NewY (the EXIF resolution fields, or the picture's dpi where the
// file has no EXIF fields) where nothing was read.
void IEEXIFResolutionToWrite(const TIOParamsVals& Params, double NewX, double NewY, double& X, double& Y,
                             uint16_t& Unit);
// The bytes of a tag up to the first zero byte.
std::string IEEXIFTagText(const TIEEXIFCarriedTag& Tag);

// The code and text a user comment's bytes read as (little-endian UTF-16 for the UNICODE
// code, Windows-1252 otherwise; trailing zeros dropped).
void IEDecodeEXIFUserComment(const std::string& Bytes, bool LittleEndian, std::string& Code, std::string& Text);
bool IEEXIFUserCommentReadsAs(const std::string& Bytes, const std::string& Code, const std::string& Text);

// A key of the thumbnail's pixels and the orientation it was turned by: the same key, the
// same thumbnail. Never 0.
uint64_t IEEXIFThumbnailKey(TIEBitmap* Bitmap, int32_t Orientation);

// Block is a little-endian EXIF block (TIFF header at 0) as the EXIF writer makes it: its
// directories and values are laid out again around Note's raw bytes put back at the offset
// the note had where it was read, so that offsets that only the camera knows stay right.
// Nothing changes (false) when the note has no such offset, the block does not read, or the
// result would be larger than MaxSize bytes.
bool IEKeepMakerNoteAtSourceOffset(TMemoryStream& Block, TIETagsHandler& Note, int64_t MaxSize);
