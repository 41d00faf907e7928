// The EXIF container of a picture's metadata: the EXIF block kept as the raw bytes the
// EXIF library writes, listed as a short summary with display names and as the full list
// of every tag, changed tag by tag, and written back into a saved JPEG. It also answers
// the picture properties the effects use: image size, orientation (and the removal of the
// EXIF thumbnail) and resolution, with the rationals they read and write.
//
// Every question or change builds a fresh EXIF data object from the bytes; the container
// keeps no library object between calls. The tag lists are built once, on the first
// question after data arrived, and are not rebuilt by later changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "metadata/MetaDataImp.h"
#include "metadata/MetaDataInt.h"
#include "metadata/Vesk.Exif.Data.h"

// ---- Rationals ---------------------------------------------------------------------------

struct TExifRational {
  int32_t Numerator = 1;
  int32_t Denominator = 1;
};

struct TExifRational64 {
  int64_t Numerator = 1;
  int64_t Denominator = 1;
};

// Digits before "/" or ":" are the numerator, digits after it the denominator; any other
// character ends the text. True for a numerator of 0 or more over a denominator above 0,
// both within 32 bits; otherwise False with R = 1/1. "72" has no denominator and is refused.
bool TryParseRational(const std::string& Text, TExifRational& R);
// N/D with the sign on the numerator, in lowest terms (0/x gives 0/1).
TExifRational MakeRational(int32_t N, int32_t D);
void NormalizeSign(TExifRational& R);
void Reduce(TExifRational& R);
float RationalToSingle(const TExifRational& R);
void NormalizeSign64(TExifRational64& R);
void Reduce64(TExifRational64& R);

// X as a fraction within the relative Tolerance: a whole number over 1, else the first
// convergent of its continued fraction that is close enough, in lowest terms. False for
// NaN, infinities and magnitudes of 2^62 or more, and when no convergent within 64-bit
// numbers (and at most 64 steps) is close enough; R is then 0/1.
bool TryFloatToRational64(double X, double Tolerance, TExifRational64& R);
// The same, 0/1 when there is no such fraction.
TExifRational64 FloatToRational64(double X, double Tolerance);

// ---- The EXIF data object of the containers ----------------------------------------------

class TExifDataEx : public TExifData {
 public:
  // A section object of the main image, details or GPS kind exists (always, since every
  // data object creates its sections).
  bool HasStandardSections();
  // The EXIF block SaveToStream writes; empty when it writes nothing.
  std::vector<uint8_t> TryGetRaw();
};

// The German texts (translated) for an EXIF orientation code 0-8 and an exposure program
// -1-8; empty for anything else.
std::string ExifOrientationText(int32_t Value);
std::string ExifExposureProgramText(int32_t Value);

// ---- The container -----------------------------------------------------------------------

class TExifMetaDataContainer : public TParseRawMetaDataContainer,
                               public IImageResolutionMetaData,
                               public IImageSizeMetaData,
                               public IExifMetaDataContainer,
                               public IInjectableMetaDataContainer,
                               public IInterfaceIdent {
 public:
  PWK_QUERY_INTERFACES(TParseRawMetaDataContainer, IImageResolutionMetaData, IImageSizeMetaData,
                       IExifMetaDataContainer, IInjectableMetaDataContainer, IInterfaceIdent)

  TGUID InterfaceIdent() override { return ExifMetaDataContainerKind; }

  // The first EXIF block of a JPEG (or the EXIF of a PSD or TIFF file) in the VFS file.
  bool Load(const IPtr<IVFSFile>& VFSFile) override;
  // The list's answer; for "Exif" also "DateTimeOriginal" falling back to the change date
  // and "Thumbnail" as the thumbnail's bytes turned into text.
  std::string ResolveTagValue(const std::string& Category, const std::string& Name) override;
  // Only for the category "exif" in any case: every first tag of that table name in the
  // main image, details and GPS sections takes the value; the list records it as well.
  bool SetTagValue(const std::string& Category, const std::string& Name, const std::string& Value) override;
  bool RemoveTagValue(const std::string& Category, const std::string& Name) override;

  // Writes the block into the JPEG held by the stream, dropping the old EXIF and XMP
  // segments (the XMP container writes its packet afterwards). False for a stream that
  // holds no JPEG, PSD or TIFF image, which is then left as it was.
  bool InjectToStream(const IPtr<IStream>& AStream) override;

  // IImageSizeMetaData: ImageWidth (0x0100) and ImageLength (0x0101) of the main image.
  bool HasImageWidth() override;
  bool HasImageHeight() override;
  int32_t GetImageWidth() override;
  int32_t GetImageHeight() override;
  void SetImageWidth(int32_t AValue) override;
  void SetImageHeight(int32_t AValue) override;

  // IImageResolutionMetaData: dots per inch. A whole number such as "300" (how the lists
  // write 300/1) reads as itself.
  float GetResolutionX() override;
  bool HasResolutionX() override;
  float GetResolutionY() override;
  bool HasResolutionY() override;
  // Each value as a fraction in inches; NaN, infinities, values not above 0, values of
  // 2^31 or more and values without a 32-bit fraction leave the tags unchanged.
  void SetResolution(float x, float y) override;

  // IExifMetaDataContainer
  void SetResolution(int32_t XNum, int32_t XDen, int32_t YNum, int32_t YDen, uint16_t UnitCode) override;
  void RemoveThumbnail() override;
  void SetOrientation(uint16_t OrientationCode) override;
  int32_t GetOrientation() override;
  bool HasOrientation() override;

  // A new data object from the block (as far as it loads); the caller owns it.
  std::unique_ptr<TExifDataEx> GetExifData();
  // The thumbnail as a JPEG file, filled by the first parse.
  const std::vector<uint8_t>& ThumbnailBytes() const { return FThumbnail; }

 protected:
  void Parse() override;

 private:
  // Runs Change on a data object of the block and stores what it saves as the new block.
  template <typename F>
  void Change(F&& Change);
  // The value of the unit-checked resolution tag, per inch; 0 without one.
  float ResolutionOf(const char* TagName);
  bool HasResolutionOf(const char* TagName);
  int32_t IntegerOf(const char* TagName);

  std::vector<uint8_t> FThumbnail;
};
