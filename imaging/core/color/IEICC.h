// One ICC colour profile over the colour-management library: the raw bytes that came from
// a file, or a built-in profile (sRGB), and the transform of pixel rows from this profile's
// colour space into a destination profile's. A profile and its cached transform belong to
// one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Classes.h"

// Pixel layouts a row conversion reads or writes.
enum TIEColorSpace : uint8_t {
  iecmsRGB, iecmsBGR, iecmsCMYK, iecmsCMYK6, iecmsCIELab, iecmsGray8, iecmsRGB48, iecmsRGB48_SE, iecmsYCBCR
};

// The colour-management engine's format code of a colour space (8-bit RGB 0x40019 and so on).
uint32_t IEColorSpaceToCMSFormat(TIEColorSpace cs);

class TIEICC : public TObject {
 public:
  TIEICC() = default;
  ~TIEICC() override;
  TIEICC(const TIEICC&) = delete;
  TIEICC& operator=(const TIEICC&) = delete;

  // Closes the profile and its transform, drops the raw bytes; IsApplied false.
  void Clear();
  // Clear, keep a copy of the bytes, open them. Bytes the engine refuses leave IsValid false.
  void LoadFromBuffer(const void* buffer, int32_t bufferlen);
  // Clear, copy the source's raw bytes (not its transform), open them. A source without raw
  // bytes (a built-in profile) gives an invalid copy.
  void Assign(const TIEICC* source);
  // Clear, then the engine's built-in sRGB profile (no raw bytes are kept).
  void Assign_sRGBProfile();

  bool IsValid() const { return fProfile != nullptr; }
  bool IsApplied() const { return fApplied; }
  bool IsTransforming() const { return fTransform != nullptr; }
  const uint8_t* Raw() const { return fRaw.empty() ? nullptr : fRaw.data(); }
  int32_t RawLength() const { return int32_t(fRaw.size()); }
  // The engine's open profile (a cmsHPROFILE), null when none.
  void* Profile() const { return fProfile; }

  // A transform from this profile to Destination's; reused while the four parameters stay
  // the same. True when a transform exists afterwards.
  bool InitTransform(TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent, int32_t Flags);
  // Deletes the transform (IsApplied becomes true when there was one).
  void FreeTransform();
  // InitTransform, then ImageWidth pixels from InputBuffer into OutputBuffer.
  bool Transform(TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent, int32_t Flags,
                 const void* InputBuffer, void* OutputBuffer, int32_t ImageWidth);

 private:
  void OpenProfile();
  void CloseProfile();
  std::vector<uint8_t> fRaw;
  void* fProfile = nullptr;
  bool fApplied = false;
  void* fTransform = nullptr;
  uint32_t fInputFormat = 0, fOutputFormat = 0;
  int32_t fIntent = 0, fFlags = 0;
};
