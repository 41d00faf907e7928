// The sources ("Quelle"): nodes that load the photo of a recipe from the virtual file system
// into the apply data, with its metadata, turned upright by its EXIF orientation. The static
// and the product's own file source differ from the file source only in their identities.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXSource : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{8968FC93-0D22-4069-BCA1-B3A3160A861A}");
  virtual IPtr<IMetaData> GetMetaData() = 0;
};
struct IFXFileSource : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{EB2D5293-73BA-4FB5-AE2A-CE3D1A8D630D}");
  virtual IPtr<IVFSFile> GetVFSFile(const IPtr<IVFSFileEnvironment>& Environment) = 0;
};
struct IFXPlenwickFileSource : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{0F740D00-BCAA-4019-BE16-6646E09D352D}");
};

struct IFXFileSourceProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{03D9E62D-E568-4BA0-B646-0902D21A4604}");
  virtual std::string GetFileName() = 0;
  virtual void SetFileName(const std::string& Value) = 0;
  virtual bool GetAutoAdjustRotation() = 0;
  virtual void SetAutoAdjustRotation(bool Value) = 0;
};

// The kind of the EXIF container among a picture's metadata containers.
inline constexpr TGUID ExifMetaDataContainerIdent = TGUID::Parse("{99D50C0F-6693-412B-8EE3-A806E649DDD3}");

class TFXSourceProperty : public TBitmapFXProperty {
 public:
  PWK_CLASS_GUID(TFXSourceProperty, "{6E1F0A3B-2C4D-4E5F-8A9B-0C1D2E3F4A50}");
  PWK_PROPERTY_CLASS(TFXSourceProperty)
};

// Stream form after the base: a version-1 sub-chunk with FileName and AutoAdjustRotation;
// version 0 holds the name only (AutoAdjustRotation then true).
class TFXFileSourceProperty : public TFXSourceProperty, public virtual IFXFileSourceProperty {
 public:
  PWK_CLASS_GUID(TFXFileSourceProperty, "{6E1F0A3B-2C4D-4E5F-8A9B-0C1D2E3F4A51}");
  PWK_PROPERTY_CLASS(TFXFileSourceProperty)
  PWK_QUERY_INTERFACES(TFXSourceProperty, IFXFileSourceProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;

  std::string GetFileName() override { return FFileName; }
  void SetFileName(const std::string& Value) override { FFileName = Value; }
  bool GetAutoAdjustRotation() override { return FAutoAdjustRotation; }
  void SetAutoAdjustRotation(bool Value) override { FAutoAdjustRotation = Value; }

 private:
  std::string FFileName;
  bool FAutoAdjustRotation = true;
};

// One more, empty version-1 sub-chunk after the file source's.
class TFXPlenwickFileSourceProperty : public TFXFileSourceProperty {
 public:
  PWK_CLASS_GUID(TFXPlenwickFileSourceProperty, "{6E1F0A3B-2C4D-4E5F-8A9B-0C1D2E3F4A52}");
  PWK_PROPERTY_CLASS(TFXPlenwickFileSourceProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
};

class TFXSource : public TBitmapFX, public virtual IFXSource {
 public:
  PWK_QUERY_INTERFACES(TBitmapFX, IFXSource)
  using TBitmapFX::ApplyEffect;
  // The metadata object comes from the interface factory; nil when none is registered.
  void AfterConstruction() override;
  std::string GetText() override;
  IPtr<IMetaData> GetMetaData() override { return FMetaData; }
  // Only the apply-data form: a source has no meaning on a bare bitmap.
  void ApplyEffect(IPtr<IBitmap32>& /*Bitmap*/, TFloatMatrix& /*Matrix*/,
                   const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) override {}
  void ApplyEffect(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) override;

 protected:
  virtual void LoadImage(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) = 0;
  IPtr<IMetaData> FMetaData;
};

class TFXFileSource : public TFXSource,
                      public virtual IFXFileSource,
                      public virtual IFilename,
                      public virtual IHasVFSFile {
 public:
  PWK_BITMAPFX_CLASS(TFXFileSource, TFXFileSourceProperty, "{62270DAB-B072-4468-87D6-E7193B04817E}")
  PWK_QUERY_INTERFACES(TFXSource, IFXFileSource, IFilename, IHasVFSFile)
  using TFXSource::ApplyEffect;

  // IFilename over the one stored name.
  std::string GetFilename() override;
  void SetFilename(const std::string& Value) override { Properties()->SetFileName(Value); }
  IPtr<IStringList> GetAllFilenames() override;
  bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) override;
  IPtr<IStringList> GetAllRawFilenames() override;
  std::string GetRawFilename() override { return Properties()->GetFileName(); }
  void AddFilename(const std::string& Filename) override { Properties()->SetFileName(Filename); }
  int32_t AcceptedFileCount() override { return 1; }
  // IHasVFSFile
  void SetVFSFile(const IPtr<IVFSFile>& VFSFile) override;
  IPtr<IVFSFile> GetVFSFile() override;
  // IFXFileSource: the name resolved against the caller's environment.
  IPtr<IVFSFile> GetVFSFile(const IPtr<IVFSFileEnvironment>& Environment) override;

 protected:
  // A file that does not resolve or load keeps the picture there is; with no picture at all
  // it raises EBitmapFXError naming the file, since nothing after the source could run.
  void LoadImage(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) override;
};

class TFXStaticFileSource : public TFXFileSource {
 public:
  PWK_BITMAPFX_CLASS(TFXStaticFileSource, TFXFileSourceProperty, "{ED6E84E5-4E6E-47B9-9C3A-0D9FFBEFFCF8}")
};

class TFXPlenwickFileSource : public TFXFileSource, public virtual IFXPlenwickFileSource {
 public:
  PWK_BITMAPFX_CLASS(TFXPlenwickFileSource, TFXPlenwickFileSourceProperty, "{0F740D00-BCAA-4019-BE16-6646E09D352D}")
  PWK_QUERY_INTERFACES(TFXFileSource, IFXPlenwickFileSource)
};
