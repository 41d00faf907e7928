// The interfaces and records of the effect subsystem: an effect node (IBitmapFX), the
// kinds of node the engine treats as containers (group, collage, random choice), the
// state one rendering pass carries (TFXApplyEffectData) and its constant companion
// (TFXApplyEffectRuntimeData), the progress callback, the effect tree and the factory that
// makes nodes from their class GUIDs.
//
// Enumeration values are stored in DNF streams and recipe JSON by their ordinals; they
// never change.
#pragma once

#include <cstdint>
#include <string>

#include "metadata/MetaDataInt.h"
#include "framework/DNFStreamInt.h"
#include "framework/ErrorCounterInt.h"
#include "framework/FileNameInt.h"
#include "framework/InterfaceImp.h"
#include "framework/StringListInt.h"
#include "raster/Bitmap32Int.h"
#include "raster/Raster32.Transforms.h"
#include "vfs/VFSInt.h"

// ---- Small identities of items --------------------------------------------------------

struct IItemEnabled : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1401621E-3066-4543-8ADA-D350EE672932}");
  virtual void SetEnabled(bool Value) = 0;
  virtual bool GetEnabled() = 0;
};

// Objects whose random choices are repeatable from a 64-bit seed.
struct IRandomSeed : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CABBE8AB-7DAA-4C58-86C1-FD6592AADE95}");
  virtual int64_t GetSeed() = 0;
  virtual void SetSeed(int64_t Value) = 0;
};

// ---- Enumerations ---------------------------------------------------------------------

enum TFXQuality : uint8_t { fxqPreview = 0, fxqNonRealtime = 1 };
// How the second and later layers of a collage are combined with what lies below.
enum TFXBlendOp : uint8_t {
  fboOpaque = 0,
  fboMerge = 1,
  fboBlend = 2,
  fboAdd = 3,
  fboSubtract = 4,
  fboMinimum = 5,
  fboMaximum = 6,
};
inline constexpr uint8_t FXBlendOpCount = 7;

enum TFXApplyFlag : uint8_t { afPassthroughIfDisabled = 0, afApplyTransformation = 1, afExplicitResolution = 2 };
// A set of TFXApplyFlag in one byte: bit n is flag n.
using TFXApplyFlags = uint8_t;
inline constexpr TFXApplyFlags FXFlag(TFXApplyFlag F) { return TFXApplyFlags(1u << F); }
inline constexpr bool HasFXFlag(TFXApplyFlags Flags, TFXApplyFlag F) { return (Flags & FXFlag(F)) != 0; }

// ---- Apply records ----------------------------------------------------------------------

// What one rendering pass works on. The matrix is pending: effects multiply it to ask for a
// placement, and it becomes pixels only when it is baked.
struct TFXApplyEffectData {
  IPtr<IBitmap32> Bitmap;
  IPtr<IMetaData> MetaData;
  TFloatMatrix Matrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float DPI = 96.0f;

  TFXApplyEffectData() = default;
  TFXApplyEffectData(const TFXApplyEffectData& O) : Bitmap(O.Bitmap), MetaData(O.MetaData), DPI(O.DPI) {
    CopyMatrix(Matrix, O.Matrix);
  }
  TFXApplyEffectData& operator=(const TFXApplyEffectData& O) {
    Bitmap = O.Bitmap;
    MetaData = O.MetaData;
    CopyMatrix(Matrix, O.Matrix);
    DPI = O.DPI;
    return *this;
  }
};

struct IBitmapFX;

// Implemented by the callers of the engine.
struct IApplyEffectCb : virtual IInterface {
  PWK_INTERFACE(IInterface, "{FA958B09-1809-4839-9FF3-5A0A47DAB480}");
  // Before a node's effect runs.
  virtual void ApplyingEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData) = 0;
  // After a node's effect (for containers after the subtree) has run; Cancel stops the walk.
  virtual void AppliedEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData, bool& Cancel) = 0;
  // Part of the contract; the engine never calls it.
  virtual void ApplyError(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData,
                          const IPtr<IInterface>& ErrorData, bool& AllowContinue) = 0;
};

// Constant during one walk.
struct TFXApplyEffectRuntimeData {
  IPtr<IApplyEffectCb> AppliedEffectCb;
  IPtr<IVFSFileEnvironment> Environment;
  TFXQuality Quality = fxqNonRealtime;
  IPtr<IInterface> Owner;
  TFXApplyFlags Flags = 0;
};

// ---- Nodes --------------------------------------------------------------------------------

struct IBitmapFX1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{DC0498FE-462B-4CED-844C-B21A877CBE81}");
  // Renders onto Bitmap; may replace Bitmap or multiply the pending Matrix.
  virtual void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                           const IPtr<IInterface>& Owner) = 0;
  virtual float GetDPI() = 0;
  virtual void SetDPI(float Value) = 0;
  virtual TFXQuality GetQuality() = 0;
  virtual void SetQuality(TFXQuality Value) = 0;
};

struct IBitmapFX : virtual IBitmapFX1 {
  PWK_INTERFACE(IBitmapFX1, "{41D4798C-01B1-47B6-B408-AEA3F000F380}");
  using IBitmapFX1::ApplyEffect;
  // The form the engine calls.
  virtual void ApplyEffect(TFXApplyEffectData& ApplyData, const TFXApplyEffectRuntimeData& ApplyRuntimeData) = 0;
};

// The parameter object's common settings.
struct IFXProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{DB910305-64E7-4F90-90B0-213D69E17B3F}");
  virtual float GetDPI() = 0;
  virtual bool GetEnabled() = 0;
  virtual void SetDPI(float Value) = 0;
  virtual void SetEnabled(bool Value) = 0;
};

// A group: its children run one after the other on the same data, after a bake.
struct IFXGroup : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{EEC5F3A5-71A5-445A-9799-4C999C4AD240}");
  virtual bool GetImplicit() = 0;
};

// A collage: each child branch runs on its own copy, and the results are laid over each other.
struct IBitmapFXCollage : virtual IInterface {
  PWK_INTERFACE(IInterface, "{8BD2F0BD-3980-4EF7-A4DA-F3C93F76E608}");
  // The untouched input is the first layer.
  virtual bool KeepOriginal() = 0;
};

struct IBitmapFXBlendOp : virtual IInterface {
  PWK_INTERFACE(IInterface, "{C6E8F4DC-E95A-433B-A1EF-38483148939F}");
  virtual TFXBlendOp GetBlendOp() = 0;
};

// A random choice: every branch runs, one picked by the walk's generator continues.
struct IBitmapFXRandom : virtual IInterface {
  PWK_INTERFACE(IInterface, "{EF632FB8-3A23-476D-85A7-8D15650C7219}");
};

// ---- Trees and the factory ---------------------------------------------------------------

struct IBitmapFXTree : virtual IInterface {
  PWK_INTERFACE(IInterface, "{9F114229-B0C2-4BB9-AD7E-5EBB9B56ADBB}");
  virtual void SetCaption(const std::string& Value) = 0;
  virtual std::string GetCaption() = 0;
  // Removes the items and empties the caption; the seed stays.
  virtual void Clear() = 0;
  virtual IPtr<IBitmapFXTree> Clone() = 0;
};

struct IBitmapFXTreeStreaming : virtual IInterface {
  PWK_INTERFACE(IInterface, "{18BF81D9-07C8-400B-9BBA-E115744239F8}");
  virtual bool LoadFromStream(const IPtr<IStream>& Stream, const IPtr<IErrorCounter>& ErrorCounter) = 0;
  virtual bool SaveToStream(const IPtr<IStream>& Stream, const IPtr<IErrorCounter>& ErrorCounter) = 0;
};

struct IBitmapFXTreeDeploymentSupport : virtual IInterface {
  PWK_INTERFACE(IInterface, "{E545FD37-43F3-400F-B84A-919182068C19}");
  virtual bool DeployToFile(const std::string& AFileName, const IPtr<IErrorCounter>& ErrorCounter) = 0;
};

struct IBitmapFXFactory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{D7E91EDD-9699-4EFE-B763-5B4606085AD4}");
  // Fx is nil and the result false for a class GUID the factory does not know.
  virtual bool CreateBitmapFX(const TGUID& AClassGuid, IPtr<IBitmapFX>& Fx) = 0;
};
