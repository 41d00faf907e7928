#include "effects/BitmapFX.Imp.h"

#include "framework/InterfaceFactory.h"
#include "vfs/VFS.Tools.h"

namespace {

void EndSubChunkQuietly(const IPtr<IDNFStream>& Stream) {
  try {
    Stream->EndSubChunk();
  } catch (...) {
  }
}

void SkipSubChunkQuietly(const IPtr<IDNFStream>& Stream) {
  try {
    Stream->SkipSubChunk();
  } catch (...) {
  }
}

}  // namespace

// ---- TBitmapFXProperty ---------------------------------------------------------------------

bool TBitmapFXProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TObjectProperty::SaveToStream(DNF, Header)) return false;
  bool open = false;
  try {
    DNF->BeginSubChunk(1);
    open = true;
    DNF->WriteBool(FEnabled);
    open = false;
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    if (open) EndSubChunkQuietly(DNF);
    return false;
  }
}

bool TBitmapFXProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TObjectProperty::LoadFromStream(DNF, Header)) return false;
  bool open = false;
  try {
    int32_t version = 0;
    DNF->BeginReadSubChunk(version);
    open = true;
    if (version == 0) {
      const uint8_t unit = DNF->ReadByte();
      // A unit byte outside the enumeration is read as the default unit.
      FLegacyUnitType = unit <= utPixelNonConv ? TUnitType(unit) : utCentimeter;
    } else {
      FLegacyUnitType = utCentimeter;
    }
    FEnabled = DNF->ReadBool();
    open = false;
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    if (open) SkipSubChunkQuietly(DNF);
    return false;
  }
}

TBitmapFXProperty* TBitmapFXProperty::CloneAsObject() {
  auto* copy = static_cast<TBitmapFXProperty*>(TObjectProperty::CloneAsObject());
  copy->FDPI = FDPI;
  return copy;
}

// ---- TBitmapFX -----------------------------------------------------------------------------

TBitmapFX::~TBitmapFX() {
  if (FProperties) {
    // The parameter object goes with the node unless someone still holds it through
    // GetProperty: handed to its count, it ends with the last reference.
    TBitmapFXProperty* props = std::exchange(FProperties, nullptr);
    if (!props->GetActAsinterface()) props->ActAsInterface();
  }
}

void TBitmapFX::AfterConstruction() {
  FProperties = GetPropertyClass()();
  TCustomTreeItem::AfterConstruction();
}

TBitmapFXPropertyClass TBitmapFX::GetPropertyClass() const {
  return []() -> TBitmapFXProperty* { return ::New<TBitmapFXProperty>(); };
}

void TBitmapFX::CreateResourceEnvironment(const IPtr<IVFSFileEnvironment>& Base,
                                          IPtr<IVFSFileEnvironment>& Environment) {
  GetInterfaceFactory()->CreateInterface(Environment, HInstance);
  if (Base) Environment->Push(Base);
}

IPtr<IStringList> TBitmapFX::GetResources() {
  if (IPtr<IFilename> names = Supports<IFilename>(static_cast<IInterfaceIdent*>(this)))
    return names->GetAllRawFilenames();
  // Every parameter object manages resources (TCustomProperty's own list is empty).
  return FProperties->GetResources();
}

void TBitmapFX::RelocateResource(const std::string& AResource, const std::string& RelocatedResource) {
  if (IPtr<IFilename> names = Supports<IFilename>(static_cast<IInterfaceIdent*>(this))) {
    names->ChangeFilename(AResource, RelocatedResource);
    return;
  }
  FProperties->RelocateResource(AResource, RelocatedResource);
}

void TBitmapFX::ApplyEffect(TFXApplyEffectData& ApplyData, const TFXApplyEffectRuntimeData& ApplyRuntimeData) {
  ApplyEffect(ApplyData.Bitmap, ApplyData.Matrix, ApplyRuntimeData.Environment, ApplyRuntimeData.Owner);
}

bool TBitmapFX::SaveToStream(const IPtr<IDNFStream>& Stream) {
  bool open = false;
  try {
    Stream->BeginSubChunk(0);
    open = true;
    const bool ok = FProperties->SaveToStream(Stream);
    open = false;
    Stream->EndSubChunk();
    return ok;
  } catch (...) {
    if (open) EndSubChunkQuietly(Stream);
    return false;
  }
}

bool TBitmapFX::LoadFromStream(const IPtr<IDNFStream>& Stream) {
  bool open = false;
  try {
    Stream->BeginReadSubChunk();
    open = true;
    const bool ok = FProperties->LoadFromStream(Stream);
    open = false;
    Stream->SkipSubChunk();
    return ok;
  } catch (...) {
    if (open) SkipSubChunkQuietly(Stream);
    return false;
  }
}

IPtr<IInterface> TBitmapFX::Clone() {
  TBitmapFX* copy = NewInstance();
  IPtr<IInterface> result(static_cast<IInterface*>(static_cast<TCustomTreeItem*>(copy)));
  copy->Assign(this);
  return result;
}

IPtr<IProperty> TBitmapFX::GetProperty() { return IPtr<IProperty>(static_cast<IProperty*>(FProperties)); }

void TBitmapFX::Assign(TBitmapFX* Src) {
  if (!Src) return;
  AssignByStreaming(IPtr<IDNFStreamable>(static_cast<IDNFStreamable*>(Src)),
                    IPtr<IDNFStreamable>(static_cast<IDNFStreamable*>(this)));
  SetDPI(Src->GetDPI());
}

bool TBitmapFX::FindFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                         IPtr<IVFSFile>& VFSFile) {
  VFSFile = nullptr;
  if (!TVFSTools::GetFile(FileName, Environment, TVFSTools::TGetFileOptions{TVFSTools::gfoCheckExistence}, VFSFile)) {
    VFSFile = nullptr;
    return false;
  }
  return true;
}
