// One ICC colour profile over the colour-management library: the raw bytes that came from
// a file, or a built-in profile (sRGB), and the transform of pixel rows from this profile's
// colour space into a destination profile's. A profile and its cached transform belong to
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/IEBaseTypes.h"

class TIEBaseBitmap;

// Pixel layouts a row conversion reads or writes.
enum TIEColorSpace : uint8_t {
  iecmsRGB, iecmsBGR, iecmsCMYK, iecmsCMYK6, iecmsCIELab, iecmsGray8, iecmsRGB48, iecmsRGB48_SE, iecmsYCBCR
};

// The colour-management engine's format code of a colour space (8-bit RGB 0x40019 and so on).
uint32_t IEColorSpaceToCMSFormat(TIEColorSpace cs);

class TIEICC : public TObject {
 public:
  // UseLCMS False binds the object to the system colour management, which this platform
  // does not have: such an object never holds an open profile.
  explicit TIEICC(bool UseLCMS = true);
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
  // The 560-byte ICC 2.1 display profile of Adobe RGB (1998), built from its published
  // primaries, white point and gamma.
  void Assign_AdobeRGB1998();
  // No press CMYK profile may be embedded here: the object is left empty.
  void Assign_CMYKProfile();
  // Lab profiles with a white point (xyY), a black body's white point, or D50; the XYZ
  // identity profile. Built-in engine only; the system engine leaves the object empty.
  void Assign_LabProfile(double WhitePoint_x, double WhitePoint_y, double WhitePoint_Y_);
  void Assign_LabProfileFromTemp(int32_t TempK);
  void Assign_LabProfileD50();
  void Assign_XYZProfile();

  // StandardICC: the rest of the stream is the profile; else an int32 length, then the
  // bytes. A length beyond the stream's remaining bytes reads only what is there.
  void LoadFromStream(TStream& Stream, bool StandardICC);
  void LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream& Stream, bool StandardICC) const;

  // True when the profile's data colour space is unknown or matches InputFormat's.
  bool CheckTransform(TIEColorSpace InputFormat) const;
  bool CheckTransform(int32_t InputFormat) const;

  const std::string& Copyright() const { return fCopyright; }
  const std::string& Description() const { return fDescription; }
  const std::string& InputColorSpace() const { return fInputColorSpace; }
  const std::string& OutputColorSpace() const { return fOutputColorSpace; }
  bool UseLCMS() const { return fUseLCMS; }
  // How many profile objects the process has made so far: shared profiles that must be made
  // once (the CMYK / sRGB pair) show a second making here.
  static uint64_t MadeCount();

  bool IsValid() const { return fProfile != nullptr || fPendingSRGB; }
  bool IsApplied() const { return fApplied; }
  bool IsTransforming() const { return fTransform != nullptr; }
  const uint8_t* Raw() const { return fRaw.empty() ? nullptr : fRaw.data(); }
  int32_t RawLength() const { return int32_t(fRaw.size()); }
  // The engine's open profile (a cmsHPROFILE), null when none.
  void* Profile() const;

  // A transform from this profile to Destination's; reused while the four parameters stay
  // the same. True when a transform exists afterwards.
  bool InitTransform(TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent, int32_t Flags);
  // Deletes the transform (IsApplied becomes true when there was one).
  void FreeTransform();
  // InitTransform, then ImageWidth pixels from InputBuffer into OutputBuffer.
  bool Transform(TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent, int32_t Flags,
                 const void* InputBuffer, void* OutputBuffer, int32_t ImageWidth);
  // Every row of SourceBitmap (pixels in SourceFormat) converted into the same row of
  // DestinationBitmap (DestinationFormat), which takes the source's size. Stops at the first
  // row that cannot be converted and returns that result; false for an image without rows.
  // Nothing is touched when no transform can be made or a row is shorter than its format
  // needs.
  bool Apply(TIEBaseBitmap* SourceBitmap, uint32_t SourceFormat, TIEBaseBitmap* DestinationBitmap,
             uint32_t DestinationFormat, TIEICC& DestinationProfile, int32_t Intent, int32_t Flags);
  // Apply in place: each row is its own input and output.
  bool Apply2(TIEBaseBitmap* Bitmap, uint32_t SourceFormat, uint32_t DestinationFormat, TIEICC& DestinationProfile,
              int32_t Intent, int32_t Flags);
  // Converts Bitmap (ie8g, ie24RGB, ieCMYK, ie48RGB or ieCIELab) from this profile into
  // DestProfile and DestPixelFormat (one of the same five). False, with the bitmap
  // unchanged, for any other format or when the two profiles give no transform.
  bool ConvertBitmap(TIEBaseBitmap* Bitmap, TIEPixelFormat DestPixelFormat, TIEICC& DestProfile);

 private:
  void OpenProfile();
  void CloseProfile();
  void ReadProfileInfo();
  void SetProfile(void* Profile);
  bool fUseLCMS = true;
  std::string fCopyright, fDescription, fInputColorSpace, fOutputColorSpace;
  std::vector<uint8_t> fRaw;
  // The built-in sRGB profile is opened on first use: building its curves costs more than
  // loading a small picture, and every bitmap carries one that is seldom used.
  mutable void* fProfile = nullptr;
  mutable bool fPendingSRGB = false;
  bool fApplied = false;
  void* fTransform = nullptr;
  uint32_t fInputFormat = 0, fOutputFormat = 0;
  int32_t fIntent = 0, fFlags = 0;
};
