// Where a camera maker note's offsets count from, read from its bytes, and moving a note
// to another place of its TIFF structure with those offsets following it.
//
// Most makers store a TIFF directory in the note. Some count its offsets from the note's
// first byte or from a TIFF header of its own (those notes read right wherever they lie);
// most count them from the TIFF header of the EXIF data around the note (those must be
// rebased when the note moves, or kept where they were). The origin is taken from the
// maker's header where it fixes it, otherwise from the values: the origin under which
// every value of the directory lies inside the note.
#pragma once

#include <cstdint>
#include <vector>

enum class TIEMakerNoteBase : uint8_t {
  Unknown,       // not a directory this code can read: its offsets (if any) are not known
  Self,          // offsets count from the note or its own header (or it has none)
  EXIFHeader,    // offsets count from the TIFF header of the data around the note
};

// A 32-bit field of the note: its place from the note's first byte and its byte order.
struct TIEMakerNoteField {
  int64_t At = 0;
  bool LittleEndian = true;
};

struct TIEMakerNoteLayout {
  TIEMakerNoteBase Base = TIEMakerNoteBase::Unknown;
  bool LittleEndian = true;  // the directory's byte order
  // The fields that hold offsets counted from the EXIF header: value offsets of the
  // directory and of its nested directories, their pointers, and a trailing copy of the
  // note's own offset (Canon writes one, in notes of either origin).
  std::vector<TIEMakerNoteField> Fields;
};

// The layout of the Length bytes of Note lying at Offset from the header of a TIFF
// structure of the given byte order.
TIEMakerNoteLayout IEMakerNoteLayout(const uint8_t* Note, int64_t Length, int64_t Offset, bool TiffLittleEndian);

// Adds Delta to the 32-bit field of Note.
void IEMoveMakerNoteField(uint8_t* Note, const TIEMakerNoteField& Field, uint32_t Delta);

// Rewrites the offsets of Note (Length bytes, read at OldOffset from the TIFF header) for a
// note lying at NewOffset. False, with nothing changed, when the layout is Unknown; a note
// whose offsets count from itself needs no change and gives True.
bool IERebaseMakerNote(uint8_t* Note, int64_t Length, int64_t OldOffset, int64_t NewOffset, bool TiffLittleEndian);
