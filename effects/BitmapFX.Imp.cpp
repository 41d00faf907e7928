#include "effects/BitmapFX.Imp.h"

#include "effects/DNFSubChunks.h"
#include "framework/InterfaceFactory.h"
#include "vfs/VFS.Tools.h"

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

namespace {

// A header-less DNF stream over a new memory stream, carrying the format of another one.
IPtr<IDNFStream> ScratchStream(const IPtr<IDNFStream>& Like, IPtr<IMemoryStream>& Memory, TStreamStatus Status) {
  IPtr<IDNFStream> dnf;
  GetInterfaceFactory()->CreateInterface(dnf, HInstance);
  dnf->SetBaseStream(IPtr<IStream>(Memory), Status);
  dnf->SetFormat(Like->GetFormat());
  dnf->SetFileFormatVersion(Like->GetFileFormatVersion());
  return dnf;
}

}  // namespace

// The parameter object writes into a scratch stream first: whatever it leaves open when it
// fails stays there, and the node's own sub-chunk is always closed (empty after a failure).
bool TBitmapFX::SaveToStream(const IPtr<IDNFStream>& Stream) {
  bool ok = false;
  IPtr<IMemoryStream> memory;
  try {
    GetInterfaceFactory()->CreateInterface(memory, HInstance);
    IPtr<IDNFStream> scratch = ScratchStream(Stream, memory, ssSimpleStream);
    ok = FProperties->SaveToStream(scratch);
  } catch (...) {
    ok = false;
  }
  bool open = false;
  try {
    Stream->BeginSubChunk(0);
    open = true;
    if (ok && memory->GetSize() > 0) Stream->WriteData(memory->Memory(), int32_t(memory->GetSize()));
    open = false;
    Stream->EndSubChunk();
    return ok;
  } catch (...) {
    if (open) EndSubChunkQuietly(Stream);
    return false;
  }
}

// The node's sub-chunk is taken whole (its size is checked against the data there is) and
// the parameter object reads from that copy, so a failure inside it cannot leave the
// stream within the node.
bool TBitmapFX::LoadFromStream(const IPtr<IDNFStream>& Stream) {
  IPtr<IMemoryStream> memory;
  bool open = false;
  try {
    const int32_t size = Stream->BeginReadSubChunk();
    open = true;
    GetInterfaceFactory()->CreateInterface(memory, HInstance);
    if (size > 0) {
      memory->SetSize(size);
      Stream->ReadData(memory->Memory(), size);
    }
    open = false;
    Stream->SkipSubChunk();
  } catch (...) {
    if (open) SkipSubChunkQuietly(Stream);
    return false;
  }
  try {
    memory->SetPosition(0);
    IPtr<IDNFStream> scratch = ScratchStream(Stream, memory, ssSimpleStreamReadOnly);
    return FProperties->LoadFromStream(scratch);
  } catch (...) {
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
