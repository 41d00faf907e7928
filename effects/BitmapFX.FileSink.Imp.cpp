/*
 * Writes the current picture of a recipe to a file and then puts the source's metadata into that
 * file. ApplyEffect decides whether SaveImage runs. SaveImage bakes the pending matrix into a
 * copy, hands it to a TImageSaver and, once that has succeeded, reopens the target to inject the
 * containers that a registered creator can store there. A failed save raises EBitmapFXError, while
 * an exception during the injection stays inside. The property class keeps the target's settings;
 * its save and load routines must handle the same fields in the same order.
 */
#include "effects/BitmapFX.FileSink.Imp.h"

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Classes.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "json/jsonobject.h"
#include "raster/ImageSaver.h"
#include "vfs/VFS.Tools.h"

bool TFXFileSinkProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  bool open = false;
  try {
    DNF->BeginSubChunk(1);
    open = true;
    DNF->WriteString(FTargetFileName);
    DNF->WriteString(FTargetFormat);
    DNF->WriteString(FTargetFormatOptions);
    DNF->WriteBool(FWriteOutput);
    DNF->WriteSingle(FResolution);
    DNF->WriteBool(FAutoResolution);
    // Cleared before the close, so an exception from EndSubChunk itself does not make the handler
    // leave the chunk a second time.
    open = false;
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, false);
    return false;
  }
}

// Fields are assigned as they are read, so a failure midway returns false with the earlier ones
// already replaced.
bool TFXFileSinkProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  bool open = false;
  try {
    int32_t version = 0;
    DNF->BeginReadSubChunk(version);
    open = true;
    FTargetFileName = DNF->ReadString();
    FTargetFormat = DNF->ReadString();
    FTargetFormatOptions = DNF->ReadString();
    FWriteOutput = DNF->ReadBool();
    if (version >= 1) {
      FResolution = DNF->ReadSingle();
      FAutoResolution = DNF->ReadBool();
    } else {
      // Set explicitly, because a node that is loaded again would otherwise keep the resolution it
      // had before.
      FResolution = 96.0f;
      FAutoResolution = true;
    }
    open = false;
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, true);
    return false;
  }
}

std::string TFXSink::GetText() { return LoadResString("Ausgabe"); }

void TFXSink::ApplyEffect(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) {
  SaveImage(Data, RuntimeData);
}

void TFXFileSink::ApplyEffect(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) {
  if (Properties()->GetWriteOutput()) SaveImage(Data, RuntimeData);
}

bool TFXFileSink::CanStoreMetaDataContainer(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                                            const TGUID& ContainerIdent) {
  // Each creator is asked in turn and the first that accepts the pair of file and container
  // decides; without creators the answer is false.
  IPtr<IInterfaceList> creators = GetPluginInterfaceFactory()->GetOnDemandPlugins(IMetaDataCreator::IID);
  for (int32_t i = 0, n = creators ? creators->GetCount() : 0; i < n; ++i) {
    IPtr<IMetaDataCreator> creator = Supports<IMetaDataCreator>(creators->Get(i));
    if (!creator) continue;
    IPtr<IVFSFile> file;
    if (!TVFSTools::GetFile(FileName, Environment, TVFSTools::TGetFileOptions(), file) || !file) continue;
    if (creator->SupportsContainer(file->GetVirtualURI(), ContainerIdent)) return true;
  }
  return false;
}

void TFXFileSink::SaveImage(TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& RuntimeData) {
  // Nothing to write: no file is created, so an older target stays as it is.
  if (!Data.Bitmap) return;
  IPtr<IBitmap32> copy = Data.Bitmap;
  // Baking rewrites the matrix it is given, so it works on a copy and the nodes after the sink
  // still find the pending one.
  TFloatMatrix matrix;
  CopyMatrix(matrix, Data.Matrix);
  // BakeMatrix replaces the bitmap rather than changing it, so Data keeps its own.
  BakeMatrix(copy, matrix, 0, 0);
  if (!copy) return;
  TFXFileSinkProperty* p = Properties();
  const std::string target = p->GetTargetFileName();
  {
    // The inner scope ends the saver before the target is opened again for the metadata.
    TImageSaver saver;
    saver.SetFileName(target);
    saver.SetFormat(p->GetTargetFormat());
    // A render at a resolution of its own states it in the file, whatever the format (the
    // picture's metadata says the same); other renders keep the format's default.
    if (HasFXFlag(RuntimeData.Flags, afExplicitResolution)) saver.SetResolution(Data.DPI);
    // The options are one JSON object with an entry per format: of {"png": {...}, "jpg": {...}}
    // the format "png" gets its own entry alone. A format without an entry gets {}, and text that
    // is no object sets no options.
    IPtr<IJsonObject> all = ParseJSONText(p->GetTargetFormatOptions());
    if (all && all->GetDataType() == stObject) {
      IPtr<IJsonObject> mine;
      if (!all->AsObject()->Find(p->GetTargetFormat(), mine) || !mine) mine = ParseJSONText("{}");
      saver.SetOptions(mine->AsJSon(false, true));
    }
    // The system's cause (a full disk, the file size limit) is said with the file's name.
    if (!saver.SaveBitmap32(copy)) {
      const std::string cause = saver.FailureCause();
      throw EBitmapFXError(Format(LoadResString("Das Bild kann nicht als \"%s\" gespeichert werden"), target) +
                           (cause.empty() ? "" : ": " + cause));
    }
  }
  if (!Data.MetaData) return;
  IPtr<IMetaDataContainerAccess> access = Supports<IMetaDataContainerAccess>(Data.MetaData);
  if (!access) return;
  Data.MetaData->Lock();
  // An exception ends the loop, so the containers after it are not written, but the lock is still
  // released below and the caller sees a finished save.
  try {
    for (int32_t i = 0, n = access->GetContainerCount(); i < n; ++i) {
      IPtr<IMetaDataContainer> c;
      if (!access->GetContainer(i, c) || !c) continue;
      IPtr<IInjectableMetaDataContainer> inject = Supports<IInjectableMetaDataContainer>(c);
      IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(c);
      if (!inject || !ident || !CanStoreMetaDataContainer(target, nullptr, ident->InterfaceIdent())) continue;
      // The thumbnail belongs to the source's picture and would not show the effects applied
      // since.
      if (IPtr<IExifMetaDataContainer> exif = Supports<IExifMetaDataContainer>(c)) exif->RemoveThumbnail();
      // Opened for reading and writing, not created, because the picture just saved must stay in
      // the file.
      IPtr<IStream> stream(New<TTStreamWrapper>(new TFileStream(target, fmOpenReadWrite), true));
      inject->InjectToStream(stream);
    }
  } catch (...) {
  }
  Data.MetaData->Unlock();
}
