// Mask ("Maske"): one channel of a mask picture (a file from the mask folders, or the picture
// itself) is multiplied into the picture's alpha. The mask file is stored as named and
// resolved through the recipe's environment with the mask folders added, so presets name
// their masks by bare file name.
#pragma once

#include "effects/BitmapFX.Imp.h"

enum TMaskChannel : uint8_t { mcAlpha = 0, mcRed = 1, mcGreen = 2, mcBlue = 3 };

struct IFXMaskProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{5DBCBFFB-A715-422D-AA39-11D419B57A8E}");
  virtual std::string GetFileName() = 0;
  virtual bool GetInvert() = 0;
  virtual bool GetUseInputAsMask() = 0;
  virtual TMaskChannel GetChannel() = 0;
  virtual void SetFileName(const std::string& Value) = 0;
  virtual void SetInvert(bool Value) = 0;
  virtual void SetUseInputAsMask(bool Value) = 0;
  virtual void SetChannel(TMaskChannel Value) = 0;
};

struct IFXMask : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{C119A5F2-7895-44CE-BD51-69615F63E7DA}");
};

// Stream form after the base: a version-2 sub-chunk with FileName, Invert, UseInputAsMask
// and Channel (one byte; above 3 it reads as 3). Version 1 holds FileName and Invert;
// version 0 a second string between them that is dropped.
class TFXMaskProperty : public TBitmapFXProperty, public IFXMaskProperty {
 public:
  PWK_CLASS_GUID(TFXMaskProperty, "{6C1E8A52-0D3B-4E7F-9A21-5B4C3D2E1F63}");
  PWK_PROPERTY_CLASS(TFXMaskProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXMaskProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  std::string GetFileName() override { return FFileName; }
  bool GetInvert() override { return FInvert; }
  bool GetUseInputAsMask() override { return FUseInputAsMask; }
  TMaskChannel GetChannel() override { return FChannel; }
  void SetFileName(const std::string& Value) override { FFileName = Value; }
  void SetInvert(bool Value) override { FInvert = Value; }
  void SetUseInputAsMask(bool Value) override { FUseInputAsMask = Value; }
  void SetChannel(TMaskChannel Value) override { FChannel = Value > mcBlue ? mcBlue : Value; }

 private:
  std::string FFileName;
  bool FInvert = false;
  bool FUseInputAsMask = false;
  TMaskChannel FChannel = mcRed;
};

class TFXMask : public TBitmapFX, public virtual IFXMask, public virtual IEncryptableFilename {
 public:
  PWK_BITMAPFX_CLASS(TFXMask, TFXMaskProperty, "{C65973AA-3B4D-4841-827E-03B82B5E2EC9}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXMask, IFilename, IEncryptableFilename)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // The inherited environment, then the "Masks" folders of the shipped, the user's and the
  // shared presets.
  void CreateResourceEnvironment(const IPtr<IVFSFileEnvironment>& Base,
                                 IPtr<IVFSFileEnvironment>& Environment) override;
  // A node that names no mask file changes nothing (the pending matrix included); a named
  // mask file that is not found or does not load raises EBitmapFXError naming it, before
  // anything changes. The picture's own mask is taken after the pending matrix is baked, so it lies
  // where the picture lies.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;

  // IFilename, IEncryptableFilename over the one stored name.
  std::string GetFilename() override;
  void SetFilename(const std::string& Value) override { Properties()->SetFileName(Value); }
  IPtr<IStringList> GetAllFilenames() override;
  bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) override;
  IPtr<IStringList> GetAllRawFilenames() override;
  std::string GetRawFilename() override { return Properties()->GetFileName(); }
  void AddFilename(const std::string& Filename) override { Properties()->SetFileName(Filename); }
  int32_t AcceptedFileCount() override { return 1; }
  IPtr<IStringList> GetEncryptableFilenames() override { return GetAllFilenames(); }
};

// The byte of a TColor32 in memory that Channel reads: alpha 3, and 0, 1, 2 for the names
// red, green, blue (so "red" reads the blue byte and "blue" the red one; grey masks do not
// tell them apart).
uint8_t MaskChannelByte(TMaskChannel Channel);

// Pushes the folder Sub of each preset root ("APP_BITMAPFX", "USER_BITMAPFX",
// "GLOBAL_BITMAPFX", in this order) onto Environment.
void PushPresetFolders(const IPtr<IVFSFileEnvironment>& Environment, std::initializer_list<const char*> Subs);
