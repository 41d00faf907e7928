// The sinks ("Ausgabe"): nodes that write the current picture to a file in a named format
// with JSON options, and then write the source's metadata blocks back into the written file.
// The static file sink differs from the file sink only in its identity.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXSink : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{8C7024A5-C190-4644-9835-2F9E65E40A22}");
};
struct IFXFileSink : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{33D7B139-495C-4193-A003-229EC00589CF}");
};

struct IFXFileSinkProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{53000C2B-5492-4905-BA07-B7A5F17E6FF6}");
  virtual std::string GetTargetFileName() = 0;
  virtual std::string GetTargetFormat() = 0;
  virtual std::string GetTargetFormatOptions() = 0;
  virtual bool GetWriteOutput() = 0;
  virtual float GetResolution() = 0;
  virtual bool GetAutoResolution() = 0;
  virtual void SetTargetFileName(const std::string& Value) = 0;
  virtual void SetTargetFormat(const std::string& Value) = 0;
  virtual void SetTargetFormatOptions(const std::string& Value) = 0;
  virtual void SetWriteOutput(bool Value) = 0;
  virtual void SetResolution(float Value) = 0;
  virtual void SetAutoResolution(bool Value) = 0;
};

class TFXSinkProperty : public TBitmapFXProperty {
 public:
  PWK_CLASS_GUID(TFXSinkProperty, "{6E1F0A3B-2C4D-4E5F-8A9B-0C1D2E3F4A60}");
  PWK_PROPERTY_CLASS(TFXSinkProperty)
};

// Stream form after the base: a version-1 sub-chunk with the target name, format and options
// (strings), WriteOutput, Resolution (single) and AutoResolution; version 0 ends after
// WriteOutput (Resolution 96, AutoResolution true).
class TFXFileSinkProperty : public TFXSinkProperty, public virtual IFXFileSinkProperty {
 public:
  PWK_CLASS_GUID(TFXFileSinkProperty, "{6E1F0A3B-2C4D-4E5F-8A9B-0C1D2E3F4A61}");
  PWK_PROPERTY_CLASS(TFXFileSinkProperty)
  PWK_QUERY_INTERFACES(TFXSinkProperty, IFXFileSinkProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;

  std::string GetTargetFileName() override { return FTargetFileName; }
  std::string GetTargetFormat() override { return FTargetFormat; }
  std::string GetTargetFormatOptions() override { return FTargetFormatOptions; }
  bool GetWriteOutput() override { return FWriteOutput; }
  float GetResolution() override { return FResolution; }
  bool GetAutoResolution() override { return FAutoResolution; }
  void SetTargetFileName(const std::string& Value) override { FTargetFileName = Value; }
  void SetTargetFormat(const std::string& Value) override { FTargetFormat = Value; }
  void SetTargetFormatOptions(const std::string& Value) override { FTargetFormatOptions = Value; }
  void SetWriteOutput(bool Value) override { FWriteOutput = Value; }
  void SetResolution(float Value) override { FResolution = Value; }
  void SetAutoResolution(bool Value) override { FAutoResolution = Value; }

 private:
  std::string FTargetFileName, FTargetFormat, FTargetFormatOptions;
  bool FWriteOutput = true;
  float FResolution = 96.0f;
  bool FAutoResolution = true;
};

class TFXSink : public TBitmapFX, public virtual IFXSink {
 public:
  PWK_QUERY_INTERFACES(TBitmapFX, IFXSink)
  using TBitmapFX::ApplyEffect;
  std::string GetText() override;
  void ApplyEffect(IPtr<IBitmap32>& /*Bitmap*/, TFloatMatrix& /*Matrix*/,
                   const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) override {}
  void ApplyEffect(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) override;

 protected:
  virtual void SaveImage(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) = 0;
};

class TFXFileSink : public TFXSink, public virtual IFXFileSink {
 public:
  PWK_BITMAPFX_CLASS(TFXFileSink, TFXFileSinkProperty, "{07CA92B3-AADA-4224-8524-9C6C0FFA00BD}")
  PWK_QUERY_INTERFACES(TFXSink, IFXFileSink)
  using TFXSink::ApplyEffect;
  void ApplyEffect(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) override;

  // Whether a registered metadata creator can store a container of that kind in the file.
  static bool CanStoreMetaDataContainer(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                                        const TGUID& ContainerIdent);

 protected:
  // Writes a baked copy (Data stays as it was); without a picture nothing is written.
  // Raises EBitmapFXError when the save fails; the saver's temporary name keeps an older
  // target intact then.
  void SaveImage(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) override;
};

class TFXStaticFileSink : public TFXFileSink {
 public:
  PWK_BITMAPFX_CLASS(TFXStaticFileSink, TFXFileSinkProperty, "{BAC9FFB9-980C-427C-8A64-F3A296F481A5}")
};
