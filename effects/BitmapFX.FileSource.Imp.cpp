/*
 * Brings a photo and its metadata into the apply data. TFXSource::ApplyEffect first loads the
 * metadata, then calls LoadImage and last writes an explicitly requested resolution into the
 * metadata. That order matters, because TFXFileSource::LoadImage takes the EXIF orientation from
 * the metadata to turn the pixels upright. The file is found through the one name stored in the
 * property object, and the filename methods read and change that same name. The stream routines
 * return false when an exception stops them inside their sub-chunk.
 */
#include "effects/BitmapFX.FileSource.Imp.h"

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "vfs/VFS.Tools.h"

namespace {
// Folds the letters A to Z and leaves other bytes alone, so "FOTO.JPG" equals "foto.jpg" but "Ä"
// and "ä" stay different.
std::string AsciiLower(std::string S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return S;
}

// Holds the metadata lock for one scope.
class TMetaDataLock {
 public:
  // Nil metadata is accepted, and then neither end of the scope does anything.
  explicit TMetaDataLock(const IPtr<IMetaData>& M) : FM(M) {
    if (FM) FM->Lock();
  }
  ~TMetaDataLock() {
    if (FM) FM->Unlock();
  }
  // A copy would unlock the same metadata a second time.
  TMetaDataLock(const TMetaDataLock&) = delete;
  TMetaDataLock& operator=(const TMetaDataLock&) = delete;

 private:
  IPtr<IMetaData> FM;
};
}  // namespace

bool TFXFileSourceProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  bool open = false;
  try {
    DNF->BeginSubChunk(1);
    open = true;
    DNF->WriteString(FFileName);
    DNF->WriteBool(FAutoAdjustRotation);
    // From here on the handler must not leave the chunk, since EndSubChunk has already been tried
    // if it throws.
    open = false;
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, false);
    return false;
  }
}

bool TFXFileSourceProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  bool open = false;
  try {
    int32_t version = 0;
    DNF->BeginReadSubChunk(version);
    open = true;
    FFileName = DNF->ReadString();
    // The default is assigned for version 0 too, so that loading into a used object does not keep
    // its old setting.
    FAutoAdjustRotation = version >= 1 ? DNF->ReadBool() : true;
    open = false;
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, true);
    return false;
  }
}

// The empty sub-chunk follows the file source's own, and LoadFromStream has to consume it at the
// same place, or whatever is read next would start inside it.
bool TFXPlenwickFileSourceProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TFXFileSourceProperty::SaveToStream(DNF, Header)) return false;
  try {
    DNF->BeginSubChunk(1);
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

bool TFXPlenwickFileSourceProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TFXFileSourceProperty::LoadFromStream(DNF, Header)) return false;
  try {
    DNF->BeginReadSubChunk();
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

void TFXSource::AfterConstruction() {
  TBitmapFX::AfterConstruction();
  FMetaData = Supports<IMetaData>(GetInterfaceFactory()->TryCreateInterface(IMetaData::IID, HInstance));
}

std::string TFXSource::GetText() { return LoadResString("Quelle"); }

void TFXSource::ApplyEffect(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) {
  if (FMetaData) {
    // The metadata finds its file through the node's IFilename.
    SetItemOwner(IPtr<IInterface>(FMetaData), IPtr<IInterface>(static_cast<IInterfaceIdent*>(this)));
    FMetaData->LoadMetaData(RuntimeData.Environment, true);
  }
  // Assigned even when nil, so metadata of an earlier source does not remain beside this picture,
  // and before LoadImage, which reads it.
  Data.MetaData = FMetaData;
  LoadImage(Data, RuntimeData);
  if (!HasFXFlag(RuntimeData.Flags, afExplicitResolution) || !Data.MetaData) return;
  // Taken after LoadImage has returned, whose own lock has ended by then. Containers that hold no
  // resolution are passed over; the others get the same value for both directions.
  TMetaDataLock lock(Data.MetaData);
  IPtr<IMetaDataContainerAccess> access = Supports<IMetaDataContainerAccess>(Data.MetaData);
  if (!access) return;
  for (int32_t i = 0, n = access->GetContainerCount(); i < n; ++i) {
    IPtr<IMetaDataContainer> c;
    if (!access->GetContainer(i, c) || !c) continue;
    if (IPtr<IImageResolutionMetaData> r = Supports<IImageResolutionMetaData>(c)) r->SetResolution(Data.DPI, Data.DPI);
  }
}

// The resolved address, or an empty string when the file is not found; GetRawFilename gives the
// stored name instead.
std::string TFXFileSource::GetFilename() {
  IPtr<IVFSFile> f = GetVFSFile();
  return f ? f->GetVirtualURI() : std::string();
}

IPtr<IStringList> TFXFileSource::GetAllFilenames() {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  list->Add(GetFilename());
  return list;
}

IPtr<IStringList> TFXFileSource::GetAllRawFilenames() {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  list->Add(Properties()->GetFileName());
  return list;
}

// Compares with the stored name, not the resolved address, and changes nothing when they differ.
bool TFXFileSource::ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) {
  if (AsciiLower(Properties()->GetFileName()) != AsciiLower(OldFilename)) return false;
  Properties()->SetFileName(NewFilename);
  return true;
}

// A nil file clears the stored name.
void TFXFileSource::SetVFSFile(const IPtr<IVFSFile>& VFSFile) {
  Properties()->SetFileName(VFSFile ? VFSFile->GetVirtualURI() : std::string());
}

IPtr<IVFSFile> TFXFileSource::GetVFSFile() { return GetVFSFile(nullptr); }

// Environment may be nil, as the overload above passes it; the name is then looked up in what
// CreateResourceEnvironment supplies by itself.
IPtr<IVFSFile> TFXFileSource::GetVFSFile(const IPtr<IVFSFileEnvironment>& Environment) {
  IPtr<IVFSFileEnvironment> env;
  CreateResourceEnvironment(Environment, env);
  IPtr<IVFSFile> f;
  return FindFile(Properties()->GetFileName(), env, f) ? f : nullptr;
}

void TFXFileSource::LoadImage(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) {
  const std::string name = Properties()->GetFileName();
  IPtr<IVFSFile> file;
  bool loaded = false;
  int32_t fileOrientation = 0;
  IPtr<IBitmap32> bitmap;
  if (TVFSTools::GetFile(name, RuntimeData.Environment, TVFSTools::TGetFileOptions{TVFSTools::gfoCheckExistence},
                         file) &&
      file) {
    TImageLoader loader;
    loader.SetVFSFile(file);
    // Loading goes into a new bitmap, so a load that fails halfway leaves the picture in Data as
    // it was.
    GetInterfaceFactory()->CreateInterface(bitmap, HInstance);
    loaded = bitmap && loader.LoadAsBitmap32(bitmap);
    fileOrientation = loader.ImageInfo()->Orientation;
  }
  if (!loaded) {
    // With a picture present the source keeps it; without one nothing after it could run.
    if (!Data.Bitmap)
        throw EBitmapFXError(Format(LoadResString("Die Bilddatei \"%s\" kann nicht geladen werden"), name));
    return;
  }
  if (Properties()->GetAutoAdjustRotation()) {
    // The EXIF orientation where the metadata has one; else the one the loader found in
    // the file (a TIFF's own tag, whose metadata the worker does not read).
    int32_t orientation = fileOrientation;
    if (Data.MetaData) {
      TMetaDataLock lock(Data.MetaData);
      IPtr<IMetaDataContainerAccess> access = Supports<IMetaDataContainerAccess>(Data.MetaData);
      IPtr<IInterface> obj;
      if (access &&
          access->GetContainerByIdent(RuntimeData.Environment, ExifMetaDataContainerIdent,
                                      IExifMetaDataContainer::IID, obj)) {
        if (IPtr<IExifMetaDataContainer> exif = Supports<IExifMetaDataContainer>(obj)) {
          if (exif->HasOrientation()) {
            orientation = exif->GetOrientation();
            // The orientation is cleared once it has been taken over. Otherwise a sink that writes
            // this metadata back would mark the upright pixels as turned: with orientation 6 a
            // viewer would rotate them by another 90 degrees.
            exif->SetOrientation(0);
          }
        }
      }
    }
    ApplyExifOrientation(bitmap, orientation);
  }
  Data.Bitmap = bitmap;
  // Chosen for the stretched draws later nodes may make from this bitmap.
  Data.Bitmap->SetStretchFilter(sfLanczos);
}
