// Frame ("Rahmen"): a picture frame around the image, described by a "*.ini" file whose
// section "Frame" names up to seventeen piece pictures: four edges repeated along the
// sides, four corners, eight extension pieces beside the corners and a background tile.
// The canvas grows by the frame's thickness plus a distance; the pending matrix moves so
// that the picture keeps its place. Piece names may be redirected to other files (an
// export stores pieces under other names); the effect only maps names.
#pragma once

#include <array>
#include <map>
#include <string>

#include "effects/BitmapFX.FramePiece.h"
#include "effects/BitmapFX.Imp.h"
#include "framework/FileNameInt.h"
#include "framework/IniReader.h"
#include "raster/PixelUnits.h"

struct IVFSFile;

struct IFXFrameProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{251AB505-B685-4B2A-B127-2AC25131A4AB}");
  virtual TUnitValue GetBackgroundOffset() = 0;
  virtual TUnitValue GetDistance() = 0;
  virtual std::string GetFileName() = 0;
  virtual bool GetFillBackground() = 0;
  virtual TColor32 GetFillColor() = 0;
  virtual std::string GetName() = 0;
  virtual bool GetPaintCompletePieces() = 0;
  virtual TUnitValue GetScaling() = 0;
  virtual bool GetUseBackgroundImage() = 0;
  virtual void SetBackgroundOffset(const TUnitValue& Value) = 0;
  virtual void SetDistance(const TUnitValue& Value) = 0;
  virtual void SetFileName(const std::string& Value) = 0;
  virtual void SetFillBackground(bool Value) = 0;
  virtual void SetFillColor(TColor32 Value) = 0;
  virtual void SetName(const std::string& Value) = 0;
  virtual void SetPaintCompletePieces(bool Value) = 0;
  virtual void SetScaling(const TUnitValue& Value) = 0;
  virtual void SetUseBackgroundImage(bool Value) = 0;
};

struct IFXFrame : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{791CA8BD-D803-44A0-B2EC-4DFEB44BDB3D}");
};

// A piece file name as the "*.ini" file writes it, and the name to read instead.
struct TEncryptedPiece {
  std::string OriginalFileName;
  std::string EncryptedName;
};

// The sixteen piece keys in the order the frame lists its files ("content", the background
// tile, is not among them).
inline constexpr std::array<const char*, 16> FramePieceKeys = {"lt",  "t",   "rt",  "r",   "rb",  "b",
                                                               "lb",  "l",   "llt", "rrt", "rtt", "rbb",
                                                               "rrb", "llb", "lbb", "ltt"};

// Stream form after the base: a version-1 sub-chunk with FileName, Name, Distance and
// Scaling (unit values), a version-0 sub-chunk of redirections (count, then pairs of
// original and redirected name), PaintCompletePieces, FillBackground, UseBackgroundImage,
// FillColor (4 bytes) and BackgroundOffset. A version-0 sub-chunk holds Distance as a
// Single in the legacy unit, Scaling as a Double in percent and BackgroundOffset as a
// Single; the parts after Scaling are optional for the reader.
class TFXFrameProperty : public TBitmapFXProperty, public IFXFrameProperty {
 public:
  TFXFrameProperty();
  PWK_CLASS_GUID(TFXFrameProperty, "{3B7A2E41-9C5D-4F8E-A1B2-6D4C8E0F2A13}");
  PWK_PROPERTY_CLASS(TFXFrameProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXFrameProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  TUnitValue GetBackgroundOffset() override { return FBackgroundOffset; }
  TUnitValue GetDistance() override { return FDistance; }
  std::string GetFileName() override { return FFileName; }
  bool GetFillBackground() override { return FFillBackground; }
  TColor32 GetFillColor() override { return FFillColor; }
  std::string GetName() override { return FName; }
  bool GetPaintCompletePieces() override { return FPaintCompletePieces; }
  TUnitValue GetScaling() override { return FScaling; }
  bool GetUseBackgroundImage() override { return FUseBackgroundImage; }
  void SetBackgroundOffset(const TUnitValue& Value) override { FBackgroundOffset = Value; }
  void SetDistance(const TUnitValue& Value) override { FDistance = Value; }
  // Also forgets every redirection.
  void SetFileName(const std::string& Value) override {
    FFileName = Value;
    FEncryptedNameHash.clear();
  }
  void SetFillBackground(bool Value) override { FFillBackground = Value; }
  void SetFillColor(TColor32 Value) override { FFillColor = Value; }
  void SetName(const std::string& Value) override { FName = Value; }
  void SetPaintCompletePieces(bool Value) override { FPaintCompletePieces = Value; }
  void SetScaling(const TUnitValue& Value) override { FScaling = Value; }
  void SetUseBackgroundImage(bool Value) override { FUseBackgroundImage = Value; }

  // Redirections by original name (compared as written).
  std::map<std::string, TEncryptedPiece>& EncryptedNames() { return FEncryptedNameHash; }
  void AddRedirection(const std::string& Original, const std::string& Encrypted) {
    FEncryptedNameHash[Original] = TEncryptedPiece{Original, Encrypted};
  }

  static IPtr<IUnitSystem> LengthUnitSystem();
  static IPtr<IUnitSystem> PercentUnitSystem();

 private:
  TUnitValue FBackgroundOffset, FDistance, FScaling;
  std::map<std::string, TEncryptedPiece> FEncryptedNameHash;
  std::string FFileName, FName;
  TColor32 FFillColor = 0xFFFFFFFFu;
  bool FFillBackground = false, FPaintCompletePieces = false, FUseBackgroundImage = true;
};

class TFXFrame : public TBitmapFX, public virtual IFXFrame, public virtual IEncryptableFilename {
 public:
  PWK_BITMAPFX_CLASS(TFXFrame, TFXFrameProperty, "{9AAAADED-A435-4CC6-A495-214D1F05DD5D}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXFrame, IFilename, IEncryptableFilename)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // The caller's environment, then the "Frames" folders of "APP_BITMAPFX",
  // "USER_BITMAPFX" and "GLOBAL_BITMAPFX" (asked in the reverse order).
  void CreateResourceEnvironment(const IPtr<IVFSFileEnvironment>& Base,
                                 IPtr<IVFSFileEnvironment>& Environment) override;
  // A node that names no description leaves Bitmap and Matrix unchanged; a named one that
  // cannot be found or read raises EBitmapFXError naming it, before anything changes.
  // Pieces that are absent only draw nothing. Sizes that are not finite, or a
  // canvas or piece past the per-image limit, raise EBitmapFXError before anything is
  // sized; drawing errors reach the caller.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;

  // IFilename
  std::string GetFilename() override;
  void SetFilename(const std::string& Value) override { Properties()->SetFileName(Value); }
  IPtr<IStringList> GetAllFilenames() override;
  bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) override;
  IPtr<IStringList> GetAllRawFilenames() override;
  std::string GetRawFilename() override { return Properties()->GetFileName(); }
  void AddFilename(const std::string& Filename) override { Properties()->SetFileName(Filename); }
  int32_t AcceptedFileCount() override { return 17; }
  // IEncryptableFilename
  IPtr<IStringList> GetEncryptableFilenames() override { return GetAllFilenames(); }

 private:
  // The description file in Env and its parsed text; false when it is missing or unreadable.
  bool ReadDescription(const IPtr<IVFSFileEnvironment>& Env, IPtr<IVFSFile>& File, TIniReader& Ini);
};

// The whole text of File when it holds at most MaxBytes; false otherwise or when it cannot
// be read.
bool ReadSmallVFSFile(const IPtr<IVFSFile>& File, size_t MaxBytes, std::string& Bytes);
