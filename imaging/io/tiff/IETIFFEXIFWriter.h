// The EXIF, GPS and interoperability directories of a TIFF or an EXIF block: IFD 0's
// descriptive tags, the sub-directories built with their values in a block of their own
// and moved into place by RelocateIFD.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/Classes.h"
#include "imaging/io/tiff/IETIFFTags.h"

class TIOParamsVals;

// IFD 0's XResolution, YResolution and ResolutionUnit: with the terms and unit they were
// read with while nothing changed the picture's resolution, else per inch: the EXIF
// resolution fields, or with PictureOnly (a file without EXIF fields) the picture's dpi.
void WriteEXIFResolutionTags(TIETIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& Params,
                             std::atomic<bool>& Aborting, bool PictureOnly);
// Adds IFD 0's descriptive tags to Writer (values into Stream) and writes the EXIF IFD and,
// when EXIF_GPSVersionID is set, the GPS IFD into Stream.
void WriteEXIFTags(TIETIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& Params, std::atomic<bool>& Aborting);
void WriteEXIFGPSIFD(TIETIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& Params, std::atomic<bool>& Aborting);
void WriteEXIFInteropIFD(TIETIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& Params, std::atomic<bool>& Aborting);
// Tag 37510: Code (8 bytes; empty means UNICODE) and the UTF-8 Text. Nothing for an empty
// text or a code of another length.
void WriteEXIFUserComment(TIETIFFIFDWriter& Writer, TStream& Stream, const std::string& Code,
                          std::atomic<bool>& Aborting, const std::string& Text);
// Tag Tag (UNDEFINED): the maker note as the bytes it was read as, its offsets that count
// from the EXIF header moved to where it lands (Handler's WrittenLayout keeps them for
// RelocateIFD); a note built from entries only is written from its directory.
void WriteEXIFMakerNote(TIETIFFIFDWriter& Writer, TStream& Stream, uint16_t Tag, std::atomic<bool>& Aborting,
                        TIETagsHandler& Handler);
// The IFD at IFDPos of Stream has its values in DataStream, offsets from 0: they move by
// Offset, and so do the EXIF, GPS and interoperability directories it points to (inside
// DataStream) and the offsets of a maker note that count from the EXIF header: those of
// Note's WrittenLayout when Note is given, else those its bytes show. Stream's position is
// kept.
void RelocateIFD(TStream& Stream, TStream& DataStream, bool LittleEndian, int64_t Offset, int64_t IFDPos,
                 TIETagsHandler* Note = nullptr);

// An ASCII entry with its terminating zero counted (nothing for an empty text): up to three
// characters in the entry, longer texts written aligned.
void WriteTerminatedString(TIETIFFIFDWriter& Writer, TStream& Stream, uint16_t tag, const std::string& ss,
                           std::atomic<bool>& Aborting);

// Four bytes of a dotted version text ("2.2.0.0"), one per number (not a number: 0).
std::string GPSVersionToBytes(const std::string& Text);
