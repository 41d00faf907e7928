// The colour profile a bitmap carries with its pixels: the profile bytes as a file or a
// decoder gave them, and whether it is the built-in sRGB profile. Transforms between
// profiles are not made here; this is what the bitmap core needs to keep, copy and clear
// a profile.
#pragma once

#include <cstdint>
#include <vector>

class TIEICC {
 public:
  void Clear() {
    fRaw.clear();
    fIsSRGB = false;
  }
  // True when the object holds nothing.
  bool IsEmpty() const { return fRaw.empty() && !fIsSRGB; }
  void LoadFromBuffer(const void* Data, int64_t Size) {
    fIsSRGB = false;
    if (!Data || Size <= 0) {
      fRaw.clear();
      return;
    }
    fRaw.assign(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Size);
  }
  void Assign(const TIEICC* Source) {
    if (Source) {
      fRaw = Source->fRaw;
      fIsSRGB = Source->fIsSRGB;
    } else {
      Clear();
    }
  }
  // Marks this object as the built-in sRGB profile (no bytes of its own).
  void AssignSRGBProfile() {
    fRaw.clear();
    fIsSRGB = true;
  }
  bool IsSRGB() const { return fIsSRGB; }
  const std::vector<uint8_t>& Raw() const { return fRaw; }

 private:
  std::vector<uint8_t> fRaw;
  bool fIsSRGB = false;
};
