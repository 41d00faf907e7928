/*
 * Multiplies one channel of a mask into the alpha of a picture, and stores, loads and reports the
 * mask's file name. ApplyEffect first gets the mask from a file, unless the picture is to serve as
 * its own, then bakes the pending matrix and applies the mask. The file is looked up in an
 * environment that CreateResourceEnvironment extends by the preset folders, and GetFilename uses
 * the same lookup. The parameters live in TFXMaskProperty, whose stream form is versioned.
 */
#include "effects/BitmapFX.Mask.Imp.h"

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.FramePiece.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "effects/App.Folders.h"
#include "framework/DirManager.h"
#include "framework/Gettext.h"
#include "framework/InterfacedLists.h"
#include "platform/PathCase.h"
#include "raster/BitmapTools.h"
#include "vfs/VFS.Tools.h"

// ---- Parameters ------------------------------------------------------------------------------

bool TFXMaskProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  // The fields have no tags in the stream, so their order must match LoadFromStream. A new field
  // needs a higher version number here and a version check there, or older data would be read past
  // its end.
  return SaveFXSubChunk(DNF, 2, [&] {
    DNF->WriteString(FFileName);
    DNF->WriteBool(FInvert);
    DNF->WriteBool(FUseInputAsMask);
    DNF->WriteByte(uint8_t(FChannel));
  });
}

bool TFXMaskProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t version) {
    FFileName = DNF->ReadString();
    // Version 0 has another string at this place; it must be read even though it is unused, or
    // ReadBool would start in the middle of it.
    if (version == 0) (void)DNF->ReadString();
    FInvert = DNF->ReadBool();
    if (version >= 2) {
      FUseInputAsMask = DNF->ReadBool();
      // Goes through the setter because it limits the value: a stored byte 7 becomes mcBlue.
      // Versions below 2 leave the channel and UseInputAsMask as the object has them.
      SetChannel(TMaskChannel(DNF->ReadByte()));
    }
  });
}

IPtr<IGUIDList> TFXMaskProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{84C9CE55-3866-4B2B-ADB8-A082E2FDFC5C}"));
  return sheets;
}

// ---- Shared -----------------------------------------------------------------------------------

uint8_t MaskChannelByte(TMaskChannel Channel) {
  switch (Channel) {
    case mcAlpha: return 3;
    case mcRed: return 0;
    case mcGreen: return 1;
    default: return 2;
  }
}

void PushPresetFolders(const IPtr<IVFSFileEnvironment>& Environment, std::initializer_list<const char*> Subs) {
  IPtr<IDirManager> dirs = GetDirManager();
  if (!dirs || !Environment) return;
  for (const char* id : {"APP_BITMAPFX", "USER_BITMAPFX", "GLOBAL_BITMAPFX"})
    for (const char* sub : Subs) {
      const std::string folder =
          TVFSTools::Join({dirs->GetDir(id, HInstance), sub}, TVFSTools::tpdhIncludeTrailingPathDelimiter);
      // A folder that yields no environment item is skipped, so a missing preset root does not
      // stop the others from being added.
      if (IPtr<IVFSFileEnvironmentItem> item = TVFSTools::EnvironmentItemFromURI(folder)) Environment->Push(item);
    }
}

// ---- The effect -------------------------------------------------------------------------------

std::string TFXMask::GetText() { return LoadResString("Maske"); }

void TFXMask::CreateResourceEnvironment(const IPtr<IVFSFileEnvironment>& Base, IPtr<IVFSFileEnvironment>& Environment) {
  // The base call must come first: it fills Environment, and PushPresetFolders does nothing
  // without one.
  TBitmapFX::CreateResourceEnvironment(Base, Environment);
  PushPresetFolders(Environment, {"Masks"});
}

void TFXMask::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                          const IPtr<IInterface>& /*Owner*/) {
  if (!Bitmap) return;
  TFXMaskProperty* p = Properties();
  IPtr<IBitmap32> mask;
  if (!p->GetUseInputAsMask()) {
    IPtr<IVFSFileEnvironment> env;
    CreateResourceEnvironment(Environment, env);
    IPtr<IVFSFile> file;
    // A node that names no mask has nothing to do; one whose mask is missing or no picture
    // cannot do what the recipe asks, and says which file it lacks.
    const std::string name = p->GetFileName();
    if (name.empty()) return;
    if (!FindFile(name, env, file))
      throw EBitmapFXError(Format(LoadResString("Die Maske \"%s\" wurde nicht gefunden"), name));
    LoadFramePiece(file, 0, 0, mask);
    if (!mask) throw EBitmapFXError(Format(LoadResString("Die Maske \"%s\" kann nicht geladen werden"), name));
  }
  // Comes after the checks above, so a mask that cannot be found or loaded raises its error while
  // Bitmap and Matrix are still untouched.
  BakeMatrix(Bitmap, Matrix, 0, 0);
  // The picture's own mask is taken from the baked pixels: a clone taken before would lie
  // where the picture was before a pending rotation or skew.
  if (!mask) mask = Bitmap->Clone();
  // A mask file has its own size, which need not be that of the picture; this sets the filter for
  // the case that it is stretched.
  mask->SetStretchFilter(sfLinear);
  // The last argument is byte 3, the alpha byte, the same one MaskChannelByte gives for mcAlpha.
  ApplyBitmapMask(mask, Bitmap, p->GetInvert() ? 1u : 0u, MaskChannelByte(p->GetChannel()), 3);
}

std::string TFXMask::GetFilename() {
  IPtr<IVFSFileEnvironment> env;
  // There is no recipe environment here, so a mask that only the environment passed to ApplyEffect
  // can reach may not be found. The result is then empty instead of an error.
  CreateResourceEnvironment(nullptr, env);
  IPtr<IVFSFile> file;
  const std::string name = Properties()->GetFileName();
  if (name.empty() || !FindFile(name, env, file)) return {};
  return file->GetVirtualURI();
}

IPtr<IStringList> TFXMask::GetAllFilenames() {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  // The list has one entry in each case; it is an empty string when no mask is named or found.
  list->Add(GetFilename());
  return list;
}

IPtr<IStringList> TFXMask::GetAllRawFilenames() {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  list->Add(Properties()->GetFileName());
  return list;
}

bool TFXMask::ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) {
  // Compares with the name as stored, which GetAllRawFilenames returns, not with the resolved URI
  // from GetFilename. Without a match nothing changes and the result is false.
  if (!PathCase::SameText(Properties()->GetFileName(), OldFilename)) return false;
  Properties()->SetFileName(NewFilename);
  return true;
}
