/*
 * Stores an effect tree as a DNF document and reads it back, and builds the tree's other services
 * on that one pair of routines. The IStream forms of SaveToStream and LoadFromStream do the real
 * work; the file forms, the embedded IDNFStream forms and, through the latter, TreeClone and
 * DeployToFile end up in them. Loading an old document also announces the tree over a process-wide
 * broker, which is fetched lazily and kept behind a mutex. Failures inside the streaming routines
 * come back as false, with an error counter entry where a counter was passed.
 */
#include "effects/BitmapFX.Tree.Imp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "framework/ChangeNotificationTools.h"
#include "framework/CustomTreeTools.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/SaveFile.h"
#include "framework/StreamImp.h"
#include "vfs/VFS.Tools.h"

// ---- TBitmapFXTreeProperty ------------------------------------------------------------------

bool TBitmapFXTreeProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TObjectProperty::SaveToStream(DNF, Header)) return false;
  try {
    DNF->BeginSubChunk(0);
    try {
      DNF->WriteString(Caption);
    } catch (...) {
      // The sub-chunk is closed on the failure path too, so the stream's nesting stays balanced;
      // the rethrow then reaches the outer handler, which turns it into false.
      DNF->EndSubChunk();
      throw;
    }
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

bool TBitmapFXTreeProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TObjectProperty::LoadFromStream(DNF, Header)) return false;
  try {
    DNF->BeginReadSubChunk();
    try {
      // The header's version picks the string form: version 1 is read as a wide string, version 2,
      // the one PropertyVersion reports, with ReadString.
      Caption = Header.Version < 2 ? DNF->ReadWidestring() : DNF->ReadString();
    } catch (...) {
      DNF->SkipSubChunk();
      throw;
    }
    // Skipping instead of ending the sub-chunk passes over anything behind the caption that this
    // reader did not consume.
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

// ---- The global broker ------------------------------------------------------------------------

namespace {

// Function-local statics are built on first use, so the lock and the kept broker work even when
// called during another unit's static initialisation.
std::mutex& BrokerLock() {
  static std::mutex lock;
  return lock;
}
IPtr<INotificationBroker>& KeptBroker() {
  static IPtr<INotificationBroker> broker;
  return broker;
}

bool IsAppURI(const std::string& Name) {
  static const char prefix[] = "app://";
  if (Name.size() < sizeof prefix - 1) return false;
  for (size_t i = 0; i < sizeof prefix - 1; ++i)
    if (std::tolower(static_cast<unsigned char>(Name[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

IPtr<INotificationBroker> GetGlobalNotificationBroker() {
  std::lock_guard<std::mutex> lock(BrokerLock());
  IPtr<INotificationBroker>& kept = KeptBroker();
  // A failed attempt leaves the pointer empty, so the next call asks the factory again. The
  // factory runs under the lock, which is not recursive: creating a broker must not call back into
  // this function.
  if (!kept) GetInterfaceFactory()->TryCreateInterface(kept, HInstance);
  return kept;
}

void ReleaseGlobalNotificationBroker() {
  // Declared before the lock guard so that it is destroyed after it: the last reference goes once
  // the mutex is free, and a broker whose destruction calls back here cannot deadlock.
  IPtr<INotificationBroker> dropped;
  std::lock_guard<std::mutex> lock(BrokerLock());
  dropped.swap(KeptBroker());
}

// ---- TBitmapFXTree -------------------------------------------------------------------------------

TBitmapFXTree::TBitmapFXTree() : FProperties(New<TBitmapFXTreeProperty>()) {}

TBitmapFXTree::~TBitmapFXTree() {
  // The member is emptied before the property object is given up, so nothing that runs during its
  // release finds the old pointer in the tree.
  TBitmapFXTreeProperty* props = std::exchange(FProperties, nullptr);
  if (props) props->ActAsInterface();
}

void TBitmapFXTree::Clear() {
  TCustomTree::Clear();
  FProperties->Caption.clear();
}

IPtr<IBitmapFXTree> TBitmapFXTree::TreeClone() {
  IPtr<TBitmapFXTree> copy(New<TBitmapFXTree>());
  // The seed is copied by hand because the streamed form does not carry it; the load that fills
  // the copy clears items and caption but leaves the seed alone.
  copy->SetSeed(FSeed);
  AssignByStreaming(IPtr<IDNFStreamable>(static_cast<IDNFStreamable*>(this)),
                    IPtr<IDNFStreamable>(static_cast<IDNFStreamable*>(copy.get())));
  return IPtr<IBitmapFXTree>(static_cast<IBitmapFXTree*>(copy.get()));
}

bool TBitmapFXTree::SaveToStream(const IPtr<IStream>& Stream, const IPtr<IErrorCounter>& ErrorCounter) {
  try {
    IPtr<IDNFStream> dnf;
    GetInterfaceFactory()->CreateInterface(dnf, HInstance);
    dnf->SetFormat(BitmapFXTreeFormat);
    dnf->SetFileFormatVersion(BitmapFXTreeFileFormatVersion);
    dnf->SetBaseStream(Stream, ssStreamCreate);
    dnf->BeginChunk(BitmapFXTreeItemsChunk);
    const bool ok = WriteTreeItemList(GetItems(), dnf);
    dnf->EndChunk();
    // Detaching finishes the file: the header gets its size and chunk count.
    dnf->SetBaseStream(nullptr, ssNoStream);
    return ok;
  } catch (const std::exception& e) {
    if (ErrorCounter) ErrorCounter->AddError(e.what(), -1, etCriticalError);
    return false;
  }
}

bool TBitmapFXTree::LoadFromStream(const IPtr<IStream>& Stream, const IPtr<IErrorCounter>& ErrorCounter) {
  bool result = false;
  Clear();
  try {
    IPtr<IDNFStream> dnf;
    GetInterfaceFactory()->CreateInterface(dnf, HInstance);
    dnf->SetBaseStream(Stream, ssStreamOpenRead);
    if (dnf->GetFormat() != BitmapFXTreeFormat) return false;
    TDNFChunkHeader chunk;
    dnf->BeginReadChunk(chunk);
    try {
      if (chunk.Type_ == BitmapFXTreeItemsChunk) {
        result = ReadTreeItemList(GetItems(), dnf);
        // Version 256 and below are announced, the current 257 is not. This happens after the
        // items are read, so listeners see the filled tree, and still inside the guarded section,
        // so a standard exception from a listener makes the load fail.
        if (dnf->GetFileFormatVersion() <= 256) ConversionBroadcast(dnf->GetFileFormatVersion());
      }
    } catch (...) {
      // A second failure while skipping is swallowed so that the rethrow below still carries the
      // first one, whose message goes to the error counter.
      try {
        dnf->SkipChunk();
      } catch (...) {
      }
      throw;
    }
    dnf->SkipChunk();
  } catch (const std::exception& e) {
    if (ErrorCounter) ErrorCounter->AddError(e.what(), -1, etCriticalError);
    result = false;
  }
  return result;
}

void TBitmapFXTree::ConversionBroadcast(int32_t OldVersion) {
  TBitmapFXConversionData data;
  data.OldBitmapFXVersion = OldVersion;
  data.BitmapFX = IPtr<IBitmapFXTree>(static_cast<IBitmapFXTree*>(this));
  IPtr<IInterface> container(
      static_cast<IInterface*>(static_cast<TInterfacedObject*>(New<TDataContainer<TBitmapFXConversionData>>(data))));
  IPtr<INotificationBroker> broker = GetGlobalNotificationBroker();
  if (!broker) return;
  if (IPtr<IChangeNotify> channel = broker->GetBroker(ConvertBitmapFXChannel)) channel->Call(nullptr, nullptr, container);
}

bool TBitmapFXTree::SaveToStream(const IPtr<IDNFStream>& Stream) {
  try {
    IPtr<IDNFStream> sub = Stream->CreateSubStreamAsInterface(cssaNone, true);
    // No error counter is passed on, so a caller of the embedded form learns of a failure only
    // through the result.
    const bool ok = SaveToStream(sub->GetStream(), nullptr);
    Stream->EndSubStreamAsInterface(sub);
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}

// An embedded document whose header is not a DNF header is refused like any bad stream.
bool TBitmapFXTree::LoadFromStream(const IPtr<IDNFStream>& Stream) {
  try {
    IPtr<IDNFStream> sub = Stream->CreateSubStreamAsInterface(cssaReadDNFHeader, false);
    sub->Seek(0);
    const bool ok = LoadFromStream(sub->GetStream(), nullptr);
    Stream->EndSubStreamAsInterface(sub);
    return ok;
  } catch (const std::exception&) {
    // Reached only when the sub-stream handling itself throws, since the inner load catches
    // standard exceptions on its own. Even items that were read completely are dropped then.
    Clear();
    return false;
  }
}

IPtr<IStringList> TBitmapFXTree::GetResources() {
  IPtr<IStringList> result(New<TInterfacedStringList>());
  for (const IPtr<ITreeItem>& item : TreeItems(IPtr<ITree>(static_cast<ITree*>(this)))) {
    if (IPtr<IResourceManager> res = Supports<IResourceManager>(item))
      if (IPtr<IStringList> list = res->GetResources()) result->Add(list.get());
  }
  return result;
}

void TBitmapFXTree::RelocateResource(const std::string& AResource, const std::string& RelocatedResource) {
  for (const IPtr<ITreeItem>& item : TreeItems(IPtr<ITree>(static_cast<ITree*>(this))))
    if (IPtr<IResourceManager> res = Supports<IResourceManager>(item)) res->RelocateResource(AResource, RelocatedResource);
}

bool TBitmapFXTree::DeployToFile(const std::string& AFileName, const IPtr<IErrorCounter>& ErrorCounter) {
  namespace fs = std::filesystem;
  // The names are rewritten in a clone, so the tree being deployed keeps its own references.
  IPtr<IBitmapFXTree> copy = TreeClone();
  const fs::path folder = fs::path(AFileName).parent_path();
  for (const IPtr<ITreeItem>& item : TreeItems(Supports<ITree>(copy))) {
    IPtr<IFilename> names = Supports<IFilename>(item);
    if (!names) continue;
    IPtr<IStringList> raw = names->GetAllRawFilenames();
    if (!raw) continue;
    for (int32_t i = 0, n = raw->GetCount(); i < n; ++i) {
      const std::string name = raw->Get(i);
      if (IsAppURI(name)) {
        names->ChangeFilename(name, name.substr(name.find_last_of("/\\") + 1));
      } else if (fs::path(name).is_absolute()) {
        // The path arithmetic is purely textual and never touches the disk, so links are not
        // resolved. With the target folder /a/b, /a/c/x.png becomes ../c/x.png; names that are
        // already relative are left as they are.
        names->ChangeFilename(name, fs::path(name).lexically_normal().lexically_relative(folder.lexically_normal()).string());
      }
    }
  }
  return Supports<IFilePersistent>(copy)->SaveToFile(AFileName, ErrorCounter);
}

bool TBitmapFXTree::LoadFromFile(const std::string& Filename, const IPtr<IErrorCounter>& ErrorCounter) {
  // The open failure is raised before the guarded section, as the caller expects.
  IPtr<IStream> stream(New<TTStreamWrapper>(New<TFileStream>(Filename, fmOpenRead | fmShareDenyNone), true));
  return LoadFromStream(stream, ErrorCounter);
}

bool TBitmapFXTree::LoadFromFile(const IPtr<IVFSFile>& VFSFile, const IPtr<IErrorCounter>& ErrorCounter) {
  IPtr<IStream> stream;
  // Without a stream the function returns before anything is cleared, so the tree keeps its items
  // and no error is counted.
  if (!VFSFile || !VFSFile->GetStream(stream) || !stream) return false;
  return LoadFromStream(stream, ErrorCounter);
}

bool TBitmapFXTree::SaveToFile(const std::string& Filename, const IPtr<IErrorCounter>& ErrorCounter) {
  // The tree is written in memory, then by the save file beside the target, which takes its
  // place when complete (a link stays a link, the mode and owner stay the old file's); a
  // failed write is counted with the file's name and the system's cause (a full disk, the
  // file size limit), the old file untouched.
  TMemoryStream* memory = New<TMemoryStream>();
  IPtr<IStream> stream(New<TTStreamWrapper>(memory, true));
  // SaveToStream has already counted its own exception, so nothing is added here, and the target
  // file has not been touched yet.
  if (!SaveToStream(stream, ErrorCounter)) return false;
  try {
    TSaveFile::Save(Filename, [&](TStream& File) { File.WriteBuffer(memory->Memory(), memory->GetSize()); });
    return true;
  } catch (const std::exception& e) {
    if (ErrorCounter) ErrorCounter->AddError(e.what(), -1, etCriticalError);
    return false;
  }
}

std::string TBitmapFXTree::FileFormatCaption() { return LoadResString("Bildeffekte"); }

IPtr<IStringList> TBitmapFXTree::FileExts() {
  IPtr<IStringList> exts(New<TInterfacedStringList>());
  exts->Add(DefaultExt());
  return exts;
}

IPtr<IInterface> TBitmapFXTreeCreator::CreateInterface() {
  return IPtr<IInterface>(static_cast<IInterface*>(static_cast<IBitmapFXTree*>(New<TBitmapFXTree>())));
}
