// Camera maker-note tags of an EXIF block, held as the note's raw bytes and as a compact
// tag directory in host order, so that a photo read and written again keeps its note.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Classes.h"

class TIETagsHandler : public TObject {
 public:
  TIETagsHandler() = default;
  TIETagsHandler(const TIETagsHandler&) = delete;
  TIETagsHandler& operator=(const TIETagsHandler&) = delete;

  // Frees the raw bytes, empties the directory, little-endian again.
  void Clear();
  // Clear, then copies of the source's directory, byte order and raw bytes.
  void Assign(const TIETagsHandler* Source);

  // The parsed note: 16-bit entry count, 12-byte entries, the out-of-line values.
  TMemoryStream& Data() { return fData; }
  std::vector<uint8_t>& UnparsedData() { return fUnparsedData; }
  bool LittleEndian() const { return fLittleEndian; }
  void SetLittleEndian(bool Value) { fLittleEndian = Value; }

 private:
  std::vector<uint8_t> fUnparsedData;
  TMemoryStream fData;
  bool fLittleEndian = true;
};
